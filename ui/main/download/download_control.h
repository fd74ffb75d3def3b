// TDownloadControl: the commands that run the selected project (Start,
// Stop, Suspend and Resume to the project's own queue file or to any file,
// the download speed), the enabled state of every command as a run goes,
// the download control bar with its statistics, the refresh of the results
// while a run goes, and the project's state events (StateChange).
//
// It builds its own menu and bar widgets (BuildDownloadMenu,
// BuildControlBar) and finds the window's other commands by their names in
// the form, so a command that another part of the window has not built yet
// is simply skipped.
//
// The selected project is the current item of the window's project tree
// when it is a child of the root. A project runs while either of its
// counters (files queued, files being parsed) is above 0.
//
// Queue files: a project suspended with the Suspend button keeps its queues
// in "<projects folder><caption>.qnq" and the visited URLs beside it in
// ".qnqh". Resume reads them back into the engine and deletes them; a file
// that turns out damaged is named to the user and kept, with whatever could
// be read of it queued again.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace vt::engine {
class TDClass;
}

namespace vt::ui {

// Tags of the bar's hide button: the panel is shown (73) or collapsed (74);
// the button's image follows the tag.
inline constexpr int kControlBarShown = 73;
inline constexpr int kControlBarHidden = 74;
// The speed button's images for speeds 3 (High) down to 0 (Background).
inline constexpr int kSpeedImageHigh = 41;
inline constexpr int kSpeedImageBackground = 44;
// The panel's minimum height while shown.
inline constexpr int kControlPanelMinHeight = 221;
// Refresh of the results while a download runs.
inline constexpr int kRefreshIntervalMs = 5000;
// The least time between two showings of a project's changed counters.
inline constexpr int kCounterPaceMs = 250;

// Whether the project runs: either counter above 0 (under the engine's
// project-counter lock).
bool ProjectRunning(const engine::TDClass& project);

// The project queue file of a project: `projectsFolder` (with or without
// separator), the caption and ".qnq"; the visited sets add "h".
std::string ProjectQueueFile(const std::string& projectsFolder, const std::string& caption);

// The engine's download folder := the project's own (its Descr), which the
// project's files go to while its folder setting is empty.
void UseDownloadFolderOf(const engine::TDClass& project);

// The speed after a click on the speed button: one step lower, and from
// Background back to High.
int32_t NextLowerSpeed(int32_t speed);

// What the control asks of the rest of the window. Each may be empty.
struct TDownloadControlHooks {
  // The main page to the results view.
  std::function<void()> ShowResults;
  // At a start that does not count into the window: the results view is
  // reset for the project `caption` unless it shows it already.
  std::function<void(const std::string& caption)> ResetResults;
  // Refreshes the results view (every 5 s while a run goes).
  std::function<void()> RefreshResults;
  // The results page's selected path, and selecting a path again.
  std::function<std::string()> SelectedResultsPath;
  std::function<void(const std::string& path)> SelectResultsPath;
  // Makes the index-th project current again (after a run ended).
  std::function<void(int index)> SelectProject;
  // Empties the path cache; with `reopen`, reopens the file map of the
  // project `xmlPath` first.
  std::function<void(const std::string& xmlPath, bool reopen)> ReopenFileMap;
  // Empties every row of the Channels list.
  std::function<void()> ResetChannelRows;
  // Closes the media players before a start from the menu.
  std::function<void()> StopPlayers;
  // A project is about to start (after its download folder was set).
  std::function<void(engine::TDClass& project)> BeforeStart;
  // The run of a "TempDownload" project ended.
  std::function<void()> TempDownloadEnded;
  // A project starts: its start-page picture `jpgPath` (its XML path with
  // ".jpg") may be taken from the browser's page.
  std::function<void(const std::string& jpgPath)> SaveProjectThumbnail;
};

class TDownloadControl : public QObject {
  Q_OBJECT

 public:
  // `form` is searched for the commands by name; `projectTree` is the
  // window's project tree. Both are borrowed.
  TDownloadControl(QWidget& form, QTreeWidget& projectTree, TDownloadControlHooks hooks);
  ~TDownloadControl() override;

  // The Download menu and its speed menu, added to `menuBar`.
  QMenu* BuildDownloadMenu(QMenuBar& menuBar);
  // The bar (status text, hide button, Start, Suspend, Stop, speed) and the
  // statistics into `panel`, which is the panel the bar collapses.
  void BuildControlBar(QWidget& panel);

