// The Wizard command in the window: a project made through the wizard by
// keyboard alone is written, packed, listed and downloaded from nginx; a
// project of the same name is replaced only after Yes, and only that one.
#include "ui/main/new_project.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <map>

#include "foundation/text/encoding.h"
#include "tests/support/nginx_server.h"
#include "tests/support/ui/keyboard_input.h"
#include "ui/dialogs/wizard/wizard_form.h"
#include "ui/main/browser/browser_panel.h"
#include "ui/main/download/download_control.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/settings.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_open.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;
using vt::testing::ExpectWizardIn;
using vt::testing::Key;
using vt::testing::TabTo;
using vt::testing::Type;

// A crawl on a loaded machine: many times what it needs when idle.
constexpr int kCrawlMs = 240000;

TEST(SuggestedProjectNameTest, TheTitleIsCutToFiftyCharactersBeforeItIsMadeSafe) {
  // The second title has 48 + 2 + 10 = 60 characters; the cut at 50 keeps both colons, which then
  // become "__". The third has 51, so the cut drops the "b" and leaves the slash to be replaced.
  // The others are short enough to show the cleaning alone: a scheme and outer spaces go, and a
  // name of dots becomes underscores.
  const std::pair<std::string, std::string> cases[] = {
      {"Cats", "Cats"},
      {std::string(48, 'a') + "::" + std::string(10, 'b'), std::string(48, 'a') + "__"},
      {std::string(49, 'a') + "/b", std::string(49, 'a') + "_"},
      {"http://example.test/cats", "example.test_cats"},
      {"  Cats: the page  ", "Cats_ the page"},
      {"..", "__"},
      {"", ""},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(SuggestedProjectName(title), name) << title;
}

// Returns the 20 raw digest bytes, not hex text. The length is passed to the string because a
// digest may contain zero bytes; the result is meant for comparing, not for printing.
std::string Sha1(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Fills the wizard through its boxes and finishes it.
void Finish(TWizardForm& wizard, const std::string& url, const std::string& name) {
  // Sets the boxes directly, without key events, for tests where typing is not the point. The
  // clicks that follow go from page to page until the wizard closes; a disabled Next button also
  // ends them, and the wizard then stays open.
  wizard.edtURL()->setText(QString::fromStdString(url));
  wizard.edtName()->setText(QString::fromStdString(name));
  while (wizard.isVisible() && wizard.btnNext()->isEnabled()) wizard.btnNext()->click();
}

// The command alone, with the window's parts played by the test; offscreen
// or on an X server.
template <typename TBase>
class TWizardCommandTest : public TBase {
 protected:
  void SetUp() override {
    TBase::SetUp();
    // Path belongs to a base that depends on the template parameter, so it is found only through
    // this->. The "dl" folder is named in the settings below but not created here.
    fs::create_directories(this->Path("Projects"));
    fs::create_directories(this->Path("tmp"));
    WriteSettingText("PDir", this->Path("Projects") + "/");
    WriteSettingText("DDir", this->Path("dl") + "/");
  }
  // Parts left unset stay empty, so the command runs on its fallbacks: no page in the browser, no
  // result tables and no recent list. A test replaces single parts in the copy it gets.
  TNewProjectParts Parts() {
    TNewProjectParts parts;
    parts.DefaultProjectsFolder = [this] { return this->Path("Projects") + "/"; };
    parts.TempFolder = [this] { return this->Path("tmp") + "/"; };
    parts.StartNewProject = [this](const std::string& xml) {
      built_.push_back(xml);
      return false;
    };
    return parts;
  }
  // The XMLs the command asked to be built and started.
  std::vector<std::string> built_;
};

class WizardCommandTest : public TWizardCommandTest<vt::testing::TDesktopTest> {};
class WizardCommandXvfbTest : public TWizardCommandTest<vt::testing::TXvfbTest> {};

// Keys typed into the wizard reach it, not the window it opened over, when
// that window had the focus (a wait for the wizard's activation that the
// owner's satisfies lets them go to the owner's box).
TEST_F(WizardCommandXvfbTest, KeysReachTheWizardOpenedOverTheActiveWindow) {
  QWidget owner;
  auto* box = new QLineEdit(&owner);
  owner.resize(300, 80);
  owner.show();
  owner.activateWindow();
  // The case exists only if the owner really is the active window beforehand. Without this wait
  // and the one for the box's focus, the test could pass without ever trying it.
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &owner; }));
  box->setFocus();
  ASSERT_TRUE(WaitFor([&] { return box->hasFocus(); }));
  TNewProjectParts parts = Parts();
  parts.Owner = &owner;
  std::string typed;
  // The script is set up before the command is called, because tbnWizardClick does not return
  // until its dialog has closed; the callback works on the wizard in between.
  ExpectWizardIn(Script(), [&](TWizardForm& wizard) {
    vt::testing::Type(QStringLiteral("cats.test/"));
    // Copied out here because the command destroys the wizard before it returns.
    typed = wizard.edtURL()->text().toStdString();
  });
  tbnWizardClick(parts);
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(typed, "cats.test/");
  EXPECT_EQ(box->text().toStdString(), "");
}

