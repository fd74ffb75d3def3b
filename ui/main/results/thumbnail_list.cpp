#include "ui/main/results/thumbnail_list.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>

#include "foundation/media/thumbnail.h"
#include "tables/dataset/stream.h"
#include "ui/main/results/list_compare.h"
#include "ui/main/results/thumbnail_grid.h"
#include "ui/main/results/thumbnail_worker.h"
#include "ui/main/session_log.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

using foundation::TMediaSize;

// The columns of the table view: the caption and the six texts.
constexpr int kColumnCount = 7;
const char* const kColumnTitles[kColumnCount] = {"Name", "Size", "Type", "Date", "Attributes", "Dimensions", ""};
// What a cell adds to the thumbnail bounds: a margin around the picture and
// the caption's line below it.
constexpr int kCellExtraWidth = 10;
constexpr int kCellExtraHeight = 35;
constexpr int kMaxWorkers = 4;
// Thumbnails made that are stored together once the screen shown is
// complete, whatever is still on its way; and the most kept unstored while
// it is not.
constexpr size_t kStoreBatch = 16;
constexpr size_t kMostUnstored = 64;
// How long after the screen is complete its thumbnails are stored.
constexpr int kStoreDelayMs = 100;
constexpr char kFullImagePrefix[] = "big:";
constexpr char kDrawFailed[] = "EasyListViewerItemImageDraw: drawing failed";

// The thumbnail request a cell posts to its list (WM_THUMB_CACHE).
const QEvent::Type kThumbnailRequestEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
// A finished thumbnail, posted by a worker.
const QEvent::Type kThumbnailResultEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
// Stores the thumbnails made since the last one (posted by the first of them).
const QEvent::Type kStoreThumbnailsEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TThumbnailRequestEvent : public QEvent {
 public:
  TThumbnailRequestEvent(std::string path, int32_t item)
      : QEvent(kThumbnailRequestEvent), Path(std::move(path)), Item(item) {}
  std::string Path;
  int32_t Item;
};

class TThumbnailResultEvent : public QEvent {
 public:
  explicit TThumbnailResultEvent(TThumbnailResult result) : QEvent(kThumbnailResultEvent), Result(std::move(result)) {}
  TThumbnailResult Result;
};

// A thumbnail as the file map stores it: its bitmap file image.
class TStoredThumb : public platform::TStreamPersist {
 public:
  explicit TStoredThumb(const QByteArray& bytes) : bytes_(bytes) {}
  void SaveToStream(platform::TStream& stream) const override { stream.Write(bytes_.constData(), bytes_.size()); }

 private:
  QByteArray bytes_;
};

// Which file map the tables hold open.
std::string FileMapId(const TResultsTables& tables) {
  return tables.FileMapFolder() + '\n' + tables.FileMapName();
}

bool FileExists(const std::string& path) {
  return !path.empty() && QFileInfo(QString::fromStdString(path)).isFile();
}

int DefaultWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(cores), 1, kMaxWorkers);
}

}  // namespace

// The items in their shown order; column 0 is the caption, 1 to 6 the texts.
// While `Deferred`, items appended are kept back from the views and
// announced to them together (Announce): one insertion for a whole folder
// rather than one per item.
class TThumbnailListModel : public QAbstractTableModel {
 public:
  std::vector<TListItem> Items;
  bool Deferred = false;

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : announced_; }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumnCount; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= announced_) return {};
    const TListItem& item = Items[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
      const std::string& text = index.column() == 0 ? item.Caption : item.Columns[index.column() - 1];
      return QString::fromStdString(text);
    }
    if (role == Qt::TextAlignmentRole && index.column() == 1) return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount) {
      return QString::fromLatin1(kColumnTitles[section]);
    }
    return {};
  }

  void Reset(std::vector<TListItem> items) {
    beginResetModel();
    Items = std::move(items);
    announced_ = static_cast<int>(Items.size());
    endResetModel();
  }
  int32_t Append(const TListItem& item) {
    Items.push_back(item);
    if (!Deferred) Announce();
    return static_cast<int32_t>(Items.size() - 1);
  }
  void Append(std::vector<TListItem>&& items) {
    if (Items.empty()) {
      Items = std::move(items);
      if (!Deferred) Announce();
      return;
    }
    // The room grows as for single appends: a folder that takes its children
    // a few at a time does not move all its items at each of them.
    Items.insert(Items.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    if (!Deferred) Announce();
  }
  // Tells the views of the items kept back.
  void Announce() {
    const int count = static_cast<int>(Items.size());
    if (count <= announced_) return;
    beginInsertRows(QModelIndex(), announced_, count - 1);
    announced_ = count;
    endInsertRows();
  }
  // Puts the items in `order` (old rows), keeping selections on their items.
  void Reorder(const std::vector<size_t>& order) {
    Announce();
    emit layoutAboutToBeChanged();
    std::vector<TListItem> items;
    items.reserve(Items.size());
    std::vector<int> newRow(Items.size());
    for (size_t i = 0; i < order.size(); ++i) {
      items.push_back(std::move(Items[order[i]]));
      newRow[order[i]] = static_cast<int>(i);
    }
    Items = std::move(items);
    const QModelIndexList old = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(old.size());
    for (const QModelIndex& index : old) moved.append(this->index(newRow[index.row()], index.column()));
    changePersistentIndexList(old, moved);
    emit layoutChanged();
  }

 private:
  int announced_ = 0;  // the rows the views know
};

