// The projects menu's Delete commands in the real main window: only the
// saved files, the project's own files, or both.
#include <gtest/gtest.h>

#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/model/engine_locks.h"
#include "engine/model/project.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/dialogs/wizard/wizard_form.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/session_log.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_commands.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/projects_menu.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// The address is on the local machine, so the projects need no public host and the tests work
// without a network.
constexpr char kCatsUrl[] = "http://127.0.0.1:1/cats/";

// Each test runs the commands in a real main window and then reads the result back from the disk,
// the project tree and the open file map. The helpers only set up state or click; the checks stay
// in the tests.
class ProjectDeleteWindowTest : public vt::testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    WriteSettingDWord("ConfirmHideDPanel", 0);
  }

  // The window with the projects `names` (files into dl/<name>), the last
  // one opened on the results page.
  TMainForm& StartWith(const std::vector<std::string>& names) {
    // The projects are made before the window starts. Each has a download folder of its own,
    // dl/Cats for Cats, so a file deleted for the wrong project shows up in the checks.
    for (const std::string& name : names) MakeProject(name, kCatsUrl, Path("dl/" + name));
    return StartShownWith(names);
  }

  // Saved files of the current project: written and listed in its file map.
  void Save(TMainForm& form, const std::vector<std::string>& relatives) {
    // Each file gets both a file on disk and a row in the map, because the delete commands work
    // from the rows. A file made with WriteFile alone stands for one the project does not know.
    for (const std::string& relative : relatives) {
      WriteFile(relative, "saved");
      TFileMapEntry entry;
      entry.Path = Path(relative);
      // The row goes into the file map open at this moment, so the wanted project must be the
      // current one before Save is called.
      form.ResultsTables()->StoreFileMapEntry(entry);
    }
  }

  bool There(const std::string& relative) const { return fs::exists(Path(relative)); }

  // Opens the projects menu for the project `index` and clicks the item
  // `name` (of the Delete sub-menu when `inDelete`).
  void ClickMenuItem(TMainForm& form, int index, const char* name, bool inDelete) {
    // The clicks are mouse events sent to a position inside the menu, so each menu must be on
    // screen before its item's geometry is used. A failed ASSERT here leaves only this helper; the
    // calling test goes on and fails at its own checks.
    QMenu* menu = form.ProjectsMenu()->Menu();
    form.ProjectsMenu()->Popup(index, form.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QMenu* owner = menu;
    if (inDelete) {
      auto* sub = menu->findChild<QMenu*>(QStringLiteral("Delete1"));
      ASSERT_NE(sub, nullptr);
      // The sub-menu is opened through its entry in the parent menu, as a user does it, and the
      // wait below keeps the next click from coming before it shows.
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(sub->menuAction()).center());
      ASSERT_TRUE(QTest::qWaitFor([&] { return sub->isVisible(); }));
      owner = sub;
    }
    // The search starts at the top menu for Delete's items too, since findChild also looks through
    // nested children. The click, however, must go to the menu that draws the item, hence `owner`.
    auto* item = menu->findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(item, nullptr) << name;
    ASSERT_TRUE(item->isVisible());
    QTest::mouseClick(owner, Qt::LeftButton, {}, owner->actionGeometry(item).center());
    // Lets events posted by the click run before the caller checks the outcome.
    QTest::qWait(0);
  }
  // Stops are counted by their lines in the session log, so a test must clear the log before the
  // command it measures.
  static int StopLines() {
    int count = 0;
    for (const std::string& line : SessionLog()->Lines()) count += line.starts_with("Stopping the project") ? 1 : 0;
    return count;
  }
  // A count of 1 lets a project pass for a downloading one without a real transfer. The test that
  // sets it must also set it back to 0, and the write is made under the engine's lock for this
  // counter.
  static void SetQueueCount(engine::TDClass& project, int32_t count) {
    std::lock_guard lock(engine::EngineLocks().ProjectCounter);
    project.QueueCount = count;
  }
};

