// The thumbnail grid as a person uses it: cells placed by their row at the
// viewport's width, the keys that move between them, clicks and bands that
// select, and a scroll range that follows the model's rows.
#include "ui/main/results/thumbnail_grid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <memory>
#include <vector>

namespace vt::ui {
namespace {

constexpr int kCellWidth = 50;
constexpr int kCellHeight = 60;

class ThumbnailGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = std::make_unique<QStandardItemModel>();
    Fill(10);
    grid_ = std::make_unique<TThumbnailGrid>();
    grid_->setModel(model_.get());
    grid_->SetCellSize({kCellWidth, kCellHeight});
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_->show();
    SetColumns(4, 2);
  }

  void Fill(int count) {
    for (int i = model_->rowCount(); i < count; ++i) model_->appendRow(new QStandardItem(QString::number(i)));
  }

  // Sizes the view so that its viewport holds `columns` cells and a bit
  // more, and `lines` rows of cells.
  void SetColumns(int columns, int lines) {
    const QSize frame = grid_->size() - grid_->viewport()->size();
    grid_->resize(frame + QSize(columns * kCellWidth + kCellWidth / 2, lines * kCellHeight));
    QApplication::processEvents();
    ASSERT_EQ(grid_->Columns(), columns);
  }

  QPoint Centre(int row) const { return grid_->visualRect(model_->index(row, 0)).center(); }

  std::vector<int> Selected() const {
    std::vector<int> rows;
    for (int row = 0; row < model_->rowCount(); ++row) {
      if (grid_->selectionModel()->isSelected(model_->index(row, 0))) rows.push_back(row);
    }
    return rows;
  }

  std::unique_ptr<QStandardItemModel> model_;
  std::unique_ptr<TThumbnailGrid> grid_;
};

TEST_F(ThumbnailGridTest, CellsFlowRowByRowAtTheViewportsWidth) {
  struct TCase {
    int Columns, Row;
    QPoint TopLeft;
  };
  const TCase cases[] = {
      {4, 0, {0, 0}},  {4, 3, {150, 0}}, {4, 4, {0, 60}},  {4, 9, {50, 120}},
      {3, 3, {0, 60}}, {3, 9, {0, 180}}, {1, 9, {0, 540}}, {7, 9, {100, 60}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Columns << " columns, row " << c.Row);
    SetColumns(c.Columns, 2);
    const QModelIndex index = model_->index(c.Row, 0);
    EXPECT_EQ(grid_->visualRect(index), QRect(c.TopLeft, QSize(kCellWidth, kCellHeight)));
    EXPECT_EQ(grid_->indexAt(c.TopLeft + QPoint(kCellWidth - 1, kCellHeight - 1)), index);
  }
  // Past the last cell of the last line, and right of the last column: no
  // item.
  SetColumns(4, 2);
  EXPECT_FALSE(grid_->indexAt(QPoint(2 * kCellWidth + 1, 2 * kCellHeight + 1)).isValid());
  EXPECT_FALSE(grid_->indexAt(QPoint(4 * kCellWidth + 1, 1)).isValid());
  // Scrolled: places move up by the scroll.
  grid_->verticalScrollBar()->setValue(kCellHeight);
  EXPECT_EQ(grid_->visualRect(model_->index(4, 0)).topLeft(), QPoint(0, 0));
  EXPECT_EQ(grid_->indexAt(QPoint(1, 1)), model_->index(4, 0));
}

TEST_F(ThumbnailGridTest, KeysMoveByACellARowAndAPage) {
  // Four to a row, two rows to a screen; ten items:
  //   0 1 2 3
  //   4 5 6 7
  //   8 9
  struct TCase {
    int From;
    Qt::Key Key;
    int To;
  };
  const TCase cases[] = {
      {5, Qt::Key_Right, 6},    {3, Qt::Key_Right, 3},  {9, Qt::Key_Right, 9},  {5, Qt::Key_Left, 4},
      {4, Qt::Key_Left, 4},     {5, Qt::Key_Down, 9},   {6, Qt::Key_Down, 6},   {5, Qt::Key_Up, 1},
      {2, Qt::Key_Up, 2},       {6, Qt::Key_Home, 0},   {1, Qt::Key_End, 9},    {1, Qt::Key_PageDown, 9},
      {2, Qt::Key_PageDown, 6}, {9, Qt::Key_PageUp, 1}, {6, Qt::Key_PageUp, 2},
  };
  grid_->setFocus();
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.From << " key " << c.Key);
    grid_->setCurrentIndex(model_->index(c.From, 0));
    QTest::keyClick(grid_.get(), c.Key);
    EXPECT_EQ(grid_->currentIndex().row(), c.To);
  }
  // The current item is scrolled into view.
  grid_->setCurrentIndex(model_->index(0, 0));
  QTest::keyClick(grid_.get(), Qt::Key_End);
  EXPECT_TRUE(grid_->viewport()->rect().contains(grid_->visualRect(model_->index(9, 0))));
}

TEST_F(ThumbnailGridTest, ClicksShiftAndBandsSelectAsAPersonExpects) {
  QWidget* viewport = grid_->viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, Centre(2));
  EXPECT_EQ(Selected(), std::vector<int>({2}));
  // Shift: from the anchor to the item clicked in reading order, across
  // the end of a row.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, Centre(5));
  EXPECT_EQ(Selected(), std::vector<int>({2, 3, 4, 5}));
  // Shift with a key extends from the same anchor.
  QTest::keyClick(grid_.get(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(Selected(), std::vector<int>({2, 3, 4}));
  // Ctrl toggles one item, leaving the others.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, Centre(3));
  EXPECT_EQ(Selected(), std::vector<int>({2, 4}));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, Centre(7));
  EXPECT_EQ(Selected(), std::vector<int>({7}));

  // A band dragged from beside the cells (no item under the press) selects
  // the cells it touches, and follows the pointer also where it ends over
  // no item (past the last item): columns 2 and 3 of the three rows.
  SetColumns(4, 3);
  const QPoint start(4 * kCellWidth + 5, 5);
  const QPoint end(2 * kCellWidth + 5, 2 * kCellHeight + 5);
  QTest::mousePress(viewport, Qt::LeftButton, {}, start);
  for (const QPoint& to : {QPoint(3 * kCellWidth, 30), QPoint(kCellWidth + 5, kCellHeight + 5), end}) {
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
  }
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
  EXPECT_EQ(Selected(), std::vector<int>({2, 3, 6, 7}));
}

TEST_F(ThumbnailGridTest, TheScrollRangeFollowsTheRows) {
  QScrollBar* bar = grid_->verticalScrollBar();
  const int page = grid_->viewport()->height();
  EXPECT_EQ(bar->maximum(), 3 * kCellHeight - page);
  Fill(40);
  EXPECT_EQ(bar->maximum(), 10 * kCellHeight - page);
  model_->removeRows(4, 36);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 0; }, 20000));
  model_->clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 0 && grid_->model()->rowCount() == 0; }, 20000));
  Fill(9);
  EXPECT_EQ(bar->maximum(), 3 * kCellHeight - page);
  // A narrower view holds fewer to a row and scrolls further.
  SetColumns(2, 2);
  EXPECT_EQ(bar->maximum(), 5 * kCellHeight - grid_->viewport()->height());
}

}  // namespace
}  // namespace vt::ui
