// The results page's small commands over a real page, tree and file map:
// the Find box and its timer, the choice a double-click makes, and opening
// a file with the user's program (a recording prompt, and once the real
// opener with an "xdg-open" on PATH that writes down its arguments).
#include "ui/main/results/results_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QListWidget>
#include <QMovie>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/ui_strings.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/desktop/qt_prompt.h"
#include "ui/dialogs/progress_form.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/results_preview.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/results/thumbnail_list.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

// Builds a real page, tree and file map for each test. running_ is read at each call, so a test
// can change it between clicks, and fullImageDownloads_ counts requests instead of fetching
// anything.
class ResultsCommandsTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    foundation::LoadBuiltinUIStrings();
    tables_ = std::make_unique<TResultsTables>(Path("") + "/");
    // OpenOrDownload asks for a URL only while the file map is active, so the "big:" cases depend
    // on this call.
    ASSERT_TRUE(tables_->ActivateDB(Path(""), "Map", 0));
    TResultsPageParts parts;
    parts.Tables = [this] { return tables_.get(); };
    parts.ProjectRunning = [this] { return running_; };
    parts.DownloadFullImage = [this] { ++fullImageDownloads_; };
    page_ = std::make_unique<TResultsPage>(std::move(parts));
    page_->resize(900, 600);
    page_->show();
    root_ = page_->Tree().SetRoot("Cats", Path("dl"));
  }
  void TearDown() override {
    // The page goes first, because its Tables callback hands out a raw pointer to what tables_
    // owns.
    page_.reset();
    tables_.reset();
    TDesktopTest::TearDown();
  }

  // Writes a small file, adds its node under the root and returns that node. A map entry is stored
  // only for a non-empty URL, so the default leaves the path without one.
  TMapNode* Saved(const std::string& relative, const std::string& url = "") {
    WriteFile("dl/" + relative, "x");
    TMapNode* node = page_->Tree().PathToTree(root_, Path("dl/" + relative), Path("dl") + "/", false);
    if (!url.empty()) tables_->StoreFileMapEntry({url, Path("dl/" + relative), "image/jpeg", 1, 0, 0, nullptr, 1, 0});
    return node;
  }
  // The thumbnail list's captions, sorted.
  std::vector<std::string> Listed() const {
    std::vector<std::string> captions;
    const TThumbnailList& list = page_->ThumbnailList();
    for (int i = 0; i < list.ItemCount(); ++i) captions.push_back(list.Item(i).Caption);
    // Sorting makes the comparisons independent of the list's own order; capitals come before
    // small letters, so "Bobcat.png" precedes "cat.jpg".
    std::sort(captions.begin(), captions.end());
    return captions;
  }
  // Selects a node and lets the tree's delayed change show it.
  void Select(TMapNode* node) {
    page_->ProjectMap()->setCurrentItem(node);
    // Without the flush the change could still be pending and Listed() could show the previous
    // folder.
    page_->Tree().FlushChange();
  }
  QLineEdit& Box() const { return *page_->Commands().FindBox(); }

  std::unique_ptr<TResultsTables> tables_;
  std::unique_ptr<TResultsPage> page_;
  TMapNode* root_ = nullptr;
  bool running_ = false;
  int fullImageDownloads_ = 0;
};

