#include "ui/main/results/map_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/paint_record.h"

namespace vt::ui {
namespace {

using vt::testing::TPaints;

// A window with the map and a label beside it. The label's paint shows that
// every paint asked for before it has been done: the window paints all its
// waiting parts together.
struct TScreen {
  QWidget Window;
  TMapView* View = nullptr;
  QLabel* Marker = nullptr;
  QTreeWidgetItem* Root = nullptr;
  QTreeWidgetItem* EmptyFolder = nullptr;
  QTreeWidgetItem* ClosedFolder = nullptr;
  TPaints* MarkerPaints = nullptr;

  explicit TScreen(int files) {
    auto* layout = new QVBoxLayout(&Window);
    View = new TMapView(&Window);
    View->setHeaderHidden(true);
    View->setUniformRowHeights(true);
    Marker = new QLabel(QStringLiteral("marker"), &Window);
    layout->addWidget(View);
    layout->addWidget(Marker);
    const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon file = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    Root = new QTreeWidgetItem(View, {QStringLiteral("Gallery")});
    Root->setIcon(0, folder);
    EmptyFolder = new QTreeWidgetItem(Root, {QStringLiteral("empty")});
    EmptyFolder->setIcon(0, folder);
    ClosedFolder = new QTreeWidgetItem(Root, {QStringLiteral("closed")});
    ClosedFolder->setIcon(0, folder);
    new QTreeWidgetItem(ClosedFolder, {QStringLiteral("inside.jpg")});
    for (int i = 0; i < files; ++i) new QTreeWidgetItem(Root, {QStringLiteral("hue-%1.png").arg(i)});
    Root->setExpanded(true);
    View->setCurrentItem(Root->child(2));
    Window.resize(240, 260);
    MarkerPaints = new TPaints(*Marker);
  }

  // What the screen shows of the map's rows.
  QImage OnScreen() const {
    const QPoint at = View->viewport()->mapTo(&Window, QPoint(0, 0));
    const QSize size = View->viewport()->size();
    return Window.screen()->grabWindow(Window.winId(), at.x(), at.y(), size.width(), size.height()).toImage();
  }
};

class MapViewTest : public vt::testing::TDesktopTest {
 protected:
  // Lays the map out now and waits until every paint asked for is done.
  static bool Settle(TScreen& screen) {
    screen.View->visualItemRect(screen.Root);
    const int before = screen.MarkerPaints->Count();
    screen.Marker->update();
    return WaitFor([&] { return screen.MarkerPaints->Count() > before; });
  }
};

// Rows that join the map repaint it only when they change what it shows;
// whether it repaints or not, the screen shows what painting the map afresh
// shows.
TEST_F(MapViewTest, RowsJoiningRepaintOnlyWhatTheScreenShows) {
  struct TCase {
    std::string Name;
    int Files;
    // Done and painted before the change.
    std::function<void(TScreen&)> Before;
    std::function<void(TScreen&)> Change;
    // Unset where scrolling by whole rows may leave room at the end.
    std::optional<bool> Repaints;
  };
  const auto append = [](QTreeWidgetItem* parent, int count) {
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < count; ++i) rows.push_back(new QTreeWidgetItem({QStringLiteral("joined-%1.jpg").arg(i)}));
    parent->addChildren(rows);
  };
  const auto toEnd = [](TScreen& s) { s.View->verticalScrollBar()->setValue(s.View->verticalScrollBar()->maximum()); };
  const TCase cases[] = {
      {"files join below the screen", 30, nullptr, [&](TScreen& s) { append(s.Root, 20); }, false},
      {"files join a closed folder", 30, nullptr, [&](TScreen& s) { append(s.ClosedFolder, 5); }, false},
      {"files join below while the end is shown", 30, toEnd, [&](TScreen& s) { append(s.Root, 20); }, {}},
      {"a file joins at the top", 30, nullptr,
       [](TScreen& s) { s.Root->insertChild(0, new QTreeWidgetItem({QStringLiteral("first.jpg")})); }, true},
      {"a shown folder gets its first file", 30, nullptr, [&](TScreen& s) { append(s.EmptyFolder, 1); }, true},
      {"a file joins where the screen has room", 2, nullptr, [&](TScreen& s) { append(s.Root, 1); }, true},
      {"a file joins inside a shown folder", 30, [](TScreen& s) { s.ClosedFolder->setExpanded(true); },
       [&](TScreen& s) { append(s.ClosedFolder, 1); }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScreen screen(c.Files);
    screen.Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen.Window));
    if (c.Before) c.Before(screen);
    ASSERT_TRUE(Settle(screen));
    TPaints paints(*screen.View->viewport());
    c.Change(screen);
    ASSERT_TRUE(Settle(screen));
    if (c.Repaints) {
      EXPECT_EQ(paints.Count() > 0, *c.Repaints) << paints.Count();
    }
    const QImage shown = screen.OnScreen();
    const QImage afresh = screen.View->viewport()->grab().toImage().convertToFormat(shown.format());
    EXPECT_EQ(shown, afresh);
  }
}

}  // namespace
}  // namespace vt::ui
