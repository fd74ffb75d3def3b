// The picture viewer's zoom and rotation arithmetic: the zoom factor of a
// file (1.0 = 100 %) lives between 0.25 and 4.0 in steps of a quarter, the
// zoom slider's position p stands for the factor p x 0.25 (1 to 16), and the
// rotation takes the values -270 to 270 in quarter turns.
//
// Pure functions: no state, safe on any thread.
#pragma once

namespace vt::ui {

inline constexpr double kZoomStep = 0.25;
inline constexpr double kMinZoom = 0.25;
inline constexpr double kMaxZoom = 4.0;
// The zoom slider's range and its position at start (100 %).
inline constexpr int kZoomMinPosition = 1;
inline constexpr int kZoomMaxPosition = 16;
inline constexpr int kZoomStartPosition = 4;

// The factor that shows a w x h picture within aw x ah: 1.0 when it fits or
// when a side of the picture is 0 or less, else the ratio of the longer
// side (height for a portrait picture, width otherwise) cut down to
// hundredths. Never enlarges. Computed in integers, so 29 of 100 gives 0.29.
double FitScale(int availableWidth, int availableHeight, int width, int height);

// One zoom step from x: its fraction is snapped to the nearest quarter (a
// fraction of exactly 1/8 above a quarter goes down), then a quarter is
// added (up) or taken away. 1.0 up is 1.25, 0.37 up 0.5, 0.63 down 0.5,
// 0.25 down 0. No limits here.
double StepScale(bool up, double x);

// The slider position that shows `factor`: Trunc(factor / 0.25), kept
// within 1 to 16.
int ZoomPosition(double factor);
// The factor a slider position stands for.
double PositionScale(int position);

// What a zoom command stores and where it puts the slider.
struct TZoomStep {
  double Scale = 1.0;
  int Position = kZoomStartPosition;
};
// "Zoom in" / "Zoom out" from the stored factor: one StepScale, kept within
// 0.25 and 4.0 (so 4.0 stays 4.0 and 0.25 stays 0.25; a stored value
// outside the range comes back into it).
TZoomStep ZoomIn(double stored);
TZoomStep ZoomOut(double stored);

// The slider position best fit shows for a fitted factor: the factor's next
// step up less one step, as a position (0.2 gives 1, 1.0 gives 4), kept
// within 1 to 16.
int BestFitPosition(double factor);

// "Rotate left" adds a quarter turn, "Rotate right" takes one away; a full
// turn (360 or -360) becomes 0.
double RotateLeft(double angle);
double RotateRight(double angle);

}  // namespace vt::ui
