// The results page driven through a real main window: a project of 200
// pictures in nested folders (made without a crawl) opened with File > Open,
// its tree and plain list, the preview of the root, folders and files of
// each kind, the report view, the find filter, saved files joining the
// tree, and the keyboard between the tree and the thumbnail list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QListView>
#include <QListWidget>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "foundation/text/text_helpers.h"
#include "ui/main/download/download_events.h"
#include "ui/main/download/saved_files.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/results/picture_viewer.h"
#include "ui/main/results/results_fixture.h"
#include "ui/main/results/results_names.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/results_preview.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/results/small_project_fixture.h"
#include "ui/main/results/thumbnail_cache.h"
#include "ui/main/results/thumbnail_list.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_open.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;
using vt::testing::MapNodeLines;
using vt::testing::TFixtureFiles;

class ResultsWindowTest : public vt::testing::TProjectFilesTest {
 protected:
  // The picture project "Pics", packed with its file map, opened through
  // File > Open.
  TMainForm& OpenPictureProject() {
    MakeProject("Pics", "http://127.0.0.1:1/", Path("dl"),
                {{"psize", "2.50 MByte(s)"}, {"date", "03.04.2026 05:06:07"}}, true);
    files_ = vt::testing::WriteFixtureFiles(Path("dl"));
    return OpenWithFiles("Pics");
  }
  TResultsPage& Page() const { return *form_->ResultsPage(); }
  TResultsTree& Tree() const { return Page().Tree(); }
  TMapNode* NodeOf(const std::string& path) const {
    return Tree().NodeAt(TResultsTree::FindMapNodeIndex(Page().ProjectMap(), path));
  }
  // Selects a node and waits for the delayed preview.
  void Select(TMapNode* node) {
    ASSERT_NE(node, nullptr);
    Page().ProjectMap()->setCurrentItem(node);
    Tree().FlushChange();
  }
};

TEST_F(ResultsWindowTest, ThePictureProjectOpensWithEveryFileOnceAndTheSameTreeWithoutThePathCache) {
  TMainForm& form = OpenPictureProject();
  ASSERT_EQ(files_.Pictures.size(), 200u);
  const QTreeWidget& tree = *Page().ProjectMap();
  ASSERT_NE(Tree().Root(), nullptr);
  EXPECT_EQ(Tree().Root()->Caption(), "Pics");
  EXPECT_EQ(Tree().Root()->Folder(), Path("dl") + "/");
  EXPECT_EQ(form.Pages()->currentIndex(), 1);

  // Every saved file has its node, found by its path.
  std::set<std::string> nodePaths;
  for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&tree)); *it != nullptr; ++it) {
    nodePaths.insert(TResultsTree::GetMapNodePath(*it));
  }
  for (const std::string& path : files_.AllPaths()) EXPECT_TRUE(nodePaths.contains(path)) << path;

  // Hosts and names without an extension stand as folders, "JPG" is a
  // picture.
  for (const char* caption : {"www.alpha.com", "img.beta.co.UK", "gamma.org", "index"}) {
    EXPECT_FALSE(CaptionNamesFile(caption)) << caption;
  }
  const TMapNode* capitals = NodeOf(files_.Pictures[4].Path);
  ASSERT_NE(capitals, nullptr);
  EXPECT_TRUE(capitals->Caption().ends_with(".JPG"));
  EXPECT_TRUE(IsPictureExtension(capitals->Caption()));
  EXPECT_EQ(Tree().Root()->childCount(), 5);  // four hosts and one file

  // The same rows without the path cache give the same tree.
  vt::testing::TTreeWidgets plain;
  TResultsTree withoutCache(plain.Tree, plain.List, plain.Notebook, plain.SimpleList, {});
  TMapNode* root = withoutCache.SetRoot("Pics", Path("dl"));
  for (const std::string& path : form.ResultsTables()->FileMapPaths()) {
    withoutCache.PathToTree(root, path, Path("dl") + "/", false);
  }
  EXPECT_EQ(MapNodeLines(plain.Tree), MapNodeLines(tree));

  // The plain list: one item per caption, ignoring case.
  std::set<std::string> captions;
  for (const std::string& path : files_.AllPaths()) {
    captions.insert(foundation::LowerAscii(path.substr(path.rfind('/') + 1)));
  }
  EXPECT_EQ(Page().PlainList()->count(), static_cast<int>(captions.size()));
  EXPECT_LT(captions.size(), files_.AllPaths().size());
}

