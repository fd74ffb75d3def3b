/*
 * Places, hit-tests, selects and paints equal-sized cells by arithmetic on the row number, so no
 * per-item layout is stored. CellRect and RowAt convert between rows and content points; the
 * scroll bar values are the offset between content and viewport coordinates. The column count is
 * worked out anew from the viewport width at each use, so a change of width, cell size or row
 * count has to be followed by updateGeometries and a repaint. Mouse handlers keep the drag band in
 * content points, and setSelection reads the view's state to tell a band from a run of items.
 */
#include "ui/main/results/thumbnail_grid.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionRubberBand>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <climits>
#include <cstdint>

namespace vt::ui {

TThumbnailGrid::TThumbnailGrid(QWidget* parent) : QAbstractItemView(parent) {
  setVerticalScrollMode(ScrollPerPixel);
  setHorizontalScrollMode(ScrollPerPixel);
  setSelectionMode(ExtendedSelection);
}

void TThumbnailGrid::SetCellSize(const QSize& size) {
  // Other methods divide by the cell's width and height, so neither may reach zero.
  const QSize cell(std::max(size.width(), 1), std::max(size.height(), 1));
  if (cell == cell_) return;
  cell_ = cell;
  updateGeometries();
  viewport()->update();
}

int TThumbnailGrid::Count() const {
  // Without a model the count is 0, which makes RowAt answer -1 and keeps indexAt from using a
  // null model.
  return model() != nullptr ? model()->rowCount(rootIndex()) : 0;
}

int TThumbnailGrid::Columns() const {
  // At least one column, since callers divide by the result. A viewport 225 wide with cells 50
  // wide gives 4 columns and a blank strip of 25 at the right.
  return std::max(1, viewport()->width() / cell_.width());
}

QRect TThumbnailGrid::CellRect(int row) const {
  const int columns = Columns();
  return {QPoint(row % columns * cell_.width(), row / columns * cell_.height()), cell_};
}

int TThumbnailGrid::RowAt(const QPoint& content) const {
  // Integer division rounds toward zero: x = -10 would otherwise count as column 0.
  if (content.x() < 0 || content.y() < 0) return -1;
  const int columns = Columns();
  const int column = content.x() / cell_.width();
  // Without this a point in the strip right of 4 columns would give column 4, which is the first
  // cell of the next line.
  if (column >= columns) return -1;
  const int64_t row = int64_t{content.y() / cell_.height()} * columns + column;
  return row < Count() ? static_cast<int>(row) : -1;
}

QRect TThumbnailGrid::visualRect(const QModelIndex& index) const {
  // The index's column is not looked at: every column of a row shares the one cell.
  if (!index.isValid() || index.parent() != rootIndex() || index.row() >= Count()) return {};
  return CellRect(index.row()).translated(-horizontalOffset(), -verticalOffset());
}

QModelIndex TThumbnailGrid::indexAt(const QPoint& point) const {
  const int row = RowAt(point + QPoint(horizontalOffset(), verticalOffset()));
  return row >= 0 ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

void TThumbnailGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.row() >= Count()) return;
  const QRect cell = CellRect(index.row());
  const QSize area = viewport()->size();
  QScrollBar* vertical = verticalScrollBar();
  const int top = verticalOffset();
  switch (hint) {
    case PositionAtTop:
      vertical->setValue(cell.top());
      break;
    case PositionAtBottom:
      // QRect::bottom() is the last pixel inside, hence the + 1. A cell from 120 to 179 in a
      // viewport 120 high gives 180 - 120 = 60. The scroll bar itself keeps the value within its
      // range.
      vertical->setValue(cell.bottom() + 1 - area.height());
      break;
    case PositionAtCenter:
      vertical->setValue(cell.center().y() - area.height() / 2);
      break;
    case EnsureVisible:
      // A cell taller than the viewport is aligned by its top, as it cannot fit whole.
      if (cell.top() < top || cell.height() > area.height()) {
        vertical->setValue(cell.top());
      } else if (cell.bottom() >= top + area.height()) {
        vertical->setValue(cell.bottom() + 1 - area.height());
      }
      break;
  }
  QScrollBar* horizontal = horizontalScrollBar();
  const int left = horizontalOffset();
  // The hint governs only the vertical position; sideways the view moves just enough to show the
  // cell, or its left edge when it is too wide.
  if (cell.left() < left || cell.width() > area.width()) {
    horizontal->setValue(cell.left());
  } else if (cell.right() >= left + area.width()) {
    horizontal->setValue(cell.right() + 1 - area.width());
  }
}

