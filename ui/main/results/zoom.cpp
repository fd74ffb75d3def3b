/*
 * Turns picture sizes and stored zoom factors into the scale and slider position to show, in
 * quarter steps. A zoom command snaps and steps the stored factor, clamps it, and only then
 * derives the position, so the two agree. Nothing is remembered between calls: the caller stores
 * each result and passes it back.
 */
#include "ui/main/results/zoom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vt::ui {

double FitScale(int availableWidth, int availableHeight, int width, int height) {
  if (width <= 0 || height <= 0) return 1.0;
  // Only the longer side decides (the height of a portrait picture).
  const int64_t available = width < height ? availableHeight : availableWidth;
  const int64_t side = width < height ? height : width;
  if (available >= side) return 1.0;
  // Hundredths in integers: the ratio as a double lands just below a
  // hundredth for some sizes (0.29 x 100 is 28.999...) and would lose it.
  const int64_t hundredths = std::max<int64_t>(available, 0) * 100 / side;
  return static_cast<double>(hundredths) / 100.0;
}

double StepScale(bool up, double x) {
  const double whole = std::trunc(x);
  double f = x - whole;
  // A negative x has no positive fraction, so it is stepped without being snapped.
  if (f > 0 && f != 0.25 && f != 0.5 && f != 0.75) {
    if (f > 0.75) {
      f = f - 0.75 > 0.125 ? 1.0 : 0.75;
    } else if (f > 0.5) {
      f = f - 0.5 > 0.125 ? 0.75 : 0.5;
    } else if (f > 0.25) {
      f = f - 0.25 > 0.125 ? 0.5 : 0.25;
    } else {
      f = f > 0.125 ? 0.25 : 0.0;
    }
  }
  return f + whole + (up ? kZoomStep : -kZoomStep);
}

int ZoomPosition(double factor) {
  const double position = std::trunc(factor / kZoomStep);
  // Clamped while still a double, so a huge factor cannot overflow the int.
  return static_cast<int>(std::clamp(position, double{kZoomMinPosition}, double{kZoomMaxPosition}));
}

double PositionScale(int position) {
  return position * kZoomStep;
}

namespace {

TZoomStep Step(bool up, double stored) {
  TZoomStep step;
  step.Scale = std::clamp(StepScale(up, stored), kMinZoom, kMaxZoom);
  step.Position = ZoomPosition(step.Scale);
  return step;
}

}  // namespace

TZoomStep ZoomIn(double stored) {
  return Step(true, stored);
}

TZoomStep ZoomOut(double stored) {
  return Step(false, stored);
}

int BestFitPosition(double factor) {
  // Stepping up and back leaves just the snapping: 0.2 becomes 0.5, then 0.25, position 1.
  return ZoomPosition(StepScale(true, factor) - kZoomStep);
}

double RotateLeft(double angle) {
  const double turned = angle + 90;
  return turned == 360 ? 0 : turned;
}

double RotateRight(double angle) {
  const double turned = angle - 90;
  return turned == -360 ? 0 : turned;
}

}  // namespace vt::ui
