// The results tree's model: the name tests, file URLs, and how saved paths
// become nodes and plain-list items, with and without the path cache.
#include "ui/main/results/results_tree.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/system/icon_cache.h"
#include "foundation/text/encoding.h"
#include "tests/support/temp_folder.h"
#include "ui/main/results/results_fixture.h"
#include "ui/main/results/results_names.h"
#include "ui/main/session_log.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

using vt::testing::MapNodeLines;

TEST(ResultsNamesTest, NameTestsFollowTheTablesIgnoringCase) {
  struct TCase {
    const char* Name;
    bool Picture, Audio, Video, Domain, File;
  };
  const TCase cases[] = {
      {"photo.JPG", true, false, false, false, true},
      {"a.jpe", true, false, false, false, true},
      {"scan.TIFF", true, false, false, false, true},
      {"clip.Divx", false, false, true, false, true},
      {"song.rm", false, true, false, false, true},
      {"www.example.COM", false, false, false, true, false},
      {"bbc.co.UK", false, false, false, true, false},
      {"shop.tv", false, false, false, true, false},
      {"news.de", false, false, false, true, false},
      // "GB" is no entry: such a name counts as a file.
      {"site.gb", false, false, false, false, true},
      {"index", false, false, false, false, false},
      {"name.", false, false, false, false, false},
      {"photo.jpg ", true, false, false, false, true},
      // The extension is the last component's.
      {"/dl/dir.jpg/readme", false, false, false, false, false},
      {"", false, false, false, false, false},
      {"archive.zip", false, false, false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsPictureExtension(c.Name), c.Picture);
    EXPECT_EQ(IsAudioExtension(c.Name), c.Audio);
    EXPECT_EQ(IsVideoExtension(c.Name), c.Video);
    EXPECT_EQ(IsDomainSuffix(c.Name), c.Domain);
    EXPECT_EQ(CaptionNamesFile(c.Name), c.File);
  }
}

TEST(ResultsNamesTest, TheDomainTableHolds242CountryCodesBeside14GenericSuffixes) {
  int countries = 0;
  for (char first = 'a'; first <= 'z'; ++first) {
    for (char second = 'a'; second <= 'z'; ++second) {
      const std::string host = std::string("host.") + first + second;
      if (IsDomainSuffix(host)) ++countries;
      // Upper and lower case agree.
      std::string upper = host;
      upper[5] = static_cast<char>(first - 'a' + 'A');
      upper[6] = static_cast<char>(second - 'a' + 'A');
      EXPECT_EQ(IsDomainSuffix(upper), IsDomainSuffix(host)) << host;
    }
  }
  EXPECT_EQ(countries, 242);
  for (const char* generic :
       {"com", "edu", "gov", "net", "tv", "org", "info", "mil", "shop", "firm", "web", "arts", "rec", "nom"}) {
    EXPECT_TRUE(IsDomainSuffix(std::string("x.") + generic)) << generic;
  }
  EXPECT_FALSE(IsDomainSuffix("x.travel"));
}

TEST(ResultsNamesTest, FileKindsGoByExtensionInTheOrderTheyAreTried) {
  struct TCase {
    const char* Name;
    TFileKind Kind;
  };
  const TCase cases[] = {
      {"a.png", TFileKind::kPicture},
      {"a.mp3", TFileKind::kAudio},
      {"a.WMV", TFileKind::kVideo},
      {"a.FLV", TFileKind::kFlv},
      {"a.swf", TFileKind::kFlash},
      {"a.txt", TFileKind::kDocument},
      {"a.pdf", TFileKind::kDocument},
      {"a.zip", TFileKind::kArchive},
      {"a.7z", TFileKind::kArchive},
      // Whole extensions only: "ar" and "oc" are parts of "rar" and "doc".
      {"a.ar", TFileKind::kUnknown},
      {"a.oc", TFileKind::kUnknown},
      {"a.exe", TFileKind::kProgram},
      {"a.com", TFileKind::kProgram},
      {"a.bin", TFileKind::kUnknown},
      {"noextension", TFileKind::kUnknown},
  };
  for (const TCase& c : cases) EXPECT_EQ(FileKindOfName(c.Name), c.Kind) << c.Name;
}

