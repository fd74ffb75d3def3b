/*
 * Checks the name fitting as a plain function, and the page switch inside a real main window
 * opened on a small picture project. The window tests first call OpenPictureProject, as the
 * fixture's helpers reach the switch and the results page through form_. They then press the
 * switch's buttons by calling its click methods and read the outcome from the window's own
 * widgets, menus and caption.
 */
#include "ui/main/browser/page_switch.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <string>

#include "foundation/ui/ui_strings.h"
#include "ui/desktop/desktop_application.h"
#include "ui/main/download/download_control.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/results/results_fixture.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/results/small_project_fixture.h"
#include "ui/main/results/thumbnail_list.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// The row of five umlauts tells characters from bytes: they take ten bytes, 40 / 10 = 4 fit, and
// two letters, four bytes, are kept before the dots.
TEST(ProjectNameFitTest, ANameWithMoreCharactersThanFitKeepsTwoFewerAndDots) {
  const struct {
    const char* name;
    int width, hWidth;
    const char* shown;
  } cases[] = {
      {"abc", 30, 10, "abc"},                                                       // exactly as many as fit
      {"abcd", 30, 10, "a..."},                                                     // one more: two fewer than fit
      {"abcdefghij", 55, 10, "abc..."},                                             // 5 fit, the fraction dropped
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6", 40, 10, "\xC3\x84\xC3\x96..."},  // characters, not bytes
      {"abcd", 10, 10, "..."},                                                      // too narrow for any character
      {"abcd", 0, 10, "..."},
      {"", 0, 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FitProjectName(c.name, c.width, c.hWidth), c.shown) << c.name << " " << c.width;
}

class PageSwitchTest : public vt::testing::TProjectFilesTest {
 protected:
  // The picture project `name`, packed with its file map and opened
  // through File > Open.
  TMainForm& OpenPictureProject(const std::string& name = "Pics") {
    MakeProject(name, "http://127.0.0.1:1/", Path("dl"), {}, true);
    files_ = vt::testing::WriteFixtureFiles(Path("dl"));
    return OpenWithFiles(name);
  }
  TPageSwitch& Switch() const { return *form_->PageSwitch(); }
  TResultsPage& Page() const { return *form_->ResultsPage(); }
  bool MenuShown(const char* name) const {
    // The menu has to exist under this name. What is read is its entry's visibility, the very
    // property ShowMenu sets.
    return form_->findChild<QMenu*>(QString::fromLatin1(name))->menuAction()->isVisible();
  }
  bool Enabled(const char* name) const { return Action(name)->isEnabled(); }
};

TEST_F(PageSwitchTest, MenusFindBoxProgressAndCommandsFollowThePage) {
  TMainForm& form = OpenPictureProject();
  // The page-load progress bar of the browser page, halfway.
  auto* progress = form.StatusBar()->findChild<QProgressBar*>(QStringLiteral("prStatus"));
  ASSERT_NE(progress, nullptr);
  // These actions carry names the switch looks up. Being children of the form they are found by
  // findChild, and they are added before the first click so that it already acts on them.
  for (const char* name : {"Properties4", "Backup1", "Restore1"}) {
    form.addAction(new QAction(QString::fromLatin1(name), &form));
    form.actions().back()->setObjectName(QString::fromLatin1(name));
  }
  form.show();
  std::string address = "http://127.0.0.1/page.html";
  const std::string placeholder = foundation::UITextOr(116, "Type URL of the site to download media from it");
  // Both callbacks capture by reference, so assigning to address later changes what the switch
  // reads at its next run.
  Switch().Parts().AddressText = [&] { return address; };
  Switch().Parts().Placeholder = [&] { return placeholder; };

  Switch().tbnBrowserClick();
  EXPECT_EQ(form.Pages()->currentIndex(), 0);
  EXPECT_TRUE(MenuShown("Bookmarks1"));
  EXPECT_FALSE(MenuShown("Download1"));
  EXPECT_FALSE(MenuShown("Image1"));
  // isHidden tells whether the box itself was hidden. isVisible would also be false just because a
  // parent is not showing.
  EXPECT_TRUE(form.findChild<QWidget*>(QStringLiteral("edtFind"))->isHidden());
  EXPECT_FALSE(Enabled("Properties4"));
  EXPECT_FALSE(Enabled("Backup1"));
  EXPECT_TRUE(Enabled("Restore1"));

  // The bar and the status message are set up while the browser page shows, so that the next click
  // has something to hide and to clear.
  progress->setRange(0, 100);
  progress->setValue(50);
  progress->show();
  form.StatusBar()->showMessage(QStringLiteral("Loading page"));
  Switch().tbnResultsClick();
  EXPECT_EQ(form.Pages()->currentIndex(), 1);
  EXPECT_FALSE(MenuShown("Bookmarks1"));
  EXPECT_TRUE(MenuShown("Download1"));
  EXPECT_TRUE(MenuShown("Image1"));
  EXPECT_FALSE(form.findChild<QWidget*>(QStringLiteral("edtFind"))->isHidden());
  EXPECT_TRUE(progress->isHidden());
  EXPECT_TRUE(form.StatusBar()->currentMessage().isEmpty());
  EXPECT_TRUE(Enabled("Properties4"));
  EXPECT_TRUE(Enabled("Backup1"));
  const std::string caption = "Pics - " + ProductTitle();
  EXPECT_EQ(form.windowTitle().toStdString(), caption);
  // The product's title stays as it is, so the caption never repeats the
  // name however often the pages change.
  EXPECT_EQ(TDesktopApplication::Instance()->Title(), kProductTitle);
  EXPECT_EQ(Page().MapNotebook()->currentIndex(), 1);

  // Save follows the address box: on for a page, off for nothing real.
  const struct {
    std::string text;
    bool enabled;
  } addresses[] = {{"http://127.0.0.1/page.html", true},
                   {"about:blank", false},
                   {"ABOUT:BLANK", false},
                   {placeholder, false},
                   {"", false}};
  // The address is set before the click because the switch reads it only while it runs. Going back
  // to the results at the end of each round makes the next browser click a real page change.
  for (const auto& c : addresses) {
    address = c.text;
    Switch().tbnBrowserClick();
    EXPECT_EQ(Enabled("Save1"), c.enabled) << c.text;
    Switch().tbnResultsClick();
  }
  // Five more trips between the pages have left the caption as it was, with the project's name in
  // it once.
  EXPECT_EQ(form.windowTitle().toStdString(), caption);
}

TEST_F(PageSwitchTest, ALongProjectNameShowsItsBeginningAndDotsWithTheWholeNameAsTip) {
  // Together with "Holiday pictures " this makes a name of 137 characters.
  const std::string longName(120, 'w');
  const struct {
    std::string name;
    bool cut;
  } cases[] = {{"Pics", false}, {"Holiday pictures " + longName, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMainForm& form = OpenPictureProject(c.name);
    form.show();
    Switch().tbnResultsClick();
    const TProjectTitle& title = *form.findChild<TProjectTitle*>();
    const std::string shown = title.lblProjectName()->text().toStdString();
    if (c.cut) {
      EXPECT_TRUE(shown.ends_with("...")) << shown;
      // Without its three dots the shown text must be a beginning of the name: rfind limited to
      // position 0 finds it there or not at all.
      EXPECT_EQ(c.name.rfind(shown.substr(0, shown.size() - 3), 0), 0U) << shown;
      // One "h" beyond the label is allowed, because a cut name has one character more than the
      // number that fit: two are dropped and three dots added.
      EXPECT_LE(QFontMetrics(title.lblProjectName()->font()).horizontalAdvance(QString::fromStdString(shown)),
                title.lblProjectName()->width() + QFontMetrics(title.lblProjectName()->font()).horizontalAdvance('h'));
      EXPECT_EQ(title.lblProjectName()->toolTip().toStdString(), c.name);
    } else {
      EXPECT_EQ(shown, c.name);
      EXPECT_TRUE(title.lblProjectName()->toolTip().isEmpty());
    }
    // The name starts beside the icon.
    EXPECT_EQ(title.lblProjectName()->x(), title.ProjectIcon()->x() + title.ProjectIcon()->width() + 6);
    Quit();
  }
}

TEST_F(PageSwitchTest, ReturningToTheProjectPageKeepsTheThumbnailListsScrollPosition) {
  TMainForm& form = OpenPictureProject();
  form.resize(900, 600);
  form.show();
  // The list's layout and scroll range are only worth reading once the window is really on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // A folder of many pictures in the thumbnail list.
  TResultsTree& tree = Page().Tree();
  TMapNode* host = tree.NodeAt(TResultsTree::FindMapNodeIndex(Page().ProjectMap(), Path("dl/www.alpha.com")));
  ASSERT_NE(host, nullptr);
  Page().ProjectMap()->setCurrentItem(host);
  tree.FlushChange();
  QScrollBar* scroll = Page().ThumbnailList().ThumbnailView()->verticalScrollBar();
  // A range above 100 puts the middle at 50 or more, well away from both ends, so a list thrown
  // back to its top or its bottom cannot pass for a restored one.
  ASSERT_TRUE(WaitFor([&] { return scroll->maximum() > 100; })) << scroll->maximum();
  const int position = scroll->maximum() / 2;
  scroll->setValue(position);
  // With the control bar up the cells take their size again on the way
  // back, which lays the list out anew.
  form.DownloadControl()->ShowControlBar();

  Switch().tbnBrowserClick();
  EXPECT_EQ(form.Pages()->currentIndex(), 0);
  Switch().tbnResultsClick();
  EXPECT_EQ(form.Pages()->currentIndex(), 1);
  // Checked before any event is processed: tbnResultsClick itself must have put the position back,
  // not some later event.
  EXPECT_EQ(scroll->value(), position);
  // Still there once the list has drawn again.
  QApplication::processEvents();
  EXPECT_EQ(scroll->value(), position);
  // The same node is still current, so the trip has neither moved the selection nor put another
  // node in its place.
  EXPECT_EQ(Page().ProjectMap()->currentItem(), host);
}

}  // namespace
}  // namespace vt::ui
