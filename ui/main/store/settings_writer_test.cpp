// The project settings writer: what the wizard holds becomes the project's
// XML, new or edited in place, and nothing is written where it must not be.
#include "ui/main/store/settings_writer.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <filesystem>
#include <map>

#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "platform/xml_document.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/dialogs/wizard/wizard_form.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_xml.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// Gives a test its own folders, a session log, a log folder and a fresh wizard. The project
// document, the session log and the log folder are shared by the whole process, so SetUp and
// TearDown both reset the document, and TearDown undoes the other two. The folder "Default" is
// left uncreated on purpose: a test that saves there also shows that the writer makes a missing
// projects folder.
class SettingsWriterTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    fs::create_directories(Path("logs"));
    fs::create_directories(Path("tmp"));
    fs::create_directories(Path("Projects"));
    // The writer's failures go to "vt.log" in this folder, which the last test reads back.
    foundation::SetLogFolder(foundation::Utf8ToWide(Path("logs") + "/"));
    CreateSessionLog();
    ResetProjectDocument();
    // PDir names an existing folder here, so the default projects folder is used only by tests
    // that change this setting.
    WriteSettingText("PDir", Projects());
    wizard_ = MakeForm<TWizardForm>();
  }
  void TearDown() override {
    // Gtest destroys the fixture's members only after TearDown, so without this reset the form
    // would outlive what the base class takes down.
    wizard_.reset();
    ResetProjectDocument();
    FreeSessionLog();
    foundation::SetLogFolder(u"");
    TDesktopTest::TearDown();
  }

  std::string Projects() const { return Path("Projects") + "/"; }
  // Tables stays null, so no file map is opened. `existing` matters only in mode 1; mode 0 builds
  // its target from the projects folder and the name.
  TProjectSettingsPlaces Places(const std::string& existing = "") const {
    TProjectSettingsPlaces places;
    places.DefaultProjectsFolder = Path("Default") + "/";
    places.TempFolder = Path("tmp") + "/";
    places.ExistingXml = existing;
    places.ProjectIcon = 3;
    return places;
  }
  // Reads the file back from disk into a document of its own, so the result doesn't depend on what
  // PDoc holds. An element the XML lacks gives "-", which keeps it apart from one that is present
  // but empty.
  std::map<std::string, std::string> Elements(const std::string& xml) const {
    platform::TXmlDocument document;
    document.LoadFromMemory(ReadFile(xml));
    std::map<std::string, std::string> texts;
    for (const char* element : kProjectElements) texts[element] = ProjectElementText(document, element).value_or("-");
    return texts;
  }
  // A project XML of the template with `elements` set.
  void WriteProject(const std::string& xml, const std::map<std::string, std::string>& elements) {
    platform::TXmlDocument document;
    document.LoadFromMemory(ProjectTemplateText());
    for (const auto& [element, text] : elements) SetProjectElementText(document, element, text);
    // WriteFile takes a path relative to Home(), so `xml` must lie under it: with a home of "/h",
    // "/h/Projects/Cats.xml" is cut after three characters to "Projects/Cats.xml".
    WriteFile(xml.substr(Home().size() + 1), document.SaveToMemory());
  }
  // The values are picked to tell the writer's branches apart: limits that are ticked with a
  // number, ticked with "abc" and unticked with "999" in the edit. Tests call this first and then
  // change the one box they are about.
  void FillCats() {
    TWizardForm& w = *wizard_;
    w.edtURL()->setText(QStringLiteral("http://127.0.0.1/cats/"));
    w.edtName()->setText(QStringLiteral("Cats"));
    w.rbtStartServer()->setChecked(true);
    w.cbxFollowLinks()->setChecked(false);
    w.edtDepth()->setText(QStringLiteral("3"));
    w.cbxSubDir()->setChecked(true);
    w.cbxGraphics()->setChecked(true);
    w.cbxVideo()->setChecked(false);
    w.cbxAudio()->setChecked(true);
    w.cbxOther()->setChecked(true);
    w.edtTypes()->setText(QStringLiteral("swf,flv"));
    w.edtFolder()->setText(QStringLiteral("/dl/Cats.images/"));
    w.cbxSmallFiles()->setChecked(true);
    w.edtSmallSize()->setText(QStringLiteral("20"));
    w.cbxLargeFiles()->setChecked(false);
    w.edtLargeSize()->setText(QStringLiteral("999"));
    w.cbxMinHeight()->setChecked(true);
    w.edtMinHeight()->setText(QStringLiteral("abc"));
    w.cbxMaxHeight()->setChecked(false);
    w.cbxMinWidth()->setChecked(false);
    w.cbxMaxWidth()->setChecked(true);
    w.edtMaxWidth()->setText(QStringLiteral("1280"));
    w.cbxBanners()->setChecked(false);
    // With this button checked the writer leaves "mask" empty, although the edit below holds a
    // mask.
    w.rbtStructure()->setChecked(true);
    w.edtMask()->setText(QStringLiteral("<filename><i>"));
  }

  TFormPtr<TWizardForm> wizard_;
};

