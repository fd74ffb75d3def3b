/*
 * Drives the panel with clicks, key presses and page loads, and checks when it is seen, where it
 * sits and what its captions say. The fixture ties the panel's callbacks to counters and a flag,
 * so a test can count button presses or pretend that another page of the notebook is up, without
 * the main window. Pages come from a local start page or from nginx, which is started only by the
 * tests that load from it. AddressUsable stays empty, so the ticks alone decide whether Quick
 * Download is enabled. The last test compares the panel with a picture of the screen and needs an
 * X server.
 */
#include "ui/main/browser/browser_panel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>
#include <memory>
#include <string>

#include "foundation/text/encoding.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"
#include "tests/support/nginx_server.h"
#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/screen_checks.h"

namespace vt::ui {
namespace {

// Taken off the web view's height and also handed to the panel through StatusBarHeight, so the
// expected positions below depend on this one number.
constexpr int kStatusBarHeight = 22;

// A window with a web view and the panel over it; nginx serves one page,
// the temporary folder holds the start page.
class BrowserPanelTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    // The background #208040 is red 32, green 128, blue 64, the colour the screen test looks for
    // above the panel. Change both together.
    WriteFile("site/index.html",
              "<html><head><title>Gallery</title></head><body style='background:#208040'>"
              "<h1>Pictures</h1><p>Some text on the page.</p></body></html>");
    WriteFile("tmp/RecentProjects.htm", "<html><head><title>Recent</title></head><body>start</body></html>");
    window_ = std::make_unique<QWidget>();
    window_->resize(1000, 700);
    view_ = new QWebEngineView(window_.get());
    view_->setGeometry(0, 0, 1000, 700 - kStatusBarHeight);
    TBrowserPanelParts parts;
    parts.QuickDownload = [this] { ++quickDownloads_; };
    parts.Wizard = [this] { ++wizards_; };
    parts.StatusBarHeight = [] { return kStatusBarHeight; };
    parts.TempFolder = [this] { return Path("tmp") + "/"; };
    // Reads the member at each call, so a test can flip browserPageShown_ after the panel is made.
    parts.BrowserPageShown = [this] { return browserPageShown_; };
    panel_ = new TBrowserPnl(*window_, std::move(parts));
    panel_->FollowBrowser(view_);
  }
  void TearDown() override {
    // Deletes the view and the panel too, as they are the window's children. The callbacks use
    // this fixture, so the panel goes while the fixture is still whole.
    window_.reset();
    // The UI texts are shared by the whole process; without this the German ones of the language
    // test would reach the tests after it.
    foundation::LoadBuiltinUIStrings();
    TDesktopTest::TearDown();
  }

  // Loads `url` into the view and waits for the load to end.
  void Load(const std::string& url) { EXPECT_TRUE(LoadPage(view_, url)) << url; }
  // Built through QUrl, so the path becomes a file address of the kind the view reports for its
  // loads.
  std::string StartPage() const {
    return QUrl::fromLocalFile(QString::fromStdString(Path("tmp/RecentProjects.htm"))).toString().toStdString();
  }

  // Owns view_ and panel_ through Qt's parent and child tie; those two are plain pointers and must
  // not be deleted.
  std::unique_ptr<QWidget> window_;
  QWebEngineView* view_ = nullptr;
  TBrowserPnl* panel_ = nullptr;
  vt::testing::TNginxServer server_;
  int quickDownloads_ = 0;
  int wizards_ = 0;
  bool browserPageShown_ = true;
};

