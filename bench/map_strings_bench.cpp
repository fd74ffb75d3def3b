// The project map's adds as a crawl makes them: every saved file of a
// project whose naming mask saves into one folder joins the same level, in
// the order the crawl meets them (not sorted), each with its type text.
// Reported per add, for 10,000 and 50,000 files; then listing every path by
// index, as the finder does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/containers/map_strings.h"

namespace {

std::vector<std::string> SavedLines(int count) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(count));
  // 7919 is prime: the names come in an order unrelated to their sorting.
  for (int i = 0; i < count; ++i) {
    lines.push_back("C:\\Downloads\\Gallery\\picture-" + std::to_string(i * 7919 % count) + ".jpg\t" +
                    std::to_string(1000 + i) + " image/jpeg");
  }
  return lines;
}

void BM_AddsIntoOneFolder(benchmark::State& state) {
  const std::vector<std::string> lines = SavedLines(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vt::foundation::TMapStrings map;
    for (const std::string& line : lines) map.Add(line);
    benchmark::DoNotOptimize(map.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddsIntoOneFolder)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ListsByIndex(benchmark::State& state) {
  vt::foundation::TMapStrings map;
  for (const std::string& line : SavedLines(static_cast<int>(state.range(0)))) map.Add(line);
  std::string text;
  for (auto _ : state) {
    for (int i = 0; i < map.GetCount(); ++i) map.GetItem(i, text);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListsByIndex)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
