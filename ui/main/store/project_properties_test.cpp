// The project properties in the real main window: the wizard form filled
// from the project, Cancel, OK with new settings, and renames.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "engine/model/project.h"
#include "foundation/text/encoding.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/dialogs/wizard/up_down.h"
#include "ui/dialogs/wizard/wizard_form.h"
#include "ui/main/browser/page_switch.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/results/results_page.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_commands.h"
#include "ui/main/store/project_open.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// Runs the properties form against projects made on disk for each test. A test creates its
// projects, starts the window on them, and queues with ExpectForm what is to be done on the form.
// Only then does it trigger the command, because the queued steps run while that command is still
// in progress. Script().Verify() then tells whether the expected prompts came, and the results are
// read back from the XML, the folder contents, the project tree and the recent list. Captured
// locals carry what was seen on the form back to the test body.
constexpr char kUrl[] = "http://127.0.0.1:1/cats/";

// Every file below `folder` with its content, by relative path.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  // A map, so that two snapshots compare equal whatever order the directory iteration took. The
  // keys keep whatever follows `folder`: with "/t/dl" the file "/t/dl/Cats/a.jpg" becomes
  // "/Cats/a.jpg". Compare only snapshots taken with the same spelling of the folder. Empty
  // directories leave no trace here.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      std::ifstream file(entry.path(), std::ios::binary);
      // Indexing creates the entry even when the file is empty, so a file that appears or vanishes
      // changes the snapshot too. The empty braces are the end-of-stream iterator, and binary mode
      // keeps the bytes as stored.
      files[entry.path().string().substr(folder.size())].assign(std::istreambuf_iterator<char>(file), {});
    }
  }
  return files;
}

// What the properties form shows.
struct TShown {
  // Serves both as the expected row of a table and as what was read from the form. The rows leave
  // `folder` empty, since the right value depends on the test's own directory and is worked out at
  // the comparison.
  std::string url, name, depth, types, smallSize, largeSize, minHeight, mask, folder;
  // Matches neither expected position (0 and 7), so a struct that was never filled from the form
  // cannot pass.
  int64_t depthPosition = -1;
  bool startURL = false, startServer = false, followLinks = false, other = false, small = false, large = false,
       minHeightBox = false, structure = false, maskChoice = false, graphics = false;
  // The properties mode.
  bool ok = false, apply = false, applyEnabled = false, next = false, back = false, later = false;
};

