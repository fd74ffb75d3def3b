#include "ui/main/results/thumbnail_list.h"

#include <QEvent>
#include <QImage>
#include <QListView>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/main/results/thumbnail_worker.h"

namespace vt::ui {

class TThumbnailListModel {
 public:
  std::vector<TListItem> items;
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
  listView_ = new QListView(stack_);
  reportView_ = new QTreeView(stack_);
  stack_->addWidget(listView_);
  stack_->addWidget(reportView_);
  worker_ = std::make_unique<TThumbnailWorker>(workers <= 0 ? 1 : workers, [](TThumbnailResult) {});
}

TThumbnailList::~TThumbnailList() {
  worker_.reset();
}

void TThumbnailList::SetHost(TThumbnailListHost host) {
  host_ = std::move(host);
}
void TThumbnailList::SetTables(TResultsTables* tables) {
  tables_ = tables;
}
void TThumbnailList::BeginUpdate() {}
void TThumbnailList::EndUpdate() {}
void TThumbnailList::Clear() {
  model_->items.clear();
}
int32_t TThumbnailList::AddItem(const TListItem& item) {
  model_->items.push_back(item);
  return static_cast<int32_t>(model_->items.size()) - 1;
}
int32_t TThumbnailList::ItemCount() const {
  return static_cast<int32_t>(model_->items.size());
}
const TListItem& TThumbnailList::Item(int32_t index) const {
  return model_->items.at(static_cast<size_t>(index));
}
int32_t TThumbnailList::IndexOfNode(TMapNodeRef) const {
  return -1;
}
void TThumbnailList::SetThumbDrawEnabled(bool enabled) {
  drawEnabled_ = enabled;
}
void TThumbnailList::SetViewMode(TListViewMode mode) {
  viewMode_ = mode;
}
void TThumbnailList::SetThumbSizeIndex(int32_t index) {
  thumbSizeIndex_ = index;
}
int32_t TThumbnailList::CellWidth() const {
  return 150;
}
int32_t TThumbnailList::CellHeight() const {
  return 150;
}
void TThumbnailList::SetCellBounds(int32_t, int32_t) {}
QSize TThumbnailList::CellSize() const {
  return {160, 185};
}
void TThumbnailList::SetAutoSort(bool on) {
  autoSort_ = on;
}
void TThumbnailList::Sort(int32_t column, TSortDirection direction) {
  sortColumn_ = column;
  sortDirection_ = direction;
}
std::vector<int32_t> TThumbnailList::SelectedItems() const {
  return {};
}
std::vector<TMapNodeRef> TThumbnailList::SelectedNodes() const {
  return {};
}
void TThumbnailList::SelectItem(int32_t) {}
void TThumbnailList::Invalidate(int32_t) {}
void TThumbnailList::ClearThumbnailCache() {}
QImage TThumbnailList::CellImage(int32_t) {
  return {};
}
void TThumbnailList::ThumbnailRequest(const std::string&, int32_t) {}
void TThumbnailList::ItemClick(int32_t) {}
void TThumbnailList::ItemDblClick(int32_t) {}
void TThumbnailList::ItemContextMenu(int32_t, const QPoint&) {}
bool TThumbnailList::KeyAction(int, Qt::KeyboardModifiers) {
  return false;
}
bool TThumbnailList::event(QEvent* event) {
  return QWidget::event(event);
}
bool TThumbnailList::eventFilter(QObject* watched, QEvent* event) {
  return QWidget::eventFilter(watched, event);
}
void TThumbnailList::OnResult(TThumbnailResult) {}
int32_t TThumbnailList::ViewRow(const QModelIndex&) const {
  return -1;
}

}  // namespace vt::ui
