// Error kinds and lines, the session log file, and the fatal-signal line.
#include "ui/main/session_log.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "tests/support/temp_folder.h"

namespace vt::ui {
namespace {

class SessionLogTest : public vt::testing::TempFolderTest {};

// The blanks around a kind are part of the expected text, and only the EInOutError row ends
// without one, because its code 28 closes the text. A standard exception outside the named classes
// gives its own message, while a thrown int has no message to give and falls to the unknown text.
TEST_F(SessionLogTest, EachErrorCategoryHasItsKindTextTheMostSpecificWinning) {
  struct TCase {
    std::exception_ptr Error;
    const char* Kind;
  };
  const TCase cases[] = {
      {std::make_exception_ptr(platform::EStreamError("x")), " StreamError "},
      {std::make_exception_ptr(EOleCtrlError("x")), " OleCtrlError "},
      {std::make_exception_ptr(EFOpenError("x")), " FOpen Error "},
      {std::make_exception_ptr(EFCreateError("x")), " FCreateError "},
      {std::make_exception_ptr(EExternalError("x")), " ExternalError "},
      {std::make_exception_ptr(foundation::EInOutError("x", 28)), " InOutError 28"},
      {std::make_exception_ptr(EAccessViolation("x")), " AccessViolation "},
      {std::make_exception_ptr(std::runtime_error("Disk is full")), " Disk is full "},
      {std::make_exception_ptr(42), " unknown exception "},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorKindText(c.Error), c.Kind);
  // ErrorLine puts its own blank on either side of the kind, so the blanks the kind already
  // carries make two before and two after StreamError.
  EXPECT_EQ(ErrorLine(" StreamError ", 4096, 2),
            "Error has been detected:  StreamError  Exception Addr: 4096 ErrorCode: 2");
}

TEST_F(SessionLogTest, TheSavedLogHasCrLfLinesAndReplacesAnOlderFile) {
  TSessionLog log;
  log.Enter("FormCreate");
  log.Add("a failure");
  WriteFile("VTQuick.log", "old content that is longer than the new one ................................");
  ASSERT_TRUE(log.SaveToFile(Path("VTQuick.log")));
  const std::string saved = ReadFile(Path("VTQuick.log"));
  // Position 0 together with the absent old text below rules out a save that appends to the older
  // file.
  EXPECT_EQ(saved.find("FormCreate:Enter; Time: "), 0u);
  EXPECT_NE(saved.find("\r\na failure\r\n"), std::string::npos);
  EXPECT_EQ(saved.find("old content"), std::string::npos);
  // No folder named "missing" was made, so the save has to report false instead of creating it or
  // throwing.
  EXPECT_FALSE(log.SaveToFile(Path("missing/VTQuick.log")));
}

TEST_F(SessionLogTest, FailureLinesAreWrittenWhateverTheSwitchAndAnUnwritableLogIsNoError) {
  foundation::SetLogFolder(foundation::Utf8ToWide(Path("logs") + "/"));
  foundation::SetLogSwitch(false);
  CreateSessionLog();
  Trace("FormCreate:trace only");
  LogFailure("FormCreate: Cannot rename file a to b");
  const std::string written = ReadFile(Path("logs/vt.log"));
  // Comparing the whole file proves two things at once: the switched-off Trace line stayed out and
  // the failure line got in.
  EXPECT_EQ(written, "FormCreate: Cannot rename file a to b\r\n");
  ASSERT_NE(SessionLog(), nullptr);
  EXPECT_EQ(SessionLog()->Lines().back(), "FormCreate: Cannot rename file a to b");
  // A log folder that is a file: the line is lost, the caller goes on.
  WriteFile("blocked", "");
  // A path that goes through a regular file cannot be opened, so this call passes simply by
  // returning.
  foundation::SetLogFolder(foundation::Utf8ToWide(Path("blocked") + "/"));
  LogFailure("still running");
  FreeSessionLog();
  foundation::SetLogFolder(u"");
}

TEST_F(SessionLogTest, ASegmentationFaultLeavesTheAccessViolationLineAndEndsBySignal) {
  const std::string log = Path("vt.log");
  // The block runs in a child process, so the parent survives the signal and can read the file the
  // child left on disk. KilledBySignal also demands that the handler lets SIGSEGV end the process;
  // a normal exit after writing the line would fail here.
  EXPECT_EXIT(
      {
        InstallFatalSignalHandler(log);
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const std::string written = ReadFile(log);
  EXPECT_EQ(written.find("Error has been detected:  AccessViolation  Exception Addr: "), 0u) << written;
  EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
}

}  // namespace
}  // namespace vt::ui