TEST_F(BrowserPanelTest, QuickDownloadIsEnabledExactlyWhileABoxIsTickedByClickOrSpace) {
  window_->show();
  panel_->ShowPanel();
  QCheckBox* boxes[] = {panel_->cbxImages(), panel_->cbxFlash(), panel_->cbxAudio(),
                        panel_->cbxPrgs(),   panel_->cbxVideo(), panel_->cbxDocs()};
  for (QCheckBox* box : boxes) {
    // Each round starts and ends with no box ticked, so every box is shown to enable and disable
    // the button by itself, once by mouse and once by key.
    for (const bool bySpace : {false, true}) {
      SCOPED_TRACE(box->objectName().toStdString() + (bySpace ? " by Space" : " by click"));
      const auto press = [&] {
        if (bySpace) {
          box->setFocus();
          QTest::keyClick(box, Qt::Key_Space);
        } else {
          // Aims at the tick mark near the left edge. A check box reacts only over its mark and
          // caption, and a short caption can end before the middle of the 110-pixel-wide box.
          QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        }
      };
      EXPECT_FALSE(panel_->btnQDown()->isEnabled());
      // A click on the disabled button must not reach the callback.
      QTest::mouseClick(panel_->btnQDown(), Qt::LeftButton);
      EXPECT_EQ(quickDownloads_, 0);
      press();
      EXPECT_TRUE(box->isChecked());
      EXPECT_TRUE(panel_->btnQDown()->isEnabled());
      QTest::mouseClick(panel_->btnQDown(), Qt::LeftButton);
      EXPECT_EQ(quickDownloads_, 1);
      // Back to zero, or the check for no downloads at the start of the next round would fail.
      quickDownloads_ = 0;
      press();  // unticking the last ticked box
      EXPECT_FALSE(box->isChecked());
    }
  }
  // With two ticked, unticking one keeps it enabled; the kinds read back.
  panel_->cbxVideo()->click();
  panel_->cbxDocs()->click();
  panel_->cbxVideo()->click();
  EXPECT_TRUE(panel_->btnQDown()->isEnabled());
  const TQuickKinds kinds = panel_->Kinds();
  EXPECT_TRUE(kinds.Documents);
  // The other five must be false as well, which catches a kind read from the wrong box.
  EXPECT_FALSE(kinds.Video || kinds.Images || kinds.Audio || kinds.Flash || kinds.Programs);
  QTest::mouseClick(panel_->btnWizard(), Qt::LeftButton);
  EXPECT_EQ(wizards_, 1);
}

TEST_F(BrowserPanelTest, SitsAtTheBottomCentreAboveTheStatusBarAsTheWindowResizes) {
  window_->show();
  panel_->ShowPanel();
  // The odd width 1001 leaves 253, whose half rounds down to 126. The width 700 is less than the
  // panel's 748 and gives -48 / 2 = -24, so the panel sticks out at both sides.
  const struct { int width, height; } sizes[] = {{1000, 700}, {1001, 701}, {800, 400}, {700, 300}};
  for (const auto& size : sizes) {
    window_->resize(size.width, size.height);
    ASSERT_TRUE(WaitFor([&] { return window_->size() == QSize(size.width, size.height); }));
    EXPECT_EQ(panel_->size(), QSize(kBrowserPanelWidth, kBrowserPanelHeight));
    EXPECT_EQ(panel_->x(), (size.width - kBrowserPanelWidth) / 2) << size.width;
    // The 4 is the two-pixel edge plus the two further pixels that Place takes off: at a height of
    // 300 the top is 300 - 127 - 22 - 4 = 147.
    EXPECT_EQ(panel_->y(), size.height - kBrowserPanelHeight - kStatusBarHeight - 4) << size.height;
  }
  // The transparent colour cuts the corners out of the panel.
  EXPECT_FALSE(panel_->mask().contains(QPoint(0, 0)));
  EXPECT_FALSE(panel_->mask().contains(QPoint(kBrowserPanelWidth - 1, 0)));
  EXPECT_TRUE(panel_->mask().contains(QPoint(kBrowserPanelWidth / 2, kBrowserPanelHeight / 2)));
  // Only the upper corners are cut; the lower left one stays part of the panel.
  EXPECT_TRUE(panel_->mask().contains(QPoint(0, kBrowserPanelHeight - 1)));
}

