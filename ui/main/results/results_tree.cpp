#include "ui/main/results/results_tree.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QListWidget>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/files/wide_paths.h"
#include "foundation/text/encoding.h"
#include "platform/path_parts.h"
#include "platform/shell.h"
#include "ui/main/results/results_names.h"
#include "ui/main/session_log.h"
#include "ui/main/store/project_open.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {

namespace {

constexpr char kSeparator = '/';
constexpr int kHandleRole = Qt::UserRole;
constexpr int kListPage = 0;
constexpr int kTreePage = 1;
constexpr char kProjectFileExt[] = ".vtp";
// Icon names of the project and folder nodes in the system image list.
constexpr char kProjectIconName[] = "folder-pictures";
constexpr char kFolderIconName[] = "folder";

// Case-insensitive comparisons of names and paths fold with Qt's (Unicode)
// lower case, not by "A" to "Z" alone: captions and folders are local file
// and site names in any script, and the fold must agree with the
// case-insensitive QString compares that confirm each index hit.
std::string Lower(const std::string& text) {
  return QString::fromStdString(text).toLower().toStdString();
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower(text); ASCII text (where Qt's lower case is ASCII's) without a
// conversion.
std::string LowerKey(std::string_view text) {
  if (!IsAscii(text)) return Lower(std::string(text));
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Whether Lower(path) starts with Lower(folder). A crawl asks it for every
// saved file: while the bytes compared are ASCII (where Qt's lower case is
// ASCII's, and the bytes after them cannot change them) no text is made.
bool StartsIgnoringCase(std::string_view path, std::string_view folder) {
  // The same bytes up to an ASCII one are the same characters, lower-cased
  // alike (a character's lower case does not depend on its neighbours).
  if (path.starts_with(folder) && (folder.empty() || static_cast<unsigned char>(folder.back()) < 0x80)) return true;
  if (path.size() >= folder.size() && IsAscii(folder) && IsAscii(path.substr(0, folder.size()))) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(folder.begin(), folder.end(), path.begin(),
                      [&lower](char a, char b) { return lower(a) == lower(b); });
  }
  return Lower(std::string(path)).starts_with(Lower(std::string(folder)));
}

// The extension the icon cache reads from a path, as it is written: from
// the last dot of the name (before any "?") to its end; empty without one.
// Dots, separators and "?" are ASCII, so the bytes cut where the UTF-16 text
// the cache reads is cut.
std::string_view ExtensionOf(std::string_view path) {
  const std::string_view name = path.substr(0, path.find('?'));
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const size_t separator = name.rfind(kSeparator);
  return separator != std::string_view::npos && separator > dot ? std::string_view() : name.substr(dot);
}

// A plain-list item. While its order mark is set (KeepIfItShows), it sorts
// by the mark, so the list takes a new order without its items being made
// again.
class TListItem : public QListWidgetItem {
 public:
  static constexpr int kType = QListWidgetItem::UserType + 1;
  TListItem(const QIcon& icon, const QString& text) : QListWidgetItem(icon, text, nullptr, kType) {}
  int64_t Order = -1;
  bool operator<(const QListWidgetItem& other) const override {
    if (other.type() == kType && Order >= 0 && static_cast<const TListItem&>(other).Order >= 0) {
      return Order < static_cast<const TListItem&>(other).Order;
    }
    return QListWidgetItem::operator<(other);
  }
};

// The tree's nodes by their whole paths (the folder text up to a NUL, then
// the caption), without a path string for each node: an open-addressed
// table of each node's path hash, the hash taken over the two parts in turn.
// The nodes of one path are met in the order they were added.
class TNodesByPath {
 public:
  explicit TNodesByPath(size_t count) {
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.resize(size);
    mask_ = size - 1;
  }

  // `node` after every node added before it; at most `count` nodes.
  void Add(TMapNode* node) {
    const uint64_t hash = Hash(Folder(*node), node->Caption());
    size_t slot = hash & mask_;
    while (slots_[slot].Node != nullptr) slot = (slot + 1) & mask_;
    slots_[slot] = {hash, node};
  }

  // Hands `choose` the nodes whose path is `path`, in the order they were
  // added, until it takes one; that one, or null.
  template <typename TChoose>
  TMapNode* Find(std::string_view path, TChoose choose) const {
    const uint64_t hash = Hash(path, {});
    for (size_t slot = hash & mask_; slots_[slot].Node != nullptr; slot = (slot + 1) & mask_) {
      TMapNode* node = slots_[slot].Node;
      if (slots_[slot].Hash != hash) continue;
      const std::string_view folder = Folder(*node);
      const std::string& caption = node->Caption();
      if (path.size() != folder.size() + caption.size() || !path.starts_with(folder) || !path.ends_with(caption)) {
        continue;
      }
      if (choose(node)) return node;
    }
    return nullptr;
  }

 private:
  struct TSlot {
    uint64_t Hash = 0;
    TMapNode* Node = nullptr;
  };

  static std::string_view Folder(const TMapNode& node) {
    const std::string& folder = node.Folder();
    return std::string_view(folder).substr(0, folder.find('\0'));
  }
  // FNV-1a over `head` and then `tail`: the hash of their concatenation.
  static uint64_t Hash(std::string_view head, std::string_view tail) {
    uint64_t hash = 14695981039346656037ull;
    for (const std::string_view part : {head, tail}) {
      for (const char c : part) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
  }

  std::vector<TSlot> slots_;
  size_t mask_ = 0;
};

// Enter and exit lines of a routine in the session log, and its trace lines.
class TRoutineLog {
 public:
  TRoutineLog(std::string routine, std::string enterTrace, std::string exitTrace)
      : routine_(std::move(routine)), exitTrace_(std::move(exitTrace)) {
    if (TSessionLog* log = SessionLog()) log->Enter(routine_);
    Trace(enterTrace);
  }
  ~TRoutineLog() {
    Trace(exitTrace_);
    if (TSessionLog* log = SessionLog()) log->Exit(routine_);
  }
  TRoutineLog(const TRoutineLog&) = delete;
  TRoutineLog& operator=(const TRoutineLog&) = delete;

 private:
  std::string routine_;
  std::string exitTrace_;
};

// PathToTree's lines: one pair for a batch of paths (a crawl adds hundreds
// a second), else one pair for each path.
constexpr char kPathToTree[] = "PathToTree";
constexpr char kEnterPathToTree[] = "Entering PathToTree";
constexpr char kExitPathToTree[] = "Exiting PathToTree";

// A plain-list item of the node `handle`, made whole before it joins the
// list: one insertion, no change notices.
QListWidgetItem* MakeListItem(const QIcon& icon, const QString& text, int64_t handle) {
  auto* item = new TListItem(icon, text);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  item->setData(kHandleRole, QVariant::fromValue<qlonglong>(handle));
  return item;
}

}  // namespace

// ----------------------------------------------------------------------------
// Nodes.

TMapNode::TMapNode(std::shared_ptr<std::unordered_map<int64_t, TMapNode*>> registry, int64_t handle)
    : QTreeWidgetItem(kType), registry_(std::move(registry)), handle_(handle) {
  (*registry_)[handle_] = this;
}

TMapNode::~TMapNode() {
  registry_->erase(handle_);
  // Children still waiting to join are this node's alone.
  for (TMapNode* waiting : std::exchange(waiting_, {})) {
    waiting->waitingParent_ = nullptr;
    delete waiting;
  }
  if (waitingParent_ != nullptr) std::erase(waitingParent_->waiting_, this);
  // A parent that deletes its children has cut them loose first; a node
  // deleted alone makes its parent's caption index stale.
  if (auto* owner = ParentNode()) owner->indexedCount_ = -1;
}

void TMapNode::setData(int column, int role, const QVariant& value) {
  QTreeWidgetItem::setData(column, role, value);
  if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
    if (!std::exchange(captionGiven_, false)) {
      caption_ = text(0).toStdString();
      lowerCaption_ = LowerKey(caption_);
    }
    if (auto* owner = ParentNode()) owner->indexedCount_ = -1;
  }
}

void TMapNode::IndexChild(TMapNode* child) {
  // Kept up to date only while it covers every earlier child; otherwise the
  // next look-up rebuilds it.
  if (indexedCount_ != KnownChildCount() - 1) return;
  childIndex_.try_emplace(child->lowerCaption_, child);
  ++indexedCount_;
}

void TMapNode::RebuildIndex() {
  childIndex_.clear();
  for (int i = 0; i < childCount(); ++i) childIndex_.try_emplace(ChildNode(i)->lowerCaption_, ChildNode(i));
  for (TMapNode* waiting : waiting_) childIndex_.try_emplace(waiting->lowerCaption_, waiting);
  indexedCount_ = KnownChildCount();
}

bool TMapNode::operator<(const QTreeWidgetItem& other) const {
  if (order_ >= 0 && other.type() == kType) {
    const auto& node = static_cast<const TMapNode&>(other);
    if (node.order_ >= 0) return order_ < node.order_;
  }
  return QTreeWidgetItem::operator<(other);
}

TMapNode* TMapNode::FindChild(const QString& caption) {
  return FindChild(caption.toStdString());
}

TMapNode* TMapNode::FindChild(std::string_view caption) {
  if (indexedCount_ != KnownChildCount()) RebuildIndex();
  const std::string key = LowerKey(caption);
  auto hit = childIndex_.find(key);
  if (hit != childIndex_.end() && (hit->second->ParentNode() != this || hit->second->lowerCaption_ != key)) {
    // Children were moved behind the index's back.
    RebuildIndex();
    hit = childIndex_.find(key);
  }
  return hit == childIndex_.end() ? nullptr : hit->second;
}

// ----------------------------------------------------------------------------
// The tree.

TResultsTree::TResultsTree(QTreeWidget& tree, QListWidget& list, QStackedWidget& mapNotebook, QCheckBox& simpleList,
                           TResultsTreeParts parts)
    : tree_(tree),
      list_(list),
      mapNotebook_(mapNotebook),
      simpleList_(simpleList),
      parts_(std::move(parts)),
      registry_(std::make_shared<std::unordered_map<int64_t, TMapNode*>>()) {
  iconCache_ = {u"project\t" + foundation::Utf8ToWide(std::to_string(platform::AddToSystemImageList(kProjectIconName))),
                u"folder\t" + foundation::Utf8ToWide(std::to_string(platform::AddToSystemImageList(kFolderIconName)))};
  tree_.setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_.setHeaderHidden(true);
  tree_.setColumnCount(1);
  // Every row is an icon and one line of text: the map need not measure
  // each row it lays out or paints.
  tree_.setUniformRowHeights(true);
  list_.setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_.setViewMode(QListView::ListMode);
  changeTimer_ = new QTimer(this);
  changeTimer_->setSingleShot(true);
  changeTimer_->setInterval(kChangeDelayMs);
  connect(changeTimer_, &QTimer::timeout, this,
          [this] { ProjectMapChange(static_cast<TMapNode*>(tree_.currentItem())); });
  connect(&tree_, &QTreeWidget::currentItemChanged, changeTimer_, [this] { changeTimer_->start(); });
  connect(list_.selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            // One preview per change: the item selected last, or for a
            // change that only deselects, the item deselected.
            const QModelIndexList chosen = !selected.indexes().isEmpty() ? selected.indexes() : deselected.indexes();
            if (!chosen.isEmpty()) lsvProjectMapSelectItem(list_.item(chosen.last().row()));
          });
  connect(&list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { lsvProjectMapChange(item); });
  connect(&simpleList_, &QCheckBox::clicked, this, [this] { cbxSimpleListClick(); });
  list_.installEventFilter(this);
  SetGoBack(kGoBackRootImage, 0);
}