TEST_F(ProjectDeleteWindowTest, OnlyFilesDeletesTheSavedFilesInsideTheDownloadFolderAsTheSwitchSays) {
  struct TCase {
    const char* what;
    int confirm;  // "ConfirmDelPFiles"
    int answer;   // 0: no question expected
    bool deleted;
  };
  // An answer of 0 means that no message is scripted: with the switch at 0 the command must delete
  // without asking.
  const TCase cases[] = {
      {"asked, No", 1, IDNO, false},
      {"asked, Yes", 1, IDYES, true},
      {"not asked", 0, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one home folder, so what an earlier case left or deleted must not decide the
    // checks of the next.
    fs::remove_all(Path("dl"));
    fs::remove_all(Path("outside"));
    WriteSettingDWord("ConfirmDelPFiles", static_cast<uint32_t>(c.confirm));
    TMainForm& form = StartWith({"Cats"});
    // The third path has a row in the map like the others but lies outside dl/Cats. It shows that
    // being listed is not enough for a file to be deleted.
    Save(form, {"dl/Cats/a/b/c/one.jpg", "dl/Cats/two.jpg", "outside/victim.jpg"});
    // Neither this file nor descr.qn3 has a row. They must still go, the first with one.jpg and
    // the second with its folder, or a/b/c would not count as empty and dl/Cats/a would stay.
    WriteFile("dl/Cats/a/b/c/one.jpg.primary", "p");
    WriteFile("dl/Cats/a/b/c/descr.qn3", "d");
    // Nothing in this folder has a row, so the command has no reason to touch it, and both files
    // must outlive the deletion.
    WriteFile("dl/Cats/keep/x.jpg", "not listed");
    WriteFile("dl/Cats/keep/x.jpg.primary", "p");
    if (c.answer != 0) Script().ExpectMessage("Do you want to delete all Project files?", c.answer);
    form.ProjectCommands()->DelOnlyFiles1Click(0);
    ASSERT_TRUE(Script().Verify());

    EXPECT_EQ(There("dl/Cats/two.jpg"), !c.deleted);
    EXPECT_EQ(There("dl/Cats/a"), !c.deleted);  // emptied a/b/c removed up to below dl/Cats
    EXPECT_TRUE(There("dl/Cats"));
    EXPECT_TRUE(There("dl/Cats/keep/x.jpg.primary"));  // its companion is there
    EXPECT_TRUE(There("outside/victim.jpg"));
    EXPECT_TRUE(fs::exists(Xml("Cats")));  // the project stays
    // Closes this case's window, so that the next case starts its own with the setting just
    // written.
    Quit();
  }
}

TEST_F(ProjectDeleteWindowTest, ProjectDeletesItsOwnFilesInOrderAndOpensTheLastRemaining) {
  WriteSettingDWord("ConfirmDel", 1);
  TMainForm& form = StartWith({"Dogs", "Cats"});
  Save(form, {"dl/Cats/one.jpg"});
  WriteFile("My Projects/Cats.jpg", "thumb");
  WriteFile("My Projects/Cats.qnq", "queue");
  // The bar is hidden again at the end, so its steps can only be checked by recording each change
  // while the command runs.
  std::vector<int> positions;
  auto* bar = form.findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) { positions.push_back(value); });
  // The order of the tree is not taken for granted: of the two projects, Cats has index 1 when it
  // is the last child, else 0.
  const int cats = TreeProjects().back() == "Cats.xml" ? 1 : 0;

  Script().ExpectMessage("Do you want to delete this Project?", IDNO);
  form.ProjectCommands()->DelProject1Click(cats);
  ASSERT_TRUE(Script().Verify());
  EXPECT_TRUE(fs::exists(Xml("Cats")));
  // After No both nodes are still there, so the index `cats` stays valid for the second call.
  EXPECT_EQ(TreeProjects().size(), 2u);

  Script().ExpectMessage("Do you want to delete this Project?", IDYES);
  form.ProjectCommands()->DelProject1Click(cats);
  ASSERT_TRUE(Script().Verify());
  // The table engine's files carry their extensions in capitals.
  for (const char* ext : {".xml", ".jpg", ".qnq", ".vtp", ".dat", ".idx", ".DAT", ".IDX", ".BLB"}) {
    // On a case-sensitive file system Cats.dat and Cats.DAT are two files, so a leftover in either
    // spelling has to be looked for by itself.
    EXPECT_FALSE(fs::exists(ProjectsFolder() + "Cats" + ext)) << ext;
  }
  EXPECT_TRUE(There("dl/Cats/one.jpg"));  // saved files stay
  // Dogs may be packed or unpacked by now, so either its archive or its XML proves that it was
  // left alone.
  EXPECT_TRUE(fs::exists(Archive("Dogs")) || fs::exists(Xml("Dogs")));
  EXPECT_EQ(TreeProjects(), (std::vector<std::string>{"Dogs.xml"}));
  EXPECT_EQ(Selected(), "Dogs.xml");
  std::vector<int> steps;
  for (int p : positions) {
    // Other values of the bar are left out. The comparison below then demands the four steps in
    // rising order, each exactly once.
    if (p == 20 || p == 40 || p == 60 || p == 80) steps.push_back(p);
  }
  EXPECT_EQ(steps, (std::vector<int>{20, 40, 60, 80}));
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(vt::testing::GrabPng(form, "after-delete").isNull());
}

