#include "ui/main/browser/travel_log.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEngineView>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/ui_strings.h"
#include "tests/support/nginx_server.h"
#include "tests/support/ui/desktop_fixture.h"

namespace vt::ui {
namespace {

constexpr int kPages = 12;

// The title of linked page n (1 to 12); page 5's holds an "&".
std::string PageTitle(int n) {
  return n == 5 ? "Tom & Jerry" : "Page " + std::to_string(n);
}

// A window with a web view and the history buttons over it; nginx serves
// pages 1 to 12, and the temporary folder holds a start page.
class BrowserHistoryTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    for (int n = 1; n <= kPages; ++n) {
      const std::string next = n < kPages ? "<a id=next href=\"/p" + std::to_string(n + 1) + ".html\">next</a>" : "";
      WriteFile("site/p" + std::to_string(n) + ".html",
                "<html><head><title>" + PageTitle(n) + "</title></head><body>" + next + "</body></html>");
    }
    WriteFile("tmp/RecentProjects.htm", "<html><head><title>Recent</title></head><body>start</body></html>");
    ASSERT_TRUE(server_.Start(Path("site")));
    window_ = std::make_unique<QWidget>();
    window_->resize(800, 600);
    view_ = new QWebEngineView(window_.get());
    view_->resize(800, 600);
    TBrowserHistoryParts parts;
    parts.TempFolder = [this] { return Path("tmp") + "/"; };
    parts.SetAddressText = [this](const std::string& text) { address_ = text; };
    parts.BrowserPageShown = [this] { return browserPageShown_; };
    history_ = new TBrowserHistory(*window_, std::move(parts));
    history_->SetBrowser(view_);
    window_->show();
  }
  void TearDown() override {
    window_.reset();
    TDesktopTest::TearDown();
  }

  std::string PageUrl(int n) const { return server_.Url("/p" + std::to_string(n) + ".html"); }
  std::string StartPageUrl() const {
    return QUrl::fromLocalFile(QString::fromStdString(Path("tmp/RecentProjects.htm"))).toString().toStdString();
  }
  std::string Shown() const { return view_->url().toString().toStdString(); }

  // Loads `url` and waits until the menus were rebuilt after it.
  void Load(const std::string& url) {
    view_->load(QUrl(QString::fromStdString(url)));
    ASSERT_TRUE(WaitFor([&] { return Shown() == url && history_->TravelLogReady(); })) << url;
  }
  // Waits for the load that a history step started, to `url`.
  void WaitArrival(const std::string& url) {
    ASSERT_TRUE(WaitFor([&] {
      return Shown() == url && history_->TravelLogReady() && !view_->history()->currentItem().url().isEmpty();
    })) << "shown: "
        << Shown() << ", expected: " << url;
  }

  struct TEntry {
    std::string Caption, Tip;
    int Offset;
  };
  static std::vector<TEntry> Entries(QMenu* menu) {
    std::vector<TEntry> entries;
    for (QAction* action : menu->actions()) {
      entries.push_back(
          {action->text().toStdString(), action->toolTip().toStdString(), action->property("vtHistoryOffset").toInt()});
    }
    return entries;
  }
  // The menu opened by the button's arrow, as the user opens it.
  static std::vector<TEntry> Opened(QMenu* menu) {
    emit menu->aboutToShow();
    return Entries(menu);
  }

  vt::testing::TNginxServer server_;
  std::unique_ptr<QWidget> window_;
  QWebEngineView* view_ = nullptr;
  TBrowserHistory* history_ = nullptr;
  std::string address_;
  bool browserPageShown_ = true;
};

