// TThumbnailList: the results browser's list of the selected folder's
// entries, shown as thumbnails (a grid of cells of one size with its own
// delegate: TThumbnailGrid) or as a table (a QTreeView over the same model).
//
// The results tree fills the list (BeginUpdate, Clear, AddItem, EndUpdate)
// and answers the list's questions through TThumbnailListHost. A cell of a
// picture without a cached thumbnail draws the IMGBMP placeholder and posts
// a thumbnail request (the WM_THUMB_CACHE message) to the list itself;
// painting never decodes. The request reads the stored thumbnail of the file
// map, hands the decoding and scaling to a worker pool, and the result comes
// back as a post and enters the cache; thumbnails made from the pictures
// themselves are stored in the file map (on the main thread, in one
// transaction) a moment after the screen shown has all of its thumbnails. Results that arrive after the list was
// cleared for another folder are dropped. A picture that cannot be decoded gets an empty cell and one log line.
//
// Main thread only (the worker pool is internal and joined by the list).
#pragma once

#include <QByteArray>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/media/media_size.h"
#include "ui/main/results/thumbnail_cache.h"
#include "ui/main/results/thumbnail_grid.h"

class QImage;
class QModelIndex;
class QPoint;
class QStackedWidget;
class QTimer;
class QTreeView;

namespace vt::ui {

class TResultsTables;
class TThumbnailListModel;
class TThumbnailWorker;
struct TThumbnailResult;

// The results tree's node an item shows: opaque to the list, handed back to
// the host (the tree passes its node's address; null for none).
using TMapNodeRef = void*;

// The view modes of the list.
enum class TListViewMode { Thumbnails, Report };

// Sort direction of the table's columns.
enum class TSortDirection { None, Ascending, Descending };

// One entry of the list as the results tree adds it.
struct TListItem {
  std::string Caption;  // the node's text
  TMapNodeRef Node = nullptr;
  int32_t ImageIndex = -1;  // the table view's small icon
  // The table's columns 1 to 6: size text, type (MIME type or "Folder"),
  // date text, attribute letters, dimensions, and the file time's sort key
  // (its low and high 32-bit halves in decimal, one blank between).
  std::array<std::string, 6> Columns;
  int64_t Size = 0;
};

// The links of the viewer's pop-up menu, in its order.
enum TViewerMenuLink {
  kMenuExport,
  kMenuMove,
  kMenuRename,
  kMenuDelete,
  kMenuZoomIn,
  kMenuZoomOut,
  kMenuRotateLeft,
  kMenuRotateRight,
  kMenuOpen,
  kMenuDownloadFullImage,
  kMenuDownloadAllFullImages,
  kMenuCopySettings,
  kMenuProperties,
  kViewerMenuLinkCount
};

// What the list's context menu shows: visibility of each link (links 0 to 3
// are left as they are: `Changed` false), and whether the two download
// links are enabled.
struct TViewerMenuState {
  std::array<bool, kViewerMenuLinkCount> Visible{};
  std::array<bool, kViewerMenuLinkCount> Changed{};
  bool DownloadsEnabled = true;
};

// What the list needs of the results tree and the main window. An empty
// member answers false / empty / does nothing.
struct TThumbnailListHost {
  // The node's full path on disk (the tree's GetMapNodePath).
  std::function<std::string(TMapNodeRef node)> NodePath;
  // The node's absolute index in the tree (for MapTargetIndex), -1 for none.
  std::function<int32_t(TMapNodeRef node)> NodeIndex;
  // The tree's selected node: whether it is the project's root node, and
  // whether it has children; whether the root has children.
  std::function<bool()> SelectedIsRoot;
  std::function<bool()> SelectedHasChildren;
  std::function<bool()> RootHasChildren;
  // Whether `node` is the tree's selected node; selects it.
  std::function<bool(TMapNodeRef node)> IsSelectedNode;
  std::function<void(TMapNodeRef node)> SelectNode;
  // Selects the child of the selected node that has this caption.
  std::function<void(const std::string& caption)> SelectChildByCaption;
  // The absolute index of the root node and of the selected node's child
  // with this caption (-1 for none).
  std::function<int32_t()> RootIndex;
  std::function<int32_t(const std::string& caption)> ChildIndexByCaption;
  // Whether a node is a host-name folder (a domain-suffix name).
  std::function<bool(const std::string& caption)> IsHostFolder;
  // Whether the caption names a picture, audio or video file.
  std::function<bool(const std::string& caption)> IsPicture;
  std::function<bool(const std::string& caption)> IsAudioOrVideo;
  // The mask of the project last loaded (CurrentMask).
  std::function<std::string()> CurrentMask;
  // Whether the current project runs (ProjectRunning).
  std::function<bool()> ProjectRunning;
  // The project's thumbnail file (the root text with ".jpg" in the project
  // file's folder); empty for none.
  std::function<std::string()> ProjectThumbnailPath;
  // MapTargetIndex of the results commands.
  std::function<void(int32_t index)> SetMapTargetIndex;
  // The commands the list starts.
  std::function<void()> Rename;
  std::function<void()> Delete;
  std::function<void()> Properties;
  std::function<void()> OpenByDefaultProgram;
  std::function<void()> DownloadFullImage;
  std::function<void()> ZoomIn;
  std::function<void()> ZoomOut;
  std::function<bool()> ZoomInEnabled;
  std::function<bool()> ZoomOutEnabled;
  // Posts the status line of a file (WM_SHOW_SELECTED).
  std::function<void(const std::string& path)> ShowStatusLine;
  // Shows the viewer's pop-up menu with these links at the global position.
  std::function<void(const TViewerMenuState& state, const QPoint& globalPos)> ShowViewerMenu;
};

class TThumbnailList : public QWidget {
  Q_OBJECT

