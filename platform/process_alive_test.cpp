#include "platform/process_alive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vt::platform {
namespace {

TEST(ProcessAliveTest, OwnProcessIsAlive) {
  EXPECT_TRUE(ProcessIsAlive(CurrentProcessId()));
}

TEST(ProcessAliveTest, EndedChildIsNotAlive) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Reaped, so its id names nothing (unless reused at once, which the
  // system avoids by handing out ids in order).
  EXPECT_FALSE(ProcessIsAlive(child));
}

TEST(ProcessAliveTest, IdsOfZeroAndBelowAreNeverAlive) {
  EXPECT_FALSE(ProcessIsAlive(0));
  EXPECT_FALSE(ProcessIsAlive(-1));
}

TEST(ProcessAliveTest, ParentOfAChildIsThisProcess) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  EXPECT_EQ(ParentProcessId(child), getpid());
  EXPECT_EQ(ParentProcessId(getpid()), getppid());
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Gone, and ids that name nothing, have no parent.
  EXPECT_EQ(ParentProcessId(child), 0);
  EXPECT_EQ(ParentProcessId(0), 0);
}

}  // namespace
}  // namespace vt::platform