// Draws a thumbnail cell: the picture centred in the bounds' square, the
// caption below. Never decodes: the list answers from its cache or with a
// placeholder.
class TThumbnailDelegate : public QStyledItemDelegate {
 public:
  explicit TThumbnailDelegate(TThumbnailList& list) : QStyledItemDelegate(&list), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!list_.ThumbDrawEnabled()) return;
    const QRect cell = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) painter->fillRect(cell, option.palette.highlight());
    const QImage image = list_.CellImage(index.row());
    const QRect picture(cell.left() + kCellExtraWidth / 2, cell.top() + kCellExtraWidth / 2, list_.CellWidth(),
                        list_.CellHeight());
    if (!image.isNull()) {
      QSize size = image.size();
      if (size.width() > picture.width() || size.height() > picture.height()) {
        size.scale(picture.size(), Qt::KeepAspectRatio);
      }
      const QRect target(picture.left() + (picture.width() - size.width()) / 2,
                         picture.top() + (picture.height() - size.height()) / 2, size.width(), size.height());
      painter->drawImage(target, image);
    }
    const QRect caption(cell.left() + 2, picture.bottom() + 4, cell.width() - 4, cell.bottom() - picture.bottom() - 4);
    painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
    const QStaticText& text = Caption(*painter, option, index.data().toString(), caption.width());
    const QSizeF size = text.size();
    const QPointF at(caption.left() + (caption.width() - size.width()) / 2, caption.top());
    if (size.height() <= caption.height()) {
      painter->drawStaticText(at, text);
      return;
    }
    // A caption taller than its room is cut at the cell's edge.
    painter->save();
    painter->setClipRect(caption, Qt::IntersectClip);
    painter->drawStaticText(at, text);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return list_.CellSize(); }

 private:
  // Captions are laid out once for their text, room and fonts: eliding and
  // laying out a caption costs several times drawing its glyphs, and a
  // cell is painted again with the same caption at every thumbnail that
  // arrives, every scroll step and every refresh of a running project.
  static constexpr qsizetype kMostCaptions = 4096;

  const QStaticText& Caption(const QPainter& painter, const QStyleOptionViewItem& option, const QString& caption,
                             int width) const {
    if (painter.font() != drawnFont_ || option.font != elidedFont_ || captions_.size() >= kMostCaptions) {
      captions_.clear();
      drawnFont_ = painter.font();
      elidedFont_ = option.font;
    }
    const std::pair<QString, int> key(caption, width);
    auto found = captions_.find(key);
    if (found == captions_.end()) {
      QStaticText text(option.fontMetrics.elidedText(caption, Qt::ElideMiddle, width));
      text.setTextFormat(Qt::PlainText);
      text.prepare(QTransform(), drawnFont_);
      found = captions_.insert(key, std::move(text));
    }
    return *found;
  }

  TThumbnailList& list_;
  mutable QHash<std::pair<QString, int>, QStaticText> captions_;
  mutable QFont drawnFont_;   // the painter's font the captions were laid out in
  mutable QFont elidedFont_;  // the font they were cut to their room by
};

