// TMainForm: the program's main window, its start-up and its end.
//
// MainFormCreate runs the creation sequence step by step: settings and
// folders, the trace log, the language, the window's own settings, the
// engine options, the engine itself, the queue manager with one Channels
// row per connection, the root project folder "Default", the recent list
// and the command line. A step that throws ends the sequence; the error
// goes to the exception logger and the window still shows what was made.
// Objects that other parts of the program build later (browser, results
// tables, news loader, media players, project loading) are reached through
// TMainFormSeams, each of which may be empty.
//
// MainFormCloseQuery asks before closing when the settings say so; the Exit
// commands end the program without asking. MainFormDestroy stores the
// window's settings and the recent list, deletes the program's temporary
// and map files, frees what the creation made, the queue manager last, and
// tears the engine down. Each of its steps is guarded: a failing step is
// logged and the rest still run.
//
// The window is announced as "TMainForm" so that a second copy of the
// program can bring it forward.
//
// Main thread only.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"
#include "ui/desktop/desktop_form.h"
#include "ui/main/settings.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QWebEngineView;

namespace vt::engine {
class TDContainer;
class TQueueManager;
}  // namespace vt::engine

namespace vt::platform {
class TWholeFileWriter;
}

namespace vt::ui {

class TBookmarks;
class TBrowserPagePanel;
class TChannelsList;
class TDownloadControl;
class TDownloadEvents;
class TStatusWord;
class TPageSwitch;
class TBrowserHistory;
class TBrowserPnl;
class TProjectBinding;
class TProjectCommands;
class TVersionCheck;
class TNewsBanner;
class TMainForm;
class TProjectOpener;
class TProjectsMenu;
class TBrowserClick;
class TResultsPage;
class TResultsTables;
class TLanguagesMenu;
struct TLanguageParts;
class TStartCommands;
class TWindowLayout;
class TWindowTray;
class TFullSizeDownload;
struct TWebSearchRequest;

// The main window's private messages (posted to its own window).
inline constexpr uint32_t WM_DELETE_SAVED = platform::WM_USER + 1;
inline constexpr uint32_t WM_SETTLE_COPY = platform::WM_USER + 2;
inline constexpr uint32_t WM_OPEN_RESTORED = platform::WM_USER + 3;
inline constexpr uint32_t WM_FULL_SIZE = platform::WM_USER + 4;
inline constexpr uint32_t WM_FILE_SAVED = platform::WM_USER + 5;
inline constexpr uint32_t WM_SHOW_SELECTED = platform::WM_USER + 6;
inline constexpr uint32_t WM_THUMB_CACHE = platform::WM_USER + 7;
inline constexpr uint32_t WM_CLOSE_POPUPS = platform::WM_USER + 8;

// The version text of reports and logs when the program's version record
// cannot be read.
inline constexpr char kFallbackVersion[] = "1.8.717";

// Objects and routines of other parts of the window. An empty member skips
// its step (or, for the predicates, answers false).
struct TMainFormSeams {
  // Folder of the program file (with trailing separator); empty: the real one.
  std::string ProgramFolder;
  // Called before each creation step with its number (1 to 49); a test
  // throws here to end the sequence at a chosen step.
  std::function<void(int step)> BeforeCreateStep;
  std::function<void()> CreateBrowser;    // browser panel, web browser
  std::function<void()> CreateBookmarks;  // bookmarks menu (empty: the real one)
  // The news loader, started (empty: none; the program passes one that
  // calls TMainForm::StartNews).
  std::function<void(TMainForm& form)> StartNewsLoader;
  std::function<void()> StartVersionCheck;    // the new-version check (default: the real one)
  std::function<void()> CreateResultsTables;  // file map and path cache tables
  std::function<void()> ExtractResources;     // start-page pictures and cursors (empty: the real ones)
  std::function<void()> LoadExProjects;       // recent projects and the gallery start page
  // The news banner's markup for the start page (empty: the news loader's).
  std::function<std::string()> NewsPageText;
  std::function<bool(const std::string& path)> LoadProject;     // a ".vtp" named on the command line
  std::function<void(const std::string& path)> RestoreProject;  // a ".vtb" named on the command line
  std::function<void()> CreateMediaPlayer;                      // may throw: the player is then missing
  std::function<void()> CreateFlashPlayer;                      // may throw likewise
  // Shutdown: closes the file map table, so that its files are not busy when
  // the projects are packed.
  std::function<void()> CloseFileMap;
  // Shutdown: re-packs the project archive of a recent entry (".vtp" path)
  // and deletes the loose files that went in (the program passes ZipProject
  // of ui/main/store/project_archive.h).
  std::function<void(const std::string& archive)> ZipProject;
  // Whether a download runs (the close question while downloading).
  std::function<bool()> IsDownloading;
  // The tray button: whether it is enabled, and the refresh of its icon
  // before the window hides in it (empty: the window's own).
  std::function<bool()> TrayEnabled;
  std::function<void()> UpdateTrayIcon;
  // Ends the message loop (the Exit commands and the close).
  std::function<void()> Terminate;
  // The browser panel's buttons: a project made at once from the page shown
  // with the kinds ticked (the panel's Kinds()), and the new-project wizard.
  // Empty: the window's own (ProjectCommands()->btnAllClick, tbnWizardClick).
  std::function<void()> QuickDownload;
  std::function<void()> NewProjectWizard;
  // Writes a start page of the test's own in place of the gallery page and
  // returns its path ("" when it could not).
  std::function<std::string()> CreateProjectsThumbs;
  // The start page's web search: creates, loads and starts the search
  // project the request describes.
  std::function<void(const TWebSearchRequest& request)> CreateWebSearch;
};

// The program's own arguments (after the program name).
using TCommandLine = std::vector<std::string>;

class TMainForm : public TDesktopForm {
  Q_OBJECT

