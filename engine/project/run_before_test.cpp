/*
 * Runs a recorder program through StartCommandLine and compares the arguments it received with
 * those expected, then covers command lines that cannot start and the failure text.
 */
#include "engine/project/run_before.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

class RunBeforeTest : public vt::testing::TempFolderTest {
 protected:
  // The recorder's output: its arguments after the output file, one a line;
  // "" when it never comes.
  std::string WaitForArguments(const std::string& out) const {
    // The program runs on after StartCommandLine returns, so its file is awaited for about 30
    // seconds.
    for (int i = 0; i < 600; ++i) {
      if (access(out.c_str(), F_OK) == 0) return ReadFile(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }
};

TEST_F(RunBeforeTest, ProgramWithoutExtensionGetsItsArgumentsVerbatim) {
  const std::string out = Path("out");
  ASSERT_TRUE(StartCommandLine(vt::testing::BuiltFile("vt-argv-recorder") + " \"" + out +
                               "\" \"two words\"  a;b $HOME \"\" 'q'"));
  // Two blanks separate like one, an empty pair of quotes gives an empty argument, and $HOME and
  // single quotes stay as written.
  EXPECT_EQ(WaitForArguments(out), "two words\na;b\n$HOME\n\n'q'\n");
}

TEST_F(RunBeforeTest, ProgramNameWithBlanksEndsAfterItsExtension) {
  std::filesystem::create_directories(Path("my tools"));
  // The link supplies an extension, which is where the name is cut despite the blank in its
  // folder.
  std::filesystem::create_symlink(vt::testing::BuiltFile("vt-argv-recorder"), Path("my tools/recorder.exe"));
  const std::string out = Path("out");
  ASSERT_TRUE(StartCommandLine(Path("my tools/recorder.exe") + " " + out + " x;y \"a  b\""));
  EXPECT_EQ(WaitForArguments(out), "x;y\na  b\n");
}

TEST_F(RunBeforeTest, MissingProgramFails) {
  // The three lines cover a name with an extension, one without, and no word at all.
  EXPECT_FALSE(StartCommandLine(Path("missing.exe") + " a b"));
  EXPECT_FALSE(StartCommandLine(Path("missing") + " a b"));
  EXPECT_FALSE(StartCommandLine("   "));
}

TEST(RunBeforeFailedTextTest, NamesCommandAndProject) {
  EXPECT_EQ(RunBeforeFailedText("/x/y.sh -a", "Pics"),
            "Failed executing the /x/y.sh -a when starting the download of the \"Pics\" project.");
}

}  // namespace
}  // namespace vt::engine