TEST_F(ProjectDeleteWindowTest, TheRemainingProjectOpensWithItsFileMapFromItsArchive) {
  WriteSettingDWord("ConfirmDel", 0);
  TMainForm& form = StartWith({"Cats", "Dogs"});
  Save(form, {"dl/Dogs/dog.jpg"});
  // Cats becomes current: Dogs is packed away with its row.
  const std::vector<std::string> tree = TreeProjects();
  form.ProjectOpener()->SelectProject(tree.front() == "Cats.xml" ? 0 : 1);
  ASSERT_EQ(Selected(), "Cats.xml");
  // The index is that of the last child after the switch. The test relies on Cats being there now;
  // were it Dogs, the checks below would fail.
  form.ProjectCommands()->DelProject1Click(static_cast<int>(TreeProjects().size()) - 1);
  EXPECT_EQ(Selected(), "Dogs.xml");
  ASSERT_TRUE(form.ResultsTables()->FileMapActive());
  // The row was stored before Dogs was packed away, so finding it again shows that the map came
  // back with its contents and not as a new, empty one.
  EXPECT_EQ(form.ResultsTables()->FileMapPaths(), (std::vector<std::string>{Path("dl/Dogs/dog.jpg")}));
}

// After a deletion the last remaining project is opened. Here none remains, so no file map may
// stay open and the recent list must not name the deleted project.
TEST_F(ProjectDeleteWindowTest, DeletingTheOnlyProjectLeavesTheFileMapClosed) {
  WriteSettingDWord("ConfirmDel", 0);
  TMainForm& form = StartWith({"Cats"});
  form.ProjectCommands()->DelProject1Click(0);
  EXPECT_TRUE(TreeProjects().empty());
  EXPECT_FALSE(form.ResultsTables()->FileMapActive());
  EXPECT_TRUE(form.RecentProjectList().empty());
}

TEST_F(ProjectDeleteWindowTest, AllAsksBothQuestionsAndLeavesOtherProjectsAlone) {
  WriteSettingDWord("ConfirmDel", 1);
  WriteSettingDWord("ConfirmDelPFiles", 1);
  WriteFile("dl/Dogs/dog.jpg", "dog");
  TMainForm& form = StartWith({"Dogs", "Cats"});
  Save(form, {"dl/Cats/sub/one.jpg", "dl/Dogs/dog.jpg"});
  const int cats = TreeProjects().back() == "Cats.xml" ? 1 : 0;
  // The question about the files comes first because the list of saved files is in the project's
  // file map, which deleting the project takes away.
  Script().ExpectMessage("Do you want to delete all Project files?", IDYES);
  Script().ExpectMessage("Do you want to delete this Project?", IDYES);
  form.ProjectCommands()->DelAll1Click(cats);
  ASSERT_TRUE(Script().Verify());
  EXPECT_FALSE(There("dl/Cats/sub"));
  EXPECT_FALSE(fs::exists(Xml("Cats")));
  EXPECT_TRUE(There("dl/Dogs/dog.jpg"));  // another project's file listed by this map
  EXPECT_EQ(TreeProjects(), (std::vector<std::string>{"Dogs.xml"}));
}

