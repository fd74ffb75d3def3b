// Export, Move and Delete of saved files, and the results' pop-up menu, in
// the real main window: a project whose saved files are written into a
// temporary download folder and listed in its file map.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/model/engine_locks.h"
#include "engine/model/project.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/results/results_files.h"
#include "ui/main/results/results_menu.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/results/thumbnail_list.h"
#include "ui/main/session_log.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// Runs the delete, move, export and pop-up menu commands of a shown main window on small files on
// disk, then checks the places that must agree afterwards: the disk, the rows of the file map
// table, the tree's nodes and the plain list's items. StartWith writes the files, stores their
// rows and loads the tree; Select then picks the targets. Answers to expected prompts are queued
// before the command is run, because the prompt comes up while the command is still running.
// Commands are reached by direct call, menu action, key press or mouse click. The project's
// QueueCount is engine state, so it is written under the ProjectCounter lock.
void SetQueueCount(engine::TDClass& project, int32_t count) {
  std::lock_guard lock(engine::EngineLocks().ProjectCounter);
  project.QueueCount = count;
}

// The helpers take paths relative to the test's own folder and turn them into full paths with
// Path(), since the table and the tree hold full paths. The tests therefore compare rows and nodes
// with Path(x), but list captions with the bare file name.
class ResultsFilesWindowTest : public vt::testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    // Both questions are off by default, so a test that scripts no answer can run a command
    // straight through. A test that wants a question writes its switch to 1 before it starts the
    // window.
    WriteSettingDWord("ConfirmHideDPanel", 0);
    WriteSettingDWord("ConfirmDelPFiles", 0);
  }

  // The window with the project Cats (files into dl/Cats) on the results
  // page, its file map listing `saved` (relative paths, each written), and
  // the tree showing them.
  TMainForm& StartWith(const std::vector<std::string>& saved) {
    MakeProject("Cats", "http://127.0.0.1:1/cats/", Path("dl/Cats"));
    TMainForm& form = StartShownWith({"Cats"});
    for (const std::string& relative : saved) {
      // A file the test wrote beforehand keeps its own content; only missing ones are created. The
      // text "saved " plus the relative path differs from file to file, so a later ReadFile check
      // shows which file ended up at a target, not merely that some file did.
      if (!fs::exists(Path(relative))) WriteFile(relative, "saved " + relative);
      TFileMapEntry entry;
      entry.Path = Path(relative);
      form.ResultsTables()->StoreFileMapEntry(entry);
    }
    // Loaded after the rows are stored, so that the tree is built with them in place.
    Page().LoadProjectMap("Cats", Xml("Cats"), Path("dl/Cats") + "/", false);
    return form;
  }

  TResultsPage& Page() const { return *form_->ResultsPage(); }
  TResultsTree& Tree() const { return Page().Tree(); }
  // Looks the path up in the tree as it stands at the time of the call and gives null when no node
  // has it, which is how the tests see that a node is gone. Call it again after a command instead
  // of keeping the pointer, because a delete or move takes nodes out.
  TMapNode* Node(const std::string& relative) const {
    return Tree().NodeAt(TResultsTree::FindMapNodeIndex(Page().ProjectMap(), Path(relative)));
  }
  // Makes `relatives` the tree's selection (the first one current).
  void Select(const std::vector<std::string>& relatives) {
    QTreeWidget& tree = *Page().ProjectMap();
    tree.clearSelection();
    for (size_t i = 0; i < relatives.size(); ++i) {
      // An empty string stands for the project's root node, so Select({""}) aims a command at the
      // project itself and not at a saved file.
      TMapNode* node = relatives[i].empty() ? Tree().Root() : Node(relatives[i]);
      ASSERT_NE(node, nullptr) << relatives[i];
      if (i == 0) tree.setCurrentItem(node);
      node->setSelected(true);
    }
    // The pending selection change is carried out now, so the command that follows finds the tree
    // settled. The menu target is cleared after that: a context menu leaves the index of the node
    // under the pointer there, and a leftover index would compete with the selection made here.
    Tree().FlushChange();
    Tree().SetMapTargetIndex(-1);
  }
  std::string Current() const { return TResultsTree::GetMapNodePath(Page().ProjectMap()->currentItem()); }
  std::vector<std::string> Rows() const { return form_->ResultsTables()->FileMapPaths(); }
  bool HasRow(const std::string& relative) const {
    const std::vector<std::string> rows = Rows();
    return std::find(rows.begin(), rows.end(), Path(relative)) != rows.end();
  }
  bool ListHas(const std::string& caption) const {
    // Compares the caption alone, and Qt::MatchFixedString ignores case unless told otherwise.
    // Files of the same name in two folders cannot be told apart this way, so the tests use
    // distinct names where the list matters.
    return !Page().PlainList()->findItems(QString::fromStdString(caption), Qt::MatchFixedString).isEmpty();
  }
  bool There(const std::string& relative) const { return fs::exists(Path(relative)); }
  // Searches the whole log, including lines from earlier steps. A test that expects the same
  // message twice has to clear the log in between.
  bool Logged(const std::string& fragment) const {
    for (const std::string& line : SessionLog()->Lines()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  // Creates the destination and queues it as the answer to the next folder dialog. Call it before
  // the command, once per dialog, since an answer serves one prompt.
  void ChooseFolder(const std::string& relative) {
    fs::create_directories(Path(relative));
    TPromptAnswer answer;
    answer.Files = {Path(relative)};
    Script().Expect(TPromptKind::kFolder, "Select destination folder", answer);
  }
  QAction* MenuItem(int position) const { return Page().ViewerMenu().Item(position); }
  // Clicks the item at `position` of the open results menu.
  void ClickItem(int position) {
    QMenu* menu = Page().ViewerMenu().Menu();
    // The click needs a menu that is really on screen, because the item's position is taken from
    // its laid-out geometry. The wait at the end lets the menu close before the caller looks at
    // the result. This path covers a true mouse click, where MenuItem(position)->trigger() would
    // skip the menu window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    ASSERT_TRUE(MenuItem(position)->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(MenuItem(position)).center());
    ASSERT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }));
  }
};

