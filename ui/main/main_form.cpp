/*
 * Builds the main window and joins its parts, starts the program and ends it. The parts get
 * structs of callbacks that read the form's members when called, so one part can be made before
 * another that its callbacks use. The constructor builds the widgets; MainFormCreate then runs
 * numbered steps that read the settings, open the tables, start the engine and load the projects.
 * Engine events come back through the handlers set in steps 35 and 36. MainFormDestroy closes the
 * file map, packs projects, stores settings and frees the engine, in that order. AppException logs
 * errors and reports them.
 */
#include "ui/main/main_form.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "engine/model/folders.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/model/qn_class.h"
#include "engine/project/engine_context.h"
#include "engine/project/settings_text.h"
#include "engine/scheduler/queue_manager.h"
#include "foundation/files/data_folder.h"
#include "foundation/files/file_naming.h"
#include "foundation/files/trace_log.h"
#include "foundation/files/wide_files.h"
#include "foundation/system/format_settings.h"
#include "foundation/system/shell_routines.h"
#include "foundation/system/size_texts.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "foundation/ui/language_file.h"
#include "foundation/ui/ui_strings.h"
#include "platform/ascii.h"
#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/named_windows.h"
#include "platform/path_parts.h"
#include "platform/whole_file_writer.h"
#include "ui/desktop/desktop_log.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/about_box.h"
#include "ui/dialogs/problem_dialog.h"
#include "ui/dialogs/project_stat_dialog.h"
#include "ui/dialogs/wizard/browse_directory.h"
#include "ui/main/bookmarks/bookmarks.h"
#include "ui/main/browser/browser_click.h"
#include "ui/main/browser/browser_page.h"
#include "ui/main/browser/browser_panel.h"
#include "ui/main/browser/gallery_page.h"
#include "ui/main/browser/page_switch.h"
#include "ui/main/browser/page_thumbnail.h"
#include "ui/main/browser/start_commands.h"
#include "ui/main/browser/start_resources.h"
#include "ui/main/browser/travel_log.h"
#include "ui/main/browser/web_browser.h"
#include "ui/main/download/channels.h"
#include "ui/main/download/download_control.h"
#include "ui/main/download/download_events.h"
#include "ui/main/download/status_word.h"
#include "ui/main/media/media_players.h"
#include "ui/main/new_project.h"
#include "ui/main/news/news_banner.h"
#include "ui/main/program_body.h"
#include "ui/main/results/picture_viewer.h"
#include "ui/main/results/results_commands.h"
#include "ui/main/results/results_files.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/results_preview.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/results/thumbnail_list.h"
#include "ui/main/session_log.h"
#include "ui/main/shell/languages.h"
#include "ui/main/shell/tray_button.h"
#include "ui/main/shell/window_layout.h"
#include "ui/main/shell/window_tray.h"
#include "ui/main/store/download_session.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_backup.h"
#include "ui/main/store/project_binding.h"
#include "ui/main/store/project_commands.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/projects_menu.h"
#include "ui/main/store/results_tables.h"
#include "ui/main/websearch/full_size.h"
#include "ui/main/websearch/search_links.h"
#include "ui/main/websearch/web_search.h"