TEST_F(ResultsWindowTest, TheRootShowsTheProjectAndFilesShowTheirKinds) {
  OpenPictureProject();
  TThumbnailList& list = Page().ThumbnailList();
  Select(Tree().Root());
  EXPECT_EQ(Page().ViewerNotebook()->currentIndex(), kPageList);
  ASSERT_EQ(list.ItemCount(), 1);
  EXPECT_EQ(list.Item(0).Caption, "Pics");
  EXPECT_EQ(list.Item(0).Columns[0], "2.50 MByte(s)");
  EXPECT_EQ(list.Item(0).Columns[1], "Project");
  EXPECT_EQ(list.Item(0).Columns[2], "03.04.2026 05:06:07");
  EXPECT_EQ(Tree().GoBackImage(), TResultsTree::kGoBackRootImage);
  EXPECT_EQ(Tree().GoBackTag(), 0);
  EXPECT_EQ(Page().Viewer().GoBackTag(), 0);

  struct TCase {
    const char* Relative;
    const char* Placeholder;
    TPlaceholderKind Kind;
  };
  const TCase cases[] = {{"gamma.org/docs/pack.zip", "ARCHIVEBMP0", TPlaceholderKind::Archive},
                         {"gamma.org/docs/setup.exe", "PRGBMP0", TPlaceholderKind::Program},
                         {"gamma.org/docs/readme.txt", "DOCBMP0", TPlaceholderKind::Document},
                         {"gamma.org/docs/data.bin", "UNKNOWNBMP0", TPlaceholderKind::Unknown},
                         {"www.alpha.com/index", "UNKNOWNBMP0", TPlaceholderKind::Unknown}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Relative);
    Select(NodeOf(Path("dl/") + c.Relative));
    EXPECT_EQ(Page().ViewerNotebook()->currentIndex(), kPageViewer);
    EXPECT_EQ(Page().Preview().LastPlaceholder(), c.Placeholder);
    EXPECT_FALSE(Page().Viewer().ImageBox()->Picture().isNull());
    EXPECT_EQ(Page().Viewer().ImageBox()->Picture(), Placeholder(c.Kind, 0));
    // Zoom and rotation are for pictures only.
    EXPECT_FALSE(Page().Viewer().ZoomInButton()->isEnabled());
    EXPECT_EQ(Tree().GoBackTag(), 1);
    EXPECT_EQ(Page().Viewer().GoBackTag(), 1);
  }

  // Go back leads to the root.
  Page().Viewer().GoBackButton()->trigger();
  Tree().FlushChange();
  EXPECT_EQ(Page().ProjectMap()->currentItem(), Tree().Root());
  EXPECT_EQ(Tree().GoBackTag(), 0);

  // A picture goes to the viewer, shown at its own size.
  const vt::testing::TFixturePicture& picture = files_.Pictures[1];
  Select(NodeOf(picture.Path));
  EXPECT_EQ(Page().ViewerNotebook()->currentIndex(), kPageViewer);
  EXPECT_EQ(Page().Viewer().ImageBox()->Picture().size(), picture.Size);
  EXPECT_TRUE(Page().Viewer().ZoomInButton()->isEnabled());
  EXPECT_EQ(Page().Viewer().ImageBox()->Picture().pixelColor(picture.Size.width() - 1, picture.Size.height() - 1).rgb(),
            picture.Hue.rgb());
}

