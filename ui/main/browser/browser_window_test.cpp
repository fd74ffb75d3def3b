// The history buttons, the browser panel and the page switch together in a
// real main window with the embedded browser on its browser page.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <string>

#include "foundation/ui/ui_strings.h"
#include "tests/support/nginx_server.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/browser_panel.h"
#include "ui/main/browser/page_switch.h"
#include "ui/main/browser/travel_log.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/download/window_test_support.h"

namespace vt::ui {
namespace {

class BrowserWindowTest : public vt::testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    for (int n = 1; n <= 3; ++n) {
      WriteFile("site/p" + std::to_string(n) + ".html",
                "<html><head><title>Page " + std::to_string(n) + "</title></head><body>page</body></html>");
    }
    ASSERT_TRUE(server_.Start(Path("site")));
  }

  // The window with the browser filling its browser page.
  TMainForm& StartWithBrowser() {
    TMainForm& form = StartShown();
    // The browser the window made at start-up, already attached to the
    // history buttons and the panel.
    browser_ = form.BrowserPage()->Browser();
    EXPECT_NE(browser_, nullptr);
    // The start page in the program's temporary folder.
    startPage_ = form.TempFolder() + "RecentProjects.htm";
    WriteFile(startPage_.substr(Home().size() + 1),
              "<html><head><title>Recent</title></head><body>start</body></html>");
    return form;
  }
  void Load(const std::string& url) { EXPECT_TRUE(LoadPage(browser_, url)) << url; }
  std::string StartPageUrl() const {
    return QUrl::fromLocalFile(QString::fromStdString(startPage_)).toString().toStdString();
  }
  std::string Shown() const { return browser_->url().toString().toStdString(); }

  vt::testing::TNginxServer server_;
  TWebBrowser* browser_ = nullptr;
  std::string startPage_;
};

TEST_F(BrowserWindowTest, ThePanelShowsOverOrdinaryPagesAtTheBottomCentreOfTheBrowserPageOnly) {
  TMainForm& form = StartWithBrowser();
  TBrowserPnl& panel = *form.BrowserPanel();
  ASSERT_EQ(form.Pages()->currentIndex(), 0);
  Load(StartPageUrl());
  EXPECT_FALSE(panel.isVisible());

  Load(server_.Url("/p1.html"));
  ASSERT_TRUE(panel.isVisible());
  EXPECT_EQ(panel.parentWidget(), &form);
  EXPECT_EQ(panel.geometry(), QRect((form.width() - kBrowserPanelWidth) / 2,
                                    form.height() - kBrowserPanelHeight - form.StatusBar()->height() - 4,
                                    kBrowserPanelWidth, kBrowserPanelHeight));
  // The project page hides it; back on the browser page it returns.
  form.PageSwitch()->tbnProgressClick();
  EXPECT_FALSE(panel.isVisible());
  form.PageSwitch()->tbnBrowserClick();
  EXPECT_TRUE(panel.isVisible());
  // The window grows: the panel stays at the bottom centre.
  form.resize(1200, 800);
  ASSERT_TRUE(WaitFor([&] { return form.width() == 1200; }));
  EXPECT_EQ(panel.x(), (1200 - kBrowserPanelWidth) / 2);

  // Quick Download waits for a ticked box.
  EXPECT_FALSE(panel.btnQDown()->isEnabled());
  panel.cbxImages()->setFocus();
  QTest::keyClick(panel.cbxImages(), Qt::Key_Space);
  EXPECT_TRUE(panel.btnQDown()->isEnabled());

  Load(StartPageUrl());
  EXPECT_FALSE(panel.isVisible());
  EXPECT_FALSE(panel.PanelVisible());
}

TEST_F(BrowserWindowTest, TheBackMenuAndAltLeftWalkTheBrowsersHistoryOnTheBrowserPage) {
  TMainForm& form = StartWithBrowser();
  TBrowserHistory& history = *form.BrowserHistory();
  Load(StartPageUrl());
  Load(server_.Url("/p1.html"));
  Load(server_.Url("/p2.html"));
  ASSERT_TRUE(WaitFor([&] { return history.TravelLogReady(); }));
  emit history.BackPopupMenu()->aboutToShow();
  const QList<QAction*> entries = history.BackPopupMenu()->actions();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0]->text(), QStringLiteral("Page 1"));
  EXPECT_EQ(entries[1]->text().toStdString(), foundation::UITextOr(98, "Start page"));
  EXPECT_TRUE(history.BackButton()->isVisible());
  EXPECT_EQ(TBrowserHistory::ImageIndex(history.BackButton()), kImageBack);

  // Alt+Left with the focus in the page.
  browser_->setFocus();
  QWidget* target = browser_->focusProxy() != nullptr ? browser_->focusProxy() : browser_;
  QTest::keyClick(target, Qt::Key_Left, Qt::AltModifier);
  ASSERT_TRUE(WaitFor([&] { return Shown() == server_.Url("/p1.html") && history.TravelLogReady(); })) << Shown();

  // On the project page the keys are not the browser's.
  form.PageSwitch()->tbnProgressClick();
  QTest::keyClick(&form, Qt::Key_Right, Qt::AltModifier);
  form.PageSwitch()->tbnBrowserClick();
  Load(server_.Url("/p3.html"));
  // Page 2 was never gone forward to: Page 3 replaced it as the next entry.
  // The history is read just after the load has finished: wait for it.
  ASSERT_TRUE(WaitFor([&] {
    emit history.BackPopupMenu()->aboutToShow();
    return history.TravelLogReady() && history.BackPopupMenu()->actions().size() == 2;
  })) << history.BackPopupMenu()->actions().size();
  EXPECT_EQ(history.BackPopupMenu()->actions()[0]->text(), QStringLiteral("Page 1"));
}

}  // namespace
}  // namespace vt::ui