// Only picks the target index; the base view's key handling makes it current and applies the
// modifiers to the selection.
QModelIndex TThumbnailGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int count = Count();
  if (count == 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return model()->index(0, 0, rootIndex());
  const int row = current.row();
  const int columns = Columns();
  const int column = row % columns;
  // The last row of this column.
  const int lastInColumn = (count - 1 - column) / columns * columns + column;
  // A page is whole lines times columns, so paging keeps the column. It is at least one line, or a
  // viewport lower than a cell would make the page keys do nothing.
  const int pageRows = std::max(1, viewport()->height() / cell_.height()) * columns;
  int next = row;
  switch (action) {
    case MoveLeft:
      if (column > 0) next = row - 1;
      break;
    case MoveRight:
      if (column + 1 < columns && row + 1 < count) next = row + 1;
      break;
    case MoveUp:
      if (row >= columns) next = row - columns;
      break;
    case MoveDown:
      // No move when the place below is empty: with ten items in 4 columns, row 6 would go to 10
      // and so stays.
      if (row + columns < count) next = row + columns;
      break;
    case MovePageUp:
      // The column number is also the first row of that column: from row 6 with a page of 8,
      // max(-2, 2) stops at 2.
      next = std::max(row - pageRows, column);
      break;
    case MovePageDown:
      // With ten items in 4 columns, row 2 has lastInColumn (9 - 2) / 4 * 4 + 2 = 6, so a page of
      // 8 stops at 6 rather than running to 10.
      next = std::min(row + pageRows, lastInColumn);
      break;
    case MoveHome:
      next = 0;
      break;
    case MoveEnd:
      next = count - 1;
      break;
    case MoveNext:
      // Next and Previous run on across line ends, where Left and Right stop.
      next = std::min(row + 1, count - 1);
      break;
    case MovePrevious:
      next = std::max(row - 1, 0);
      break;
  }
  return model()->index(next, 0, rootIndex());
}

int TThumbnailGrid::horizontalOffset() const {
  return horizontalScrollBar()->value();
}

int TThumbnailGrid::verticalOffset() const {
  return verticalScrollBar()->value();
}

bool TThumbnailGrid::isIndexHidden(const QModelIndex&) const {
  return false;
}

QItemSelection TThumbnailGrid::CellsIn(const QRect& content) const {
  QItemSelection cells;
  const int count = Count();
  const int columns = Columns();
  // A drag up or to the left arrives with negative width or height.
  const QRect area = content.normalized();
  // An area wholly left of or above the content must leave here, because the clamping to 0 below
  // would make it touch the first column or line.
  if (count == 0 || area.right() < 0 || area.bottom() < 0) return cells;
  const int firstColumn = std::max(area.left(), 0) / cell_.width();
  const int lastColumn = std::min(area.right() / cell_.width(), columns - 1);
  const int firstLine = std::max(area.top(), 0) / cell_.height();
  const int lastLine = std::min(area.bottom() / cell_.height(), (count - 1) / columns);
  // The area lies wholly in the blank strip right of the last column.
  if (firstColumn > lastColumn) return cells;
  const QModelIndex root = rootIndex();
  const int lastColumnOfModel = model()->columnCount(root) - 1;
  for (int line = firstLine; line <= lastLine; ++line) {
    const int first = line * columns + firstColumn;
    const int last = std::min(line * columns + lastColumn, count - 1);
    if (first > last) break;
    // One range per line, spanning all the model's columns so that the selection model counts the
    // items as whole rows.
    cells.select(model()->index(first, 0, root), model()->index(last, lastColumnOfModel, root));
  }
  return cells;
}

