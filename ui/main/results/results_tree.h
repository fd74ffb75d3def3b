// The results tree and the plain list: the saved files of the current
// project as a tree of folders (ProjectMap) or as a flat list of files
// (lsvProjectMap), and the handlers that connect either with the preview.
//
// A node's caption is one component of a path; its folder text is the path
// of the folder that holds it, ending with the separator, so its full path
// (GetMapNodePath) is the folder text followed by the caption. The root is
// the project: its caption is the project's name and its folder text the
// download folder. Below it the nodes mirror the folders under the download
// folder; a project that saves flat hangs every file directly under the
// root. Only files get plain-list items, and outside flat saving the list
// keeps one item per caption (compared ignoring case). While the list is
// hidden its new items wait (a crawl saves thousands of files that no one
// sees in it): they join the list, in order, when it is shown or asked for
// (List).
//
// Every node has a handle, a number never given to another node in the
// object's life; the path cache stores these handles, so a cache row of a
// node that is gone finds nothing and the slow path (a walk by caption from
// the root) runs instead. Adding a file through the cache and through the
// walk gives the same tree.
//
// Main thread only.
#pragma once

#include <QIcon>
#include <QObject>
#include <QTreeWidgetItem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/system/icon_cache.h"

class QCheckBox;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class QTimer;
class QTreeWidget;

namespace vt::ui {

class TResultsTables;
class TResultsTree;

// One node of the results tree. Its handle stays valid (NodeByHandle) until
// the node is deleted.
class TMapNode : public QTreeWidgetItem {
 public:
  // The item type of every node: a tree item is told to be a node without
  // a cast through the type information.
  static constexpr int kType = QTreeWidgetItem::UserType + 1;

  ~TMapNode() override;
  TMapNode(const TMapNode&) = delete;
  TMapNode& operator=(const TMapNode&) = delete;

  int64_t Handle() const { return handle_; }
  // The folder text (the path of the folder that holds the node, with its
  // trailing separator); only the part before a NUL counts.
  const std::string& Folder() const { return folder_; }
  void SetFolder(std::string folder) { folder_ = std::move(folder); }
  const std::string& Caption() const { return caption_; }
  int ImageIndex() const { return imageIndex_; }
  // The node's parent; during a batch (TResultsTree::BeginBatch) also the
  // parent a new node waits to join.
  TMapNode* ParentNode() const { return parent() != nullptr ? static_cast<TMapNode*>(parent()) : waitingParent_; }
  TMapNode* ChildNode(int index) const { return static_cast<TMapNode*>(child(index)); }
  // The first child whose caption equals `caption` ignoring case; null when
  // none does.
  TMapNode* FindChild(const QString& caption);
  TMapNode* FindChild(std::string_view caption);

 private:
  friend class TResultsTree;
  TMapNode(std::shared_ptr<std::unordered_map<int64_t, TMapNode*>> registry, int64_t handle);
  void setData(int column, int role, const QVariant& value) override;
  // Adds a child just appended (or just queued to join) to the caption
  // index.
  void IndexChild(TMapNode* child);
  void RebuildIndex();
  // Ordered by `order_` while both nodes have one (TResultsTree's
  // KeepIfItShows), otherwise as any item.
  bool operator<(const QTreeWidgetItem& other) const override;
  // Children and children waiting to join.
  int KnownChildCount() const { return childCount() + static_cast<int>(waiting_.size()); }