TThumbnailList::TThumbnailList(TThumbnailListHost host, TResultsTables* tables, QWidget* parent, int workers)
    : QWidget(parent),
      host_(std::move(host)),
      tables_(tables),
      cache_(std::make_unique<TThumbnailCache>()),
      model_(std::make_unique<TThumbnailListModel>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_);

  listView_ = new TThumbnailGrid(stack_);
  listView_->setObjectName("EasyListViewer");
  listView_->setItemDelegate(new TThumbnailDelegate(*this));
  listView_->setModel(model_.get());

  reportView_ = new QTreeView(stack_);
  reportView_->setObjectName("EasyListViewerReport");
  reportView_->setRootIsDecorated(false);
  reportView_->setUniformRowHeights(true);
  reportView_->setItemsExpandable(false);
  reportView_->setAllColumnsShowFocus(true);
  reportView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  reportView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  reportView_->setModel(model_.get());
  reportView_->setSelectionModel(listView_->selectionModel());
  reportView_->header()->setSectionsMovable(false);
  reportView_->header()->setSectionsClickable(true);
  reportView_->header()->setSortIndicatorShown(true);
  reportView_->setColumnHidden(kColumnCount - 1, true);

  stack_->addWidget(listView_);
  stack_->addWidget(reportView_);

  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(listView_), static_cast<QAbstractItemView*>(reportView_)}) {
    view->installEventFilter(this);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { ItemClick(index.row()); });
    connect(view, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { ItemDblClick(index.row()); });
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
      const QModelIndex index = view->indexAt(pos);
      if (index.isValid()) ItemContextMenu(index.row(), view->viewport()->mapToGlobal(pos));
    });
  }
  connect(reportView_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    TSortDirection direction = TSortDirection::Ascending;
    if (column == sortColumn_ && sortDirection_ == TSortDirection::Ascending) direction = TSortDirection::Descending;
    Sort(column, direction);
  });

  storeTimer_ = new QTimer(this);
  storeTimer_->setSingleShot(true);
  storeTimer_->setInterval(kStoreDelayMs);
  connect(storeTimer_, &QTimer::timeout, this, &TThumbnailList::StoreThumbnails);

  workers_ = workers > 0 ? workers : DefaultWorkers();
  worker_ = std::make_unique<TThumbnailWorker>(workers_, [this](TThumbnailResult result) {
    // Events for a list that is gone are dropped by Qt; the
    // list joins the workers before it goes.
    QCoreApplication::postEvent(this, new TThumbnailResultEvent(std::move(result)));
  });
  SetThumbSizeIndex(0);
}

TThumbnailList::~TThumbnailList() {
  // The workers may still post: they stop before the list's parts go.
  worker_.reset();
  QCoreApplication::removePostedEvents(this);
}

void TThumbnailList::SetHost(TThumbnailListHost host) {
  host_ = std::move(host);
}

void TThumbnailList::SetTables(TResultsTables* tables) {
  if (tables != tables_) StoreThumbnails();
  tables_ = tables;
}

// --- filling -----------------------------------------------------------------

void TThumbnailList::BeginUpdate() {
  drawEnabled_ = false;
  model_->Deferred = true;
  listView_->setUpdatesEnabled(false);
  reportView_->setUpdatesEnabled(false);
}

void TThumbnailList::EndUpdate() {
  model_->Deferred = false;
  model_->Announce();
  if (autoSort_) Sort(sortColumn_, sortDirection_);
  drawEnabled_ = true;
  listView_->setUpdatesEnabled(true);
  reportView_->setUpdatesEnabled(true);
  // The first screen's thumbnails are asked for now, before it is painted:
  // the workers start while the window draws the cells.
  if (listView_->isVisible()) RequestShownCells(0);
  Invalidate();
}

void TThumbnailList::Clear() {
  model_->Reset({});
  ClearThumbnailCache();
}

int32_t TThumbnailList::AddItem(const TListItem& item) {
  const int32_t row = model_->Append(item);
  if (drawEnabled_ && autoSort_ && sortDirection_ != TSortDirection::None) {
    Sort(sortColumn_, sortDirection_);
    return IndexOfNode(item.Node);
  }
  return row;
}

void TThumbnailList::AddItems(std::vector<TListItem> items) {
  if (drawEnabled_ && autoSort_ && sortDirection_ != TSortDirection::None) {
    for (const TListItem& item : items) AddItem(item);
    return;
  }
  model_->Append(std::move(items));
}

int32_t TThumbnailList::ItemCount() const {
  return static_cast<int32_t>(model_->Items.size());
}

const TListItem& TThumbnailList::Item(int32_t index) const {
  return model_->Items.at(static_cast<size_t>(index));
}

int32_t TThumbnailList::IndexOfNode(TMapNodeRef node) const {
  const auto& items = model_->Items;
  const auto found =
      std::find_if(items.begin(), items.end(), [node](const TListItem& item) { return item.Node == node; });
  return found == items.end() ? -1 : static_cast<int32_t>(found - items.begin());
}