  // --- commands --------------------------------------------------------------
  void btnStartDClick();
  void Start1Click();
  void tbnStartDClick();
  void tbnStopDClick();
  void tbnSuspendClick();
  void Suspend1Click();
  void Suspendtofile1Click();
  void Resumefromfile1Click();
  void SetSpeed(int32_t speed);
  void Speed1Click();
  void lblDownloadControlClick();
  void Download1OnPopup();
  void HideControlBar();
  void ShowControlBar();
  void tbnHideControlBarClick();
  // Whether the panel is shown whole (the bar's button tagged as shown).
  bool ControlBarShown() const;
  void RefreshTimerTimer();
  // A "TempDownload" run was started (not through Start): the refresh, the
  // status text and the running states, Suspend off.
  void TempDownloadStarted();
  // The project's state events: 1 counters changed, 2 ended, 4 and 5 none.
  // Counters that change within kCounterPaceMs of their last showing are
  // shown (statistics, status, running states) once that time is up, from
  // the latest change: a crawl changes them several times a file. An end
  // drops its project's change waiting, so nothing running shows after it.
  void StateChange(engine::TDClass& project, int32_t kind, int32_t value);

  // The window's project state after SelectProject: its statistics as
  // stored, and whether it waits suspended in its queue file.
  void ShowStoredState(const std::string& savedFiles, const std::string& savedSize, const std::string& downloadedFiles,
                       const std::string& downloadedSize, const std::string& queueLength, const std::string& errors,
                       bool suspended);

  // --- state ------------------------------------------------------------------
  // The selected project (null when the selection is the root or none).
  engine::TDClass* SelectedProject() const;
  // The selected project runs.
  bool IsDownloading() const;
  bool Suspended() const;
  QTimer* RefreshTimer() const { return refreshTimer_; }
  QLabel* StatusLabel() const { return lblStatus_; }
  QWidget* Panel() const { return panel_; }
  QPushButton* DownloadControlLabel() const { return lblDownloadControl_; }
  // The statistics label of `name` ("lblSavedFilesQ", ...).
  QLabel* Statistic(const char* name) const;

 private:
  // The form's action and widget of a name. Found once and kept while they
  // live (the whole form is searched for each): a name with neither is
  // looked for again at its next use, as is one whose objects went.
  struct TNamed {
    QPointer<QAction> Action;
    QPointer<QWidget> Widget;
  };
  // Looks for the names that have neither kept.
  void FindNamed(std::initializer_list<const char*> names);
  struct TMissingName {
    const char* Name;
    bool Borne;  // some object below the form bears it
  };
  // Marks the names that `parent` or an object below it bears.
  static void MarkBorneNames(const QObject& parent, std::vector<TMissingName>& names);
  // Enables or disables the named commands (actions or widgets of the form).
  void SetEnabled(std::initializer_list<const char*> names, bool enabled);
  void SetDownloadLabel(bool offersStop);
  void SetSuspendTag(int tag);
  void RunningStates(bool suspendable);
  void StoppedStates();
  void ShowStatistics(const engine::TDClass& project);
  void WriteStatistics(const engine::TDClass& project, const std::string& xml);
  void Ended(engine::TDClass& project);
  // Shows `project`'s changed counters and the running states.
  void ShowCounters(engine::TDClass& project);
  void ShowDueCounters();
  // Shows or hides the panel's controls below the bar.
  void SetPanelControlsShown(bool shown);
  // Makes the panel `height` high, the pages above it taking or giving the
  // difference.
  void SetPanelHeight(int height);
  bool ResumeOwnFile(engine::TDClass& project, const std::string& fileName);
  void Problem(const std::string& text);

  QWidget& form_;
  QTreeWidget& tree_;
  TDownloadControlHooks hooks_;
  QWidget* panel_ = nullptr;
  QLabel* lblStatus_ = nullptr;
  QPushButton* lblDownloadControl_ = nullptr;
  QToolButton* tbnHideControlBar_ = nullptr;
  QToolButton* speedButton_ = nullptr;
  QTimer* refreshTimer_ = nullptr;
  QTimer* speedTimer_ = nullptr;
  // Paces the counters' showing; the project whose change waits for it.
  QTimer* counterTimer_ = nullptr;
  engine::TDClass* countersDue_ = nullptr;
  int suspendTag_ = 0;
  std::unordered_map<std::string, TNamed> named_;
  // The statistics labels found, kept while they live; a name without one
  // is looked for again at its next use.
  mutable std::unordered_map<std::string, QPointer<QLabel>> statistics_;
};

}  // namespace vt::ui
