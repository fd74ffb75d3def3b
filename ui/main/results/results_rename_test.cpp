// Renaming from the results through a real main window: files and folders
// by F2 and the name prompt, labels edited in place, the project itself,
// and the names that are refused or fail on disk, after which everything
// must be as it was.
#include "ui/main/results/results_rename.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMediaPlayer>
#include <QProcess>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "foundation/text/text_helpers.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/main/media/flv_player.h"
#include "ui/main/media/media_players.h"
#include "ui/main/results/results_fixture.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/results/small_project_fixture.h"
#include "ui/main/results/thumbnail_list.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

using RenameWindowTest = vt::testing::TSmallProjectTest;

TEST_F(RenameWindowTest, AFileRenamedByF2FollowsOnDiskInTheTreeTheRowsTheListAndTheStatusLine) {
  OpenProject();
  TMapNode* node = NodeOf("x/a.jpg");
  ASSERT_NE(node, nullptr);
  // Taken before the rename for comparison with the value read afterwards. PathToTree follows a
  // path cache row only when its handle is above 0, so the test stops here if the folder has no
  // usable row.
  const int64_t folderHandle = Tables().GetPathCacheParent(Path("dl/x/"));
  ASSERT_GT(folderHandle, 0);
  // The marker gives the row a value that a freshly made row would not have. Finding it under
  // b.jpg later proves that the row was carried over, not deleted and added again.
  Tables().SetFileMapURL(Path("dl/x/a.jpg"), "http://127.0.0.1/marker");

  RenameByKey(node, "Type new filename into box", "b.jpg");
  EXPECT_TRUE(Script().Verify());
  Settle();

  EXPECT_FALSE(OnDisk("x/a.jpg"));
  EXPECT_TRUE(OnDisk("x/b.jpg"));
  EXPECT_EQ(node->Caption(), "b.jpg");
  // The same node object must answer for the new path. Path cache rows refer to nodes by handle,
  // so a rename that replaced the node would leave such rows pointing at nothing.
  EXPECT_EQ(NodeOf("x/b.jpg"), node);
  // The row moved with its values.
  EXPECT_FALSE(Tables().FileMapHasPath(Path("dl/x/a.jpg")));
  EXPECT_TRUE(Tables().FileMapHasPath(Path("dl/x/b.jpg")));
  EXPECT_EQ(Tables().GetFileMapURL(Path("dl/x/b.jpg")), "http://127.0.0.1/marker");
  const QListWidget& list = *Page().PlainList();
  EXPECT_EQ(list.findItems(QStringLiteral("b.jpg"), Qt::MatchExactly).size(), 1);
  EXPECT_TRUE(list.findItems(QStringLiteral("a.jpg"), Qt::MatchExactly).isEmpty());
  EXPECT_TRUE(form_->StatusBar()->currentMessage().startsWith(QStringLiteral("b.jpg: ")))
      << form_->StatusBar()->currentMessage().toStdString();
  // The folder's cache row still names the folder's node.
  EXPECT_EQ(Tables().GetPathCacheParent(Path("dl/x/")), folderHandle);

  // A change of letter case alone is a rename too.
  RenameByKey(node, "filename", "B.JPG");
  EXPECT_TRUE(Script().Verify());
  EXPECT_TRUE(OnDisk("x/B.JPG"));
  // The old spelling has to be gone as well, which can be told only on a file system that
  // distinguishes b.jpg from B.JPG.
  EXPECT_FALSE(OnDisk("x/b.jpg"));
  EXPECT_TRUE(Tables().FileMapHasPath(Path("dl/x/B.JPG")));
}

