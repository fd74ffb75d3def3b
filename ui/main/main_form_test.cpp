// The main window's start-up, close and end, and its exception logger,
// driven in this process with QTest.
#include "ui/main/main_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <filesystem>

#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/model/qn_class.h"
#include "engine/project/engine_context.h"
#include "engine/scheduler/queue_manager.h"
#include "foundation/files/data_folder.h"
#include "foundation/system/registry_routines.h"
#include "foundation/text/encoding.h"
#include "platform/registry.h"
#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/forwarding_prompt.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/desktop/qt_prompt.h"
#include "ui/dialogs/problem_dialog.h"
#include "ui/main/download/window_test_support.h"
#include "ui/main/session_log.h"
#include "ui/main/settings.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;
using platform::TRegRoot;

// Every value of the settings key, as type and bytes.
std::map<std::string, std::pair<uint32_t, std::string>> StoredSettings() {
  // The stored type is kept beside the bytes, so two snapshots differ even when a value only
  // changes its type.
  std::map<std::string, std::pair<uint32_t, std::string>> values;
  std::vector<std::string> names;
  platform::RegEnumValues(TRegRoot::kCurrentUser, foundation::kSettingsKey, &names);
  for (const std::string& name : names) {
    platform::TRegValue value;
    platform::RegQueryValue(TRegRoot::kCurrentUser, foundation::kSettingsKey, name, &value);
    values[name] = {value.type, value.data};
  }
  return values;
}

// A report form the user closes with "Don't send", after `fill` ran on it.
TPromptAnswer Answer(std::function<void(TDesktopForm&)> fill = {}) {
  TPromptAnswer answer;
  answer.ModalResult = mrCancel;
  answer.Fill = std::move(fill);
  return answer;
}

// The seams report to counters and lists on the fixture, not on the window, so a test can still
// read them after Quit has destroyed the window.
class MainFormTest : public vt::testing::TMainFormTest {
 protected:
  // Returned by value, so a test can replace single seams before it hands them to Start.
  TMainFormSeams Seams() {
    TMainFormSeams seams;
    seams.ProgramFolder = Path("prog");
    seams.Terminate = [this] { ++terminated_; };
    // Asked anew at each call, so a test can begin or end the pretended download while the window
    // lives.
    seams.IsDownloading = [this] { return downloading_; };
    // The file map's files must be closed before its project is packed.
    seams.CloseFileMap = [this] { fileMapClosed_ = true; };
    // A wrong order spoils the recorded name, so any test that compares this list also checks that
    // the file map was closed before packing.
    seams.ZipProject = [this](const std::string& archive) {
      zipped_.push_back(fileMapClosed_ ? archive : "packed while the file map was open: " + archive);
    };
    seams.StartVersionCheck = [this] { ++versionChecks_; };
    return seams;
  }
  // The new window is built before the assignment releases the old one. A test that starts again
  // therefore calls Quit first, so that two windows never share the engine's globals.
  TMainForm& Start(TMainFormSeams seams, TCommandLine commandLine = {}) {
    form_ = MakeForm<TMainForm>(std::move(seams), std::move(commandLine));
    return *form_;
  }
  TMainForm& Start() { return Start(Seams()); }
  // Destroying the window runs its whole shutdown: settings are stored, recent projects packed,
  // temporary files deleted and the engine ended. Checks on the result come after this call.
  void Quit() { form_.reset(); }
  std::string Documents() const { return Path("home") + "/"; }

  int terminated_ = 0;
  int versionChecks_ = 0;
  bool downloading_ = false;
  bool fileMapClosed_ = false;
  std::vector<std::string> zipped_;
};