 public:
  // `tables` (borrowed, may be null) holds the file map the thumbnails are
  // stored in. `workers` is the size of the decoding pool (0: one per core,
  // at most four).
  explicit TThumbnailList(TThumbnailListHost host, TResultsTables* tables = nullptr, QWidget* parent = nullptr,
                          int workers = 0);
  ~TThumbnailList() override;
  TThumbnailList(const TThumbnailList&) = delete;
  TThumbnailList& operator=(const TThumbnailList&) = delete;

  void SetHost(TThumbnailListHost host);
  void SetTables(TResultsTables* tables);

  // --- filling (the results tree) --------------------------------------
  // Between BeginUpdate and EndUpdate nothing is drawn or sorted
  // (ThumbDrawEnabled off) and the items added reach the views together at
  // EndUpdate, which sorts when AutoSort is on.
  void BeginUpdate();
  void EndUpdate();
  // Removes every item, empties the thumbnail cache and drops the results
  // still on their way for the old items.
  void Clear();
  // Appends an item; its index.
  int32_t AddItem(const TListItem& item);
  // Appends the items in their order, as AddItem one by one would, with one
  // insertion for all of them where no sort follows each.
  void AddItems(std::vector<TListItem> items);
  int32_t ItemCount() const;
  const TListItem& Item(int32_t index) const;
  // The item of a node, -1 for none.
  int32_t IndexOfNode(TMapNodeRef node) const;
  // The item's caption (after a rename); out of range: nothing.
  void SetItemCaption(int32_t index, const std::string& caption);

  // ThumbDrawEnabled: while false, no item is drawn.
  bool ThumbDrawEnabled() const { return drawEnabled_; }
  void SetThumbDrawEnabled(bool enabled);

  // --- view ---------------------------------------------------------------
  TListViewMode ViewMode() const { return viewMode_; }
  void SetViewMode(TListViewMode mode);
  // ThumbSizeIndex: 0 = 150, 1 = 100, 2 = 50 pixels (another value is kept
  // but leaves the bounds as they are). Sets the cell bounds and the cell size.
  int32_t ThumbSizeIndex() const { return thumbSizeIndex_; }
  void SetThumbSizeIndex(int32_t index);
  // The cell bounds (the list mode bounds of FitThumbnailSize).
  int32_t CellWidth() const;
  int32_t CellHeight() const;
  void SetCellBounds(int32_t width, int32_t height);
  // A cell's size: the bounds plus 10 wide and 35 high.
  QSize CellSize() const;

  // --- sorting --------------------------------------------------------------
  bool AutoSort() const { return autoSort_; }
  void SetAutoSort(bool on);
  // Sorts by column 0 to 5 with CompareListItems (another column leaves the
  // order alone); the column and direction are kept for AutoSort.
  void Sort(int32_t column, TSortDirection direction);
  // The items of `nodes` take their order, ahead of the others, which keep
  // theirs; then the automatic sort, when on, orders them as it would. The
  // thumbnails made and the selection stay with their items.
  void OrderAs(const std::vector<TMapNodeRef>& nodes);
  int32_t SortColumn() const { return sortColumn_; }
  TSortDirection SortDirection() const { return sortDirection_; }

  // --- selection and repaint -----------------------------------------------
  std::vector<int32_t> SelectedItems() const;
  std::vector<TMapNodeRef> SelectedNodes() const;
  void SelectItem(int32_t index);
  // Draws one item again (-1: all of them).
  void Invalidate(int32_t index = -1);