// Queue the form with ExpectForm before calling Properties() or Properties1Click(). One ExpectForm
// covers one showing of the form: where it comes up a second time, a second one must be queued, in
// the order the prompts appear.
class ProjectPropertiesWindowTest : public vt::testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    // No note at the end of a download.
    WriteSettingDWord("ConfirmHideDPanel", 0);
  }

  // The window with the projects `names` loaded, the last one opened and
  // shown on the results page.
  TMainForm& StartWith(const std::vector<std::string>& names) {
    TMainForm& form = StartShownWith(names);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this method
    // must return the window.
    EXPECT_EQ(form.Pages()->currentIndex(), 1);
    return form;
  }

  // Expects the properties form; `act` runs on it as shown.
  void ExpectForm(std::function<void(TWizardForm&)> act) {
    // `act` is moved into the stored answer and runs later, when the dialog comes up. Whatever it
    // captures by reference must therefore live until the command that opens the form has
    // returned.
    TPromptAnswer answer;
    answer.Fill = [act = std::move(act)](TDesktopForm& dialog) {
      // The cast is to a reference, so a dialog of another type throws std::bad_cast instead of
      // being used as a wizard.
      auto& form = dynamic_cast<TWizardForm&>(dialog);
      form.show();
      // Clicks and key presses in `act` need a window that is really on screen, hence the wait
      // before it runs.
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
      act(form);
      // Ends the dialog even when `act` returned early, for instance after a failed ASSERT, so the
      // command is not left with an open form.
      form.close();
    };
    Script().Expect(TPromptKind::kDialog, "TWizardForm", answer);
  }
  // Types `name` over the name box's text and presses OK.
  static void Rename(TWizardForm& form, const std::string& name) {
    // The name box must be on the visible page to take the focus. Selecting its text first makes
    // the typed keys replace the old name instead of adding to it.
    form.WizardPages()->setCurrentIndex(kPageAddress);
    form.edtName()->setFocus();
    form.edtName()->selectAll();
    QTest::keyClicks(form.edtName(), QString::fromStdString(name));
    // A failure here returns from Rename only, not from the test: OK is then not pressed, and
    // ExpectForm closes the form.
    ASSERT_TRUE(form.btnOk()->isEnabled()) << name;
    QTest::mouseClick(form.btnOk(), Qt::LeftButton);
  }
  // This command is given no index, so the tests use it for the project that is current;
  // Properties1Click with IndexOf reaches the others.
  void Properties() { Action("Properties4")->trigger(); }
  // The index of the project `name` among the root's children. Making a
  // project current moves its node to the end: the index is looked up each
  // time, as the start page's is.
  int IndexOf(const std::string& name) const {
    const std::vector<std::string> tree = TreeProjects();
    const auto at = std::find(tree.begin(), tree.end(), name + ".xml");
    EXPECT_NE(at, tree.end()) << name;
    // For a missing name the check above records a failure but does not stop, and the result is
    // the number of projects, one past the last index.
    return static_cast<int>(at - tree.begin());
  }
  // Names of the entries in the projects folder whose text before the last dot is exactly `base`:
  // "Cats.vtp" and "Cats.xml" both count for "Cats", while ".Cats.unpacking" does not. The
  // comparison minds case, which lets the rename from "Cats" to "CATS" tell old files from new
  // ones.
  std::vector<std::string> ProjectFilesNamed(const std::string& base) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ProjectsFolder())) {
      const std::string name = entry.path().filename().string();
      if (name.substr(0, name.rfind('.')) == base) names.push_back(name);
    }
    // Directory order is unspecified; sorting gives the comparisons a fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The two projects hold opposite settings, so the boxes and choices compared against the table are
