// TBookmarks over a plain menu: what a rebuild leaves in it and what a
// chosen item raises.
#include "ui/main/bookmarks/bookmarks.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/ui/desktop_fixture.h"

namespace vt::ui::bookmarks_test {

using platform::TRegRoot;

// Points the current user's AppData and Favorites folders at paths of the test, so the menu is
// built from the files each test writes.
class BookmarksTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    ASSERT_TRUE(platform::RegSetString(TRegRoot::kCurrentUser, kShellFoldersKey, "AppData", Path("appdata")));
    ASSERT_TRUE(platform::RegSetString(TRegRoot::kCurrentUser, kShellFoldersKey, "Favorites", Path("fav")));
  }
  void Favourite(const std::string& name, const std::string& url) {
    WriteFile("fav/" + name + ".url", "[InternetShortcut]\nURL=" + url + "\n");
  }
  // The items of `menu` and its sub-menus, "caption" or "[caption]", depth first.
  static std::vector<std::string> Items(const QMenu& menu) {
    std::vector<std::string> items;
    for (QAction* action : menu.actions()) {
      // Separators are left out, so the expected lists say nothing about them.
      if (action->isSeparator()) continue;
      if (action->menu() != nullptr) {
        items.push_back("[" + action->text().toStdString() + "]");
        // Each level of recursion puts one more blank in front: an item two sub-menus deep starts
        // with two.
        for (const std::string& inner : Items(*action->menu())) items.push_back(" " + inner);
      } else {
        items.push_back(action->text().toStdString());
      }
    }
    return items;
  }
};

TEST_F(BookmarksTest, EnablingRebuildsTheMenuAndFreesTheOldSubMenus) {
  Favourite("one", "http://one.example/");
  QMenu menu;
  TBookmarks bookmarks;
  // Zero switches the continuation off, so the expected items don't depend on the height of the
  // screen.
  bookmarks.MaxItemsOverride = 0;
  bookmarks.SetMenu(&menu);
  EXPECT_TRUE(menu.actions().isEmpty()) << "not enabled yet";
  bookmarks.SetEnabled(true);
  EXPECT_EQ(Items(menu), (std::vector<std::string>{"[MS IE Favorites]", " one"}));
  // A QPointer becomes null when its object is destroyed, which lets the test see that the rebuild
  // deleted this sub-menu.
  QPointer<QMenu> old = menu.findChild<QMenu*>();
  ASSERT_FALSE(old.isNull());

  // Opened again after a new favourite: rebuilt, nothing left of the last build.
  Favourite("two", "http://two.example/");
  // Switching off leaves the menu as it is; switching on is what rebuilds it.
  bookmarks.SetEnabled(false);
  bookmarks.SetEnabled(true);
  EXPECT_EQ(Items(menu), (std::vector<std::string>{"[MS IE Favorites]", " one", " two"}));
  EXPECT_TRUE(old.isNull());
  // The search is recursive, so a single hit means no sub-menu of the earlier build is left at any
  // depth.
  EXPECT_EQ(menu.findChildren<QMenu*>().size(), 1);

  // The continuation rule as the screen allows: two entries a level here.
  bookmarks.MaxItemsOverride = 2;
  bookmarks.Rebuild();
  EXPECT_EQ(bookmarks.MaxItemsPerMenu(), 2);
  // "one" brings the count to 1 and is added directly. "two" brings it to the limit of 2, so ">>"
  // is opened first and "two" goes inside it.
  EXPECT_EQ(Items(menu), (std::vector<std::string>{"[MS IE Favorites]", " one", " [>>]", "  two"}));
  // Without an override the screen decides: some positive count or none.
  bookmarks.MaxItemsOverride = -1;
  bookmarks.Rebuild();
  EXPECT_GE(bookmarks.MaxItemsPerMenu(), 0);
}

TEST_F(BookmarksTest, AChosenItemRaisesItsCaptionAndAddressUnlessTheAddressIsEmpty) {
  WriteFile("nav.htm", "<DL>\n<DT><A HREF=\"http://x.example/a\">X &amp; Y</A>\n<DT><A HREF=\"\">Empty</A>\n</DL>\n");
  ASSERT_TRUE(platform::RegSetString(TRegRoot::kCurrentUser, "Software\\Netscape\\Netscape Navigator\\Bookmark List",
                                     "File Location", Path("nav.htm")));
  QMenu menu;
  TBookmarks bookmarks;
  std::vector<std::string> raised;
  bookmarks.OnURL = [&](TBookmarks& sender, const std::string& caption, const std::string& url) {
    EXPECT_EQ(&sender, &bookmarks);
    raised.push_back(caption + " -> " + url);
  };
  // The reverse order of the first test: enabling without a menu builds nothing, and SetMenu()
  // then does the rebuild.
  bookmarks.SetEnabled(true);
  bookmarks.SetMenu(&menu);
  const QMenu* navigator = menu.findChild<QMenu*>();
  ASSERT_NE(navigator, nullptr);
  // Holds for any screen height: the computed limit is either 0 or at least 3, so two bookmarks
  // never need a continuation. It also guards the indexing below.
  ASSERT_EQ(navigator->actions().size(), 2);
  navigator->actions()[0]->trigger();
  navigator->actions()[1]->trigger();
  // One entry for two triggers, as the item with the empty address raises nothing. The caption
  // arrives as the menu holds it, with the ampersand still doubled.
  EXPECT_EQ(raised, (std::vector<std::string>{"X && Y -> http://x.example/a"}));
  EXPECT_EQ(navigator->actions()[0]->toolTip().toStdString(), "http://x.example/a");

  // Without a handler a choice does nothing.
  bookmarks.OnURL = nullptr;
  navigator->actions()[0]->trigger();
  EXPECT_EQ(raised.size(), 1u);
}

TEST_F(BookmarksTest, WithoutAMenuNothingIsBuilt) {
  Favourite("one", "http://one.example/");
  TBookmarks bookmarks;
  bookmarks.SetEnabled(true);
  EXPECT_EQ(bookmarks.Menu(), nullptr);
  // Rebuild() returns before it computes a limit, so the initial 0 remains.
  EXPECT_EQ(bookmarks.MaxItemsPerMenu(), 0);
}

}  // namespace vt::ui::bookmarks_test