void TThumbnailList::SetItemCaption(int32_t index, const std::string& caption) {
  if (index < 0 || index >= ItemCount()) return;
  model_->Items[static_cast<size_t>(index)].Caption = caption;
  model_->Announce();
  const QModelIndex cell = model_->index(index, 0);
  emit model_->dataChanged(cell, cell);
}

void TThumbnailList::SetThumbDrawEnabled(bool enabled) {
  drawEnabled_ = enabled;
  if (enabled) Invalidate();
}

// --- view ----------------------------------------------------------------------

void TThumbnailList::SetViewMode(TListViewMode mode) {
  viewMode_ = mode;
  stack_->setCurrentWidget(mode == TListViewMode::Thumbnails ? static_cast<QWidget*>(listView_)
                                                             : static_cast<QWidget*>(reportView_));
}

void TThumbnailList::SetThumbSizeIndex(int32_t index) {
  thumbSizeIndex_ = index;
  const int32_t preset = ThumbSizePreset(index);
  if (preset > 0) SetCellBounds(preset, preset);
}

int32_t TThumbnailList::CellWidth() const {
  return cellBounds_.width;
}

int32_t TThumbnailList::CellHeight() const {
  return cellBounds_.height;
}

void TThumbnailList::SetCellBounds(int32_t width, int32_t height) {
  cellBounds_ = {std::max(width, 1), std::max(height, 1)};
  foundation::SetThumbnailCellBounds(cellBounds_);
  listView_->SetCellSize(CellSize());
  // Thumbnails of the old size go; the cells ask again.
  ClearThumbnailCache();
  Invalidate();
}

QSize TThumbnailList::CellSize() const {
  return {cellBounds_.width + kCellExtraWidth, cellBounds_.height + kCellExtraHeight};
}

// --- sorting -----------------------------------------------------------------------

void TThumbnailList::SetAutoSort(bool on) {
  autoSort_ = on;
}

void TThumbnailList::Sort(int32_t column, TSortDirection direction) {
  if (column < 0 || column > 5) return;
  sortColumn_ = column;
  sortDirection_ = direction;
  reportView_->header()->setSortIndicator(
      column, direction == TSortDirection::Descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  if (direction == TSortDirection::None) return;
  const bool running = host_.ProjectRunning && host_.ProjectRunning();
  const auto& items = model_->Items;
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable: items that compare equal (every pair while the project runs)
  // keep their places.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return CompareListItems(items[a], items[b], column, direction, running) < 0;
  });
  if (std::is_sorted(order.begin(), order.end())) return;
  model_->Reorder(order);
}

void TThumbnailList::OrderAs(const std::vector<TMapNodeRef>& nodes) {
  // Each node's first place, found by a binary search (no node on the heap
  // for each of thousands of children).
  std::vector<std::pair<TMapNodeRef, size_t>> place;
  place.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) place.emplace_back(nodes[i], i);
  using TPlace = std::pair<TMapNodeRef, size_t>;
  const auto before = [](const TPlace& a, const TPlace& b) {
    return std::less<TMapNodeRef>()(a.first, b.first) || (a.first == b.first && a.second < b.second);
  };
  std::sort(place.begin(), place.end(), before);
  // Each item's rank, looked up once: nodes not given rank last.
  const auto& items = model_->Items;
  const size_t last = nodes.size();
  std::vector<size_t> rank(items.size());
  bool ordered = true;
  for (size_t row = 0; row < items.size(); ++row) {
    const TMapNodeRef node = items[row].Node;
    const auto found = std::lower_bound(place.begin(), place.end(), TPlace(node, 0), before);
    rank[row] = found != place.end() && found->first == node ? found->second : last;
    ordered = ordered && (row == 0 || rank[row - 1] <= rank[row]);
  }
  if (!ordered) {
    // A stable counting sort: ranks lie in 0..last, equal ranks keep their
    // rows' order.
    std::vector<size_t> start(last + 2, 0);
    for (const size_t r : rank) ++start[r + 1];
    for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    std::vector<size_t> order(items.size());
    for (size_t row = 0; row < items.size(); ++row) order[start[rank[row]]++] = row;
    model_->Reorder(order);
  }
  if (autoSort_) Sort(sortColumn_, sortDirection_);
}

// --- selection ------------------------------------------------------------------------

