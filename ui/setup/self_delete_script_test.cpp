// The self-deleting script: its lines, and real runs that remove a program
// file once its process has ended, give up on a file they cannot remove, and
// take the program's folder with them.
#include "ui/setup/self_delete_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/process_alive.h"
#include "platform/process_start.h"
#include "tests/support/program_run.h"
#include "tests/support/real_server.h"
#include "ui/setup/setup_fixture_test.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

class SelfDeleteScriptTest : public SetupFixture {
 protected:
  // A quick cadence, so a run of a few tries ends at once.
  static TSelfDeleteTiming Quick(int tries) { return TSelfDeleteTiming{tries, "0.05"}; }
  // A process standing in for the running program: it lives until killed.
  int32_t StartDummy() {
    const int64_t pid = platform::StartProgram("sleep", {"300"});
    EXPECT_GT(pid, 0);
    dummy_ = static_cast<int32_t>(pid);
    return dummy_;
  }
  void TearDown() override {
    if (dummy_ > 0) kill(dummy_, SIGKILL);
    SetupFixture::TearDown();
  }
  int32_t dummy_ = 0;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SelfDeleteScriptTextTest, SevenLinesWithTheExtraLinesInTheFifth) {
  const std::vector<std::string> plain = Lines(SelfDeleteScriptText("/opt/vt/vistrel", 4242, "/tmp/DELx.sh", {}));
  ASSERT_EQ(plain.size(), 7u);
  EXPECT_EQ(plain[0], "#!/bin/sh");
  EXPECT_NE(plain[1].find("kill -0 4242"), std::string::npos);
  EXPECT_NE(plain[2].find("rm -f -- '/opt/vt/vistrel'"), std::string::npos);
  EXPECT_NE(plain[3].find("-ge 120"), std::string::npos);
  EXPECT_EQ(plain[4], "");
  EXPECT_EQ(plain[5], "rm -f -- '/tmp/DELx.sh'");
  EXPECT_EQ(plain[6], "exit 0");

  const std::vector<std::string> removing =
      Lines(SelfDeleteScriptText("/opt/vt/vistrel", 1, "/tmp/DELx.sh", RemoveFolderLines("/opt/vt/vistrel")));
  ASSERT_EQ(removing.size(), 8u);
  EXPECT_EQ(removing[4], "cd /");
  EXPECT_EQ(removing[5], "rmdir -- '/opt/vt'");
}

TEST(SelfDeleteScriptTextTest, NamesAreQuotedForTheShell) {
  EXPECT_EQ(ShellQuote("/opt/it's $HOME `x`"), "'/opt/it'\\''s $HOME `x`'");
  // A folder one level under the root keeps its own name.
  EXPECT_EQ(RemoveFolderLines("/vistrel")[1], "rmdir -- '/'");
}

TEST_F(SelfDeleteScriptTest, TheProgramGoesOnlyAfterItsProcessHasEnded) {
  WriteFile("app/it's $x/vistrel", "program");
  const std::string program = Path("app/it's $x/vistrel");
  const int32_t pid = StartDummy();
  const std::string script = RunSelfDeleteScriptFor(pid, program, {}, Quick(120));
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(fs::path(script).parent_path(), fs::path(Path("tmp")));
  EXPECT_EQ(fs::path(script).filename().string().rfind("DEL", 0), 0u);
  // While the program runs, the script waits (a good many of its pauses).
  usleep(500 * 1000);
  EXPECT_TRUE(fs::exists(program));
  EXPECT_TRUE(fs::exists(script));
  kill(pid, SIGKILL);
  EXPECT_TRUE(vt::testing::WaitFor([&] { return !fs::exists(program) && !fs::exists(script); }, 30));
  // Only the script's own file is gone from the temporary folder: no
  // placeholder is left behind.
  EXPECT_TRUE(fs::is_empty(Path("tmp")));
  EXPECT_TRUE(fs::exists(Path("app/it's $x")));
}

TEST_F(SelfDeleteScriptTest, AFolderRemovalTakesTheEmptiedProgramFolder) {
  WriteFile("app/tool/vistrel", "program");
  const int32_t pid = StartDummy();
  ASSERT_FALSE(
      RunSelfDeleteScriptFor(pid, Path("app/tool/vistrel"), RemoveFolderLines(Path("app/tool/vistrel")), Quick(120))
          .empty());
  kill(pid, SIGKILL);
  EXPECT_TRUE(vt::testing::WaitFor([&] { return !fs::exists(Path("app/tool")); }, 30));
  EXPECT_TRUE(fs::exists(Path("app")));
}

TEST_F(SelfDeleteScriptTest, AnUndeletableProgramEndsTheScriptAfterItsTries) {
  // The program lies in a folder the script's user may not change: the
  // script runs as nobody (setpriv) when this test runs as root, else the
  // folder is made read-only.
  WriteFile("locked/vistrel", "program");
  const std::string program = Path("locked/vistrel");
  const int tries = 5;
  const std::string script = Path("tmp/DELlocked.sh");
  // The program's process has ended already.
  const int32_t ended = StartDummy();
  kill(ended, SIGKILL);
  ASSERT_TRUE(vt::testing::WaitFor([&] { return !platform::ProcessIsAlive(ended); }, 30));
  WriteFile("tmp/DELlocked.sh",
            SelfDeleteScriptText(program, ended, script, {"touch " + ShellQuote(Path("tmp/ran"))}, Quick(tries)));
  std::vector<std::string> command = {"/bin/sh", script};
  if (geteuid() == 0) {
    const std::string setpriv = vt::testing::RequireProgram("setpriv");
    ASSERT_FALSE(setpriv.empty());
    // nobody may write the script's folder (to remove the script) but not
    // the program's.
    chmod(Home().c_str(), 0755);
    chmod(Path("tmp").c_str(), 0777);
    command.insert(command.begin(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
  } else {
    chmod(Path("locked").c_str(), 0555);
  }
  vt::testing::TProgramRun run;
  ASSERT_TRUE(run.Start(command, {}, Path("out.txt"), Path("err.txt")));
  EXPECT_EQ(run.Wait(60), 0);
  chmod(Path("locked").c_str(), 0755);
  EXPECT_TRUE(fs::exists(program));
  EXPECT_TRUE(fs::exists(Path("tmp/ran")));  // the extra lines ran after the tries
  EXPECT_FALSE(fs::exists(script));
}

}  // namespace
}  // namespace vt::ui