TEST_F(WizardCommandTest, TheWizardOpensWithThePageInTheBrowserButNotTheStartPage) {
  struct TCase {
    bool ShowsPage;
    const char* URL;
    const char* Title;
    const char* ShownURL;
    const char* ShownName;
  };
  // In the first row the title goes through SuggestedProjectName, so its colon becomes an
  // underscore. In the second row the start page has an address and a title of its own, and
  // neither may reach the wizard.
  const TCase cases[] = {
      {true, "http://a.test/x", "Cats: the page", "http://a.test/x", "Cats_ the page"},
      {false, "file:///tmp/RecentProjects.htm", "Recent projects", "http://", ""},
      {true, "about:blank", "", "http://", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.URL);
    TNewProjectParts parts = Parts();
    parts.BrowserShowsPage = [&c] { return c.ShowsPage; };
    parts.BrowserURL = [&c] { return std::string(c.URL); };
    parts.BrowserTitle = [&c] { return std::string(c.Title); };
    ExpectWizardIn(Script(), [&](TWizardForm& wizard) {
      EXPECT_EQ(wizard.edtURL()->text().toStdString(), c.ShownURL);
      EXPECT_EQ(wizard.edtName()->text().toStdString(), c.ShownName);
      // The folder comes from the DDir setting written in SetUp, since Parts gives no default
      // download folder.
      EXPECT_EQ(wizard.edtFolder()->text().toStdString(), Path("dl") + "/");
      EXPECT_FALSE(wizard.btnOk()->isVisible());
      EXPECT_FALSE(wizard.btnApply()->isVisible());
    });
    tbnWizardClick(parts);
    EXPECT_TRUE(Script().Verify());
  }
  // Checked once after the loop: built_ gathers over the three runs, so an entry from any of them
  // would fail here.
  EXPECT_TRUE(built_.empty());
}

TEST_F(WizardCommandTest, SettingsThatCannotBeWrittenAreReportedAndNothingIsBuiltOrStarted) {
  WriteFile("blocker", "a file where the projects folder should be");
  WriteSettingText("PDir", "");
  TNewProjectParts parts = Parts();
  // A folder cannot be created below a regular file, so the settings have nowhere to go.
  parts.DefaultProjectsFolder = [this] { return Path("blocker") + "/sub/"; };
  ExpectWizardIn(Script(), [](TWizardForm& wizard) { Finish(wizard, "http://127.0.0.1:9/", "Cats"); });
  // The expected text is a part of the message; the one shown goes on to point to the log.
  Script().ExpectMessage("The settings of the project Cats could not be written", IDOK);
  tbnWizardClick(parts);
  EXPECT_TRUE(Script().Verify());
  EXPECT_TRUE(built_.empty());

  // Where they can be written the project is built from them.
  WriteSettingText("PDir", Path("Projects") + "/");
  // The same input as in the failing run, now with a usable folder, so the folder alone makes the
  // difference.
  ExpectWizardIn(Script(), [](TWizardForm& wizard) { Finish(wizard, "http://127.0.0.1:9/", "Cats"); });
  tbnWizardClick(Parts());
  EXPECT_TRUE(Script().Verify());
  // built_ was not cleared between the two runs, so a single entry also confirms that the failing
  // run added none.
  EXPECT_EQ(built_, std::vector<std::string>{Path("Projects") + "/Cats.xml"});
  EXPECT_TRUE(fs::exists(Path("Projects/Cats.xml")));
}