TEST_F(BrowserPanelTest, ShowsOverOrdinaryPagesOnlyAndKeepsItsTicks) {
  ASSERT_TRUE(server_.Start(Path("site")));
  window_->show();
  Load(StartPage());
  EXPECT_FALSE(panel_->isVisible());
  EXPECT_FALSE(panel_->PanelVisible());

  Load(server_.Url("/index.html"));
  EXPECT_TRUE(panel_->isVisible());
  EXPECT_TRUE(panel_->PanelVisible());
  // Ticked here and looked at again near the end, after the panel has been hidden and shown
  // several times.
  panel_->cbxAudio()->click();

  // An address nobody serves shows an error page: the panel stays.
  Load(server_.Url("/missing.html"));
  EXPECT_TRUE(panel_->isVisible());

  Load(StartPage());
  EXPECT_FALSE(panel_->isVisible());
  EXPECT_FALSE(panel_->PanelVisible());

  // The project page hides it, the browser page brings it back.
  Load(server_.Url("/index.html"));
  panel_->BrowserPageChanged(false);
  EXPECT_FALSE(panel_->isVisible());
  // Out of sight but still wanted: this is the difference between a change of page and HidePanel.
  EXPECT_TRUE(panel_->PanelVisible());
  panel_->BrowserPageChanged(true);
  EXPECT_TRUE(panel_->isVisible());
  EXPECT_TRUE(panel_->cbxAudio()->isChecked());
  EXPECT_TRUE(panel_->btnQDown()->isEnabled());

  // A page that finishes loading while the project page shows brings up
  // no panel.
  panel_->HidePanel();
  browserPageShown_ = false;
  // The query makes this a different address from the page already loaded, while nginx still
  // serves the same file.
  Load(server_.Url("/index.html?again"));
  EXPECT_FALSE(panel_->isVisible());
  EXPECT_FALSE(panel_->PanelVisible());
}

TEST_F(BrowserPanelTest, CaptionsComeFromTheLoadedLanguageAtTheNextShow) {
  window_->show();
  panel_->ShowPanel();
  // Trimmed, because the built-in caption ends with a blank.
  EXPECT_EQ(panel_->cbxImages()->text().trimmed(), QStringLiteral("Images"));
  EXPECT_EQ(panel_->btnQDown()->text(), QStringLiteral("Quick Download"));

  // Every UI text as built in, and German ones for the panel's.
  std::string file = "[Intl File 4.0]\r\nLanguage=Deutsch\r\nFormat=UTF8\r\n[Strings]\r\n";
  const std::pair<int, const char*> german[] = {{119, "Sie können Mediendateien laden!"},
                                                {120, "Öffnen Sie die Seite, die sie enthält."},
                                                {121, "Wählen Sie die Dateiarten und klicken Sie Schnell laden."},
                                                {122, "Mehr Einstellungen im Assistenten."},
                                                {123, "Bilder"},
                                                {124, "Ton"},
                                                {125, "Filme"},
                                                {126, "Flash-Dateien"},
                                                {127, "Programme"},
                                                {128, "Dokumente"},
                                                {129, "Schnell laden"},
                                                {130, "Assistent"}};
  // The file holds one line for each text, and a text's number is its place in the list. The whole
  // table is therefore written: one line passed over early on would put the German text for 119 at
  // 118.
  const size_t count = foundation::UIStrings().size();
  for (size_t i = 0; i < count; ++i) {
    std::string line = foundation::WideToUtf8(foundation::UIText(static_cast<int>(i)));
    // The file's reader passes over blank lines and lines it reads as
    // comments or sections: such texts are written as a stand-in.
    if (line.find_first_not_of(' ') == std::string::npos || line[0] == '#' || line[0] == ';' || line[0] == '[') {
      line = "text " + std::to_string(i);
    }
    for (const auto& [number, text] : german) {
      if (static_cast<size_t>(number) == i) line = text;
    }
    file += line + "\r\n";
  }
  WriteFile("VT_de.int", file);
  foundation::LoadLanguageFile(foundation::Utf8ToWide(Path("VT_de.int")));
  EXPECT_EQ(panel_->btnQDown()->text(), QStringLiteral("Quick Download"));  // until it is shown again

  // The panel is already up. ShowPanel hides and shows it again, and that new show is what fetches
  // the captions.
  panel_->ShowPanel();
  const std::pair<QWidget*, const char*> shown[] = {
      {panel_->Component<QLabel>(QStringLiteral("Label2")), "Sie können Mediendateien laden!"},
      {panel_->Component<QLabel>(QStringLiteral("Label3")), "Öffnen Sie die Seite, die sie enthält."},
      {panel_->Component<QLabel>(QStringLiteral("Label5")), "Wählen Sie die Dateiarten und klicken Sie Schnell laden."},
      {panel_->Component<QLabel>(QStringLiteral("Label6")), "Mehr Einstellungen im Assistenten."},
      {panel_->cbxImages(), "Bilder"},
      {panel_->cbxAudio(), "Ton"},
      {panel_->cbxVideo(), "Filme"},
      {panel_->cbxFlash(), "Flash-Dateien"},
      {panel_->cbxPrgs(), "Programme"},
      {panel_->cbxDocs(), "Dokumente"},
      {panel_->btnQDown(), "Schnell laden"},
      {panel_->btnWizard(), "Assistent"}};
  for (const auto& [widget, text] : shown) {
    ASSERT_NE(widget, nullptr);
    // QLabel and the buttons share no base class with a text(), so the widget is tried as a label
    // first and otherwise read as a button, which covers the check boxes too.
    const QString caption = qobject_cast<QLabel*>(widget) != nullptr ? qobject_cast<QLabel*>(widget)->text()
                                                                     : qobject_cast<QAbstractButton*>(widget)->text();
    EXPECT_EQ(caption.toStdString(), text) << widget->objectName().toStdString();
  }
}