TEST_F(BrowserHistoryTest, TwelvePagesListTheTenNearestFirstAndAnEntryLandsOnItsPage) {
  for (int n = 1; n <= kPages; ++n) Load(PageUrl(n));

  const std::vector<TEntry> back = Opened(history_->BackPopupMenu());
  ASSERT_EQ(back.size(), 10U);
  for (int i = 0; i < 10; ++i) {
    const int page = kPages - 1 - i;  // 11, 10, ... 2
    // A title's "&" is doubled so that the menu shows it rather than
    // underlining the next letter.
    const std::string caption = page == 5 ? "Tom && Jerry" : PageTitle(page);
    EXPECT_EQ(back[i].Caption, caption) << i;
    EXPECT_EQ(back[i].Tip, PageUrl(page)) << i;
    EXPECT_EQ(back[i].Offset, -1 - i) << i;
  }
  EXPECT_TRUE(Opened(history_->ForwardPopupMenu()).empty());
  EXPECT_EQ(TBrowserHistory::ImageIndex(history_->BackButton()), kImageBack);
  EXPECT_EQ(TBrowserHistory::ImageIndex(history_->ForwardButton()), kImageForwardNone);
  EXPECT_EQ(history_->BackButton()->menu(), history_->BackPopupMenu());

  // The third entry: page 9.
  history_->BackPopupMenu()->actions().at(2)->trigger();
  EXPECT_EQ(address_, PageUrl(9));
  WaitArrival(PageUrl(9));
  const std::vector<TEntry> forward = Opened(history_->ForwardPopupMenu());
  ASSERT_EQ(forward.size(), 3U);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(forward[i].Caption, PageTitle(10 + i)) << i;
    EXPECT_EQ(forward[i].Offset, 1 + i) << i;
  }
  EXPECT_EQ(Opened(history_->BackPopupMenu()).front().Caption, PageTitle(8));
  EXPECT_EQ(TBrowserHistory::ImageIndex(history_->ForwardButton()), kImageForward);

  // The Forward menu's last entry goes to the newest page again.
  history_->ForwardPopupMenu()->actions().at(2)->trigger();
  WaitArrival(PageUrl(12));
}

TEST_F(BrowserHistoryTest, TheStartPagesEntryReadsTheStartPageTextAndTravelsThere) {
  Load(StartPageUrl());
  // A command of the start page points into the temporary folder too.
  Load(PageUrl(1));
  Load(PageUrl(2));
  const std::string startText = foundation::UITextOr(98, "Start page");
  const std::vector<TEntry> back = Opened(history_->BackPopupMenu());
  ASSERT_EQ(back.size(), 2U);
  EXPECT_EQ(back[0].Caption, PageTitle(1));
  EXPECT_EQ(back[1].Caption, startText);
  EXPECT_EQ(back[1].Tip, startText);

  history_->BackPopupMenu()->actions().at(1)->trigger();
  EXPECT_EQ(address_, startText);
  WaitArrival(StartPageUrl());
  EXPECT_EQ(TBrowserHistory::ImageIndex(history_->BackButton()), kImageBackNone);
  const std::vector<TEntry> forward = Opened(history_->ForwardPopupMenu());
  ASSERT_EQ(forward.size(), 2U);
  EXPECT_EQ(forward[0].Caption, PageTitle(1));
}

TEST_F(BrowserHistoryTest, BackAndForwardWithoutEntriesDoNothing) {
  // Before any page: plain buttons with the images of no step.
  EXPECT_EQ(TBrowserHistory::ImageIndex(history_->BackButton()), kImageBackNone);
  EXPECT_EQ(TBrowserHistory::ImageIndex(history_->ForwardButton()), kImageForwardNone);
  EXPECT_EQ(history_->BackButton()->menu(), nullptr);
  history_->tbnBackClick();
  history_->tbnForwardClick();

  Load(PageUrl(1));
  int loads = 0;
  QObject::connect(view_, &QWebEngineView::loadStarted, [&] { ++loads; });
  QTest::mouseClick(history_->BackButton(), Qt::LeftButton);
  QTest::mouseClick(history_->ForwardButton(), Qt::LeftButton);
  // A navigation started by either click would come before this one.
  Load(PageUrl(2));
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(view_->history()->count(), 2);
}

TEST_F(BrowserHistoryTest, AltLeftAndAltRightWalkTheHistoryWhileTheBrowserPageShows) {
  for (int n = 1; n <= 3; ++n) Load(PageUrl(n));
  view_->setFocus();
  QWidget* target = view_->focusProxy() != nullptr ? view_->focusProxy() : view_;
  QTest::keyClick(target, Qt::Key_Left, Qt::AltModifier);
  WaitArrival(PageUrl(2));
  QTest::keyClick(target, Qt::Key_Left, Qt::AltModifier);
  WaitArrival(PageUrl(1));
  QTest::keyClick(target, Qt::Key_Right, Qt::AltModifier);
  WaitArrival(PageUrl(2));

  // On the project page the keys leave the browser alone.
  browserPageShown_ = false;
  int loads = 0;
  QObject::connect(view_, &QWebEngineView::loadStarted, [&] { ++loads; });
  QTest::keyClick(window_.get(), Qt::Key_Right, Qt::AltModifier);
  browserPageShown_ = true;
  Load(PageUrl(4));
  EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace vt::ui
