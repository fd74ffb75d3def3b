/*
 * Runs real shell tools through TProgramRun to check the captured streams, the added environment
 * and both forms of the status: a plain exit code and 128 plus a signal.
 */
#include "tests/support/program_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"

namespace vt::testing {
namespace {

TEST(ProgramRun, OutputEnvironmentAndExitStatusOfTheChild) {
  TTempFolder folder;
  TProgramRun run;
  ASSERT_TRUE(run.Start({RequireProgram("sh"), "-c", "echo out $VT_PROBE; echo err >&2; exit 3"}, {"VT_PROBE=given"},
                        folder.Path("out"), folder.Path("err")));
  EXPECT_EQ(run.Wait(60), 3);
  // Wait has reaped the child, which clears the pid.
  EXPECT_FALSE(run.Running());
  std::string out, err;
  ASSERT_TRUE(RunProgram({RequireProgram("cat"), folder.Path("out")}, "", &out));
  ASSERT_TRUE(RunProgram({RequireProgram("cat"), folder.Path("err")}, "", &err));
  EXPECT_EQ(out, "out given\n");
  EXPECT_EQ(err, "err\n");
}

TEST(ProgramRun, ASignalEndsTheChild) {
  TTempFolder folder;
  TProgramRun run;
  ASSERT_TRUE(run.Start({RequireProgram("sleep"), "600"}, {}, folder.Path("out"), folder.Path("err")));
  // Holds at once, since Running() turns true with a successful Start.
  EXPECT_TRUE(WaitFor([&] { return run.Running(); }, 10));
  run.Signal(SIGKILL);
  // The sleep of 600 s outlasts the 60 s wait, so only the signal can end it in time.
  EXPECT_EQ(run.Wait(60), 128 + SIGKILL);
}

}  // namespace
}  // namespace vt::testing
