// Link collection from real scripts (Debian's jQuery and Underscore, plain and
// minified: set 0) and the page-script fixtures (set 1), beside Duktape
// running the same texts on the same run. Duktape gets a small window stub so
// that the page scripts find document.write and friends; neither engine's
// result matters, only the time. The ratio collector / Duktape is printed per
// set at the end. The libraries use "try", so our compiler rejects them after
// reading them once, while Duktape runs them: set 0 compares a compile pass
// with a full run, set 1 compares like with like.
#include <benchmark/benchmark.h>
#include <duktape.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "script/js/collector/link_collector.h"
#include "script/js/collector/page_script_fixtures.h"

namespace {

using vt::script::TJSParser;

std::vector<std::string> LoadLibraries() {
  std::vector<std::string> scripts;
  for (const char* path :
       {"/usr/share/javascript/jquery/jquery.js", "/usr/share/javascript/jquery/jquery.min.js",
        "/usr/share/javascript/underscore/underscore.js", "/usr/share/javascript/underscore/underscore.min.js"}) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty()) scripts.push_back(std::move(text));
  }
  return scripts;
}

std::vector<std::string> LoadFixtures() {
  std::vector<std::string> scripts;
  for (const auto& fixture : vt::script::PageScriptFixtures()) scripts.emplace_back(fixture.Script);
  return scripts;
}

const std::vector<std::string>& Scripts(int64_t set) {
  static const std::vector<std::string> kLibraries = LoadLibraries();
  static const std::vector<std::string> kFixtures = LoadFixtures();
  return set == 0 ? kLibraries : kFixtures;
}

constexpr const char* kDuktapeWindow =
    "var window = this, self = this, top = this;"
    "function hf() {}"
    "var document = {write: hf, writeln: hf, images: {}, forms: [{}], getElementById: function () { return {}; }};"
    "var location = {href: '', replace: hf}; var navigator = {appName: '', userAgent: ''};"
    "function Image() {} function setTimeout() {} function showPic() {} function show() {}";

void BM_Collector(benchmark::State& state) {
  size_t links = 0;
  for (auto _ : state) {
    for (const std::string& script : Scripts(state.range(0))) {
      TJSParser parser;  // one page per script, as the crawl engine makes them
      parser.PageURL = "http://example.com/gallery/index.html";
      std::vector<std::string> list;
      std::string report;
      benchmark::DoNotOptimize(parser.Parse(script, list, report));
      links += list.size();
    }
  }
  state.counters["links"] = benchmark::Counter(static_cast<double>(links), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Collector)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Duktape(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& script : Scripts(state.range(0))) {
      duk_context* ctx = duk_create_heap_default();
      duk_peval_string_noresult(ctx, kDuktapeWindow);
      duk_push_lstring(ctx, script.data(), script.size());
      benchmark::DoNotOptimize(duk_peval(ctx));
      duk_destroy_heap(ctx);
    }
  }
}
BENCHMARK(BM_Duktape)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Prints as usual, then the ratio of the two engines' times per iteration.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0) {
        times_[{run.run_name.function_name, run.run_name.args}] = run.real_accumulated_time / run.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* set : {"0", "1"}) {
      const double ours = times_[{"BM_Collector", set}];
      const double theirs = times_[{"BM_Duktape", set}];
      if (ours > 0 && theirs > 0) std::printf("set %s: collector / duktape time ratio %.3f\n", set, ours / theirs);
    }
  }

 private:
  std::map<std::pair<std::string, std::string>, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
