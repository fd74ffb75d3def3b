// Bringing projects from their archives into the window and making one of
// them current: LoadProject (unpack an archive, build its project and tree
// node), LoadExProjects (the most recent projects at start-up, then the
// gallery page), SelectProject (pack the previous project, unpack this one,
// load its XML, open its file map, tell the window its counters and state),
// the open-and-show sequence and the File menu's Open. It also keeps the
// recent list's order: oldest first, the project last made current at the
// end, entries compared without regard to case.
//
// A damaged archive is never changed: loading it fails, its name and the
// reason go to the logs and to ReportProblem, and the other projects load
// as usual.
//
// Main thread only.
#pragma once

#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

namespace vt::ui {

class TProjectBinding;
class TResultsTables;

// How many projects of the recent list are loaded at start-up.
inline constexpr int kLoadedRecentProjects = 10;

// True while SelectProject runs: the start page and the results handlers do
// nothing meanwhile.
bool SelectingProject();

// Moves `entry` to the end of `list`: an entry equal to it without regard to
// case is removed first (all of them), then `entry` is appended.
void MoveRecentToEnd(std::vector<std::string>& list, const std::string& entry);
// Writes `list` to the settings ("RecentList"): its entries joined by ";"
// (empty ones left out), Base64-encoded.
void WriteRecentList(const std::vector<std::string>& list);

// What the window shows of the project just made current.
struct TSelectedProject {
  std::string XmlPath;
  std::string Caption;
  // The statistics of its last run, as its XML stores them ("0" missing).
  std::string SavedFiles, SavedSize, DownloadedFiles, DownloadedSize, QueueLength, Errors;
  // Its last run was suspended to its own queue file, which exists.
  bool Suspended = false;
};

// What the opener asks of the rest of the window. Each may be empty.
struct TProjectOpenerHooks {
  // Empties the results view (tree, list, thumbnails).
  std::function<void()> ClearResults;
  // While a project is being selected the commands that would change the
  // selection are off (true), then on again (false).
  std::function<void(bool selecting)> SetSelecting;
  std::function<void(const TSelectedProject& project)> ProjectSelected;
  // The open-and-show sequence's last steps.
  std::function<void()> HideControlBar;
  std::function<void()> ShowResults;
  // Builds the gallery start page; returns its path (empty: none).
  std::function<std::string()> CreateProjectsThumbs;
  // Shows a page or a file in the embedded browser.
  std::function<void(const std::string& target)> Navigate;
  // A project could not be loaded or packed: the text names the file and
  // why. `interactive`: the user asked for it just now.
  std::function<void(const std::string& text, bool interactive)> ReportProblem;
};

class TProjectOpener {
 public:
  // Borrows the tree (its first top-level node is the root "Default"), the
  // binding, the recent list and the results tables (null: no file map).
  // `projectsFolder` answers the default projects folder (with separator).
  TProjectOpener(QTreeWidget& projectTree, TProjectBinding& binding, std::vector<std::string>& recentList,
                 TResultsTables* tables, std::function<std::string()> projectsFolder, TProjectOpenerHooks hooks);
  TProjectOpener(const TProjectOpener&) = delete;
  TProjectOpener& operator=(const TProjectOpener&) = delete;

  // Unpacks the archive `path` (".vtp") and builds its project, a new
  // selected child of the root. An empty path asks for an archive first.
  // False when the user cancels, the archive (and its ".bak") is missing or
  // damaged, or it holds no usable XML.
  bool LoadProject(const std::string& path);
  // Loads the last kLoadedRecentProjects entries of the recent list, oldest
  // first, then builds and shows the gallery page.
  void LoadExProjects();
  // Makes the index-th child of the root current (see the file comment). A
  // node must be selected on entry: it counts as the previous project.
  void SelectProject(int index);
  // Select the last child, empty the path cache, SelectProject, hide the
  // control bar, show the results.
  void OpenAndShow();
  // File > Open: a ".vtp" is loaded and shown; any other file goes to the
  // browser.
  void Open1Click();

  // The open dialog's settings, as File > Open shows them.
  std::string OpenFilter() const;

 private:
  QTreeWidgetItem* Root() const;
  void Problem(const std::string& text, bool interactive);
  bool RestoreBackup(const std::string& archive, const std::string& context);
  bool Unpack(const std::string& archive, bool interactive);

  QTreeWidget& tree_;
  TProjectBinding& binding_;
  std::vector<std::string>& recent_;
  TResultsTables* tables_;
  std::function<std::string()> projectsFolder_;
  TProjectOpenerHooks hooks_;
  bool interactive_ = false;
};

}  // namespace vt::ui
