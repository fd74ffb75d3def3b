// Start-URL macro expansion in list mode: one range of a million values,
// nested ranges that reach the cap of texts, and a variable holding its own
// macro that runs to the cap of replacements.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/macros/url_macros.h"
#include "engine/model/params.h"
#include "engine/model/project.h"

namespace {

using namespace vt::engine;

void Expand(benchmark::State& state, const std::string& text) {
  InitParams();
  TDClass project;
  project.ResetDefaults();
  size_t texts = 0;
  bool stopped = false;
  for (auto _ : state) {
    project.MacroVariables.Clear();
    TMacroTexts list;
    std::string result;
    stopped = ExpandUrlMacros(&project, text, true, result, {}, 45000.5, 0, &list).Stopped();
    texts = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["texts"] = static_cast<double>(texts);
  state.counters["stopped"] = stopped ? 1 : 0;
  state.counters["texts/s"] =
      benchmark::Counter(static_cast<double>(texts) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Range(benchmark::State& state) {
  Expand(state, "http://site.example/p{:1..1000000}.jpg");
}
BENCHMARK(BM_Range)->Unit(benchmark::kMillisecond);

void BM_NestedRanges(benchmark::State& state) {
  Expand(state, "http://site.example/{:1..100}/{:1..100}/p{:001..200}.jpg");
}
BENCHMARK(BM_NestedRanges)->Unit(benchmark::kMillisecond);

void BM_SelfReference(benchmark::State& state) {
  Expand(state, "http://site.example/{:v={:v}{:v}" + std::string(2 * kMaxMacroReplacements, '}'));
}
BENCHMARK(BM_SelfReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
