// TResultsPage: the main window's results page. At the left the map panel:
// its title bar (Tree and Plain list), and the map notebook with the plain
// list (page 0) and the results tree (page 1, the default). At the right
// the viewer's tool bar and the viewer notebook with its five pages: the
// thumbnail list, the picture viewer, the media player, the Flash viewer
// and the FLV player.
//
// The page joins the results tree, the preview, the thumbnail list and the
// picture viewer: each reaches the others only through the page. Players
// are not made here: their pages stay empty until the window has them.
//
// Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QListWidget;
class QStackedWidget;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace vt::ui {

class TMapNode;
class TMediaPlayers;
class TPictureViewer;
class TResultsCommands;
class TResultsFiles;
class TViewerMenu;
class TResultsProperties;
class TResultsRename;
class TPreviewList;
class TPreviewPlayers;
class TResultsPreview;
class TResultsTables;
class TResultsTree;
class TThumbnailList;

// What the page needs of the window. Each may be empty.
struct TResultsPageParts {
  std::function<TResultsTables*()> Tables;
  // Whether the main notebook shows the results page.
  std::function<bool()> ResultsPageShown;
  std::function<std::string()> TempFolder;
  std::function<int()> FlvVolume;
  std::function<void(int volume)> SetFlvVolume;
  std::function<bool()> ProjectRunning;
  // The XML path of the current project ("" for none).
  std::function<std::string()> CurrentProjectFile;
  // Whether the current project is the first entry of the project tree.
  std::function<bool()> CurrentProjectIsFirst;
  // Panel 0 of the status bar.
  std::function<void(const std::string& text)> SetStatusText;
  // Renaming the project: the project tree's selected node and the recent
  // list.
  std::function<QTreeWidgetItem*()> ProjectNode;
  std::function<std::vector<std::string>*()> RecentList;
  // The project properties (Properties on the root node).
  std::function<void()> ProjectProperties;
  // The window's best-fit button (null: the viewer makes its own).
  QAction* BestFit = nullptr;
  // The full-size download of the selected web-search thumbnail.
  std::function<void()> DownloadFullImage;
  int SlideShowMs = 30000;

  // --- the file commands (see results_files.h) and the pop-up menu
  std::function<std::string*()> LastUsedFolder;
  // The status progress bar at `position` (0..100); negative hides it.
  std::function<void(int position)> Progress;
  std::function<void(const std::string& folder)> MoveProject;
  std::function<void()> DeleteProject;
  // The results tree became empty.
  std::function<void()> ResultsEmptied;
  std::function<void()> DownloadAllFullImages;
  std::function<void()> CopySettings;
};

class TResultsPage : public QWidget {
  Q_OBJECT

 public:
  explicit TResultsPage(TResultsPageParts parts, QWidget* parent = nullptr);
  ~TResultsPage() override;

  TResultsTree& Tree() const { return *tree_; }
  TResultsPreview& Preview() const { return *preview_; }
  TThumbnailList& ThumbnailList() const { return *thumbnails_; }
  TPictureViewer& Viewer() const { return *viewer_; }
  TMediaPlayers& Players() const { return *mediaPlayers_; }
  // The Find box, "Open by default program" and the map's double-clicks.
  TResultsCommands& Commands() const { return *commands_; }
  QTreeWidget* ProjectMap() const { return projectMap_; }
  // The plain list, every item in it (TResultsTree::List).
  QListWidget* PlainList() const;
  QStackedWidget* MapNotebook() const { return mapNotebook_; }
  QStackedWidget* ViewerNotebook() const { return viewerNotebook_; }
  QCheckBox* SimpleListBox() const { return simpleList_; }
  // Rename (F2, in-place edits) and Properties of the results.
  TResultsRename& Rename() const { return *rename_; }
  TResultsProperties& Properties() const { return *properties_; }
  // Export, Move and Delete, and the results' pop-up menu.
  TResultsFiles& Files() const { return *files_; }
  TViewerMenu& ViewerMenu() const { return *viewerMenu_; }