TEST(ResultsNamesTest, FileUrlsBecomeLocalPaths) {
  EXPECT_EQ(FileURLToPath("file:///home/me/My%20Pictures/a%20b.jpg"), "/home/me/My Pictures/a b.jpg");
  // Only blanks are decoded.
  EXPECT_EQ(FileURLToPath("file:///tmp/a%41.jpg"), "/tmp/a%41.jpg");
  // Without "///" the text from its second character.
  EXPECT_EQ(FileURLToPath("x/tmp/a.jpg"), "/tmp/a.jpg");
  EXPECT_EQ(FileURLToPath(""), "");
}

// A tree and its plain list over real widgets, with or without the path
// cache of a real cache table.
class ResultsTreeTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    notebook_.addWidget(&list_);
    notebook_.addWidget(&tree_);
    notebook_.setCurrentIndex(1);
  }
  void TearDown() override {
    model_.reset();
    tables_.reset();
    TempFolderTest::TearDown();
  }

  TResultsTree& Make(bool withCache) {
    if (withCache) {
      tables_ = std::make_unique<TResultsTables>(Path("") + "/");
      EXPECT_TRUE(tables_->OpenPathCache());
    }
    TResultsTreeParts parts;
    parts.Tables = [this] { return tables_.get(); };
    model_ = std::make_unique<TResultsTree>(tree_, list_, notebook_, simpleList_, std::move(parts));
    return *model_;
  }

  // The plain list, its waiting items joined.
  QListWidget& List() { return model_->List(); }

  std::vector<std::string> ListCaptions() {
    std::vector<std::string> captions;
    for (int i = 0; i < List().count(); ++i) captions.push_back(List().item(i)->text().toStdString());
    return captions;
  }

  QStackedWidget notebook_;
  QListWidget list_;
  QTreeWidget tree_;
  QCheckBox simpleList_;
  std::unique_ptr<TResultsTables> tables_;
  std::unique_ptr<TResultsTree> model_;
};

const std::vector<std::string> kPaths = {
    "/dl/top.jpg",
    "/dl/www.example.com/a/b/one.JPG",
    "/dl/www.example.com/a/b/two.gif",
    "/dl/WWW.EXAMPLE.COM/a/c/one.JPG",
    "/dl/www.example.com/a/index",
    "/dl/other.org/one.jpg",
    "/elsewhere/lost.png",
    "/elsewhere/lost.png",
    "/dl/www.example.com/a/b/two.gif",
};

TEST_F(ResultsTreeTest, SavedPathsBecomeFolderNodesOnceAndTheListKeepsOneItemPerCaption) {
  for (const bool withCache : {false, true}) {
    SCOPED_TRACE(withCache ? "with the path cache" : "without the path cache");
    TResultsTree& model = Make(withCache);
    TMapNode* root = model.SetRoot("Cats", "/dl");
    for (const std::string& path : kPaths) {
      const TMapNode* node = model.PathToTree(root, path, "/dl/", false);
      // Every path's node gives the path back (case as first added).
      EXPECT_EQ(TResultsTree::GetMapNodePath(node).size(), path.size());
    }
    const std::vector<std::string> expected = {
        "Cats|/dl/",
        "  top.jpg|/dl/",
        "  www.example.com|/dl/",
        "    a|/dl/www.example.com/",
        "      b|/dl/www.example.com/a/",
        "        one.JPG|/dl/www.example.com/a/b/",
        "        two.gif|/dl/www.example.com/a/b/",
        "      c|/dl/WWW.EXAMPLE.COM/a/",
        "        one.JPG|/dl/WWW.EXAMPLE.COM/a/c/",
        "      index|/dl/www.example.com/a/",
        "  other.org|/dl/",
        "    one.jpg|/dl/other.org/",
        "lost.png|/elsewhere/",
    };
    EXPECT_EQ(MapNodeLines(tree_), expected);
    EXPECT_EQ(ListCaptions(), (std::vector<std::string>{"top.jpg", "one.JPG", "two.gif", "index", "lost.png"}));
    EXPECT_EQ(model.NodeCount(), 13);
    // Each list item leads to its first node.
    EXPECT_EQ(TResultsTree::GetMapNodePath(model.NodeOfItem(List().item(1))), "/dl/www.example.com/a/b/one.JPG");
  }
}

