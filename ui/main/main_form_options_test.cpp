// The main window's Options command: what OK applies at once, and Cancel
// changing nothing, on a real main window driven with QTest.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "engine/model/params.h"
#include "platform/registry.h"
#include "tests/support/scripted_server.h"
#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/dialogs/options/option_dlg.h"
#include "ui/dialogs/options/options_command.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/main_form.h"
#include "ui/main/results/picture_viewer.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/slide_show.h"
#include "ui/main/results/thumbnail_list.h"
#include "ui/main/settings.h"
#include "ui/main/shell/tray_button.h"
#include "ui/main/shell/window_tray.h"
#include "ui/main/update/version_check.h"

namespace vt::ui {
namespace {

// Drives the real Options dialog on a real main window and checks what reaches the window, the
// engine's parameters and the settings store. Start makes the window with its own folder and a
// counted or real version check; Options then queues the test's steps, opens the modal dialog and
// lets the steps run inside its loop. The steps must close the dialog, since the command returns
// only after that. Later tests answer the version check from a scripted server, and the last one
// compares the dialog with a picture of the screen.
class MainFormOptionsTest : public vt::testing::TMainFormTest {
 protected:
  // The main window; with `realVersionCheck` its own check asks the version
  // server the settings name, else the test counts the checks.
  TMainForm& Start(bool realVersionCheck = false) {
    TMainFormSeams seams;
    seams.ProgramFolder = Path("prog");
    seams.Terminate = [] {};
    if (!realVersionCheck) seams.StartVersionCheck = [this] { ++versionChecks_; };
    form_ = MakeForm<TMainForm>(std::move(seams));
    return *form_;
  }

