/*
 * Checks the splitting of parameter texts against a table, then starts real programs from a
 * temporary folder and looks at what they leave behind. StartProgram does not wait for its child,
 * so the tests poll for the file in which a recorder script lists its arguments, and for the
 * moment the process id stops existing.
 */
#include "platform/process_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

using Arguments = std::vector<std::string>;

// Quotes switch grouping on and off without ending an argument, so x"a b"y gives the single
// argument xa by. A quote left open groups up to the end of the text.
TEST(SplitProgramArgumentsTest, BlanksOutsideQuotesSeparate) {
  const struct {
    const char* text;
    Arguments arguments;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a b", {"a", "b"}},
      {"  a \t b  ", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"a b\"y", {"xa by"}},
      {"\"\" a", {"", "a"}},
      {"a;b $HOME | *.txt", {"a;b", "$HOME", "|", "*.txt"}},
      {"C:\\x\\y.txt", {"C:\\x\\y.txt"}},
      {"\"open ended", {"open ended"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitProgramArguments(c.text), c.arguments) << c.text;
}

// A stand-in program that writes its arguments, one per line, to a file.
class StartProgramTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    recorder_ = Path("bin/recorder");
    // The first argument names the output file. The script fills a ".part" file and renames it, so
    // whoever sees the final name finds complete output.
    WriteFile("bin/recorder",
              "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.part\"\n"
              "mv \"$out.part\" \"$out\"\n");
    chmod(recorder_.c_str(), 0755);
  }

  // Polls for the recorder's output; "" when it never comes.
  std::string WaitForFile(const std::string& path) const {
    for (int i = 0; i < 600; ++i) {
      if (access(path.c_str(), F_OK) == 0) return ReadFile(path);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  // True once `pid` has been collected (a zombie still answers kill 0).
  static bool Reaped(int64_t pid) {
    for (int i = 0; i < 600; ++i) {
      // Only ESRCH counts: EPERM would mean that the process still exists.
      if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string recorder_;
};

TEST_F(StartProgramTest, ArgumentsArriveVerbatimAndTheChildIsReaped) {
  const std::string out = Path("out");
  const int64_t pid = StartProgram(recorder_, {out, "two words", "a;b", "$HOME", "", "*"});
  ASSERT_GT(pid, 0);
  // The script shifts the output name away, and the empty argument shows as the blank line before
  // "*".
  EXPECT_EQ(WaitForFile(out), "two words\na;b\n$HOME\n\n*\n");
  EXPECT_TRUE(Reaped(pid));
}

TEST_F(StartProgramTest, NameWithoutFolderIsLookedUpOnPath) {
  const char* savedPath = std::getenv("PATH");
  const std::string saved = savedPath != nullptr ? savedPath : "";
  setenv("PATH", (Path("bin") + ":" + saved).c_str(), 1);
  const int64_t pid = StartProgram("recorder", {Path("out"), "x"});
  // PATH is restored before the assertion because a failing ASSERT leaves the test at once.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForFile(Path("out")), "x\n");
}

TEST_F(StartProgramTest, WorkingFolderIsWhereTheProgramStarts) {
  WriteFile("work/keep", "");
  // A relative output name lands in the working folder.
  const int64_t pid = StartProgram(recorder_, {"out", "here"}, Path("work"));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForFile(Path("work/out")), "here\n");
  // The child cannot enter the folder, so the program never runs and the start itself fails.
  EXPECT_EQ(StartProgram(recorder_, {"out"}, Path("no-such-folder")), 0);
}

TEST_F(StartProgramTest, ProgramThatCannotStartFails) {
  WriteFile("plain.txt", "not a program");  // no execute permission
  // The empty name is turned down by StartProgram itself; the other four fail in posix_spawnp.
  for (const std::string& program :
       {Path("missing"), Path("plain.txt"), Path("bin"), std::string("no-such-program-x7"), std::string()}) {
    EXPECT_EQ(StartProgram(program, {"a"}), 0) << program;
  }
}

}  // namespace
}  // namespace vt::platform