// seen both on and off. A size or height limit of "0" leaves its box off, "20" or "50" turns it
// on. "swf,flv," is shown without its last comma, and "," alone counts as no types at all. The
// depth "abc" stays as text while the up-down control stands at 0. Dogs sets neither followlinks
// nor graphics, and both are expected on.
TEST_F(ProjectPropertiesWindowTest, TheFormShowsTheProjectAsItsXmlHasIt) {
  struct {
    std::string name;
    std::map<std::string, std::string> elements;
    TShown shown;
  } cases[] = {
      {"Cats",
       {{"other", "swf,flv,"},
        {"minsize", "0"},
        {"maxsize", "20"},
        {"minheight", "0"},
        {"mask", ""},
        {"depth", "abc"},
        {"loadwithinstartingurl", "1"},
        {"loadfromstartingserver", "0"},
        {"followlinks", "0"},
        {"graphics", "0"}},
       {.url = kUrl,
        .name = "Cats",
        .depth = "abc",
        .types = "swf,flv",
        .smallSize = "0",
        .largeSize = "20",
        .minHeight = "0",
        .mask = "",
        .folder = {},
        .depthPosition = 0,
        .startURL = true,
        .other = true,
        .large = true,
        .structure = true}},
      {"Dogs",
       {{"other", ","},
        {"minsize", "20"},
        {"maxsize", "0"},
        {"minheight", "50"},
        {"mask", "<filename><i>"},
        {"depth", "7"},
        {"loadwithinstartingurl", "0"},
        {"loadfromstartingserver", "1"}},
       {.url = kUrl,
        .name = "Dogs",
        .depth = "7",
        .types = "",
        .smallSize = "20",
        .largeSize = "0",
        .minHeight = "50",
        .mask = "<filename><i>",
        .folder = {},
        .depthPosition = 7,
        .startServer = true,
        .followLinks = true,
        .small = true,
        .minHeightBox = true,
        .maskChoice = true,
        .graphics = true}},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    MakeProject(c.name, kUrl, Path("dl/" + c.name), c.elements);
    names.push_back(c.name);
  }
  // Both projects must exist on disk before this call, since the window loads them as it starts.
  TMainForm& form = StartWith(names);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    TShown shown;
    ExpectForm([&](TWizardForm& f) {
      shown = {.url = f.edtURL()->text().toStdString(),
               .name = f.edtName()->text().toStdString(),
               .depth = f.edtDepth()->text().toStdString(),
               .types = f.edtTypes()->text().toStdString(),
               .smallSize = f.edtSmallSize()->text().toStdString(),
               .largeSize = f.edtLargeSize()->text().toStdString(),
               .minHeight = f.edtMinHeight()->text().toStdString(),
               .mask = f.edtMask()->text().toStdString(),
               .folder = f.edtFolder()->text().toStdString(),
               .depthPosition = f.udDepth()->Position(),
               .startURL = f.rbtStartURL()->isChecked(),
               .startServer = f.rbtStartServer()->isChecked(),
               .followLinks = f.cbxFollowLinks()->isChecked(),
               .other = f.cbxOther()->isChecked(),
               .small = f.cbxSmallFiles()->isChecked(),
               .large = f.cbxLargeFiles()->isChecked(),
               .minHeightBox = f.cbxMinHeight()->isChecked(),
               .structure = f.rbtStructure()->isChecked(),
               .maskChoice = f.rbtMask()->isChecked(),
               .graphics = f.cbxGraphics()->isChecked(),
               .ok = f.btnOk()->isVisible(),
               .apply = f.btnApply()->isVisible(),
               .applyEnabled = f.btnApply()->isEnabled(),
               .next = f.btnNext()->isVisible(),
               .back = f.btnBack()->isVisible(),
               .later = f.rbtStartLater()->isChecked()};
      // Edits follow their boxes.
      EXPECT_EQ(f.edtTypes()->isEnabled(), shown.other);
      EXPECT_EQ(f.edtSmallSize()->isEnabled(), shown.small);
      EXPECT_EQ(f.edtMask()->isEnabled(), shown.maskChoice);
      // Cancel, so that reading one project's form leaves nothing behind for the next round.
      QTest::mouseClick(f.btnCancel(), Qt::LeftButton);
    });
    form.ProjectCommands()->Properties1Click(IndexOf(cases[i].name));
    // Fatal, because without the form `shown` would still hold its defaults and the comparisons
    // below would only add noise.
    ASSERT_TRUE(Script().Verify());
    const TShown& want = cases[i].shown;
    EXPECT_EQ(shown.url, want.url);
    EXPECT_EQ(shown.name, want.name);
    EXPECT_EQ(shown.depth, want.depth);
    EXPECT_EQ(shown.depthPosition, want.depthPosition);
    EXPECT_EQ(shown.types, want.types);
    EXPECT_EQ(shown.smallSize, want.smallSize);
    EXPECT_EQ(shown.largeSize, want.largeSize);
    EXPECT_EQ(shown.minHeight, want.minHeight);
    EXPECT_EQ(shown.mask, want.mask);
    EXPECT_EQ(shown.folder, Path("dl/" + cases[i].name));
    EXPECT_EQ(shown.startURL, want.startURL);
    EXPECT_EQ(shown.startServer, want.startServer);
    EXPECT_EQ(shown.followLinks, want.followLinks);
    EXPECT_EQ(shown.other, want.other);
    EXPECT_EQ(shown.small, want.small);
    EXPECT_EQ(shown.large, want.large);
    EXPECT_EQ(shown.minHeightBox, want.minHeightBox);
    EXPECT_EQ(shown.structure, want.structure);
    EXPECT_EQ(shown.maskChoice, want.maskChoice);
    EXPECT_EQ(shown.graphics, want.graphics);
    EXPECT_TRUE(shown.ok);
    EXPECT_TRUE(shown.apply);
    // Apply is visible but off: nothing has been edited on this form yet.
    EXPECT_FALSE(shown.applyEnabled);
    EXPECT_FALSE(shown.next);
    EXPECT_FALSE(shown.back);
    EXPECT_TRUE(shown.later);
  }
}