TEST_F(MainFormTest, AFreshHomeGetsItsSettingsFoldersChannelsAndRootFolder) {
  TMainForm& form = Start();
  // Step 49 is the last one of a complete start; a step that throws leaves a lower number here.
  EXPECT_EQ(form.LastCreateStep(), 49);
  EXPECT_EQ(ReadSettingText("DDir", ""), Documents() + "My Downloads/");
  EXPECT_EQ(ReadSettingText("PDir", ""), Documents() + "My Projects/");
  EXPECT_TRUE(fs::is_directory(Documents() + "My Downloads"));
  EXPECT_TRUE(fs::is_directory(Documents() + "My Projects"));
  EXPECT_EQ(ReadSettingText("TempDir", ""), form.TempFolder());
  // Only the beginning is compared, because the rest of the folder's name changes from start to
  // start. Searching backwards from position 0 can match nowhere but at the beginning.
  EXPECT_EQ(form.TempFolder().rfind(Path("tmp") + "/vistrel-", 0), 0u);
  EXPECT_EQ(engine::Params().DDir, Documents() + "My Downloads/");
  EXPECT_EQ(engine::Params().Timeout, 30000);
  // One Channels row per connection, numbered from 1, all empty.
  ASSERT_EQ(form.ProjectLog()->topLevelItemCount(), 10);
  for (int i = 0; i < 10; ++i) {
    // Rows count from 0 but names from 1, so row 0 is HTTP1 and row 9 is HTTP10.
    EXPECT_EQ(form.ProjectLog()->topLevelItem(i)->text(0), QStringLiteral("HTTP%1").arg(i + 1));
    EXPECT_EQ(form.ProjectLog()->topLevelItem(i)->text(3), QStringLiteral("Empty"));
  }
  ASSERT_NE(form.QueueManager(), nullptr);
  // The engine reaches the manager through its own global pointer, which must name the window's
  // manager.
  EXPECT_EQ(engine::QueueManager, form.QueueManager());
  ASSERT_EQ(form.ProjectTree()->topLevelItemCount(), 1);
  EXPECT_EQ(form.ProjectTree()->topLevelItem(0)->text(0), QStringLiteral("Default"));
  // A home without recent projects gives a list of one empty entry, not an empty list.
  EXPECT_EQ(form.RecentProjectList(), std::vector<std::string>{""});
  EXPECT_EQ(form.IconIndexCache().size(), 3u);
  EXPECT_TRUE(engine::EngineInitialized());
  EXPECT_EQ(engine::ApplicationMainWindow(), form.Handle());
  Quit();
  // These globals outlive the window, so the end has to reset them or they would still point to
  // what it destroyed.
  EXPECT_FALSE(engine::EngineInitialized());
  EXPECT_EQ(engine::ApplicationMainWindow(), platform::kNoWindow);
  EXPECT_EQ(engine::QueueManager, nullptr);

  // A second start changes only the temporary folder, the file types and
  // the projects folder it writes back.
  const auto before = StoredSettings();
  Start();
  const auto after = StoredSettings();
  // The loop finds values that were added or changed; the comparison of sizes after it finds one
  // that disappeared.
  for (const auto& [name, value] : after) {
    if (name == "TempDir" || name == "PDir") continue;
    ASSERT_TRUE(before.count(name)) << name;
    EXPECT_EQ(before.at(name), value) << name;
  }
  EXPECT_EQ(before.size(), after.size());
}

TEST_F(MainFormTest, ProjectsBuiltThroughTheWindowHangOnItsTreeAndRootFolder) {
  TMainForm& form = Start();
  ASSERT_NE(form.ProjectBinding(), nullptr);
  WriteFile("projects/Cats.xml", ProjectTemplateText());
  engine::TDClass* project = form.ProjectBinding()->CreateNewProject(Path("projects/Cats.xml"));
  ASSERT_NE(project, nullptr);
  // The project belongs to the window's root folder in the model, and its node lies under the
  // matching root node in the tree. Both links are checked, since either could be wrong alone.
  EXPECT_EQ(project->Folder, form.RootFolder());
  EXPECT_EQ(ProjectOfNode(form.ProjectTree()->currentItem()), project);
  EXPECT_EQ(form.ProjectTree()->currentItem()->parent(), form.ProjectTree()->topLevelItem(0));
  EXPECT_EQ(DownloadSession().MaskFileCounter, -1);
  // The template lies in the program's own temporary folder, which the end
  // cleans.
  const std::string templateFile = TXMLTemplate().TempDir() + kTemplateFileName;
  // The template's folder and the window's temporary folder must be the same one, or the clean-up
  // at the end would miss the file.
  EXPECT_EQ(templateFile, form.TempFolder() + kTemplateFileName);
  EXPECT_TRUE(fs::exists(templateFile));
  Quit();
  // The project document is shared and outlives the window, so the end must empty it.
  EXPECT_TRUE(PDoc().DocumentElement().IsNull());
  EXPECT_FALSE(fs::exists(templateFile));
}

