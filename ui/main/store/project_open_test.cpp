// Loading projects from their archives into the window, selecting one, and
// File > Open, driven through a real main window.
#include "ui/main/store/project_open.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTreeWidget>
#include <filesystem>

#include "engine/model/folders.h"
#include "engine/model/project.h"
#include "ui/main/download/download_control.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/session_log.h"
#include "ui/main/store/project_binding.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;
using vt::testing::TWindowTest;

TEST(RecentListTest, AnEntryMovesToTheEndWhateverItsCase) {
  struct TCase {
    std::vector<std::string> List;
    std::string Entry;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {{"/p/a.xml", "/p/b.xml"}, "/p/a.xml", {"/p/b.xml", "/p/a.xml"}},
      {{"/p/A.XML", "/p/b.xml"}, "/p/a.xml", {"/p/b.xml", "/p/a.xml"}},
      {{"/p/a.xml", "/p/b.xml", "/P/A.xml"}, "/p/a.xml", {"/p/b.xml", "/p/a.xml"}},
      {{}, "/p/a.xml", {"/p/a.xml"}},
      // Only equal entries go, not one whose text holds the other.
      {{"/q/p/a.xml"}, "/p/a.xml", {"/q/p/a.xml", "/p/a.xml"}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> list = c.List;
    MoveRecentToEnd(list, c.Entry);
    EXPECT_EQ(list, c.Expected);
  }
}

class ProjectOpenTest : public TWindowTest {};

TEST_F(ProjectOpenTest, TheLastTenRecentProjectsLoadOldestFirstAndTheNewestIsSelected) {
  std::vector<std::string> recent;
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "P" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    MakeProject(name, "http://127.0.0.1:1/" + name + "/", Path("dl"));
    recent.push_back(Xml(name));
  }
  StoreRecentList(recent);
  TMainForm& form = Start();
  const std::vector<std::string> expected = {"P03.xml", "P04.xml", "P05.xml", "P06.xml", "P07.xml",
                                             "P08.xml", "P09.xml", "P10.xml", "P11.xml", "P12.xml"};
  EXPECT_EQ(TreeProjects(), expected);
  EXPECT_EQ(Selected(), "P12.xml");
  // Each is a project of the root folder, unpacked beside its archive.
  EXPECT_EQ(form.RootFolder()->Children.size(), 10u);
  EXPECT_TRUE(fs::exists(Xml("P03")));
  EXPECT_FALSE(fs::exists(Xml("P01")));
  // The list itself keeps all twelve.
  EXPECT_EQ(form.RecentProjectList().size(), 12u);
  Quit();
  // The end packs them all again.
  EXPECT_FALSE(fs::exists(Xml("P12")));
  EXPECT_TRUE(fs::exists(Archive("P12")));
}

TEST_F(ProjectOpenTest, FileOpenLoadsSelectsAndShowsTheProjectWithItsStoredState) {
  MakeProject("Cats", "http://127.0.0.1:1/", Path("dl"),
              {{"status", "0"}, {"nfiles", "5"}, {"psize", "1.50 KByte(s)"}, {"errors", "2"}});
  // Suspended: its queue file waits in the projects folder.
  WriteFile("home/My Projects/Cats.qnq", "");
  MakeProject("Dogs", "http://127.0.0.1:1/", Path("dl"));
  StoreRecentList({Xml("Dogs")});
  TMainForm& form = Start();
  ASSERT_EQ(Selected(), "Dogs.xml");
  OpenArchive("Cats");
  EXPECT_EQ(Selected(), "Cats.xml");
  EXPECT_EQ(TreeProjects(), (std::vector<std::string>{"Dogs.xml", "Cats.xml"}));
  EXPECT_EQ(form.Pages()->currentIndex(), 1);
  ASSERT_NE(form.ResultsPage()->Tree().Root(), nullptr);
  EXPECT_EQ(form.ResultsPage()->Tree().Root()->Caption(), "Cats");
  EXPECT_EQ(LabelText("lblSavedFilesQ"), QStringLiteral("5"));
  EXPECT_EQ(LabelText("lblSavedSizeQ"), QStringLiteral("1.50 KByte(s)"));
  EXPECT_EQ(LabelText("lblErrorsQ"), QStringLiteral("2"));
  EXPECT_EQ(LabelText("lblQueueLenQ"), QStringLiteral("0"));
  // Suspended: Suspend pressed, Start off, the link offers to stop.
  EXPECT_TRUE(form.DownloadControl()->Suspended());
  EXPECT_TRUE(Action("tbnSuspend")->isChecked());
  EXPECT_TRUE(Action("tbnSuspend")->isEnabled());
  EXPECT_FALSE(Action("Start1")->isEnabled());
  EXPECT_EQ(form.DownloadControl()->DownloadControlLabel()->text(), QStringLiteral("Stop download"));
  // The control bar is collapsed. Save (the page in the browser) follows
  // the address box once the project page shows: no page, so off.
  EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("tbnHideControlBar"))->property("Tag").toInt(), kControlBarHidden);
  EXPECT_FALSE(Action("Save1")->isEnabled());
  EXPECT_EQ(form.RecentProjectList().back(), Xml("Cats"));
  EXPECT_FALSE(SelectingProject());

  // Opening the current project's archive again packs it first and replaces
  // its node by a new one at the end.
  const QTreeWidgetItem* before = form.ProjectTree()->currentItem();
  const engine::TDClass* project = ProjectOfNode(before);
  OpenArchive("Cats");
  EXPECT_EQ(TreeProjects(), (std::vector<std::string>{"Dogs.xml", "Cats.xml"}));
  EXPECT_NE(ProjectOfNode(form.ProjectTree()->currentItem()), project);
  EXPECT_TRUE(fs::exists(Xml("Cats")));

  // Selecting another project packs the current one.
  form.ProjectOpener()->SelectProject(0);
  EXPECT_EQ(Selected(), "Dogs.xml");
  EXPECT_FALSE(fs::exists(Xml("Cats")));
  EXPECT_TRUE(fs::exists(Archive("Cats")));
  // Its state is its own: not suspended, never run.
  EXPECT_FALSE(form.DownloadControl()->Suspended());
  EXPECT_FALSE(Action("tbnSuspend")->isChecked());
  EXPECT_TRUE(Action("Start1")->isEnabled());
  EXPECT_EQ(LabelText("lblSavedFilesQ"), QStringLiteral("0"));
}

