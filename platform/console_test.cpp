/*
 * Exercises the console helpers on the real process: its signals, current folder and standard
 * output, each put back at the end of the test.
 */
#include "platform/console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

TEST(Console, InterruptsBecomeAFlagAndTheProcessGoesOn) {
  CatchInterrupts();
  ClearInterrupt();
  EXPECT_FALSE(InterruptRequested());
  // raise returns only after the handler has run in this thread, so the flag can be checked at
  // once.
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_TRUE(InterruptRequested());
  ClearInterrupt();
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(InterruptRequested());
  ClearInterrupt();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

TEST(Console, CurrentFolderFollowsTheProcess) {
  vt::testing::TTempFolder folder;
  const std::string before = CurrentFolder();
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(chdir(folder.Root().c_str()), 0);
  char real[4096];
  // getcwd reports a path free of symbolic links, so the expected one is resolved too.
  ASSERT_NE(realpath(folder.Root().c_str(), real), nullptr);
  EXPECT_EQ(CurrentFolder(), real);
  ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST(Console, APipeIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fds[1], STDOUT_FILENO), 0);
  const bool terminal = IsTerminal(TStandardStream::kOutput);
  const int columns = TerminalColumns(TStandardStream::kOutput);
  // Standard output is restored before the checks, so their failure messages do not go into the
  // pipe.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(terminal);
  EXPECT_EQ(columns, 0);
}

}  // namespace
}  // namespace vt::platform