std::vector<int32_t> TThumbnailList::SelectedItems() const {
  std::vector<int32_t> rows;
  for (const QModelIndex& index : listView_->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<TMapNodeRef> TThumbnailList::SelectedNodes() const {
  std::vector<TMapNodeRef> nodes;
  for (const int32_t row : SelectedItems()) nodes.push_back(Item(row).Node);
  return nodes;
}

void TThumbnailList::SelectItem(int32_t index) {
  if (index < 0 || index >= ItemCount()) return;
  model_->Announce();
  const QModelIndex item = model_->index(index, 0);
  listView_->selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TThumbnailList::Invalidate(int32_t index) {
  if (index >= 0 && index < ItemCount()) {
    model_->Announce();
    listView_->update(model_->index(index, 0));
    return;
  }
  listView_->viewport()->update();
  reportView_->viewport()->update();
}

// --- thumbnails --------------------------------------------------------------------------

void TThumbnailList::ClearThumbnailCache() {
  // What was made is kept, whatever the list shows next.
  StoreThumbnails();
  cache_->Clear();
  // Thumbnails still on their way were made for the items that went.
  ++generation_;
  worker_->Cancel(generation_);
  pending_.clear();
  shownPending_ = 0;
  failed_.clear();
}

QImage TThumbnailList::CellImage(int32_t index) {
  return Cell(index, TAsk::Post);
}

std::pair<int32_t, int32_t> TThumbnailList::ShownItems() const {
  const QSize cell = CellSize();
  const QSize area = listView_->viewport()->size();
  const int columns = std::max(1, area.width() / std::max(cell.width(), 1));
  const QModelIndex first = listView_->indexAt(QPoint(1, 1));
  // The rows from the one at the top (perhaps cut) to the one cut at the
  // bottom.
  const int top = first.isValid() ? std::min(listView_->visualRect(first).top(), 0) : 0;
  const int height = std::max(cell.height(), 1);
  const int rows = std::max(1, (area.height() - top + height - 1) / height);
  return {first.isValid() ? first.row() : 0, columns * rows};
}

void TThumbnailList::RequestShownCells(int pagesAhead) {
  RequestCells(pagesAhead, std::numeric_limits<size_t>::max());
}

void TThumbnailList::RequestCells(int pagesAhead, size_t mostPending) {
  if (!drawEnabled_ || viewMode_ != TListViewMode::Thumbnails || !listView_->isVisible() || ItemCount() == 0) return;
  const auto [first, perScreen] = ShownItems();
  const int64_t end = std::min<int64_t>(ItemCount(), first + int64_t{perScreen} * (1 + std::max(pagesAhead, 0)));
  for (int32_t row = first; row < end; ++row) {
    const bool shown = row < first + perScreen;
    if (!shown && pending_.size() >= mostPending) break;
    Cell(row, shown ? TAsk::Shown : TAsk::Ahead);
  }
}

QImage TThumbnailList::Cell(int32_t index, TAsk how) {
  if (!drawEnabled_ || index < 0 || index >= ItemCount()) return {};
  const TListItem& item = Item(index);
  if (item.Node == nullptr) return {};
  try {
    const auto ask = [](const std::function<bool()>& question) { return question && question(); };
    const bool selectedIsRoot = ask(host_.SelectedIsRoot);
    bool asFile = false;
    if (!selectedIsRoot) {
      // A file selected in the tree: its list is not drawn.
      if (!ask(host_.SelectedHasChildren)) return {};
      asFile = true;
    } else {
      asFile = host_.CurrentMask && !host_.CurrentMask().empty() && ask(host_.RootHasChildren);
    }
    const auto request = [&](const std::string& path) {
      if (how == TAsk::Post) {
        QCoreApplication::postEvent(this, new TThumbnailRequestEvent(path, index));
      } else {
        Request(path, index, how == TAsk::Shown);
      }
    };
    if (!asFile) {
      // The project itself: its thumbnail file, when there is one.
      const std::string thumbnail = host_.ProjectThumbnailPath ? host_.ProjectThumbnailPath() : std::string();
      if (!FileExists(thumbnail)) return {};
      if (const QImage* cached = cache_->Find(thumbnail)) return *cached;
      request(thumbnail);
      return CellPlaceholder(TPlaceholderKind::Folder, thumbSizeIndex_);
    }
    const std::string& caption = item.Caption;
    const auto is = [&](const std::function<bool(const std::string&)>& test) { return test && test(caption); };
    if (KindExtension(caption).empty() || is(host_.IsHostFolder)) {
      return CellPlaceholder(TPlaceholderKind::Folder, thumbSizeIndex_);
    }
    if (is(host_.IsPicture)) {
      const std::string path = host_.NodePath ? host_.NodePath(item.Node) : std::string();
      if (const QImage* cached = cache_->Find(path)) return *cached;
      // A picture that cannot be decoded keeps an empty cell.
      if (failed_.contains(ThumbnailKey(path))) return {};
      request(path);
      return CellPlaceholder(TPlaceholderKind::Picture, thumbSizeIndex_);
    }
    TPlaceholderKind kind = TPlaceholderKind::Unknown;
    if (is(host_.IsAudioOrVideo)) {
      kind = TPlaceholderKind::Media;
    } else if (IsFlashFile(caption)) {
      kind = TPlaceholderKind::Flash;
    } else if (IsDocumentFile(caption)) {
      kind = TPlaceholderKind::Document;
    } else if (IsArchiveFile(caption)) {
      kind = TPlaceholderKind::Archive;
    } else if (IsProgramFile(caption)) {
      kind = TPlaceholderKind::Program;
    }
    return CellPlaceholder(kind, thumbSizeIndex_);
  } catch (const std::exception&) {
    LogFailure(kDrawFailed);
    return {};
  }
}

void TThumbnailList::ThumbnailRequest(const std::string& path, int32_t itemIndex) {
  // The request of a cell drawn: it is shown.
  Request(path, itemIndex, true);
}

void TThumbnailList::Request(const std::string& path, int32_t itemIndex, bool shown) {
  const std::string key = ThumbnailKey(path);
  // One thumbnail per file: a request for a key that is cached, on its way
  // or known to fail adds nothing (but a cell shown now may wait for it).
  if (const auto found = pending_.find(key); found != pending_.end()) {
    if (shown && !found->second.Shown) {
      found->second.Shown = true;
      ++shownPending_;
    }
    return;
  }
  if (cache_->Find(path) != nullptr || failed_.contains(key)) return;
  if (!FileExists(path)) return;
  TThumbnailJob job;
  job.Generation = generation_;
  job.Path = path;
  job.ItemIndex = itemIndex;
  job.CellBounds = cellBounds_;
  double angle = 0;
  if (tables_ != nullptr && tables_->FileMapActive()) {
    try {
      const TStoredThumbnail stored = tables_->LoadFileMapThumbAndAngle(path);
      angle = stored.RotateAngle;
      job.Angle = static_cast<int32_t>(angle);
      job.Stored = QByteArray(stored.Thumb.data(), static_cast<qsizetype>(stored.Thumb.size()));
    } catch (const std::exception& error) {
      LogFailure("AddToCache: cannot read the stored thumbnail of " + path + ": " + error.what());
    }
  }
  pending_.emplace(key, TPending{angle, shown});
  if (shown) ++shownPending_;
  worker_->Submit(std::move(job));
}

void TThumbnailList::OnResult(TThumbnailResult result) {
  if (result.FromFile) {
    ++fileDecodes_;
  } else {
    ++storedDecodes_;
  }
  // The list shows another folder now.
  if (result.Generation != generation_) return;
  const std::string key = ThumbnailKey(result.Path);
  double angle = 0;
  if (const auto found = pending_.find(key); found != pending_.end()) {
    angle = found->second.Angle;
    if (found->second.Shown) --shownPending_;
    pending_.erase(found);
  }
  if (!result.Ok) {
    LogFailure("AddToCache: no thumbnail for " + result.Path + ": " + result.Error);
    failed_.insert(key);
  } else {
    if (result.FromFile && tables_ != nullptr && tables_->FileMapActive()) {
      unstored_.push_back({FileMapId(*tables_), result.Path, std::move(result.StoredBmp), std::move(result.MimeType),
                           result.FileSize, result.Dimensions, angle});
    }
    cache_->Add(result.Path, std::move(result.ListThumbnail));
  }
  // The next screen is made ready before the list is scrolled to it, a few
  // cells at a time: enough to keep the workers busy, no more (each request
  // reads the file map on this thread).
  const size_t busy = 2 * static_cast<size_t>(workers_);
  if (pending_.size() < busy) RequestCells(1, busy);
  // Draw the item that asked again; when sorting moved it since, every
  // visible cell (each answers from the cache).
  const int32_t row = result.ItemIndex;
  const bool same =
      row >= 0 && row < ItemCount() && host_.NodePath && ThumbnailKey(host_.NodePath(Item(row).Node)) == key;
  Invalidate(same ? row : -1);
  // The thumbnails made are stored together, in one transaction, a moment
  // after no cell shown waits for its thumbnail any more (the screen is
  // drawn and the window answers before the file map is written), when
  // nothing more is on its way or a batch has gathered; many gathered are
  // stored at once.
  const bool due = shownPending_ == 0 && (pending_.empty() || unstored_.size() >= kStoreBatch);
  if (!storePosted_ && unstored_.size() >= kMostUnstored) {
    storePosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(kStoreThumbnailsEvent), Qt::LowEventPriority);
  } else if (due && !unstored_.empty() && !storeTimer_->isActive()) {
    storeTimer_->start();
  }
  emit ThumbnailReady(QString::fromStdString(result.Path));
}

void TThumbnailList::StoreThumbnails() {
  storePosted_ = false;
  storeTimer_->stop();
  std::vector<TUnstored> unstored = std::move(unstored_);
  unstored_.clear();
  if (unstored.empty() || tables_ == nullptr || !tables_->FileMapActive()) return;
  std::deque<TStoredThumb> thumbs;  // the entries point at them
  std::vector<TFileMapEntry> entries;
  std::vector<double> turnedBy;  // the rotation each entry's thumbnail shows
  const std::string map = FileMapId(*tables_);
  for (TUnstored& made : unstored) {
    // Another project's file map is open now: its rows are not for it.
    if (made.Map != map) continue;
    // A file renamed or deleted since it was decoded keeps no row under its
    // old name (storing would add one for a file that is not there).
    if (!QFileInfo::exists(QString::fromStdString(made.Path))) continue;
    const TStoredThumb& thumb = thumbs.emplace_back(made.Bmp);
    TFileMapEntry& entry = entries.emplace_back();
    entry.Path = made.Path;
    entry.MIME = made.MimeType;
    entry.Size = made.FileSize;
    entry.Width = made.Dimensions.width;
    entry.Height = made.Dimensions.height;
    entry.Thumb = &thumb;
    entry.Scale = 1.0;
    entry.RotateAngle = 0;
    turnedBy.push_back(made.Angle);
  }
  // The thumbnail shows the rotation it was made with, and the row keeps
  // none of it; a turn given in the viewer while it was being made stays on
  // the row, as if it had come after the thumbnail was stored.
  const auto rotation = [&](const TFileMapEntry& entry, double stored) {
    const double made = turnedBy[static_cast<size_t>(&entry - entries.data())];
    return stored == made ? 0.0 : std::fmod(stored - made, 360.0);
  };
  // A thumbnail that cannot be stored keeps its cell; the next view makes
  // it again. The rows are written away from this thread (a crawl's own
  // rows may be on their way): the screen never waits for them.
  try {
    tables_->WriteFileMapEntries(entries, rotation);
  } catch (const std::exception& error) {
    LogFailure("AddToCache: cannot store " + std::to_string(entries.size()) + " thumbnails: " + error.what());
  }
}

// --- handlers --------------------------------------------------------------------------

void TThumbnailList::ItemClick(int32_t index) {
  if (index < 0 || index >= ItemCount()) return;
  const TListItem& item = Item(index);
  if (KindExtension(item.Caption).empty() || !host_.ShowStatusLine || !host_.NodePath) return;
  host_.ShowStatusLine(host_.NodePath(item.Node));
}

void TThumbnailList::ItemDblClick(int32_t index) {
  if (index < 0 || index >= ItemCount()) return;
  const TListItem item = Item(index);
  const bool hostFolder = host_.IsHostFolder && host_.IsHostFolder(item.Caption);
  if (KindExtension(item.Caption).empty() || hostFolder) {
    if (host_.SelectChildByCaption) host_.SelectChildByCaption(item.Caption);
    return;
  }
  if (host_.SetMapTargetIndex && host_.NodeIndex) host_.SetMapTargetIndex(host_.NodeIndex(item.Node));
  const std::string path = host_.NodePath ? host_.NodePath(item.Node) : std::string();
  const bool running = host_.ProjectRunning && host_.ProjectRunning();
  const std::string url = tables_ != nullptr && tables_->FileMapActive() ? tables_->GetFileMapURL(path) : "";
  if (url.starts_with(kFullImagePrefix) && !running) {
    if (host_.DownloadFullImage) host_.DownloadFullImage();
  } else if (host_.IsSelectedNode && host_.IsSelectedNode(item.Node)) {
    if (host_.OpenByDefaultProgram) host_.OpenByDefaultProgram();
  } else if (host_.SelectNode) {
    host_.SelectNode(item.Node);
  }
}

void TThumbnailList::ItemContextMenu(int32_t index, const QPoint& globalPos) {
  if (index < 0 || index >= ItemCount()) return;
  SelectItem(index);
  contextItem_ = index;
  const TListItem item = Item(index);
  TViewerMenuState state;
  const auto show = [&state](std::initializer_list<int> links, bool visible) {
    for (const int link : links) {
      state.Visible[static_cast<size_t>(link)] = visible;
      state.Changed[static_cast<size_t>(link)] = true;
    }
  };
  const auto setTarget = [this](int32_t target) {
    if (host_.SetMapTargetIndex) host_.SetMapTargetIndex(target);
  };
  const bool picture = !KindExtension(item.Caption).empty() && host_.IsPicture && host_.IsPicture(item.Caption);
  if (picture) {
    setTarget(host_.NodeIndex ? host_.NodeIndex(item.Node) : -1);
    const std::string path = host_.NodePath ? host_.NodePath(item.Node) : std::string();
    const std::string url = tables_ != nullptr && tables_->FileMapActive() ? tables_->GetFileMapURL(path) : "";
    const bool fullImage = url.starts_with(kFullImagePrefix);
    show({kMenuZoomIn, kMenuZoomOut, kMenuRotateLeft, kMenuRotateRight, kMenuOpen, kMenuProperties}, true);
    show({kMenuDownloadFullImage, kMenuDownloadAllFullImages}, fullImage);
    show({kMenuCopySettings}, false);
  } else {
    const int32_t root = host_.RootIndex ? host_.RootIndex() : -1;
    const int32_t own = host_.NodeIndex ? host_.NodeIndex(item.Node) : -1;
    const bool showsRoot = own >= 0 && own == root;
    setTarget(showsRoot ? root : host_.ChildIndexByCaption ? host_.ChildIndexByCaption(item.Caption) : -1);
    show({kMenuProperties}, true);
    show({kMenuDownloadFullImage}, !showsRoot);
    show({kMenuZoomIn, kMenuZoomOut, kMenuRotateLeft, kMenuRotateRight, kMenuOpen, kMenuDownloadAllFullImages,
          kMenuCopySettings},
         false);
  }
  state.DownloadsEnabled = !(host_.ProjectRunning && host_.ProjectRunning());
  if (host_.ShowViewerMenu) host_.ShowViewerMenu(state, globalPos);
}

bool TThumbnailList::KeyAction(int key, Qt::KeyboardModifiers modifiers) {
  const auto run = [](const std::function<void()>& command) {
    if (command) command();
    return true;
  };
  // Open and Properties act on the current item's node; Rename and Delete
  // read any target of 0 or more as "the list's selected items".
  const auto target = [this](bool currentNode) {
    if (!host_.SetMapTargetIndex) return;
    int32_t index = 1;
    const int row = listView_->currentIndex().row();
    if (currentNode && row >= 0 && row < ItemCount() && host_.NodeIndex) index = host_.NodeIndex(Item(row).Node);
    host_.SetMapTargetIndex(index);
  };
  const bool keypad = modifiers & Qt::KeypadModifier;
  switch (key) {
    case Qt::Key_F2:
      target(false);
      return run(host_.Rename);
    case Qt::Key_Delete:
      target(false);
      return run(host_.Delete);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      target(true);
      return run(modifiers & Qt::AltModifier ? host_.Properties : host_.OpenByDefaultProgram);
    case Qt::Key_Plus:
      if (!keypad) return false;
      if (host_.ZoomInEnabled && !host_.ZoomInEnabled()) return true;
      return run(host_.ZoomIn);
    case Qt::Key_Minus:
      if (!keypad) return false;
      if (host_.ZoomOutEnabled && !host_.ZoomOutEnabled()) return true;
      return run(host_.ZoomOut);
    default:
      return false;
  }
}

bool TThumbnailList::event(QEvent* event) {
  if (event->type() == kThumbnailRequestEvent) {
    auto* request = static_cast<TThumbnailRequestEvent*>(event);
    ThumbnailRequest(request->Path, request->Item);
    return true;
  }
  if (event->type() == kStoreThumbnailsEvent) {
    StoreThumbnails();
    return true;
  }
  if (event->type() == kThumbnailResultEvent) {
    OnResult(std::move(static_cast<TThumbnailResultEvent*>(event)->Result));
    return true;
  }
  return QWidget::event(event);
}

bool TThumbnailList::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == listView_ || watched == reportView_)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (KeyAction(key->key(), key->modifiers())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

int32_t TThumbnailList::ViewRow(const QModelIndex& index) const {
  return index.isValid() ? index.row() : -1;
}

}  // namespace vt::ui