  // --- the thumbnails ---------------------------------------------------------
  TThumbnailCache& Cache() { return *cache_; }
  // Empties the thumbnail cache (ClearThumbnailCache).
  void ClearThumbnailCache();
  // Pictures decoded from their files and stored thumbnails decoded, since
  // the list was made (tests and the benchmark read them).
  int64_t FileDecodes() const { return fileDecodes_; }
  int64_t StoredDecodes() const { return storedDecodes_; }
  // Pictures that could not be decoded since the last Clear (their cells
  // stay empty).
  int32_t FailedCount() const { return static_cast<int32_t>(failed_.size()); }
  // Requests waiting, being decoded, or whose thumbnail is not yet stored.
  int32_t PendingRequests() const { return static_cast<int32_t>(pending_.size() + unstored_.size()); }
  // Stores the thumbnails made since the last store in the file map, in one
  // transaction (the list does so 100 ms after the screen shown has all of
  // its thumbnails, at once when 64 are waiting, and before it is
  // cleared).
  void StoreThumbnails();
  // The picture an item's cell shows now (a placeholder, its thumbnail, or a
  // null image for an empty cell); never decodes, may post a request.
  QImage CellImage(int32_t index);
  // Asks for the thumbnails of the cells the thumbnail view shows now and,
  // with `pagesAhead`, of that many screens after them, as their cells do
  // when painted (nothing while the view is hidden or drawing is off).
  void RequestShownCells(int pagesAhead);

  // --- handlers ------------------------------------------------------------------
  // The thumbnail request (WM_THUMB_CACHE) for a file and the item that asked.
  void ThumbnailRequest(const std::string& path, int32_t itemIndex);
  void ItemClick(int32_t index);
  void ItemDblClick(int32_t index);
  void ItemContextMenu(int32_t index, const QPoint& globalPos);
  // The item the last context menu was opened on (for Properties), -1 for none.
  int32_t ContextItem() const { return contextItem_; }
  // A key pressed in the list: true when it ran a command.
  bool KeyAction(int key, Qt::KeyboardModifiers modifiers);

  TThumbnailGrid* ThumbnailView() const { return listView_; }
  QTreeView* ReportView() const { return reportView_; }

 signals:
  // A thumbnail entered the cache (or failed) and its item was drawn again.
  void ThumbnailReady(const QString& path);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnResult(TThumbnailResult result);
  // How a cell asks for its missing thumbnail: posting the request (while
  // it is drawn), or at once for a cell shown or for one ahead of the
  // screen.
  enum class TAsk { Post, Shown, Ahead };
  QImage Cell(int32_t index, TAsk how);
  // ThumbnailRequest for a cell shown or not.
  void Request(const std::string& path, int32_t itemIndex, bool shown);
  // RequestShownCells, asking for cells after the screen only while fewer
  // than `mostPending` requests are on their way.
  void RequestCells(int pagesAhead, size_t mostPending);
  // The first item the thumbnail view shows and how many fit on its screen.
  std::pair<int32_t, int32_t> ShownItems() const;
  int32_t ViewRow(const QModelIndex& index) const;

  TThumbnailListHost host_;
  TResultsTables* tables_ = nullptr;
  std::unique_ptr<TThumbnailCache> cache_;
  std::unique_ptr<TThumbnailListModel> model_;
  QStackedWidget* stack_ = nullptr;
  TThumbnailGrid* listView_ = nullptr;
  QTreeView* reportView_ = nullptr;
  TListViewMode viewMode_ = TListViewMode::Thumbnails;
  int32_t thumbSizeIndex_ = 0;
  bool drawEnabled_ = true;
  bool autoSort_ = true;
  int32_t sortColumn_ = 0;
  TSortDirection sortDirection_ = TSortDirection::None;
  uint64_t generation_ = 0;  // counts Clear: results of an older one are dropped
  foundation::TMediaSize cellBounds_{150, 150};
  int32_t contextItem_ = -1;
  // Lower-cased paths requested, not yet back: the row's rotation the
  // request read, and whether a cell shown asked.
  struct TPending {
    double Angle = 0;
    bool Shown = false;
  };
  std::unordered_map<std::string, TPending> pending_;
  size_t shownPending_ = 0;                 // of them, those a cell shown asked for
  std::unordered_set<std::string> failed_;  // lower-cased paths that could not be decoded
  // Thumbnails made from their pictures, not yet stored in the file map.
  struct TUnstored {
    std::string Map;  // the file map it was made under (folder and name)
    std::string Path;
    QByteArray Bmp;
    std::string MimeType;
    int64_t FileSize = 0;
    foundation::TMediaSize Dimensions;
    double Angle = 0;  // the row's rotation the thumbnail was turned by
  };
  std::vector<TUnstored> unstored_;
  bool storePosted_ = false;
  QTimer* storeTimer_ = nullptr;  // stores the thumbnails made (owned by Qt)
  int64_t fileDecodes_ = 0;
  int64_t storedDecodes_ = 0;
  int workers_ = 1;  // the decoding threads
  // Joined first on destruction, before the model and the cache go.
  std::unique_ptr<TThumbnailWorker> worker_;
};

}  // namespace vt::ui