// --- Delete -----------------------------------------------------------------------

TEST_F(ResultsFilesWindowTest, DeleteAsksAsTheSwitchSaysAndShowsTheNeighbour) {
  struct TCase {
    const char* what;
    int confirm;  // "ConfirmDelPFiles"
    std::vector<std::string> targets;
    const char* question;  // "" when none is expected
    int answer;
    bool deleted;
    const char* next;  // the node shown afterwards ("" to skip)
  };
  // With a, b and c in the folder, deleting b shows a, the previous sibling. Deleting a leaves
  // nothing before it, so b is shown instead. The question's wording depends on whether one or
  // several files are selected, and answering No must leave everything as it was.
  const TCase cases[] = {
      {"one file, No", 1, {"dl/Cats/b.jpg"}, "Delete this file?", IDNO, false, ""},
      {"one file, Yes: the previous sibling", 1, {"dl/Cats/b.jpg"}, "Delete this file?", IDYES, true, "dl/Cats/a.jpg"},
      {"the first file: its next sibling", 0, {"dl/Cats/a.jpg"}, "", 0, true, "dl/Cats/b.jpg"},
      {"two files", 1, {"dl/Cats/a.jpg", "dl/Cats/b.jpg"}, "Delete this files?", IDYES, true, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one temporary folder, so the files of the case before are cleared away
    // first. Quit at the end of the loop closes the window, so the next StartWith begins with a
    // new one and reads the switch just written.
    fs::remove_all(Path("dl"));
    WriteSettingDWord("ConfirmDelPFiles", static_cast<uint32_t>(c.confirm));
    StartWith({"dl/Cats/a.jpg", "dl/Cats/b.jpg", "dl/Cats/c.jpg"});
    Select(c.targets);
    if (*c.question != '\0') Script().ExpectMessage(c.question, c.answer);
    Page().ViewerMenu().Item(kItemDelete)->trigger();
    ASSERT_TRUE(Script().Verify());
    for (const std::string& target : c.targets) {
      // The list shows bare names: "dl/Cats/b.jpg" gives "b.jpg", the part after the last slash.
      const std::string name = target.substr(target.rfind('/') + 1);
      EXPECT_EQ(There(target), !c.deleted) << target;
      EXPECT_EQ(HasRow(target), !c.deleted) << target;
      EXPECT_EQ(Node(target) != nullptr, !c.deleted) << target;
      EXPECT_EQ(ListHas(name), !c.deleted) << target;
    }
    EXPECT_TRUE(There("dl/Cats/c.jpg"));
    if (*c.next != '\0') {
      EXPECT_EQ(Current(), Path(c.next));
    }
    Quit();
  }
}

TEST_F(ResultsFilesWindowTest, DeletingAFolderTakesItsRowsItemsAndEmptiedSubfolders) {
  // These three files have no row in the file map, yet they lie inside the folder to be deleted.
  // The folder can only disappear from the disk if they go too, so the check on dl/Cats/host/a
  // covers them as well.
  WriteFile("dl/Cats/host/a/b/descr.qn3", "service");
  WriteFile("dl/Cats/host/a/Thumbs.db", "cache");
  WriteFile("dl/Cats/host/a/b/deep.jpg.primary", "companion");
  StartWith({"dl/Cats/host/a/b/deep.jpg", "dl/Cats/host/a/top.png", "dl/Cats/host/keep.jpg"});
  Select({"dl/Cats/host/a"});
  Page().Files().tbnDeleteClick();
  EXPECT_FALSE(There("dl/Cats/host/a"));
  EXPECT_TRUE(There("dl/Cats/host/keep.jpg"));
  EXPECT_FALSE(HasRow("dl/Cats/host/a/b/deep.jpg"));
  EXPECT_FALSE(HasRow("dl/Cats/host/a/top.png"));
  EXPECT_TRUE(HasRow("dl/Cats/host/keep.jpg"));
  EXPECT_FALSE(ListHas("deep.jpg"));
  EXPECT_FALSE(ListHas("top.png"));
  EXPECT_TRUE(ListHas("keep.jpg"));
  EXPECT_EQ(Node("dl/Cats/host/a"), nullptr);
  // Nothing of host/a is left to show, so its sibling keep.jpg becomes the current node.
  EXPECT_EQ(Current(), Path("dl/Cats/host/keep.jpg"));
}

TEST_F(ResultsFilesWindowTest, DeletingWhatIsGoneFromTheDiskTakesItsRowsAlong) {
  StartWith({"dl/Cats/gone/a.jpg", "dl/Cats/gone/b.jpg", "dl/Cats/lost.jpg", "dl/Cats/kept.jpg"});
  // Removed only after StartWith, which writes the files it lists. The table, the tree and the
  // list still know them at this point, and the delete must clear those entries although there is
  // nothing on the disk to remove.
  fs::remove_all(Path("dl/Cats/gone"));
  fs::remove(Path("dl/Cats/lost.jpg"));
  Select({"dl/Cats/gone", "dl/Cats/lost.jpg"});
  Page().Files().tbnDeleteClick();
  // Compares the complete list of rows, so a leftover row, a duplicate or a wrongly removed
  // kept.jpg would each fail here.
  EXPECT_EQ(Rows(), (std::vector<std::string>{Path("dl/Cats/kept.jpg")}));
  EXPECT_EQ(Node("dl/Cats/gone"), nullptr);
  EXPECT_EQ(Node("dl/Cats/lost.jpg"), nullptr);
  EXPECT_FALSE(ListHas("a.jpg"));
  EXPECT_TRUE(ListHas("kept.jpg"));
}

TEST_F(ResultsFilesWindowTest, TheDeleteKeyOnTheTreeAndTheListReachesDelete) {
  struct TCase {
    const char* what;
    bool list;
  };
  for (const TCase& c : {TCase{"tree", false}, TCase{"plain list", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Path("dl"));
    StartWith({"dl/Cats/a.jpg", "dl/Cats/b.jpg"});
    Select({"dl/Cats/b.jpg"});
    QWidget* widget = Page().ProjectMap();
    if (c.list) {
      // The plain list is brought to the front before it takes the focus, and b.jpg is made its
      // current item, because the key acts on the list's own item there and not on a node picked
      // by the pointer.
      Action("tbnList")->trigger();
      widget = Page().PlainList();
      const QList<QListWidgetItem*> items = Page().PlainList()->findItems("b.jpg", Qt::MatchFixedString);
      ASSERT_EQ(items.size(), 1);
      Page().PlainList()->setCurrentItem(items.front());
    }
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Delete);
    EXPECT_FALSE(There("dl/Cats/b.jpg"));
    EXPECT_TRUE(There("dl/Cats/a.jpg"));
    Quit();
  }
}

TEST_F(ResultsFilesWindowTest, DeletingTheOnlyProjectLeavesTheResultsCommandsOff) {
  // The project has a switch of its own. ConfirmDelPFiles stays at 0 from SetUp, so the one
  // question scripted below is the project's.
  WriteSettingDWord("ConfirmDel", 1);
  TMainForm& form = StartWith({"dl/Cats/a.jpg"});
  Select({""});
  // Only the project node selected in the tree: only the project question.
  Script().ExpectMessage("Do you want to delete this Project?", IDYES);
  Page().Files().tbnDeleteClick();
  ASSERT_TRUE(Script().Verify());
  EXPECT_FALSE(fs::exists(Xml("Cats")));
  EXPECT_TRUE(There("dl/Cats/a.jpg"));  // saved files stay
  EXPECT_EQ(Tree().NodeCount(), 0);
  // With no project left these commands have nothing to work on and must be off, while Restore1
  // below has to stay on. The name is checked for null first, so a renamed action is reported by
  // name and not met as a null pointer.
  for (const char* name : {"tbnDelete", "tbnMove", "tbnSave1", "tbnZoomin", "tbnRotateleft", "Backup1"}) {
    ASSERT_NE(Action(name), nullptr) << name;
    EXPECT_FALSE(Action(name)->isEnabled()) << name;
  }
  EXPECT_FALSE(form.findChild<QMenu*>(QStringLiteral("Download1"))->isEnabled());
  EXPECT_TRUE(Action("Restore1")->isEnabled());
  EXPECT_FALSE(vt::testing::GrabPng(form, "results-after-project-delete").isNull());
}

// --- files outside the download folder ---------------------------------------------

TEST_F(ResultsFilesWindowTest, AFileOutsideTheDownloadFolderSurvivesDeleteAndMove) {
  // Written before StartWith so that it keeps the text "not ours". The file is then listed in the
  // map like any other, which shows that a row alone does not allow a command to touch it: the
  // path must also lie within the download folder.
  WriteFile("outside/victim.jpg", "not ours");
  StartWith({"dl/Cats/a.jpg", "outside/victim.jpg"});
  TMapNode* victim = Node("outside/victim.jpg");
  ASSERT_NE(victim, nullptr);

  Select({"outside/victim.jpg"});
  Page().Files().tbnDeleteClick();
  EXPECT_TRUE(There("outside/victim.jpg"));
  EXPECT_TRUE(HasRow("outside/victim.jpg"));
  EXPECT_NE(Node("outside/victim.jpg"), nullptr);
  EXPECT_TRUE(Logged(Path("outside/victim.jpg") + " lies outside the download folder"));

  // The move must log the same sentence as the delete did. Without clearing, the line left by the
  // delete would satisfy the second check.
  SessionLog()->Clear();
  Select({"outside/victim.jpg"});
  ChooseFolder("moved");
  Page().Files().tbnMoveClick();
  ASSERT_TRUE(Script().Verify());
  EXPECT_TRUE(There("outside/victim.jpg"));
  EXPECT_FALSE(There("moved/victim.jpg"));
  EXPECT_TRUE(HasRow("outside/victim.jpg"));
  EXPECT_TRUE(Logged(Path("outside/victim.jpg") + " lies outside the download folder"));
}

// --- Export -------------------------------------------------------------------------

TEST_F(ResultsFilesWindowTest, ExportingOnePictureAsksForAFileAndWritesItUnderItsOwnName) {
  // The label takes the extension in capitals and the pattern takes it in small letters, whatever
  // the file name uses: "Clip.Mp4" gives "MP4 Files|*mp4".
  EXPECT_EQ(ExportFilter("one.jpg", false), "JPG Files|*jpg");
  EXPECT_EQ(ExportFilter("Clip.Mp4", false), "MP4 Files|*mp4");
  TMainForm& form = StartWith({"dl/Cats/one.jpg"});
  fs::create_directories(Path("out"));
  TPromptAnswer answer;
  // Only the folder of the chosen path counts. The answer names "another name.jpg", but the file
  // is written as out/one.jpg, and "out/" with its slash is remembered as the last used folder.
  answer.Files = {Path("out/another name.jpg")};
  Script().Expect(TPromptKind::kSaveFile, "Export to", answer);
  Select({"dl/Cats/one.jpg"});
  MenuItem(kItemExport)->trigger();
  ASSERT_TRUE(Script().Verify());
  EXPECT_EQ(ReadFile(Path("out/one.jpg")), "saved dl/Cats/one.jpg");
  EXPECT_FALSE(There("out/another name.jpg"));
  EXPECT_EQ(form.LastUsedFolder(), Path("out") + "/");

  // A cancelled dialog keeps the folder the dialogs start in.
  TPromptAnswer cancel;
  cancel.Accepted = false;
  Script().Expect(TPromptKind::kSaveFile, "Export to", cancel);
  MenuItem(kItemExport)->trigger();
  ASSERT_TRUE(Script().Verify());
  EXPECT_EQ(form.LastUsedFolder(), Path("out") + "/");
}

TEST_F(ResultsFilesWindowTest, ExportingSeveralFilesOrAFolderAsksForAFolder) {
  WriteFile("dl/Cats/host/sub/descr.qn3", "service");
  WriteFile("dl/Cats/host/sub/Thumbs.db", "cache");
  StartWith({"dl/Cats/a.jpg", "dl/Cats/b.jpg", "dl/Cats/host/sub/deep.jpg", "dl/Cats/host/top.jpg"});
  ChooseFolder("two");
  Select({"dl/Cats/a.jpg", "dl/Cats/b.jpg"});
  Page().Files().tbnSave1Click();
  ASSERT_TRUE(Script().Verify());
  EXPECT_TRUE(There("two/a.jpg"));
  EXPECT_TRUE(There("two/b.jpg"));

  ChooseFolder("folder");
  // A folder keeps its own name below the destination: dl/Cats/host exported to "folder" gives
  // folder/host/sub/deep.jpg. Single files, as in the step before, land directly in the chosen
  // folder.
  Select({"dl/Cats/host"});
  Page().Files().tbnSave1Click();
  ASSERT_TRUE(Script().Verify());
  EXPECT_EQ(ReadFile(Path("folder/host/sub/deep.jpg")), "saved dl/Cats/host/sub/deep.jpg");
  EXPECT_TRUE(There("folder/host/top.jpg"));
  EXPECT_FALSE(There("folder/host/sub/descr.qn3"));
  EXPECT_FALSE(There("folder/host/sub/Thumbs.db"));
  EXPECT_TRUE(There("dl/Cats/host/sub/deep.jpg"));  // a copy: the source stays
}

TEST_F(ResultsFilesWindowTest, ExportingTheProjectNodeCopiesItsArchiveAsItStandsNow) {
  TMainForm& form = StartWith({"dl/Cats/a.jpg"});
  ChooseFolder("backup");
  Select({""});
  Page().Files().tbnSave1Click();
  ASSERT_TRUE(Script().Verify());
  ASSERT_TRUE(There("backup/Cats.vtp"));
  // The export must leave the file map open, because the window goes on working with it.
  EXPECT_TRUE(form.ResultsTables()->FileMapActive());
  // The copy holds the row stored since the project was opened.
  fs::remove(Archive("Cats"));
  // The table files are removed along with the archive, so the row checked at the end can only
  // come out of the exported copy. If they stayed, the test would pass even with an archive that
  // lacks the row.
  for (const char* ext : {".dat", ".idx", ".blb"}) fs::remove(ProjectsFolder() + "Cats" + ext);
  form.ResultsTables()->DeactivateDB();
  fs::copy_file(Path("backup/Cats.vtp"), Archive("Cats"));
  UnZipProject(Archive("Cats"));
  ASSERT_TRUE(form.ResultsTables()->ActivateDB(ProjectsFolder(), "Cats", 1));
  EXPECT_TRUE(HasRow("dl/Cats/a.jpg"));
}

// --- Move ---------------------------------------------------------------------------

TEST_F(ResultsFilesWindowTest, MovingAFileTakesItsRowAlongAndShowsItAtTopLevel) {
  // A path longer than 250 bytes moves as well.
  const std::string longName = std::string(120, 'x') + "/" + std::string(120, 'y') + ".jpg";
  TMainForm& form = StartWith({"dl/Cats/a.jpg", "dl/Cats/b.jpg", "dl/Cats/" + longName});
  ChooseFolder("moved");
  Select({"dl/Cats/b.jpg"});
  MenuItem(kItemMove)->trigger();
  ASSERT_TRUE(Script().Verify());
  EXPECT_FALSE(There("dl/Cats/b.jpg"));
  EXPECT_EQ(ReadFile(Path("moved/b.jpg")), "saved dl/Cats/b.jpg");
  EXPECT_FALSE(HasRow("dl/Cats/b.jpg"));
  EXPECT_TRUE(HasRow("moved/b.jpg"));
  EXPECT_EQ(Node("dl/Cats/b.jpg"), nullptr);
  TMapNode* moved = Node("moved/b.jpg");
  ASSERT_NE(moved, nullptr);
  // The new place is outside the project's download folder, so the node stands beside the root at
  // top level and not beneath it.
  EXPECT_EQ(moved->parent(), nullptr);
  // The plain list's item is the moved file's.
  const QList<QListWidgetItem*> items = Page().PlainList()->findItems("b.jpg", Qt::MatchFixedString);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(Tree().NodeOfItem(items.front()), moved);
  EXPECT_EQ(Current(), Path("dl/Cats/a.jpg"));
  EXPECT_EQ(form.LastUsedFolder(), Path("moved") + "/");

  const std::string deep = Path("dl/Cats/" + longName);
  // The relative part alone makes 253 bytes: 8 for "dl/Cats/", 120 for the folder, a slash, and
  // 124 for the file name. No single name comes near the 255 bytes that common file systems allow,
  // so only the total length is put to the test.
  ASSERT_GT(deep.size(), 250u);
  ChooseFolder("moved");
  Select({"dl/Cats/" + longName});
  Page().Files().tbnMoveClick();
  ASSERT_TRUE(Script().Verify());
  // Only the file's own name goes along; the folder of 120 letters above it is dropped, as with
  // any single file.
  const std::string target = Path("moved/") + std::string(120, 'y') + ".jpg";
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(deep));
  const std::vector<std::string> rows = Rows();
  EXPECT_NE(std::find(rows.begin(), rows.end(), target), rows.end());
  EXPECT_EQ(std::find(rows.begin(), rows.end(), deep), rows.end());
}

