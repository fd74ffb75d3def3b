// The splash, the about box and its text viewer, driven as the user drives
// them; the splash's place and closing also on a real X screen.
#include "ui/dialogs/about_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/dialogs/product_pictures.h"
#include "ui/dialogs/splash_form.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/main_form.h"
#include "ui/main/program_body.h"

namespace vt::ui {
namespace {

// The splash is 362 x 227 and stands at half the spare width and a quarter of the spare height,
// rounded down. For 1024 x 768 that is (1024 - 362) / 2 = 331 and (768 - 227) / 4 = 135. A screen
// of the splash's own size has nothing to spare, hence 0, 0.
TEST(SplashPlaceTest, CentredAcrossAQuarterDown) {
  const std::pair<QSize, QPoint> cases[] = {
      {{1024, 768}, {331, 135}}, {{1280, 800}, {459, 143}}, {{362, 227}, {0, 0}}, {{1920, 1080}, {779, 213}}};
  for (const auto& [screen, place] : cases) EXPECT_EQ(SplashPlace(screen), place) << screen.width();
}

class SplashTest : public vt::testing::TDesktopTest {};

TEST_F(SplashTest, AKeyAClickOrTheTimerClosesIt) {
  enum class TClose { kKey, kClick, kTimer };
  for (const TClose how : {TClose::kKey, TClose::kClick, TClose::kTimer}) {
    auto splash = MakeForm<TdlgSplash>();
    EXPECT_EQ(splash->size(), QSize(362, 227));
    EXPECT_TRUE(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(splash->Timer1()->interval(), 5000);
    splash->Label3()->setText(QStringLiteral("Version 1.8"));
    // Shortened before show(), because the timer is already running once the splash is on screen.
    // The real 5000 ms were checked above.
    if (how == TClose::kTimer) splash->Timer1()->setInterval(20);
    splash->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash.get()));
    EXPECT_TRUE(splash->Timer1()->isActive());
    if (how == TClose::kKey) QTest::keyClick(splash.get(), Qt::Key_Space);
    // Sent to the picture and not to the form, so a click that lands on this child has to close
    // the splash too.
    if (how == TClose::kClick) QTest::mouseClick(splash->Image1(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(WaitFor([&] { return !splash->isVisible(); }, 5000)) << static_cast<int>(how);
  }
}

TEST_F(SplashTest, TheProgramsSplashShowsTheVersionWhenWantedAndFreesItself) {
  // Sets the hook through which the splash is shown. It is cleared at the end so that it doesn't
  // stay set after this test.
  SplashBox() = ShowSplashForm;
  struct TCase {
    int Switch;
    bool Shown;
  };
  // Of these values only 1 shows the splash; the 2 checks that the setting isn't taken as
  // "anything but zero".
  for (const TCase c : {TCase{1, true}, TCase{0, false}, TCase{2, false}}) {
    WriteSettingDWord("SplashScreen", static_cast<uint32_t>(c.Switch));
    ShowSplashWhenWanted();
    TdlgSplash* splash = nullptr;
    // The call gives no pointer to the splash, so it is looked for among the top-level windows.
    // Hidden ones are passed over.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<TdlgSplash*>(top); found != nullptr && found->isVisible()) splash = found;
    }
    ASSERT_EQ(splash != nullptr, c.Shown) << c.Switch;
    if (splash == nullptr) continue;
    EXPECT_EQ(splash->Label3()->text(), QStringLiteral("Version 1.8"));
    // A QPointer turns null when its object is destroyed, so the wait below proves that the splash
    // is deleted and not merely hidden.
    QPointer<TdlgSplash> alive(splash);
    QTest::keyClick(splash, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return alive.isNull(); }, 5000));
  }
  SplashBox() = nullptr;
}

class SplashXvfbTest : public vt::testing::TXvfbTest {};