TEST_F(ResultsTreeTest, ABatchBuildsTheSameTreeWithOneInsertionForEachParentThatGainsRows) {
  // Later files: two into a known folder, one into a new folder of a known
  // one, one (twice) into a new host's new folder.
  const std::vector<std::string> later = {"/dl/www.example.com/a/b/three.png", "/dl/www.example.com/a/d/four.png",
                                          "/dl/new.com/x/five.png", "/dl/www.example.com/a/b/six.png",
                                          "/dl/new.com/x/five.png"};
  struct TCase {
    const char* Name;
    bool Flat, WithCache;
    // Row insertions the map sees for kPaths into an empty root, then for
    // `later`.
    int First, Later;
  };
  const TCase cases[] = {
      // The root's new children, then the outside file at top level.
      {"folders", false, false, 2, 3},
      {"folders through the path cache", false, true, 2, 3},
      // The root's files, then each outside file at top level.
      {"flat", true, false, 3, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The same paths one by one into a tree of their own.
    vt::testing::TTreeWidgets oneByOne;
    TResultsTree reference(oneByOne.Tree, oneByOne.List, oneByOne.Notebook, oneByOne.SimpleList, {});
    TMapNode* referenceRoot = reference.SetRoot("Cats", "/dl/");
    for (const std::string& path : kPaths) reference.PathToTree(referenceRoot, path, "/dl/", c.Flat);

    TResultsTree& model = Make(c.WithCache);
    TMapNode* root = model.SetRoot("Cats", "/dl/");
    int insertions = 0;
    const QMetaObject::Connection counting =
        QObject::connect(tree_.model(), &QAbstractItemModel::rowsInserted, [&insertions] { ++insertions; });
    model.BeginBatch();
    for (const std::string& path : kPaths) {
      const TMapNode* node = model.PathToTree(root, path, "/dl/", c.Flat);
      // A waiting node already answers for its path and its parent.
      EXPECT_EQ(TResultsTree::GetMapNodePath(node).size(), path.size());
      if (path.starts_with("/dl/")) {
        EXPECT_NE(node->ParentNode(), nullptr) << path;
      }
    }
    model.EndBatch();
    EXPECT_EQ(insertions, c.First);
    EXPECT_EQ(MapNodeLines(tree_), MapNodeLines(oneByOne.Tree));
    const auto captionsOf = [](const QListWidget& items) {
      std::vector<std::string> captions;
      for (int i = 0; i < items.count(); ++i) captions.push_back(items.item(i)->text().toStdString());
      return captions;
    };
    EXPECT_EQ(ListCaptions(), captionsOf(reference.List()));

    insertions = 0;
    model.BeginBatch();
    std::vector<const TMapNode*> nodes;
    for (const std::string& path : later) nodes.push_back(model.PathToTree(root, path, "/dl/", c.Flat));
    model.EndBatch();
    for (const std::string& path : later) reference.PathToTree(referenceRoot, path, "/dl/", c.Flat);
    EXPECT_EQ(insertions, c.Later);
    EXPECT_EQ(MapNodeLines(tree_), MapNodeLines(oneByOne.Tree));
    EXPECT_EQ(ListCaptions(), captionsOf(reference.List()));
    // The nodes handed out in the batch are in the tree.
    for (size_t i = 0; i < later.size(); ++i) {
      EXPECT_GE(model.AbsoluteIndex(nodes[i]), 0) << later[i];
      EXPECT_EQ(TResultsTree::GetMapNodePath(nodes[i]), later[i]);
    }
    QObject::disconnect(counting);
  }
}

TEST_F(ResultsTreeTest, TheSessionLogHoldsOnePairOfLinesForABatchOfPathsAndOneForAPathAlone) {
  // The session log keeps every line for the whole run, and a crawl adds
  // hundreds of files a second in batches.
  const TSessionLog& log = CreateSessionLog();
  const auto pathLines = [&log] {
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines()) {
      if (line.starts_with("PathToTree:")) lines.push_back(line.substr(0, line.find(';')));
    }
    return lines;
  };
  const std::vector<std::string> pair = {"PathToTree:Enter", "PathToTree:Exit"};
  TResultsTree& model = Make(false);
  TMapNode* root = model.SetRoot("Cats", "/dl");
  model.BeginBatch();
  for (const std::string& path : kPaths) model.PathToTree(root, path, "/dl/", false);
  model.EndBatch();
  EXPECT_EQ(pathLines(), pair);
  // An ended batch ends nothing more; a path alone has its own pair.
  model.EndBatch();
  model.PathToTree(root, "/dl/alone.png", "/dl/", false);
  EXPECT_EQ(pathLines(), (std::vector<std::string>{pair[0], pair[1], pair[0], pair[1]}));
  // Clearing the tree ends an open batch with its line.
  model.BeginBatch();
  model.PathToTree(root, "/dl/batched.png", "/dl/", false);
  model.Clear();
  EXPECT_EQ(pathLines(), (std::vector<std::string>{pair[0], pair[1], pair[0], pair[1], pair[0], pair[1]}));
  FreeSessionLog();
}