TEST_F(RenameWindowTest, AFolderRenamedRewritesEveryDescendantNodeRowAndCacheEntry) {
  OpenProject();
  TMapNode* x = NodeOf("x");
  TMapNode* sub = NodeOf("x/sub");
  ASSERT_NE(x, nullptr);
  ASSERT_NE(sub, nullptr);
  // Both recorders write into one list, so the final comparison checks the order of the two calls
  // as well as their arguments. They take the place of the page's own hooks for this test.
  std::vector<std::string> released;
  Page().Rename().Hooks().ReleasePlayers = [&] { released.push_back("release"); };
  Page().Rename().Hooks().ReopenPlayers = [&](const std::string& from, const std::string& to) {
    released.push_back(from + ">" + to);
  };

  RenameByKey(x, "Type new foldername into box", "y");
  EXPECT_TRUE(Script().Verify());

  EXPECT_TRUE(OnDisk("y/sub/c.jpg"));
  EXPECT_FALSE(OnDisk("x"));
  EXPECT_EQ(x->Caption(), "y");
  // A std::function, because the check calls itself for each child and a plain lambda cannot name
  // itself. The rfind with position 0 is a "starts with" test: "dl/y/sub/" passes for "dl/y/",
  // while "dl/x/sub/" does not.
  std::function<void(TMapNode*)> check = [&](TMapNode* node) {
    for (int i = 0; i < node->childCount(); ++i) {
      TMapNode* child = node->ChildNode(i);
      EXPECT_EQ(child->Folder().rfind(Path("dl/y/"), 0), 0u) << child->Caption() << " in " << child->Folder();
      EXPECT_TRUE(fs::exists(TResultsTree::GetMapNodePath(child))) << TResultsTree::GetMapNodePath(child);
      check(child);
    }
  };
  check(x);
  // The prefix test above would also accept "dl/y/" for c.jpg. This one demands the level in
  // between, so a rename that gave every descendant the same folder would fail.
  EXPECT_EQ(sub->ChildNode(0)->Folder(), Path("dl/y/sub/"));
  // Compared as a set, so the order in which the table returns its rows does not matter. The whole
  // content is named, which also catches rows left behind under dl/x/.
  const std::vector<std::string> rows = Tables().FileMapPaths();
  EXPECT_EQ(
      std::set<std::string>(rows.begin(), rows.end()),
      (std::set<std::string>{Path("dl/other.jpg"), Path("dl/y/a.jpg"), Path("dl/y/d.bin"), Path("dl/y/sub/c.jpg")}));
  // The cache names the same nodes under the new folders, nothing under the
  // old ones.
  EXPECT_EQ(Tables().GetPathCacheParent(Path("dl/y/")), x->Handle());
  // A nested folder has a cache row of its own, keyed by its full path. Renaming x to y must
  // therefore rewrite the row of dl/x/sub/ too, with the handle of sub unchanged.
  EXPECT_EQ(Tables().GetPathCacheParent(Path("dl/y/sub/")), sub->Handle());
  EXPECT_EQ(Tables().GetPathCacheParent(Path("dl/x/")), -1);
  EXPECT_EQ(Tables().GetPathCacheParent(Path("dl/x/sub/")), -1);
  // A file saved later into the renamed folder joins its node.
  vt::testing::WriteFixtureFile(Path("dl/y/sub/e.bin"), "e");
  Page().AddSavedFile(Path("dl/y/sub/e.bin"), Path("dl"), false);
  // sub held only c.jpg, so two children mean that e.bin was hung under this very node and not
  // under a second folder node of the same name.
  EXPECT_EQ(sub->childCount(), 2);
  // The players let go before the disk changed and were told the new name.
  EXPECT_EQ(released, (std::vector<std::string>{"release", Path("dl/x") + ">" + Path("dl/y")}));
}