TEST_F(ProjectDeleteWindowTest, SaveCopiesTheProjectAndAsksBeforeReplacingOne) {
  struct TCase {
    const char* what;
    std::string folder;  // relative to the home
    bool sameNamed;      // a project of that name waits there
    int answer;          // 0: no question expected
    bool copied;
  };
  const TCase cases[] = {
      {"an empty folder", "saved", false, 0, true},
      {"a same-named project, No", "saved", true, IDNO, false},
      {"a same-named project, Yes", "saved", true, IDYES, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All three cases use the same folder. Without this the copy made by the first would already
    // be a same-named project for the next.
    fs::remove_all(Path(c.folder));
    if (c.sameNamed) WriteFile(c.folder + "/Cats.xml", "theirs");
    fs::create_directories(Path(c.folder));
    TMainForm& form = StartWith({"Cats"});
    TPromptAnswer folder;
    folder.Files = {Path(c.folder)};
    Script().Expect(TPromptKind::kFolder, "Select destination folder", folder);
    if (c.answer != 0) Script().ExpectMessage("Are you sure to owerwrite Project named Cats?", c.answer);
    form.ProjectCommands()->Save2Click(0);
    ASSERT_TRUE(Script().Verify());
    // The waiting file holds "theirs". After No it still does, so it differs from the project's
    // XML and the comparison is false, as `copied` is; after Yes or in an empty folder the two are
    // equal.
    EXPECT_EQ(ReadFile(Path(c.folder + "/Cats.xml")) == ReadFile(Xml("Cats")), c.copied);
    EXPECT_EQ(fs::exists(Path(c.folder + "/Cats.vtp")), c.copied);
    EXPECT_TRUE(fs::exists(Xml("Cats")));
    // Saving the open project must not leave it closed: its file map has to be active again when
    // the command ends.
    EXPECT_TRUE(form.ResultsTables()->FileMapActive());
    // The answer had no trailing separator; the remembered folder has one.
    EXPECT_EQ(form.LastUsedFolder(), Path(c.folder) + "/");
    Quit();
  }
}

TEST_F(ProjectDeleteWindowTest, SaveIntoItsOwnFolderChangesNothing) {
  TMainForm& form = StartWith({"Cats"});
  const std::string xml = ReadFile(Xml("Cats"));
  TPromptAnswer folder;
  folder.Files = {ProjectsFolder()};
  // Cats.xml exists in the chosen folder, yet no question about replacing it is scripted: the
  // project's own folder has to be recognised before a same-named project is looked for.
  Script().Expect(TPromptKind::kFolder, "Select destination folder", folder);
  form.ProjectCommands()->Save2Click(0);
  ASSERT_TRUE(Script().Verify());
  EXPECT_EQ(ReadFile(Xml("Cats")), xml);
}

TEST_F(ProjectDeleteWindowTest, MoveTakesTheProjectAlongOrLeavesBothWhenTheUserSaysNo) {
  // Makes the destination a folder with an unrelated file in it. Only a same-named project may
  // lead to a question, so the second move scripts none.
  WriteFile("moved/Other.txt", "x");
  TMainForm& form = StartWith({"Dogs", "Cats"});
  const int cats = TreeProjects().back() == "Cats.xml" ? 1 : 0;
  // Kept for both halves: the refused move must leave this text in place, and the accepted one
  // must bring it unchanged to the new folder.
  const std::string xml = ReadFile(Xml("Cats"));

  WriteFile("taken/Cats.xml", "theirs");
  TPromptAnswer taken;
  taken.Files = {Path("taken")};
  Script().Expect(TPromptKind::kFolder, "Select destination folder", taken);
  Script().ExpectMessage("Are you sure to owerwrite Project named Cats?", IDNO);
  form.ProjectCommands()->Move1Click(cats);
  ASSERT_TRUE(Script().Verify());
  EXPECT_EQ(ReadFile(Path("taken/Cats.xml")), "theirs");
  EXPECT_EQ(ReadFile(Xml("Cats")), xml);

  // The refused move left Cats current with its map open, so the row stored here travels with the
  // second move.
  Save(form, {"dl/Cats/kept.jpg"});
  TPromptAnswer moved;
  moved.Files = {Path("moved")};
  Script().Expect(TPromptKind::kFolder, "Select destination folder", moved);
  form.ProjectCommands()->Move1Click(cats);
  ASSERT_TRUE(Script().Verify());
  EXPECT_FALSE(fs::exists(Xml("Cats")));
  EXPECT_FALSE(fs::exists(Archive("Cats")));
  EXPECT_EQ(ReadFile(Path("moved/Cats.xml")), xml);
  EXPECT_TRUE(fs::exists(Path("moved/Cats.vtp")));
  // The node keeps its index, and its text is the full path of the XML, so it has to name the new
  // folder.
  EXPECT_EQ(form.ProjectTree()->topLevelItem(0)->child(cats)->text(0).toStdString(), Path("moved/Cats.xml"));
  EXPECT_TRUE(form.ResultsTables()->FileMapActive());
  EXPECT_EQ(form.ResultsTables()->FileMapFolder(), Path("moved/"));
  // The file map moved with its rows; nothing of it stays behind.
  EXPECT_EQ(form.ResultsTables()->FileMapPaths(), (std::vector<std::string>{Path("dl/Cats/kept.jpg")}));
  for (const char* ext : {".dat", ".DAT", ".IDX", ".BLB"}) EXPECT_FALSE(fs::exists(ProjectsFolder() + "Cats" + ext));
  const std::vector<std::string> recent = form.RecentProjectList();
  EXPECT_NE(std::find(recent.begin(), recent.end(), Path("moved/Cats.xml")), recent.end());
  EXPECT_EQ(std::find(recent.begin(), recent.end(), Xml("Cats")), recent.end());
}

}  // namespace
}  // namespace vt::ui