TResultsTree::~TResultsTree() {
  changeTimer_->stop();
  // Waiting nodes belong to no widget yet: they join so the tree frees them.
  EndBatch();
}

TResultsTables* TResultsTree::Cache() const {
  return parts_.Tables ? parts_.Tables() : nullptr;
}

int TResultsTree::FileIconIndex(const std::string& path) {
  const std::string_view extension = ExtensionOf(path);
  if (const auto known = fileIcons_.find(extension); known != fileIcons_.end()) return known->second;
  std::u16string typeKey;
  const int icon = foundation::GetFileIconIndex(foundation::Utf8ToWide(path), iconCache_, typeKey);
  fileIcons_.emplace(extension, icon);
  return icon;
}

int TResultsTree::FolderIconIndex() {
  return foundation::GetFolderIconIndex(iconCache_);
}

QIcon TResultsTree::IconOf(int imageIndex) {
  const auto known = icons_.find(imageIndex);
  if (known != icons_.end()) return known->second;
  const std::vector<std::string> names = platform::SystemImageList();
  const std::string name =
      imageIndex >= 0 && static_cast<size_t>(imageIndex) < names.size() ? names[static_cast<size_t>(imageIndex)] : "";
  QIcon icon = QIcon::fromTheme(Q(name));
  if (icon.isNull()) {
    // Without an icon theme the style's own pictures tell folders from files.
    icon = QApplication::style()->standardIcon(name.rfind("folder", 0) == 0 ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  }
  return icons_.emplace(imageIndex, icon).first->second;
}

void TResultsTree::Clear() {
  changeTimer_->stop();
  EndBatch();
  list_.clear();
  waitingItems_.clear();
  listCaptions_.clear();
  listCaptionsCount_ = -1;
  tree_.clear();
}

TMapNode* TResultsTree::SetRoot(const std::string& caption, const std::string& downloadFolder) {
  Clear();
  std::string folder = downloadFolder;
  if (folder.empty() || folder.back() != kSeparator) folder += kSeparator;
  return NewNode(nullptr, caption, foundation::GetProjectIconIndex(iconCache_), folder);
}

TMapNode* TResultsTree::Root() const {
  return static_cast<TMapNode*>(tree_.topLevelItem(0));
}

TMapNode* TResultsTree::AddTopLevelNode(const std::string& caption, const std::string& folder) {
  const int icon = CaptionNamesFile(caption) ? FileIconIndex(folder + caption) : FolderIconIndex();
  return NewNode(nullptr, caption, icon, folder);
}

TMapNode* TResultsTree::NewNode(TMapNode* parent, std::string_view caption, int imageIndex, std::string folder) {
  auto* node = new TMapNode(registry_, nextHandle_++);
  node->setFlags(node->flags() | Qt::ItemIsEditable);
  if (IsAscii(caption)) {
    // ASCII comes back from the text unchanged: the caption's UTF-8 and key
    // are made from it here, not from the text again.
    node->caption_.assign(caption);
    node->lowerCaption_ = LowerKey(caption);
    node->captionGiven_ = true;
  }
  node->setText(0, QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
  node->imageIndex_ = imageIndex;
  node->setIcon(0, IconOf(imageIndex));
  node->SetFolder(std::move(folder));
  if (parent != nullptr && batchOpen_ && (parent->treeWidget() != nullptr || parent->waitingParent_ != nullptr)) {
    if (parent->waiting_.empty()) waitingParents_.push_back(parent->Handle());
    parent->waiting_.push_back(node);
    node->waitingParent_ = parent;
    parent->IndexChild(node);
  } else if (parent != nullptr) {
    parent->addChild(node);
    parent->IndexChild(node);
  } else {
    tree_.addTopLevelItem(node);
  }
  return node;
}

void TResultsTree::BeginBatch() {
  if (batchOpen_) return;
  if (TSessionLog* log = SessionLog()) log->Enter(kPathToTree);
  Trace(kEnterPathToTree);
  batchOpen_ = true;
}

void TResultsTree::EndBatch() {
  if (batchOpen_) {
    Trace(kExitPathToTree);
    if (TSessionLog* log = SessionLog()) log->Exit(kPathToTree);
  }
  batchOpen_ = false;
  // Latest first: a folder made in the batch takes its children while it is
  // still outside the tree, and then joins its parent with them in one go.
  for (auto handle = waitingParents_.rbegin(); handle != waitingParents_.rend(); ++handle) {
    TMapNode* parent = NodeByHandle(*handle);
    if (parent == nullptr || parent->waiting_.empty()) continue;
    QList<QTreeWidgetItem*> joining;
    joining.reserve(static_cast<qsizetype>(parent->waiting_.size()));
    for (TMapNode* node : parent->waiting_) {
      node->waitingParent_ = nullptr;
      joining.append(node);
    }
    parent->waiting_.clear();
    parent->addChildren(joining);
  }
  waitingParents_.clear();
}

TMapNode* TResultsTree::NodeByHandle(int64_t handle) const {
  const auto found = registry_->find(handle);
  return found != registry_->end() ? found->second : nullptr;
}

TMapNode* TResultsTree::NodeOfItem(const QListWidgetItem* item) const {
  return item != nullptr ? NodeByHandle(item->data(kHandleRole).toLongLong()) : nullptr;
}

bool TResultsTree::ListHasCaption(const std::string& lowerCaption) {
  if (listCaptionsCount_ != ListCount()) {
    // Items were taken out or added elsewhere: read the list again.
    listCaptions_.clear();
    for (int i = 0; i < list_.count(); ++i) listCaptions_.insert(list_.item(i)->text().toLower().toStdString());
    for (const TWaitingItem& waiting : waitingItems_) listCaptions_.insert(waiting.Text.toLower().toStdString());
    listCaptionsCount_ = ListCount();
  }
  return listCaptions_.contains(lowerCaption);
}

void TResultsTree::AddListItem(TMapNode* node, bool dedupe) {
  const std::string& key = node->lowerCaption_;
  if (dedupe && ListHasCaption(key)) return;
  const int count = ListCount();
  if (list_.isVisible()) {
    FillList();
    list_.addItem(MakeListItem(node->icon(0), node->text(0), node->Handle()));
  } else {
    waitingItems_.push_back({node->icon(0), node->text(0), node->Handle()});
  }
  if (listCaptionsCount_ == count) {
    listCaptions_.insert(key);
    ++listCaptionsCount_;
  }
}

void TResultsTree::FillList() {
  if (waitingItems_.empty()) return;
  for (TWaitingItem& waiting : std::exchange(waitingItems_, {})) {
    list_.addItem(MakeListItem(waiting.Icon, waiting.Text, waiting.Handle));
  }
}

QListWidget& TResultsTree::List() {
  FillList();
  return list_;
}

bool TResultsTree::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &list_ && event->type() == QEvent::Show) FillList();
  return QObject::eventFilter(watched, event);
}