TEST_F(ResultsTreeTest, ThePathCacheFindsFolderNodesAndForgetsNodesThatAreGone) {
  TResultsTree& model = Make(true);
  TMapNode* root = model.SetRoot("Cats", "/dl/");
  const TMapNode* first = model.PathToTree(root, "/dl/h.com/x/1.jpg", "/dl/", false);
  TMapNode* folder = first->ParentNode();
  EXPECT_EQ(tables_->GetPathCacheParent("/dl/h.com/x/"), folder->Handle());
  EXPECT_EQ(tables_->GetPathCacheParent("/dl/h.com/"), folder->ParentNode()->Handle());
  EXPECT_EQ(tables_->GetPathCacheParent("/dl/"), root->Handle());
  // A later file of the folder lands under the cached node.
  EXPECT_EQ(model.PathToTree(root, "/dl/h.com/x/2.jpg", "/dl/", false)->ParentNode(), folder);

  // The folder's node goes (a delete): the next file builds it again and
  // the cache follows the new node.
  delete folder;
  const TMapNode* third = model.PathToTree(root, "/dl/h.com/x/3.jpg", "/dl/", false);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(TResultsTree::GetMapNodePath(third), "/dl/h.com/x/3.jpg");
  EXPECT_EQ(tables_->GetPathCacheParent("/dl/h.com/x/"), third->ParentNode()->Handle());
  EXPECT_EQ(third->ParentNode()->childCount(), 1);
}

TEST_F(ResultsTreeTest, FlatSavingHangsEveryFileUnderTheRootWithAnItemEach) {
  TResultsTree& model = Make(true);
  TMapNode* root = model.SetRoot("Flat", "/dl/");
  for (const char* path : {"/dl/a.jpg", "/dl/a.jpg", "/dl/sub/a.jpg", "/else/b.jpg"}) {
    model.PathToTree(root, path, "/dl/", true);
  }
  EXPECT_EQ(MapNodeLines(tree_), (std::vector<std::string>{"Flat|/dl/", "  a.jpg|/dl/", "  a.jpg|/dl/",
                                                           "  a.jpg|/dl/sub/", "b.jpg|/else/"}));
  EXPECT_EQ(ListCaptions(), (std::vector<std::string>{"a.jpg", "a.jpg", "a.jpg", "b.jpg"}));
}

// A file's icon is the icon cache's answer for its name, whichever file of
// its extension came first: another letter case and a query's text do not
// change it, and a dot in a folder's name makes no extension.
TEST_F(ResultsTreeTest, EachFileTakesTheIconTheIconCacheGivesItsName) {
  const std::vector<std::string> paths = {"/dl/a.JPG",       "/dl/b.jpg",       "/dl/c.Jpg", "/dl/x.tar.gz",
                                          "/dl/y.gz",        "/dl/q.png?x.gif", "/dl/r.gif", "/dl/s.png",
                                          "/dl/dir.d/plain", "/dl/other",       "/dl/Ü.ÄB",  "/dl/ü.äb",
                                          "/dl/t.png?y=1",   "/else/u.GIF",     "/dl/dot."};
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "folders");
    TResultsTree& model = Make(false);
    TMapNode* root = model.SetRoot("Icons", "/dl/");
    foundation::TIconCache cache;
    for (const std::string& path : paths) {
      std::u16string typeKey;
      const int expected = foundation::GetFileIconIndex(foundation::Utf8ToWide(path), cache, typeKey);
      EXPECT_EQ(model.PathToTree(root, path, "/dl/", flat)->ImageIndex(), expected) << path;
    }
  }
}

