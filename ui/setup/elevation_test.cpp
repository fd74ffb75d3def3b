// Elevation helpers: the command-line walk, starting programs (elevated only
// through pkexec), temporary names.
#include "ui/setup/elevation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process_start.h"
#include "ui/setup/setup_fixture_test.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

class ElevationTest : public SetupFixture {};

TEST(ElevationParamTest, TheCommandLineWalkDropsQuotesAndSkipsSeparators) {
  struct TCase {
    const char* Line;
    int Index;
    const char* Expected;
  };
  const TCase cases[] = {
      {"prog a b", 1, "a"},
      {"prog a b", 2, "b"},
      {"prog a b", 3, ""},
      {"prog \"C:\\Program Files\\x.exe\" /S", 1, "C:\\Program Files\\x.exe"},
      {"prog \"C:\\Program Files\\x.exe\" /S", 2, "/S"},
      {"\"my prog\" first", 0, "my prog"},
      {"\"my prog\" first", 1, "first"},
      // A group may sit inside a word; the quotes go, the blank stays.
      {"prog /instdir=\"a b\"c", 1, "/instdir=a bc"},
      // Empty quote pairs before an argument are skipped.
      {"prog \"\" \"\"x", 1, "x"},
      // Tabs and other control characters separate like blanks.
      {"prog\ta\x01\x02 b", 1, "a"},
      {"prog\ta\x01\x02 b", 2, "b"},
      // A group left open runs to the end.
      {"prog \"open to the end", 1, "open to the end"},
      {"prog", 1, ""},
      {"", 0, ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ParamStrW(c.Line, c.Index), c.Expected) << c.Line << " #" << c.Index;
  }
  const std::string longArgument(9000, 'a');
  EXPECT_EQ(ParamStrW("prog " + longArgument, 1), std::string(8192, 'a'));
}

TEST(ElevationParamTest, AJoinedCommandLineSplitsBackIntoItsArguments) {
  const std::vector<std::string> arguments = {"/usr/bin/vistrel", "/S", "/instdir=/opt/my apps", "", "tab\there"};
  const std::string line = JoinCommandLine(arguments);
  EXPECT_EQ(platform::SplitProgramArguments(line), arguments);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ParamStrW(line, i), arguments[static_cast<size_t>(i)]);
}

TEST(ElevationParamTest, ArgumentZeroIsTheProgramFile) {
  EXPECT_EQ(fs::path(ParamStrW(0)), fs::read_symlink("/proc/self/exe"));
  const std::vector<std::string> arguments = ProgramArguments();
  ASSERT_FALSE(arguments.empty());  // the test runner always gets its filter
  EXPECT_EQ(ParamStrW(1), arguments[0]);
  EXPECT_EQ(ParamStrW(static_cast<int>(arguments.size()) + 1), "");
}

TEST(ElevationParamTest, TheIntegrityLevelFollowsTheEffectiveUser) {
  EXPECT_EQ(GetIntegrityLevel(), geteuid() == 0 ? kIntegrityHigh : kIntegrityMedium);
}

TEST_F(ElevationTest, TemporaryNamesAreNewEmptyFilesWithThreeLettersOfThePrefix) {
  const std::string first = MakeTempFileName("qvlog");
  const std::string second = MakeTempFileName("qvlog");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(Path("tmp")));
  // Three letters of the prefix, six random ones (which may well begin with
  // the prefix's fourth letter), then the extension.
  EXPECT_EQ(fs::path(first).filename().string().rfind("qvl", 0), 0u);
  EXPECT_EQ(fs::path(first).filename().string().size(), 3u + 6u + 4u);
  EXPECT_EQ(fs::path(first).extension(), ".tmp");
  EXPECT_EQ(fs::file_size(first), 0u);
}

TEST_F(ElevationTest, AProgramStartsWithItsParametersInItsFolder) {
  const std::string program = RecordingProgram("tool");
  fs::create_directories(Path("work dir"));
  EXPECT_GT(ShellExecuteWide("", program, 5, Path("work dir"), "one \"two words\""), 32);
  ASSERT_TRUE(WaitForRecord("tool"));
  EXPECT_EQ(Recorded("tool"), "one\ntwo words\n");
  EXPECT_EQ(ReadFile(Path("tool.folder")), Path("work dir") + "\n");
  EXPECT_EQ(ShellExecuteWide("", Path("missing"), 5, "", ""), 2);
}

TEST_F(ElevationTest, RunAsGoesThroughPkexecWithTheProgramAndItsParameters) {
  RecordingProgram("pkexec");
  EXPECT_TRUE(LaunchElevated("/opt/vt/vistrel", true, 77, "\"/opt/vt/vistrel\" /UnInstall"));
  ASSERT_TRUE(WaitForRecord("pkexec"));
  EXPECT_EQ(Recorded("pkexec"), "/opt/vt/vistrel\n/remapp\n/hwnd=77\n/opt/vt/vistrel\n/UnInstall\n");
}

TEST_F(ElevationTest, WithoutPkexecAnElevatedStartFails) {
  setenv("PATH", Path("bin").c_str(), 1);  // restored by the fixture
  EXPECT_FALSE(LaunchElevated("/opt/vt/vistrel", false, 1, ""));
}

}  // namespace
}  // namespace vt::ui