TEST_F(WizardCommandTest, AProjectThatIsDownloadingIsNotReplaced) {
  // Plain text can stand in for a real archive because the command returns before it opens or
  // unpacks anything.
  WriteFile("Projects/Cats.vtp", "archive");
  WriteFile("Projects/Cats.xml", "settings");
  TNewProjectParts parts = Parts();
  std::string asked;
  // Keeps the path it was asked about, so the test can check its spelling as well as the refusal.
  parts.ProjectDownloading = [&asked](const std::string& xml) {
    asked = xml;
    return true;
  };
  ExpectWizardIn(Script(), [](TWizardForm& wizard) { Finish(wizard, "http://127.0.0.1:9/", "cats"); });
  // Told at once, without the question whether to replace it.
  Script().ExpectMessage("Cats is downloading", IDOK);
  tbnWizardClick(parts);
  EXPECT_TRUE(Script().Verify());
  // The user typed "cats", but the question concerns Cats.xml: the spelling comes from the archive
  // on disk.
  EXPECT_EQ(asked, Path("Projects/Cats.xml"));
  EXPECT_EQ(ReadFile(Path("Projects/Cats.xml")), "settings");
  EXPECT_EQ(ReadFile(Path("Projects/Cats.vtp")), "archive");
  EXPECT_TRUE(built_.empty());
}

TEST_F(WizardCommandTest, AnyFileOfAProjectHoldsItsNameInAnyLetterCase) {
  // A project whose archive is missing comes back from its backup; one
  // being made is its XML alone: neither is overwritten unasked.
  const char* files[] = {"Cats.vtp", "cats.bak", "CATS.xml"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    // The folder starts empty for each name, so the one file written next is the only thing that
    // can hold the project name.
    fs::remove_all(Path("Projects"));
    fs::create_directories(Path("Projects"));
    WriteFile(std::string("Projects/") + file, "kept");
    ExpectWizardIn(Script(), [](TWizardForm& wizard) { Finish(wizard, "http://127.0.0.1:9/", "cAts"); });
    Script().ExpectMessage("Are you sure to owerwrite Project named cAts?", IDNO);
    tbnWizardClick(Parts());
    EXPECT_TRUE(Script().Verify());
    EXPECT_EQ(ReadFile(Path(std::string("Projects/") + file)), "kept");
    // Still one entry: a file written under the typed spelling would lie beside the first one and
    // make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("Projects")), fs::directory_iterator()), 1);
    EXPECT_TRUE(built_.empty());
  }
  // Yes: the settings go into the XML of that spelling, a project being
  // made (its XML alone, built when the wizard made it).
  fs::remove_all(Path("Projects"));
  fs::create_directories(Path("Projects"));
  // The folder is empty at this point, so the first run is expected to ask nothing. It leaves the
  // project that the second run then meets under another spelling.
  ExpectWizardIn(Script(), [](TWizardForm& wizard) { Finish(wizard, "http://127.0.0.1:9/old/", "CATS"); });
  tbnWizardClick(Parts());
  ExpectWizardIn(Script(), [](TWizardForm& wizard) { Finish(wizard, "http://127.0.0.1:9/new/", "cAts"); });
  Script().ExpectMessage("Are you sure to owerwrite Project named cAts?", IDYES);
  tbnWizardClick(Parts());
  EXPECT_TRUE(Script().Verify());
  // Both entries are the same path: the second run has to take over "CATS" although "cAts" was
  // typed.
  EXPECT_EQ(built_, std::vector<std::string>(2, Path("Projects/CATS.xml")));
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("Projects")), fs::directory_iterator()), 1);
  // The address is stored in Base64, so the search is for its encoded form. Finding the new
  // address shows that the existing file was rewritten.
  EXPECT_NE(ReadFile(Path("Projects/CATS.xml")).find(foundation::Base64Encode("http://127.0.0.1:9/new/")),
            std::string::npos);
}