// A run's tree (files joined as they were saved) against the map's rows:
// kept, its children put in the rows' order, only when building it from the
// rows would give the same tree and plain list; otherwise left as it is for
// the caller to build.
TEST_F(ResultsTreeTest, ATreeIsKeptForItsRowsOnlyWhenBuildingItAgainWouldGiveTheSame) {
  const std::vector<std::string> rows = {"/dl/a.com/1.jpg", "/dl/a.com/sub/2.png", "/dl/b.com/3.jpg",
                                         "/dl/b.com/4.gif", "/dl/top.jpg",         "/elsewhere/5.png"};
  const std::vector<std::string> crawled = {"/dl/b.com/4.gif", "/dl/a.com/sub/2.png", "/elsewhere/5.png",
                                            "/dl/top.jpg",     "/dl/b.com/3.jpg",     "/dl/a.com/1.jpg"};
  const auto without = [](std::vector<std::string> paths, const std::string& gone) {
    std::erase(paths, gone);
    return paths;
  };
  const auto with = [](std::vector<std::string> paths, const std::string& more) {
    paths.push_back(more);
    return paths;
  };
  // Many rows of a few names, most paths more than once (flat saving keeps
  // a node for each).
  std::vector<std::string> many;
  for (int i = 0; i < 120; ++i) {
    many.push_back("/dl/f" + std::to_string(i % 7) + "/n" + std::to_string(i % 5) + ".jpg");
  }
  const std::vector<std::string> manyCrawled(many.rbegin(), many.rend());
  struct TCase {
    const char* Name;
    bool Flat;
    std::vector<std::string> Saved;  // the files that joined the tree, in that order
    std::vector<std::string> Rows;   // the map's rows
    bool Kept;
  };
  const TCase cases[] = {
      {"saved in another order", false, crawled, rows, true},
      {"saved in the rows' order", false, rows, rows, true},
      {"flat, in another order", true, crawled, rows, true},
      {"a row saved twice", false, with(crawled, "/dl/b.com/3.jpg"), with(rows, "/dl/b.com/3.jpg"), true},
      {"flat, a row twice and its file twice", true, with(crawled, "/dl/b.com/3.jpg"), with(rows, "/dl/b.com/3.jpg"),
       true},
      {"the tree missed a row", false, without(crawled, "/dl/b.com/3.jpg"), rows, false},
      {"flat, the tree missed a row", true, without(crawled, "/dl/b.com/3.jpg"), rows, false},
      {"a row gone from the map", false, crawled, without(rows, "/dl/a.com/1.jpg"), false},
      {"a folder's only row gone", false, crawled, without(rows, "/dl/a.com/sub/2.png"), false},
      {"flat, a row gone from the map", true, crawled, without(rows, "/dl/a.com/1.jpg"), false},
      {"flat, a row twice but its file once", true, crawled, with(rows, "/dl/b.com/3.jpg"), false},
      {"a row outside the folder gone", false, crawled, without(rows, "/elsewhere/5.png"), false},
      {"a row spelt in other letter case", false, crawled, with(without(rows, "/dl/top.jpg"), "/dl/TOP.jpg"), false},
      {"flat, many rows of few names", true, manyCrawled, many, true},
      {"flat, many rows but one of them", true, manyCrawled, without(many, "/dl/f3/n3.jpg"), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TResultsTree& model = Make(false);
    TMapNode* root = model.SetRoot("Cats", "/dl/");
    model.BeginBatch();
    for (const std::string& path : c.Saved) model.PathToTree(root, path, "/dl/", c.Flat);
    model.EndBatch();
    tree_.setCurrentItem(root->ChildNode(1));
    tree_.expandAll();
    const TMapNode* current = static_cast<TMapNode*>(tree_.currentItem());
    const std::vector<std::string> before = MapNodeLines(tree_);
    const std::vector<std::string> listBefore = ListCaptions();
    const int nodes = model.NodeCount();
    std::set<const QListWidgetItem*> itemsBefore;
    for (int i = 0; i < List().count(); ++i) itemsBefore.insert(List().item(i));
    QListWidgetItem* chosen = List().item(List().count() - 1);
    {
      const QSignalBlocker quiet(List().selectionModel());
      chosen->setSelected(true);
    }

    std::vector<TMapNode*> reordered;
    ASSERT_EQ(model.KeepIfItShows(c.Rows, c.Flat, &reordered), c.Kept);
    if (!c.Kept) {
      EXPECT_EQ(MapNodeLines(tree_), before);
      EXPECT_EQ(ListCaptions(), listBefore);
      EXPECT_EQ(tree_.currentItem(), current);
      continue;
    }
    // The tree and the list the rows build, with the nodes, the current
    // node and the open folders as they were.
    vt::testing::TTreeWidgets built;
    TResultsTree reference(built.Tree, built.List, built.Notebook, built.SimpleList, {});
    TMapNode* referenceRoot = reference.SetRoot("Cats", "/dl/");
    for (const std::string& path : c.Rows) reference.PathToTree(referenceRoot, path, "/dl/", c.Flat);
    EXPECT_EQ(MapNodeLines(tree_), MapNodeLines(built.Tree));
    std::vector<std::string> builtList;
    for (int i = 0; i < reference.List().count(); ++i)
      builtList.push_back(reference.List().item(i)->text().toStdString());
    EXPECT_EQ(ListCaptions(), builtList);
    for (int i = 0; i < List().count(); ++i) {
      EXPECT_EQ(model.NodeOfItem(List().item(i))->text(0), List().item(i)->text()) << i;
    }
    EXPECT_EQ(model.NodeCount(), nodes);
    EXPECT_EQ(tree_.currentItem(), current);
    // The list's items moved, not made again: the chosen one stays chosen.
    std::set<const QListWidgetItem*> itemsAfter;
    for (int i = 0; i < List().count(); ++i) itemsAfter.insert(List().item(i));
    EXPECT_EQ(itemsAfter, itemsBefore);
    EXPECT_EQ(List().selectedItems(), QList<QListWidgetItem*>{chosen});
    for (QTreeWidgetItemIterator it(&tree_); *it != nullptr; ++it) {
      if ((*it)->childCount() > 0) {
        EXPECT_TRUE((*it)->isExpanded()) << (*it)->text(0).toStdString();
      }
    }
    EXPECT_EQ(reordered.empty(), c.Saved == c.Rows);
    // Asked again, nothing moves.
    EXPECT_TRUE(model.KeepIfItShows(c.Rows, c.Flat, &reordered));
    EXPECT_TRUE(reordered.empty());
  }
}

// A crawl fills the plain list while the tree is shown: the list it shows
// afterwards is the one a crawl gives while the list is shown, whether it
// was shown in between or not, and whether the run's tree was then kept
// for the map's rows.
TEST_F(ResultsTreeTest, TheListShownAfterACrawlBehindTheTreeIsTheListACrawlInSightFills) {
  const std::vector<std::string> rows = {"/dl/a.com/1.jpg", "/dl/a.com/sub/2.png", "/dl/b.com/1.JPG",
                                         "/dl/b.com/3.gif", "/dl/top.jpg",         "/elsewhere/2.png"};
  const std::vector<std::string> crawled = {"/dl/b.com/3.gif", "/dl/b.com/1.JPG", "/elsewhere/2.png",
                                            "/dl/top.jpg",     "/dl/a.com/1.jpg", "/dl/a.com/sub/2.png"};
  struct TCase {
    const char* Name;
    bool Flat;
    bool ShownHalfway;  // the list shown after half the files, then the tree again
    bool Kept;          // the tree kept for the rows at the crawl's end
  };
  const TCase cases[] = {
      {"behind the tree", false, false, false},   {"flat, behind the tree", true, false, false},
      {"shown halfway", false, true, false},      {"flat, shown halfway", true, true, false},
      {"kept for the rows", false, false, true},  {"flat, kept for the rows", true, false, true},
      {"shown halfway, kept", false, true, true},
  };
  const auto crawl = [&](TResultsTree& model, vt::testing::TTreeWidgets& widgets, const TCase& c, bool inSight) {
    widgets.Notebook.setCurrentIndex(inSight ? 0 : 1);
    widgets.Notebook.show();
    TMapNode* root = model.SetRoot("Cats", "/dl/");
    for (size_t i = 0; i < crawled.size(); ++i) {
      if (c.ShownHalfway && !inSight) widgets.Notebook.setCurrentIndex(i == crawled.size() / 2 ? 0 : 1);
      model.BeginBatch();
      model.PathToTree(root, crawled[i], "/dl/", c.Flat);
      model.EndBatch();
    }
    if (c.Kept) {
      EXPECT_TRUE(model.KeepIfItShows(rows, c.Flat));
    }
  };
  // Each item's caption and the path of its node, read from the widget.
  const auto lines = [](const TResultsTree& model, const QListWidget& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.count(); ++i) {
      items.push_back(list.item(i)->text().toStdString() + "|" +
                      TResultsTree::GetMapNodePath(model.NodeOfItem(list.item(i))));
    }
    return items;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    vt::testing::TTreeWidgets inSight;
    TResultsTree shown(inSight.Tree, inSight.List, inSight.Notebook, inSight.SimpleList, {});
    crawl(shown, inSight, c, true);
    vt::testing::TTreeWidgets behind;
    TResultsTree hidden(behind.Tree, behind.List, behind.Notebook, behind.SimpleList, {});
    crawl(hidden, behind, c, false);
    EXPECT_EQ(hidden.ListCount(), inSight.List.count());
    if (!c.ShownHalfway) {
      // Behind the tree no item was made.
      EXPECT_EQ(behind.List.count(), 0);
    }
    behind.Notebook.setCurrentIndex(0);
    ASSERT_TRUE(behind.List.isVisible());
    EXPECT_EQ(lines(hidden, behind.List), lines(shown, inSight.List));
    EXPECT_EQ(MapNodeLines(behind.Tree), MapNodeLines(inSight.Tree));
  }
}