TMapNode* TResultsTree::AddFileNode(TMapNode* parent, const std::string& name, const std::string& folder, int icon) {
  // A file already under the folder is not added twice, whichever way its
  // folder node was found.
  if (TMapNode* known = parent->FindChild(name)) return known;
  TMapNode* node = NewNode(parent, name, icon, folder);
  if (TResultsTables* cache = Cache()) cache->AddToPathCache(folder, name, parent->Handle());
  AddListItem(node, true);
  return node;
}

TMapNode* TResultsTree::PathToTree(TMapNode* parent, const std::string& path, const std::string& base, bool flat) {
  std::optional<TRoutineLog> routine;
  if (!batchOpen_) routine.emplace(kPathToTree, kEnterPathToTree, kExitPathToTree);
  const std::string name = platform::NameOf(path);
  std::string folder = platform::FolderWithSeparator(path);
  const int icon = FileIconIndex(path);

  if (flat) {
    TMapNode* owner = StartsIgnoringCase(folder, base) ? parent : nullptr;
    TMapNode* node = NewNode(owner, name, icon, std::move(folder));
    AddListItem(node, false);
    return node;
  }

  if (TResultsTables* cache = Cache()) {
    const int64_t handle = cache->GetPathCacheParent(folder);
    if (handle > 0) {
      if (TMapNode* owner = NodeByHandle(handle)) {
        try {
          return AddFileNode(owner, name, folder, icon);
        } catch (const std::exception&) {
          if (TSessionLog* log = SessionLog()) log->Add("PathToTree:Error checking cache; Time: " + LogTimeText());
          Trace("Error checking cache");
        }
      } else {
        // The node of that row is gone: the row would hide the folder's
        // new node from every later look-up.
        cache->DeleteFromPathCache(folder);
      }
    }
  }

  if (parent == nullptr || !StartsIgnoringCase(path, base)) {
    for (int i = 0; i < tree_.topLevelItemCount(); ++i) {
      auto* node = static_cast<TMapNode*>(tree_.topLevelItem(i));
      if (node->text(0).compare(Q(name), Qt::CaseInsensitive) == 0 && GetMapNodePath(node) == path) return node;
    }
    TMapNode* node = NewNode(nullptr, name, icon, folder);
    if (TResultsTables* cache = Cache()) cache->AddToPathCache(folder, name, 0);
    AddListItem(node, true);
    return node;
  }

  const std::string rest = path.substr(std::min(base.size(), path.size()));
  if (rest.size() == name.size()) return AddFileNode(parent, name, folder, icon);

  std::string current = base;
  if (current.empty() || current.back() != kSeparator) current += kSeparator;
  TMapNode* node = parent;
  size_t start = 0;
  for (size_t end = rest.find(kSeparator); end != std::string::npos; end = rest.find(kSeparator, start)) {
    const std::string part = rest.substr(start, end - start);
    if (TMapNode* child = node->FindChild(part)) {
      node = child;
    } else {
      TMapNode* added = NewNode(node, part, FolderIconIndex(), current);
      if (TResultsTables* cache = Cache()) cache->AddToPathCache(current, part, node->Handle());
      node = added;
    }
    current += part + kSeparator;
    start = end + 1;
  }
  return AddFileNode(node, name, folder, icon);
}