// Compares the whole map, not chosen elements, so a name added to kProjectElements fails here
// until its expected text is given. "status" is not set by the writer; its empty text comes from
// the template.
TEST_F(SettingsWriterTest, ANewProjectsXmlTakesEveryBoxOfTheWizard) {
  FillCats();
  ASSERT_TRUE(SaveProjectSettings(*wizard_, kSaveNewProject, Places()));
  const std::map<std::string, std::string> expected = {
      {"projecturl", foundation::Base64Encode("http://127.0.0.1/cats/")},
      {"projectname", "Cats"},
      {"loadwithinstartingurl", "0"},
      {"loadfromstartingserver", "1"},
      {"followlinks", "0"},
      {"depth", "3"},
      {"subdir", "1"},
      {"graphics", "1"},
      {"video", "0"},
      {"audio", "1"},
      {"other", "swf,flv,"},
      {"rfilesin", ""},
      {"rfilesout", ""},
      {"skip", ""},
      {"folder", "/dl/Cats.images/"},
      {"minsize", "20"},
      // An unchecked box writes "0" whatever its edit holds; a checked one
      // its text, number or not.
      {"maxsize", "0"},
      {"minheight", "abc"},
      {"maxheight", "0"},
      {"minwidth", "0"},
      {"maxwidth", "1280"},
      {"banners", "0"},
      {"imageindex", "3"},
      {"version", ProgramBuildNumber()},
      {"mask", ""},
      {"status", ""},
      {"date", ""},
      {"psize", "0"},
      {"nfiles", "0"},
      {"dsize", "0"},
      {"dfiles", "0"},
      {"queue", "0"},
      {"errors", "0"},
  };
  EXPECT_EQ(Elements(Projects() + "Cats.xml"), expected);
  // The form's own box took the separator.
  EXPECT_EQ(wizard_->edtTypes()->text(), QStringLiteral("swf,flv,"));
  // The template is written to the temporary folder and stays there after the save.
  EXPECT_TRUE(fs::exists(Path("tmp/default.xml")));
  const std::vector<std::string>& lines = SessionLog()->Lines();
  // Stops the test before front() and back() would be called on an empty list.
  ASSERT_GE(lines.size(), 2u);
  // A position of 0 from rfind(prefix, 0) means the line starts with the prefix; the time after it
  // varies.
  EXPECT_EQ(lines.front().rfind("SaveProjectSettings:Enter; Time: ", 0), 0u);
  EXPECT_EQ(lines.back().rfind("SaveProjectSettings:Exit; Time: ", 0), 0u);
}