TEST_F(ResultsFilesWindowTest, MovingAFolderMirrorsItAtTopLevelWithoutDescriptionFiles) {
  // The description file has no row, but the emptied source folder must vanish even so, and the
  // mirrored folder must not show a node for it.
  WriteFile("dl/Cats/host/sub/descr.qn3", "service");
  StartWith({"dl/Cats/host/sub/deep.jpg", "dl/Cats/host/top.jpg", "dl/Cats/other.jpg"});
  ChooseFolder("moved");
  Select({"dl/Cats/host"});
  Page().Files().tbnMoveClick();
  ASSERT_TRUE(Script().Verify());
  EXPECT_FALSE(There("dl/Cats/host"));
  EXPECT_TRUE(There("moved/host/sub/deep.jpg"));
  EXPECT_TRUE(There("moved/host/top.jpg"));
  EXPECT_TRUE(HasRow("moved/host/sub/deep.jpg"));
  EXPECT_FALSE(HasRow("dl/Cats/host/top.jpg"));
  EXPECT_EQ(Node("dl/Cats/host"), nullptr);
  TMapNode* top = Node("moved/host");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->parent(), nullptr);
  EXPECT_NE(Node("moved/host/sub/deep.jpg"), nullptr);
  EXPECT_EQ(Node("moved/host/sub/descr.qn3"), nullptr);
  EXPECT_EQ(Current(), Path("dl/Cats/other.jpg"));
}

