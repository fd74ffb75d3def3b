// Progress of a pass over a table's record slots, as the engine reports it:
// a percent goes out once it has moved on by at least the session's step
// since the last one, and 100 once at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace vt::tables {

class TPercentSteps {
 public:
  // `step` below 1 counts as 1. With `rounded` the percent of a slot is
  // rounded to the nearest instead of cut (as restructuring reports it).
  TPercentSteps(int step, std::function<void(int)> report, bool rounded = false)
      : step_(step > 0 ? step : 1), report_(std::move(report)), rounded_(rounded) {}

  // After `done` of `total` slots: trunc(done / total x 100), or rounded.
  void After(int64_t done, int64_t total) {
    const int percent = total > 0 ? static_cast<int>((done * 100 + (rounded_ ? total / 2 : 0)) / total) : 100;
    if (percent >= last_ + step_) Report(percent);
  }
  // 100 unless it was reported already.
  void Finish() {
    if (last_ < 100) Report(100);
  }

 private:
  void Report(int percent) {
    last_ = percent;
    if (report_) report_(percent);
  }
  int step_;
  std::function<void(int)> report_;
  bool rounded_;
  int last_ = 0;
};

}  // namespace vt::tables