bool TResultsTree::KeepIfItShows(const std::vector<std::string>& paths, bool flat, std::vector<TMapNode*>* reordered) {
  TMapNode* root = Root();
  if (root == nullptr) return false;
  EndBatch();
  // Every node but the root by its whole path, in tree order.
  std::vector<TMapNode*> inTree;
  inTree.reserve(registry_->size());
  for (QTreeWidgetItemIterator it(&tree_); *it != nullptr; ++it) {
    if (*it != root) inTree.push_back(static_cast<TMapNode*>(*it));
  }
  const size_t nodes = inTree.size();
  TNodesByPath byPath(nodes);
  for (TMapNode* node : inTree) byPath.Add(node);
  // The nodes in the order adding the paths would make them, and the files
  // among them in the plain list's order. A node made holds its place in
  // `made` (from 1) in its order mark until the function ends.
  std::vector<TMapNode*> made;
  made.reserve(nodes);
  struct TMarks {
    std::vector<TMapNode*>& Made;
    ~TMarks() {
      for (TMapNode* node : Made) node->order_ = -1;
    }
  } marks{made};
  std::vector<TMapNode*> listed;
  std::unordered_set<std::string_view> listedCaptions;
  // The node of `key` below `parent` (null: at top level) that adding would
  // make; with `again`, also one made already (a path met again, or a folder
  // of an earlier file). Null when the tree has none.
  const auto take = [&](std::string_view key, const TMapNode* parent, bool again, bool& fresh) -> TMapNode* {
    return byPath.Find(key, [&](TMapNode* node) {
      if (node->parent() != parent || node == root) return false;
      fresh = node->order_ < 0;
      if (!fresh && !again) return false;
      if (fresh) {
        made.push_back(node);
        node->order_ = static_cast<int64_t>(made.size());
      }
      return true;
    });
  };
  const auto list = [&](TMapNode* node, bool dedupe) {
    if (!dedupe) {
      listed.push_back(node);
      return;
    }
    if (listedCaptions.insert(node->lowerCaption_).second) listed.push_back(node);
  };
  const std::string& base = root->Folder();
  // Whether `path` lies in the download folder, ignoring case; a path that
  // starts with the folder's own spelling needs no folding.
  const auto inBase = [&](std::string_view path) { return path.starts_with(base) || StartsIgnoringCase(path, base); };
  std::string folderPath;
  for (const std::string& path : paths) {
    bool fresh = false;
    if (flat) {
      const size_t cut = platform::LastSeparatorOf(path);
      const std::string_view folder = std::string_view(path).substr(0, cut == std::string::npos ? 0 : cut + 1);
      const std::string_view name = std::string_view(path).substr(folder.size());
      TMapNode* node = take(path, inBase(folder) ? root : nullptr, false, fresh);
      if (node == nullptr) return false;
      if (node->caption_ != name &&
          node->text(0) != QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))) {
        return false;
      }
      list(node, false);
      continue;
    }
    if (!inBase(path)) {
      TMapNode* node = take(path, nullptr, true, fresh);
      if (node == nullptr) return false;
      if (fresh) list(node, true);
      continue;
    }
    const std::string_view rest = std::string_view(path).substr(std::min(base.size(), path.size()));
    const size_t nameStart = path.find_last_of(kSeparator);
    const size_t nameSize = nameStart == std::string::npos ? path.size() : path.size() - nameStart - 1;
    TMapNode* parent = root;
    size_t start = 0;
    for (size_t end = rest.find(kSeparator); end != std::string::npos && rest.size() != nameSize;
         end = rest.find(kSeparator, start)) {
      // The folder's path: the root's folder and the parts so far.
      folderPath.assign(base).append(rest.substr(0, end));
      parent = take(folderPath, parent, true, fresh);
      if (parent == nullptr) return false;
      start = end + 1;
    }
    // The file's folder and name make the path again.
    TMapNode* node = take(path, parent, true, fresh);
    if (node == nullptr) return false;
    if (fresh) list(node, true);
  }
  // A node no path makes (a file gone from the map, a folder left empty).
  if (made.size() != nodes) return false;
  // Nodes outside the download folder stand at top level after the root in
  // the order they were made: rare enough to be built again when they
  // stand otherwise.
  int topLevel = 1;
  for (TMapNode* node : made) {
    if (node->parent() != nullptr) continue;
    if (tree_.topLevelItem(topLevel++) != node) return false;
  }

  // Children that came in another order take the order adding would give
  // (each node's mark).
  root->order_ = 0;
  std::vector<TMapNode*> unsorted;
  for (TMapNode* parent : made) {
    for (int i = 1; i < parent->childCount(); ++i) {
      if (parent->ChildNode(i - 1)->order_ > parent->ChildNode(i)->order_) {
        unsorted.push_back(parent);
        break;
      }
    }
  }
  for (int i = 1; i < root->childCount(); ++i) {
    if (root->ChildNode(i - 1)->order_ > root->ChildNode(i)->order_) {
      unsorted.insert(unsorted.begin(), root);
      break;
    }
  }
  for (TMapNode* parent : unsorted) parent->sortChildren(0, Qt::AscendingOrder);
  root->order_ = -1;
  if (reordered != nullptr) *reordered = unsorted;

  // The plain list: when it holds the listed nodes' items in another order,
  // its items are sorted into the listed order (the items, their selection
  // and the caption set stay); when it holds anything else, it is built
  // again.
  for (size_t i = 0; i < listed.size(); ++i) listed[i]->listed_ = static_cast<int64_t>(i);
  struct TListedMarks {
    std::vector<TMapNode*>& Listed;
    ~TListedMarks() {
      for (TMapNode* node : Listed) node->listed_ = -1;
    }
  } listedMarks{listed};
  if (list_.count() == 0) {
    // Only waiting items (or none): they take the listed order, or the
    // listed nodes' items wait instead, as the list's own items would.
    bool sameItems = waitingItems_.size() == listed.size();
    std::vector<TWaitingItem*> inOrder(sameItems ? listed.size() : 0, nullptr);
    for (size_t i = 0; sameItems && i < waitingItems_.size(); ++i) {
      const TMapNode* node = NodeByHandle(waitingItems_[i].Handle);
      sameItems = node != nullptr && node->listed_ >= 0 && inOrder[static_cast<size_t>(node->listed_)] == nullptr &&
                  waitingItems_[i].Text == node->text(0);
      if (sameItems) inOrder[static_cast<size_t>(node->listed_)] = &waitingItems_[i];
    }
    if (sameItems) {
      std::vector<TWaitingItem> ordered;
      ordered.reserve(inOrder.size());
      for (TWaitingItem* waiting : inOrder) ordered.push_back(std::move(*waiting));
      waitingItems_ = std::move(ordered);
    } else {
      waitingItems_.clear();
      listCaptions_.clear();
      listCaptionsCount_ = -1;
      for (TMapNode* node : listed) AddListItem(node, false);
    }
    return true;
  }
  FillList();
  bool sameList = list_.count() == static_cast<int>(listed.size());
  bool sameItems = sameList;
  std::vector<bool> seen(sameItems ? listed.size() : 0, false);
  for (int i = 0; sameItems && i < list_.count(); ++i) {
    QListWidgetItem* item = list_.item(i);
    const TMapNode* node = NodeOfItem(item);
    sameItems = node != nullptr && node->listed_ >= 0 && !seen[static_cast<size_t>(node->listed_)] &&
                item->type() == TListItem::kType && item->text() == node->text(0);
    if (!sameItems) continue;
    seen[static_cast<size_t>(node->listed_)] = true;
    static_cast<TListItem*>(item)->Order = node->listed_;
    sameList = sameList && node->listed_ == i;
  }
  if (sameItems && !sameList) list_.sortItems(Qt::AscendingOrder);
  for (int i = 0; i < list_.count(); ++i) {
    if (list_.item(i)->type() == TListItem::kType) static_cast<TListItem*>(list_.item(i))->Order = -1;
  }
  if (!sameItems) {
    const bool paint = list_.updatesEnabled();
    list_.setUpdatesEnabled(false);
    list_.clear();
    listCaptions_.clear();
    listCaptionsCount_ = -1;
    for (TMapNode* node : listed) AddListItem(node, false);
    list_.setUpdatesEnabled(paint);
  }
  return true;
}