TEST_F(ResultsFilesWindowTest, AFileWhoseCopyFailsStaysWithItsNodeAndRow) {
  StartWith({"dl/Cats/host/ok.jpg", "dl/Cats/host/stuck.jpg"});
  // The copy of stuck.jpg cannot be written: a folder has its name there.
  fs::create_directories(Path("moved/host/stuck.jpg"));
  ChooseFolder("moved");
  Select({"dl/Cats/host"});
  Page().Files().tbnMoveClick();
  ASSERT_TRUE(Script().Verify());
  // A failure is handled file by file: ok.jpg has moved and stays moved, while stuck.jpg keeps its
  // source, row, node and list item. The source may therefore go only after its copy has
  // succeeded. The log must name the file left behind.
  EXPECT_TRUE(There("moved/host/ok.jpg"));
  EXPECT_FALSE(There("dl/Cats/host/ok.jpg"));
  EXPECT_TRUE(HasRow("moved/host/ok.jpg"));
  EXPECT_EQ(ReadFile(Path("dl/Cats/host/stuck.jpg")), "saved dl/Cats/host/stuck.jpg");
  EXPECT_TRUE(HasRow("dl/Cats/host/stuck.jpg"));
  EXPECT_NE(Node("dl/Cats/host/stuck.jpg"), nullptr);
  EXPECT_TRUE(ListHas("stuck.jpg"));
  EXPECT_TRUE(Logged("stuck.jpg"));
}

