// Measuring a Qt event loop from outside: posted events that carry the moment
// they were posted, and the percentiles of the delays seen.
#pragma once

#include <QEvent>
#include <algorithm>
#include <chrono>
#include <vector>

namespace vt::bench {

using TClock = std::chrono::steady_clock;

inline double Microseconds(TClock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The value below which the fraction `p` of `values` lies (0 for none).
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// A Qt event carrying the moment it was posted.
class TStampEvent : public QEvent {
 public:
  static Type Kind() {
    static const auto kind = static_cast<Type>(registerEventType());
    return kind;
  }
  TStampEvent() : QEvent(Kind()), Posted(TClock::now()) {}
  TClock::time_point Posted;
};

}  // namespace vt::bench