void TThumbnailGrid::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  if (selectionModel() == nullptr || model() == nullptr) return;
  const QPoint offset(horizontalOffset(), verticalOffset());
  QItemSelection selection;
  if (state() == DragSelectingState) {
    // A band: the cells it touches.
    selection = CellsIn(rect.translated(offset));
  } else {
    // A click, or Shift with a click or a key: the items from one end to
    // the other in reading order.
    const int from = RowAt(rect.topLeft() + offset);
    // The corners are the two ends as given and must not be normalized. From row 3 to row 4 in 4
    // columns the run goes down and left; normalized corners would fall on rows 0 and 7.
    const int to = rect.width() == 1 && rect.height() == 1 ? from : RowAt(rect.bottomRight() + offset);
    if (from >= 0 && to >= 0) {
      const QModelIndex root = rootIndex();
      selection.select(model()->index(std::min(from, to), 0, root),
                       model()->index(std::max(from, to), model()->columnCount(root) - 1, root));
    }
  }
  // An empty selection is passed on too, so that a command that clears still clears.
  selectionModel()->select(selection, command);
}

QRegion TThumbnailGrid::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const int columns = Columns();
  const int width = columns * cell_.width();
  const QRect shown = viewport()->rect().translated(horizontalOffset(), verticalOffset());
  for (const QItemSelectionRange& range : selection) {
    // The remaining geometry is in content coordinates, clipped to the shown part and moved to the
    // viewport at the end.
    if (range.parent() != rootIndex() || !range.isValid()) continue;
    const int first = range.top();
    const int last = range.bottom();
    const QRect head = CellRect(first);
    const QRect tail = CellRect(last);
    if (head.top() == tail.top()) {
      region += QRect(head.topLeft(), tail.bottomRight()).intersected(shown);
      continue;
    }
    // A run over several lines is up to three rectangles: the first line from its first cell, the
    // full lines between, the last line up to its last cell. Rows 2 to 9 in 4 columns of 50x60
    // give (100, 0, 100x60), (0, 60, 200x60) and (0, 120, 100x60).
    region += QRect(head.left(), head.top(), width - head.left(), cell_.height()).intersected(shown);
    region += QRect(0, head.bottom() + 1, width, tail.top() - head.bottom() - 1).intersected(shown);
    region += QRect(0, tail.top(), tail.right() + 1, cell_.height()).intersected(shown);
  }
  return region.translated(-horizontalOffset(), -verticalOffset());
}

void TThumbnailGrid::updateGeometries() {
  const QSize area = viewport()->size();
  const int columns = Columns();
  // Rounds up so a short last line counts: ten items in 4 columns make 13 / 4 = 3 lines.
  const int64_t lines = (int64_t{Count()} + columns - 1) / columns;
  const int64_t height = lines * cell_.height();
  QScrollBar* vertical = verticalScrollBar();
  vertical->setSingleStep(cell_.height());
  vertical->setPageStep(area.height());
  // Computed in 64 bits and then clamped to what the scroll bar's int holds; content that fits
  // gives a range of 0.
  vertical->setRange(0, static_cast<int>(std::clamp<int64_t>(height - area.height(), 0, INT_MAX)));
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setSingleStep(cell_.width());
  horizontal->setPageStep(area.width());
  // Above 0 only when a single cell is wider than the viewport, since otherwise the columns are
  // chosen to fit.
  horizontal->setRange(0, std::max(columns * cell_.width() - area.width(), 0));
  QAbstractItemView::updateGeometries();
}