// --- the pop-up menu ----------------------------------------------------------------

TEST_F(ResultsFilesWindowTest, TheTreesMenuShowsTheItemsOfTheNodeUnderThePointer) {
  TMainForm& form = StartWith({"dl/Cats/host/pic.jpg", "dl/Cats/host/web.jpg", "dl/Cats/host/notes.txt"});
  TFileMapEntry entry;
  entry.Path = Path("dl/Cats/host/web.jpg");
  // The "big:" in front of the address is what sets this picture apart from pic.jpg and brings up
  // the two download items.
  entry.URL = "big:http://127.0.0.1:1/web.jpg";
  form.ResultsTables()->StoreFileMapEntry(entry);
  // Items under a collapsed parent have no rectangle in the view, so the pointer position computed
  // below needs the root and the folder open.
  Tree().Root()->setExpanded(true);
  Node("dl/Cats/host")->setExpanded(true);
  struct TCase {
    const char* what;
    const char* node;  // "" for the root
    bool shift;
    std::vector<int> shown;
  };
  // Shown for a node of any kind tried here, the root included. A case lists only what comes on
  // top of these, and a position in neither list must be hidden, so a new menu item makes the test
  // fail until it is entered here.
  const std::vector<int> always = {kItemExport, kItemMove, kItemRename, kItemDelete, kItemProperties};
  const TCase cases[] = {
      {"a folder", "dl/Cats/host", false, {}},
      {"the root with Shift", "", true, {kItemCopySettings}},
      {"the root", "", false, {}},
      {"a picture",
       "dl/Cats/host/pic.jpg",
       false,
       {kItemZoomIn, kItemZoomOut, kItemRotateLeft, kItemRotateRight, kItemOpen}},
      {"a web-search picture",
       "dl/Cats/host/web.jpg",
       false,
       {kItemZoomIn, kItemZoomOut, kItemRotateLeft, kItemRotateRight, kItemOpen, kItemDownloadFull,
        kItemDownloadAllFull}},
      {"another file", "dl/Cats/host/notes.txt", false, {kItemOpen}},
  };
  QTreeWidget& tree = *Page().ProjectMap();
  QMenu* menu = Page().ViewerMenu().Menu();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMapNode* node = *c.node == '\0' ? Tree().Root() : Node(c.node);
    ASSERT_NE(node, nullptr);
    tree.scrollToItem(node);
    const QPoint at = tree.visualItemRect(node).center();
    // The event goes to the viewport with a point in the viewport's coordinates, as a real right
    // click would. sendEvent returns after it is handled, so the menu can be checked at once.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree.viewport()->mapToGlobal(at),
                            c.shift ? Qt::ShiftModifier : Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &event);
    ASSERT_TRUE(menu->isVisible());
    for (int position = 0; position < kViewerMenuItemCount; ++position) {
      const bool expected = std::count(always.begin(), always.end(), position) > 0 ||
                            std::count(c.shown.begin(), c.shown.end(), position) > 0;
      EXPECT_EQ(MenuItem(position)->isVisible(), expected) << position;
    }
    if (MenuItem(kItemDownloadFull)->isVisible()) {
      EXPECT_TRUE(MenuItem(kItemDownloadFull)->isEnabled());
      EXPECT_TRUE(MenuItem(kItemDownloadAllFull)->isEnabled());
    }
    if (*c.node != '\0') {
      EXPECT_EQ(Current(), Path(c.node));
    }
    menu->close();
  }
  // While the project downloads, the download items show but are off.
  engine::TDClass* project = ProjectOfNode(form.ProjectTree()->currentItem());
  ASSERT_NE(project, nullptr);
  SetQueueCount(*project, 1);
  const QPoint at = tree.visualItemRect(Node("dl/Cats/host/web.jpg")).center();
  QContextMenuEvent web(QContextMenuEvent::Mouse, at, tree.viewport()->mapToGlobal(at));
  QApplication::sendEvent(tree.viewport(), &web);
  // The menu sets its items when it opens, so the count can go back to 0 before the checks. Doing
  // it here also keeps a failed ASSERT from leaving the project marked as busy.
  SetQueueCount(*project, 0);
  ASSERT_TRUE(menu->isVisible());
  EXPECT_TRUE(MenuItem(kItemDownloadFull)->isVisible());
  EXPECT_FALSE(MenuItem(kItemDownloadFull)->isEnabled());
  EXPECT_FALSE(MenuItem(kItemDownloadAllFull)->isEnabled());
  menu->close();

  // The menu key opens it on the current node.
  Select({"dl/Cats/host/notes.txt"});
  // The key event goes to the tree itself, and its point (1, 1) must not decide the node. The
  // items shown have to be those of the current node, notes.txt: Open but no zoom.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(1, 1), tree.mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(&tree, &key);
  ASSERT_TRUE(menu->isVisible());
  EXPECT_TRUE(MenuItem(kItemOpen)->isVisible());
  EXPECT_FALSE(MenuItem(kItemZoomIn)->isVisible());
  EXPECT_FALSE(vt::testing::GrabPng(*menu, "viewer-popup-menu").isNull());
  menu->close();
}

