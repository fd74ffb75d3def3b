/*
 * Runs the trace log against real files in a temporary folder and compares the log's bytes, line
 * ends included. The fixture points the process-wide log folder at "logs/" for each test and
 * clears it afterwards; tests that change other shared state, such as TMPDIR or the log switch,
 * put it back themselves. Some cases depend on the user: the superuser passes permission checks,
 * so those branch on geteuid().
 */
#include "foundation/files/trace_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/system/registry_routines.h"
#include "foundation/text/encoding.h"
#include "platform/folders.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

namespace fs = std::filesystem;

class TraceLogTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Only names the folder; the first AppendLogLine() creates it, which lets a test take a
    // missing log file as proof that nothing was logged.
    SetLogFolder(Wide(Path("logs/")));
  }
  void TearDown() override {
    // The folder outlives the test object, so it is emptied here to keep one test's path out of
    // the next.
    SetLogFolder(u"");
    TempFolderTest::TearDown();
  }
  static std::u16string Wide(const std::string& path) { return Utf8ToWide(path); }
  std::string LogText() const { return ReadFile(Path("logs/vt.log")); }
};

TEST_F(TraceLogTest, AppendCreatesFoldersAndKeepsLinesInOrder) {
  const std::u16string log = Wide(Path("deep/er/vt.log"));
  EXPECT_TRUE(AppendLogLine(log, "FormCreate:Running as admin"));
  // An empty text still writes its line break, which is the second of the two adjoining CR LF
  // pairs expected below.
  EXPECT_TRUE(AppendLogLine(log, ""));
  EXPECT_TRUE(AppendLogLine(log, "Entering CheckCRC"));
  EXPECT_EQ(ReadFile(Path("deep/er/vt.log")), "FormCreate:Running as admin\r\n\r\nEntering CheckCRC\r\n");
}

TEST_F(TraceLogTest, EveryLineFormStandsAsWritten) {
  // The forms the main window writes, each a line of its own and nothing added.
  const char* const lines[] = {
      "FormCreate:Log for Vistrel version 0.1.0",
      "FormCreate:Not enough rights, changing log dir to /tmp/",
      "ActivateDB:Opening DB",
      "Entering CheckCRC",
      "DeactivateDB: deactivate DB failed",
      "Error has been detected: EAccessViolation Exception Addr: 4198400 ErrorCode: 5",
  };
  std::string expected;
  for (const char* line : lines) {
    AppendLogLine(TraceLogPath(), line);
    expected += std::string(line) + "\r\n";
  }
  EXPECT_EQ(LogText(), expected);
}

TEST_F(TraceLogTest, UnwritableFolderGivesTheProbeLine) {
  // Permissions do not stop the superuser; /proc takes no new files from anyone.
  std::string folder = "/proc/";
  if (geteuid() != 0) {
    fs::create_directories(Path("locked"));
    // Read and execute without write: the folder still passes the existence check, so the probe
    // gets as far as creating its file and fails there.
    fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    folder = Path("locked/");
  }
  // An earlier line shows that the failure line is added after it and does not replace it.
  AppendLogLine(TraceLogPath(), "before");
  EXPECT_FALSE(CheckFolderWritable(Wide(folder)));
  const std::string prefix = "before\r\nCannot create file in " + folder + " Error: ";
  const std::string text = LogText();
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  const std::string code = text.substr(prefix.size());
  // At least one digit and CR LF; this also keeps the substr() below in range.
  ASSERT_GE(code.size(), 3u) << text;
  EXPECT_EQ(code.substr(code.size() - 2), "\r\n");
  // The first character that is no digit must be the CR. For "13" and CR LF the size is 4 and that
  // position is 2.
  EXPECT_EQ(code.find_first_not_of("0123456789"), code.size() - 2) << text;
  // A leading 0 would mean that the error number was lost before it was logged.
  EXPECT_NE(code[0], '0') << text;
  if (geteuid() != 0) fs::permissions(Path("locked"), fs::perms::owner_all);
}