TEST_F(MainFormTest, StoredValuesShapeTheStart) {
  TMainForm& first = Start();
  (void)first;
  // One full run leaves a complete settings store. The values written next then replace stored
  // ones, and the second start is not that of a fresh home.
  Quit();
  const std::string sixty(60, 'x');
  WriteSettingText("ProxyPort", "8081");
  WriteSettingText("ProxyAddress", sixty);
  WriteSettingText("SlideShowPause", "20");
  WriteSettingDWord("WindowState", 2);
  WriteSettingDWord("ThumbSize", 7);
  WriteSettingText("CurrentLanguage", "VT_xx.int");  // not in the program folder
  TMainForm& form = Start();
  // The stored 8081 is not what the window runs with: it uses 3128 in memory.
  EXPECT_EQ(engine::Params().ProxyPort, 3128);
  // Sixty characters are stored and the first fifty are used.
  EXPECT_EQ(engine::Params().ProxyAddress, sixty.substr(0, 50));
  // A stored pause of 20 ends as 30000 ms, and the thumbnail size 7 below ends as 150 pixels, the
  // size a fresh home also has.
  EXPECT_EQ(form.Settings().Viewer.SlideShowMs, 30000);
  EXPECT_EQ(form.Settings().Viewer.ThumbPixels, 150);
  // State 1 is the maximised one, so the stored 2 opens a normal window.
  EXPECT_FALSE(form.isMaximized());
  EXPECT_EQ(form.size(), QSize(652, 448));
  // The missing language file neither stops the start nor changes the chosen name.
  EXPECT_EQ(form.CurrentLanguageFile(), "VT_xx.int");
  EXPECT_EQ(form.LastCreateStep(), 49);
  // The value stays as the user left it.
  EXPECT_EQ(ReadSettingText("ProxyPort", ""), "8081");
}

TEST_F(MainFormTest, TheVersionCheckStartsOnWholeIntervalsOnly) {
  struct TCase {
    int DaysBack;
    int Checks;
  };
  // With NVCheck 6 a check is due 30 days after the last one. At 31 days the interval has passed
  // but the count is no whole multiple of it, so nothing starts, and neither does a second check
  // on the same day.
  for (const TCase c : {TCase{30, 1}, TCase{31, 0}, TCase{0, 0}}) {
    // The counter belongs to the fixture and would otherwise add up over the three starts.
    versionChecks_ = 0;
    WriteSettingDWord("NVCheck", 6);
    WriteSettingDWord("NVLastCheck", static_cast<uint32_t>(TodayDayNumber() - c.DaysBack));
    Start();
    Quit();
    EXPECT_EQ(versionChecks_, c.Checks) << c.DaysBack << " days back";
  }
}

TEST_F(MainFormTest, TheRecentListFallsBackToItsOldNameAndRestoresBackups) {
  // Three kinds of entry: a.vtp exists, b.vtp has only its backup b.bak, and gone.vtp has neither.
  WriteFile("p/a.vtp", "a");
  WriteFile("p/b.bak", "b");
  const std::string list = Path("p/a.vtp") + ";" + Path("p/b.vtp") + ";" + Path("p/gone.vtp");
  // The current name must be empty for the old name, RecLst, to be read.
  WriteSettingText("RecentList", "");
  WriteSettingText("RecLst", foundation::Base64Encode(list));
  TMainForm& form = Start();
  // The first entry stays, the second stays because its backup takes its name again, and the third
  // is dropped.
  EXPECT_EQ(form.RecentProjectList(), (std::vector<std::string>{Path("p/a.vtp"), Path("p/b.vtp")}));
  EXPECT_TRUE(fs::exists(Path("p/b.vtp")));
  EXPECT_FALSE(fs::exists(Path("p/b.bak")));
  Quit();
  // The end writes the list back under the current name, already without the dropped entry.
  EXPECT_EQ(foundation::Base64Decode(ReadSettingText("RecentList", "")), Path("p/a.vtp") + ";" + Path("p/b.vtp"));
  // Plain paths here also show that the file map was closed before the first project was packed.
  EXPECT_EQ(zipped_, (std::vector<std::string>{Path("p/a.vtp"), Path("p/b.vtp")}));
}

TEST_F(MainFormTest, OnlyEqualRecentEntriesAreDroppedNotOnesInsideAnother) {
  // "/q/a.vtp" lies inside the first entry's text but is another project.
  const std::vector<std::string> entries = {Path("w/q/a.vtp"), Path("W/Q/A.VTP"), Path("q/a.vtp")};
  std::string list;
  for (const std::string& entry : entries) {
    // WriteFile takes a path below the home folder, so the home's name and the slash after it are
    // cut off.
    WriteFile(entry.substr(Home().size() + 1), "x");
    // The separator goes before each entry but the first, so the list has no empty entry at either
    // end.
    list += (list.empty() ? "" : ";") + entry;
  }
  WriteSettingText("RecentList", foundation::Base64Encode(list));
  Start();
  Quit();
  // The second entry differs from the first only in upper and lower case, so it counts as equal
  // and the first spelling stays.
  EXPECT_EQ(foundation::Base64Decode(ReadSettingText("RecentList", "")), Path("w/q/a.vtp") + ";" + Path("q/a.vtp"));
  EXPECT_EQ(zipped_.size(), 2u);
}