TEST_F(ResultsFilesWindowTest, ZoomAndRotationFromTheMenuStopAtTheirLimits) {
  TMainForm& form = StartWith({"dl/Cats/pic.jpg"});
  Select({"dl/Cats/pic.jpg"});
  TResultsTables& tables = *form.ResultsTables();
  const std::string path = Path("dl/Cats/pic.jpg");
  // Twenty steps are more than either limit needs, so the value read back from the table is the
  // limit itself: 4.0 going up, then 0.25 coming down.
  for (int i = 0; i < 20; ++i) MenuItem(kItemZoomIn)->trigger();
  EXPECT_DOUBLE_EQ(tables.GetFileMapScale(path), 4.0);
  for (int i = 0; i < 20; ++i) MenuItem(kItemZoomOut)->trigger();
  EXPECT_DOUBLE_EQ(tables.GetFileMapScale(path), 0.25);
  std::vector<double> angles;
  for (int i = 0; i < 4; ++i) {
    MenuItem(kItemRotateLeft)->trigger();
    angles.push_back(tables.GetFileMapRotateAngle(path));
  }
  // A left turn adds 90, and the fourth brings 360 back to 0. The right turn that follows
  // subtracts 90 from that 0 and is stored as -90, not as 270.
  EXPECT_EQ(angles, (std::vector<double>{90, 180, 270, 0}));
  MenuItem(kItemRotateRight)->trigger();
  EXPECT_DOUBLE_EQ(tables.GetFileMapRotateAngle(path), -90);
}