void TThumbnailGrid::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const int count = Count();
  const QPoint offset(horizontalOffset(), verticalOffset());
  if (count > 0) {
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const QStyle::State state = base.state;
    const bool enabled = (state & QStyle::State_Enabled) != 0;
    const bool focus = (hasFocus() || viewport()->hasFocus()) && currentIndex().isValid();
    const QModelIndex current = currentIndex();
    const QItemSelectionModel* selections = selectionModel();
    const QRect area = event->rect().translated(offset);
    const int columns = Columns();
    const int firstLine = std::max(area.top(), 0) / cell_.height();
    // Not capped by the item count; the breaks in the loop end it after the last item.
    const int lastLine = std::max(area.bottom(), 0) / cell_.height();
    const int firstColumn = std::max(area.left(), 0) / cell_.width();
    const int lastColumn = std::min(std::max(area.right(), 0) / cell_.width(), columns - 1);
    const QModelIndex root = rootIndex();
    for (int line = firstLine; line <= lastLine; ++line) {
      for (int column = firstColumn; column <= lastColumn; ++column) {
        const int64_t row = int64_t{line} * columns + column;
        if (row >= count) break;
        const QModelIndex index = model()->index(static_cast<int>(row), 0, root);
        // A fresh copy for each cell, so one item's state and palette do not carry over to the
        // next.
        QStyleOptionViewItem option = base;
        option.rect = CellRect(static_cast<int>(row)).translated(-offset);
        option.state = state;
        if (selections != nullptr && selections->isSelected(index)) option.state |= QStyle::State_Selected;
        // In a disabled view the base option already holds for all cells; only in an enabled one
        // can a single item differ.
        if (enabled) {
          QPalette::ColorGroup group = QPalette::Normal;
          if ((model()->flags(index) & Qt::ItemIsEnabled) == 0) {
            option.state &= ~QStyle::State_Enabled;
            group = QPalette::Disabled;
          }
          option.palette.setCurrentColorGroup(group);
        }
        if (focus && index == current) option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
      }
      if (int64_t{line} * columns >= count) break;
    }
  }
  if (!band_.isEmpty()) {
    QStyleOptionRubberBand option;
    option.initFrom(this);
    option.shape = QRubberBand::Rectangle;
    option.opaque = false;
    // Cutting a long band 16 pixels outside the viewport keeps its far edges out of sight.
    // Scrolled by 600, a band starting at 5 has its top at -595, cut to -16, so no false border
    // shows at the view's edge.
    option.rect = band_.translated(-offset).intersected(viewport()->rect().adjusted(-16, -16, 16, 16));
    painter.save();
    style()->drawControl(QStyle::CE_RubberBand, &option, &painter);
    painter.restore();
  }
}

void TThumbnailGrid::resizeEvent(QResizeEvent* event) {
  QAbstractItemView::resizeEvent(event);
  // The cells flow again to the new width.
  updateGeometries();
  viewport()->update();
}

void TThumbnailGrid::mousePressEvent(QMouseEvent* event) {
  // Kept in content points, so the band stays anchored to the same place when the view scrolls
  // during the drag.
  pressed_ = event->position().toPoint() + QPoint(horizontalOffset(), verticalOffset());
  QAbstractItemView::mousePressEvent(event);
}

void TThumbnailGrid::mouseMoveEvent(QMouseEvent* event) {
  QAbstractItemView::mouseMoveEvent(event);
  if (!(event->buttons() & Qt::LeftButton) || selectionMode() == SingleSelection || selectionMode() == NoSelection ||
      selectionModel() == nullptr) {
    return;
  }
  const QPoint point = event->position().toPoint();
  const QPoint offset(horizontalOffset(), verticalOffset());
  if (!indexAt(point).isValid()) {
    // A band over no cell: the base view selects only while over one.
    setState(DragSelectingState);
    // The state has to be set before this call: setSelection would otherwise take the rectangle as
    // a run between two items, and a point over no cell would select nothing.
    setSelection(QRect(pressed_ - offset, point), selectionCommand(QModelIndex(), event));
  }
  if (state() != DragSelectingState) return;
  const QRect band = QRect(pressed_, point + offset).normalized();
  // Covers the old band as well as the new, so a shrinking band leaves no outline behind.
  viewport()->update(band.united(band_).translated(-offset).adjusted(-1, -1, 1, 1));
  band_ = band;
}

void TThumbnailGrid::mouseReleaseEvent(QMouseEvent* event) {
  QAbstractItemView::mouseReleaseEvent(event);
  if (band_.isEmpty()) return;
  // Has to come before band_ is emptied, as the area to repaint is taken from it.
  viewport()->update(band_.translated(-horizontalOffset(), -verticalOffset()).adjusted(-1, -1, 1, 1));
  band_ = QRect();
}

void TThumbnailGrid::RowsChanged() {
  updateGeometries();
  viewport()->update();
}

void TThumbnailGrid::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  if (parent == rootIndex()) RowsChanged();
}

void TThumbnailGrid::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  // Count() still includes the rows at this point. The queued call has this view as its context,
  // so Qt drops it if the view is destroyed first.
  QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
  // The rows go after this: the scroll range follows once they have.
  if (parent == rootIndex())
    QMetaObject::invokeMethod(
        this, [this] { RowsChanged(); }, Qt::QueuedConnection);
}

void TThumbnailGrid::reset() {
  QAbstractItemView::reset();
  RowsChanged();
}

}  // namespace vt::ui