// A node's folder text counts up to a NUL in it: a tree is kept for rows
// that spell its paths without what follows.
TEST_F(ResultsTreeTest, ATreeIsKeptForFolderTextsUpToTheirNul) {
  TResultsTree& model = Make(false);
  TMapNode* root = model.SetRoot("Cats", "/dl/");
  TMapNode* file = model.PathToTree(root, "/dl/a.com/1.jpg", "/dl/", false);
  model.PathToTree(root, "/dl/b.jpg", "/dl/", false);
  const std::vector<std::string> rows = {"/dl/a.com/1.jpg", "/dl/b.jpg"};
  file->SetFolder(std::string("/dl/a.com/\0/dl/x/", 17));
  EXPECT_TRUE(model.KeepIfItShows(rows, false));
  file->SetFolder("/dl/x/");
  EXPECT_FALSE(model.KeepIfItShows(rows, false));
}

// A saved file lies in the download folder when its path starts with the
// folder's, ignoring case as Qt lower-cases text (a Kelvin sign is a "k"),
// whatever the bytes after the folder.
TEST_F(ResultsTreeTest, AFileBelowTheDownloadFolderInAnyCaseHangsUnderTheRoot) {
  struct TCase {
    const char* Base;
    const char* Path;
    bool Below;
  };
  const TCase cases[] = {
      {"/dl/", "/DL/Site.com/a.jpg", true},
      {"/Dl/", "/dL/b.jpg", true},
      {"/dl/", "/dlx/c.jpg", false},
      {"/dl/", "/dl/\xC3\xA9t\xC3\xA9/d.jpg", true},
      {"/dl/\xC3\x9C"
       "ber/",
       "/dl/\xC3\xBC"
       "ber/e.jpg",
       true},
      {"/dl/\xC3\x9C"
       "ber/",
       "/dl/uber/f.jpg", false},
      {"/dl/k/", "/dl/\xE2\x84\xAA/g.jpg", true},
      {"/dl/", "/dl\xFF/h.jpg", false},
  };
  for (const bool flat : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Path) + (flat ? " flat" : ""));
      TResultsTree& model = Make(false);
      TMapNode* root = model.SetRoot("Cats", c.Base);
      const TMapNode* node = model.PathToTree(root, c.Path, c.Base, flat);
      ASSERT_NE(node, nullptr);
      const TMapNode* top = node;
      while (top->ParentNode() != nullptr) top = top->ParentNode();
      EXPECT_EQ(top == root, c.Below);
    }
  }
}

