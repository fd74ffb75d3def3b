// Pictures of windows and of the screen, and checks of what they show.
//
// Pictures are kept as test artefacts: PNG files in $VT_ARTEFACTS_DIR, or in
// "ui-artefacts" below the working folder, named after the test.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <optional>
#include <string>

class QWidget;

namespace vt::testing {

// The artefact file for `name` in the running test: "<Suite>.<Test>-<name>.png".
std::string ArtefactPath(const std::string& name);

// The widget as it renders itself (any platform, offscreen included), saved
// as an artefact.
QImage GrabPng(QWidget& widget, const std::string& name);

// The whole X screen as the X server shows it ("import -window root"),
// saved as an artefact. A null image, with a test failure, when there is no
// display or the picture cannot be taken.
QImage ScreenShot(const std::string& name);

// The most frequent colour of `region` (the whole image when empty), with
// each channel rounded to a step of 16 so that anti-aliasing does not split
// a colour.
QColor DominantColour(const QImage& image, QRect region = QRect());

// The bounding box of the largest 4-connected area of pixels within
// `tolerance` of `colour` in each channel; none when no pixel matches.
std::optional<QRect> FindBlob(const QImage& image, const QColor& colour, int tolerance = 24);

// How alike two pictures are, from 0 to 1 (identical): one minus the mean
// channel difference over 255, `b` scaled to `a`'s size first.
double Similarity(const QImage& a, const QImage& b);

}  // namespace vt::testing