TEST_F(RenameWindowTest, RefusedNamesShowWhyAndChangeNothing) {
  OpenProject();
  // The ghost file and folder exist on disk but have no nodes, so only a look at the disk can find
  // their names taken. The names d.bin and sub are in the tree as well.
  vt::testing::WriteFixtureFile(Path("dl/x/ghost.jpg"), "not in the tree");
  fs::create_directories(Path("dl/x/ghostdir"));
  TMapNode* node = NodeOf("x/a.jpg");
  ASSERT_NE(node, nullptr);
  struct TCase {
    std::string Name;
    const char* Message;
  };
  // The name with a NUL is built with an explicit length of 3, since a plain literal would end at
  // the NUL and arrive as "a". D.BIN checks that a neighbour's name is compared without regard to
  // letter case.
  const TCase cases[] = {
      {"a/b.jpg", "cannot be a name"},
      {"../a.jpg", "cannot be a name"},
      {"..", "cannot be a name"},
      {".", "cannot be a name"},
      {"", "cannot be a name"},
      {std::string("a\0b", 3), "cannot be a name"},
      {"d.bin", "is taken"},
      {"D.BIN", "is taken"},
      {"sub", "is taken"},
      {"ghost.jpg", "is taken"},
      {"ghostdir", "is taken"},
  };
  // Taken once, after the ghosts were written, and compared after every case. Anything a refused
  // name changed would thus also show in the cases that follow it.
  const std::vector<std::string> before = State();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    RenameByKey(node, "filename", c.Name, c.Message);
    EXPECT_TRUE(Script().Verify());
    EXPECT_EQ(State(), before);
    // The text "not in the tree" is 15 bytes long, so this size shows that a.jpg was not moved
    // over the ghost file.
    EXPECT_EQ(fs::file_size(Path("dl/x/ghost.jpg")), 15u);
  }
}