TEST_F(ResultsWindowTest, AFolderListsItsChildrenFilteredAndTheTableShowsFolderSizes) {
  OpenPictureProject();
  TThumbnailList& list = Page().ThumbnailList();
  TMapNode* host = NodeOf(Path("dl/www.alpha.com"));
  ASSERT_NE(host, nullptr);
  Select(host);
  EXPECT_EQ(Page().ViewerNotebook()->currentIndex(), kPageList);
  EXPECT_EQ(list.ItemCount(), host->childCount());

  // The table: a subfolder's size is that of every file below it.
  form_->findChild<QAction*>(QStringLiteral("List1"))->trigger();
  EXPECT_EQ(list.ViewMode(), TListViewMode::Report);
  int64_t below = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Path("dl/www.alpha.com/a"))) {
    if (entry.is_regular_file()) below += static_cast<int64_t>(entry.file_size());
  }
  int folderItems = 0;
  for (int i = 0; i < list.ItemCount(); ++i) {
    if (list.Item(i).Caption != "a") continue;
    ++folderItems;
    EXPECT_EQ(list.Item(i).Size, below);
    EXPECT_EQ(list.Item(i).Columns[1], "Folder");
  }
  EXPECT_EQ(folderItems, 1);

  // The find filter: matching children only; none names the filter.
  Page().Preview().SetMapFindText("PIC1");
  Page().Preview().ShowMapNode(host);
  for (int i = 0; i < list.ItemCount(); ++i) {
    EXPECT_NE(foundation::LowerAscii(list.Item(i).Caption).find("pic1"), std::string::npos) << list.Item(i).Caption;
  }
  EXPECT_GT(list.ItemCount(), 0);
  Page().Preview().SetMapFindText("nothing like it");
  Script().ExpectMessage("There are no items found matching \"nothing like it\"", IDOK);
  Page().Preview().ShowMapNode(host);
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(list.ItemCount(), 0);
  // Selecting a node again empties the filter.
  Select(Tree().Root());
  Select(host);
  EXPECT_EQ(list.ItemCount(), host->childCount());
}

TEST_F(ResultsWindowTest, ASavedFileJoinsItsFolderAndThePlainListSwitchesWithTheButtons) {
  TMainForm& form = OpenPictureProject();
  const std::string saved = Path("dl/www.alpha.com/a/b/new.png");
  vt::testing::WriteFixturePicture(saved, Qt::blue, QSize(20, 20), "PNG");
  engine::TGetRec record;
  record.URL = "http://127.0.0.1:1/new.png";
  record.MIMEType = "image/png";
  record.Project = ProjectOfNode(form.ProjectTree()->currentItem());
  record.FName = saved;
  form.DownloadEvents()->SavedFiles().FileDone(record, 10);
  ASSERT_TRUE(WaitFor([&] { return NodeOf(saved) != nullptr; }));
  EXPECT_EQ(NodeOf(saved)->ParentNode(), NodeOf(Path("dl/www.alpha.com/a/b")));
  const int items = Page().PlainList()->count();
  EXPECT_FALSE(Page().PlainList()->findItems(QStringLiteral("new.png"), Qt::MatchExactly).isEmpty());

  // Plain list: its page shows; choosing an item selects its tree node.
  form.findChild<QAction*>(QStringLiteral("tbnList"))->trigger();
  EXPECT_EQ(Page().MapNotebook()->currentIndex(), 0);
  EXPECT_TRUE(Page().SimpleListBox()->isChecked());
  QListWidgetItem* item = Page().PlainList()->findItems(QStringLiteral("new.png"), Qt::MatchExactly).front();
  Page().PlainList()->setCurrentItem(item);
  EXPECT_EQ(Page().ProjectMap()->currentItem(), NodeOf(saved));
  EXPECT_EQ(Page().ViewerNotebook()->currentIndex(), kPageViewer);
  EXPECT_EQ(Page().PlainList()->count(), items);
  form.findChild<QAction*>(QStringLiteral("tbnTree"))->trigger();
  EXPECT_EQ(Page().MapNotebook()->currentIndex(), 1);
}