TEST_F(MainFormTest, ClosingAsksAsTheSettingsSayAndExitNeverAsks) {
  struct TCase {
    int ConfirmExit;
    int ConfirmActD;
    bool Downloading;
    bool Asks;
  };
  // With both switches on, the question comes only during a download. With ConfirmActD off it
  // comes without one, and with ConfirmExit off it does not come even while downloading.
  const TCase cases[] = {
      {1, 1, false, false},
      {1, 1, true, true},
      {1, 0, false, true},
      {0, 0, true, false},
  };
  Start();
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ConfirmExit << c.ConfirmActD << c.Downloading);
    // The switches are changed while the window is alive, so each close has to read them from the
    // store again.
    WriteSettingDWord("ConfirmExit", static_cast<uint32_t>(c.ConfirmExit));
    WriteSettingDWord("ConfirmActD", static_cast<uint32_t>(c.ConfirmActD));
    downloading_ = c.Downloading;
    // The scripted answer is No, so the window must still be visible after the close.
    if (c.Asks) Script().ExpectMessage("Are you sure to exit?", IDNO);
    form_->show();
    form_->close();
    EXPECT_EQ(form_->isVisible(), c.Asks) << "a No keeps the window";
    EXPECT_TRUE(Script().Verify());
  }
  // A deleted switch reads as 0: no question.
  platform::RegDeleteValue(TRegRoot::kCurrentUser, foundation::kSettingsKey, "ConfirmExit");
  form_->show();
  form_->close();
  EXPECT_FALSE(form_->isVisible());
  // The tray takes the close button over when it is on and both switches
  // are set: the window hides without a question, and Exit still ends.
  bool trayOn = true;
  int trayUpdates = 0;
  // Seams are fixed when the window is made, so the tray case needs a new window.
  Quit();
  TMainFormSeams seams = Seams();
  seams.TrayEnabled = [&trayOn] { return trayOn; };
  seams.UpdateTrayIcon = [&trayUpdates] { ++trayUpdates; };
  Start(seams);
  WriteSettingDWord("RunSysTray", 1);
  WriteSettingDWord("XMinButton", 1);
  form_->show();
  form_->close();
  EXPECT_FALSE(form_->isVisible());
  EXPECT_TRUE(form_->HiddenToTray());
  EXPECT_EQ(trayUpdates, 1);
  // Exit ends the program at once, whatever the switches.
  WriteSettingDWord("ConfirmExit", 1);
  WriteSettingDWord("ConfirmActD", 0);
  // The Terminate seam only counts, so the window survives the first Exit and the second menu item
  // can be tried on it too.
  form_->findChild<QAction*>(QStringLiteral("Exit1"))->trigger();
  form_->findChild<QAction*>(QStringLiteral("Exit2"))->trigger();
  EXPECT_EQ(terminated_, 2);
}