TEST_F(SettingsWriterTest, OtherTypesAreWrittenOnlyWhileTheirBoxIsTicked) {
  struct TCase {
    bool Ticked;
    const char* Types;
    const char* Written;
  };
  // The writer adds the comma to the edit before it looks at the box. Ticked with "swf,flv" gives
  // "swf,flv,", ticked with nothing gives "," from the same addition, and both unticked cases give
  // the fixed ",".
  const TCase cases[] = {{true, "swf,flv", "swf,flv,"}, {false, "swf,flv", ","}, {true, "", ","}, {false, "", ","}};
  for (const TCase& c : cases) {
    // The save changes edtTypes in the form, so each case gets a new one.
    wizard_ = MakeForm<TWizardForm>();
    FillCats();
    wizard_->cbxOther()->setChecked(c.Ticked);
    wizard_->edtTypes()->setText(QString::fromLatin1(c.Types));
    ASSERT_TRUE(SaveProjectSettings(*wizard_, kSaveNewProject, Places()));
    EXPECT_EQ(Elements(Projects() + "Cats.xml")["other"], c.Written) << c.Ticked << " " << c.Types;
  }
}

TEST_F(SettingsWriterTest, AnExistingProjectKeepsItsStatusAndASearchProjectItsListsOnlyInItsProperties) {
  // The pattern stands behind "x ", so the first case also needs the writer to recognise it when
  // it doesn't open the decoded text.
  const std::string search = foundation::Base64Encode(std::string("x ") + kThumbnailSearchPattern);
  const std::string other = foundation::Base64Encode("*.jpg");
  const std::string skip = foundation::Base64Encode("http://ads.example/");
  struct TCase {
    const char* What;
    std::string RFilesIn;
    bool Properties;
    bool Kept;
  };
  // The lists stay only when the mode is 1, PropertiesMode is set and "rfilesin" holds a search
  // pattern. The first case meets all three; the second drops PropertiesMode and the third the
  // pattern, and each loss alone empties all three lists.
  const TCase cases[] = {
      {"search project, properties", search, true, true},
      {"search project replaced from the wizard", search, false, false},
      {"ordinary project, properties", other, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string xml = Projects() + "Cats.xml";
    // Written anew for each case, because the save before has already edited this file. The
    // nonzero statistics and the date show that they are reset even when the lists are kept.
    WriteProject(xml, {{"projectname", "Cats"},
                       {"status", "1"},
                       {"rfilesin", c.RFilesIn},
                       {"rfilesout", other},
                       {"skip", skip},
                       {"nfiles", "12"},
                       {"psize", "4096"},
                       {"date", "01.02.2026"}});
    wizard_ = MakeForm<TWizardForm>();
    FillCats();
    wizard_->PropertiesMode = c.Properties;
    ASSERT_TRUE(SaveProjectSettings(*wizard_, kSaveExistingProject, Places(xml)));
    std::map<std::string, std::string> texts = Elements(xml);
    EXPECT_EQ(texts["status"], "1");
    EXPECT_EQ(texts["nfiles"], "0");
    EXPECT_EQ(texts["psize"], "0");
    EXPECT_EQ(texts["date"], "");
    EXPECT_EQ(texts["depth"], "3");
    EXPECT_EQ(texts["rfilesin"], c.Kept ? c.RFilesIn : "");
    EXPECT_EQ(texts["rfilesout"], c.Kept ? other : "");
    EXPECT_EQ(texts["skip"], c.Kept ? skip : "");
  }
}

// In mode 1 the target is ExistingXml and the wizard's name goes only into "projectname", so a
// rename changes the element and neither moves the file nor creates a second one.
TEST_F(SettingsWriterTest, ModeOneWritesTheFileItIsGivenWhateverTheName) {
  // The properties of "Cats" renamed to "Dogs": the XML edited is Cats's own.
  const std::string cats = Projects() + "Cats.xml";
  WriteProject(cats, {{"projectname", "Cats"}});
  FillCats();
  wizard_->edtName()->setText(QStringLiteral("Dogs"));
  ASSERT_TRUE(SaveProjectSettings(*wizard_, kSaveExistingProject, Places(cats)));
  EXPECT_EQ(Elements(cats)["projectname"], "Dogs");
  EXPECT_FALSE(fs::exists(Projects() + "Dogs.xml"));
}

TEST_F(SettingsWriterTest, TheProjectsFolderIsPDirOrElseTheDefaultOne) {
  struct TCase {
    const char* What;
    std::string PDir;
    std::string Folder;
  };
  // The second and third cases fall back to "Default" for different reasons: a folder that isn't
  // on disk, and an empty setting.
  const TCase cases[] = {
      {"PDir", Projects(), Projects()},
      {"PDir missing on disk", Path("gone") + "/", Path("Default") + "/"},
      {"PDir empty", "", Path("Default") + "/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    WriteSettingText("PDir", c.PDir);
    wizard_ = MakeForm<TWizardForm>();
    FillCats();
    ASSERT_TRUE(SaveProjectSettings(*wizard_, kSaveNewProject, Places()));
    EXPECT_TRUE(fs::exists(c.Folder + "Cats.xml"));
    // Two cases save to the same folder; without the removal the third could pass on the file of
    // the second.
    fs::remove(c.Folder + "Cats.xml");
  }
  // Only the folder chosen in the end is created, not the missing one that PDir names.
  EXPECT_FALSE(fs::exists(Path("gone")));
}

TEST_F(SettingsWriterTest, NothingIsWrittenForARefusedNameOrAFolderThatCannotTakeFiles) {
  WriteFile("Projects/Cats.xml", "old");
  // A plain file used as a parent folder can't take files whatever the user's rights are, while
  // permission bits would not stop a test run as root.
  WriteFile("blocker", "a file where a folder should be");
  struct TCase {
    const char* What;
    QString Name;
    std::string TempFolder;
    std::string DefaultProjects;
    std::string PDir;
    const char* Logged;
  };
  // The cases stop at different points: the names before any path is built, the temporary folder
  // before the template is written, and the projects folder only after PDoc has been filled, just
  // before the save. The last needs an empty PDir, so that the default folder under "blocker" is
  // the one used.
  const TCase cases[] = {
      {"name with a separator", QStringLiteral("../Cats"), Path("tmp") + "/", Path("Default") + "/", Projects(),
       "Refused project name"},
      {"name ..", QStringLiteral(".."), Path("tmp") + "/", Path("Default") + "/", Projects(), "Refused project name"},
      {"temporary folder", QStringLiteral("Cats"), Path("blocker") + "/", Path("Default") + "/", Projects(),
       "is not accessible"},
      {"projects folder", QStringLiteral("Cats"), Path("tmp") + "/", Path("blocker") + "/sub/", "",
       "is not accessible"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    WriteSettingText("PDir", c.PDir);
    wizard_ = MakeForm<TWizardForm>();
    FillCats();
    wizard_->edtName()->setText(c.Name);
    TProjectSettingsPlaces places = Places();
    places.TempFolder = c.TempFolder;
    places.DefaultProjectsFolder = c.DefaultProjects;
    EXPECT_FALSE(SaveProjectSettings(*wizard_, kSaveNewProject, places));
    EXPECT_EQ(ReadFile(Path("Projects/Cats.xml")), "old");
    // "../Cats" joined to the projects folder would land here, one level above it.
    EXPECT_FALSE(fs::exists(Path("Cats.xml")));
    EXPECT_NE(ReadFile(Path("logs/vt.log")).find(c.Logged), std::string::npos) << ReadFile(Path("logs/vt.log"));
    // Removed so that the next case can't find its text in the lines of this one; two pairs of
    // cases expect the same words.
    fs::remove(Path("logs/vt.log"));
  }
}

}  // namespace
}  // namespace vt::ui