  std::shared_ptr<std::unordered_map<int64_t, TMapNode*>> registry_;
  int64_t handle_;
  std::string folder_;
  // The caption (column 0's text) in UTF-8, kept by setData: paths are
  // made of it without a conversion each time.
  std::string caption_;
  // The caption lower-cased (the child index's key), made once with it.
  std::string lowerCaption_;
  // Set while the next caption text set is the one caption_ holds already.
  bool captionGiven_ = false;
  int imageIndex_ = -1;
  // Lower-cased caption to the first child with it, valid while it covers
  // indexedCount_ == KnownChildCount() children (-1: stale). Built by the
  // first look-up, then kept up to date as children join: a node no one
  // looks in (the root of a flat project) keeps none.
  std::unordered_map<std::string, TMapNode*> childIndex_;
  int indexedCount_ = -1;
  // New children that join the node when the tree's batch ends, in order;
  // and the parent this node waits to join (null once it belongs).
  std::vector<TMapNode*> waiting_;
  TMapNode* waitingParent_ = nullptr;
  int64_t order_ = -1;
  // The node's place in the plain list while KeepIfItShows runs.
  int64_t listed_ = -1;
};

// The window's parts the tree's handlers reach. Each may be empty.
struct TResultsTreeParts {
  // The path cache (null or closed: every file takes the slow path).
  std::function<TResultsTables*()> Tables;
  // Posts the status line message with a heap copy of the text.
  std::function<void(const std::string& text)> PostShowSelected;
  // Refills the preview for a node.
  std::function<void(TMapNode* node)> ShowMapNode;
  // The picture controls: `fullSet` adds the Image menu and Best fit.
  std::function<void(bool enable, bool fullSet)> EnablePictureControls;
  // Whether Thumbnails (not Table) is the view mode.
  std::function<bool()> ThumbnailsMode;
  std::function<bool()> SlideShowRunning;
  // The thumbnail list's update bracket.
  std::function<void()> BeginListUpdate;
  std::function<void()> EndListUpdate;
  // Empties the find filter (the Find box's text).
  std::function<void()> ClearFindText;
  // Go back's state: its image and its tag (1: it leads back to the root).
  std::function<void(int image, int tag)> SetGoBack;
  // The current thumbnail size takes the chosen one.
  std::function<void()> ApplyThumbSize;
  // The XML path of the current project, and whether it is the first entry
  // of the project tree (absolute index 0).
  std::function<std::string()> CurrentProjectFile;
  std::function<bool()> CurrentProjectIsFirst;
};

class TResultsTree : public QObject {
  Q_OBJECT

 public:
  // The tree waits this long after a selection change before it previews.
  static constexpr int kChangeDelayMs = 100;
  // Go back's two states: at the root (nothing to go back to) and below it.
  static constexpr int kGoBackRootImage = 85;
  static constexpr int kGoBackNodeImage = 76;

  // Borrows the controls: the tree, the plain list, the map notebook (page 0
  // the list, page 1 the tree) and the hidden mode box.
  TResultsTree(QTreeWidget& tree, QListWidget& list, QStackedWidget& mapNotebook, QCheckBox& simpleList,
               TResultsTreeParts parts);
  ~TResultsTree() override;

  QTreeWidget& Tree() const { return tree_; }
  // The plain list, holding every item (the waiting ones join first).
  QListWidget& List();

  // --- the model -------------------------------------------------------------
  // Empties the tree and the list.
  void Clear();
  // Empties both and adds the root: the project's name, the project icon,
  // the download folder (a separator is added when missing).
  TMapNode* SetRoot(const std::string& caption, const std::string& downloadFolder);
  TMapNode* Root() const;
  // Adds the saved file `path` under `parent` (null: at top level); `base`
  // is the download folder (with its separator), `flat` tells a project
  // that saves every file under the root. Returns the file's node (the one
  // already there when the path was known).
  TMapNode* PathToTree(TMapNode* parent, const std::string& path, const std::string& base, bool flat);
  // Whether the tree holds exactly the nodes that adding `paths` in their
  // order under a new root (SetRoot with the root's caption and folder, then
  // PathToTree for each) would make, and the plain list the same items. When
  // it does, children and list items that came in another order (files
  // saved as a crawl met them) take that order, the nodes, the selection
  // and the expanded folders staying as they are: `reordered` receives the
  // nodes whose children moved. When it does not (a node missing, one too
  // many, a spelling or place that differs), nothing changes. Every node is
  // looked up by its exact path; a difference only of letter case counts as
  // a difference, and the caller builds the tree again.
  bool KeepIfItShows(const std::vector<std::string>& paths, bool flat, std::vector<TMapNode*>* reordered = nullptr);
  // Between BeginBatch and EndBatch the nodes PathToTree makes below a node
  // already in the tree wait, and join their parent together at EndBatch:
  // one insertion for each parent instead of one for each file, which
  // would make the map lay out its rows again for every file. Look-ups in
  // the batch see the waiting nodes. Batches do not nest; Clear ends one.
  void BeginBatch();
  void EndBatch();
  // Adds a top-level node `caption` held by `folder` (a folder moved out of
  // the project): the folder icon unless the caption names a file.
  TMapNode* AddTopLevelNode(const std::string& caption, const std::string& folder);
  // Folder text followed by caption; the caption alone without folder text.
  static std::string GetMapNodePath(const QTreeWidgetItem* node);
  // The first child whose caption equals `caption` ignoring case; `node`
  // itself when it has no children; null when no child matches.
  static TMapNode* FindChildByCaption(TMapNode* node, const std::string& caption);
  // Absolute index (pre-order) of the first node whose full path equals
  // `path` ignoring case; -1 when none does or the tree is missing.
  static int FindMapNodeIndex(const QTreeWidget* tree, const std::string& path);
  // Pre-order position of a node, -1 for null; the node at one, null when
  // out of range; the number of nodes.
  int AbsoluteIndex(const QTreeWidgetItem* node) const;
  TMapNode* NodeAt(int absoluteIndex) const;
  int NodeCount() const;
  TMapNode* NodeByHandle(int64_t handle) const;
  // The node of a plain-list item (null when it has none or it is gone).
  TMapNode* NodeOfItem(const QListWidgetItem* item) const;
  // The system image list index of a folder, for others that add nodes.
  int FolderIconIndex();
  // The icon of a system image list index.
  QIcon IconOf(int imageIndex);