TEST_F(ResultsTreeTest, NodesAreFoundByCaptionAndByPathIgnoringCase) {
  TResultsTree& model = Make(false);
  TMapNode* root = model.SetRoot("Cats", "/dl/");
  model.PathToTree(root, "/dl/Site.com/Pic.jpg", "/dl/", false);
  TMapNode* site = root->ChildNode(0);
  TMapNode* pic = site->ChildNode(0);
  EXPECT_EQ(TResultsTree::FindChildByCaption(site, "PIC.JPG"), pic);
  EXPECT_EQ(TResultsTree::FindChildByCaption(site, "other.jpg"), nullptr);
  // A node without children answers itself.
  EXPECT_EQ(TResultsTree::FindChildByCaption(pic, "anything"), pic);
  EXPECT_EQ(TResultsTree::FindMapNodeIndex(&tree_, "/DL/site.com/pic.jpg"), 2);
  EXPECT_EQ(TResultsTree::FindMapNodeIndex(&tree_, "/dl/site.com"), 1);
  EXPECT_EQ(TResultsTree::FindMapNodeIndex(&tree_, "/dl/none.jpg"), -1);
  EXPECT_EQ(TResultsTree::FindMapNodeIndex(nullptr, "/dl/site.com"), -1);
  EXPECT_EQ(model.AbsoluteIndex(pic), 2);
  EXPECT_EQ(model.NodeAt(2), pic);
  EXPECT_EQ(model.NodeAt(3), nullptr);
  // A node whose folder text holds a NUL: only the part before it counts.
  pic->SetFolder(std::string("/dl/x/\0junk", 11));
  EXPECT_EQ(TResultsTree::GetMapNodePath(pic), "/dl/x/Pic.jpg");
  // A rename is seen by the next look-up.
  pic->setText(0, "renamed.jpg");
  EXPECT_EQ(pic->Caption(), "renamed.jpg");
  EXPECT_EQ(TResultsTree::GetMapNodePath(pic), "/dl/x/renamed.jpg");
  EXPECT_EQ(TResultsTree::FindChildByCaption(site, "RENAMED.jpg"), pic);
  EXPECT_EQ(TResultsTree::FindChildByCaption(site, "Pic.jpg"), nullptr);
}