TEST_F(ProjectPropertiesWindowTest, AProjectAtRestIsOpenedForItsProperties) {
  MakeProject("Cats", kUrl, Path("dl/Cats"), {{"depth", "4"}});
  MakeProject("Dogs", kUrl, Path("dl/Dogs"));
  TMainForm& form = StartWith({"Cats", "Dogs"});
  // Cats is packed away once Dogs is chosen after it.
  form.ProjectOpener()->SelectProject(IndexOf("Cats"));
  // Makes Cats the previous project, which packs it and removes its loose XML.
  form.ProjectOpener()->SelectProject(IndexOf("Dogs"));
  // The precondition of the test: with no loose Cats.xml left, the depth "4" shown by the form has
  // to come out of the archive.
  ASSERT_FALSE(fs::exists(Xml("Cats")));
  std::string depth;
  ExpectForm([&](TWizardForm& f) {
    depth = f.edtDepth()->text().toStdString();
    QTest::mouseClick(f.btnOk(), Qt::LeftButton);
  });
  form.ProjectCommands()->Properties1Click(IndexOf("Cats"));
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(depth, "4");
  EXPECT_EQ(Selected(), "Cats.xml");
  // OK was pressed without an edit, so the value must survive being read into the form and written
  // back.
  EXPECT_EQ(XmlElement("Cats", "depth"), "4");
}

TEST_F(ProjectPropertiesWindowTest, CancelChangesNoFileAndNoSetting) {
  MakeProject("Cats", kUrl, Path("dl/Cats"));
  WriteFile("dl/Cats/a.jpg", "picture");
  TMainForm& form = StartWith({"Cats"});
  // Taken after the start, because opening the project already unpacks files into this folder.
  const auto projects = Snapshot(ProjectsFolder());
  const auto downloads = Snapshot(Path("dl"));
  const std::vector<std::string> recent = form.RecentProjectList();
  const std::string recentSetting = ReadSettingText("RecentList", "");
  // Changed everywhere, then Apply and Cancel would still write: Cancel
  // alone never does.
  ExpectForm([](TWizardForm& f) {
    f.edtName()->selectAll();
    QTest::keyClicks(f.edtName(), QStringLiteral("Dogs"));
    f.WizardPages()->setCurrentIndex(kPageTypes);
    QTest::mouseClick(f.cbxGraphics(), Qt::LeftButton);
    // Shows that the edits were noticed; otherwise Cancel would have had nothing to discard.
    EXPECT_TRUE(f.btnApply()->isEnabled());
    QTest::mouseClick(f.btnCancel(), Qt::LeftButton);
  });
  Properties();
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(Snapshot(ProjectsFolder()), projects);
  EXPECT_EQ(Snapshot(Path("dl")), downloads);
  EXPECT_EQ(form.RecentProjectList(), recent);
  EXPECT_EQ(ReadSettingText("RecentList", ""), recentSetting);
  EXPECT_EQ(Selected(), "Cats.xml");
  // The project in memory must keep its name as well, not only the files.
  EXPECT_EQ(ProjectOfNode(form.ProjectTree()->currentItem())->Caption, "Cats");
}

TEST_F(ProjectPropertiesWindowTest, AWebSearchProjectKeepsItsListsAfterOk) {
  // The full-size search's pattern makes it a web-search project.
  const std::string in = foundation::Base64Encode("imgres?imgurl=\r\nkittens");
  // The three lists hold different texts, so one written into another's element would show up
  // below.
  const std::string out = foundation::Base64Encode("dogs");
  const std::string skip = foundation::Base64Encode("ads.example");
  MakeProject("Search", kUrl, Path("dl/Search"), {{"rfilesin", in}, {"rfilesout", out}, {"skip", skip}});
  StartWith({"Search"});
  ExpectForm([](TWizardForm& f) {
    f.WizardPages()->setCurrentIndex(kPageLocation);
    f.edtDepth()->setFocus();
    f.edtDepth()->selectAll();
    QTest::keyClicks(f.edtDepth(), QStringLiteral("5"));
    QTest::mouseClick(f.btnOk(), Qt::LeftButton);
  });
  Properties();
  EXPECT_TRUE(Script().Verify());
  // The changed depth proves that the XML was really written, which gives the three unchanged
  // lists their meaning.
  EXPECT_EQ(XmlElement("Search", "depth"), "5");
  EXPECT_EQ(XmlElement("Search", "rfilesin"), in);
  EXPECT_EQ(XmlElement("Search", "rfilesout"), out);
  EXPECT_EQ(XmlElement("Search", "skip"), skip);
}