TEST_F(SplashXvfbTest, StandsAQuarterDownTheScreenAndAKeyClosesIt) {
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  ShowSplashForm("Version 1.8");
  QPointer<TdlgSplash> splash;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<TdlgSplash*>(top); found != nullptr && found->isVisible()) splash = found;
  }
  ASSERT_FALSE(splash.isNull());
  // Its own five seconds may pass on a busy machine before the screen is
  // checked: this test is about its place and the key.
  splash->Timer1()->stop();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(splash.data()));
  EXPECT_EQ(splash->frameGeometry().topLeft(), SplashPlace(screen));
  // The picture is on the screen at that place: its dark ground fills the
  // splash's rectangle and nothing of it lies outside.
  const QRect place(SplashPlace(screen), QSize(362, 227));
  bool shown = false;
  QImage shot;
  for (int attempt = 0; attempt < 40 && !shown; ++attempt) {
    // The condition is never true, so this only waits 50 ms for the screen to be drawn; 40 rounds
    // allow about two seconds of waiting.
    WaitFor([] { return false; }, 50);
    shot = vt::testing::ScreenShot("splash");
    ASSERT_FALSE(shot.isNull());
    // Cuts the same part out of both pictures: 362 - 150 - 20 = 192 wide and 227 - 40 - 80 = 107
    // high, as in the rectangle for `drawn`. Change the two together.
    const QImage inside = shot.copy(place.adjusted(150, 40, -20, -80));
    const QImage drawn =
        ProductPicture(TProductPicture::kSplash, QSize(362, 227)).toImage().copy(QRect(150, 40, 192, 107));
    shown = vt::testing::Similarity(drawn, inside) > 0.9;
  }
  EXPECT_TRUE(shown);
  splash->activateWindow();
  QTest::keyClick(splash.data(), Qt::Key_A);
  EXPECT_TRUE(WaitFor([&] { return splash.isNull(); }, 5000));
}

class AboutBoxTest : public vt::testing::TDesktopTest {};

TEST_F(AboutBoxTest, VersionCopyrightAndTheLinksAsTheyReachTheShell) {
  WriteFile("prog/readme.txt", "x");
  // The slash is needed because OpenMakerWebSite appends the file's name directly. The blank after
  // the version comes back as the last "%20" of the mail link.
  auto about = MakeForm<TdlgAbout>("1.8.717 ", Path("prog") + "/");
  about->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about.get()));
  EXPECT_EQ(about->size(), QSize(444, 351));
  EXPECT_EQ(about->VerLabel()->text(), QStringLiteral("Quorvane Vistrel 1.8.717 "));
  const QString year = QString::number(QDate::currentDate().year());
  EXPECT_TRUE(about->lblVCopyright()->text().endsWith(QStringLiteral("-") + year +
                                                      QStringLiteral(" Quorvane. All rights reserved.")))
      << about->lblVCopyright()->text().toStdString();
  // The constructor's text starts with the bare product word, so this longer start shows that
  // FormShow has put the title in.
  EXPECT_TRUE(about->lblDescr()->text().startsWith(QStringLiteral("Quorvane Vistrel can download media")));
  vt::testing::GrabPng(*about, "about");

  // Without "WebSite.url" the address; with it the file. The mail's
  // subject is the version label, blanks as "%20".
  Script().Expect(TPromptKind::kShellOpen, "https://vistrel.quorvane.example/");
  QTest::mouseClick(about->Label2(), Qt::LeftButton);
  // The file is added while the box is open, so the second click shows that the folder is checked
  // per click and not when the box is built.
  WriteFile("prog/WebSite.url", "[InternetShortcut]\r\nURL=https://vistrel.quorvane.example/\r\n");
  Script().Expect(TPromptKind::kShellOpen, Path("prog/WebSite.url"));
  QTest::mouseClick(about->Label2(), Qt::LeftButton);
  Script().Expect(TPromptKind::kShellOpen, "mailto:info@quorvane.example?Subject=Quorvane%20Vistrel%201.8.717%20");
  QTest::mouseClick(about->Label5(), Qt::LeftButton);
  EXPECT_TRUE(Script().Verify());
  const std::vector<TPromptRecord>& records = Script().Records();
  // Two clicks on the web link come before the one on the mail link, so the mail's record is at
  // index 2.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].Text, "mailto:info@quorvane.example?Subject=Quorvane%20Vistrel%201.8.717%20");
}