TEST_F(RenameWindowTest, ARenameThatFailsOnDiskChangesNothing) {
  OpenProject();
  TMapNode* node = NodeOf("x/a.jpg");
  ASSERT_NE(node, nullptr);
  struct TCase {
    const char* What;
    std::string Name;
    // Runs after the name was checked, before the disk rename.
    std::function<void()> Meanwhile;
  };
  // The first name has 304 bytes, beyond the 255 that common Linux file systems allow for one
  // name. It breaks none of the naming rules, so the failure has to come from the disk rename
  // itself.
  const TCase cases[] = {
      {"a name longer than the file system takes", std::string(300, 'n') + ".jpg", [] {}},
      {"the name taken by another program after the check", "late.jpg",
       [this] { vt::testing::WriteFixtureFile(Path("dl/x/late.jpg"), "another program's"); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Taken anew for each case and before the hook runs, so a file the hook creates appears only
    // in the later snapshot.
    const std::vector<std::string> before = State();
    // The release hook is called between the name check and the disk rename, which makes it the
    // one place where the test can slip a file in at the critical moment.
    Page().Rename().Hooks().ReleasePlayers = c.Meanwhile;
    RenameByKey(node, "filename", c.Name, "could not be renamed");
    EXPECT_TRUE(Script().Verify());
    std::vector<std::string> after = State();
    // The test itself put late.jpg on disk, so its line is dropped before comparing. In the first
    // case the file does not exist and nothing is erased.
    std::erase(after, "disk " + Path("dl/x/late.jpg"));
    EXPECT_EQ(after, before);
    EXPECT_EQ(node->Caption(), "a.jpg");
  }
  // The rename must not replace an existing file: had it done so, the content of a.jpg would stand
  // here.
  EXPECT_EQ(ReadFile(Path("dl/x/late.jpg")), "another program's");
}

TEST_F(RenameWindowTest, LabelsEditedInPlaceRenameAndF2DuringAnEditDoesNothing) {
  OpenProject();
  TResultsRename& rename = Page().Rename();
  TMapNode* node = NodeOf("x/a.jpg");
  Select(node);
  QTreeWidget& tree = *Page().ProjectMap();
  tree.editItem(node);
  // Qt creates the label editor as a child of the view's viewport, which is where it can be found
  // while the edit is open.
  auto* editor = tree.viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_FALSE(rename.MapEditIdle());
  // No prompt is expected: F2 in the editor must start nothing.
  const size_t asked = Script().Records().size();
  QTest::keyClick(editor, Qt::Key_F2);
  Settle();
  // The handler is also called directly. It returns true although no command runs: F2 is swallowed
  // during an edit, so it cannot open a prompt for the node whose label is being typed.
  EXPECT_TRUE(rename.ProjectMapKeyDown(Qt::Key_F2, Qt::NoModifier));
  EXPECT_EQ(Script().Records().size(), asked);
  EXPECT_FALSE(rename.MapEditIdle());
  editor->setText(QStringLiteral("e.jpg"));
  QTest::keyClick(editor, Qt::Key_Return);
  Settle();
  EXPECT_TRUE(rename.MapEditIdle());
  EXPECT_TRUE(OnDisk("x/e.jpg"));
  EXPECT_EQ(node->Caption(), "e.jpg");
  EXPECT_TRUE(Tables().FileMapHasPath(Path("dl/x/e.jpg")));

  // An edit given up with Escape leaves the keys working again.
  tree.editItem(node);
  // The editor has to be looked up again, because Qt disposes of the first one after its edit
  // closes and the old pointer must not be used.
  editor = tree.viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Escape);
  Settle();
  // An abandoned edit commits no text, so the idle flag has to come back from the closing of the
  // editor. If it stayed false, the keys of the tree and the plain list would remain dead.
  EXPECT_TRUE(rename.MapEditIdle());
  EXPECT_EQ(node->Caption(), "e.jpg");

  // The plain list's edit renames the item's node; a refused one changes
  // nothing.
  QListWidget& list = *Page().PlainList();
  const QList<QListWidgetItem*> items = list.findItems(QStringLiteral("other.jpg"), Qt::MatchExactly);
  ASSERT_EQ(items.size(), 1);
  // The handler is called as if the edit had just ended. The same item is used again below, so the
  // rename has to update the existing item and not rebuild the list.
  rename.lsvProjectMapEdited(items.front(), "f.jpg");
  EXPECT_TRUE(OnDisk("f.jpg"));
  EXPECT_EQ(items.front()->text(), QStringLiteral("f.jpg"));
  EXPECT_NE(NodeOf("f.jpg"), nullptr);
  const std::vector<std::string> before = State();
  Script().ExpectMessage("cannot be a name", IDOK);
  // With "/" allowed, this name would move the file out of the download folder instead of renaming
  // it there.
  rename.lsvProjectMapEdited(items.front(), "../f.jpg");
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(State(), before);
}

TEST_F(RenameWindowTest, TheProjectRenamedTakesItsArchiveLooseFilesXmlAndRecentEntryAlong) {
  TMainForm& form = OpenProject();
  ASSERT_EQ(Tree().Root()->Caption(), "P");
  RenameByKey(Tree().Root(), "Type new projectname into box", "Q");
  EXPECT_TRUE(Script().Verify());

  EXPECT_TRUE(fs::exists(Archive("Q")));
  EXPECT_FALSE(fs::exists(Archive("P")));
  // The backup of the archive went along.
  EXPECT_TRUE(fs::exists(ProjectsFolder() + "Q.bak"));
  EXPECT_FALSE(fs::exists(ProjectsFolder() + "P.bak"));
  // The loose parts are checked one by one, since any part left under the old name would no longer
  // belong to a project.
  for (const char* extension : {".xml", ".dat", ".idx", ".blb"}) {
    EXPECT_FALSE(fs::exists(ProjectsFolder() + "P" + extension)) << extension;
  }
  EXPECT_TRUE(fs::exists(Xml("Q")));
  EXPECT_EQ(XmlElement("Q", "projectname"), "Q");
  EXPECT_EQ(Tree().Root()->Caption(), "Q");
  EXPECT_EQ(form.ProjectTree()->currentItem()->text(0).toStdString(), Xml("Q"));
  // One entry for Q and none for P: the old entry is replaced, not joined by a second one for the
  // same project.
  EXPECT_EQ(std::count(form.RecentProjectList().begin(), form.RecentProjectList().end(), Xml("Q")), 1);
  EXPECT_EQ(std::count(form.RecentProjectList().begin(), form.RecentProjectList().end(), Xml("P")), 0);
  // The file map is open under the new name with its rows.
  EXPECT_TRUE(Tables().FileMapActive());
  EXPECT_EQ(Tables().FileMapName(), "Q");
  EXPECT_EQ(Tables().FileMapPaths().size(), 4u);

  // Names of other projects and bad names are refused; nothing moves.
  MakeProject("R", "http://127.0.0.1:1/", Path("dl"));
  // "R" and "r" both collide with the project just made, as letter case does not make a name free.
  // The other three are refused as names in themselves.
  for (const char* name : {"R", "r", "a/b", "..", "x:y"}) {
    SCOPED_TRACE(name);
    RenameByKey(Tree().Root(), "projectname", name, "");
    EXPECT_TRUE(Script().Verify());
    EXPECT_EQ(Tree().Root()->Caption(), "Q");
    EXPECT_TRUE(fs::exists(Xml("Q")));
    EXPECT_TRUE(fs::exists(Archive("R")));
  }
}

TEST_F(RenameWindowTest, AProjectRenameThatFailsOnDiskLeavesTheProjectAsItWas) {
  TMainForm& form = OpenProject();
  // Another program takes the name after it was checked.
  Page().Rename().Hooks().ReleasePlayers = [this] { WriteFile("home/My Projects/Q.vtp", "another program's"); };
  RenameByKey(Tree().Root(), "projectname", "Q", "could not be renamed");
  EXPECT_TRUE(Script().Verify());

  EXPECT_EQ(ReadFile(Archive("Q")), "another program's");
  // The failure must not leave the project split in two: no XML may appear under Q while the
  // archive is still called P.
  EXPECT_FALSE(fs::exists(Xml("Q")));
  EXPECT_TRUE(fs::exists(Archive("P")));
  EXPECT_TRUE(fs::exists(Xml("P")));
  EXPECT_EQ(XmlElement("P", "projectname"), "P");
  EXPECT_EQ(Tree().Root()->Caption(), "P");
  EXPECT_EQ(form.ProjectTree()->currentItem()->text(0).toStdString(), Xml("P"));
  EXPECT_EQ(std::count(form.RecentProjectList().begin(), form.RecentProjectList().end(), Xml("P")), 1);
  // The file map has to be open under the old name again after the failure, with its four rows, or
  // later work on the project would have no table to write to.
  EXPECT_TRUE(Tables().FileMapActive());
  EXPECT_EQ(Tables().FileMapName(), "P");
  EXPECT_EQ(Tables().FileMapPaths().size(), 4u);
}

TEST_F(RenameWindowTest, SelectedThumbnailsAreRenamedOneByOneAndTheirCellsFollow) {
  OpenProject();
  Select(NodeOf("x"));
  TThumbnailList& list = Page().ThumbnailList();
  ASSERT_EQ(list.ItemCount(), 3);
  const int a = list.IndexOfNode(NodeOf("x/a.jpg"));
  const int d = list.IndexOfNode(NodeOf("x/d.bin"));
  // The answers below are queued as a2.jpg and then d2.bin, and the selected nodes are taken in
  // list order. The names fit only if a.jpg stands before d.bin.
  ASSERT_LT(a, d);
  list.SelectItem(a);
  QAbstractItemView& view = *list.ThumbnailView();
  // Select without Clear adds the second row to the selection, so both items are renamed by the
  // one key press.
  view.selectionModel()->select(view.model()->index(d, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  for (const char* name : {"a2.jpg", "d2.bin"}) {
    TPromptAnswer answer;
    answer.Text = name;
    Script().Expect(TPromptKind::kInput, "Type new filename into box", answer);
  }
  // The key goes to the thumbnail view and not to the tree. The command then works on the list's
  // selected items, whereas the tree's selected node is the folder x.
  QTest::keyClick(&view, Qt::Key_F2);
  EXPECT_TRUE(Script().Verify());

  EXPECT_TRUE(OnDisk("x/a2.jpg"));
  EXPECT_TRUE(OnDisk("x/d2.bin"));
  EXPECT_EQ(list.Item(a).Caption, "a2.jpg");
  EXPECT_EQ(list.Item(d).Caption, "d2.bin");
  // The caption is read through the view's model too, because that is what the cell paints; the
  // item record alone could be right while the cell still showed the old name.
  EXPECT_EQ(view.model()->index(a, 0).data().toString(), QStringLiteral("a2.jpg"));
  EXPECT_EQ(Page().ProjectMap()->currentItem(), NodeOf("x"));
}

TEST_F(RenameWindowTest, AThumbnailDecodedWhileItsFileIsRenamedAddsNoRowForTheOldName) {
  OpenProject();
  Select(NodeOf("x"));
  TThumbnailList& list = Page().ThumbnailList();
  TMapNode* node = NodeOf("x/a.jpg");
  // The request is made under the old path and the rename follows at once, so the decoded picture
  // may arrive when no file of that name exists any more.
  list.ThumbnailRequest(Path("dl/x/a.jpg"), list.IndexOfNode(node));
  ASSERT_TRUE(Page().Rename().RenameNode(node, "b.jpg"));
  // The wait is essential: checked earlier, the old row would be missing simply because the
  // decoding had not finished yet.
  ASSERT_TRUE(WaitFor([&] { return list.PendingRequests() == 0; }));
  EXPECT_FALSE(Tables().FileMapHasPath(Path("dl/x/a.jpg")));
  EXPECT_TRUE(Tables().FileMapHasPath(Path("dl/x/b.jpg")));
  EXPECT_EQ(Tables().FileMapPaths().size(), 4u);
}

TEST_F(RenameWindowTest, KeysOfTheTreeAndThePlainListStartTheirCommandsUnlessALabelIsEdited) {
  OpenProject();
  Select(NodeOf("x/a.jpg"));
  TRenameHooks& hooks = Page().Rename().Hooks();
  std::vector<std::string> ran;
  // Captured by reference in the two enabling hooks, so each case can switch zooming on or off
  // without setting the hooks again.
  bool zoomEnabled = true;
  hooks.Delete = [&] { ran.push_back("delete"); };
  hooks.OpenByDefaultProgram = [&] { ran.push_back("open"); };
  hooks.Properties = [&] { ran.push_back("properties"); };
  hooks.ZoomIn = [&] { ran.push_back("zoom in"); };
  hooks.ZoomOut = [&] { ran.push_back("zoom out"); };
  hooks.ZoomInEnabled = [&] { return zoomEnabled; };
  hooks.ZoomOutEnabled = [&] { return zoomEnabled; };
  struct TCase {
    int Key;
    Qt::KeyboardModifiers Modifiers;
    bool ZoomEnabled;
    const char* Runs;
  };
  // Zooming needs the keypad's plus or minus and an enabled command. The last two rows take away
  // one condition each and expect nothing to run.
  const TCase cases[] = {
      {Qt::Key_Delete, Qt::NoModifier, true, "delete"},    {Qt::Key_Return, Qt::NoModifier, true, "open"},
      {Qt::Key_Enter, Qt::KeypadModifier, true, "open"},   {Qt::Key_Return, Qt::AltModifier, true, "properties"},
      {Qt::Key_Plus, Qt::KeypadModifier, true, "zoom in"}, {Qt::Key_Minus, Qt::KeypadModifier, true, "zoom out"},
      {Qt::Key_Plus, Qt::KeypadModifier, false, ""},       {Qt::Key_Plus, Qt::NoModifier, true, ""},
  };
  for (QWidget* view : std::initializer_list<QWidget*>{Page().ProjectMap(), Page().PlainList()}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(view->objectName().toStdString()) + " " + std::to_string(c.Key));
      ran.clear();
      zoomEnabled = c.ZoomEnabled;
      QTest::keyClick(view, static_cast<Qt::Key>(c.Key), c.Modifiers);
      EXPECT_EQ(ran, std::string(c.Runs).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Runs});
      // While a label is edited the same key starts nothing.
      ran.clear();
      Page().Rename().ProjectMapEditing();
      // None of the cases uses F2, so the expected result here is false for all of them: the key
      // is not claimed, and Return, for instance, stays available to the editor.
      EXPECT_EQ(Page().Rename().ProjectMapKeyDown(c.Key, c.Modifiers), c.Key == Qt::Key_F2);
      EXPECT_TRUE(ran.empty());
      // Ends the pretended edit. Without this the next case would find the keys still blocked and
      // its command would not run.
      Page().Rename().EditClosed();
    }
  }

  // A project that downloads is not renamed.
  hooks.ProjectRunning = [] { return true; };
  // The refusal comes from the ProjectRunning hook, which now reports a download, and not from the
  // name: Q is otherwise free, as the project rename test shows.
  RenameByKey(Tree().Root(), "projectname", "Q", "while it downloads");
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(Tree().Root()->Caption(), "P");
  EXPECT_TRUE(fs::exists(Xml("P")));
}