// Apply writes at once and keeps the form open, and a later Cancel does not take that back. The
// click turns banners from "0" to "1", and "1" must still be there at the end.
TEST_F(ProjectPropertiesWindowTest, ApplyThenCancelStillWritesTheSettings) {
  MakeProject("Cats", kUrl, Path("dl/Cats"), {{"banners", "0"}});
  StartWith({"Cats"});
  ExpectForm([](TWizardForm& f) {
    f.WizardPages()->setCurrentIndex(kPageDimFilters);
    QTest::mouseClick(f.cbxBanners(), Qt::LeftButton);
    ASSERT_TRUE(f.btnApply()->isEnabled());
    QTest::mouseClick(f.btnApply(), Qt::LeftButton);
    EXPECT_TRUE(f.isVisible());
    QTest::mouseClick(f.btnCancel(), Qt::LeftButton);
  });
  Properties();
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(XmlElement("Cats", "banners"), "1");
}

TEST_F(ProjectPropertiesWindowTest, OnTheBrowserPageTheStartPageIsMadeAgainAfterwards) {
  MakeProject("Cats", kUrl, Path("dl/Cats"));
  // The projects each start page was made for.
  std::vector<std::vector<std::string>> pages;
  // Must be set before StartWith, as the window receives its hooks when it is started.
  AdjustSeams = [&](TMainFormSeams& seams) {
    seams.CreateProjectsThumbs = [&] {
      // The hook can be called while form_ is still null, when there is no tree to read; an empty
      // list stands for that page.
      pages.push_back(form_ != nullptr ? TreeProjects() : std::vector<std::string>{});
      return std::string();
    };
  };
  TMainForm& form = StartWith({"Cats"});
  form.PageSwitch()->tbnBrowserClick();
  ASSERT_EQ(form.Pages()->currentIndex(), 0);
  // Counted after the switch to the browser page, so that pages made by starting or switching do
  // not pass for the one made after the form.
  const size_t before = pages.size();
  ExpectForm([](TWizardForm& f) { Rename(f, "Dogs"); });
  form.ProjectCommands()->Properties1Click(0);
  EXPECT_TRUE(Script().Verify());
  // Fatal, since back() on an empty vector is undefined and an older page would prove nothing.
  ASSERT_GT(pages.size(), before);
  // Listing the new name shows that the page was made after the rename, not before it.
  EXPECT_EQ(pages.back(), std::vector<std::string>{"Dogs.xml"});
  // Cancelled, the page is made again all the same.
  ExpectForm([](TWizardForm& f) { QTest::mouseClick(f.btnCancel(), Qt::LeftButton); });
  const size_t afterRename = pages.size();
  form.ProjectCommands()->Properties1Click(0);
  EXPECT_TRUE(Script().Verify());
  EXPECT_GT(pages.size(), afterRename);
}

