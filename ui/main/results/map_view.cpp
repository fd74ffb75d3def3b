#include "ui/main/results/map_view.h"

#include <QScrollBar>
#include <algorithm>

namespace vt::ui {

namespace {

// Rows deeper than this share the last sibling bit.
constexpr int kSiblingBits = 64;

}  // namespace

TMapView::TMapView(QWidget* parent) : QTreeWidget(parent) {}

TMapView::TShown TMapView::Shown() const {
  TShown shown;
  shown.X = horizontalScrollBar()->value();
  shown.Y = verticalScrollBar()->value();
  const int bottom = viewport()->height();
  const QAbstractItemModel* rows = model();
  for (QModelIndex index = indexAt(QPoint(0, 0)); index.isValid(); index = indexBelow(index)) {
    const QRect place = visualRect(index);
    if (place.top() >= bottom) break;
    TShownRow row;
    row.Item = index.internalPointer();
    row.Top = place.top();
    row.Children = rows->hasChildren(index);
    row.Open = isExpanded(index);
    int bit = 0;
    for (QModelIndex at = index; at.isValid(); at = at.parent()) {
      if (at.row() + 1 < rows->rowCount(at.parent())) row.Siblings |= quint64{1} << bit;
      bit = std::min(bit + 1, kSiblingBits - 1);
    }
    shown.Rows.push_back(row);
  }
  return shown;
}

void TMapView::doItemsLayout() {
  QWidget* port = viewport();
  if (!isVisible() || !port->updatesEnabled()) {
    QTreeWidget::doItemsLayout();
    return;
  }
  // The tree view repaints its whole viewport after every layout: held off
  // here (the attribute alone, which unlike turning updates off and on asks
  // for no paint), and asked for when the screen would change.
  port->setAttribute(Qt::WA_UpdatesDisabled, true);
  QTreeWidget::doItemsLayout();
  port->setAttribute(Qt::WA_UpdatesDisabled, false);
  if (Shown() != painted_) port->update();
}

void TMapView::paintEvent(QPaintEvent* event) {
  QTreeWidget::paintEvent(event);
  painted_ = Shown();
}

}  // namespace vt::ui
