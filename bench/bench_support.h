// Small helpers shared by the benchmarks that race our code against a
// reference program in alternating rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace vt::bench {

// Seconds since `since` on the steady clock.
inline double Elapsed(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The median of `values`, 0 for none.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace vt::bench
