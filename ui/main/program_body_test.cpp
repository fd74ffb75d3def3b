// The program `vistrel` as a child process: one copy per user, a second
// copy raising only the first copy's window, and a crash leaving its line.
#include "ui/main/program_body.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <cstdio>
#include <filesystem>

#include "foundation/system/registry_routines.h"
#include "foundation/text/encoding.h"
#include "platform/registry.h"
#include "tests/support/test_paths.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_archive.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

class ProgramBodyTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    fs::create_directories(Path("tmp"));
    fs::create_directories(Path("prog"));
    // A link to the program of its own, so that its folder (which holds the
    // log of a root user) belongs to this test.
    program_ = Path("prog/vistrel");
    std::error_code linkError;
    fs::create_hard_link(vt::testing::BuiltFile("vistrel"), program_, linkError);
    if (linkError) fs::copy_file(vt::testing::BuiltFile("vistrel"), program_);
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert(QStringLiteral("TMPDIR"), QString::fromStdString(Path("tmp")));
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment_.insert(QStringLiteral("VT_TEST_COMMANDS"), QStringLiteral("1"));
    // The trace shows what the program did.
    WriteSettingDWord("WriteLog", 1);
    // The news loader asks a closed port on this machine, never the net.
    WriteSettingText("NewsHost", "127.0.0.1:9");
  }
  void TearDown() override {
    for (auto& process : processes_) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(30000);
      }
    }
    processes_.clear();
    TDesktopTest::TearDown();
  }

  QProcess& Launch(const std::string& program, const QStringList& arguments) {
    processes_.push_back(std::make_unique<QProcess>());
    QProcess& process = *processes_.back();
    process.setProcessEnvironment(environment_);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromStdString(program), arguments);
    EXPECT_TRUE(process.waitForStarted(30000));
    return process;
  }
  QProcess& Launch(const QStringList& arguments = {}) { return Launch(program_, arguments); }

  // Waits until `pid` has announced its main window.
  bool WaitForWindow(qint64 pid) {
    return WaitFor(
        [pid] {
          for (const platform::TFoundWindow& window : platform::FindNamedWindows(kMainWindowClass)) {
            if (window.Pid == pid) return true;
          }
          return false;
        },
        120000);
  }
  static int Finish(QProcess& process) {
    EXPECT_TRUE(process.waitForFinished(120000));
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  std::string Log() const { return ReadFile(Path("prog/vt.log")); }

  std::string program_;
  QProcessEnvironment environment_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(ProgramBodyTest, ASecondCopyRaisesTheFirstCopysWindowOnlyAndEndsWithoutTouchingTheStore) {
  // Another program's window of the same class comes first in the search.
  QProcess& foreign =
      Launch(vt::testing::BuiltFile("vt-fake-download-manager"), {QStringLiteral("--idle"), QStringLiteral("300")});
  ASSERT_TRUE(WaitFor([] { return !platform::FindNamedWindows(kMainWindowClass).empty(); }, 60000));
  // Without a first copy the foreign window is no reason not to start.
  QProcess& first = Launch();
  ASSERT_TRUE(WaitForWindow(first.processId()));
  ASSERT_TRUE(WaitFor([this] { return Log().find("FormCreate:Exiting from FormCreate") != std::string::npos; }, 60000));
  const std::string store = ReadFile(platform::RegistryFilePath(platform::TRegRoot::kCurrentUser));
  QProcess& second = Launch();
  EXPECT_EQ(Finish(second), 0);
  EXPECT_EQ(ReadFile(platform::RegistryFilePath(platform::TRegRoot::kCurrentUser)), store);
  EXPECT_TRUE(WaitFor([this] { return Log().find("MainForm:brought to front") != std::string::npos; }, 60000));
  EXPECT_EQ(foreign.state(), QProcess::Running);

  // A killed first copy leaves the mutex free: the next copy starts.
  ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
  first.waitForFinished(30000);
  QProcess& next = Launch({QStringLiteral("--test-quit")});
  EXPECT_EQ(Finish(next), 0);
  EXPECT_NE(Log().find("FormCreate:Exiting from FormCreate"), std::string::npos);
  EXPECT_EQ(ReadSettingDWord("LogPanelHeight", -1) > 0, true);
}

TEST_F(ProgramBodyTest, ASegmentationFaultLeavesTheAccessViolationLine) {
  QProcess& crash = Launch({QStringLiteral("--test-error=segv")});
  EXPECT_TRUE(crash.waitForFinished(120000));
  EXPECT_EQ(crash.exitStatus(), QProcess::CrashExit);
  EXPECT_NE(Log().find("Error has been detected:  AccessViolation  Exception Addr: "), std::string::npos) << Log();
}

TEST_F(ProgramBodyTest, ClosingRepacksEveryRecentProjectAndRemovesItsLooseFiles) {
  // Three projects in use: each archive as last packed, its parts loose
  // beside it and changed since.
  const std::vector<std::string> names = {"Cats", "Dogs", "Birds"};
  const std::vector<const char*> parts = {".blb", ".dat", ".idx", ".jpg", ".xml"};
  std::string recent;
  for (const std::string& name : names) {
    for (const char* extension : parts) WriteFile("p/" + name + extension, name + extension + " as packed");
    ZipProject(Path("p/" + name + ".vtp"), false);
    WriteFile("p/" + name + ".xml", name + " changed");
    recent += (recent.empty() ? "" : ";") + Path("p/" + name + ".xml");
  }
  WriteSettingText("RecentList", foundation::Base64Encode(recent));
  QProcess& program = Launch({QStringLiteral("--test-quit")});
  EXPECT_EQ(Finish(program), 0);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string archive = Path("p/" + name + ".vtp");
    std::string stored;
    std::FILE* pipe = ::popen(("unzip -p '" + archive + "' " + name + ".xml").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) stored.append(buffer, got);
    ::pclose(pipe);
    EXPECT_EQ(stored, name + " changed");
    for (const char* extension : parts) EXPECT_FALSE(fs::exists(Path("p/" + name + extension))) << extension;
    EXPECT_TRUE(fs::exists(Path("p/" + name + ".bak")));
  }
  EXPECT_EQ(foundation::Base64Decode(ReadSettingText("RecentList", "")), recent);
}

}  // namespace
}  // namespace vt::ui
