// What the results page's viewer shows on the screen, read as a person reads
// it: where a picture of a known colour lies, which of its corners holds the
// white marker the test pictures carry, and the toolbar's buttons clicked.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <optional>
#include <string>

class QAction;
class QWidget;

namespace vt::testing {

// The screen rectangle of the largest area of `colour` that `area` shows in
// `screen` (a picture of the whole screen); none when it shows none.
std::optional<QRect> ShownArea(const QImage& screen, const QWidget& area, const QColor& colour);

// The corner of `picture` (screen coordinates) that is white: "top left",
// "top right", "bottom left", "bottom right", or "" for none.
std::string WhiteCorner(const QImage& screen, const QRect& picture);

// A double-click at `at` as the mouse makes it: press, release, double-click
// and release.
void DoubleClick(QWidget& widget, const QPoint& at);

// Clicks the visible tool button that shows `action`, as a person does;
// false when no button shows it.
bool ClickButtonOf(QAction& action);

}  // namespace vt::testing
