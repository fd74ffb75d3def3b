// TThumbnailGrid: the thumbnail list's view, a grid of cells of one size
// filled row by row, left to right, as many to a row as the viewport's width
// holds (at least one). A cell's place follows from its row number alone, so
// adding, removing or reordering items lays nothing out: the view only sets
// its scroll range and paints the cells that show.
//
// What a person does with it is what an icon list offers: a click selects,
// Ctrl toggles, Shift selects the items from the anchor to the one clicked
// in reading order, a drag from any point selects the cells its band
// touches (the band is drawn); the arrow keys move by a cell and a row,
// Home/End and Page Up/Down as in a list. The delegate paints each cell.
//
// Main thread only.
#pragma once

#include <QAbstractItemView>
#include <QRect>
#include <QSize>

namespace vt::ui {

class TThumbnailGrid : public QAbstractItemView {
  Q_OBJECT

 public:
  explicit TThumbnailGrid(QWidget* parent = nullptr);

  // The size of every cell.
  QSize CellSize() const { return cell_; }
  void SetCellSize(const QSize& size);
  // Cells to a row at the viewport's width now.
  int Columns() const;
  // The rectangle of a row's cell in the content (unscrolled).
  QRect CellRect(int row) const;

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void reset() override;

 private:
  int Count() const;
  // The row whose cell holds a content point; -1 for none.
  int RowAt(const QPoint& content) const;
  // The rows whose cells a content rectangle touches, in a selection.
  QItemSelection CellsIn(const QRect& content) const;
  // Paints again after the model changed the number of rows.
  void RowsChanged();

  QSize cell_{160, 185};
  QPoint pressed_;  // where the left button went down, in content points
  QRect band_;      // the drag selection's band in content points; empty for none
};

}  // namespace vt::ui