TEST_F(RenameWindowTest, TheFlvThatPlaysIsClosedRenamedAndPlayedAgainUnderItsNewName) {
  OpenProject();
  // Two seconds of one colour, made by Debian's ffmpeg.
  const std::string movie = Path("dl/x/clip.flv");
  ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                              {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2060D0:s=160x120:d=2:r=25", "-c:v",
                               "flv", QString::fromStdString(movie)}),
            0);
  Page().AddSavedFile(movie, Path("dl"), false);
  TMapNode* node = NodeOf("x/clip.flv");
  Select(node);
  TMediaPlayers& players = Page().Players();
  ASSERT_TRUE(players.HasFlvPlayer());
  EXPECT_EQ(players.FlvPlayer()->Video(), movie);
  TRenameHooks& hooks = Page().Rename().Hooks();
  // A copy of the page's own hook, taken before it is replaced, so the wrapper below can call it.
  // Calling hooks.ReleasePlayers from inside the wrapper would call the wrapper itself without
  // end.
  const auto release = hooks.ReleasePlayers;
  // Starts as true, so the test also fails when the release hook is never called.
  bool playingWhileRenamed = true;
  hooks.ReleasePlayers = [&] {
    release();
    playingWhileRenamed = players.HasFlvPlayer();
  };

  RenameByKey(node, "filename", "moved.flv");
  EXPECT_TRUE(Script().Verify());

  EXPECT_FALSE(playingWhileRenamed);
  EXPECT_TRUE(OnDisk("x/moved.flv"));
  ASSERT_TRUE(players.HasFlvPlayer());
  EXPECT_EQ(players.FlvPlayer()->Video(), Path("dl/x/moved.flv"));
  QMediaPlayer& player = *players.FlvPlayer()->MediaPlayer();
  // The path above shows only which file was loaded. A position beyond 200 milliseconds shows that
  // the renamed file really plays.
  EXPECT_TRUE(WaitFor([&] { return player.position() > 200; })) << player.errorString().toStdString();
}