TEST_F(AboutBoxTest, LicenceAndNotesOpenInTheViewerWithItsCloseButton) {
  auto about = MakeForm<TdlgAbout>("1.8.717 ", Path("prog") + "/");
  about->show();
  // Each entry holds the viewer's form name, its caption (the button's text without "&") and words
  // found only in that button's document.
  const std::pair<QPushButton*, std::pair<const char*, const char*>> buttons[] = {
      {about->btnLicense(), {"dlgOffer\nLicense", "Licence agreement"}},
      {about->btnReleaseNotes(), {"dlgOffer\nRelease Notes", "Version 1.8, build 717"}}};
  for (const auto& [button, expected] : buttons) {
    TPromptAnswer answer;
    std::string text;
    // Acts on the viewer in the user's place. show() makes FormShow load the document, so the text
    // can be read only after it, and it is copied out for the check that follows the click.
    answer.Fill = [&text](TDesktopForm& form) {
      auto& viewer = static_cast<TdlgOffer&>(form);
      viewer.show();
      EXPECT_EQ(viewer.size(), QSize(450, 428));
      EXPECT_EQ(viewer.btnOK()->text(), QStringLiteral("Close"));
      EXPECT_FALSE(viewer.btnCancel()->isVisible());
      EXPECT_TRUE(viewer.reOffer()->isReadOnly());
      EXPECT_FALSE(viewer.reOffer()->openLinks());
      text = viewer.PlainText();
      vt::testing::GrabPng(viewer, viewer.windowTitle().toStdString());
    };
    Script().Expect(TPromptKind::kDialog, expected.first, answer);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(Script().Verify());
    EXPECT_NE(text.find(expected.second), std::string::npos) << text;
  }
  // Esc closes the box as Close does.
  QTimer::singleShot(0, about.get(), [&about] { QTest::keyClick(about.get(), Qt::Key_Escape); });
  EXPECT_EQ(about->ShowModal(), mrOk);
}

TEST_F(AboutBoxTest, TheAboutCommandKeepsOneBoxUntilTheNext) {
  UseOwnTempFolder();
  {
    auto form = MakeForm<TMainForm>(vt::testing::QuietMainFormSeams(Path("prog")));
    TPromptAnswer answer;
    answer.Fill = [](TDesktopForm& box) {
      EXPECT_EQ(static_cast<TdlgAbout&>(box).VerLabel()->text(), QStringLiteral("Quorvane Vistrel 1.8.717 "));
    };
    Script().Expect(TPromptKind::kDialog, "dlgAbout\n  About Quorvane Vistrel", answer);
    form->findChild<QAction*>(QStringLiteral("About1"))->trigger();
    // The first box outlives its dialog. Running the command again must free it and leave a new
    // one in AboutBox(), which the QPointer makes visible.
    QPointer<TDesktopForm> first(form->AboutBox());
    ASSERT_FALSE(first.isNull());
    Script().Expect(TPromptKind::kDialog, "dlgAbout", answer);
    form->findChild<QAction*>(QStringLiteral("About1"))->trigger();
    EXPECT_TRUE(Script().Verify());
    EXPECT_TRUE(WaitFor([&] { return first.isNull(); }, 5000));
    EXPECT_NE(form->AboutBox(), nullptr);
    // Help > Web cite opens the same place as the box's link.
    Script().Expect(TPromptKind::kShellOpen, "https://vistrel.quorvane.example/");
    form->findChild<QAction*>(QStringLiteral("Webcite1"))->trigger();
    EXPECT_TRUE(Script().Verify());
  }
}

}  // namespace
}  // namespace vt::ui