TEST_F(ResultsWindowTest, SavedFilesJoinTheMapAtOnceAndItIsPaintedAgainAMomentLater) {
  TMainForm& form = OpenPictureProject();
  // The map as the window shows it, not through the page's accessors.
  auto* map = form.findChild<QTreeWidget*>(QStringLiteral("ProjectMap"));
  ASSERT_NE(map, nullptr);
  const auto shown = [map](const std::string& path) { return TResultsTree::FindMapNodeIndex(map, path) >= 0; };
  const std::vector<std::string> saved = {Path("dl/www.alpha.com/a/b/n1.png"), Path("dl/www.alpha.com/n2.gif"),
                                          Path("dl/fresh/n3.jpg")};
  for (const std::string& path : saved) {
    vt::testing::WriteFixtureFile(path, "x");
    Page().AddSavedFile(path, Path("dl"), false);
    // Each is in the map at once, for whatever looks at it next; the map
    // is painted again a moment later (how long the loop below takes
    // depends on the machine's load, so it is looked at before any event).
    EXPECT_TRUE(shown(path)) << path;
    EXPECT_FALSE(map->updatesEnabled()) << path;
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(NodeOf(saved[2])->ParentNode(), NodeOf(Path("dl/fresh")));
  EXPECT_TRUE(WaitFor([&] { return map->updatesEnabled(); }));
}

TEST_F(ResultsWindowTest, FilesSavedInABatchJoinTheListedFolderAtOnce) {
  OpenPictureProject();
  TThumbnailList& list = Page().ThumbnailList();
  TMapNode* host = NodeOf(Path("dl/www.alpha.com"));
  ASSERT_NE(host, nullptr);
  Select(host);
  ASSERT_EQ(list.ItemCount(), host->childCount());
  // The list's captions, and the listed folder's children as the list shows them.
  const auto listed = [&list] {
    std::multiset<std::string> captions;
    for (int i = 0; i < list.ItemCount(); ++i) captions.insert(list.Item(i).Caption);
    return captions;
  };
  const auto children = [](const TMapNode* node, const std::string& filter) {
    std::multiset<std::string> captions;
    for (int i = 0; i < node->childCount(); ++i) {
      const std::string caption = node->ChildNode(i)->Caption();
      if (foundation::LowerAscii(caption).find(filter) != std::string::npos) captions.insert(caption);
    }
    return captions;
  };
  std::string known;
  for (int i = 0; i < host->childCount() && known.empty(); ++i) {
    if (CaptionNamesFile(host->ChildNode(i)->Caption())) known = TResultsTree::GetMapNodePath(host->ChildNode(i));
  }
  ASSERT_FALSE(known.empty());

  struct TCase {
    const char* Name;
    const char* Filter;  // the Find text the folder is listed with
    std::vector<std::string> Saved;
    std::set<std::string> Joining;  // captions that join the list
  };
  const std::vector<TCase> cases = {
      {"files, a new folder, a known file, another folder's file",
       "",
       {Path("dl/www.alpha.com/q1.png"), Path("dl/www.alpha.com/newdir/q2.png"), known, Path("dl/gamma.org/q3.png")},
       {"q1.png", "newdir"}},
      {"the Find text filters them",
       "pic1",
       {Path("dl/www.alpha.com/pic1-new.png"), Path("dl/www.alpha.com/o.png")},
       {"pic1-new.png"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    Page().Preview().SetMapFindText(test.Filter);
    Page().Preview().ShowMapNode(host);
    const std::multiset<std::string> before = listed();
    for (const std::string& path : test.Saved) {
      vt::testing::WriteFixtureFile(path, "x");
      Page().QueueSavedFile(path, Path("dl"), false);
    }
    // They join with the batch, without the folder being selected again.
    EXPECT_TRUE(WaitFor([&] { return listed().size() == before.size() + test.Joining.size(); }));
    std::multiset<std::string> expected = before;
    expected.insert(test.Joining.begin(), test.Joining.end());
    EXPECT_EQ(listed(), expected);
    EXPECT_EQ(listed(), children(host, test.Filter));
    for (const std::string& path : test.Saved) EXPECT_NE(NodeOf(path), nullptr) << path;
  }

  // A list that shows something else takes nothing.
  Page().Preview().SetMapFindText("");
  Select(NodeOf(known));
  const int items = list.ItemCount();
  vt::testing::WriteFixtureFile(Path("dl/www.alpha.com/q4.png"), "x");
  Page().QueueSavedFile(Path("dl/www.alpha.com/q4.png"), Path("dl"), false);
  Page().FlushSavedFiles();
  EXPECT_NE(NodeOf(Path("dl/www.alpha.com/q4.png")), nullptr);
  EXPECT_EQ(list.ItemCount(), items);
}

TEST_F(ResultsWindowTest, ThePeriodicRefreshKeepsAListedFolderAsItIsAndListsTheTableAgain) {
  OpenPictureProject();
  TThumbnailList& list = Page().ThumbnailList();
  TMapNode* host = NodeOf(Path("dl/www.alpha.com"));
  ASSERT_NE(host, nullptr);
  Select(host);
  ASSERT_GT(list.ItemCount(), 2);
  list.SelectItem(1);
  const std::string chosen = list.Item(1).Caption;

  // A file saved meanwhile joins; the list is not made again: the person's
  // choice stays.
  vt::testing::WriteFixtureFile(Path("dl/www.alpha.com/late.png"), "x");
  Page().QueueSavedFile(Path("dl/www.alpha.com/late.png"), Path("dl"), false);
  const int before = list.ItemCount();
  Page().Refresh();
  EXPECT_EQ(list.ItemCount(), before + 1);
  EXPECT_EQ(list.Item(list.ItemCount() - 1).Caption, "late.png");
  ASSERT_EQ(list.SelectedItems(), std::vector<int32_t>{1});
  EXPECT_EQ(list.Item(1).Caption, chosen);

  // The table shows folder sizes: a refresh lists the folder again, so a
  // subfolder's size follows the files saved into it.
  form_->findChild<QAction*>(QStringLiteral("List1"))->trigger();
  const auto sizeOfA = [&list] {
    for (int i = 0; i < list.ItemCount(); ++i) {
      if (list.Item(i).Caption == "a") return list.Item(i).Size;
    }
    return int64_t{-1};
  };
  const int64_t sizeBefore = sizeOfA();
  ASSERT_GE(sizeBefore, 0);
  vt::testing::WriteFixtureFile(Path("dl/www.alpha.com/a/grown.bin"), "12345");
  Page().Refresh();
  EXPECT_EQ(sizeOfA(), sizeBefore + 5);
}

// A run's end selects its project again: the tree the saved files built
// stays (the thumbnail list with it) when it holds exactly the files of
// the map, and is built from the map when the two differ in any way.
TEST_F(ResultsWindowTest, SelectingTheProjectAgainKeepsItsTreeOnlyWhenItHoldsTheMapsFiles) {
  TMainForm& form = OpenPictureProject();
  TResultsTables& tables = *form.ResultsTables();
  auto* projects = form.findChild<QTreeWidget*>(QStringLiteral("ProjectTree"));
  ASSERT_NE(projects, nullptr);
  const auto selectAgain = [&] {
    QTreeWidgetItem* project = projects->currentItem();
    ASSERT_NE(project, nullptr);
    ASSERT_NE(project->parent(), nullptr);
    form.ProjectOpener()->SelectProject(project->parent()->indexOfChild(project));
  };
  // A file saved as a run saves it: on disk, its row, and (unless `joins`
  // is false) its node.
  const auto save = [&](const std::string& relative, bool joins) {
    const std::string path = Path("dl/" + relative);
    vt::testing::WriteFixtureFile(path, "x");
    TFileMapEntry entry;
    entry.URL = "http://127.0.0.1:1/" + relative;
    entry.Path = path;
    tables.StoreFileMapEntry(entry);
    if (joins) Page().QueueSavedFile(path, Path("dl"), false);
  };
  // The tree the map's rows build.
  const auto built = [&] {
    vt::testing::TTreeWidgets widgets;
    TResultsTree reference(widgets.Tree, widgets.List, widgets.Notebook, widgets.SimpleList, {});
    TMapNode* root = reference.SetRoot("Pics", Path("dl"));
    for (const std::string& path : tables.FileMapPaths()) {
      if (fs::exists(path)) reference.PathToTree(root, path, Path("dl") + "/", false);
    }
    return MapNodeLines(widgets.Tree);
  };
  struct TCase {
    const char* Name;
    std::function<void()> Run;
    bool Kept;
  };
  const TCase cases[] = {
      {"files saved with their rows",
       [&] {
         save("www.alpha.com/q1.png", true);
         save("www.alpha.com/new/q2.png", true);
         save("gamma.org/q0.png", true);
       },
       true},
      {"a saved file's row deleted behind the tree's back",
       [&] {
         save("www.alpha.com/q3.png", true);
         Page().FlushSavedFiles();
         tables.DeleteFileMapEntry(Path("dl/www.alpha.com/q3.png"));
       },
       false},
      {"a row whose file never joined the tree", [&] { save("www.alpha.com/q4.png", false); }, false},
      {"a file gone from the disk", [&] { fs::remove(files_.Pictures[1].Path); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMapNode* host = NodeOf(Path("dl/www.alpha.com"));
    Select(host);
    TThumbnailList& list = Page().ThumbnailList();
    list.SelectItem(1);
    const TMapNodeRef chosen = list.Item(1).Node;
    const TMapNode* probe = NodeOf(files_.Pictures[0].Path);
    c.Run();
    selectAgain();
    EXPECT_EQ(MapNodeLines(*Page().ProjectMap()), built());
    EXPECT_EQ(NodeOf(files_.Pictures[0].Path) == probe, c.Kept);
    if (c.Kept) {
      // The listed folder and the person's choice in it stay; the list
      // shows the folder's children in the tree's order.
      EXPECT_EQ(Page().ProjectMap()->currentItem(), host);
      ASSERT_EQ(list.ItemCount(), host->childCount());
      for (int i = 0; i < list.ItemCount(); ++i) EXPECT_EQ(list.Item(i).Node, host->ChildNode(i)) << i;
      EXPECT_EQ(list.SelectedNodes(), std::vector<TMapNodeRef>{chosen});
    }
  }
}

TEST_F(ResultsWindowTest, TabMovesBetweenTheTreeAndTheThumbnailList) {
  TMainForm& form = OpenPictureProject();
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  Select(Tree().Root());
  QWidget* thumbnails = Page().ThumbnailList().ThumbnailView();
  Page().ProjectMap()->setFocus();
  ASSERT_TRUE(WaitFor([&] { return Page().ProjectMap()->hasFocus(); }, 3000));
  QTest::keyClick(Page().ProjectMap(), Qt::Key_Tab);
  EXPECT_TRUE(WaitFor([&] { return thumbnails->hasFocus(); }, 3000))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() + " " +
                                            QApplication::focusWidget()->metaObject()->className()
                                      : "none")
      << " visible " << thumbnails->isVisible() << " policy " << thumbnails->focusPolicy();
  QTest::keyClick(thumbnails, Qt::Key_Tab);
  EXPECT_TRUE(WaitFor([&] { return Page().ProjectMap()->hasFocus(); }, 3000));
  // From the plain list likewise.
  form.findChild<QAction*>(QStringLiteral("tbnList"))->trigger();
  Page().PlainList()->setFocus();
  ASSERT_TRUE(WaitFor([&] { return Page().PlainList()->hasFocus(); }, 3000));
  QTest::keyClick(Page().PlainList(), Qt::Key_Tab);
  EXPECT_TRUE(WaitFor([&] { return thumbnails->hasFocus(); }, 3000));
  QTest::keyClick(thumbnails, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(WaitFor([&] { return Page().PlainList()->hasFocus(); }, 3000));
}

}  // namespace
}  // namespace vt::ui
