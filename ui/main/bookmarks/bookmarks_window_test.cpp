// The Bookmarks menu of a real main window, walked by keyboard as a person
// does: a favourite opens its page in the embedded browser, one without an
// address does nothing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTest>
#include <functional>
#include <string>

#include "platform/registry.h"
#include "tests/support/nginx_server.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/main/bookmarks/bookmark_sources.h"
#include "ui/main/bookmarks/bookmarks.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/download/window_test_support.h"

namespace vt::ui::bookmarks_window_test {

using platform::TRegRoot;

class BookmarksWindowTest : public vt::testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    WriteFile("site/kept.html",
              "<html><head><title>Kept page</title></head>"
              "<body style=\"background: rgb(32, 128, 64)\"><h1>kept</h1></body></html>");
    ASSERT_TRUE(server_.Start(Path("site")));
    // The user's favourites and an older browser's file with an empty address.
    WriteFile("fav/Kept page.url", "[InternetShortcut]\r\nURL=" + server_.Url("/kept.html") + "\r\n");
    WriteFile("nav/bookmark.htm", "<DL><p>\n<DT><A HREF=\"\">Nowhere</A>\n<DT><A HREF=\"" + server_.Url("/kept.html") +
                                      "\">Kept &amp; shared</A>\n</DL><p>\n");
    const char* shellFolders = kShellFoldersKey;
    ASSERT_TRUE(platform::RegSetString(TRegRoot::kCurrentUser, shellFolders, "Favorites", Path("fav")));
    ASSERT_TRUE(platform::RegSetString(TRegRoot::kCurrentUser, shellFolders, "AppData", Path("appdata")));
    ASSERT_TRUE(platform::RegSetString(TRegRoot::kCurrentUser, "Software\\Netscape\\Netscape Navigator\\Bookmark List",
                                       "File Location", Path("nav/bookmark.htm")));
  }

  TMainForm& StartShown() {
    TMainForm& form = Start();
    form.resize(1000, 700);
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    return form;
  }
  // The menu that has the keyboard now.
  static QMenu* OpenMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
  // Presses `key` in the open menu and waits for `done`.
  static void Press(Qt::Key key, const std::function<bool()>& done) {
    QMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    QTest::keyClick(menu, key);
    ASSERT_TRUE(WaitFor(done)) << "after key " << key;
  }
  // Moves down the open menu until the active item's text is `text`.
  static void DownTo(const QString& text) {
    QMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    for (int i = 0; i < 10 && (menu->activeAction() == nullptr || menu->activeAction()->text() != text); ++i) {
      QTest::keyClick(menu, Qt::Key_Down);
    }
    ASSERT_NE(menu->activeAction(), nullptr);
    ASSERT_EQ(menu->activeAction()->text(), text);
  }
  // Opens the Bookmarks menu from the menu bar with its access key.
  void OpenBookmarks(TMainForm& form) {
    QMenu* bookmarks = form.findChild<QMenu*>(QStringLiteral("Bookmarks1"));
    ASSERT_NE(bookmarks, nullptr);
    form.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &form; }));
    QTest::keyClick(&form, Qt::Key_B, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return OpenMenu() == bookmarks; }));
  }
  // Walks Bookmarks > `group` > `item` and presses Return on it.
  void Choose(TMainForm& form, const QString& group, const QString& item) {
    OpenBookmarks(form);
    DownTo(group);
    QMenu* parent = OpenMenu();
    Press(Qt::Key_Right, [&] { return OpenMenu() != nullptr && OpenMenu() != parent; });
    DownTo(item);
    Press(Qt::Key_Return, [] { return OpenMenu() == nullptr; });
  }

  vt::testing::TNginxServer server_;
};