// Runs the command through the real window, where the build, the recent list and the download are
// the program's own and not played by the test.
class NewProjectWizardTest : public vt::testing::TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    WriteSettingText("DDir", Path("dl") + "/");
    // No note at the end of a download.
    WriteSettingDWord("ConfirmHideDPanel", 0);
  }

  // Every file below `folder` with its digest.
  std::map<std::string, std::string> Digests(const std::string& folder) const {
    // Keyed by full path, so comparing two of these maps reveals files that were added, removed or
    // renamed as well as changed content.
    std::map<std::string, std::string> digests;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      digests[path] = Sha1(ReadFile(path));
    }
    return digests;
  }
  // Undoes what WriteRecentList does. For "a;b" the first separator is at 1, giving "a" and a new
  // start at 2; the next search finds none, so the rest, "b", is taken and the loop ends. Empty
  // text gives no entries, not one empty entry.
  std::vector<std::string> RecentSetting() const {
    const std::string text = foundation::Base64Decode(ReadSettingText("RecentList", ""));
    std::vector<std::string> entries;
    size_t start = 0;
    while (!text.empty()) {
      const size_t end = text.find(';', start);
      entries.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return entries;
  }
  void ExpectWizard(std::function<void(TWizardForm&)> drive) { ExpectWizardIn(Script(), std::move(drive)); }
  QString Status() const { return form_->DownloadControl()->StatusLabel()->text(); }

  vt::testing::TNginxServer nginx_;
};

