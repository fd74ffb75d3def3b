// The results' pop-up menu (ViewerPopupMenu) and what opens it: a right
// click (or the menu key) in the results tree, in the plain list and in the
// thumbnail list. Its items, by position: Export to, Move to, Rename,
// Delete (never hidden here), Zoom in, Zoom out, Rotate left, Rotate right,
// Open by default program, Download full image, Download all full images,
// Copy settings to clipboard, Properties. Each opening shows the items that
// suit the item under the pointer: pictures the zoom, rotation and open
// items; other files the open item; folders, host names and the root none
// of them; the download items only for a web-search thumbnail (its URL
// begins with "big:"), disabled while the project downloads; "Copy settings
// to clipboard" only on the root with Shift held.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <functional>
#include <string>

class QAction;
class QListWidgetItem;
class QMenu;
class QWidget;

namespace vt::ui {

class TMapNode;
class TResultsTree;
struct TViewerMenuState;

// The items' positions.
enum TViewerMenuItem {
  kItemExport,
  kItemMove,
  kItemRename,
  kItemDelete,
  kItemZoomIn,
  kItemZoomOut,
  kItemRotateLeft,
  kItemRotateRight,
  kItemOpen,
  kItemDownloadFull,
  kItemDownloadAllFull,
  kItemCopySettings,
  kItemProperties,
  kViewerMenuItemCount
};

struct TViewerMenuParts {
  // The commands of the items, by position; each may be empty.
  std::function<void()> Commands[kViewerMenuItemCount];
  // The stored URL of a saved file ("" when none).
  std::function<std::string(const std::string& path)> FileUrl;
  std::function<bool()> ProjectRunning;
};

class TViewerMenu : public QObject {
  Q_OBJECT

 public:
  // The menu is a child of `owner`. Watches the tree's and the plain list's
  // context-menu events.
  TViewerMenu(QWidget* owner, TResultsTree& tree, TViewerMenuParts parts);
  ~TViewerMenu() override;

  QMenu* Menu() const { return menu_; }
  QAction* Item(int position) const;

  // A context menu asked for over `node` of the tree (null: none there),
  // with Shift held or not.
  void ProjectMapContextPopup(TMapNode* node, bool shift, const QPoint& globalPos);
  // A context menu asked for over `item` of the plain list.
  void lsvProjectMapContextPopup(QListWidgetItem* item, const QPoint& globalPos);
  // The thumbnail list's opening: its choice of items.
  void ShowState(const TViewerMenuState& state, const QPoint& globalPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Show(int position, bool visible);
  void Show(int first, int last, bool visible);
  void EnableDownloads();
  bool FullImage(const std::string& path) const;

  TResultsTree& tree_;
  TViewerMenuParts parts_;
  QMenu* menu_ = nullptr;
  QAction* items_[kViewerMenuItemCount] = {};
};

}  // namespace vt::ui