TEST_F(ResultsCommandsTest, TypingListsTheFolderASecondAfterTheLastKeyWithOnlyMatchingNames) {
  TMapNode* file = Saved("pets/cat.jpg");
  Saved("pets/Bobcat.png");
  Saved("pets/dog.jpg");
  Saved("pets/scatter.txt");
  TMapNode* folder = static_cast<TMapNode*>(file->parent());
  Select(folder);
  ASSERT_EQ(Listed().size(), 4u);

  Box().setText("old text");
  Box().setFocus();
  QApplication::processEvents();
  EXPECT_EQ(Box().text(), "");  // entering the box empties it
  QTest::keyClicks(&Box(), "cat");
  // Each key restarts the wait: nothing is listed again yet.
  EXPECT_TRUE(page_->Commands().SearchTimer()->isActive());
  EXPECT_EQ(page_->Commands().SearchTimer()->interval(), 1000);
  EXPECT_EQ(Listed().size(), 4u);
  // Three of the four names contain "cat" when case is ignored: Bobcat, cat and scatter; dog drops
  // out.
  ASSERT_TRUE(WaitFor([&] { return Listed().size() == 3; }));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Bobcat.png", "cat.jpg", "scatter.txt"}));
  EXPECT_EQ(page_->Preview().MapFindText(), "cat");

  // Enter on a selected file lists its folder, filtered, at once.
  Select(file);
  Box().clear();
  QTest::keyClicks(&Box(), "DOG");
  QTest::keyClick(&Box(), Qt::Key_Return);
  EXPECT_FALSE(page_->Commands().SearchTimer()->isActive());
  EXPECT_EQ(page_->ProjectMap()->currentItem(), folder);
  QApplication::processEvents();
  // Any pending tree change is carried out now. If RunFind had let the change handler see the new
  // selection, this would list the folder unfiltered and bring "cat.jpg" back.
  page_->Tree().FlushChange();
  EXPECT_EQ(Listed(), std::vector<std::string>{"dog.jpg"});

  // No match: the message names the text, the list is empty.
  Box().setText("");
  QTest::keyClicks(&Box(), "zebra");
  // Expected before the key is sent, since Enter runs the search inside keyClick.
  Script().ExpectMessage("There are no items found matching \"zebra\"", IDOK);
  QTest::keyClick(&Box(), Qt::Key_Enter);
  EXPECT_TRUE(Script().Verify());
  EXPECT_TRUE(Listed().empty());
}

// Counts the busy animations shown, and whether each was running.
class TBusyWatcher : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* form = qobject_cast<TfrmProgress*>(watched)) {
        ++Shown;
        Parent = form->parentWidget();
        // The state is latched as it changes, because the form no longer exists when the test
        // makes its checks.
        QObject::connect(form->Movie(), &QMovie::stateChanged, this,
                         [this](QMovie::MovieState state) { Running = Running || state == QMovie::Running; });
      }
    }
    return false;
  }
  int Shown = 0;
  QWidget* Parent = nullptr;
  bool Running = false;
};

TEST_F(ResultsCommandsTest, AFolderIsListedUnderTheBusyAnimationWhichGoesAfterwards) {
  TMapNode* file = Saved("pets/cat.jpg");
  Saved("pets/dog.jpg");
  TBusyWatcher watcher;
  // On the application object the filter sees the events of every widget, which is needed as the
  // test has no pointer to the form beforehand. It is removed right after, so Shown counts this
  // one listing.
  qApp->installEventFilter(&watcher);
  Select(static_cast<TMapNode*>(file->parent()));
  qApp->removeEventFilter(&watcher);
  EXPECT_EQ(watcher.Shown, 1);
  EXPECT_EQ(watcher.Parent, page_->ViewerNotebook());
  EXPECT_TRUE(watcher.Running);
  EXPECT_EQ(page_->ViewerNotebook()->findChild<TfrmProgress*>(), nullptr);
  EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(ResultsCommandsTest, EscapeAndTabLeaveTheBoxForTheMap) {
  Saved("a.jpg");
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Tab}) {
    Box().setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(Box().hasFocus());
    // Typing first starts the timer, so the last check of the loop shows that the leaving key
    // stopped it.
    QTest::keyClicks(&Box(), "a");
    QTest::keyClick(&Box(), key);
    EXPECT_FALSE(Box().hasFocus()) << key;
    EXPECT_TRUE(page_->ProjectMap()->hasFocus()) << key;
    EXPECT_FALSE(page_->Commands().SearchTimer()->isActive()) << key;
  }
  EXPECT_EQ(Box().maxLength(), 150);
}