TEST_F(ProjectOpenTest, ADamagedArchiveIsNamedAndKeptWhileTheOthersLoad) {
  MakeProject("Good", "http://127.0.0.1:1/", Path("dl"));
  WriteFile("home/My Projects/Broken.vtp", "PK\x03\x04 this is no archive");
  const std::string brokenBytes = ReadFile(Archive("Broken"));
  MakeProject("Later", "http://127.0.0.1:1/", Path("dl"));
  StoreRecentList({Xml("Good"), Xml("Broken"), Xml("Later")});
  TMainForm& form = Start();
  EXPECT_EQ(TreeProjects(), (std::vector<std::string>{"Good.xml", "Later.xml"}));
  EXPECT_EQ(ReadFile(Archive("Broken")), brokenBytes);
  EXPECT_NE(form.StatusBar()->currentMessage().toStdString().find(Archive("Broken")), std::string::npos)
      << form.StatusBar()->currentMessage().toStdString();
  EXPECT_NE(ReadFile(form.LogFolder() + "vt.log").find("Cannot open project " + Archive("Broken")), std::string::npos);

  // Chosen in File > Open, the user is told at once; nothing else changes.
  TPromptAnswer answer;
  answer.Files = {Archive("Broken")};
  Script().Expect(TPromptKind::kOpenFile, "", answer);
  Script().ExpectMessage("Cannot open project " + Archive("Broken"), IDOK);
  Action("Open1")->trigger();
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(Selected(), "Later.xml");
  EXPECT_EQ(ReadFile(Archive("Broken")), brokenBytes);
}

TEST_F(ProjectOpenTest, LooseFilesLeftByAnEarlierRunWinOverTheArchiveAndMissingOnesComeFromIt) {
  // Packed with its file map and thumbnail; then the run changed the XML
  // and was killed before packing, after the thumbnail was deleted.
  MakeProject("Cats", "http://127.0.0.1:1/", Path("dl"), {}, true);
  WriteFile("home/My Projects/Cats.jpg", "thumbnail as packed");
  WriteFile("home/My Projects/Cats.DAT", "table as packed");
  ZipProject(Archive("Cats"), false);
  fs::remove(ProjectsFolder() + "Cats.jpg");
  WriteFile("home/My Projects/Cats.DAT", "table as changed");
  MakeProject("Cats", "http://127.0.0.1:2/", Path("dl"), {{"nfiles", "9"}}, true);
  StoreRecentList({Xml("Cats")});
  Start();
  EXPECT_EQ(Selected(), "Cats.xml");
  EXPECT_EQ(XmlElement("Cats", "nfiles"), "9");
  EXPECT_EQ(ReadFile(ProjectsFolder() + "Cats.DAT"), "table as changed");
  EXPECT_EQ(ReadFile(ProjectsFolder() + "Cats.jpg"), "thumbnail as packed");
  EXPECT_FALSE(fs::exists(ProjectsFolder() + "Cats.dat"));
  EXPECT_FALSE(fs::exists(ProjectsFolder() + ".Cats.unpacking"));
}

TEST_F(ProjectOpenTest, TheCommandLineOpensTheFirstArchiveThatLoads) {
  MakeProject("Cats", "http://127.0.0.1:1/", Path("dl"));
  MakeProject("Dogs", "http://127.0.0.1:1/", Path("dl"));
  TMainForm& form = Start({Path("missing.vtp"), Archive("Cats"), Archive("Dogs")});
  EXPECT_EQ(TreeProjects(), std::vector<std::string>{"Cats.xml"});
  EXPECT_EQ(Selected(), "Cats.xml");
  EXPECT_EQ(form.Pages()->currentIndex(), 1);
  EXPECT_EQ(form.RecentProjectList().back(), Xml("Cats"));
}

}  // namespace
}  // namespace vt::ui