  // Runs the Options command; `steps` drive the dialog once it is shown.
  void Options(const std::function<void(TOptionDlg&)>& steps) {
    // Options1Click blocks while the dialog is open, so the steps are queued beforehand and fire
    // from the dialog's own event loop. The flag shows that they were reached, because a failed
    // ASSERT inside the lambda leaves only the lambda.
    bool ran = false;
    QTimer::singleShot(0, form_.get(), [&] {
      auto* dialog = qobject_cast<TOptionDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(OptionsDialogWindow(), dialog);
      ran = true;
      steps(*dialog);
    });
    form_->Options1Click();
    EXPECT_TRUE(ran);
    EXPECT_EQ(OptionsDialogWindow(), nullptr);
  }
  static void Click(TOptionDlg& d, const char* name) {
    d.Component<QAbstractButton>(QString::fromLatin1(name))->click();
  }
  static std::string StoreBytes() {
    // The whole file is read in binary, so a comparison also finds a change in a value the test
    // doesn't name. A file that can't be opened gives an empty string.
    std::ifstream in(platform::RegistryFilePath(platform::TRegRoot::kCurrentUser), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  int versionChecks_ = 0;
};

// Shared by the OK and Cancel tests, so both start from the same edits. It leaves the dialog open
// for the caller to close. The clicks on check boxes toggle them: the tray goes from off to on,
// the pictures from on to off.
void ChangeEverythingApplied(TOptionDlg& d) {
  d.Component<QRadioButton>(QStringLiteral("rbtThumbSmall"))->click();
  d.Component<QCheckBox>(QStringLiteral("cbxRunSysTray"))->click();
  d.Component<QCheckBox>(QStringLiteral("cbxShowPictures"))->click();
  d.Component<QLineEdit>(QStringLiteral("edtChannels"))->setText(QStringLiteral("12"));
  d.Component<QRadioButton>(QStringLiteral("rbtSlow"))->click();
  d.Component<QSlider>(QStringLiteral("tbrSlideshowPause"))->setValue(2);
  d.Component<QLineEdit>(QStringLiteral("edtPDir"))->setText(QStringLiteral("/Elsewhere/Projects"));
}

TEST_F(MainFormOptionsTest, OkAppliesTheValuesThatTakeEffectAtOnce) {
  TMainForm& form = Start();
  TThumbnailList& thumbnails = form.ResultsPage()->ThumbnailList();
  // The start values are checked first, so that the checks after OK prove a change: cells go from
  // 150 to 50 pixels, channel rows from 10 to 12.
  ASSERT_EQ(thumbnails.CellWidth(), 150);
  ASSERT_EQ(form.ProjectLog()->topLevelItemCount(), 10);
  ASSERT_NE(form.BrowserPage()->Browser(), nullptr);
  ASSERT_EQ(form.BrowserPage()->Browser()->DownloadControl(), kDownloadControlImages);
  Options([](TOptionDlg& d) {
    ChangeEverythingApplied(d);
    d.Component<QPushButton>(QStringLiteral("btnOK"))->click();
  });
  EXPECT_EQ(thumbnails.ThumbSizeIndex(), 2);
  EXPECT_EQ(thumbnails.CellWidth(), 50);
  EXPECT_EQ(thumbnails.CellHeight(), 50);
  EXPECT_TRUE(thumbnails.ThumbDrawEnabled());
  EXPECT_TRUE(form.Tray()->TrayBtn().Enabled());
  EXPECT_EQ(form.BrowserPage()->Browser()->DownloadControl(), kDownloadControlNoImages);
  // One Channels row per connection, at once.
  EXPECT_EQ(engine::Params().Channels, 12);
  EXPECT_EQ(form.ProjectLog()->topLevelItemCount(), 12);
  EXPECT_EQ(engine::Params().Speed, 1);
  // The slow choice is speed 1, and the limit in force must be entry 1 of the table, not just the
  // stored index.
  EXPECT_EQ(engine::CurrentSpeedLimit, engine::Params().SpeedLimits[1]);
  // Slider position 2 becomes a pause of 10000 milliseconds on the timer itself.
  EXPECT_EQ(form.ResultsPage()->Viewer().SlideShow().Timer()->interval(), 10000);
  // The folder was typed without a closing slash and is kept with one.
  EXPECT_EQ(form.DefaultProjectsFolder(), "/Elsewhere/Projects/");
  EXPECT_EQ(ReadSettingDWord("Channels", 0), 12);
}

TEST_F(MainFormOptionsTest, CancelAppliesAndStoresNothing) {
  TMainForm& form = Start();
  // Taken after the start, because starting the window writes settings of its own.
  const std::string before = StoreBytes();
  const std::string projects = form.DefaultProjectsFolder();
  const int32_t speed = engine::Params().Speed;
  Options([](TOptionDlg& d) {
    ChangeEverythingApplied(d);
    d.Component<QPushButton>(QStringLiteral("btnCancel"))->click();
  });
  // Comparing inside EXPECT_TRUE keeps a failure from printing both stores in full.
  EXPECT_TRUE(StoreBytes() == before);
  EXPECT_EQ(form.ResultsPage()->ThumbnailList().CellWidth(), 150);
  EXPECT_FALSE(form.Tray()->TrayBtn().Enabled());
  EXPECT_EQ(form.BrowserPage()->Browser()->DownloadControl(), kDownloadControlImages);
  EXPECT_EQ(form.ProjectLog()->topLevelItemCount(), 10);
  EXPECT_EQ(engine::Params().Speed, speed);
  EXPECT_EQ(form.DefaultProjectsFolder(), projects);
}

TEST_F(MainFormOptionsTest, CheckNowStartsTheVersionCheck) {
  Start();
  // Counted from here, so a check made by the start itself would not matter.
  const int before = versionChecks_;
  Options([](TOptionDlg& d) {
    Click(d, "btnCheckNow");
    d.SetModalResult(mrCancel);
  });
  EXPECT_EQ(versionChecks_, before + 1);
}

// The version server: most recent, to every request.
void ServeMostRecent(vt::testing::TScriptedServer& server) {
  // Content-Length 9 is the seven characters of Build=1 plus the carriage return and line feed.
  ASSERT_TRUE(server.Start([](vt::testing::TScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nBuild=1\r\n");
  }));
  // The port is known only once the server runs, and the address must be stored before a check
  // begins.
  WriteSettingText("NVHost", "127.0.0.1:" + std::to_string(server.Port()));
}

TEST_F(MainFormOptionsTest, CheckNowWithTheDialogOpenShowsTheResultOverTheDialog) {
  vt::testing::TScriptedServer server;
  ServeMostRecent(server);
  TMainForm& form = Start(true);
  Script().ExpectMessage("You have the most recent version", IDOK);
  Options([&](TOptionDlg& d) {
    const int32_t today = CurrentDateDayNumber();
    // Nine days back differs from today, so reading today's number afterwards shows that the check
    // stored it.
    WriteSettingDWord("NVLastCheck", static_cast<uint32_t>(today - 9));
    Click(d, "btnCheckNow");
    // The answer comes over a socket, so the test waits until the message has been recorded.
    ASSERT_TRUE(WaitFor([&] { return !Script().Records().empty(); }));
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(ReadSettingDWord("NVLastCheck", 0), today);
    d.SetModalResult(mrCancel);
  });
  EXPECT_TRUE(Script().Verify());
  ASSERT_EQ(Script().Records().size(), 1u);
  // The check's hook names the main window, yet a message shown while the dialog is open must
  // belong to the dialog.
  EXPECT_EQ(Script().Records()[0].Owner, "TOptionDlg");
  EXPECT_EQ(Script().Records()[0].Caption, "Check for new version");
  ASSERT_NE(form.VersionCheck(), nullptr);
  EXPECT_FALSE(form.VersionCheck()->Running());
}

TEST_F(MainFormOptionsTest, ACheckDueAtTheStartShowsItsResultOverTheMainWindow) {
  vt::testing::TScriptedServer server;
  ServeMostRecent(server);
  // Every two days, last asked two days ago.
  WriteSettingDWord("NVCheck", 0);
  WriteSettingDWord("NVLastCheck", static_cast<uint32_t>(TodayDayNumber() - 2));
  // Expected before the window is made, because this check starts with the window and not with a
  // click.
  Script().ExpectMessage("You have the most recent version", IDOK);
  TMainForm& form = Start(true);
  ASSERT_NE(form.VersionCheck(), nullptr);
  EXPECT_TRUE(WaitFor([&] { return !form.VersionCheck()->Running(); }));
  EXPECT_TRUE(Script().Verify());
  ASSERT_EQ(Script().Records().size(), 1u);
  EXPECT_EQ(Script().Records()[0].Owner, "TMainForm");
  // One connection means the start asked the server once.
  EXPECT_EQ(server.Accepted(), 1);
}

// On a real screen: the menu command opens the dialog centred over the
// main window, and the screen shows what the dialog draws.
class MainFormOptionsXvfbTest : public MainFormOptionsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first. A failed ASSERT here keeps the test body from running on
    // another Qt platform.
    MainFormOptionsTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "this test needs an X display: run it under xvfb-run (ctest -L xvfb)";
  }
};

TEST_F(MainFormOptionsXvfbTest, TheMenuOpensTheDialogCentredOverTheWindow) {
  TMainForm& form = Start();
  // A maximised window would not keep the geometry set next.
  form.setWindowState(Qt::WindowNoState);
  form.setGeometry(40, 40, 900, 640);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto* item = form.findChild<QAction*>(QStringLiteral("Options1"));
  ASSERT_NE(item, nullptr);
  bool shown = false;
  QTimer::singleShot(0, &form, [&] {
    auto* dialog = qobject_cast<TOptionDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // Frame positions are compared only after the dialog is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    shown = true;
    const QPoint offset = dialog->frameGeometry().center() - form.frameGeometry().center();
    // Qt allows for a title bar it has to guess without a window manager.
    EXPECT_LT(std::abs(offset.x()), 20) << offset.x();
    EXPECT_LT(std::abs(offset.y()), 60) << offset.y();
    EXPECT_TRUE(form.frameGeometry().contains(dialog->frameGeometry()));
    // What the dialog draws of itself reaches the screen after a few frames.
    const QImage grabbed = vt::testing::GrabPng(*dialog, "grab");
    // The rectangle starts at the client area's corner in screen coordinates, so it covers what
    // the grab shows, without the title bar.
    const QRect onScreen(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
    double similarity = 0;
    // At most 50 waits of 100 ms, five seconds besides the time for the pictures; the loop ends
    // early once the likeness passes 0.9.
    for (int attempt = 0; attempt < 50 && similarity <= 0.9; ++attempt) {
      QTest::qWait(100);
      const QImage screen = vt::testing::ScreenShot("screen");
      ASSERT_FALSE(screen.isNull());
      similarity = vt::testing::Similarity(grabbed, screen.copy(onScreen));
    }
    EXPECT_GT(similarity, 0.9);
    dialog->SetModalResult(mrCancel);
  });
  // The trigger returns only after the queued lambda has closed the dialog, so the flag can be
  // read right after it.
  item->trigger();
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace vt::ui