 public:
  explicit TMainForm(TMainFormSeams seams = {}, TCommandLine commandLine = {});
  ~TMainForm() override;

  // --- the event handlers
  // ------------------------------------------------------
  void MainFormCreate();
  void MainFormCloseQuery(bool& canClose);
  void MainFormDestroy();
  void Exit1Click();
  void Exit2Click();
  // The Wizard command: a new project through the new-project wizard,
  // started at once (new_project.h). File > New project runs it too.
  void tbnWizardClick();
  void New2Click() { tbnWizardClick(); }
  // The Options command (ui/dialogs/options/options_command.h): after OK
  // the thumbnail size, slide-show pause, tray icon, folders, browser
  // pictures, connection count and speed take effect at once.
  void Options1Click();
  // File > New web search: the browser page with the start page's search
  // panel open.
  void WebSearch1Click();
  // The start page's web search: the search project made and started
  // (ui/main/websearch/web_search.h).
  void CreateWebSearch(const TWebSearchRequest& request);
  // Project backups (ui/main/store/project_backup.h). Backup1Click backs up
  // the selected project, Backup2Click the project at `index` of the project
  // tree (the projects pop-up menu's), each into a folder the user picks
  // (starting at LastUsedFolder, which stays). Restore1Click asks for a
  // ".vtb" file, restores it and remembers its folder in LastUsedFolder.
  void Backup1Click();
  void Backup2Click(int index);
  void Restore1Click();
  // Help > About: a new about box each time (the last one is kept until the
  // next), shown modally.
  void AboutVistrel1Click();
  TDesktopForm* AboutBox() const { return aboutBox_.get(); }
  // "Update Project statistics": recounts the saved files of the project at
  // `index` of the project tree (the projects pop-up menu's; the gallery
  // page is built again) or of the selected one, writes the count and size
  // into its XML and the statistics panel, and shows TdlgProjStat. A file
  // map without rows (or none at all) writes and shows nothing.
  void UpdateStatClick(int index);
  void btnUpdateStatClick();
  // Restores `backupPath` into the projects and download folders of the
  // settings; the restored project is opened once the window is back in
  // its loop (WM_OPEN_RESTORED).
  void RestoreProject(const std::string& backupPath);
  // Runs a command of the test build that throws the error named (see
  // ThrowTestError); the error then goes where any command's error goes.
  void RunTestCommand(const std::string& errorKind);