TEST_F(TraceLogTest, AppendFailureRaisesWithTheErrorCode) {
  // Nothing is ever created directly in the file-system root.
  try {
    AppendLogLine(u"/vt.log", "x");
    FAIL() << "no error raised";
  } catch (const EInOutError& error) {
    EXPECT_NE(error.ErrorCode(), 0u);
  }
}

TEST_F(TraceLogTest, NextRunStartsWithTheOldLogDeleted) {
  EXPECT_EQ(TraceLogPath(), Wide(Path("logs/vt.log")));
  AppendLogLine(TraceLogPath(), "old run");
  DeleteTraceLog();
  EXPECT_FALSE(std::filesystem::exists(Path("logs/vt.log")));
  DeleteTraceLog();  // nothing to delete is fine
  AppendLogLine(TraceLogPath(), "new run");
  EXPECT_EQ(LogText(), "new run\r\n");
}

TEST_F(TraceLogTest, WritableFolderProbe) {
  std::filesystem::create_directories(Path("out"));
  // An old probe file must neither make the check fail nor survive it.
  WriteFile("out/check.txt", "left from before");
  EXPECT_TRUE(CheckFolderWritable(Wide(Path("out/"))));
  EXPECT_FALSE(std::filesystem::exists(Path("out/check.txt")));

  EXPECT_FALSE(CheckFolderWritable(Wide(Path("missing/"))));
  // A missing folder is answered before the probe, so not even the log file comes into being.
  EXPECT_FALSE(std::filesystem::exists(Path("logs/vt.log")));

  EXPECT_FALSE(CheckFolderWritable(u"/"));
  // No log existed one step earlier, so the line has to stand at the very start.
  EXPECT_EQ(LogText().rfind("Cannot create file in / Error: ", 0), 0u) << LogText();
  EXPECT_EQ(LogText().substr(LogText().size() - 2), "\r\n");
}

TEST_F(TraceLogTest, ProbeAnswersFalseWhenTheLogItselfCannotBeWritten) {
  // Log and probe now share one folder, so the failure line cannot be written either; the call
  // must return false and let no exception out.
  SetLogFolder(u"/");
  EXPECT_FALSE(CheckFolderWritable(u"/"));
}

TEST_F(TraceLogTest, DefaultLogFolderByRights) {
  const std::u16string folder = DefaultLogFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), u'/');
  if (geteuid() == 0) {
    EXPECT_EQ(WideToUtf8(folder), platform::ProgramFolder() + "/");
  } else {
    // TMPDIR through a link is given in its actual form.
    fs::create_directories(Path("real-tmp"));
    fs::create_directory_symlink(Path("real-tmp"), Path("tmp-link"));
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv() may invalidate the text that getenv() pointed to. From here on the
    // pointer only tells whether the variable was set, so an empty value and an unset one are each
    // restored as they were.
    const std::string savedValue = saved != nullptr ? saved : "";
    setenv("TMPDIR", Path("tmp-link").c_str(), 1);
    EXPECT_EQ(WideToUtf8(DefaultLogFolder()), Path("real-tmp/"));
    if (saved != nullptr) {
      setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
}

TEST_F(TraceLogTest, LogSwitchIsOnOnlyForWriteLogOne) {
  const struct {
    int stored;  // -1: no value
    bool on;
  } cases[] = {{-1, false}, {0, false}, {1, true}, {2, false}};
  // The case without a value has to come first: the loop never removes what it writes, so later
  // rounds would find a stored number.
  for (const auto& c : cases) {
    if (c.stored >= 0)
      RegWriteDWordA(TRegRoot::kCurrentUser, kSettingsKey, "WriteLog", static_cast<uint32_t>(c.stored));
    // Starts from the opposite state, so a load that left the switch alone would fail in every
    // case, also in those that expect it off.
    SetLogSwitch(!c.on);
    LoadLogSwitch();
    EXPECT_EQ(LogSwitch(), c.on) << c.stored;
  }
  // The fixture resets only the folder, so the switch is turned off here for the tests that
  // follow.
  SetLogSwitch(false);
}

}  // namespace
}  // namespace vt::foundation