namespace vt::ui {
namespace {

TEST_F(ProjectDeleteWindowTest, TheProjectsMenuReachesEachCommandForItsProject) {
  WriteSettingDWord("ConfirmDel", 1);
  WriteSettingDWord("ConfirmDelPFiles", 1);
  TMainForm& form = StartWith({"Dogs", "Cats"});
  const int cats = TreeProjects().back() == "Cats.xml" ? 1 : 0;
  // Each scripted answer in the table cancels, says No or only closes a dialog, so the projects
  // stay as they are and one window serves all the cases.
  TPromptAnswer cancel;
  cancel.Accepted = false;
  TPromptAnswer no;
  no.Button = IDNO;
  TPromptAnswer cancelForm;
  // The wizard is shown before the click, so that Cancel is pressed on a visible form as a user
  // would.
  cancelForm.Fill = [](TDesktopForm& dialog) {
    auto& wizard = dynamic_cast<TWizardForm&>(dialog);
    wizard.show();
    QTest::mouseClick(wizard.btnCancel(), Qt::LeftButton);
  };
  struct TCase {
    const char* item;
    bool inDelete;
    TPromptKind kind;
    const char* question;
    TPromptAnswer answer;
  };
  const TCase cases[] = {
      {"Save2", false, TPromptKind::kFolder, "Select destination folder", cancel},
      {"Move1", false, TPromptKind::kFolder, "Select destination folder", cancel},
      {"Backup2", false, TPromptKind::kFolder, "Select a destination for backup", cancel},
      {"Properties1", false, TPromptKind::kDialog, "TWizardForm", cancelForm},
      {"UpdateStat", false, TPromptKind::kDialog, "TdlgProjStat", TPromptAnswer{}},
      {"DelOnlyFiles1", true, TPromptKind::kMessage, "Do you want to delete all Project files?", no},
      {"DelProject1", true, TPromptKind::kMessage, "Do you want to delete this Project?", no},
  };
  Save(form, {"dl/Cats/a/one.jpg"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.item);
    // The prompt expected here is what tells the commands apart: an item wired to another command
    // would bring up a different one.
    Script().Expect(c.kind, c.question, c.answer);
    ClickMenuItem(form, cats, c.item, c.inDelete);
    EXPECT_TRUE(Script().Verify());
    EXPECT_EQ(form.ProjectsMenu()->Tag(), cats);
  }
  // "All", both answered Yes, on the project of the menu's Tag only.
  WriteFile("dl/Dogs/dog.jpg", "dog");
  // Now the answers are Yes, so this step has to come last; it uses up the project that the cases
  // above needed.
  Script().ExpectMessage("Do you want to delete all Project files?", IDYES);
  Script().ExpectMessage("Do you want to delete this Project?", IDYES);
  ClickMenuItem(form, cats, "DelAll1", true);
  ASSERT_TRUE(Script().Verify());
  EXPECT_FALSE(There("dl/Cats/a"));
  EXPECT_TRUE(There("dl/Dogs/dog.jpg"));
  EXPECT_EQ(TreeProjects(), (std::vector<std::string>{"Dogs.xml"}));
}

TEST_F(ProjectDeleteWindowTest, MovingAnotherProjectLeavesTheCurrentOneOpen) {
  TMainForm& form = StartWith({"Dogs", "Cats"});
  ASSERT_EQ(Selected(), "Cats.xml");
  Save(form, {"dl/Cats/one.jpg"});
  const int dogs = TreeProjects().front() == "Dogs.xml" ? 0 : 1;
  TPromptAnswer moved;
  moved.Files = {Path("moved")};
  fs::create_directories(Path("moved"));
  Script().Expect(TPromptKind::kFolder, "Select destination folder", moved);
  // Dogs is at rest while Cats is open, so this moves a packed project by its index and not by the
  // selection.
  ClickMenuItem(form, dogs, "Move1", false);
  ASSERT_TRUE(Script().Verify());
  EXPECT_TRUE(fs::exists(Path("moved/Dogs.xml")));
  EXPECT_TRUE(fs::exists(Path("moved/Dogs.vtp")));
  EXPECT_FALSE(fs::exists(Xml("Dogs")));
  EXPECT_FALSE(fs::exists(Path("moved/Dogs.DAT")));  // it rests, packed
  EXPECT_EQ(form.ProjectTree()->topLevelItem(0)->child(dogs)->text(0).toStdString(), Path("moved/Dogs.xml"));
  // The current project keeps its file map and its document.
  EXPECT_EQ(Selected(), "Cats.xml");
  ASSERT_TRUE(form.ResultsTables()->FileMapActive());
  EXPECT_EQ(form.ResultsTables()->FileMapName(), "Cats");
  EXPECT_EQ(form.ResultsTables()->FileMapPaths(), (std::vector<std::string>{Path("dl/Cats/one.jpg")}));
  // The XML document in use must still be that of Cats; moving Dogs may not leave its own document
  // loaded.
  EXPECT_EQ(ProjectElementText(PDoc(), "projectname").value_or(""), "Cats");
}

TEST_F(ProjectDeleteWindowTest, AllOnARunningProjectStopsItOnce) {
  WriteSettingDWord("ConfirmDel", 0);
  WriteSettingDWord("ConfirmDelPFiles", 0);
  TMainForm& form = StartWith({"Cats"});
  Save(form, {"dl/Cats/one.jpg"});
  engine::TDClass* project = ProjectOfNode(form.ProjectTree()->topLevelItem(0)->child(0));
  ASSERT_NE(project, nullptr);
  // Set before the command so that both halves of "All" meet a running project. One line in the
  // log then shows that the second half did not stop it again.
  SetQueueCount(*project, 1);
  SessionLog()->Clear();
  ClickMenuItem(form, 0, "DelAll1", true);
  // Kept until its download ends: the counter is ours to end.
  SetQueueCount(*project, 0);
  EXPECT_EQ(StopLines(), 1);
  EXPECT_FALSE(There("dl/Cats/one.jpg"));
  EXPECT_FALSE(fs::exists(Xml("Cats")));
  EXPECT_TRUE(TreeProjects().empty());

  // Each command alone stops a running project itself.
  Quit();
  TMainForm& again = StartWith({"Dogs"});
  engine::TDClass* dogs = ProjectOfNode(again.ProjectTree()->topLevelItem(0)->child(0));
  ASSERT_NE(dogs, nullptr);
  SetQueueCount(*dogs, 1);
  SessionLog()->Clear();
  again.ProjectCommands()->DelOnlyFiles1Click(0);
  // The count is still 1, so the second call meets a running project again and adds its own line,
  // which makes two.
  again.ProjectCommands()->DelOnlyFiles1Click(0);
  SetQueueCount(*dogs, 0);
  EXPECT_EQ(StopLines(), 2);
}

}  // namespace
}  // namespace vt::ui