  // The exception logger: the error line, "VTQuick.log" and the report.
  void AppException(std::exception_ptr error);

  // --- state read by tests and other parts ----------------------------------
  const std::string& TempFolder() const { return tempFolder_; }
  const std::string& ProgramFolder() const { return programFolder_; }
  const std::string& LogFolder() const { return logFolder_; }
  const std::string& PersonalFolder() const { return personalFolder_; }
  const std::string& DefaultProjectsFolder() const { return defaultProjectsFolder_; }
  const std::string& DefaultDownloadFolder() const { return defaultDownloadFolder_; }
  const std::string& LastUsedFolder() const { return lastUsedFolder_; }
  const std::string& CurrentLanguageFile() const { return currentLanguageFile_; }
  const std::vector<std::string>& RecentProjectList() const { return recentProjectList_; }
  const std::vector<std::string>& IconIndexCache() const { return iconIndexCache_; }
  engine::TQueueManager* QueueManager() const { return queueManager_.get(); }
  engine::TDContainer* RootFolder() const { return rootFolder_.get(); }
  // Builds projects from their XML files onto ProjectTree (null before the
  // root folder exists and after the engine is freed).
  TProjectBinding* ProjectBinding() const { return projectBinding_.get(); }
  // The file map and path cache tables; null until the creation made them
  // (or when a seam made its own).
  TResultsTables* ResultsTables() const { return resultsTables_.get(); }
  // The download commands, the control bar and the project's state events.
  TDownloadControl* DownloadControl() const { return downloadControl_; }
  // The local names, saved files and redirects of running projects.
  TDownloadEvents* DownloadEvents() const { return downloadEvents_.get(); }
  TChannelsList* Channels() const { return channels_; }
  // Loading, selecting and opening projects (null before the root folder
  // exists and after the engine is freed).
  TProjectOpener* ProjectOpener() const { return projectOpener_.get(); }
  // The quick project and the project properties.
  TProjectCommands* ProjectCommands() const { return projectCommands_.get(); }
  // The start page's pop-up menu of a project, and what opens it: a right
  // click on the start page (see projects_menu.h).
  TProjectsMenu* ProjectsMenu() const { return projectsMenu_; }
  void ViewerBrowContMenu(TBrowserClick& sender);
  QStackedWidget* Pages() const { return pages_; }
  // The browser page: address box, embedded browser, edit and help commands.
  TBrowserPagePanel* BrowserPage() const { return browserPage_; }
  // The Bookmarks menu's filler (made at creation step 15).
  TBookmarks* Bookmarks() const { return bookmarks_; }
  // A bookmark chosen: its address into the address box, browsed to.
  void BookmarkClick(const std::string& url);
  // The switch between the browser page and the project page.
  TPageSwitch* PageSwitch() const { return pageSwitch_; }
  // The Back and Forward buttons with their history menus, and the
  // quick-download panel over the browser page.
  TBrowserHistory* BrowserHistory() const { return browserHistory_; }
  TBrowserPnl* BrowserPanel() const { return browserPanel_; }
  // The embedded browser, once made: the history buttons walk its history
  // and the panel shows over its ordinary pages.
  void AttachBrowser(QWebEngineView* view);
  // The Bookmarks menu's filler: every browser's bookmarks, rebuilt each
  // time the menu opens, a chosen one browsed to.
  void CreateBookmarksMenu();
  // Writes the gallery start page into TempFolder and returns its path (""
  // when the folder may not hold it; see gallery_page.h).
  std::string CreateProjectsThumbs();
  // The start page's commands (the browser's OnBeforeNavigate2).
  TStartCommands* StartCommands() const { return startCommands_.get(); }
  // The results page: tree, plain list, thumbnails and viewer.
  TResultsPage* ResultsPage() const { return resultsPage_; }
  // View > Languages and the language switch; the window's OnShow.
  TLanguagesMenu* Languages() const { return languages_; }
  // Colour schemes, text labels, status bar and the resize handlers.
  TWindowLayout* Layout() const { return layout_; }
  // The tray button, its menu and the minimise into the tray.
  TWindowTray* Tray() const { return tray_; }
  // The full-size pictures of a thumbnail search's results.
  TFullSizeDownload* FullSizeDownload() const { return fullSize_.get(); }
  const TStartupSettings& Settings() const { return settings_; }
  // Makes and starts the news loader (once): the start page's banner.
  void StartNews();
  // The news loader's window side; null until StartNews.
  TNewsBanner* News() const { return news_.get(); }
  // The new-version check; null before the first check started.
  TVersionCheck* VersionCheck() const { return versionCheck_.get(); }
  int LastCreateStep() const { return lastCreateStep_; }
  bool MediaPlayerPresent() const { return mediaPlayerPresent_; }
  bool FlashPlayerPresent() const { return flashPlayerPresent_; }
  bool ReportOpen() const { return reportOpen_; }
  bool HiddenToTray() const { return hiddenToTray_; }
  platform::TWindowHandle AnnouncedWindow() const { return announced_; }