TEST_F(BookmarksWindowTest, AFavouriteChosenByKeyboardOpensItsPageAndAnEmptyAddressDoesNothing) {
  TMainForm& form = StartShown();
  ASSERT_EQ(form.Pages()->currentIndex(), 0);
  TWebBrowser* browser = form.BrowserPage()->Browser();
  ASSERT_NE(browser, nullptr);

  // The menu is built as it opens: one sub-menu per source.
  OpenBookmarks(form);
  QMenu* bookmarks = OpenMenu();
  QStringList captions;
  for (QAction* action : bookmarks->actions()) captions << action->text();
  EXPECT_EQ(captions, QStringList({"MS IE Favorites", "Navigator Favorites"}));
  vt::testing::GrabPng(*bookmarks, "bookmarks-menu");
  QTest::keyClick(bookmarks, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));

  // No address: the menu closes and nothing is browsed to.
  const QString addressBefore = form.BrowserPage()->AddressBox()->currentText();
  Choose(form, "Navigator Favorites", "Nowhere");
  QTest::qWait(200);
  // (The browser may still be showing its start page; it is sent nowhere else.)
  EXPECT_FALSE(browser->url().toString().contains("nowhere", Qt::CaseInsensitive));
  EXPECT_FALSE(browser->url().toString().startsWith(QString::fromStdString(server_.Url("/"))));
  EXPECT_EQ(form.BrowserPage()->AddressBox()->currentText(), addressBefore);

  // The favourite: its address in the box, its page in the browser, its title in the caption.
  Choose(form, "MS IE Favorites", "Kept page");
  ASSERT_TRUE(WaitFor([&] { return form.windowTitle().startsWith("Kept page - "); }))
      << form.windowTitle().toStdString();
  EXPECT_EQ(browser->url().toString().toStdString(), server_.Url("/kept.html"));
  EXPECT_EQ(form.BrowserPage()->AddressBox()->currentText().toStdString(), server_.Url("/kept.html"));
  vt::testing::GrabPng(form, "favourite-opened");

  // Rebuilt at each opening: a favourite added since shows up, the escaped ampersand shows once.
  WriteFile("fav/Another.url", "[InternetShortcut]\r\nURL=" + server_.Url("/kept.html") + "\r\n");
  OpenBookmarks(form);
  DownTo("MS IE Favorites");
  QMenu* top = OpenMenu();
  Press(Qt::Key_Right, [&] { return OpenMenu() != nullptr && OpenMenu() != top; });
  captions.clear();
  for (QAction* action : OpenMenu()->actions()) captions << action->text();
  EXPECT_EQ(captions, QStringList({"Another", "Kept page"}));
  QTest::keyClick(OpenMenu(), Qt::Key_Escape);
  QTest::keyClick(OpenMenu(), Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
  const QMenu* navigator = bookmarks->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).value(1);
  ASSERT_NE(navigator, nullptr);
  EXPECT_EQ(navigator->actions().value(1)->iconText(), "Kept & shared");
}

// On a real X display: the menu walked by keyboard, the page drawn on the screen.
class BookmarksXvfbTest : public BookmarksWindowTest {};

TEST_F(BookmarksXvfbTest, TheFavouriteChosenByKeyboardIsDrawnInTheBrowser) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under xvfb-run (ctest -L xvfb)";
  TMainForm& form = StartShown();
  TWebBrowser* browser = form.BrowserPage()->Browser();
  ASSERT_NE(browser, nullptr);
  Choose(form, "MS IE Favorites", "Kept page");
  ASSERT_TRUE(WaitFor([&] { return form.windowTitle().startsWith("Kept page - "); }))
      << form.windowTitle().toStdString();
  // The page's green fills the browser once the X server has drawn it: on
  // a loaded machine the web engine's first frame can take many seconds.
  const QRect page(browser->mapToGlobal(QPoint(browser->width() / 2, browser->height() / 2)), QSize(60, 40));
  QImage screen;
  for (int attempt = 0; attempt < 300; ++attempt) {
    WaitFor([] { return false; }, 100);
    screen = vt::testing::ScreenShot("screen");
    ASSERT_FALSE(screen.isNull());
    if (vt::testing::DominantColour(screen, page) == QColor(32, 128, 64)) break;
  }
  EXPECT_EQ(vt::testing::DominantColour(screen, page), QColor(32, 128, 64));
}

}  // namespace vt::ui::bookmarks_window_test