TEST_F(MainFormTest, TheEndStoresTheWindowAndDeletesOnlyTheProgramsFiles) {
  TMainForm& form = Start();
  // A different state is stored first, so the 0 read at the end must have been written by the
  // shutdown.
  WriteSettingDWord("WindowState", 1);
  form.showNormal();
  form.setGeometry(120, 90, 700, 500);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The engine's map file of project 7 and one that is not the program's.
  const std::string data = foundation::DataFolder();
  // A file of the same name outside the data folder must survive, which shows that the clean-up
  // looks at the folder and not only at the name.
  WriteFile("fakeroot/7.map", "x");
  std::FILE* map = std::fopen((data + "/7.map").c_str(), "w");
  ASSERT_NE(map, nullptr);
  std::fclose(map);
  WriteFile("fakeroot/notes.map", "x");
  std::FILE* notes = std::fopen((data + "/notes.map").c_str(), "w");
  std::fclose(notes);
  const std::string startPage = form.TempFolder() + "RecentProjects.htm";
  std::FILE* page = std::fopen(startPage.c_str(), "w");
  ASSERT_NE(page, nullptr);
  std::fclose(page);
  // Read now, because the panel is gone once the window has been destroyed.
  const int panel = form.StatAndProgressPanel()->height();
  Quit();
  // The fallback -1 tells a missing value from a stored 0.
  EXPECT_EQ(ReadSettingDWord("WindowState", -1), 0);
  EXPECT_EQ(ReadSettingDWord("WindowWidth", -1), 700);
  EXPECT_EQ(ReadSettingDWord("WindowHeight", -1), 500);
  EXPECT_EQ(ReadSettingDWord("LogPanelHeight", -1), panel);
  EXPECT_EQ(ReadSettingText("CurrentLanguage", ""), "VT_en.int");
  EXPECT_EQ(ReadSettingText("LastUsedDir", ""), "C:\\My documents\\");
  // The map named by a project number goes, while the one named by a word stays although it lies
  // in the same folder.
  EXPECT_FALSE(fs::exists(data + "/7.map"));
  EXPECT_TRUE(fs::exists(data + "/notes.map"));
  EXPECT_TRUE(fs::exists(Path("fakeroot/7.map")));
  EXPECT_FALSE(fs::exists(startPage));
  EXPECT_FALSE(engine::EngineInitialized());

  // Maximised is stored as such; minimised keeps what was stored.
  Start();
  form_->showMaximized();
  Quit();
  EXPECT_EQ(ReadSettingDWord("WindowState", -1), 1);
  Start();
  form_->showMinimized();
  // The stored state is 1 from the maximised run before, so reading 1 again means that the
  // minimised window wrote no state of its own.
  Quit();
  EXPECT_EQ(ReadSettingDWord("WindowState", -1), 1);

  // With the download control bar hidden, its panel's last height is kept.
  WriteSettingDWord("LogPanelHeight", 190);
  Start();
  form_->show();
  // A hidden panel must not replace the stored 190 with whatever height it has now.
  form_->StatAndProgressPanel()->hide();
  Quit();
  EXPECT_EQ(ReadSettingDWord("LogPanelHeight", -1), 190);
}

// The window makes its results tables at start: the path cache in the
// temporary folder, the file map when a project is activated; the end
// closes both and deletes the cache's files.
TEST_F(MainFormTest, TheResultsTablesLiveFromStartToEnd) {
  TMainForm& form = Start();
  TResultsTables* tables = form.ResultsTables();
  ASSERT_NE(tables, nullptr);
  EXPECT_TRUE(tables->PathCacheOpen());
  EXPECT_TRUE(fs::exists(form.TempFolder() + "Cache.DAT"));
  EXPECT_TRUE(tables->AddToPathCache("/pics", "a.jpg", 5));
  EXPECT_EQ(tables->GetPathCacheParent("/pics"), 5);
  fs::create_directories(Path("projects"));
  ASSERT_TRUE(tables->ActivateDB(Path("projects"), "Cats", 1)) << tables->LastError();
  // The entry is found again below by its path, not by its address.
  tables->StoreFileMapEntry({"http://host/a.jpg", "/pics/a.jpg", "image/jpeg", 10});
  EXPECT_TRUE(tables->FileMapHasPath("/pics/a.jpg"));
  // Copied first, since the window that knows the folder is destroyed by the next call.
  const std::string temp = form.TempFolder();
  Quit();
  for (const char* name : {"Cache.DAT", "Cache.IDX", "Cache.BLB"}) EXPECT_FALSE(fs::exists(temp + name)) << name;
  // The file map lies in the project's folder and belongs to the project, so it stays while the
  // cache's three files go.
  EXPECT_TRUE(fs::exists(Path("projects/Cats.DAT")));
}

TEST_F(MainFormTest, AFailingShutdownStepDoesNotStopTheOthers) {
  WriteFile("p/a.vtp", "a");
  WriteSettingText("RecentList", foundation::Base64Encode(Path("p/a.vtp")));
  TMainFormSeams seams = Seams();
  // Packing fails for the one listed project, in the middle of the shutdown.
  seams.ZipProject = [](const std::string&) { throw std::runtime_error("disk full"); };
  TMainForm& form = Start(seams);
  const std::string log = form.LogFolder() + "vt.log";
  std::FILE* map = std::fopen((foundation::DataFolder() + "/3.map").c_str(), "w");
  std::fclose(map);
  Quit();
  EXPECT_NE(ReadFile(log).find("Cannot pack project"), std::string::npos);
  // The list, the map file and the engine are handled by other steps, and each must be done
  // although packing threw. The project stays in the recent list.
  EXPECT_EQ(foundation::Base64Decode(ReadSettingText("RecentList", "")), Path("p/a.vtp"));
  EXPECT_FALSE(fs::exists(foundation::DataFolder() + "/3.map"));
  EXPECT_FALSE(engine::EngineInitialized());
}