TEST_F(ResultsCommandsTest, ADoubleClickOpensTheFileOrFetchesItsFullSizePicture) {
  // One double-click. The part of Expected after "nothing:" names the node clicked in place of the
  // file: its host or folder parent, or the root.
  struct TCase {
    const char* Name;
    const char* Url;
    bool Running;
    bool FromList;
    const char* Expected;  // "open", "full" or "nothing"
  };
  // For the choice made, the first two rows differ in Running alone: idle fetches the full
  // picture, running opens the thumbnail. An empty URL still opens, as "a/unknown.bin" shows.
  const TCase cases[] = {
      {"a/thumb1.jpg", "big:http://h/full1.jpg", false, false, "full"},
      {"a/thumb2.jpg", "big:http://h/full2.jpg", true, false, "open"},
      {"a/plain.jpg", "http://h/plain.jpg", false, false, "open"},
      {"a/unknown.bin", "", false, false, "open"},
      {"b/thumb3.jpg", "big:http://h/full3.jpg", false, true, "full"},
      {"b/listed.zip", "http://h/listed.zip", false, true, "open"},
      {"www.host.com/x.jpg", "http://h/x.jpg", false, false, "nothing:host"},
      {"c/x.jpg", "", false, false, "nothing:folder"},
      {"d/x.jpg", "", false, false, "nothing:root"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMapNode* node = Saved(c.Name, c.Url);
    const std::string expected = c.Expected;
    if (expected == "nothing:host" || expected == "nothing:folder") node = static_cast<TMapNode*>(node->parent());
    if (expected == "nothing:root") node = root_;
    running_ = c.Running;
    fullImageDownloads_ = 0;
    // The script keeps its records across rows, so each row compares the growth: one record for
    // "open", none for the rest.
    const size_t asked = Script().Records().size();
    if (expected == "open") Script().Expect(TPromptKind::kShellOpen, TResultsTree::GetMapNodePath(node));
    if (c.FromList) {
      QListWidgetItem* item = nullptr;
      for (int i = 0; i < page_->PlainList()->count(); ++i) {
        if (page_->Tree().NodeOfItem(page_->PlainList()->item(i)) == node) item = page_->PlainList()->item(i);
      }
      ASSERT_NE(item, nullptr);
      page_->Commands().lsvProjectMapDblClick(item);
    } else {
      page_->Commands().ProjectMapDblClick(node);
    }
    EXPECT_TRUE(Script().Verify());
    EXPECT_EQ(fullImageDownloads_, expected == "full" ? 1 : 0);
    EXPECT_EQ(Script().Records().size() - asked, expected == "open" ? 1u : 0u);
  }

  // "Open by default program" on the root does nothing.
  Select(root_);
  const size_t asked = Script().Records().size();
  page_->Commands().OpenDefault1Click();
  EXPECT_EQ(Script().Records().size(), asked);
}

TEST_F(ResultsCommandsTest, TheRealOpenerGetsThePathAsOneArgument) {
  // An "xdg-open" on PATH that writes its arguments down, one per line.
  WriteFile("bin/xdg-open",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + Path("opened.txt") + "\"; done\n");
  ASSERT_EQ(chmod(Path("bin/xdg-open").c_str(), 0755), 0);
  // Copied into a string because setenv may invalidate the pointer from getenv, and guarded
  // because a string cannot be built from null.
  const std::string savedPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", (Path("bin") + ":" + savedPath).c_str(), 1);
  TQtPrompt real;
  TPrompt* previous = SetPrompt(&real);
  // The name holds a space, a semicolon, a command substitution and quotes, all of which a shell
  // would act on.
  TMapNode* node = Saved("odd name; $(touch x) 'q'.jpg");
  page_->Commands().ProjectMapDblClick(node);
  // Put back before real leaves scope; otherwise the global prompt would point at a destroyed
  // object.
  SetPrompt(previous);
  setenv("PATH", savedPath.c_str(), 1);
  // The script writes one line per argument, so a path split at its spaces would give several
  // lines and fail here.
  EXPECT_EQ(ReadFile(Path("opened.txt")), TResultsTree::GetMapNodePath(node) + "\n");
  EXPECT_FALSE(std::filesystem::exists(Path("dl/x")));
}

}  // namespace
}  // namespace vt::ui