std::string TResultsTree::GetMapNodePath(const QTreeWidgetItem* item) {
  if (item == nullptr) return {};
  if (item->type() != TMapNode::kType) return item->text(0).toStdString();
  const auto* node = static_cast<const TMapNode*>(item);
  const std::string& folder = node->Folder();
  const std::string& caption = node->caption_;
  std::string path;
  const size_t folderSize = std::min(folder.find('\0'), folder.size());
  path.reserve(folderSize + caption.size());
  path.append(folder, 0, folderSize).append(caption);
  return path;
}

TMapNode* TResultsTree::FindChildByCaption(TMapNode* node, const std::string& caption) {
  if (node == nullptr || node->childCount() == 0) return node;
  return node->FindChild(std::string_view(caption));
}

int TResultsTree::FindMapNodeIndex(const QTreeWidget* tree, const std::string& path) {
  if (tree == nullptr) return -1;
  const QString wanted = Q(path);
  int index = 0;
  for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it != nullptr; ++it, ++index) {
    if (Q(GetMapNodePath(*it)).compare(wanted, Qt::CaseInsensitive) == 0) return index;
  }
  return -1;
}

int TResultsTree::AbsoluteIndex(const QTreeWidgetItem* node) const {
  if (node == nullptr) return -1;
  int index = 0;
  for (QTreeWidgetItemIterator it(&tree_); *it != nullptr; ++it, ++index) {
    if (*it == node) return index;
  }
  return -1;
}