namespace vt::ui {

namespace {

namespace fs = std::filesystem;

// MainFormCreate counts from 1 to this number, so a case added to RunCreateStep beyond 49 runs
// only when this is raised with it.
constexpr int kCreateSteps = 49;
constexpr char kRecentSeparator = ';';
constexpr char kDefaultFolderCaption[] = "Default";
// Question asked before closing (UI text 7).
constexpr int kTextConfirmExit = 7;
// Numbers of the two download buttons' captions in the UI texts. Step 43 puts them on the buttons,
// after step 23 has loaded the language.
constexpr int kTextStop = 44;
constexpr int kTextSuspend = 27;
// The Channels list: one row per connection.
constexpr char kChannelPrefix[] = "HTTP";
constexpr char kChannelEmpty[] = "Empty";
// Status texts of the queue manager while the window shows them.
constexpr char kTextSearching[] = "Searching";
// Start-page files beside the extracted resources that the program leaves
// in the temporary folder.
constexpr const char* kStartPageOtherFiles[] = {kStartPageName, "default.xml"};
// The address box's placeholder (UI text 116, browser_page.h): the start
// page is shown.
constexpr const char* kAddressPlaceholderText = kAddressPlaceholder;
constexpr const char* kCacheFiles[] = {"Cache.dat", "Cache.blb", "Cache.idx"};

// Folders in this code are joined to file names by plain appending, so they must end in a slash:
// "/tmp/vt" becomes "/tmp/vt/", and "/tmp/vt/" stays as it is. An empty folder becomes "/", the
// root.
std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// A dot counts only behind the last slash: "/p/cats.xml" with ".vtp" gives "/p/cats.vtp", while
// "/p.d/cats" has no extension and gives "/p.d/cats.vtp". The extension passed in brings its own
// dot.
std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

// The overload with an error code does not throw for a path that cannot be read; it gives false,
// as it does for a folder and for an empty path.
bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Gives the text in UTF-8. A number outside the loaded texts yields the fallback, so a caption is
// there even before the texts are loaded; other exceptions pass to the caller.
std::string UIText(int number, const char* fallback) {
  try {
    return foundation::WideToUtf8(foundation::UIText(number));
  } catch (const std::out_of_range&) {
    return fallback;
  }
}

// Keeps empty parts: "a;;b" gives "a", "" and "b", and an empty text gives one empty part. At the
// last part `end` is npos, and the huge length that follows from it is cut by substr at the end of
// the text.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Creating a file in a folder takes the right to write to it and the right to enter it, so both
// are asked for.
bool FolderWritable(const std::string& folder) {
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

// An engine map file: digits and ".map".
bool IsEngineMapFile(const std::string& name) {
  constexpr char kMapExtension[] = ".map";
  // The length test keeps out a file named just ".map": the digit test below is true for an empty
  // range and would let it through. "12.map" passes, "a12.map" does not.
  if (name.size() <= 4 || name.substr(name.size() - 4) != kMapExtension) return false;
  return std::all_of(name.begin(), name.end() - 4, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The icon number of the icon cache's line for `key` ("project\t0"); -1
// when the cache has none.
int CachedIconIndex(const std::vector<std::string>& cache, const std::string& key) {
  for (const std::string& line : cache) {
    // The tab must follow the key at once, so "project" does not match a line for "project2". From
    // "project\t0" the number read is 0.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '\t') {
      return std::atoi(line.c_str() + key.size() + 1);
    }
  }
  return -1;
}

// The status bar's progress bar over a backup's or a restore's rows. It is
// repainted at each step without running the event loop: the work holds the
// file map closed meanwhile.
TProgressSteps BarSteps(QProgressBar* bar) {
  if (bar == nullptr) return {};
  return {[bar](int rows) {
            bar->setRange(0, rows);
            bar->setValue(0);
            bar->show();
            bar->repaint();
          },
          [bar] {
            // QProgressBar ignores a value beyond its range, so with 3 rows a fourth step leaves
            // the bar at 3.
            bar->setValue(bar->value() + 1);
            bar->repaint();
          },
          [bar] { bar->hide(); }};
}

}  // namespace

// ----------------------------------------------------------------------------
// The window.

TMainForm::TMainForm(TMainFormSeams seams, TCommandLine commandLine)
    : TDesktopForm(QStringLiteral("TMainForm")), seams_(std::move(seams)), commandLine_(std::move(commandLine)) {
  setWindowTitle(QString::fromStdString(ProductTitle()));
  // Ends in a slash from either source. The seam lets a test use a program folder of its own.
  programFolder_ =
      seams_.ProgramFolder.empty() ? WithSeparator(platform::ProgramFolder()) : WithSeparator(seams_.ProgramFolder);
  // The line is put together on the writer's thread and moves into the queued call, so the threads
  // share no string. With the form as the call's context, Qt drops a call still queued when the
  // form is destroyed.
  thumbnailWriter_ =
      std::make_unique<platform::TWholeFileWriter>([this](const std::string& path, const std::string& reason) {
        // Told on the writer's thread; the log is the main thread's.
        QMetaObject::invokeMethod(
            this, [line = "CaptureBrowserThumbnail: Cannot save " + path + ": " + reason] { Trace(line); },
            Qt::QueuedConnection);
      });
  // Comes before the hooks are set, as the creation steps and the show and close handlers use the
  // widgets and parts made here, mostly without null checks.
  BuildWindow();
  OnCreate = [this] { MainFormCreate(); };
  OnCloseQuery = [this](bool& canClose) { MainFormCloseQuery(canClose); };
  OnDestroy = [this] { MainFormDestroy(); };
  OnMessage = [this](platform::TMessage& message) { HandleMessage(message); };
  OnShow = [this] { languages_->MainFormShow(); };
  // A second copy of the program finds the window by this class and asks it
  // to come forward; the request arrives as WM_ACTIVATE on this thread.
  const platform::TWindowHandle self = Handle();
  // The handler keeps the window's handle rather than the form, and it posts instead of calling:
  // BringToFront runs later, from HandleMessage.
  announced_ = platform::CreateNamedWindow(kMainWindowClass, ProductTitle(), [self](platform::TMessage& message) {
    if (message.Msg == platform::WM_ACTIVATE) platform::PostMessage(self, platform::WM_ACTIVATE, message.WParam);
  });
}

// The form's child widgets are deleted by the base class, after this class's members are gone. A
// text change in the address box at that time would run a lambda that reads browserPanel_, so the
// connection is cut here.
TMainForm::~TMainForm() {
  // The address box outlives this part of the form.
  disconnect(addressWatch_);
  if (announced_ != platform::kNoWindow) platform::DestroyWindow(announced_);
}

// The object name is more than a label: findChild looks actions up by it, in ResultsEmptied and
// SetSelecting for example, so a renamed action is silently missed there. Without a menu the
// action belongs to the form alone, as the tool bar's do.
QAction* TMainForm::AddAction(QMenu* menu, const char* name, const QString& text) {
  auto* action = new QAction(text, this);
  action->setObjectName(QString::fromLatin1(name));
  if (menu != nullptr) menu->addAction(action);
  return action;
}

// The order of the parts matters where a pointer is copied or used at once: the tool bar's actions
// come before the results page, both pages before BuildPageSwitch, and the status bar before
// TStatusWord and the layout. Callbacks are freer, as they read the members when called; but a
// part must not call them from its constructor while the member they use is still to be made.
void TMainForm::BuildWindow() {
  resize(652, 448);
  move(281, 265);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName(QStringLiteral("MainMenu"));
  layout->setMenuBar(menuBar_);
  QMenu* file = menuBar_->addMenu(tr("&File"));
  file->setObjectName(QStringLiteral("File1"));
  QAction* newProject = AddAction(file, "New2", tr("&New project..."));
  connect(newProject, &QAction::triggered, this, Shielded([this] { New2Click(); }));
  QAction* webSearch = AddAction(file, "WebSearch1", tr("New &web search..."));
  connect(webSearch, &QAction::triggered, this, Shielded([this] { WebSearch1Click(); }));
  QAction* open = AddAction(file, "Open1", tr("&Open project..."));
  // The opener exists from step 36 until FreeEngine; outside that span the command does nothing.
  connect(open, &QAction::triggered, this, Shielded([this] {
            if (projectOpener_ != nullptr) projectOpener_->Open1Click();
          }));
  // Save hands the page in the embedded browser to its own Save As; on
  // only once a project was selected.
  AddAction(file, "Save1", tr("&Save"))->setEnabled(false);
  // On only once a project was selected.
  QAction* properties = AddAction(file, "Properties4", tr("Project &properties..."));
  properties->setEnabled(false);
  connect(properties, &QAction::triggered, this, Shielded([this] { projectCommands_->Properties2Click(); }));
  file->addSeparator();
  QAction* updateStat = AddAction(file, "btnUpdateStat", tr("&Update Project statistics"));
  updateStat->setEnabled(false);
  connect(updateStat, &QAction::triggered, this, Shielded([this] { btnUpdateStatClick(); }));
  QAction* backup = AddAction(file, "Backup1", tr("&Backup project..."));
  backup->setEnabled(false);
  connect(backup, &QAction::triggered, this, Shielded([this] { Backup1Click(); }));
  QAction* restore = AddAction(file, "Restore1", tr("&Restore project..."));
  connect(restore, &QAction::triggered, this, Shielded([this] { Restore1Click(); }));
  file->addSeparator();
  QAction* exit = AddAction(file, "Exit1", tr("E&xit"));
  connect(exit, &QAction::triggered, this, Shielded([this] { Exit1Click(); }));
  // The tree stays hidden because it serves as the list of projects, not as a view. Step 36 gives
  // it one root; each project is a child whose text is the path of its XML file, and the current
  // item is the selected project. Commands that take an index mean the child's place under the
  // root.
  projectTree_ = new QTreeWidget(this);
  projectTree_->setObjectName(QStringLiteral("ProjectTree"));
  projectTree_->hide();
  // Page switch, results page, download events and full-size download are all made further down,
  // so TDownloadControl may keep these hooks but must not call them while it is being built.
  TDownloadControlHooks downloadHooks;
  downloadHooks.ShowResults = [this] { pageSwitch_->tbnResultsClick(); };
  downloadHooks.ResetResults = [this](const std::string& caption) {
    resultsPage_->ResetForProject(caption, ProjectDownloadFolder());
  };
  downloadHooks.RefreshResults = [this] { resultsPage_->Refresh(); };
  downloadHooks.SelectedResultsPath = [this] { return resultsPage_->SelectedPath(); };
  downloadHooks.SelectResultsPath = [this](const std::string& path) { resultsPage_->SelectPath(path); };
  downloadHooks.StopPlayers = [this] { resultsPage_->Preview().MediaStop(); };
  downloadHooks.SelectProject = [this](int index) {
    if (projectOpener_ != nullptr) projectOpener_->SelectProject(index);
  };
  downloadHooks.ReopenFileMap = [this](const std::string& xml, bool reopen) {
    if (resultsTables_ == nullptr) return;
    if (reopen) {
      resultsTables_->DeactivateDB();
      // "/p/cats.xml" is opened as folder "/p/" and name "cats". The path cache is cleared below
      // whether or not the map is reopened.
      const std::string name = xml.substr(xml.rfind('/') + 1);
      resultsTables_->ActivateDB(xml.substr(0, xml.rfind('/') + 1), name.substr(0, name.rfind('.')), 1);
    }
    resultsTables_->ClearPathCache();
  };
  downloadHooks.ResetChannelRows = [this] { ResetChannelRows(); };
  downloadHooks.BeforeStart = [this](engine::TDClass& project) { downloadEvents_->BeforeStart(project); };
  downloadHooks.TempDownloadEnded = [this] { fullSize_->TempDownloadEnded(); };
  // A project started from a web page gets that page as its picture on the
  // start page, once.
  downloadHooks.SaveProjectThumbnail = [this](const std::string& jpgPath) {
    TWebBrowser* browser = browserPage_ != nullptr ? browserPage_->Browser() : nullptr;
    // No picture is taken without a browser, while the start page's placeholder is shown, or when
    // the project has one. Pending covers the time between a capture and its file: FileExists
    // alone would miss it, and the page would be taken twice.
    if (browser == nullptr || browserPage_->HoldsPlaceholder() || FileExists(jpgPath) ||
        thumbnailWriter_->Pending(jpgPath)) {
      return;
    }
    CaptureBrowserThumbnail(*browser, jpgPath, *thumbnailWriter_);
  };
  downloadControl_ = new TDownloadControl(*this, *projectTree_, std::move(downloadHooks));
  TDownloadEventsParts eventParts;
  eventParts.ProjectsFolder = [this] { return defaultProjectsFolder_; };
  eventParts.TempFolder = [this] { return tempFolder_; };
  eventParts.Tables = [this] { return resultsTables_.get(); };
  eventParts.ShowControlBar = [this] { downloadControl_->ShowControlBar(); };
  eventParts.AddToResultsTree = [this](const std::vector<std::string>& paths) {
    // The folder and the mask are the same for every file of one message.
    const std::string folder = ProjectDownloadFolder();
    // The same test goes to LoadProjectMap when a project is selected, so files added during a run
    // are placed as they would be after a reload.
    const bool flat = !CurrentMask().empty();
    for (const std::string& path : paths) resultsPage_->QueueSavedFile(path, folder, flat);
  };
  downloadEvents_ = std::make_unique<TDownloadEvents>(*projectTree_, std::move(eventParts));
  // Menus stand in the order they are added, so the place of this call decides where the Download
  // menu goes: between File and Bookmarks.
  downloadControl_->BuildDownloadMenu(*menuBar_);
  // The browser page's Bookmarks and the project page's Image menu: the page
  // switch shows one or the other.
  menuBar_->addMenu(tr("&Bookmarks"))->setObjectName(QStringLiteral("Bookmarks1"));
  menuBar_->addMenu(tr("&Image"))->setObjectName(QStringLiteral("Image1"));
  QMenu* view = menuBar_->addMenu(tr("&View"));
  view->setObjectName(QStringLiteral("View1"));
  statusBarItem_ = AddAction(view, "Statusbar1", tr("&Status bar"));
  statusBarItem_->setCheckable(true);
  textLabelsItem_ = AddAction(view, "TextLabels1", tr("&Text labels"));
  textLabelsItem_->setCheckable(true);
  connect(AddAction(view, "Options1", tr("&Options...")), &QAction::triggered, this,
          Shielded([this] { Options1Click(); }));
  QMenu* schemes = view->addMenu(tr("&Color scheme"));
  schemes->setObjectName(QStringLiteral("ColorScheme1"));
  schemeItems_ = {AddAction(schemes, "Black1", tr("&Black")), AddAction(schemes, "Blue1", tr("B&lue")),
                  AddAction(schemes, "Silver1", tr("&Silver"))};
  for (QAction* item : schemeItems_) item->setCheckable(true);
  languages_ = new TLanguagesMenu(*view->addMenu(tr("&Languages")), LanguageParts());
  QMenu* help = menuBar_->addMenu(tr("&Help"));
  help->setObjectName(QStringLiteral("Help1"));
  QAction* about = AddAction(help, "About1", tr("&About..."));
  connect(about, &QAction::triggered, this, Shielded([this] { AboutVistrel1Click(); }));
  QAction* webSite = AddAction(help, "Webcite1", tr("&Web cite"));
  connect(webSite, &QAction::triggered, this, Shielded([this] { OpenMakerWebSite(programFolder_); }));

  toolBar_ = new QToolBar(this);
  toolBar_->setObjectName(QStringLiteral("ToolBar"));
  toolBar_->setWindowTitle(tr("Toolbar"));
  // These actions get no menu and are reached by name. Browser and Results are connected in
  // BuildPageSwitch, once there is a page switch to call.
  for (const auto& [name, text] : {std::pair{"tbnBrowser", tr("Browser")}, std::pair{"tbnResults", tr("Results")},
                                   std::pair{"tbnBestFit", tr("Best fit")}}) {
    QAction* action = AddAction(nullptr, name, text);
    action->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    toolBar_->addAction(action);
  }
  // Looked up before the results page is made, whose parts copy this pointer instead of asking for
  // it later.
  bestFitButton_ = findChild<QAction*>(QStringLiteral("tbnBestFit"));
  bestFitButton_->setCheckable(true);
  layout->addWidget(toolBar_);

  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setObjectName(QStringLiteral("MainSplitter"));
  pages_ = new QStackedWidget(splitter_);
  pages_->setObjectName(QStringLiteral("pgcMain"));
  TBrowserPageParts browser;
  browser.TempFolder = [this] { return tempFolder_; };
  browser.PageShown = [this] { return pages_->currentIndex() == 0; };
  browser.ShowPage = [this] { pages_->setCurrentIndex(0); };
  browser.SetStatusText = [this](const std::string& text) { statusBar_->showMessage(QString::fromStdString(text)); };
  browser.StopMediaPlayers = [this] { resultsPage_->Preview().MediaStop(); };
  browser.SetSaveEnabled = [this](bool enabled) {
    if (auto* save = findChild<QAction*>(QStringLiteral("Save1"))) save->setEnabled(enabled);
  };
  browser.SelectedProjectSettings = [this] {
    engine::TDClass* project = ProjectOfNode(projectTree_->currentItem());
    return project != nullptr ? engine::SaveObjectToText(*project) : std::string();
  };
  browser.CreateProjectsThumbs = [this] { return BuildStartPage(); };
  browser.BeforeNavigate = [this](const TNavigation& navigation) {
    return startCommands_ != nullptr && startCommands_->BeforeNavigate(navigation);
  };
  browser.ViewerContextMenu = [this](TBrowserClick& sender) { ViewerBrowContMenu(sender); };
  browserPage_ = new TBrowserPagePanel(std::move(browser), pages_);
  browserPage_->AddEditItems(*file, exit);
  browserPage_->AddHelpItems(*help);
  auto* browserPage = browserPage_;
  TResultsPageParts results;
  results.Tables = [this] { return resultsTables_.get(); };
  results.ResultsPageShown = [this] { return pages_->currentIndex() == 1; };
  results.TempFolder = [this] { return tempFolder_; };
  results.FlvVolume = [this] { return settings_.Viewer.FlvVolume; };
  results.SetFlvVolume = [this](int volume) { settings_.Viewer.FlvVolume = volume; };
  results.ProjectRunning = [this] {
    const engine::TDClass* project = ProjectOfNode(projectTree_->currentItem());
    return project != nullptr && ProjectRunning(*project);
  };
  results.CurrentProjectFile = [this] { return CurrentProjectFile(); };
  // topLevelItem(0) is the tree's root, so this is true when the root is current, that is, while
  // no project is selected.
  results.CurrentProjectIsFirst = [this] { return projectTree_->currentItem() == projectTree_->topLevelItem(0); };
  results.ProjectNode = [this] { return projectTree_->currentItem(); };
  // Hands out the form's own list, so a change made through it is what PackRecentProjects packs
  // and StoreSettings writes at the end. LastUsedFolder below works the same way.
  results.RecentList = [this] { return &recentProjectList_; };
  results.ProjectProperties = [this] { projectCommands_->Properties2Click(); };
  results.SetStatusText = [this](const std::string& text) { statusBar_->showMessage(QString::fromStdString(text)); };
  results.BestFit = bestFitButton_;
  results.SlideShowMs = settings_.Viewer.SlideShowMs;
  results.LastUsedFolder = [this] { return &lastUsedFolder_; };
  results.Progress = [this](int position) { ShowProgress(position); };
  results.MoveProject = [this](const std::string& folder) {
    projectCommands_->MoveProject(CurrentProjectIndex(), folder);
  };
  results.DeleteProject = [this] { projectCommands_->DelProject1Click(CurrentProjectIndex()); };
  results.ResultsEmptied = [this] { ResultsEmptied(); };
  results.CopySettings = [this] { browserPage_->CopySettingsClick(); };
  results.DownloadFullImage = [this] { fullSize_->DownloadFull1Click(); };
  results.DownloadAllFullImages = [this] { fullSize_->DownloadAllFull1Click(); };
  resultsPage_ = new TResultsPage(std::move(results), pages_);
  menuBar_->setCornerWidget(resultsPage_->Commands().FindBox());
  // The order sets the page numbers: browser 0, results 1. The callbacks that ask which page is
  // shown, and step 44, rely on these numbers.
  pages_->addWidget(browserPage);
  pages_->addWidget(resultsPage_);
  // Needs both pages and the tool bar's actions; it makes the browser panel and the page switch,
  // which callbacks given out above will use.
  BuildPageSwitch();

  statPanel_ = new QWidget(splitter_);
  statPanel_->setObjectName(QStringLiteral("StatAndProgressPanel"));
  auto* statLayout = new QVBoxLayout(statPanel_);
  statLayout->setContentsMargins(0, 0, 0, 0);
  projectLog_ = new QTreeWidget(statPanel_);
  projectLog_->setObjectName(QStringLiteral("ProjectLog"));
  projectLog_->setProperty("vtKind", QStringLiteral("ListView"));
  projectLog_->setRootIsDecorated(false);
  projectLog_->setHeaderLabels({tr("Channel"), tr("Loaded"), tr("Length"), tr("Status"), tr("URL")});
  statLayout->addWidget(projectLog_);
  // Asked for at each use, because the queue manager exists only from step 35 until FreeEngine.
  channels_ = new TChannelsList(*projectLog_, [this] { return queueManager_.get(); });
  downloadControl_->BuildControlBar(*statPanel_);
  // Found by name, so BuildControlBar must have run. Step 43 and the tray's callbacks use these
  // two pointers without a check.
  stopButton_ = findChild<QAction*>(QStringLiteral("tbnStopD"));
  suspendButton_ = findChild<QAction*>(QStringLiteral("tbnSuspend"));
  splitter_->addWidget(pages_);
  splitter_->addWidget(statPanel_);
  // A growing window gives its room to the pages: the panel keeps its height.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  layout->addWidget(splitter_, 1);

  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName(QStringLiteral("StatusBar1"));
  statusBar_->showMessage(tr("Ready"));
  // The bar owns it as its QObject child. The engine's words go through it, while the form's other
  // messages go straight to the bar and so drop a word that is still waiting.
  statusWord_ = new TStatusWord(*statusBar_);
  statusBar_->addPermanentWidget(browserPage_->ProgressBar());
  // The status bar shows what it is given: the bar waits for a page load.
  browserPage_->ProgressBar()->hide();
  layout->addWidget(statusBar_);
  TWindowLayoutParts look;
  look.Window = this;
  // The count is the size of the target, so schemeItems_ must hold at least that many actions.
  std::copy_n(schemeItems_.begin(), look.SchemeItems.size(), look.SchemeItems.begin());
  look.TextLabelsItem = textLabelsItem_;
  look.StatusBarItem = statusBarItem_;
  look.StatusBar = statusBar_;
  look.LabelledBars = {toolBar_};
  look.ViewerBar = resultsPage_->Viewer().ToolBar();
  look.ProjectLog = projectLog_;
  look.ProgressPanel = browserPage_->ProgressBar();
  layout_ = new TWindowLayout(std::move(look), this);
  TWindowTrayParts trayParts;
  trayParts.Window = this;
  trayParts.StopEnabled = [this] { return stopButton_->isEnabled(); };
  trayParts.StopDownload = [this] { downloadControl_->tbnStopDClick(); };
  // False, with no project opened and the page unchanged, when there is no opener yet or
  // LoadProject fails.
  trayParts.OpenProject = [this] {
    if (projectOpener_ == nullptr || !projectOpener_->LoadProject("")) return false;
    projectOpener_->OpenAndShow();
    return true;
  };
  trayParts.NewProject = [this] { browserPage_->NewProjectClick(); };
  // The tray menu's Exit: the same end as the File menu's.
  trayParts.Exit = [this] { Exit2Click(); };
  trayParts.HiddenToTray = [this](bool hidden) { hiddenToTray_ = hidden; };
  tray_ = new TWindowTray(std::move(trayParts));
  // The place of this call matters: the menus, bars and panels above already carry their built-in
  // texts, and no language is loaded before step 23.
  languages_->RememberDesignTexts();
  // These three make startCommands_, projectCommands_ and fullSize_, which callbacks given out
  // above refer to. They come last because they in turn connect to the finished browser page and
  // panels.
  CreateStartCommands();
  CreateProjectCommands();
  CreateFullSizeDownload();
}

void TMainForm::CreateFullSizeDownload() {
  TFullSizeParts parts;
  parts.Binding = [this] { return projectBinding_.get(); };
  parts.Tables = [this] { return resultsTables_.get(); };
  parts.TempFolder = [this] { return tempFolder_; };
  parts.DefaultProjectsFolder = [this] { return defaultProjectsFolder_; };
  parts.DefaultDownloadFolder = [this] { return defaultDownloadFolder_; };
  parts.ChosenPaths = [this] {
    bool fromList = false;
    std::vector<TMapNode*> nodes = resultsPage_->Files().Targets(&fromList);
    // A double-click acts on the node clicked, which the thumbnail list may
    // not show selected.
    const TResultsTree& tree = resultsPage_->Tree();
    TMapNode* target = fromList ? tree.NodeAt(tree.MapTargetIndex()) : nullptr;
    // A clicked node that is among the chosen ones leaves the choice as it is; one outside
    // replaces it. With A and B chosen, a click on B gives A and B, a click on C gives C alone.
    if (target != nullptr && std::find(nodes.begin(), nodes.end(), target) == nodes.end()) nodes = {target};
    std::vector<std::string> paths;
    for (TMapNode* node : nodes) paths.push_back(TResultsTree::GetMapNodePath(node));
    return paths;
  };
  // Every file of the results, those saved a moment ago and still waiting
  // to join the tree included.
  parts.AllPaths = [this] {
    resultsPage_->FlushSavedFiles();
    std::vector<std::string> paths;
    const TResultsTree& tree = resultsPage_->Tree();
    for (int i = 0; i < tree.NodeCount(); ++i) paths.push_back(TResultsTree::GetMapNodePath(tree.NodeAt(i)));
    return paths;
  };
  parts.ImageIndex = [this] { return ImageIndexOfNode(projectTree_->currentItem()); };
  parts.ShowControlBar = [this] { downloadControl_->ShowControlBar(); };
  parts.Started = [this] { downloadControl_->TempDownloadStarted(); };
  parts.BeforeStart = [this](engine::TDClass& project) { downloadEvents_->BeforeStart(project); };
  // Every call needs its EndListUpdate: until then the list neither finishes its update nor has
  // thumbnail drawing switched on again.
  parts.BeginListUpdate = [this] {
    TThumbnailList& list = resultsPage_->ThumbnailList();
    list.BeginUpdate();
    list.SetThumbDrawEnabled(false);
  };
  // Undoes BeginListUpdate in reverse order, then shows the current node again, since its file may
  // be one of those just replaced.
  parts.EndListUpdate = [this] {
    TThumbnailList& list = resultsPage_->ThumbnailList();
    list.SetThumbDrawEnabled(true);
    list.EndUpdate();
    resultsPage_->Preview().ShowMapNode(static_cast<TMapNode*>(resultsPage_->ProjectMap()->currentItem()));
  };
  // Posted rather than called, so that ReplaceSmallFiles runs from HandleMessage after the code
  // that asked for it has returned.
  parts.PostReplace = [this] { platform::PostMessage(Handle(), WM_FULL_SIZE); };
  fullSize_ = std::make_unique<TFullSizeDownload>(*projectTree_, std::move(parts));
}

// The script runs in the page, and runJavaScript returns without waiting for it. Without a browser
// only the page switch takes place. The search itself starts later, when a request reaches
// CreateWebSearch through the start commands.
void TMainForm::WebSearch1Click() {
  pageSwitch_->tbnBrowserClick();
  if (TWebBrowser* browser = browserPage_->Browser()) browser->page()->runJavaScript(QStringLiteral("showPanel(2)"));
}

void TMainForm::CreateWebSearch(const TWebSearchRequest& request) {
  TWebSearchParts parts;
  // Filled in when asked, so that the folders, the language file and the tables are those of that
  // moment and not of the time the search was set up.
  parts.Places = [this] {
    TWebSearchPlaces places;
    places.DefaultProjectsFolder = defaultProjectsFolder_;
    places.DefaultDownloadFolder = defaultDownloadFolder_;
    places.TempFolder = tempFolder_;
    places.LanguageFile = currentLanguageFile_;
    places.Host = ReadSettingText("SearchHost", kDefaultSearchHost);
    places.Tables = resultsTables_.get();
    return places;
  };
  parts.ClearResults = [this] { resultsPage_->ClearResults(); };
  parts.ProjectDownloading = [this](const std::string& xml) { return projectCommands_->ProjectDownloading(xml); };
  parts.StartNewProject = [this](const std::string& xml) {
    // The file map open so far is closed before the new project starts; the wizard's way of
    // starting a project, in tbnWizardClick, has no such call.
    if (resultsTables_ != nullptr) resultsTables_->DeactivateDB();
    return projectCommands_->StartNewProject(xml, "WebSearch1Click", true);
  };
  RunWebSearch(request, parts);
}

// Makes the project commands and the projects menu on top of them. The parts read the form's
// members when called, because the binding, the tables and the opener come only in steps 34 and 36
// and are freed before the form.
void TMainForm::CreateProjectCommands() {
  TProjectCommandParts parts;
  parts.Binding = [this] { return projectBinding_.get(); };
  parts.Tables = [this] { return resultsTables_.get(); };
  parts.RecentList = [this] { return &recentProjectList_; };
  parts.DefaultProjectsFolder = [this] { return defaultProjectsFolder_; };
  parts.DefaultDownloadFolder = [this] { return defaultDownloadFolder_; };
  parts.TempFolder = [this] { return tempFolder_; };
  parts.AddressText = [this] { return browserPage_->AddressBox()->currentText().toStdString(); };
  // The text is compared with the placeholder in the current language, as the box shows it
  // translated. An address is usable only if the page is not the placeholder either.
  parts.AddressUsable = [this] {
    return !browserPage_->HoldsPlaceholder() &&
           QuickAddressUsable(browserPage_->AddressBox()->currentText().toStdString(),
                              foundation::UITextOr(kTextAddressPlaceholder, kAddressPlaceholderText));
  };
  parts.Kinds = [this] { return browserPanel_->Kinds(); };
  parts.HidePanel = [this] { browserPanel_->HidePanel(); };
  parts.ShowResults = [this] { pageSwitch_->tbnResultsClick(); };
  parts.StartDownload = [this] { downloadControl_->tbnStartDClick(); };
  parts.SelectProject = [this](int index) {
    if (projectOpener_ == nullptr) return;
    // Done before the switch, so that the newly selected project starts with an empty path cache.
    // SelectAndShow in CreateStartCommands keeps the same order.
    if (resultsTables_ != nullptr) resultsTables_->ClearPathCache();
    projectOpener_->SelectProject(index);
  };
  parts.BrowserPageShown = [this] { return pages_->currentIndex() == 0; };
  parts.ResultsPageShown = [this] { return pages_->currentIndex() == 1; };
  parts.ResultsRootText = [this] {
    const QTreeWidgetItem* root = resultsPage_->ProjectMap()->topLevelItem(0);
    return root != nullptr ? root->text(0).toStdString() : std::string();
  };
  parts.SetResultsRootText = [this](const std::string& text) {
    if (QTreeWidgetItem* root = resultsPage_->ProjectMap()->topLevelItem(0))
      root->setText(0, QString::fromStdString(text));
  };
  parts.SetThumbDrawEnabled = [this](bool enabled) { resultsPage_->ThumbnailList().SetThumbDrawEnabled(enabled); };
  parts.ShowSelectedMapNode = [this] {
    TThumbnailList& list = resultsPage_->ThumbnailList();
    list.BeginUpdate();
    resultsPage_->Preview().ShowMapNode(static_cast<TMapNode*>(resultsPage_->ProjectMap()->currentItem()));
    list.EndUpdate();
  };
  parts.SetCaption = [this](const std::string& name) { pageSwitch_->SetCaption(name); };
  parts.RefreshBrowserPage = [this] { browserPage_->RefreshClick(); };
  // Gives -1 before step 11 has filled the icon cache, and again once MainFormDestroy has cleared
  // it.
  parts.ProjectIcon = [this] { return CachedIconIndex(iconIndexCache_, "project"); };
  parts.ProjectRunning = [](QTreeWidgetItem* node) {
    const engine::TDClass* project = ProjectOfNode(node);
    return project != nullptr && ProjectRunning(*project);
  };
  parts.StopDownload = [this] { downloadControl_->tbnStopDClick(); };
  parts.Progress = [this](int position) { ShowProgress(position); };
  parts.ClearResults = [this] { resultsPage_->ClearResults(); };
  parts.LastUsedFolder = [this] { return &lastUsedFolder_; };
  projectCommands_ = std::make_unique<TProjectCommands>(*projectTree_, std::move(parts));
  TProjectsMenuParts menu;
  // These copy, move or delete a project's files with its picture, which
  // must be on file first.
  auto settled = [this](void (TProjectCommands::*command)(int)) {
    return [this, command](int index) {
      thumbnailWriter_->Settle();
      (projectCommands_.get()->*command)(index);
    };
  };
  menu.Save = settled(&TProjectCommands::Save2Click);
  menu.Move = settled(&TProjectCommands::Move1Click);
  menu.Backup = [this](int index) {
    thumbnailWriter_->Settle();
    Backup2Click(index);
  };
  menu.DeleteProject = settled(&TProjectCommands::DelProject1Click);
  menu.DeleteOnlyFiles = [this](int index) { projectCommands_->DelOnlyFiles1Click(index); };
  menu.DeleteAll = settled(&TProjectCommands::DelAll1Click);
  menu.UpdateStatistics = [this](int index) { UpdateStatClick(index); };
  menu.Properties = settled(&TProjectCommands::Properties1Click);
  projectsMenu_ = new TProjectsMenu(this, std::move(menu));
  // Quick Download waits for an address.
  addressWatch_ = connect(browserPage_->AddressBox(), &QComboBox::editTextChanged, this,
                          [this] { browserPanel_->UpdateQuickDownload(); });
}

// The click's place is relative to the browser view, while a popup menu needs a place on the
// screen. The paths go along in tree order, so the index handed to a command is that of the
// project's node under the root.
void TMainForm::ViewerBrowContMenu(TBrowserClick& sender) {
  if (projectsMenu_ == nullptr || sender.Browser == nullptr) return;
  TStartPageClick click;
  click.Tag = sender.MenuTag;
  click.Id = sender.MenuId;
  click.ClassName = sender.MenuClass;
  click.Src = sender.MenuSrc;
  click.Href = sender.MenuHref;
  const QPoint at = sender.Browser->mapToGlobal(QPoint(sender.X, sender.Y));
  projectsMenu_->StartPageContextMenu(click, ProjectXmlPaths(), tempFolder_, at);
}

// A negative position hides the bar; 0 to 100 shows it. The range is set anew each time because
// BarSteps and UpdateProjectStatistics use the same bar with ranges of their own, such as 0 to the
// number of files.
void TMainForm::ShowProgress(int position) {
  QProgressBar* bar = browserPage_->ProgressBar();
  if (position < 0) {
    bar->hide();
    return;
  }
  bar->setRange(0, 100);
  bar->setValue(position);
  bar->show();
}

// Counts from 0 in the root's children: the third project gives 2. With no current item, or with
// the root itself current, the result is -1, which the index commands of this form refuse.
int TMainForm::CurrentProjectIndex() const {
  const QTreeWidgetItem* root = projectTree_->topLevelItem(0);
  QTreeWidgetItem* current = projectTree_->currentItem();
  return root != nullptr && current != nullptr && current->parent() == root ? root->indexOfChild(current) : -1;
}

void TMainForm::ResultsEmptied() {
  for (const char* name : {"tbnDelete", "tbnMove", "tbnSave1", "Properties4", "CopySettings2", "btnUpdateStat",
                           "Backup1", "tbnViewMode", "tbnSlideshow", "tbnZoomin", "tbnZoomout", "tbnRotateleft",
                           "tbnRotateRight", "tbZoom", "AdjustPictures1", "tbnBestFit", "Image1", "Download1"}) {
    // One name may belong to an action, a menu or a widget, and to several objects, so the three
    // kinds are searched in turn. A name that nothing bears is passed over.
    for (QAction* action : findChildren<QAction*>(QString::fromLatin1(name))) action->setEnabled(false);
    for (QMenu* menu : findChildren<QMenu*>(QString::fromLatin1(name))) menu->setEnabled(false);
    for (QWidget* widget : findChildren<QWidget*>(QString::fromLatin1(name))) widget->setEnabled(false);
  }
  for (QAction* action : findChildren<QAction*>(QStringLiteral("Restore1"))) action->setEnabled(true);
  // No project is shown: its title goes too.
  if (auto* title = findChild<TProjectTitle*>()) title->ShowName("");
}

// The hold on the start commands lasts until the page is built and is released on return, also
// when the building throws. It is optional because startCommands_ may not exist yet. The result is
// the path of the page's file.
std::string TMainForm::BuildStartPage() {
  std::optional<TStartCommands::THold> hold;
  if (startCommands_ != nullptr) hold.emplace(*startCommands_);
  return seams_.CreateProjectsThumbs ? seams_.CreateProjectsThumbs() : CreateProjectsThumbs();
}

// Called from BuildWindow before the browser page, the layout and the stop button exist, hence
// functions that look the members up when a language is applied, rather than pointers.
TLanguageParts TMainForm::LanguageParts() {
  TLanguageParts parts;
  parts.Window = this;
  parts.ProgramFolder = [this] { return programFolder_; };
  parts.CurrentLanguageFile = [this] { return currentLanguageFile_; };
  parts.SetCurrentLanguageFile = [this](const std::string& name) { currentLanguageFile_ = name; };
  parts.DownloadControlTag = [this] { return downloadControl_->DownloadControlLabel()->property("Tag").toInt(); };
  parts.SetDownloadControlCaption = [this](const std::string& text) {
    downloadControl_->DownloadControlLabel()->setText(QString::fromStdString(text));
  };
  parts.ShowingBrowserPanel = [this]() -> TDesktopForm* {
    return browserPanel_ != nullptr && browserPanel_->isVisible() ? browserPanel_ : nullptr;
  };
  parts.AdjustBarButtonWidths = [this] { layout_->AdjustBarButtonWidths(); };
  parts.TranslateStatLabels = [this] { layout_->TranslateStatLabels(); };
  parts.AddressText = [this] { return browserPage_->AddressBox()->currentText().toStdString(); };
  parts.SetAddressText = [this](const std::string& text) {
    browserPage_->AddressBox()->setEditText(QString::fromStdString(text));
  };
  parts.RefreshStartPage = [this] { browserPage_->RefreshClick(); };
  parts.SetStopCaption = [this](const std::string& text) { stopButton_->setText(QString::fromStdString(text)); };
  // Only once the start has tried to make the media player. The Flash
  // control never exists on this system, so it is not warned about.
  parts.MediaPlayerPresent = [this] { return !playersChecked_ || mediaPlayerPresent_; };
  return parts;
}

// Connects the commands of the start page to the form. The opener may still be missing when one
// arrives, so the callbacks that open or select a project check for it.
void TMainForm::CreateStartCommands() {
  TStartCommandParts parts;
  parts.TempFolder = [this] { return tempFolder_; };
  parts.CreateProjectsThumbs = [this] { return BuildStartPage(); };
  parts.SetDownloadControl = [this](int32_t value) { browserPage_->SetDownloadControl(value); };
  parts.HidePanel = [this] { browserPanel_->HidePanel(); };
  parts.OpenProject = [this] {
    if (projectOpener_ == nullptr || !projectOpener_->LoadProject("")) return false;
    projectOpener_->OpenAndShow();
    return true;
  };
  parts.AddressText = [this] { return browserPage_->AddressBox()->currentText().toStdString(); };
  parts.BrowseTo = [this](const std::string& address) { browserPage_->BrowseTo(address); };
  parts.ShowBrowserPage = [this] {
    pageSwitch_->tbnBrowserClick();
    for (const char* name : {"Bookmarks1", "Save1"}) {
      if (auto* menu = findChild<QMenu*>(QString::fromLatin1(name))) menu->setEnabled(true);
      if (auto* item = findChild<QAction*>(QString::fromLatin1(name))) item->setEnabled(true);
    }
  };
  parts.DefaultProjectsFolder = [this] { return defaultProjectsFolder_; };
  parts.CreateWebSearch = [this](const TWebSearchRequest& request) {
    if (seams_.CreateWebSearch) {
      seams_.CreateWebSearch(request);
    } else {
      CreateWebSearch(request);
    }
  };
  // Turns an index under the root into its project, null when there is no root or the index is out
  // of range. The callbacks below hold copies of this lambda, which is harmless since it carries
  // nothing but the form's pointer.
  auto project = [this](int index) -> engine::TDClass* {
    const QTreeWidgetItem* root = projectTree_->topLevelItem(0);
    return root != nullptr && index >= 0 && index < root->childCount() ? ProjectOfNode(root->child(index)) : nullptr;
  };
  parts.ProjectCount = [this] {
    const QTreeWidgetItem* root = projectTree_->topLevelItem(0);
    return root != nullptr ? root->childCount() : 0;
  };
  parts.HoldsProject = [project](int index) { return project(index) != nullptr; };
  parts.ProjectRunning = [project](int index) {
    const engine::TDClass* chosen = project(index);
    return chosen != nullptr && ProjectRunning(*chosen);
  };
  // Leaves the given project out of the search, so a project does not count as its own rival; -1
  // leaves none out and asks whether any project runs.
  parts.OtherProjectRunning = [this, project](int index) {
    const QTreeWidgetItem* root = projectTree_->topLevelItem(0);
    for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
      const engine::TDClass* other = project(i);
      if (i != index && other != nullptr && ProjectRunning(*other)) return true;
    }
    return false;
  };
  parts.StopDownload = [this] { downloadControl_->tbnStopDClick(); };
  parts.ShowProjectPage = [this] { pageSwitch_->tbnResultsClick(); };
  parts.SelectAndShow = [this](int index) {
    if (projectOpener_ == nullptr) return;
    if (resultsTables_ != nullptr) resultsTables_->ClearPathCache();
    projectOpener_->SelectProject(index);
    // Hidden before the page is shown, as the page switch can ask ControlBarShown and would
    // otherwise still find the bar of the project left.
    downloadControl_->HideControlBar();
    pageSwitch_->tbnResultsClick();
  };
  parts.Selecting = [] { return SelectingProject(); };
  startCommands_ = std::make_unique<TStartCommands>(std::move(parts));
}

// Also makes the browser history and the browser panel, since the page switch calls both. The
// status bar and the project commands do not exist yet at this point, which is why some callbacks
// here test for null.
void TMainForm::BuildPageSwitch() {
  // The project's title above the results tree.
  auto* title = new TProjectTitle(resultsPage_);
  // Place 0 puts the title above the results tree. If the panel had another kind of layout, the
  // cast would give null and the title would stay a loose child of the results page.
  if (auto* mapPanel = qobject_cast<QVBoxLayout*>(resultsPage_->MapNotebook()->parentWidget()->layout())) {
    mapPanel->insertWidget(0, title);
  }
  TPageSwitchParts parts;
  parts.Window = this;
  parts.Notebook = pages_;
  parts.SetStatusText = [this](const std::string& text) { statusBar_->showMessage(QString::fromStdString(text)); };
  parts.ProjectName = [this] {
    const engine::TDClass* project = ProjectOfNode(projectTree_->currentItem());
    return project != nullptr ? project->Caption : std::string();
  };
  parts.MapNotebook = resultsPage_->MapNotebook();
  parts.SimpleList = resultsPage_->SimpleListBox();
  parts.TreeButton = resultsPage_->findChild<QAction*>(QStringLiteral("tbnTree"));
  parts.ListButton = resultsPage_->findChild<QAction*>(QStringLiteral("tbnList"));
  parts.ProjectMap = resultsPage_->ProjectMap();
  parts.ThumbnailView = resultsPage_->ThumbnailList().ThumbnailView();
  parts.Title = title;
  parts.SetThumbDrawEnabled = [this](bool enabled) { resultsPage_->ThumbnailList().SetThumbDrawEnabled(enabled); };
  parts.LoadProjectIcon = [this, title] {
    const engine::TDClass* project = ProjectOfNode(projectTree_->currentItem());
    LoadProjectIcon(*title->ProjectIcon(), project != nullptr ? project->Caption : std::string(),
                    defaultProjectsFolder_, tempFolder_);
  };
  parts.RefreshResults = [this] { downloadControl_->RefreshTimerTimer(); };
  parts.ControlBarShown = [this] { return downloadControl_->ControlBarShown(); };
  parts.DownloadSuspended = [this] { return downloadControl_->Suspended(); };
  // Sets the index the list already has: the value does not change, but the setter's work is done
  // again.
  parts.SetRunningCellSize = [this] {
    TThumbnailList& list = resultsPage_->ThumbnailList();
    list.SetThumbSizeIndex(list.ThumbSizeIndex());
  };
  parts.UpdateBackForwardButtons = [this] { browserHistory_->UpdateBackForwardButtons(); };
  parts.Placeholder = [] { return foundation::UITextOr(kTextAddressPlaceholder, kAddressPlaceholderText); };
  parts.PageChanged = [this](bool browserPageShown) { browserPanel_->BrowserPageChanged(browserPageShown); };

  TBrowserHistoryParts history;
  history.TempFolder = [this] { return tempFolder_; };
  history.BrowserPageShown = [this] { return pages_->currentIndex() == 0; };
  browserHistory_ = new TBrowserHistory(*this, std::move(history));
  QToolBar& browserBar = *browserPage_->ToolBar();
  // value(0) gives null for an empty bar, where at(0) would fail.
  browserHistory_->AddButtons(browserBar, browserBar.actions().value(0));
  TBrowserPanelParts panel;
  panel.QuickDownload = [this] {
    if (seams_.QuickDownload) {
      seams_.QuickDownload();
    } else {
      projectCommands_->btnAllClick();
    }
  };
  // projectCommands_ is made only after BuildWindow has made the panel; until then an address
  // counts as usable.
  panel.AddressUsable = [this] { return projectCommands_ == nullptr || projectCommands_->AddressUsable(); };
  panel.Wizard = [this] {
    if (seams_.NewProjectWizard) {
      seams_.NewProjectWizard();
    } else {
      tbnWizardClick();
    }
  };
  // The status bar is made after the panel, hence the null test. A hidden bar takes no room and
  // counts as 0.
  panel.StatusBarHeight = [this] {
    return statusBar_ != nullptr && statusBar_->isVisible() ? statusBar_->height() : 0;
  };
  panel.TempFolder = [this] { return tempFolder_; };
  panel.BrowserPageShown = [this] { return pages_->currentIndex() == 0; };
  // Made before the page switch, whose PageChanged callback uses the panel without a check.
  browserPanel_ = new TBrowserPnl(*this, std::move(panel));
  pageSwitch_ = new TPageSwitch(std::move(parts));
  connect(findChild<QAction*>(QStringLiteral("tbnBrowser")), &QAction::triggered, this,
          Shielded([this] { pageSwitch_->tbnBrowserClick(); }));
  connect(findChild<QAction*>(QStringLiteral("tbnResults")), &QAction::triggered, this, Shielded([this] {
            // The results of the selected project, when there is one.
            if (ProjectOfNode(projectTree_->currentItem()) != nullptr) {
              pageSwitch_->tbnResultsClick();
            } else {
              pageSwitch_->tbnProgressClick();
            }
          }));
}

// Runs in step 15 unless a test supplies its own. The options and the handler are set before the
// menu is handed over, and a missing menu leaves the bookmarks without the refresh below.
void TMainForm::CreateBookmarksMenu() {
  auto* menu = findChild<QMenu*>(QStringLiteral("Bookmarks1"));
  bookmarks_ = new TBookmarks(this);
  bookmarks_->Options().Browsers = kAllBrowserBookmarks;
  bookmarks_->OnURL = [this](TBookmarks&, const std::string&, const std::string& url) { BookmarkClick(url); };
  bookmarks_->SetMenu(menu);
  if (menu == nullptr) return;
  // aboutToShow comes before the menu is drawn, so the switch off and on is done by the time its
  // items are seen, at every opening.
  connect(menu, &QMenu::aboutToShow, this, [this] {
    bookmarks_->SetEnabled(false);
    bookmarks_->SetEnabled(true);
  });
}

void TMainForm::BookmarkClick(const std::string& url) {
  if (browserPage_ != nullptr) browserPage_->BrowseTo(url);
}

// The history and the panel are made before there is a browser and get it here, in step 14. With a
// seam that makes no browser they stay without one.
void TMainForm::AttachBrowser(QWebEngineView* view) {
  browserHistory_->SetBrowser(view);
  browserPanel_->FollowBrowser(view);
}

// ----------------------------------------------------------------------------
// Creation.

void TMainForm::MainFormCreate() {
  // The steps run strictly in order, and an exception ends the run. lastCreateStep_ is set first,
  // so it then names the step that failed, also when the seam itself threw.
  for (int step = 1; step <= kCreateSteps; ++step) {
    lastCreateStep_ = step;
    if (seams_.BeforeCreateStep) seams_.BeforeCreateStep(step);
    RunCreateStep(step);
  }
}

// Later steps build on earlier ones. Step 6 fills the engine's parameters, from which 8 takes the
// temporary folder that 9, 21, 34 and 41 need. Steps 17 and 18 set the folders that 19, 24 and 29
// start from. Step 24 reads the settings used by 25 to 28 and 31. Step 34 opens the tables and 36
// makes the opener that takes them, while 37 fills the recent list before 42 loads the projects.
void TMainForm::RunCreateStep(int step) {
  switch (step) {
    case 1:
      processId_ = static_cast<int32_t>(getpid());
      // The engine tells the window about new children and captions.
      engine::SetApplicationMainWindow(Handle());
      break;
    case 4:
      // The state of other parts of the window starts afresh.
      ResetProjectDocument();
      DownloadSession().ProjectMode = kOrdinaryProject;
      break;
    case 5:
      CreateSessionLog().Enter("FormCreate");
      break;
    case 6: {
      TDefaultInputs inputs;
      inputs.ProgramFolder = programFolder_;
      inputs.ProgramPath = platform::ProgramPath();
      // Must precede the use of Params() below, which gives the temporary folder. Step 20 fills
      // the parameters once more, before step 26 applies the stored settings.
      engine::InitParams();
      inputs.TempFolder = WithSeparator(engine::Params().TempDir);
      // The window has not been placed from the settings yet, so the defaults are its built-in
      // position and size: left 281, top 265, 652 by 448 unless it was moved since.
      inputs.WindowTop = y();
      inputs.WindowLeft = x();
      inputs.WindowWidth = width();
      inputs.WindowHeight = height();
      WriteDefaultSettings(inputs);
      break;
    }
    case 7:
      // Any value but 1 leaves the log off. It is read before step 9, whose lines are the first to
      // be traced.
      foundation::SetLogSwitch(ReadSettingDWord("WriteLog", 0) == 1);
      break;
    case 8:
      tempFolder_ = WithSeparator(engine::Params().TempDir);
      break;
    case 9: {
      // The program folder only for an administrator who can write there.
      const bool admin = foundation::IsAdminUser();
      // Kept for later as well: AppException writes its line and the quick log to this folder.
      logFolder_ = admin && FolderWritable(programFolder_) ? programFolder_ : tempFolder_;
      foundation::SetLogFolder(foundation::Utf8ToWide(logFolder_));
      // Comes after SetLogFolder, so that the old log of the chosen folder is the one removed, and
      // before the first Trace, so that each start begins a log of its own.
      foundation::DeleteTraceLog();
      InstallFatalSignalHandler(logFolder_ + kTraceLogFile);
      Trace("FormCreate:Log for " + ProductTitle() + " version " + ProgramVersionText());
      Trace(logFolder_ == programFolder_ ? "FormCreate:Running as admin"
                                         : "FormCreate:Not enough rights, changing log dir to " + logFolder_);
      break;
    }
    case 10:
      Trace("FormCreate:Getting system image list");
      break;
    case 11:
      Trace("FormCreate:Adding additional bitmaps");
      iconIndexCache_ = {"project\t0", "folder\t1", "unknown\t2"};
      break;
    case 14:
      Trace("FormCreate:Creating browser panel");
      Trace("FormCreate:creating web browser");
      if (seams_.CreateBrowser) {
        seams_.CreateBrowser();
      } else {
        // settings_ still has its initial values here; step 24 reads the stored ones and passes
        // the flags to the browser page again.
        browserPage_->CreateBrowser(static_cast<int32_t>(settings_.BrowserFlags));
        AttachBrowser(browserPage_->Browser());
      }
      Trace("FormCreate:end of creating browser");
      break;
    case 15:
      Trace("FormCreate:creating bookmarks");
      if (seams_.CreateBookmarks) {
        seams_.CreateBookmarks();
      } else {
        CreateBookmarksMenu();
      }
      break;
    case 16:
      Trace("FormCreate:creating recent list");
      recentProjectList_.clear();
      DownloadSession().MaskFileCounter = -1;
      break;
    case 17:
      personalFolder_ = vt::ui::PersonalFolder();
      Trace("FormCreate:reading personal. personal= " + personalFolder_);
      break;
    case 18:
      // Names are appended directly, so personalFolder_ must end in a slash. Both folders are only
      // starting values: step 29 takes the stored projects folder and step 31 the stored download
      // folder.
      defaultProjectsFolder_ = personalFolder_ + "My Projects/";
      defaultDownloadFolder_ = personalFolder_ + "My Downloads/";
      break;
    case 19:
      MigrateFolders(defaultDownloadFolder_, defaultProjectsFolder_);
      break;
    case 20:
      Trace("FormCreate:init browser");
      Trace("FormCreate:setting def params");
      engine::InitParams();
      break;
    case 21:
      Trace("FormCreate:getting temp");
      WriteSettingText("TempDir", tempFolder_);
      break;
    case 22:
      Trace("FormCreate:reading settings");
      currentLanguageFile_ = ReadLanguageSetting();
      break;
    case 23:
      Trace("FormCreate:translating ui");
      // The built-in texts go in first and the lines of an earlier language go out, before the
      // stored language is read on top of them.
      foundation::LoadBuiltinUIStrings();
      foundation::LanguageLines().clear();
      // The stored name is found whatever the letter case of the file's.
      LoadProgramLanguage(FindLanguageFile(programFolder_, currentLanguageFile_));
      break;
    case 24: {
      // Needs the download folder of step 18 as its default. What is read here serves the steps
      // from 25 on.
      settings_ = ReadStartupSettings(defaultDownloadFolder_);
      // The browser loads pictures as "ShowPictures" says.
      browserPage_->SetDownloadControl(static_cast<int32_t>(settings_.BrowserFlags));
      const TWindowSettings& w = settings_.Window;
      // The tag remembers the panel's full height while its control bar is hidden; StoreSettings
      // falls back on it then, so a collapsed panel does not overwrite the user's height.
      statPanel_->setProperty("Tag", w.LogPanelHeight);
      // With a window 448 high and a stored height of 150 the pages get 298. The lower limit of 1
      // keeps the first size positive when the stored height exceeds the window's.
      splitter_->setSizes({std::max(1, height() - w.LogPanelHeight), w.LogPanelHeight});
      statusBar_->setVisible(w.ShowStatusBar);
      statusBarItem_->setChecked(w.ShowStatusBar);
      // Any other state leaves the window where BuildWindow put it. Maximizing adds its flag to
      // the state and keeps the flags already set.
      if (w.State == TStartWindowState::kNormal) {
        setGeometry(w.Left, w.Top, w.Width, w.Height);
      } else if (w.State == TStartWindowState::kMaximized) {
        setWindowState(windowState() | Qt::WindowMaximized);
      }
      break;
    }
    case 25:
      layout_->ApplyStoredScheme(settings_.Window.ColorScheme);
      layout_->SetTextLabels(settings_.Window.TextLabels);
      break;
    case 26:
      Trace("FormCreate:getting ddir");
      ApplyEngineSettings(settings_.Engine, tempFolder_);
      Trace("FormCreate:ddir = " + settings_.Engine.DDir);
      Trace("FormCreate:temp = " + tempFolder_);
      break;
    case 27:
      bestFitButton_->setChecked(settings_.Viewer.BestFit);
      break;
    case 28:
      Trace("FormCreate:updating dxmanager");
      if (settings_.Engine.RunSysTray) tray_->SwitchIcon(true);
      break;
    case 29: {
      const std::string projects = ReadSettingText("PDir", defaultProjectsFolder_);
      // Written back so that on a first start the default is stored too; RestoreProject reads this
      // setting again later.
      WriteSettingText("PDir", projects);
      defaultProjectsFolder_ = projects;
      lastUsedFolder_ = ReadSettingText("LastUsedDir", personalFolder_);
      break;
    }
    case 30:
      Trace("FormCreate:setting download options to browser");
      break;
    case 31:
      Trace("FormCreate:translating stat");
      layout_->TranslateStatLabels();
      // The counters are written in the user's number format, read from the
      // locale on first use: here, rather than in a download's first counters.
      foundation::UserFormatSettings();
      // The stored folder may lack its final slash, and names are appended to it from here on. The
      // two calls below then create the folders, so that later steps can count on them.
      defaultProjectsFolder_ = WithSeparator(defaultProjectsFolder_);
      defaultDownloadFolder_ = settings_.Engine.DDir;
      foundation::WideForceDirectories(foundation::Utf8ToWide(defaultProjectsFolder_));
      foundation::WideForceDirectories(foundation::Utf8ToWide(defaultDownloadFolder_));
      break;
    case 32:
      if (seams_.StartNewsLoader) seams_.StartNewsLoader(*this);
      break;
    case 33:
      Trace("FormCreate:checking atoms");
      if (VersionCheckDueNow()) StartVersionCheckNow();
      break;
    case 34:
      Trace("FormCreate:creating file session");
      if (seams_.CreateResultsTables) {
        seams_.CreateResultsTables();
      } else {
        // Its files lie in the temporary folder, known since step 8. CreateProjectOpener in step
        // 36 takes the pointer as it is then, so the tables cannot be made later than this.
        resultsTables_ = std::make_unique<TResultsTables>(tempFolder_);
        resultsTables_->OpenPathCache();
      }
      Trace("FormCreate:creating query");
      break;
    case 35: {
      Trace("FormCreate:creating queue");
      engine::InitEngine();
      // Set at once, so that FreeEngine tears the engine down even if a later step of the start
      // throws, and leaves it alone if it never started.
      engineStarted_ = true;
      queueManager_ = std::make_unique<engine::TQueueManager>(engine::Params().Channels);
      // A plain pointer to what queueManager_ owns. It is set before ApplyParams runs, and
      // FreeEngine sets it back to null.
      engine::QueueManager = queueManager_.get();
      engine::ApplyParams(false);
      Trace("FormCreate:resizing project log");
      Trace("FormCreate:filling project log");
      projectLog_->clear();
      // One row for each connection, in the same order, so that row and connection share an index.
      for (size_t i = 0; i < queueManager_->Connections.size(); ++i) AddChannelRow(static_cast<int>(i));
      Trace("FormCreate:setting queue events");
      queueManager_->OnStatus = [this](void* sender, const std::string& text, int32_t, int32_t kind) {
        OnChannelStatus(sender, text, kind);
      };
      // The window shows no request or response header: the connections
      // need not split them into lines for it.
      queueManager_->SetProtocolTexts(false);
      // The handlers set here call into the form, so FreeEngine clears them before it frees the
      // manager.
      queueManager_->OnConnectionChange = [this](void*, int32_t index, int32_t kind) {
        OnConnectionChange(index, kind);
      };
      queueManager_->OnQueueChange = [](auto&&...) {};
      downloadEvents_->BindQueueManager(*queueManager_);
      queueManager_->TextReady = "Ready";
      queueManager_->TextDownloading = kTextSearching;
      queueManager_->TextParsing = "Parsing";
      break;
    }
    case 36: {
      Trace("FormCreate:creating container");
      rootFolder_ = std::make_unique<engine::TDContainer>();
      rootFolder_->Caption = kDefaultFolderCaption;
      // The engine's list holds a plain pointer while the form owns the container; FreeEngine must
      // take it out of the list before freeing it.
      engine::FolderList().push_back(rootFolder_.get());
      Trace("FormCreate:init project tree");
      projectTree_->clear();
      auto* root = new QTreeWidgetItem(projectTree_, {QString::fromLatin1(kDefaultFolderCaption)});
      // With the root as current item no project is selected: CurrentProjectFile is empty and
      // CurrentProjectIndex is -1 until one is chosen.
      projectTree_->setCurrentItem(root);
      projectBinding_ =
          std::make_unique<TProjectBinding>(*projectTree_, *rootFolder_, CachedIconIndex(iconIndexCache_, "project"));
      // The opener takes the binding by reference, so it is made after it and freed before it.
      CreateProjectOpener();
      {
        TProjectEventHandlers handlers;
        handlers.StateChange = [this](engine::TDClass& project, int32_t kind, int32_t value) {
          // The end is told with every saved file in the results and the map.
          if (kind == 2) downloadEvents_->RunEnded();
          downloadControl_->StateChange(project, kind, value);
        };
        // Adds the handlers of the download events to the same struct, which must be complete
        // before it is installed below. FreeEngine installs an empty one to cut off the whole set.
        downloadEvents_->AddHandlers(handlers);
        handlers.CollectImageSearchLink = [](engine::TDClass& project, engine::TGetRec&, const std::string& link) {
          CollectImageSearchLink(project, link);
        };
        handlers.ImageSearchHeaders = [](engine::TDClass&, engine::TGetRec& record, const std::string&) {
          ImageSearchHeaders(record);
        };
        InstallProjectEventHandlers(std::move(handlers));
      }
      break;
    }
    case 37: {
      Trace("FormCreate:filling recent list");
      std::string text = foundation::Base64Decode(ReadSettingText("RecentList", ""));
      // A second setting name is tried when the first holds nothing.
      if (text.empty()) text = foundation::Base64Decode(ReadSettingText("RecLst", ""));
      if (text.empty()) {
        // One empty entry stands for an empty list. PackRecentProjects passes over empty entries,
        // so it is never written back.
        recentProjectList_.push_back("");
        break;
      }
      for (const std::string& entry : Split(text, kRecentSeparator)) {
        // An entry is the path of a project's XML file, but the project counts as present by its
        // archive: for "/p/cats.xml" that is "/p/cats.vtp". If only "/p/cats.bak" is there, it is
        // renamed to the archive; with neither, the entry is dropped from the list.
        const std::string archive = ReplaceExtension(entry, ".vtp");
        const std::string backup = ReplaceExtension(entry, ".bak");
        if (FileExists(archive)) {
        } else if (FileExists(backup)) {
          if (!foundation::WideRenameFile(foundation::Utf8ToWide(backup), foundation::Utf8ToWide(archive))) {
            // A failed rename is logged and does not drop the entry: it still goes into the list
            // below.
            LogFailure("FormCreate: Cannot rename file " + backup + " to " + archive);
          }
        } else {
          continue;
        }
        // Duplicates are ignored, as the list keeps each entry once.
        if (std::find(recentProjectList_.begin(), recentProjectList_.end(), entry) == recentProjectList_.end()) {
          // The comparison is exact, so entries that differ only in case both stay here;
          // PackRecentProjects treats them as one at the end.
          recentProjectList_.push_back(entry);
        }
      }
      break;
    }
    case 38:
      Trace("FormCreate:setting dcontrols for bars");
      break;
    case 39:
      Trace("FormCreate:clicking tbnBrowser");
      // Shows the browser page before the projects are loaded in step 42; a project named on the
      // command line switches to the results page in step 44.
      pageSwitch_->tbnBrowserClick();
      break;
    case 40:
      Trace("FormCreate:creating dc");
      break;
    case 41:
      Trace("FormCreate:extracting resources");
      if (seams_.ExtractResources) {
        seams_.ExtractResources();
      } else {
        ExtractResources(tempFolder_);
      }
      break;
    case 42:
      Trace("FormCreate:loading projects");
      if (seams_.LoadExProjects) {
        seams_.LoadExProjects();
      } else if (projectOpener_ != nullptr) {
        projectOpener_->LoadExProjects();
      }
      break;
    case 43:
      Trace("FormCreate:init btns stop and suspend");
      stopButton_->setText(QString::fromStdString(UIText(kTextStop, "Stop")));
      suspendButton_->setText(QString::fromStdString(UIText(kTextSuspend, "Suspend")));
      break;
    case 44:
      Trace("FormCreate:checking for params");
      // Handles one project at most. An archive that fails to load passes the turn to the next
      // argument, while a backup ends the search whatever comes of it; other arguments are
      // skipped. "notes.txt cats.vtp dogs.vtp" opens cats and never looks at dogs.
      for (const std::string& argument : commandLine_) {
        const std::string path =
            foundation::WideToUtf8(foundation::ExpandActualPathName(foundation::Utf8ToWide(argument)));
        if (platform::EndsWithNoCase(path, ".vtp")) {
          const bool loaded = seams_.LoadProject ? seams_.LoadProject(path)
                                                 : projectOpener_ != nullptr && projectOpener_->LoadProject(path);
          if (!loaded) continue;
          if (projectOpener_ != nullptr) projectOpener_->OpenAndShow();
          pages_->setCurrentIndex(1);
          break;
        }
        if (platform::EndsWithNoCase(path, ".vtb")) {
          if (seams_.RestoreProject) {
            seams_.RestoreProject(path);
          } else {
            RestoreProject(path);
          }
          break;
        }
      }
      break;
    case 45:
      ClearSearchLinks();
      DownloadSession().FullSizeFileList.clear();
      DownloadSession().FullSizeURLs.clear();
      break;
    case 46:
      Trace("FormCreate:clicking tbnRefresh");
      DownloadSession().CountSavedInWindow = false;
      DownloadSession().WindowSavedFiles = 0;
      DownloadSession().WindowSavedBytes = 0;
      break;
    case 47:
      DownloadSession().RunFileNameList.clear();
      thumbnailCache_.clear();
      break;
    case 48:
      // Each player may be missing without stopping the start.
      try {
        if (seams_.CreateMediaPlayer) {
          seams_.CreateMediaPlayer();
        } else {
          resultsPage_->Players().CreateMediaPlayer();
        }
        mediaPlayerPresent_ = true;
      } catch (...) {
        mediaPlayerPresent_ = false;
      }
      try {
        if (seams_.CreateFlashPlayer) {
          seams_.CreateFlashPlayer();
        } else {
          TShockwaveFlashEx::Create();
        }
        flashPlayerPresent_ = true;
      } catch (...) {
        flashPlayerPresent_ = false;
      }
      // Set after both attempts: until then MediaPlayerPresent answers true, so a missing player
      // is not reported before it was tried.
      playersChecked_ = true;
      break;
    case 49:
      Trace("FormCreate:Exiting from FormCreate");
      break;
    // Steps 2, 3, 12 and 13 have no case and do nothing, yet they count: the seam is called for
    // them and lastCreateStep_ takes their numbers.
    default:
      break;
  }
}

// The constructor adds the row to the list, which owns it from then on. The texts follow the
// header's columns, and connection 0 appears as "HTTP1".
void TMainForm::AddChannelRow(int index) {
  auto* row = new QTreeWidgetItem(projectLog_, {QString::fromLatin1(kChannelPrefix) + QString::number(index + 1),
                                                QString(), QString(), QString::fromLatin1(kChannelEmpty), QString()});
  (void)row;
}

void TMainForm::ResetChannelRows() {
  channels_->ResetRows();
}

// BrowserURL and BrowserTitle use the browser without a check, so they may be called only when
// BrowserShowsPage has answered true.
void TMainForm::tbnWizardClick() {
  TNewProjectParts parts;
  parts.Owner = this;
  parts.DefaultDownloadFolder = [this] { return defaultDownloadFolder_; };
  parts.DefaultProjectsFolder = [this] { return defaultProjectsFolder_; };
  parts.TempFolder = [this] { return tempFolder_; };
  parts.BrowserShowsPage = [this] {
    return browserPage_ != nullptr && browserPage_->Browser() != nullptr && !browserPage_->HoldsPlaceholder();
  };
  parts.BrowserURL = [this] { return browserPage_->Browser()->LocationURL(); };
  parts.BrowserTitle = [this] { return browserPage_->Browser()->LocationName(); };
  parts.HideBrowserPanel = [this] { browserPanel_->HidePanel(); };
  // Turns the -1 of an unfilled icon cache into icon 0.
  parts.ProjectIcon = [this] { return std::max(0, CachedIconIndex(iconIndexCache_, "project")); };
  parts.Tables = [this] { return resultsTables_.get(); };
  parts.ProjectDownloading = [this](const std::string& xml) { return projectCommands_->ProjectDownloading(xml); };
  parts.StartNewProject = [this](const std::string& xml) {
    return projectCommands_->StartNewProject(xml, "tbnWizardClick", false);
  };
  // The namespace must be written out: inside this method the bare name means the method itself.
  vt::ui::tbnWizardClick(parts);
}

// The root has no parent and so gives an empty path, as does a tree without a current item.
// Callers take an empty path to mean that no project is selected.
std::string TMainForm::CurrentProjectFile() const {
  const QTreeWidgetItem* node = projectTree_->currentItem();
  return node != nullptr && node->parent() != nullptr ? node->text(0).toStdString() : std::string();
}

// The folder is read from PDoc(), the one shared project document, so the answer fits only while
// that document holds the selected project. A document without the element gives an empty folder,
// not the default one.
std::string TMainForm::ProjectDownloadFolder() const {
  // The project's own folder while a project is selected; the default one
  // otherwise.
  if (FileExists(CurrentProjectFile())) return ProjectElementText(PDoc(), "folder").value_or("");
  return defaultDownloadFolder_;
}

void TMainForm::CreateProjectOpener() {
  TProjectOpenerHooks hooks;
  hooks.ClearResults = [this] { resultsPage_->ClearResults(); };
  // Called with true when a selection begins and with false when it ends, to block commands that
  // would start another meanwhile. The Download menu is enabled either way, as ResultsEmptied may
  // have disabled it.
  hooks.SetSelecting = [this](bool selecting) {
    for (const char* name : {"New1", "WebSearch1", "Restore1", "Open1", "Save1"}) {
      if (auto* item = findChild<QAction*>(QString::fromLatin1(name))) item->setEnabled(!selecting);
    }
    if (auto* menu = findChild<QMenu*>(QStringLiteral("Download1"))) menu->setEnabled(true);
  };
  // The stored counters are shown first, then the results are loaded from the project's own
  // folder, and last the download events are told of the project.
  hooks.ProjectSelected = [this](const TSelectedProject& project) {
    downloadControl_->ShowStoredState(project.SavedFiles, project.SavedSize, project.DownloadedFiles,
                                      project.DownloadedSize, project.QueueLength, project.Errors, project.Suspended);
    resultsPage_->LoadProjectMap(project.Caption, project.XmlPath, ProjectDownloadFolder(), !CurrentMask().empty());
    downloadEvents_->PublishSelectedProject();
  };
  hooks.HideControlBar = [this] { downloadControl_->HideControlBar(); };
  hooks.ShowResults = [this] { pageSwitch_->tbnResultsClick(); };
  hooks.CreateProjectsThumbs = [this] { return BuildStartPage(); };
  hooks.Navigate = [this](const std::string& target) {
    if (TWebBrowser* browser = browserPage_->Browser()) {
      browser->Navigate(QUrl::fromLocalFile(QString::fromStdString(target)).toString().toStdString());
    }
  };
  hooks.ReportProblem = [this](const std::string& text, bool interactive) {
    // The status bar tells of each problem; the box, which stops the user, comes only when the
    // user asked for the action.
    statusBar_->showMessage(QString::fromStdString(text));
    if (interactive) Prompt().MessageBox(text, MB_OK | MB_ICONWARNING);
  };
  // The projects folder goes in as a function, since the form can change it, while the tables go
  // in as the pointer of this moment.
  projectOpener_ = std::make_unique<TProjectOpener>(
      *projectTree_, *projectBinding_, recentProjectList_, resultsTables_.get(),
      [this] { return defaultProjectsFolder_; }, std::move(hooks));
}

std::string TMainForm::CreateProjectsThumbs() {
  TGallerySources sources;
  sources.TempFolder = tempFolder_;
  sources.ExtractResources = [this] {
    if (seams_.ExtractResources) {
      seams_.ExtractResources();
    } else {
      ExtractResources(tempFolder_);
    }
  };
  // The page shows the projects' pictures, so captures still with the writer must be settled
  // before it is built.
  sources.SettleThumbnails = [this] { thumbnailWriter_->Settle(); };
  sources.NewsPageText = seams_.NewsPageText;
  // A test's news text wins over the loaded news; with neither, the source stays empty.
  if (!sources.NewsPageText && news_ != nullptr) sources.NewsPageText = [this] { return news_->NewsPageText(); };
  return vt::ui::CreateProjectsThumbs(*projectTree_, sources);
}

// The channel list is asked first, and a message it takes ends here. Of the rest only a
// kStatusWord goes on, to TStatusWord, which limits how often the bar is redrawn during a crawl.
void TMainForm::OnChannelStatus(void* sender, const std::string& text, int32_t kind) {
  if (channels_->ChannelMessage(sender, text, kind)) return;
  if (kind == engine::kStatusWord) statusWord_->Tell(text);
}

void TMainForm::OnConnectionChange(int32_t index, int32_t kind) {
  channels_->ConnectionChange(index, kind);
}

// The parameter of WM_OPEN_RESTORED is a string on the heap that OpenRestored takes over, so the
// message must be handled exactly once. The full-size message may come when fullSize_ is not there
// and is then ignored.
void TMainForm::HandleMessage(platform::TMessage& message) {
  if (message.Msg == platform::WM_ACTIVATE) BringToFront();
  if (message.Msg == WM_OPEN_RESTORED) OpenRestored(reinterpret_cast<std::string*>(message.WParam));
  if (message.Msg == WM_FULL_SIZE && fullSize_ != nullptr) Shielded([this] { fullSize_->ReplaceSmallFiles(); })();
}

// ----------------------------------------------------------------------------
// Project backups.

std::vector<std::string> TMainForm::ProjectXmlPaths() const {
  // The paths are in tree order, so an index into them is also the project's index under the root.
  // A tree without a root gives an empty list.
  std::vector<std::string> paths;
  if (const QTreeWidgetItem* root = projectTree_->topLevelItem(0)) {
    for (int i = 0; i < root->childCount(); ++i) paths.push_back(root->child(i)->text(0).toStdString());
  }
  return paths;
}

void TMainForm::BackupProjectOf(const std::string& xmlPath) {
  if (xmlPath.empty()) return;
  std::string folder;
  // A dialog that is cancelled ends the command here, before anything of the project is touched.
  if (!BrowseDirectory(this, UIText(160, "Backup Project"), UIText(161, "Select a destination for backup"), folder, 3,
                       lastUsedFolder_)) {
    return;
  }
  TBackupContext context;
  context.Tables = resultsTables_.get();
  context.ProjectXmlPaths = ProjectXmlPaths();
  context.Progress = BarSteps(browserPage_ != nullptr ? browserPage_->ProgressBar() : nullptr);
  // The backup works from the packed archive beside the XML file, hence the change of extension.
  // The namespace keeps this apart from the form's own methods.
  ui::BackupProject(ReplaceProjectExt(xmlPath, kProjectArchiveExt), folder, context);
}

void TMainForm::Backup1Click() {
  BackupProjectOf(CurrentProjectFile());
}

void TMainForm::Backup2Click(int index) {
  if (TSessionLog* log = SessionLog()) log->Enter("Backup2Click");
  const QTreeWidgetItem* root = projectTree_->topLevelItem(0);
  // The index comes from the start page's menu; one that no longer fits the tree does nothing but
  // leave its two lines in the session log.
  if (root != nullptr && index >= 0 && index < root->childCount()) {
    BackupProjectOf(root->child(index)->text(0).toStdString());
  }
  if (TSessionLog* log = SessionLog()) log->Exit("Backup2Click");
}

void TMainForm::Restore1Click() {
  TFileDialogOptions options;
  options.InitialDir = lastUsedFolder_;
  options.Title = UIText(162, "Restore Project from file");
  // The filter has two parts divided by a bar, the text shown and the pattern of the files.
  options.Filter = UIText(159, "Project backups") + "|*" + kProjectBackupFileExt;
  std::vector<std::string> files;
  if (!Prompt().OpenFile(options, files) || files.empty()) return;
  RestoreProject(files.front());
  // Kept for the next file dialog and stored as "LastUsedDir" when the window is destroyed.
  lastUsedFolder_ = platform::FolderWithSeparator(files.front());
}

void TMainForm::AboutVistrel1Click() {
  // The box is a member and stays after the dialog has closed, so the one of an earlier call is
  // freed before the next is made.
  aboutBox_.reset();
  auto box = MakeForm<TdlgAbout>(ProgramVersionText(), programFolder_, this);
  box->setWindowTitle(QString::fromStdString("  " + UIText(70, "About ") + ProductTitle()));
  aboutBox_.reset(box.release());
  Prompt().ShowDialog(*aboutBox_);
}

// ----------------------------------------------------------------------------
// Project statistics.

void TMainForm::UpdateStatClick(int index) {
  const QTreeWidgetItem* root = projectTree_->topLevelItem(0);
  if (root == nullptr || index < 0 || index >= root->childCount()) return;
  // The command comes from the start page's menu, so the page is rebuilt to show the new figures;
  // the File menu's command passes false and leaves the page alone.
  UpdateProjectStatistics(root->child(index)->text(0).toStdString(), true);
}

void TMainForm::btnUpdateStatClick() {
  UpdateProjectStatistics(CurrentProjectFile(), false);
}

// Counts what is on disk now, among the paths of the project's file map, instead of trusting the
// stored counters. Of 5 paths, one deleted and one the project's own picture, 3 are counted with
// their sizes. The result goes into the project's XML, the control bar's labels and a dialog.
void TMainForm::UpdateProjectStatistics(const std::string& xmlPath, bool rebuildStartPage) {
  if (xmlPath.empty() || resultsTables_ == nullptr) return;
  const std::string archive = ReplaceProjectExt(xmlPath, kProjectArchiveExt);
  // The picture lies beside the archive with the same name. It is kept in lower case because the
  // paths are compared without regard to case below.
  const std::string thumb = foundation::LowerAscii(ReplaceProjectExt(archive, ".jpg"));
  std::string name = platform::NameOf(archive);
  // Cuts the last four characters, so the archive's extension must be that long with its dot:
  // "cats.vtp" leaves "cats".
  name.resize(name.size() - 4);
  std::vector<std::string> paths;
  try {
    paths = resultsTables_->FileMapPathsOf(platform::FolderWithSeparator(archive), name);
  } catch (const std::exception& e) {
    // A project at rest has no loose file map: nothing to count.
    LogFailure("UpdateStatClick: " + name + ": " + e.what());
  }
  // Without paths the command ends silently: the stored counters stay as they are and no dialog
  // appears.
  if (paths.empty()) return;
  QProgressBar* progress = browserPage_ != nullptr ? browserPage_->ProgressBar() : nullptr;
  if (progress != nullptr) {
    progress->setRange(0, static_cast<int>(paths.size()));
    progress->setValue(0);
    progress->show();
  }
  // Hides the bar on whichever way the method is left, an exception included.
  struct THide {
    QProgressBar* Bar;
    ~THide() {
      if (Bar != nullptr) Bar->hide();
    }
  } hide{progress};
  int64_t count = 0;
  double total = 0;
  for (const std::string& path : paths) {
    struct stat info;
    // Folders, missing files and the picture are left out of both the count and the sum. stat
    // follows a link, so a link to a file counts with that file's size.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && foundation::LowerAscii(path) != thumb) {
      ++count;
      total += static_cast<double>(info.st_size);
    }
    if (progress != nullptr) progress->setValue(progress->value() + 1);
    // The window keeps painting during a long count; commands wait.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  const std::string countText = std::to_string(count);
  const std::string sizeText = foundation::WideToUtf8(foundation::FormatSizeText(total));
  // The whole document is loaded first, so that saving it changes the two counters and keeps the
  // other elements. If it cannot be loaded, nothing is written.
  const bool loaded = FileExists(xmlPath) && LoadPDocFromFile(xmlPath);
  if (loaded) {
    SetProjectElementText(PDoc(), "nfiles", countText);
    SetProjectElementText(PDoc(), "psize", sizeText);
    SavePDocToFile(xmlPath);
    if (rebuildStartPage) {
      const std::string page = BuildStartPage();
      TWebBrowser* browser = browserPage_ != nullptr ? browserPage_->Browser() : nullptr;
      // The rebuilt page is opened only if its file is really there; the browser otherwise stays
      // where it is.
      if (!page.empty() && browser != nullptr && FileExists(page)) {
        browser->Navigate(QUrl::fromLocalFile(QString::fromStdString(page)).toString().toStdString());
      }
    }
  }
  if (QLabel* label = downloadControl_->Statistic("lblSavedSizeQ")) label->setText(QString::fromStdString(sizeText));
  if (QLabel* label = downloadControl_->Statistic("lblSavedFilesQ")) label->setText(QString::fromStdString(countText));

  auto dialog = MakeForm<TdlgProjStat>(this);
  // The captions as the window shows them, in its language.
  for (const char* caption :
       {"lblSavedFiles", "lblSavedSize", "lblDownloadedFiles", "lblDownloadedSize", "lblQueueLen", "lblErrors"}) {
    if (const QLabel* own = downloadControl_->Statistic(caption)) dialog->Label(caption)->setText(own->text());
  }
  dialog->Label("lblProject")->setText(QString::fromStdString(UIText(61, "Project") + ":"));
  dialog->Label("lblProjectName")->setText(QString::fromStdString(name));
  const std::pair<const char*, const char*> values[] = {
      {"lblSavedFilesQ", "nfiles"},    {"lblSavedSizeQ", "psize"}, {"lblDownloadedFilesQ", "dfiles"},
      {"lblDownloadedSizeQ", "dsize"}, {"lblQueueLenQ", "queue"},  {"lblErrorsQ", "errors"}};
  for (const auto& [label, element] : values) {
    // Read back from the document, so the first two values are those just written and the others
    // the stored ones. A missing element, or a document that was not loaded, shows as 0.
    const std::string text = loaded ? ProjectElementText(PDoc(), element).value_or("0") : "0";
    dialog->Label(label)->setText(QString::fromStdString(text));
  }
  Prompt().ShowDialog(*dialog);
}

void TMainForm::RestoreProject(const std::string& backupPath) {
  TRestoreContext context;
  // The folders are read from the settings, with the form's own values as defaults, and get the
  // final slash that the appended names need.
  context.ProjectsFolder = WithSeparator(ReadSettingText("PDir", defaultProjectsFolder_));
  context.DownloadFolder = WithSeparator(ReadSettingText("DDir", defaultDownloadFolder_));
  context.Tables = resultsTables_.get();
  context.ProjectXmlPaths = ProjectXmlPaths();
  context.DialogParent = this;
  context.Progress = BarSteps(browserPage_ != nullptr ? browserPage_->ProgressBar() : nullptr);
  context.CloseProject = [this](const std::string& xmlPath) {
    // The open project of that name is saved and packed first.
    const std::string name = foundation::LowerAscii(platform::NameOf(xmlPath));
    for (const std::string& open : ProjectXmlPaths()) {
      // Projects are matched by file name without regard to case or folder, so "/a/Cats.xml" is
      // closed for a backup of "cats.xml".
      if (foundation::LowerAscii(platform::NameOf(open)) != name) continue;
      SavePDocToFile(open);
      // The document is saved and the file map closed before the packing, so that the archive
      // holds both in their last state.
      if (resultsTables_ != nullptr) resultsTables_->DeactivateDB();
      ZipProject(ReplaceProjectExt(xmlPath, kProjectArchiveExt), true);
      break;
    }
  };
  const std::string restored = ui::RestoreProject(backupPath, context);
  if (restored.empty()) return;
  // Opened after the command that restored it has returned.
  auto* text = new std::string(restored);
  // A posted message carries the string to OpenRestored, which frees it; if posting fails, nobody
  // else would, so it is freed here.
  if (!platform::PostMessage(Handle(), WM_OPEN_RESTORED, reinterpret_cast<platform::TWParam>(text))) delete text;
}

void TMainForm::OpenRestored(std::string* text) {
  // Ownership is taken before anything can fail, so the string is freed on every way out. Errors
  // go to AppException from here, as HandleMessage calls this method without a shield.
  const std::unique_ptr<std::string> path(text);
  if (path == nullptr) return;
  try {
    if (FileExists(*path) && projectOpener_ != nullptr && projectOpener_->LoadProject(*path)) {
      projectOpener_->OpenAndShow();
    }
  } catch (...) {
    AppException(std::current_exception());
  }
}

void TMainForm::changeEvent(QEvent* event) {
  // The base class sees the event first. Qt sends change events from the constructor on, before
  // the tray exists, hence the null test below.
  TDesktopForm::changeEvent(event);
  // A minimise hides the window in the tray when the tray is on.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_ != nullptr) tray_->Minimize();
}

void TMainForm::BringToFront() {
  Trace("MainForm:brought to front");
  // A window hidden in the notification area stays hidden.
  if (hiddenToTray_) return;
  // Clears only the minimized flag, so a window that was maximized before comes back maximized.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

// ----------------------------------------------------------------------------
// Close and exit.

void TMainForm::MainFormCloseQuery(bool& canClose) {
  // With the tray icon on and both switches set, the close button hides the
  // window in the tray and the program goes on.
  const bool trayOn = seams_.TrayEnabled ? seams_.TrayEnabled() : tray_->TrayBtn().Enabled();
  // RunSysTray and XMinButton must both be 1, and the tray icon must really be on; otherwise a
  // hidden window would have no icon to bring it back.
  if (trayOn && ReadSettingDWord("RunSysTray", 0) == 1 && ReadSettingDWord("XMinButton", 0) == 1) {
    if (seams_.UpdateTrayIcon) {
      seams_.UpdateTrayIcon();
    } else {
      tray_->TrayBtn().UpdateIcon();
    }
    hide();
    // Makes BringToFront leave the window hidden when a second copy of the program asks for it.
    hiddenToTray_ = true;
    canClose = false;
    return;
  }
  hiddenToTray_ = false;
  // Without this setting the window closes unasked, even during a download.
  if (ReadSettingDWord("ConfirmExit", 0) != 1) return;
  const bool downloading = seams_.IsDownloading ? seams_.IsDownloading() : downloadControl_->IsDownloading();
  // With ConfirmActD at 1, its default, the question is asked only during a download; with any
  // other value it is asked each time.
  const bool ask = ReadSettingDWord("ConfirmActD", 1) != 1 || downloading;
  if (!ask) return;
  const std::string question = UIText(kTextConfirmExit, "Are you sure to exit?");
  // Any answer but Yes, such as a closed box, keeps the program running. On Yes canClose is left
  // as the caller set it.
  if (Prompt().MessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) canClose = false;
}

// QCoreApplication::exit ends the event loop without closing the window first, so this way out
// does not pass through the question in MainFormCloseQuery.
void TMainForm::Exit1Click() {
  if (seams_.Terminate) {
    seams_.Terminate();
  } else {
    QCoreApplication::exit(0);
  }
}

void TMainForm::Exit2Click() {
  Exit1Click();
}

// ----------------------------------------------------------------------------
// Destruction.

std::optional<uint32_t> TMainForm::StoredWindowState() const {
  // A minimized window gives no value, and StoreSettings then leaves the stored state of an
  // earlier run in place, so the next start does not lose it.
  if (isMinimized()) return std::nullopt;
  return isMaximized() ? 1u : 0u;
}

std::vector<std::string> TMainForm::PackRecentProjects() {
  // Each project once: an entry equal to an earlier one (without regard to
  // case) is neither packed nor written again.
  std::vector<std::string> written;
  std::vector<std::string> seen;
  // The order of the list is kept, and of two spellings the first wins: "/p/Cats.xml" followed by
  // "/p/cats.xml" gives one entry, the first.
  for (const std::string& entry : recentProjectList_) {
    if (entry.empty()) continue;
    const std::string key = foundation::LowerAscii(entry);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    try {
      // The packing is done by the seam; without one the entries are only gathered for the
      // settings.
      if (seams_.ZipProject) seams_.ZipProject(ReplaceExtension(entry, ".vtp"));
    } catch (const std::exception& error) {
      LogFailure("MainFormDestroy: Cannot pack project " + entry + ": " + error.what());
    }
    // Reached after a failed packing too, so a project that could not be packed stays in the
    // recent list.
    written.push_back(entry);
  }
  return written;
}

void TMainForm::StoreSettings(const std::vector<std::string>& recent) {
  WriteRecentList(recent);
  WriteSettingDWord("ShowStatusBar", statusBarItem_->isChecked() ? 1 : 0);
  // geometry() leaves out the window's frame, and step 24 restores with setGeometry, which does
  // the same. Using the outer frame here would move the window a little at each start.
  const QRect frame = geometry();
  // A place left of or above the main screen is negative and is stored as its unsigned
  // counterpart: -8 becomes 4294967288. Whoever reads it must turn it back into a signed number.
  WriteSettingDWord("WindowTop", static_cast<uint32_t>(frame.y()));
  WriteSettingDWord("WindowLeft", static_cast<uint32_t>(frame.x()));
  WriteSettingDWord("WindowWidth", static_cast<uint32_t>(frame.width()));
  WriteSettingDWord("WindowHeight", static_cast<uint32_t>(frame.height()));
  WriteSettingDWord("TextLabels", textLabelsItem_->isChecked() ? 1 : 0);
  WriteSettingDWord("StretchHeaders", 0);
  WriteSettingDWord("AdjustPictures", bestFitButton_->isChecked() ? 1 : 0);
  WriteSettingDWord("FLVVolume", static_cast<uint32_t>(settings_.Viewer.FlvVolume));
  WriteSettingText("CurrentLanguage", currentLanguageFile_);
  WriteSettingText("LastUsedDir", lastUsedFolder_);
  if (const std::optional<uint32_t> state = StoredWindowState()) WriteSettingDWord("WindowState", *state);
  // While the control bar is hidden the panel keeps its height in its tag.
  const bool collapsed = !statPanel_->isVisible() || !downloadControl_->ControlBarShown();
  // The real height is taken while the control bar shows, or when no tag was ever set. With a tag
  // of 150 and the panel collapsed to 40, 150 is stored.
  const int panelHeight =
      !collapsed || !statPanel_->property("Tag").isValid() ? statPanel_->height() : statPanel_->property("Tag").toInt();
  WriteSettingDWord("LogPanelHeight", static_cast<uint32_t>(panelHeight));
}

void TMainForm::DeleteMapFiles() {
  // Only the engine's own map files, in its data folder: other ".map" files
  // are not the program's to delete.
  const std::string folder = foundation::DataFolder();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  // The names are gathered first and deleted after the folder is closed, because it is not
  // specified what readdir returns for entries removed while it reads.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (IsEngineMapFile(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (!foundation::WideDeleteFile(foundation::Utf8ToWide(path))) {
      LogFailure("MainFormDestroy: Cannot delete file " + path);
    }
  }
}

void TMainForm::DeleteStartPageFiles() {
  std::vector<const char*> names(std::begin(kStartPageResources), std::end(kStartPageResources));
  names.insert(names.end(), std::begin(kStartPageOtherFiles), std::end(kStartPageOtherFiles));
  for (const char* name : names) {
    const std::string path = tempFolder_ + name;
    // A file that is not there is no failure, as a short run may never have written it; only a
    // delete that fails leaves a line in the log.
    if (FileExists(path) && !foundation::WideDeleteFile(foundation::Utf8ToWide(path))) {
      LogFailure("MainFormDestroy: Cannot delete temporary file " + path);
    }
  }
  for (const char* name : kCacheFiles) {
    const std::string path = tempFolder_ + name;
    if (FileExists(path) && !foundation::WideDeleteFile(foundation::Utf8ToWide(path))) {
      LogFailure("MainFormDestroy: Cannot delete temporary file " + path);
    }
  }
}

void TMainForm::FreeEngine() {
  // No project event reaches the window while it takes the engine apart.
  InstallProjectEventHandlers({});
  // A tick of the timer would refresh the results of an engine that is being taken apart.
  downloadControl_->RefreshTimer()->stop();
  // The queue manager goes before the engine's teardown, so that no
  // connection or parser outlives the context it uses.
  if (queueManager_ != nullptr) {
    // Cleared before the manager is freed, so nothing it reports on its way down reaches the
    // window.
    queueManager_->OnStatus = nullptr;
    queueManager_->OnConnectionChange = nullptr;
    queueManager_->OnQueueChange = nullptr;
    queueManager_->OnFileDone = nullptr;
    queueManager_.reset();
  }
  // The engine's pointer would otherwise still name the manager just freed.
  engine::QueueManager = nullptr;
  if (engineStarted_) {
    // Cleared before the call, so that the engine is not torn down twice if the teardown throws
    // and this method runs again.
    engineStarted_ = false;
    engine::TeardownEngine();
  }
  // Taken back only if it is still this window's handle; another window may have put its own there
  // since.
  if (engine::ApplicationMainWindow() == Handle()) engine::SetApplicationMainWindow(platform::kNoWindow);
  // The reverse of step 36: the opener refers to the binding, and the binding to the root folder.
  projectOpener_.reset();
  projectBinding_.reset();
  if (rootFolder_ != nullptr) {
    auto& folders = engine::FolderList();
    // The list holds a plain pointer, so the container leaves it before it is freed.
    folders.erase(std::remove(folders.begin(), folders.end(), rootFolder_.get()), folders.end());
    rootFolder_.reset();
  }
}

void TMainForm::MainFormDestroy() {
  // Each step runs whatever the steps before it did: a failure is logged and
  // the rest of the settings and files are still saved and cleaned.
  auto step = [](const char* name, const std::function<void()>& body) {
    try {
      body();
    } catch (const std::exception& error) {
      LogFailure(std::string("MainFormDestroy: ") + name + " failed: " + error.what());
    } catch (...) {
      LogFailure(std::string("MainFormDestroy: ") + name + " failed");
    }
  };
  // The order of the steps below matters. The file map closes before the projects are packed, so
  // the archives get its last rows; the packing yields the list that the settings store; the
  // page's and the cache's files go before the attempt to remove their folder, which comes last.
  if (TSessionLog* log = SessionLog()) log->Enter("FormDestroy");
  std::vector<std::string> recent;
  step("file map", [&] {
    // Files saved last have their rows before the map closes.
    if (downloadEvents_ != nullptr) downloadEvents_->RunEnded();
    if (seams_.CloseFileMap) seams_.CloseFileMap();
    // Closed before the cache's files are deleted below.
    if (resultsTables_ != nullptr) resultsTables_->Close();
  });
  step("recent list", [&] { recent = PackRecentProjects(); });
  step("settings", [&] { StoreSettings(recent); });
  step("map files", [&] { DeleteMapFiles(); });
  step("temporary files", [&] { DeleteStartPageFiles(); });
  step("lists", [&] {
    recentProjectList_.clear();
    iconIndexCache_.clear();
    ResetDownloadSession();
    ResetProjectDocument();
    thumbnailCache_.clear();
  });
  step("results tables", [&] {
    // The results page lets go of the tables before they go.
    resultsPage_->ClearResults();
    // The thumbnail list has its own pointer to the tables, which would outlive them by the next
    // line.
    resultsPage_->ThumbnailList().SetTables(nullptr);
    resultsTables_.reset();
  });
  step("news", [&] { news_.reset(); });
  step("engine", [&] { FreeEngine(); });
  step("temporary folder", [&] {
    // Removed only when nothing else is left in it.
    if (!tempFolder_.empty()) foundation::WideRemoveEmptyFolder(foundation::Utf8ToWide(tempFolder_));
  });
  if (TSessionLog* log = SessionLog()) log->Exit("FormDestroy");
  // Freed after the last entry above; code that runs later gets null from SessionLog() and must
  // test for it, as AppException does.
  FreeSessionLog();
}

// ----------------------------------------------------------------------------
// Errors.

std::string ProgramVersionText() {
  // major.minor.build, a blank and the record's comment (empty).
  return std::string(kFallbackVersion) + " ";
}

void TMainForm::AppException(std::exception_ptr error) {
  // Read first, since the calls below may change the last error.
  const uint32_t code = platform::GetLastError();
  const std::string kind = ErrorKindText(error);
  std::string folder = logFolder_;
  std::error_code fsError;
  // Before step 9 there is no log folder, and later it may have been removed; the program folder
  // takes its place.
  if (folder.empty() || !fs::is_directory(folder, fsError)) {
    folder = programFolder_.empty() ? WithSeparator(platform::ProgramFolder()) : programFolder_;
  }
  const std::string line = ErrorLine(kind, 0, code);
  // The line is written before any dialog is tried, so it is on file even if the report cannot be
  // shown.
  AppendLineQuietly(folder + kTraceLogFile, line);
  std::fprintf(stderr, "%s\n", line.c_str());
  if (TSessionLog* log = SessionLog()) log->Add(line);
  // One report at a time: an error raised while it is open only leaves its
  // line.
  if (reportOpen_) return;
  const std::string version = ProgramVersionText();
  const std::string quickLog = folder + kQuickLogName;
  // The quick log is the session log saved beside the trace log. A failure to save it is noted and
  // does not stop the report.
  if (TSessionLog* log = SessionLog()) {
    if (!log->SaveToFile(quickLog)) AppendLineQuietly(folder + kTraceLogFile, "AppException: Cannot save " + quickLog);
  }
  // The dialog handles events while it is open, so other code of the window can fail then and come
  // back here; the flag keeps that from opening a second report.
  reportOpen_ = true;
  try {
    auto report = MakeForm<TdlgProblem>(this);
    report->Subject = "VT " + version + " Crash";
    report->ReportText = kind + "\r\n" + "ErrorCode: " + std::to_string(platform::GetLastError()) + "\r\n" +
                         "ErrorAddress: 0\r\n" + "Vistrel version: " + version + "\r\n" +
                         "Windows version: " + GetWindowsVersionText() + "\r\n" + "IE version: " + GetIEVersionText() +
                         "\r\n" + "Modules: " + GetModuleListText() + "\r\n" + "CPU Info: " + GetProcessorText() +
                         "\r\n";
    // Left empty when there is no session log, since no quick log was saved then.
    report->QuickLogFileName = SessionLog() != nullptr ? quickLog : std::string();
    report->LogFileName = folder + kTraceLogFile;
    report->TempDir = tempFolder_.empty() ? WithSeparator(platform::TempFolder()) : tempFolder_;
    Prompt().ShowDialog(*report);
  } catch (const std::exception& inner) {
    AppendLineQuietly(folder + kTraceLogFile, std::string("AppException: cannot show the report: ") + inner.what());
  }
  reportOpen_ = false;
}

// Raises an error of the chosen kind to try out the error handling. A kind not in the list is
// thrown as a runtime error with the kind as its text.
[[noreturn]] void ThrowTestError(const std::string& kind) {
  if (kind == "stream") throw platform::EStreamError("Stream read error");
  if (kind == "olectrl") throw EOleCtrlError("Control failed");
  if (kind == "fopen") throw EFOpenError("Cannot open file");
  if (kind == "fcreate") throw EFCreateError("Cannot create file");
  if (kind == "external") throw EExternalError("External exception");
  if (kind == "inout") throw foundation::EInOutError("I/O error 103", 103);
  if (kind == "access") throw EAccessViolation("Access violation at address 0");
  if (kind == "segv") {
    // Goes to the handler that step 9 installed. Should it return, abort keeps the function's
    // promise not to come back.
    raise(SIGSEGV);
    std::abort();
  }
  throw std::runtime_error(kind);
}

void TMainForm::RunTestCommand(const std::string& errorKind) {
  ThrowTestError(errorKind);
}

void AppException(std::exception_ptr error) {
  TDesktopApplication* app = TDesktopApplication::Instance();
  // The cast gives null when there is no application, no main form, or a main form of another
  // class; the error then gets the plain line below.
  if (auto* form = app != nullptr ? dynamic_cast<TMainForm*>(app->MainForm()) : nullptr) {
    form->AppException(error);
    return;
  }
  // Before the main form exists or after it is gone: the line only.
  const std::string line = ErrorLine(ErrorKindText(error), 0, platform::GetLastError());
  AppendLineQuietly(foundation::WideToUtf8(foundation::DefaultLogFolder()) + kTraceLogFile, line);
  DesktopLog(line);
}

// Only moves the focus. It returns false throughout, so the event goes on to its receiver as
// usual.
bool AppMessage(QObject* receiver, QEvent* event) {
  if (event->type() != QEvent::Wheel) return false;
  // The wheel turns the window under the pointer, which takes the focus.
  auto* widget = qobject_cast<QWidget*>(receiver);
  // Qt also delivers wheel events to objects that are not widgets, such as the native window;
  // those pass unchanged.
  if (widget == nullptr) return false;
  const auto* wheel = static_cast<QWheelEvent*>(event);
  QWidget* target = QApplication::widgetAt(wheel->globalPosition().toPoint());
  // No widget of this program lies under the pointer, so the receiver is used instead.
  if (target == nullptr) target = widget;
  // Climbs from the widget under the pointer to the nearest one that accepts the focus: over a
  // plain label in a scroll area that is the area. If none does, the focus stays where it is.
  QWidget* focusable = target;
  while (focusable != nullptr && focusable->focusPolicy() == Qt::NoFocus) focusable = focusable->parentWidget();
  if (focusable != nullptr && !focusable->hasFocus()) focusable->setFocus(Qt::MouseFocusReason);
  return false;
}

}  // namespace vt::ui