// Covers a different name, one that differs only in case, and the same name typed again. The last
// must not lose the project or list it twice.
TEST_F(ProjectPropertiesWindowTest, ANewNameTakesEveryFileAlongAndLeavesNothingUnderTheOldOne) {
  struct {
    std::string from, to;
  } cases[] = {{"Cats", "Dogs"}, {"Cats", "CATS"}, {"Cats", "Cats"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " to " + c.to);
    // The window of the previous round has to end before its folder is removed, because ending it
    // packs the open project into that folder.
    Quit();
    fs::remove_all(ProjectsFolder());
    fs::create_directories(ProjectsFolder());
    MakeProject(c.from, kUrl, Path("dl/" + c.from), {{"depth", "3"}});
    TMainForm& form = StartWith({c.from});
    ExpectForm([&](TWizardForm& f) { Rename(f, c.to); });
    Properties();
    ASSERT_TRUE(Script().Verify());
    // One archive, under the new name; nothing under the old one.
    std::vector<std::string> archives;
    for (const auto& entry : fs::directory_iterator(ProjectsFolder())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".vtp")) archives.push_back(name);
    }
    EXPECT_EQ(archives, std::vector<std::string>{c.to + ".vtp"});
    if (c.from != c.to) {
      // Left out when the name did not change, as the old name's files are then the project's own.
      EXPECT_EQ(ProjectFilesNamed(c.from), std::vector<std::string>{});
    }
    EXPECT_EQ(XmlElement(c.to, "projectname"), c.to);
    EXPECT_EQ(XmlElement(c.to, "depth"), "3");
    EXPECT_EQ(Selected(), c.to + ".xml");
    EXPECT_EQ(ProjectOfNode(form.ProjectTree()->currentItem())->Caption, c.to);
    EXPECT_EQ(form.RecentProjectList().back(), Xml(c.to));
    // Counts the recent entries for the old name: none after a rename, exactly one when the name
    // stayed. The leading slash ties the match to a whole file name, so "/Cats.xml" is not found
    // in "/MyCats.xml".
    EXPECT_EQ(
        std::count_if(form.RecentProjectList().begin(), form.RecentProjectList().end(),
                      [&](const std::string& entry) { return entry.find("/" + c.from + ".xml") != std::string::npos; }),
        c.from == c.to ? 1 : 0);
    EXPECT_TRUE(form.windowTitle().startsWith(QString::fromStdString(c.to + " - ")))
        << form.windowTitle().toStdString();
    EXPECT_EQ(form.ResultsPage()->ProjectMap()->topLevelItem(0)->text(0).toStdString(), c.to);
    // The file map is open under the new name.
    EXPECT_TRUE(form.ResultsTables()->FileMapActive());
    EXPECT_EQ(form.ResultsTables()->FileMapName(), c.to);
  }
}

// The rename and the writing of settings are separate steps. When the second fails, the project
// must be complete under its new name with its old settings: depth 3, not the 9 typed into the
// form.
TEST_F(ProjectPropertiesWindowTest, SettingsThatCannotBeWrittenLeaveTheRenamedProjectWhole) {
  MakeProject("Cats", kUrl, Path("dl/Cats"), {{"depth", "3"}});
  TMainForm& form = StartWith({"Cats"});
  // The writer's template folder is gone while the form is open.
  const std::string temp = form.TempFolder();
  const std::string away = Path("temp-away");
  ExpectForm([&](TWizardForm& f) {
    // The depth is typed before Rename, because Rename ends by pressing OK.
    f.WizardPages()->setCurrentIndex(kPageLocation);
    f.edtDepth()->selectAll();
    QTest::keyClicks(f.edtDepth(), QStringLiteral("9"));
    // Moved only now, after the window has started and right before OK, so that nothing but the
    // writing of the settings meets the missing folder.
    fs::rename(temp, away);
    Rename(f, "Dogs");
  });
  Script().ExpectMessage("could not be written", IDOK);
  Properties();
  // Put back before the checks, so the rest of the run finds the folder where TempFolder() said it
  // was.
  fs::rename(away, temp);
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(ProjectFilesNamed("Cats"), std::vector<std::string>{});
  EXPECT_EQ(XmlElement("Dogs", "projectname"), "Dogs");
  EXPECT_EQ(XmlElement("Dogs", "depth"), "3");
  EXPECT_EQ(ProjectOfNode(form.ProjectTree()->currentItem())->Caption, "Dogs");
  EXPECT_EQ(form.RecentProjectList().back(), Xml("Dogs"));
}

TEST_F(ProjectPropertiesWindowTest, ANameAnotherProjectHasIsRefusedAndBothStayAsTheyWere) {
  MakeProject("Dogs", kUrl, Path("dl/Dogs"));
  MakeProject("Cats", kUrl, Path("dl/Cats"));
  StartWith({"Dogs", "Cats"});
  // Taken once for both rounds: the second refusal is also measured against the state before the
  // first.
  const auto before = Snapshot(ProjectsFolder());
  // "dogs" differs from the existing project in case only and must be refused just the same.
  for (const char* taken : {"Dogs", "dogs"}) {
    SCOPED_TRACE(taken);
    // Three prompts are queued in the order they must come: the form, the message, and the form
    // once more.
    ExpectForm([&](TWizardForm& f) { Rename(f, taken); });
    Script().ExpectMessage("exists already", IDOK);
    // The form again, as the user left it.
    ExpectForm([&](TWizardForm& f) {
      EXPECT_EQ(f.edtName()->text().toStdString(), taken);
      QTest::mouseClick(f.btnCancel(), Qt::LeftButton);
    });
    Properties();
    EXPECT_TRUE(Script().Verify());
    EXPECT_EQ(Snapshot(ProjectsFolder()), before);
    EXPECT_EQ(Selected(), "Cats.xml");
    EXPECT_EQ(TreeProjects(), (std::vector<std::string>{"Dogs.xml", "Cats.xml"}));
  }
}