TEST_F(ResultsFilesWindowTest, ThePlainListsMenuActsOnTheItemUnderThePointer) {
  StartWith({"dl/Cats/host/a.jpg", "dl/Cats/host/b.jpg"});
  // a.jpg is selected on purpose while the menu opens over b.jpg. The target index must name
  // b.jpg, and the delete must take it and spare the selected file.
  Select({"dl/Cats/host/a.jpg"});
  Action("tbnList")->trigger();
  QListWidget& list = *Page().PlainList();
  const QList<QListWidgetItem*> items = list.findItems("b.jpg", Qt::MatchFixedString);
  ASSERT_EQ(items.size(), 1);
  const QPoint at = list.visualItemRect(items.front()).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
  QApplication::sendEvent(list.viewport(), &event);
  QMenu* menu = Page().ViewerMenu().Menu();
  ASSERT_TRUE(menu->isVisible());
  for (int position : {kItemZoomIn, kItemRotateRight, kItemOpen, kItemProperties}) {
    EXPECT_TRUE(MenuItem(position)->isVisible()) << position;
  }
  EXPECT_FALSE(MenuItem(kItemCopySettings)->isVisible());
  EXPECT_FALSE(MenuItem(kItemDownloadFull)->isVisible());
  EXPECT_EQ(Tree().MapTargetIndex(), Tree().AbsoluteIndex(Node("dl/Cats/host/b.jpg")));
  ClickItem(kItemDelete);
  EXPECT_FALSE(There("dl/Cats/host/b.jpg"));
  EXPECT_TRUE(There("dl/Cats/host/a.jpg"));
  EXPECT_FALSE(ListHas("b.jpg"));

  // The menu key opens it on the current item.
  const QList<QListWidgetItem*> left = list.findItems("a.jpg", Qt::MatchFixedString);
  ASSERT_EQ(left.size(), 1);
  list.setCurrentItem(left.front());
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(1, 1), list.mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(&list, &key);
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(Tree().MapTargetIndex(), Tree().AbsoluteIndex(Node("dl/Cats/host/a.jpg")));
  menu->close();
}