TEST_F(MainFormTest, AThrowingCreationStepEndsTheSequenceAndIsReported) {
  TMainFormSeams seams = Seams();
  // Called with the number of the step about to run, so throwing here keeps step 36 from doing its
  // work.
  seams.BeforeCreateStep = [](int step) {
    if (step == 36) throw std::runtime_error("no root folder today");
  };
  Script().Expect(TPromptKind::kDialog, "dlgProblem", Answer());
  // The error goes to the main form's logger, as the application's hook does.
  form_ = TFormPtr<TMainForm>(new TMainForm(seams));
  try {
    form_->MainFormCreate();
  } catch (...) {
    form_->AppException(std::current_exception());
  }
  // The number is recorded before the step's work is done: 36 is reported although that step made
  // no root folder. The queue manager comes from an earlier step and is there.
  EXPECT_EQ(form_->LastCreateStep(), 36);
  EXPECT_EQ(form_->RootFolder(), nullptr);
  EXPECT_NE(form_->QueueManager(), nullptr);
  EXPECT_NE(ReadFile(form_->LogFolder() + "vt.log").find(" no root folder today "), std::string::npos);
  // The shutdown has to cope with a window that was only partly created.
  Quit();
  EXPECT_FALSE(engine::EngineInitialized());
}

// Raises `kind` through the test command and hands it to the logger.
void RaiseThroughTestCommand(TMainForm& form, const std::string& kind) {
  try {
    form.RunTestCommand(kind);
  } catch (...) {
    // The exception can be taken only inside the handler; after it there is no current one.
    form.AppException(std::current_exception());
  }
}

TEST_F(MainFormTest, EachErrorKindIsLoggedWithTheLogSwitchOffAndGetsItsOwnReport) {
  // Each pair holds the word given to the test command and the text the log must show. The last
  // word names no known kind and comes back as the message itself.
  const std::pair<const char*, const char*> kinds[] = {
      {"stream", " StreamError "},     {"olectrl", " OleCtrlError "},
      {"fopen", " FOpen Error "},      {"fcreate", " FCreateError "},
      {"external", " ExternalError "}, {"inout", " InOutError 103"},
      {"access", " AccessViolation "}, {"Disk is on fire", " Disk is on fire "},
  };
  TMainForm& form = Start();
  // The lines found later prove something only if the switch is off, so that is checked first.
  ASSERT_EQ(ReadSettingDWord("WriteLog", -1), 0);
  std::vector<std::string> reports;
  for (const auto& [kind, text] : kinds) {
    Script().Expect(TPromptKind::kDialog, "dlgProblem", Answer([&reports](TDesktopForm& dialog) {
                      // The text is copied while the dialog exists, because it is needed after all
                      // the reports are closed.
                      reports.push_back(static_cast<TdlgProblem&>(dialog).ReportText);
                    }));
    RaiseThroughTestCommand(form, kind);
  }
  const std::string log = ReadFile(form.LogFolder() + "vt.log");
  const std::string quick = ReadFile(form.LogFolder() + "VTQuick.log");
  size_t lines = 0;
  for (const auto& [kind, text] : kinds) {
    // Both logs must carry the same line, made of the fixed beginning and the kind's own text.
    const std::string line = std::string("Error has been detected: ") + text;
    EXPECT_NE(log.find(line), std::string::npos) << kind;
    EXPECT_NE(quick.find(line), std::string::npos) << kind;
    ++lines;
  }
  // Only error lines: the trace is off.
  EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), lines);
  ASSERT_EQ(reports.size(), lines);
  // The report has to begin with the error's text, not merely contain it.
  EXPECT_EQ(reports[0].rfind(" StreamError \r\nErrorCode: ", 0), 0u);
  EXPECT_NE(reports[0].find("Vistrel version: 1.8.717 \r\n"), std::string::npos);
  EXPECT_NE(reports[0].find("Modules: "), std::string::npos);
  EXPECT_NE(reports[0].find("CPU Info: Processor= "), std::string::npos);
}