  QTreeWidget* ProjectLog() const { return projectLog_; }
  QTreeWidget* ProjectTree() const { return projectTree_; }
  QWidget* StatAndProgressPanel() const { return statPanel_; }
  QMenuBar* MainMenu() const { return menuBar_; }
  QToolBar* ToolBar() const { return toolBar_; }
  QStatusBar* StatusBar() const { return statusBar_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void BuildWindow();
  void BuildPageSwitch();
  QAction* AddAction(QMenu* menu, const char* name, const QString& text);
  void RunCreateStep(int step);
  void HandleMessage(platform::TMessage& message);
  void BringToFront();
  // The new-version check, started now (at start-up when due, "Check now").
  void StartVersionCheckNow();
  // The window state to store: 0 normal, 1 maximised, nothing when minimised.
  std::optional<uint32_t> StoredWindowState() const;
  // Packs each project of the recent list (once, whatever the letter case of
  // its entries); the entries to store.
  std::vector<std::string> PackRecentProjects();
  void StoreSettings(const std::vector<std::string>& recent);
  void DeleteMapFiles();
  void DeleteStartPageFiles();
  void FreeEngine();
  void OnChannelStatus(void* sender, const std::string& text, int32_t kind);
  void OnConnectionChange(int32_t index, int32_t kind);
  void AddChannelRow(int index);
  void ResetChannelRows();
  void CreateProjectOpener();
  void CreateStartCommands();
  void CreateProjectCommands();
  TLanguageParts LanguageParts();
  void CreateFullSizeDownload();
  // The status progress bar at `position` (0..100); negative hides it.
  void ShowProgress(int position);
  // The selected project's index among the project tree's projects (-1).
  int CurrentProjectIndex() const;
  // The results tree became empty: its commands and Download go off,
  // Restore on.
  void ResultsEmptied();
  // CreateProjectsThumbs (or the seam's page) while commands wait.
  std::string BuildStartPage();
  void BackupProjectOf(const std::string& xmlPath);
  void UpdateProjectStatistics(const std::string& xmlPath, bool rebuildStartPage);
  // WM_OPEN_RESTORED: loads the archive in the heap text `text` (freed
  // here), selects it and shows its results.
  void OpenRestored(std::string* text);
  // The XML paths of the projects on the project tree.
  std::vector<std::string> ProjectXmlPaths() const;
  // The selected project-tree node's XML path ("" unless it is a project).
  std::string CurrentProjectFile() const;
  // The download folder of the project in PDoc (DefaultDownloadFolder when
  // none is selected).
  std::string ProjectDownloadFolder() const;

  TMainFormSeams seams_;
  TCommandLine commandLine_;
  TStartupSettings settings_;
  std::string tempFolder_, programFolder_, logFolder_, personalFolder_;
  std::string defaultProjectsFolder_, defaultDownloadFolder_, lastUsedFolder_, currentLanguageFile_;
  std::vector<std::string> recentProjectList_;
  std::vector<std::string> iconIndexCache_;
  std::vector<std::string> thumbnailCache_;
  // Writes the projects' start-page pictures, so a Download click never
  // waits for the disk.
  std::unique_ptr<platform::TWholeFileWriter> thumbnailWriter_;
  std::unique_ptr<engine::TQueueManager> queueManager_;
  std::unique_ptr<engine::TDContainer> rootFolder_;
  std::unique_ptr<TProjectBinding> projectBinding_;
  std::unique_ptr<TResultsTables> resultsTables_;
  std::unique_ptr<TProjectOpener> projectOpener_;
  std::unique_ptr<TProjectCommands> projectCommands_;
  TProjectsMenu* projectsMenu_ = nullptr;  // a child of the form
  std::unique_ptr<TStartCommands> startCommands_;
  std::unique_ptr<TFullSizeDownload> fullSize_;
  TDownloadControl* downloadControl_ = nullptr;  // a child of the form
  std::unique_ptr<TDownloadEvents> downloadEvents_;
  TChannelsList* channels_ = nullptr;  // a child of ProjectLog
  bool engineStarted_ = false;
  bool mediaPlayerPresent_ = false;
  bool flashPlayerPresent_ = false;
  bool reportOpen_ = false;
  bool hiddenToTray_ = false;
  int lastCreateStep_ = 0;
  int32_t processId_ = 0;
  platform::TWindowHandle announced_ = platform::kNoWindow;

  QMenuBar* menuBar_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
  TStatusWord* statusWord_ = nullptr;  // owned by the status bar
  QStackedWidget* pages_ = nullptr;
  TResultsPage* resultsPage_ = nullptr;        // page 1 of pages_
  TBrowserPagePanel* browserPage_ = nullptr;   // page 0 of pages_
  TBookmarks* bookmarks_ = nullptr;            // owned by the window
  TPageSwitch* pageSwitch_ = nullptr;          // a child of the form
  TBrowserHistory* browserHistory_ = nullptr;  // a child of the form
  TBrowserPnl* browserPanel_ = nullptr;        // a child of the form
  TLanguagesMenu* languages_ = nullptr;        // a child of its menu
  TWindowLayout* layout_ = nullptr;            // a child of the form
  TWindowTray* tray_ = nullptr;                // a child of the form
  bool playersChecked_ = false;
  TFormPtr<TDesktopForm> aboutBox_;
  QSplitter* splitter_ = nullptr;
  QWidget* statPanel_ = nullptr;
  QTreeWidget* projectLog_ = nullptr;
  QTreeWidget* projectTree_ = nullptr;
  QAction* statusBarItem_ = nullptr;
  QAction* textLabelsItem_ = nullptr;
  QAction* bestFitButton_ = nullptr;
  QAction* stopButton_ = nullptr;
  QAction* suspendButton_ = nullptr;
  std::vector<QAction*> schemeItems_;
  // The new-version check, made at its first start (shared: its type is
  // complete only where it is made).
  std::shared_ptr<TVersionCheck> versionCheck_;
  // The news loader's window side (shared: its type is complete only where
  // it is made).
  std::shared_ptr<TNewsBanner> news_;
  // Quick Download follows the address box.
  QMetaObject::Connection addressWatch_;
};

// The application's handlers, bound before the main form exists: they reach
// it through the application's main-form reference.
void AppException(std::exception_ptr error);
// Turns a wheel event over a widget that lacks the focus into a focus change
// and lets the event go on to that widget. Never consumes an event.
bool AppMessage(QObject* receiver, QEvent* event);

// The version text of reports: the program's version and its comment.
std::string ProgramVersionText();

// The error kinds the test command throws: "stream", "olectrl", "fopen",
// "fcreate", "external", "inout", "access", or any other text as a plain
// error with that message; "segv" ends the process by SIGSEGV instead.
[[noreturn]] void ThrowTestError(const std::string& kind);

}  // namespace vt::ui
