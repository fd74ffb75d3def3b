/*
 * Checks the zoom and rotation arithmetic with tables of worked cases, each run through the real
 * functions. Fitting, single steps and the clamped commands are tested apart, then best fit is
 * tested on top of a fitted factor. Failing table rows print their input, since all rows of a
 * table share one expectation line.
 */
#include "ui/main/results/zoom.h"

#include <gtest/gtest.h>

namespace vt::ui {
namespace {

TEST(ZoomArithmetic, FitScaleNeverEnlargesAndTheLongerSideDecides) {
  struct TCase {
    int aw, ah, w, h;
    double expected;
  };
  // The portrait row works out as 400 x 100 / 3000 = 13 in integers, so 0.13; rounding up anywhere
  // would show here. In the 100 x 1000 row the width fits exactly, yet the height still forces
  // 0.1.
  for (const TCase& c : std::initializer_list<TCase>{
           {600, 400, 3000, 2000, 0.2},   // landscape: width decides
           {600, 400, 2000, 3000, 0.13},  // portrait: 400 / 3000 = 0.1333
           {600, 400, 500, 300, 1.0},     // fits: never enlarged
           {600, 400, 600, 400, 1.0},     // exactly the box
           {100, 100, 100, 1000, 0.1},
           {29, 1000, 100, 10, 0.29},  // 0.29 x 100 is 28.999... as a double
           {600, 400, 0, 400, 1.0},    // unknown size
           {600, 400, 400, -1, 1.0},
           {0, 0, 10, 10, 0.0},  // no room at all
       }) {
    EXPECT_DOUBLE_EQ(FitScale(c.aw, c.ah, c.w, c.h), c.expected) << c.aw << "x" << c.ah << " " << c.w << "x" << c.h;
  }
}

TEST(ZoomArithmetic, StepScaleSnapsToAQuarterThenSteps) {
  struct TCase {
    bool up;
    double x, expected;
  };
  for (const TCase& c : std::initializer_list<TCase>{
           {true, 1.0, 1.25},
           {true, 0.37, 0.5},   // 0.37 snaps to 0.25
           {false, 0.63, 0.5},  // 0.63 snaps to 0.75
           {false, 0.25, 0.0},
           {true, 0.2, 0.5},     // 0.2 snaps to 0.25
           {true, 0.1, 0.25},    // 0.1 snaps to 0
           {true, 0.125, 0.25},  // exactly an eighth goes down
           {true, 0.9, 1.25},    // 0.9 snaps to 1
           {true, 0.8, 1.0},     // 0.8 snaps to 0.75
           {false, 2.6, 2.25},   // 2.6 snaps to 2.5
           {true, 3.75, 4.0},
           {true, 4.0, 4.25},  // no limits here
       }) {
    // Compared within a few units in the last place, because fractions such as that of 2.6 are not
    // exact in binary.
    EXPECT_DOUBLE_EQ(StepScale(c.up, c.x), c.expected) << (c.up ? "up " : "down ") << c.x;
  }
}

TEST(ZoomArithmetic, ZoomCommandsStayWithinAQuarterAndFourAndPlaceTheSlider) {
  struct TCase {
    bool in;
    double stored, scale;
    int position;
  };
  // The row for 3.9 passes through both rules: its fraction snaps to 1, the step makes 4.25, and
  // the limit brings it back to 4.0. Going out from 0.3 snaps to 0.25, steps to 0 and is raised to
  // 0.25.
  for (const TCase& c : std::initializer_list<TCase>{
           {true, 1.0, 1.25, 5},
           {true, 4.0, 4.0, 16},  // 4.25 becomes 4.0
           {true, 3.9, 4.0, 16},
           {true, 0.2, 0.5, 2},
           {true, 9.0, 4.0, 16},    // a stored value out of range comes back
           {false, 0.25, 0.25, 1},  // 0 becomes 0.25
           {false, 0.3, 0.25, 1},
           {false, 1.0, 0.75, 3},
           {false, 4.0, 3.75, 15},
           {false, -2.0, 0.25, 1},
       }) {
    const TZoomStep step = c.in ? ZoomIn(c.stored) : ZoomOut(c.stored);
    EXPECT_DOUBLE_EQ(step.Scale, c.scale) << (c.in ? "in " : "out ") << c.stored;
    EXPECT_EQ(step.Position, c.position) << (c.in ? "in " : "out ") << c.stored;
  }
}

TEST(ZoomArithmetic, BestFitPositionIsTheFactorSnappedToAQuarter) {
  EXPECT_EQ(BestFitPosition(FitScale(600, 400, 3000, 2000)), 1);  // 0.2 shows as 25 %
  EXPECT_EQ(BestFitPosition(1.0), 4);
  EXPECT_EQ(BestFitPosition(0.5), 2);
  // 0.63 lies 0.13 above a half, just past the eighth, so it snaps up to 0.75.
  EXPECT_EQ(BestFitPosition(0.63), 3);
  EXPECT_EQ(BestFitPosition(0.01), 1);  // never below the slider's minimum
  EXPECT_EQ(PositionScale(ZoomPosition(2.0)), 2.0);
}

TEST(ZoomArithmetic, RotationsComeBackToZeroAfterAFullTurn) {
  double angle = 0;
  std::vector<double> left;
  // Each turn starts from the previous result, so the fourth one meets 360 and must give 0.
  for (int i = 0; i < 4; ++i) left.push_back(angle = RotateLeft(angle));
  EXPECT_EQ(left, (std::vector<double>{90, 180, 270, 0}));
  angle = 0;
  std::vector<double> right;
  for (int i = 0; i < 4; ++i) right.push_back(angle = RotateRight(angle));
  EXPECT_EQ(right, (std::vector<double>{-90, -180, -270, 0}));
  // Here 0 comes from the plain sum, not from the full-turn rule.
  EXPECT_EQ(RotateLeft(-90), 0);
  EXPECT_EQ(RotateRight(90), 0);
}

}  // namespace
}  // namespace vt::ui