  // --- what the window asks ------------------------------------------------
  // Empties the tree, the plain list, the thumbnail list and the viewer.
  void ClearResults();
  // A project was made current: its root (caption, the download folder of
  // its XML), then every file of its file map that exists, in path order,
  // except the project's own thumbnail (the XML path with ".jpg"). The tree
  // of the project loaded last, which files saved since have joined, stays
  // when it holds exactly those files (its children put in path order); it
  // is built again when it differs in any way.
  void LoadProjectMap(const std::string& caption, const std::string& xmlPath, const std::string& downloadFolder,
                      bool flat);
  // A file was saved: it joins the tree under the root at once
  // (AddSavedFile), or with the files saved in the next moment
  // (QueueSavedFile, kSavedFilesPaintMs later): each addition lays the map
  // out and paints it whole, so one paint per file kept the window busy
  // with the map in a crawl. When the thumbnail list shows the folder a
  // file joins, the file joins the list too.
  static constexpr int kSavedFilesPaintMs = 200;
  void AddSavedFile(const std::string& path, const std::string& downloadFolder, bool flat);
  void QueueSavedFile(const std::string& path, const std::string& downloadFolder, bool flat);
  // The queued files join the tree now.
  void FlushSavedFiles();
  // A run starts for `caption`: unless the tree shows that project, it
  // starts afresh with only the root.
  void ResetForProject(const std::string& caption, const std::string& downloadFolder);
  // The periodic refresh while a download runs.
  void Refresh();
  // The selected node's path, and selecting the node of a path again.
  std::string SelectedPath() const;
  void SelectPath(const std::string& path);
  // Around a rename: the players let go of their files, and show them again
  // afterwards under their new names (see TResultsPreview).
  void ReleasePlayers();
  void ReopenPlayers(const std::string& renamedFrom = {}, const std::string& renamedTo = {});
  // The chosen thumbnail size index ("ThumbSize").
  static int ChosenThumbSizeIndex();

 protected:
  // Tab in the tree or the plain list goes to the thumbnail list, and Tab
  // there goes back to the map.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMapPanel(QWidget* panel);
  void BuildViewerPanel(QWidget* panel);
  void ConnectHosts();
  // Rename and Properties.
  void BuildCommands();
  TMapNode* SelectedNode() const;
  void EnableResultCommands();
  // LoadProjectMap's keeping of the tree shown; false when it must be built.
  bool KeepShownMap(const std::string& caption, const std::string& xmlPath, const std::string& downloadFolder,
                    bool flat, const std::vector<std::string>& paths);
  void EnablePictureControls(bool enable, bool fullSet);

  TResultsPageParts parts_;
  QTreeWidget* projectMap_ = nullptr;
  QListWidget* plainList_ = nullptr;
  QStackedWidget* mapNotebook_ = nullptr;
  QStackedWidget* viewerNotebook_ = nullptr;
  QCheckBox* simpleList_ = nullptr;
  QAction* treeButton_ = nullptr;
  QAction* listButton_ = nullptr;
  QAction* thumbnailsItem_ = nullptr;
  QAction* tableItem_ = nullptr;
  QAction* viewModeButton_ = nullptr;
  QToolBar* viewerBar_ = nullptr;
  TThumbnailList* thumbnails_ = nullptr;  // a child of page 0
  std::unique_ptr<TPictureViewer> viewer_;
  std::unique_ptr<TResultsTree> tree_;
  std::unique_ptr<TPreviewList> previewList_;
  std::unique_ptr<TPreviewPlayers> players_;
  TMediaPlayers* mediaPlayers_ = nullptr;  // players_
  std::unique_ptr<TResultsPreview> preview_;
  std::unique_ptr<TResultsCommands> commands_;
  std::unique_ptr<TResultsRename> rename_;
  std::unique_ptr<TResultsProperties> properties_;
  std::unique_ptr<TResultsFiles> files_;
  TViewerMenu* viewerMenu_ = nullptr;  // a child of the page
  QTimer* mapPaintTimer_ = nullptr;    // a child of the page
  struct TQueuedFile {
    std::string Path, Base;
    bool Flat = false;
  };
  std::vector<TQueuedFile> queuedFiles_;
  // The project whose file map the tree was built from (none once cleared).
  struct TShownMap {
    std::string XmlPath;
    bool Flat = false;
  };
  std::optional<TShownMap> shownMap_;
};

}  // namespace vt::ui