TEST_F(ResultsFilesWindowTest, TheThumbnailListsMenuAndDeleteKeyActOnItsSelectedItems) {
  StartWith({"dl/Cats/host/a.jpg", "dl/Cats/host/b.jpg", "dl/Cats/host/c.jpg"});
  Select({"dl/Cats/host"});
  TThumbnailList& thumbnails = Page().ThumbnailList();
  ASSERT_EQ(thumbnails.ItemCount(), 3);
  const int b = thumbnails.IndexOfNode(Node("dl/Cats/host/b.jpg"));
  ASSERT_GE(b, 0);
  // Opens the menu through the list's own handler with an item index; the screen point only says
  // where the menu appears.
  thumbnails.ItemContextMenu(b, form_->mapToGlobal(QPoint(300, 300)));
  QMenu* menu = Page().ViewerMenu().Menu();
  ASSERT_TRUE(menu->isVisible());
  EXPECT_TRUE(MenuItem(kItemZoomIn)->isVisible());
  EXPECT_FALSE(MenuItem(kItemCopySettings)->isVisible());
  ClickItem(kItemDelete);
  EXPECT_FALSE(There("dl/Cats/host/b.jpg"));
  EXPECT_TRUE(There("dl/Cats/host/a.jpg"));
  EXPECT_FALSE(HasRow("dl/Cats/host/b.jpg"));
  // The folder stays shown, without the deleted file.
  EXPECT_EQ(Current(), Path("dl/Cats/host"));
  EXPECT_EQ(thumbnails.ItemCount(), 2);

  // Looked up again after the delete, since removing b.jpg can shift the positions of the items
  // behind it.
  const int c = thumbnails.IndexOfNode(Node("dl/Cats/host/c.jpg"));
  ASSERT_GE(c, 0);
  thumbnails.SelectItem(c);
  QWidget* view = thumbnails.ThumbnailView();
  ASSERT_NE(view, nullptr);
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_FALSE(There("dl/Cats/host/c.jpg"));
  EXPECT_TRUE(There("dl/Cats/host/a.jpg"));
  EXPECT_EQ(thumbnails.ItemCount(), 1);
}

TEST_F(ResultsFilesWindowTest, MovingTheProjectNodeMovesOnlyTheProjectsOwnFiles) {
  TMainForm& form = StartWith({"dl/Cats/a.jpg"});
  // Read before the move, because the file leaves its old place and its content is compared at the
  // new one.
  const std::string xml = ReadFile(Xml("Cats"));
  ChooseFolder("elsewhere");
  // The root comes first and is current, with a saved file selected as well. The move handles the
  // project and then stops, so a.jpg stays where it is.
  Select({"", "dl/Cats/a.jpg"});
  Page().Files().tbnMoveClick();
  ASSERT_TRUE(Script().Verify());
  EXPECT_EQ(ReadFile(Path("elsewhere/Cats.xml")), xml);
  EXPECT_TRUE(There("elsewhere/Cats.vtp"));
  EXPECT_FALSE(fs::exists(Xml("Cats")));
  // The saved files stay, and so does the later target.
  EXPECT_TRUE(There("dl/Cats/a.jpg"));
  EXPECT_FALSE(There("elsewhere/a.jpg"));
  // The project tree must point to the moved file, and the file map must be open again with its
  // rows, so that work can go on from the new place.
  EXPECT_EQ(form.ProjectTree()->currentItem()->text(0).toStdString(), Path("elsewhere/Cats.xml"));
  EXPECT_TRUE(form.ResultsTables()->FileMapActive());
  EXPECT_TRUE(HasRow("dl/Cats/a.jpg"));
}

}  // namespace
}  // namespace vt::ui
