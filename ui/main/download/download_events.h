// TDownloadEvents: the window's side of a running project's file events:
// the local-name hook with the snapshots it reads, the file-saved event and
// the saved-file check behind it, and the redirected start URL.
//
// The hook's snapshot of a project is taken from the window here: when the
// project starts (BeforeStart), when a project is selected
// (PublishSelectedProject) and after its start URL was replaced.
//
// Main thread only (the hook itself runs anywhere: local_names.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTreeWidget;

namespace vt::engine {
class TDClass;
class TGetRec;
class TQueueManager;
}  // namespace vt::engine

namespace vt::ui {

class TResultsTables;
class TSavedFiles;
struct TLocalNameSettings;
struct TProjectEventHandlers;

struct TDownloadEventsParts {
  // The window's folders: projects (the "PDir" default) and temporary, each
  // with its trailing separator.
  std::function<std::string()> ProjectsFolder;
  std::function<std::string()> TempFolder;
  // The results tables (null before they exist).
  std::function<TResultsTables*()> Tables;
  // Restores the download panel when it is collapsed.
  std::function<void()> ShowControlBar;
  // Adds saved files to the results tree, in their order.
  std::function<void(const std::vector<std::string>& paths)> AddToResultsTree;
  // Refreshes the statistics labels from the selected project.
  std::function<void()> RefreshStatistics;
};

// The snapshot of `project` for the local-name hook, from the window's
// state: `selectedProjectFile` is the XML path of the selected project (""
// when the selection carries none), the rest is read from PDoc, CurrentMask,
// the download session, the "PDir" setting and the engine's options.
TLocalNameSettings LocalNameSettingsOf(const engine::TDClass& project, const std::string& selectedProjectFile,
                                       const std::string& projectsFolder, const std::string& tempFolder);

class TDownloadEvents {
 public:
  // `projectTree` (the window's project tree) is borrowed.
  TDownloadEvents(QTreeWidget& projectTree, TDownloadEventsParts parts);
  ~TDownloadEvents();
  TDownloadEvents(const TDownloadEvents&) = delete;
  TDownloadEvents& operator=(const TDownloadEvents&) = delete;

  // Sets the local-name hook and the redirect handler into `handlers`.
  void AddHandlers(TProjectEventHandlers& handlers);
  // Binds the queue manager's file-saved event; null unbinds nothing.
  void BindQueueManager(engine::TQueueManager& manager);

  // A project is about to start: its snapshot, and this run's copy names
  // begin empty.
  void BeforeStart(engine::TDClass& project);
  // A run ended (or the window closes): every file saved so far is handled
  // and has its file map row written, before the end is told.
  void RunEnded();
  // The snapshot of the selected project, when the selection carries one.
  void PublishSelectedProject();

  // Handler of TDClass::OnURLMoved: the first redirect of a start URL in a
  // run replaces the project's start URL, restarts the project and writes
  // the new URL into its XML.
  void OnURLMoveBlocked(engine::TDClass& project, engine::TGetRec& record);

  TSavedFiles& SavedFiles() { return *savedFiles_; }

 private:
  // The XML path of the selected project; "" when the selection carries none.
  std::string SelectedProjectFile() const;
  void Publish(const engine::TDClass& project);

  QTreeWidget& tree_;
  TDownloadEventsParts parts_;
  std::unique_ptr<TSavedFiles> savedFiles_;
};

}  // namespace vt::ui