  // --- state ---------------------------------------------------------------
  // -1 after every preview refill; a node's absolute index when a command
  // starts from the plain list or the thumbnail list.
  int MapTargetIndex() const { return mapTargetIndex_; }
  void SetMapTargetIndex(int index) { mapTargetIndex_ = index; }
  // True when the tree page (not the plain list) is shown.
  bool TreePageShown() const;
  // Go back's tag: 1 when it leads to the root.
  int GoBackTag() const { return goBackTag_; }
  int GoBackImage() const { return goBackImage_; }

  // --- handlers --------------------------------------------------------------
  // The tree's selection handler (runs kChangeDelayMs after the change).
  void ProjectMapChange(TMapNode* node);
  void lsvProjectMapSelectItem(QListWidgetItem* item);
  void lsvProjectMapChange(QListWidgetItem* item);
  void cbxSimpleListClick();
  // Runs a pending delayed change now (the window's commands that need the
  // preview current); false when none was pending.
  bool FlushChange();

  // The plain list's items, the waiting ones included.
  int ListCount() const;

 protected:
  // The plain list fills when it is shown.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // An item that waits to join the hidden plain list: what the item takes
  // from its node when it is made.
  struct TWaitingItem {
    QIcon Icon;
    QString Text;
    int64_t Handle = 0;
  };

  // `caption` in UTF-8.
  TMapNode* NewNode(TMapNode* parent, std::string_view caption, int imageIndex, std::string folder);
  TMapNode* AddFileNode(TMapNode* parent, const std::string& name, const std::string& folder, int icon);
  void AddListItem(TMapNode* node, bool dedupe);
  // The waiting items join the plain list.
  void FillList();
  bool ListHasCaption(const std::string& lowerCaption);
  void SetGoBack(int image, int tag);
  int FileIconIndex(const std::string& path);
  TResultsTables* Cache() const;

  QTreeWidget& tree_;
  QListWidget& list_;
  QStackedWidget& mapNotebook_;
  QCheckBox& simpleList_;
  TResultsTreeParts parts_;
  std::shared_ptr<std::unordered_map<int64_t, TMapNode*>> registry_;
  int64_t nextHandle_ = 1;
  // Items made for the plain list while it was hidden, after its own, in
  // order.
  std::vector<TWaitingItem> waitingItems_;
  // Lower-cased captions of the list's items (waiting ones included) while
  // listCaptionsCount_ is their count; rebuilt when the list was changed
  // behind its back.
  // Made by the first look-up (-1: none yet): a flat project's list, where
  // nothing is looked up, keeps none.
  std::unordered_set<std::string> listCaptions_;
  int listCaptionsCount_ = -1;
  foundation::TIconCache iconCache_;
  // A file's icon by its extension as written (the bytes after the last dot
  // of its name, before any "?"): the icon cache answers by the lower-cased
  // extension with the line its first file added, so every later file of
  // that extension takes this index without a look through the cache.
  std::map<std::string, int, std::less<>> fileIcons_;
  std::map<int, QIcon> icons_;
  int mapTargetIndex_ = -1;
  int goBackTag_ = 0;
  int goBackImage_ = kGoBackRootImage;
  QTimer* changeTimer_ = nullptr;
  bool batchOpen_ = false;
  // Handles of the nodes with children waiting to join, in the order they
  // first got one.
  std::vector<int64_t> waitingParents_;
};

}  // namespace vt::ui