TMapNode* TResultsTree::NodeAt(int absoluteIndex) const {
  if (absoluteIndex < 0) return nullptr;
  int index = 0;
  for (QTreeWidgetItemIterator it(&tree_); *it != nullptr; ++it, ++index) {
    if (index == absoluteIndex) return static_cast<TMapNode*>(*it);
  }
  return nullptr;
}

int TResultsTree::NodeCount() const {
  return static_cast<int>(registry_->size());
}

// ----------------------------------------------------------------------------
// Handlers.

bool TResultsTree::TreePageShown() const {
  return mapNotebook_.currentIndex() == kTreePage;
}

void TResultsTree::SetGoBack(int image, int tag) {
  goBackImage_ = image;
  goBackTag_ = tag;
  if (parts_.SetGoBack) parts_.SetGoBack(image, tag);
}

bool TResultsTree::FlushChange() {
  if (!changeTimer_->isActive()) return false;
  changeTimer_->stop();
  ProjectMapChange(static_cast<TMapNode*>(tree_.currentItem()));
  return true;
}

void TResultsTree::ProjectMapChange(TMapNode* node) {
  changeTimer_->stop();
  if (SelectingProject()) return;
  TRoutineLog routine("ProjectMapChange", "ProjectMapChange: Enter", "ProjectMapChange: Exit");
  if (!TreePageShown() || node == nullptr) return;
  if (parts_.ClearFindText) parts_.ClearFindText();
  if (parts_.BeginListUpdate) parts_.BeginListUpdate();
  if (AbsoluteIndex(node) == 0) {
    SetGoBack(kGoBackRootImage, 0);
  } else {
    SetGoBack(kGoBackNodeImage, 1);
  }
  if (parts_.ApplyThumbSize) parts_.ApplyThumbSize();
  const std::string caption = node->Caption();
  const bool atRoot = tree_.currentItem() == tree_.topLevelItem(0);
  const bool thumbnails = !parts_.ThumbnailsMode || parts_.ThumbnailsMode();
  const bool slideShow = parts_.SlideShowRunning && parts_.SlideShowRunning();
  if (CaptionNamesFile(caption) && thumbnails && !slideShow && !atRoot) {
    if (parts_.PostShowSelected) parts_.PostShowSelected(GetMapNodePath(node));
    if (parts_.EnablePictureControls) parts_.EnablePictureControls(IsPictureExtension(caption), true);
  } else {
    if (atRoot && parts_.PostShowSelected && parts_.CurrentProjectFile) {
      parts_.PostShowSelected(foundation::WideToUtf8(
          foundation::ReplaceFileExt(foundation::Utf8ToWide(parts_.CurrentProjectFile()), u".vtp")));
    }
    if (parts_.EnablePictureControls) parts_.EnablePictureControls(false, true);
  }
  if (parts_.ShowMapNode) parts_.ShowMapNode(node);
  if (parts_.EndListUpdate) parts_.EndListUpdate();
}

