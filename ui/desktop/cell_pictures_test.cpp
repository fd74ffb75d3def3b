/*
 * Compares item views painted through TCellPictureDelegate with the same views painted by a plain
 * QStyledItemDelegate, pixel for pixel, and checks the delegate's Made and Reused counters. The
 * first test takes trees and lists through a chain of changes and grabs the view both ways after
 * each one. The changes pile up on one view with one delegate, so a picture kept at an earlier
 * step could still turn up at a later one if the delegate failed to notice the change. The second
 * test counts how many pictures are made and reused when one cell differs at every paint.
 */
#include "ui/desktop/cell_pictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/ui/desktop_fixture.h"

namespace vt::ui {
namespace {

class CellPicturesTest : public vt::testing::TDesktopTest {};

// The view as the style paints it cell by cell, and as the delegate does.
struct TTwoPaints {
  QImage Style, Kept;
};

// Grabs the same state twice, changing only the delegate in between. A view does not own its
// delegate, so `kept` has to replace `plain` before this function returns and `plain` goes out of
// scope. The view is left with `kept` set, and callers detach it when they are done.
TTwoPaints PaintBoth(QAbstractItemView& view, TCellPictureDelegate& kept) {
  QStyledItemDelegate plain;
  view.setItemDelegate(&plain);
  TTwoPaints paints;
  paints.Style = view.grab().toImage();
  view.setItemDelegate(&kept);
  paints.Kept = view.grab().toImage();
  return paints;
}

QIcon FolderIcon() {
  return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
}

QIcon FileIcon() {
  return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

// One expanded root with twelve children. Rows 0, 3, 6 and 9 have names too long for the 200-pixel
// first column, so elided and whole texts are compared side by side.
std::unique_ptr<QTreeWidget> Tree(bool alternating) {
  auto tree = std::make_unique<QTreeWidget>();
  tree->setColumnCount(2);
  tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Where")});
  tree->setAlternatingRowColors(alternating);
  tree->setUniformRowHeights(true);
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Passing the parent to the constructor hands the item over: the tree owns the root and the root
  // owns its children.
  auto* root = new QTreeWidgetItem(tree.get(), {QStringLiteral("Gallery"), QStringLiteral("/downloads/")});
  root->setIcon(0, FolderIcon());
  for (int i = 0; i < 12; ++i) {
    const QString name = i % 3 == 0 ? QStringLiteral("a picture with a name far too long for its column %1.jpg").arg(i)
                                    : QStringLiteral("hue-%1.png").arg(i);
    auto* item = new QTreeWidgetItem(root, {name, QStringLiteral("http://127.0.0.1:8080/pages/%1/").arg(i)});
    item->setIcon(0, FileIcon());
  }
  // Needed for coverage: a collapsed root would leave its children unpainted and only one row to
  // compare.
  root->setExpanded(true);
  tree->resize(360, 300);
  tree->setColumnWidth(0, 200);
  return tree;
}

std::unique_ptr<QListWidget> List(bool alternating, bool checkable) {
  auto list = std::make_unique<QListWidget>();
  list->setAlternatingRowColors(alternating);
  for (int i = 0; i < 10; ++i) {
    auto* item = new QListWidgetItem(
        FileIcon(),
        i == 4 ? QStringLiteral("a file name longer than the list is wide.gif") : QStringLiteral("tint-%1.gif").arg(i),
        list.get());
    // A check box is drawn only for an item that has a check state, so without this call the rows
    // stay plain. Even rows are checked and odd ones are not.
    if (checkable) item->setCheckState(i % 2 == 0 ? Qt::Checked : Qt::Unchecked);
  }
  list->resize(220, 260);
  return list;
}

// Every view, state and change a person can bring about paints the same
// pixels through kept pictures as through the style: a change of text,
// selection, focus, width, font, palette or enabled state is never shown
// with an older picture.
TEST_F(CellPicturesTest, KeptPicturesShowWhatTheStylePaintsThroughEveryChange) {
  // Make builds a new view for each case, so no change carries over from one case to the next.
  struct TCase {
    std::string Name;
    std::function<std::unique_ptr<QAbstractItemView>()> Make;
  };
  const TCase cases[] = {
      {"tree", [] { return Tree(false); }},
      {"tree with alternating rows", [] { return Tree(true); }},
      {"tree right to left",
       [] {
         std::unique_ptr<QTreeWidget> tree = Tree(false);
         tree->setLayoutDirection(Qt::RightToLeft);
         return tree;
       }},
      {"tree with texts placed otherwise",
       [] {
         std::unique_ptr<QTreeWidget> tree = Tree(true);
         QTreeWidgetItem* root = tree->topLevelItem(0);
         const Qt::Alignment places[] = {Qt::AlignRight | Qt::AlignVCenter, Qt::AlignHCenter | Qt::AlignTop,
                                         Qt::AlignLeft | Qt::AlignBottom};
         // The places repeat down the second column: children 0, 3, 6 and 9 are right-aligned, 1,
         // 4, 7 and 10 centred at the top, the others at the bottom left.
         for (int i = 0; i < root->childCount(); ++i) root->child(i)->setTextAlignment(1, places[i % 3]);
         root->child(1)->setText(1, QStringLiteral("two\nlines"));
         root->child(3)->setText(0, QStringLiteral("  spaces at both ends  "));
         return tree;
       }},
      {"list", [] { return List(false, false); }},
      {"list with alternating rows and check boxes", [] { return List(true, true); }},
  };
  struct TChange {
    std::string Name;
    std::function<void(QAbstractItemView&)> Apply;
  };
  // Finds a row that exists in both kinds of view. In a tree the first top-level item has
  // children, so row 2 is its third child, "hue-2.png"; in a list that item has none, so row 2 is
  // the third item, "tint-2.gif".
  const auto model = [](QAbstractItemView& view, int row) {
    QModelIndex index = view.model()->index(0, 0);
    if (view.model()->rowCount(index) == 0) return view.model()->index(row, 0);
    return view.model()->index(row, 0, index);
  };
  // The order matters. Each change is applied on top of the earlier ones, "painted again" has to
  // follow a step whose state it repeats, and "disabled" comes last because a disabled view loses
  // the focus that the steps before it rely on.
  const TChange changes[] = {
      {"shown", [](QAbstractItemView&) {}},
      {"selected and current",
       [&](QAbstractItemView& view) {
         view.setFocus();
         view.setCurrentIndex(model(view, 2));
         // The current cell carries the focus frame from here on.
         EXPECT_TRUE(view.hasFocus());
       }},
      {"painted again", [](QAbstractItemView&) {}},
      {"a text changed",
       [&](QAbstractItemView& view) {
         // Row 2 is selected and current while row 5 is neither, so a new text is tried in both
         // states.
         view.model()->setData(model(view, 2), QStringLiteral("renamed.png"));
         view.model()->setData(model(view, 5), QStringLiteral("a new name that needs eliding once more.png"));
       }},
      {"another row selected too",
       [&](QAbstractItemView& view) {
         // Select without Clear keeps row 2 selected. Going to the selection model directly gets a
         // second row selected even in the list, whose own mode allows the user one.
         view.selectionModel()->select(model(view, 6), QItemSelectionModel::Select | QItemSelectionModel::Rows);
       }},
      {"narrower", [](QAbstractItemView& view) { view.resize(view.width() - 70, view.height()); }},
      {"larger font",
       [](QAbstractItemView& view) {
         QFont font = view.font();
         font.setPointSize(font.pointSize() + 3);
         view.setFont(font);
       }},
      {"other colours",
       [](QAbstractItemView& view) {
         QPalette palette = view.palette();
         palette.setColor(QPalette::Text, QColor(20, 90, 160));
         palette.setColor(QPalette::Base, QColor(250, 245, 230));
         palette.setColor(QPalette::Highlight, QColor(200, 60, 40));
         view.setPalette(palette);
       }},
      {"disabled", [](QAbstractItemView& view) { view.setEnabled(false); }},
  };
  for (const TCase& test : cases) {
    const std::unique_ptr<QAbstractItemView> view = test.Make();
    view->show();
    // The focus frame is drawn only in the active window.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    TCellPictureDelegate kept;
    for (const TChange& change : changes) {
      SCOPED_TRACE(test.Name + ", " + change.Name);
      change.Apply(*view);
      // Read after the change and before both paints, so the difference below belongs to this step
      // alone.
      const int64_t reusedBefore = kept.Reused();
      const TTwoPaints paints = PaintBoth(*view, kept);
      // Two null images compare equal, so a failed grab would otherwise pass the comparison.
      ASSERT_FALSE(paints.Style.isNull());
      EXPECT_TRUE(paints.Kept == paints.Style);
      // This is the third paint through `kept`. A steady cell gets its picture at the second, so
      // from here on some must be shown again.
      if (change.Name == "painted again") {
        EXPECT_GT(kept.Reused(), reusedBefore);
      }
    }
    // `kept` is declared after `view` and is destroyed before it, so the view has to let go of it
    // first.
    view->setItemDelegate(nullptr);
  }
}

// A cell whose text changes between paints (a counter) is painted by the
// style alone: no picture is made that no paint would reuse. The steady
// cells get theirs at their second paint and show it from then on.
TEST_F(CellPicturesTest, OnlyCellsPaintedAgainAlikeAreKept) {
  const std::unique_ptr<QListWidget> list = List(false, false);
  list->show();
  TCellPictureDelegate kept;
  list->setItemDelegate(&kept);
  int shown = 0;
  for (int row = 0; row < list->count(); ++row) {
    // A row cut off by the viewport's edge counts as well, since it is painted too.
    if (list->visualItemRect(list->item(row)).intersects(list->viewport()->rect())) ++shown;
  }
  // Row 1 is the changing cell, so more than two visible rows leave at least two steady ones to
  // count.
  ASSERT_GT(shown, 2);
  constexpr int kPaints = 6;
  for (int paint = 0; paint < kPaints; ++paint) {
    // The text runs from "0 bytes" to "20480 bytes" and is never the same at two paints in this
    // loop.
    list->item(1)->setText(QStringLiteral("%1 bytes").arg(paint * 4096));
    ASSERT_FALSE(list->grab().isNull());
  }
  // With 10 rows shown, 9 are steady: the first paint makes nothing, the second makes 9 pictures
  // and the remaining 4 paints reuse them, 36 times in all. The counters are read before
  // PaintBoth, whose extra paint would move them.
  EXPECT_EQ(kept.Made(), shown - 1);
  EXPECT_EQ(kept.Reused(), (kPaints - 2) * (shown - 1));
  const TTwoPaints paints = PaintBoth(*list, kept);
  EXPECT_TRUE(paints.Kept == paints.Style);
  list->setItemDelegate(nullptr);
}

}  // namespace
}  // namespace vt::ui