TEST_F(NewProjectWizardTest, TheKeyboardWalksTheWizardToStartAndTheProjectDownloadsFromTheServer) {
  fs::create_directories(Path("site"));
  // One picture is reached through a link and the other is embedded in the page, so both ways of
  // finding a file have to work for the test to pass.
  for (const char* name : {"red.png", "blue.png"}) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(name[0] == 'r' ? Qt::red : Qt::blue);
    ASSERT_TRUE(picture.save(QString::fromStdString(Path("site/") + name)));
  }
  WriteFile("site/index.html", "<html><body><a href=\"red.png\">red</a> <img src=\"blue.png\"></body></html>");
  ASSERT_TRUE(nginx_.Start(Path("site")));
  const std::string address = nginx_.Url("/index.html");

  // A failed ASSERT in this callback leaves the callback, not the test, so the checks after the
  // command still run.
  ExpectWizard([&](TWizardForm& wizard) {
    // Address: the box offers "http://", selected, so the address typed
    // takes its place.
    ASSERT_EQ(QApplication::focusWidget(), wizard.edtURL());
    EXPECT_EQ(wizard.edtURL()->text(), QStringLiteral("http://"));
    Type(QString::fromStdString(address));
    Key(Qt::Key_Tab);
    Type(QStringLiteral("Cats"));
    Key(Qt::Key_Return);
    // Location and level: two levels.
    ASSERT_EQ(wizard.WizardPages()->currentIndex(), kPageLocation);
    TabTo(wizard.edtDepth());
    // Selects the depth already in the box, so that the 2 replaces it and is not added to it.
    Key(Qt::Key_A, Qt::ControlModifier);
    Type(QStringLiteral("2"));
    Key(Qt::Key_Return);
    // Types: other files too.
    ASSERT_EQ(wizard.WizardPages()->currentIndex(), kPageTypes);
    TabTo(wizard.cbxOther());
    // Space checks the box, and Tab then moves on to the field for the extensions.
    Key(Qt::Key_Space);
    Key(Qt::Key_Tab);
    Type(QStringLiteral("swf,flv"));
    Key(Qt::Key_Return);
    // Sizes as they are; dimensions: the banner box by its mnemonic.
    ASSERT_EQ(wizard.WizardPages()->currentIndex(), kPageSizeFilters);
    Key(Qt::Key_Return);
    ASSERT_EQ(wizard.WizardPages()->currentIndex(), kPageDimFilters);
    Key(Qt::Key_O, Qt::AltModifier);
    // A mnemonic clicks the box as a short animation.
    EXPECT_TRUE(WaitFor([&wizard] { return wizard.cbxBanners()->isChecked(); }, 5000));
    Key(Qt::Key_Return);
    ASSERT_EQ(wizard.WizardPages()->currentIndex(), kPageFolder);
    // Made from two earlier inputs: the DDir folder from SetUp and the name typed on the first
    // page.
    EXPECT_EQ(wizard.edtFolder()->text().toStdString(), Path("dl") + "/Cats.images/");
    Key(Qt::Key_Return);
    ASSERT_EQ(wizard.WizardPages()->currentIndex(), kPageFinish);
    // On the last page the Next button has become the one that finishes the wizard, so the same
    // Return key ends the walk.
    EXPECT_EQ(wizard.btnNext()->text(), QStringLiteral("Start"));
    Key(Qt::Key_Return);
  });
  Start();
  form_->tbnWizardClick();
  EXPECT_TRUE(Script().Verify());

  // Written as the wizard said.
  EXPECT_EQ(foundation::Base64Decode(XmlElement("Cats", "projecturl")), address);
  // The depth, the extensions and the banner box come from the keys above; "swf,flv" is stored
  // with a closing comma. The other values were not touched in the walk.
  const std::map<std::string, std::string> expected = {
      {"projectname", "Cats"}, {"depth", "2"},    {"followlinks", "1"},      {"other", "swf,flv,"},
      {"minsize", "0"},        {"maxsize", "0"},  {"minheight", "0"},        {"banners", "1"},
      {"video", "0"},          {"graphics", "1"}, {"mask", "<filename><i>"}, {"folder", Path("dl") + "/Cats.images/"},
  };
  for (const auto& [element, text] : expected) EXPECT_EQ(XmlElement("Cats", element), text) << element;
  // Packed, listed, selected.
  EXPECT_TRUE(fs::exists(Archive("Cats")));
  EXPECT_EQ(Selected(), "Cats.xml");
  EXPECT_EQ(RecentSetting(), std::vector<std::string>{Xml("Cats")});
  // Calling back() on an empty vector is undefined, so the test has to stop here if the list is
  // empty.
  ASSERT_FALSE(form_->RecentProjectList().empty());
  EXPECT_EQ(form_->RecentProjectList().back(), Xml("Cats"));
  // Started: the pictures arrive.
  auto arrived = [this] {
    // With an error code the iterator does not throw while the download folder is still missing or
    // changing. The walk just ends, the count falls short and WaitFor tries again.
    std::error_code error;
    int count = 0;
    for (fs::recursive_directory_iterator it(Path("dl"), error), end; !error && it != end; it.increment(error)) {
      // Saved under the mask "<filename><i>": the name and a number.
      const std::string name = it->path().filename().string();
      if ((name.starts_with("red") || name.starts_with("blue")) && name.ends_with(".png")) ++count;
    }
    return count == 2;
  };
  ASSERT_TRUE(WaitFor(arrived, kCrawlMs))
      << Status().toStdString() << "\n"
      << [this] {
           // Runs only when the wait has failed, and lists what did arrive.
           std::string listing;
           std::error_code error;
           for (fs::recursive_directory_iterator it(Path("dl"), error), end; !error && it != end; it.increment(error)) {
             listing += it->path().string() + "\n";
           }
           return listing;
         }();
  // Both pictures can be on disk before the crawl itself has ended, so its end is waited for
  // separately.
  EXPECT_TRUE(WaitFor([this] { return Status().endsWith(QStringLiteral("Download complete")); }, kCrawlMs))
      << Status().toStdString();
}

TEST_F(NewProjectWizardTest, ACancelledWizardWritesNothing) {
  // The boxes are filled before Cancel, so there is something that could have been written by
  // mistake.
  ExpectWizard([](TWizardForm& wizard) {
    wizard.edtURL()->setText(QStringLiteral("http://127.0.0.1:9/"));
    wizard.edtName()->setText(QStringLiteral("Cats"));
    wizard.btnCancel()->click();
  });
  Start();
  form_->tbnWizardClick();
  EXPECT_TRUE(Script().Verify());
  EXPECT_TRUE(fs::is_empty(ProjectsFolder()));
  EXPECT_TRUE(TreeProjects().empty());
}