// Adds nothing to the fixture; the separate suite name lets the screen test be picked or left out
// by name.
class BrowserPanelXvfbTest : public BrowserPanelTest {};

TEST_F(BrowserPanelXvfbTest, ThePanelIsOnTheScreenAtTheBottomCentreOverThePage) {
  // On other Qt platforms, such as offscreen, the window never reaches an X screen and the
  // pictures below would show nothing of it.
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under xvfb-run (ctest -L xvfb)";
  ASSERT_TRUE(server_.Start(Path("site")));
  // Away from the screen's origin, so that mixing up window and screen coordinates would show in
  // the checks below.
  window_->move(40, 30);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  Load(server_.Url("/index.html"));
  ASSERT_TRUE(panel_->isVisible());
  const QRect onScreen(panel_->mapToGlobal(QPoint(0, 0)), panel_->size());
  EXPECT_EQ(onScreen.size(), QSize(kBrowserPanelWidth, kBrowserPanelHeight));
  EXPECT_EQ(onScreen.left() + kBrowserPanelWidth / 2, window_->mapToGlobal(QPoint(window_->width() / 2, 0)).x());
  // QRect::bottom is the last row inside, top + height - 1. In the window's own rows that is 547 +
  // 127 - 1 = 673, the same as 700 - 22 - 5.
  EXPECT_EQ(onScreen.bottom(), window_->mapToGlobal(QPoint(0, window_->height() - kStatusBarHeight - 5)).y());
  // The X server draws what Qt flushed; the page and the panel may take a
  // few frames. The blue field at the panel's left shows it has arrived.
  const QRect field(onScreen.topLeft() + QPoint(10, 20), QSize(90, 90));
  // A strip 40 pixels high that ends 20 pixels above the panel, so it holds the page's colour and
  // nothing of the panel's frame.
  const QRect page(onScreen.topLeft() - QPoint(0, 60), QSize(kBrowserPanelWidth, 40));
  // The captions and boxes may come a frame after the field: wait until the
  // region is the panel as it draws itself, captions and boxes included.
  const QImage grabbed = vt::testing::GrabPng(*panel_, "panel");
  QImage screen;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The condition is never met, so this is just a pause before the next picture of the screen.
    WaitFor([] { return false; }, 100);
    screen = vt::testing::ScreenShot("screen");
    ASSERT_FALSE(screen.isNull());
    if (vt::testing::DominantColour(screen, field).blue() > 100 &&
        vt::testing::DominantColour(screen, page) == QColor(32, 128, 64) &&
        vt::testing::Similarity(grabbed, screen.copy(onScreen)) > 0.9) {
      break;
    }
  }
  // The loop also ends when its attempts run out, so its three conditions are checked once more
  // here, one by one, to show which of them failed.
  EXPECT_GT(vt::testing::DominantColour(screen, field).blue(), 100);
  // Above the panel the page's own green.
  EXPECT_EQ(vt::testing::DominantColour(screen, page), QColor(32, 128, 64));
  // A likeness above 0.9 is asked for and not equality, which leaves room for small differences
  // such as the cut corners, where the page shows through.
  EXPECT_GT(vt::testing::Similarity(grabbed, screen.copy(onScreen)), 0.9);
  // The panel's own area must not be mainly the page's green, as it would be if the web view were
  // drawn over the panel.
  EXPECT_NE(vt::testing::DominantColour(screen, onScreen), QColor(32, 128, 64));
}

}  // namespace
}  // namespace vt::ui