TEST_F(MainFormTest, AnErrorWhileTheReportIsOpenOnlyWritesItsLine) {
  TMainForm& form = Start();
  // Only one dialog is expected. The second error is raised from inside it and must leave its log
  // line without opening another.
  Script().Expect(TPromptKind::kDialog, "dlgProblem",
                  Answer([&form](TDesktopForm&) { RaiseThroughTestCommand(form, "fopen"); }));
  RaiseThroughTestCommand(form, "stream");
  const std::string log = ReadFile(form.LogFolder() + "vt.log");
  EXPECT_NE(log.find(" StreamError "), std::string::npos);
  EXPECT_NE(log.find(" FOpen Error "), std::string::npos);
  // The mark of an open report is cleared when the dialog closes.
  EXPECT_FALSE(form.ReportOpen());
}

// Questions from the script, mail through the real hand-off to xdg-email.
class TRealMailPrompt final : public vt::testing::TForwardingPrompt {
 public:
  using TForwardingPrompt::TForwardingPrompt;
  // Only this call leaves the script; a temporary Qt prompt does the real hand-off.
  bool SendMail(const TMailMessage& message) override { return TQtPrompt().SendMail(message); }
};

TEST_F(MainFormTest, SendHandsBothLogsToTheMailProgramAndTheCopiesGoAfterwards) {
  // A mail program that keeps its arguments and the attached files.
  WriteFile("bin/xdg-email",
            "#!/bin/sh\n"
            "out=\"$VT_MAIL_OUT\"\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out/args.part\"; done\n"
            "while [ $# -gt 0 ]; do\n"
            "  if [ \"$1\" = --attach ]; then cp \"$2\" \"$out/\"; shift; fi\n"
            "  shift\n"
            "done\n"
            "mv \"$out/args.part\" \"$out/args\"\n");
  chmod(Path("bin/xdg-email").c_str(), 0755);
  fs::create_directories(Path("mail"));
  const std::string savedPath = getenv("PATH");
  // The test's folder goes in front of the old search path, so its xdg-email is found before an
  // installed one, while the shell's own tools are still found.
  setenv("PATH", (Path("bin") + ":" + savedPath).c_str(), 1);
  setenv("VT_MAIL_OUT", Path("mail").c_str(), 1);
  TRealMailPrompt prompt(Script());
  // The old prompt is kept and put back below, because this one lives on the test's stack and must
  // not stay installed after it.
  TPrompt* previous = SetPrompt(&prompt);

  TMainForm& form = Start();
  std::string tempDir;
  Script().Expect(TPromptKind::kDialog, "dlgProblem", Answer([&](TDesktopForm& dialog) {
                    auto& report = static_cast<TdlgProblem&>(dialog);
                    // Noted while the dialog exists, for the check that the copies are gone.
                    tempDir = report.TempDir;
                    report.EMail()->setText("user@example.org");
                    QTest::mouseClick(report.SendButton(), Qt::LeftButton);
                    // The script writes to args.part and renames it as its last act. Once args
                    // exists, the arguments are complete and the attachments have been copied.
                    EXPECT_TRUE(WaitFor([&] { return fs::exists(Path("mail/args")); }));
                  }));
  Script().Expect(TPromptKind::kDialog, "dlgProblem", Answer());
  RaiseThroughTestCommand(form, "stream");
  RaiseThroughTestCommand(form, "fcreate");
  SetPrompt(previous);
  setenv("PATH", savedPath.c_str(), 1);

  const std::string args = ReadFile(Path("mail/args"));
  EXPECT_NE(args.find("--subject\nVT 1.8.717  Crash\n"), std::string::npos) << args;
  EXPECT_NE(args.find("mailto:" + std::string(kSupportMailbox)), std::string::npos);
  EXPECT_NE(args.find("(Log attached)"), std::string::npos);
  EXPECT_NE(args.find("User: user@example.org"), std::string::npos);
  // This reads the copy the mail program took, so it stays valid after the attached files are
  // deleted.
  EXPECT_NE(ReadFile(Path("mail/log.txt")).find(" StreamError "), std::string::npos);
  // The quick log carries the trace of the start, which the ordinary log leaves out while its
  // switch is off.
  EXPECT_NE(ReadFile(Path("mail/QuickLog.txt")).find("FormCreate:Enter"), std::string::npos);
  ASSERT_FALSE(tempDir.empty());
  EXPECT_FALSE(fs::exists(tempDir + "log.txt"));
  EXPECT_FALSE(fs::exists(tempDir + "QuickLog.txt"));
}

