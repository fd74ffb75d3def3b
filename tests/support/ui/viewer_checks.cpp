/*
 * Reads pictures of the screen and sends mouse events to widgets through QTest. The picture checks
 * share screen coordinates, so a rectangle found by ShownArea can go straight to WhiteCorner with
 * the same picture.
 */
#include "tests/support/ui/viewer_checks.h"

#include <QAction>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <utility>

#include "tests/support/ui/screen_checks.h"

namespace vt::testing {

std::optional<QRect> ShownArea(const QImage& screen, const QWidget& area, const QColor& colour) {
  const QRect onScreen = QRect(area.mapToGlobal(QPoint(0, 0)), area.size()).intersected(screen.rect());
  if (onScreen.isEmpty()) return std::nullopt;
  std::optional<QRect> found = FindBlob(screen.copy(onScreen), colour);
  // FindBlob saw only the cut-out, so its result counts from there: a blob at (10, 5) in a cut-out
  // taken at (100, 50) lies at (110, 55) on the screen.
  if (found) found->translate(onScreen.topLeft());
  return found;
}

std::string WhiteCorner(const QImage& screen, const QRect& picture) {
  // A small square just inside each corner: the marker is an eighth of the
  // picture's side.
  const int side = std::max(2, picture.width() / 16);
  // For a width of 320 the square is 20 wide and 10 in from the edges, well within the 40 pixel
  // marker.
  const int inset = std::max(1, picture.width() / 32);
  const std::pair<const char*, QPoint> corners[] = {
      {"top left", picture.topLeft() + QPoint(inset, inset)},
      {"top right", picture.topRight() + QPoint(-inset - side, inset)},
      {"bottom left", picture.bottomLeft() + QPoint(inset, -inset - side)},
      {"bottom right", picture.bottomRight() + QPoint(-inset - side, -inset - side)},
  };
  for (const auto& [name, at] : corners) {
    const QColor shown = DominantColour(screen, QRect(at, QSize(side, side)));
    // All three channels must be high, so bright yellow (255, 255, 0) does not count as white.
    if (shown.red() >= 224 && shown.green() >= 224 && shown.blue() >= 224) return name;
  }
  return "";
}

void DoubleClick(QWidget& widget, const QPoint& at) {
  QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(&widget, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, at);
}

bool ClickButtonOf(QAction& action) {
  for (QObject* object : action.associatedObjects()) {
    auto* button = qobject_cast<QToolButton*>(object);
    if (button == nullptr || !button->isVisible() || !button->isEnabled()) continue;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    return true;
  }
  return false;
}

}  // namespace vt::testing