TEST_F(NewProjectWizardTest, ThePanelsWizardButtonAndFileNewProjectOpenTheWizard) {
  Start();
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"panel button", [this] { form_->BrowserPanel()->btnWizard()->click(); }},
      {"File > New project", [this] { Action("New2")->trigger(); }},
  };
  // Both ways must open the same wizard. It is cancelled each time, so the second way starts from
  // the same empty state and the folder is still empty at the end.
  for (const auto& [what, open] : ways) {
    SCOPED_TRACE(what);
    bool shown = false;
    ExpectWizard([&shown](TWizardForm& wizard) {
      shown = wizard.isVisible();
      wizard.btnCancel()->click();
    });
    open();
    EXPECT_TRUE(Script().Verify());
    EXPECT_TRUE(shown);
  }
  EXPECT_TRUE(fs::is_empty(ProjectsFolder()));
}

TEST_F(NewProjectWizardTest, AProjectOfTheSameNameIsReplacedOnlyAfterYesAndOnlyThatOne) {
  struct TCase {
    const char* What;
    int Answer;
  };
  const TCase cases[] = {{"No", IDNO}, {"Yes", IDYES}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The Yes pass changes files, so both projects are made afresh and neither answer depends on
    // the other.
    fs::remove_all(ProjectsFolder());
    fs::create_directories(ProjectsFolder());
    MakeProject("Cats", "http://127.0.0.1:9/cats/", Path("dl") + "/Cats.images/", {{"depth", "4"}, {"status", "1"}});
    MakeProject("Dogs", "http://127.0.0.1:9/dogs/", Path("dl") + "/Dogs.images/", {{"depth", "5"}});
    // Dogs is at the end of the list, where the command puts the newest project, and is the one
    // expected to open.
    StoreRecentList({Xml("Cats"), Xml("Dogs")});
    Start();
    // Dogs is open and selected: its loose files lie beside its archive.
    form_->ProjectOpener()->OpenAndShow();
    ASSERT_EQ(Selected(), "Dogs.xml");
    // Taken after the opening, because that puts loose files beside the archive which would
    // otherwise look like changes made by the command.
    const std::map<std::string, std::string> before = Digests(ProjectsFolder());
    const std::string dogsXml = ReadFile(Xml("Dogs"));

    ExpectWizard([](TWizardForm& wizard) { Finish(wizard, "http://127.0.0.1:9/new/", "CATS"); });
    Script().ExpectMessage("Are you sure to owerwrite Project named CATS?", c.Answer);
    form_->tbnWizardClick();
    EXPECT_TRUE(Script().Verify());
    if (c.Answer == IDNO) {
      // Equal maps mean that no file was added, removed or altered after No.
      EXPECT_EQ(Digests(ProjectsFolder()), before);
      EXPECT_EQ(Selected(), "Dogs.xml");
    } else {
      // The named project took the settings, under its own spelling; the
      // selected one is as it was.
      EXPECT_EQ(foundation::Base64Decode(XmlElement("Cats", "projecturl")), "http://127.0.0.1:9/new/");
      EXPECT_EQ(XmlElement("Cats", "projectname"), "Cats");
      EXPECT_EQ(ReadFile(Xml("Dogs")), dogsXml);
      // Where file names are case-sensitive, a second project in the typed spelling would appear
      // as these files.
      EXPECT_FALSE(fs::exists(ProjectsFolder() + "CATS.xml"));
      EXPECT_FALSE(fs::exists(ProjectsFolder() + "CATS.vtp"));
      EXPECT_EQ(Selected(), "Cats.xml");
      // The archive holds the new XML.
      fs::create_directories(Path("copy"));
      // Unpacked in a folder of its own, so the loose XML in the projects folder cannot answer for
      // the one in the archive.
      fs::copy_file(Archive("Cats"), Path("copy/Cats.vtp"), fs::copy_options::overwrite_existing);
      UnZipProject(Path("copy/Cats.vtp"));
      EXPECT_NE(ReadFile(Path("copy/Cats.xml")).find(foundation::Base64Encode("http://127.0.0.1:9/new/")),
                std::string::npos);
      // Yes also started a download, which is stopped before the window is closed for the next
      // pass.
      form_->DownloadControl()->tbnStopDClick();
    }
    Quit();
  }
}

}  // namespace
}  // namespace vt::ui