TEST_F(MainFormTest, AWheelOverAnUnfocusedListScrollsItAndGivesItTheFocus) {
  auto* app = TDesktopApplication::Instance();
  // The hook belongs to the application, not to a window, so a plain form is enough for this test
  // and the hook must be removed again afterwards.
  app->SetEventHook(AppMessage);
  auto form = MakeForm<TDesktopForm>(QStringLiteral("WheelForm"));
  form->resize(300, 200);
  auto* edit = new QLineEdit(form.get());
  edit->setGeometry(0, 0, 300, 20);
  auto* list = new QListWidget(form.get());
  list->setGeometry(0, 30, 300, 150);
  // Two hundred lines are far more than 150 pixels can show, so the list has room to scroll.
  for (int i = 0; i < 200; ++i) list->addItem(QStringLiteral("item %1").arg(i));
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // The edit field holds the focus first, so the list can have it at the end only through the
  // wheel.
  edit->setFocus();
  ASSERT_TRUE(WaitFor([&] { return edit->hasFocus(); }));
  const QPoint local(100, 60);
  // An angle of -120 is one notch towards the user: the list moves down and its scroll bar rises
  // above 0.
  QWheelEvent wheel(local, list->viewport()->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(list->viewport(), &wheel);
  app->SetEventHook(nullptr);
  EXPECT_GT(list->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(list->hasFocus());
}

TEST_F(MainFormTest, AltKeysOpenMenusAndAGermanLanguageGivesGermanCaptions) {
  WriteFile("prog/VT_de.int",
            "[Intl File "
            "4.0]\r\nLanguage=Deutsch\r\nFormat=UTF8\r\n[TMainForm]\r\nFile1."
            "Caption=&Datei\r\n"
            "View1.Caption=&Ansicht\r\nExit1.Caption=&Beenden\r\n");
  // The language is read during the start, so its file and the setting must both be there before
  // the window is made.
  WriteSettingText("CurrentLanguage", "VT_de.int");
  TMainForm& form = Start();
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  auto* file = form.findChild<QMenu*>(QStringLiteral("File1"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->title(), QStringLiteral("&Datei"));
  EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("Exit1"))->text(), QStringLiteral("&Beenden"));
  // The ampersand in &Datei makes D the menu's key, so Alt+D works only if the translated caption
  // has reached the menu bar.
  QTest::keyClick(&form, Qt::Key_D, Qt::AltModifier);
  EXPECT_TRUE(WaitFor([&] { return file->isVisible(); }, 5000));
  // An open menu keeps hold of the input, so it is closed before the window goes.
  file->close();
}

class MainFormXvfbTest : public vt::testing::TXvfbTest {};

TEST_F(MainFormXvfbTest, MenuToolbarAndChannelsAreDrawnOnTheScreen) {
  UseOwnTempFolder();
  TMainFormSeams seams;
  seams.ProgramFolder = Path("prog");
  fs::create_directories(Path("prog"));
  {
    auto form = MakeForm<TMainForm>(seams);
    form->showNormal();
    form->setGeometry(40, 40, 800, 600);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Distinct colours in each part's place on the screen: text and lines,
    // not an empty rectangle.
    auto colours = [](const QImage& image) {
      std::set<QRgb> seen;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
      }
      return seen.size();
    };
    QImage screen;
    bool drawn = false;
    // Drawing may take a few frames. Forty rounds of 50 ms allow about two seconds, besides the
    // time for the pictures.
    for (int attempt = 0; attempt < 40 && !drawn; ++attempt) {
      // The condition is never true, so this simply lets the event loop run for 50 ms.
      WaitFor([] { return false; }, 50);
      screen = vt::testing::ScreenShot("main-window");
      ASSERT_FALSE(screen.isNull());
      // Each round begins with true, and one part that looks empty turns it to false and causes
      // another round.
      drawn = true;
      for (QWidget* part : {static_cast<QWidget*>(form->MainMenu()), static_cast<QWidget*>(form->ToolBar()),
                            static_cast<QWidget*>(form->ProjectLog())}) {
        // The part's corner is turned into screen coordinates, because the picture shows the whole
        // screen.
        const QRect place(part->mapToGlobal(QPoint(0, 0)), part->size());
        // A plain area with a border has two colours, so more than two are asked for before a part
        // counts as drawn.
        drawn = drawn && colours(screen.copy(place)) > 2;
      }
    }
    EXPECT_TRUE(drawn);
  }
}

}  // namespace
}  // namespace vt::ui
