#include "tables/storage/read_ahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vt::tables {
namespace {

constexpr size_t kUnitSize = 4;

// Each unit's image is its number's low byte, so that any run holding a
// unit gives the same image for it.
struct TRun {
  int32_t first = 0;
  int32_t count = 0;
};

// Runs that overlap, runs let go for room (one of them never held), a
// run whose read brought nothing and one that brought less than asked:
// every unit reads as the image of its number exactly while some run held
// now holds it.
TEST(ReadWindowsTest, EveryHeldUnitIsFoundAndNoOther) {
  struct TStep {
    const char* what;
    int32_t first;
    int32_t count;
    int32_t arrived;         // -1: no Hold at all
    std::vector<TRun> held;  // the runs held afterwards
  };
  constexpr int32_t kLimit = 11;
  const std::vector<TStep> steps = {
      {"a first run", 10, 3, 3, {{10, 3}}},
      {"a second one", 40, 2, 2, {{10, 3}, {40, 2}}},
      {"one overlapping the first", 11, 5, 5, {{10, 3}, {40, 2}, {11, 5}}},
      {"a read that brought nothing", 5, 1, 0, {{10, 3}, {40, 2}, {11, 5}}},
      {"room made by the two oldest, less arrived", 30, 5, 2, {{11, 5}, {30, 2}}},
      {"a run never held", 1, 1, -1, {{11, 5}, {30, 2}}},
      {"one after it", 2, 3, 3, {{11, 5}, {30, 2}, {2, 3}}},
      {"a newer run from the first unit of an older one", 11, 1, 1, {{11, 5}, {30, 2}, {2, 3}, {11, 1}}},
      {"room made by the older of the two, the newer kept", 20, 5, 5, {{30, 2}, {2, 3}, {11, 1}, {20, 5}}},
      {"room made by every run, the unheld one among them", 50, 9, 9, {{50, 9}}},
  };
  TReadWindows windows;
  windows.SetUnitSize(kUnitSize);
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.what);
    uint8_t* bytes = windows.Prepare(step.first, step.count, kLimit);
    for (int32_t i = 0; i < step.count; ++i)
      std::memset(bytes + static_cast<size_t>(i) * kUnitSize, (step.first + i) & 0xFF, kUnitSize);
    if (step.arrived >= 0) windows.Hold(step.arrived);
    int32_t units = 0;
    for (const TRun& run : step.held) units += run.count;
    EXPECT_EQ(windows.Units(), units);
    for (int32_t n = 0; n <= 60; ++n) {
      bool held = false;
      for (const TRun& run : step.held) held = held || (n >= run.first && n < run.first + run.count);
      const uint8_t* image = windows.Find(n);
      ASSERT_EQ(image != nullptr, held) << n;
      if (image != nullptr) {
        EXPECT_EQ(image[0], n & 0xFF) << n;
        EXPECT_EQ(image[kUnitSize - 1], n & 0xFF) << n;
      }
    }
  }
  windows.Drop();
  EXPECT_EQ(windows.Units(), 0);
  EXPECT_EQ(windows.Find(50), nullptr);
}

// A long walk of one-unit runs through a small limit, forwards, backwards
// and in a scattered order: many runs are let go, and at every step exactly
// the newest runs that fit are found, with their own images.
TEST(ReadWindowsTest, LongWalksKeepExactlyTheNewestRuns) {
  constexpr int32_t kLimit = 8;
  constexpr int32_t kRuns = 200;
  struct TWalk {
    const char* what;
    int32_t (*unit)(int32_t step);
  };
  const std::vector<TWalk> walks = {
      {"forwards", [](int32_t step) { return 1 + step; }},
      {"backwards", [](int32_t step) { return kRuns - step; }},
      {"scattered", [](int32_t step) { return 1 + (step * 37) % kRuns; }},
  };
  for (const TWalk& walk : walks) {
    SCOPED_TRACE(walk.what);
    TReadWindows windows;
    windows.SetUnitSize(kUnitSize);
    for (int32_t step = 0; step < kRuns; ++step) {
      const int32_t first = walk.unit(step);
      uint8_t* bytes = windows.Prepare(first, 1, kLimit);
      std::memset(bytes, first & 0xFF, kUnitSize);
      windows.Hold(1);
      ASSERT_EQ(windows.Units(), std::min(step + 1, kLimit));
      std::vector<bool> held(kRuns + 2, false);
      for (int32_t back = 0; back < kLimit && back <= step; ++back)
        held[static_cast<size_t>(walk.unit(step - back))] = true;
      for (int32_t n = 0; n <= kRuns + 1; ++n) {
        const uint8_t* image = windows.Find(n);
        ASSERT_EQ(image != nullptr, held[static_cast<size_t>(n)]) << "unit " << n << " at step " << step;
        if (image != nullptr) {
          ASSERT_EQ(image[0], n & 0xFF);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vt::tables