class NewNameProblemTest : public vt::testing::TDesktopTest {};

TEST_F(NewNameProblemTest, OnlyANameOfTheSameFolderIsTaken) {
  for (const char* relative : {"a/x.jpg", "a/z.jpg", "b/y.jpg"}) WriteFile(std::string("dl/") + relative, "x");
  vt::testing::TTreeWidgets widgets;
  struct TCase {
    bool Flat;
    const char* NewName;
    bool Taken;
  };
  // A project that saves flat hangs x.jpg, z.jpg and y.jpg under the root,
  // y.jpg from another folder.
  const TCase cases[] = {{true, "y.jpg", false},  {true, "Z.JPG", true},  {true, "X.JPG", false},
                         {false, "y.jpg", false}, {false, "z.jpg", true}, {false, "X.jpg", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.NewName) + (c.Flat ? " flat" : ""));
    // Each case gets a new tree object over the same widgets. SetRoot clears them first, so nodes
    // left by the previous case do not take part in the check.
    TResultsTree tree(widgets.Tree, widgets.List, widgets.Notebook, widgets.SimpleList, {});
    TMapNode* root = tree.SetRoot("P", Path("dl"));
    TMapNode* x = nullptr;
    for (const char* relative : {"a/x.jpg", "a/z.jpg", "b/y.jpg"}) {
      // When flat, each file hangs directly under the root but keeps its own folder text.
      // Otherwise folder nodes a and b are made, and x.jpg and z.jpg share the node a.
      TMapNode* node = tree.PathToTree(root, Path(std::string("dl/") + relative), Path("dl") + "/", c.Flat);
      if (x == nullptr) x = node;
    }
    // An empty text means the name is free. For x.jpg in dl/a/, "Z.JPG" is taken by z.jpg of the
    // same folder, "X.JPG" is only its own name in other letters, and y.jpg lies in dl/b/, so it
    // blocks nothing even as a sibling under the root.
    EXPECT_EQ(!NewNameProblem(*x, c.NewName).empty(), c.Taken);
  }
}

}  // namespace
}  // namespace vt::ui