// On a real screen.
class ProjectPropertiesXvfbTest : public ProjectPropertiesWindowTest {
 protected:
  void SetUp() override {
    ProjectPropertiesWindowTest::SetUp();
    // The test reads pixels back from the screen, which needs a real X display. A fatal failure in
    // SetUp keeps the test body from running.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "this test needs an X display: run it under xvfb-run (ctest -L xvfb)";
  }
};

TEST_F(ProjectPropertiesXvfbTest, TheFormShowsItsPropertiesModeOverTheWindow) {
  MakeProject("Cats", kUrl, Path("dl/Cats"));
  TMainForm& window = StartWith({"Cats"});
  ExpectForm([&window](TWizardForm& f) {
    // Here and below, the checks run while the form is open; a fatal one leaves only this lambda,
    // and ExpectForm then closes the form.
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Project settings"));
    // Over the main window, centred on it.
    EXPECT_LT((f.geometry().center() - window.geometry().center()).manhattanLength(), 60);
    EXPECT_TRUE(f.lblPCaption()->isVisible());
    EXPECT_FALSE(f.lblCaption()->isVisible());
    EXPECT_FALSE(f.WizardPages()->isTabVisible(kPageFinish));
    // The buttons a person sees: OK, Apply (off until a change) and Cancel.
    const QRect ok(f.btnOk()->mapToGlobal(QPoint(0, 0)), f.btnOk()->size());
    // In global coordinates, so that the same rectangle can cut the page out of the screenshot and
    // be compared with the OK button's.
    const QRect page(f.tsWelcome()->mapToGlobal(QPoint(0, 0)), f.tsWelcome()->size());
    QImage screen;
    int colours = 0;
    // An exposed window may not be painted yet, so a new shot is taken every 100 ms, up to 50
    // times or about five seconds, until more than four colours are seen.
    for (int attempt = 0; attempt < 50 && colours <= 4; ++attempt) {
      QTest::qWait(100);
      screen = vt::testing::ScreenShot("properties");
      ASSERT_FALSE(screen.isNull());
      std::set<QRgb> seen;
      const QImage region = screen.copy(page);
      for (int y = 0; y < region.height(); y += 2) {
        // Looks at every second pixel in both directions and keeps the upper four bits of each
        // colour channel, dropping alpha. Near shades count as one: 0xEFEFEF and 0xE8E8E8 both
        // become 0xE0E0E0, so slight shading does not pass for content.
        for (int x = 0; x < region.width(); x += 2) seen.insert(region.pixel(x, y) & 0xF0F0F0);
      }
      colours = static_cast<int>(seen.size());
    }
    // The address page's text and boxes, not a blank area.
    EXPECT_GT(colours, 4);
    EXPECT_TRUE(page.contains(f.edtName()->mapToGlobal(QPoint(1, 1))));
    // OK at the bottom, below the pages.
    EXPECT_GT(ok.top(), page.bottom());
    EXPECT_TRUE(f.btnOk()->isVisible());
    EXPECT_TRUE(f.btnApply()->isVisible());
    EXPECT_FALSE(f.btnApply()->isEnabled());
    EXPECT_FALSE(f.btnNext()->isVisible());
    EXPECT_FALSE(f.btnBack()->isVisible());
    QTest::mouseClick(f.btnCancel(), Qt::LeftButton);
  });
  Properties();
  EXPECT_TRUE(Script().Verify());
}

}  // namespace
}  // namespace vt::ui