void TResultsTree::lsvProjectMapSelectItem(QListWidgetItem* item) {
  TMapNode* node = NodeOfItem(item);
  if (SelectingProject() || TreePageShown() || node == nullptr) return;
  const int index = AbsoluteIndex(node);
  if (index >= 0) tree_.setCurrentItem(node);
  mapTargetIndex_ = index;
  if (parts_.PostShowSelected) parts_.PostShowSelected(GetMapNodePath(node));
  if (parts_.ShowMapNode) parts_.ShowMapNode(node);
}

void TResultsTree::lsvProjectMapChange(QListWidgetItem* item) {
  if (SelectingProject() || TreePageShown() || item == nullptr) return;
  if (parts_.EnablePictureControls) parts_.EnablePictureControls(IsPictureExtension(item->text().toStdString()), false);
}

void TResultsTree::cbxSimpleListClick() {
  if (simpleList_.isChecked()) {
    mapNotebook_.setCurrentIndex(kListPage);
    FillList();
    const QTreeWidgetItem* selected = tree_.currentItem();
    if (selected == nullptr || !CaptionNamesFile(selected->text(0).toStdString())) {
      if (list_.count() > 0) {
        // Focus without selecting: the preview stays as it is.
        const QSignalBlocker blocker(list_.selectionModel());
        list_.clearSelection();
        list_.selectionModel()->setCurrentIndex(list_.model()->index(0, 0), QItemSelectionModel::NoUpdate);
      }
    }
    SetGoBack(kGoBackRootImage, 0);
    return;
  }
  const bool first = !parts_.CurrentProjectIsFirst || parts_.CurrentProjectIsFirst();
  if (first) {
    SetGoBack(kGoBackRootImage, 0);
  } else {
    SetGoBack(kGoBackNodeImage, 1);
  }
  mapNotebook_.setCurrentIndex(kTreePage);
}

int TResultsTree::ListCount() const {
  return list_.count() + static_cast<int>(waitingItems_.size());
}

}  // namespace vt::ui