// A flat project's files join without a caption index or a caption set
// kept for them; both are made when first asked, and from then on see the
// files that join after, whichever way they join.
TEST_F(ResultsTreeTest, FilesAddedFlatAreFoundByCaptionWhenAskedLater) {
  TResultsTree& model = Make(false);
  TMapNode* root = model.SetRoot("Flat", "/dl/");
  TMapNode* a = model.PathToTree(root, "/dl/a.jpg", "/dl/", true);
  TMapNode* b = model.PathToTree(root, "/dl/sub/B.jpg", "/dl/", true);
  EXPECT_EQ(TResultsTree::FindChildByCaption(root, "b.JPG"), b);
  TMapNode* c = model.PathToTree(root, "/dl/c.jpg", "/dl/", true);
  EXPECT_EQ(TResultsTree::FindChildByCaption(root, "C.jpg"), c);
  EXPECT_EQ(TResultsTree::FindChildByCaption(root, "A.jpg"), a);
  // A file saved into its folder afterwards finds the captions the flat
  // files gave the list, and one of a new caption gets its item.
  model.PathToTree(root, "/dl/x/A.JPG", "/dl/", false);
  EXPECT_EQ(ListCaptions(), (std::vector<std::string>{"a.jpg", "B.jpg", "c.jpg"}));
  model.PathToTree(root, "/dl/x/d.jpg", "/dl/", false);
  model.PathToTree(root, "/dl/y/D.jpg", "/dl/", false);
  EXPECT_EQ(ListCaptions(), (std::vector<std::string>{"a.jpg", "B.jpg", "c.jpg", "d.jpg"}));
}

// Captions outside ASCII are matched as Qt lower-cases them: "\xC3\x9C" is
// "\xC3\xBC" and a Kelvin sign is a "k", whichever side is ASCII.
TEST_F(ResultsTreeTest, CaptionsOutsideAsciiAreFoundIgnoringCase) {
  TResultsTree& model = Make(false);
  TMapNode* root = model.SetRoot("Cats", "/dl/");
  model.PathToTree(root,
                   "/dl/\xC3\x9C"
                   "ber/a.jpg",
                   "/dl/", false);
  model.PathToTree(root,
                   "/dl/\xC3\xBC"
                   "BER/b.jpg",
                   "/dl/", false);
  ASSERT_EQ(root->childCount(), 1);
  TMapNode* folder = root->ChildNode(0);
  EXPECT_EQ(folder->childCount(), 2);
  TMapNode* kelvin = model.PathToTree(root, "/dl/\xE2\x84\xAA.jpg", "/dl/", false);
  EXPECT_EQ(TResultsTree::FindChildByCaption(root, "k.JPG"), kelvin);
  EXPECT_EQ(TResultsTree::FindChildByCaption(root,
                                             "\xC3\x9C"
                                             "BER"),
            folder);
  EXPECT_EQ(TResultsTree::FindChildByCaption(root, "uber"), nullptr);
  EXPECT_EQ(model.PathToTree(root, "/dl/K.jpg", "/dl/", false), kelvin);
}

}  // namespace
}  // namespace vt::ui
