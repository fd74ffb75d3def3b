// Small helpers shared by the benchmarks that race our code against a
// reference program in alternating rounds.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vt::bench {

// Seconds since `since` on the steady clock.
inline double Elapsed(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Writes every file change waiting in the system's cache to the disk before a
// timed run: a run that starts while the files of the site just made, or of
// the run before it (deleted), are still being written competes with that
// writing, and the program timed first loses to it most.
inline void SettleDisk() {
  ::sync();
}

// The median of `values`, 0 for none.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// VT_BENCH_ROWS when set to a positive count (a quick check), else
// `fallback`.
inline int RowsOr(int fallback) {
  const char* text = std::getenv("VT_BENCH_ROWS");
  const int rows = text != nullptr ? std::atoi(text) : 0;
  return rows > 0 ? rows : fallback;
}

// Reports both times of one round against SQLite: ours over SQLite's
// (time_ratio) and SQLite's over ours (speed; 1 or more meets the goal),
// and prints the ratio.
inline void ReportAgainstSqlite(benchmark::State& state, const char* name, double ours, double sqlite) {
  state.counters["ours_s"] = ours;
  state.counters["sqlite_s"] = sqlite;
  state.counters["time_ratio"] = ours / sqlite;
  state.counters["speed"] = sqlite / ours;
  std::printf("%-28s ours %.4f s  SQLite %.4f s  speed (SQLite/ours) %.2f\n", name, ours, sqlite, sqlite / ours);
}

// A console reporter that, after the runs, prints `Summary()` and the time
// ratio of the benchmark function `ours` over `theirs` (both by name).
class TTimeRatioReporter : public benchmark::ConsoleReporter {
 public:
  TTimeRatioReporter(std::string ours, std::string theirs, std::string label, std::function<void()> summary)
      : ours_(std::move(ours)), theirs_(std::move(theirs)), label_(std::move(label)), summary_(std::move(summary)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0) times_[run.run_name.function_name] = run.real_accumulated_time / run.iterations;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (summary_) summary_();
    const double ours = times_[ours_];
    const double theirs = times_[theirs_];
    if (ours > 0 && theirs > 0) std::printf("%s time ratio %.3f\n", label_.c_str(), ours / theirs);
  }

 private:
  std::string ours_, theirs_, label_;
  std::function<void()> summary_;
  std::map<std::string, double> times_;
};

// Runs the benchmarks of the program with a TTimeRatioReporter.
inline int RunWithTimeRatio(int argc, char** argv, TTimeRatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vt::bench
