// A recursive crawl of a generated site of pages and pictures: vistrel-crawl
// against `wget -r -l inf -np`, both from the site's start page on nginx
// (127.0.0.1), each into a fresh temporary folder, one run each. Reports the
// wall time and the CPU time (user and system of the program) per megabyte
// of the site, and the ratio ours/wget of both (the goal: 0.5 or less).
//
//   crawl_bench [--count=N] [--pictures=M] [--connections=C] [--program=P] [--baseline=B]
//               [benchmark options]
//
// --connections sets the crawl's connection count (default 8; wget has one).
// --program runs P instead of the vistrel-crawl of this build; --baseline also
// runs B (an earlier build of it) in the same run, so that a change is
// measured against what it replaces under the same machine load. With a
// baseline, each program crawls the site once untimed before the timed runs:
// the run timed first would otherwise pay alone for the cold site and server,
// and that penalty, not the change, would decide the ratio of the two builds.
//
// N pages (default 10,000) sharing M pictures (default five per page). The
// site and the downloads are removed when the program ends.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace {

using vt::bench::Elapsed;

constexpr char kCountOption[] = "--count=";
constexpr char kProgramOption[] = "--program=";
constexpr char kBaselineOption[] = "--baseline=";
constexpr char kPicturesOption[] = "--pictures=";
constexpr char kConnectionsOption[] = "--connections=";
// Deep enough for any generated site: start page, folder index, page.
constexpr char kDepth[] = "10";

int pageCount = 10000;
int connections = 8;
int pictureCount = -1;  // five per page unless given

struct TSite {
  // Declared first, so removed last: nginx stops before its folder goes.
  vt::testing::TTempFolder folder;
  vt::testing::TNginxServer nginx;
  std::string start;
  int64_t bytes = 0;
  int64_t files = 0;
  bool ready = false;
  TSite() {
    std::filesystem::create_directories(folder.Path("site"));
    if (!nginx.Start(folder.Path("site"),
                     "types { text/html html; text/css css; image/gif gif; }\n"
                     "    access_log off;")) {
      return;
    }
    const std::string python = vt::testing::RequireProgram("python3");
    std::string output;
    ready = vt::testing::RunProgram(
        {python, vt::testing::SourcePath("tests/support/crawl_tree.py"), "bench", folder.Path("site"),
         std::to_string(nginx.Port()), std::to_string(pageCount), std::to_string(pictureCount)},
        "", &output);
    start = output.substr(0, output.find('\n'));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path("site"))) {
      if (!entry.is_regular_file()) continue;
      bytes += static_cast<int64_t>(entry.file_size());
      ++files;
    }
  }
};

std::unique_ptr<TSite> site;

// CPU seconds (user and system) of every child waited for so far.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct TRun {
  double wall = 0;
  double cpu = 0;
  int64_t files = 0;
  // Saved names below the host's folder (the first level differs between
  // crawlers), sorted, to show what one side saved that the other did not.
  std::vector<std::string> names;
};

// Runs `argv` to its end; `folder` is where it saved.
TRun Measure(const std::vector<std::string>& argv, const std::string& folder, bool& ok) {
  vt::bench::SettleDisk();
  const double cpuBefore = ChildrenCpuSeconds();
  const auto started = std::chrono::steady_clock::now();
  TRun run;
  ok = vt::testing::RunProgram(argv);
  run.wall = Elapsed(started);
  run.cpu = ChildrenCpuSeconds() - cpuBefore;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    ++run.files;
    const std::string relative = std::filesystem::relative(it->path(), folder, error).generic_string();
    const size_t slash = relative.find('/');
    run.names.push_back(slash == std::string::npos ? relative : relative.substr(slash));
  }
  std::sort(run.names.begin(), run.names.end());
  return run;
}

TRun ours, theirs, baseline;
std::string program = vt::testing::BuiltFile("vistrel-crawl");
std::string baselineProgram;

void Report(benchmark::State& state, const TRun& run) {
  const double megabytes = static_cast<double>(site->bytes) / (1 << 20);
  state.SetIterationTime(run.wall);
  state.counters["wall_s"] = run.wall;
  state.counters["cpu_s_per_MB"] = run.cpu / megabytes;
  state.counters["files"] = static_cast<double>(run.files);
}

// The command line of a crawl of the site by `crawler` into `work`.
std::vector<std::string> CrawlCommand(const std::string& crawler, const vt::testing::TTempFolder& work) {
  return {crawler, "-q", "-c", std::to_string(connections), "-d", kDepth, "-o", work.Path("dl"), site->start};
}

// One crawl of the site by `crawler` into a fresh folder.
void CrawlSite(benchmark::State& state, const std::string& crawler, TRun& run) {
  if (!site->ready) {
    state.SkipWithError("the site could not be made");
    return;
  }
  for (auto _ : state) {
    vt::testing::TTempFolder work;
    bool ok = false;
    run = Measure(CrawlCommand(crawler, work), work.Path("dl"), ok);
    if (!ok) state.SkipWithError("vistrel-crawl failed");
    Report(state, run);
  }
}

// One untimed crawl by each program: the timed runs then start alike.
void WarmUp() {
  if (!site->ready) return;
  for (const std::string& crawler : {program, baselineProgram}) {
    vt::testing::TTempFolder work;
    bool ok = false;
    Measure(CrawlCommand(crawler, work), work.Path("dl"), ok);
  }
}

void BM_VistrelCrawl(benchmark::State& state) {
  CrawlSite(state, program, ours);
}

void BM_Baseline(benchmark::State& state) {
  CrawlSite(state, baselineProgram, baseline);
}

void BM_Wget(benchmark::State& state) {
  if (!site->ready) {
    state.SkipWithError("the site could not be made");
    return;
  }
  const std::string wget = vt::testing::RequireProgram("wget");
  for (auto _ : state) {
    vt::testing::TTempFolder work;
    bool ok = false;
    theirs = Measure({wget, "-q", "-r", "-l", "inf", "-np", "-P", work.Path("dl"), site->start}, work.Path("dl"), ok);
    if (!ok) state.SkipWithError("wget failed");
    Report(state, theirs);
  }
}

BENCHMARK(BM_VistrelCrawl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Wget)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The names `run` saved that `other` did not: their count and the first few.
void PrintOnlyIn(const char* who, const TRun& run, const TRun& other) {
  std::vector<std::string> only;
  std::set_difference(run.names.begin(), run.names.end(), other.names.begin(), other.names.end(),
                      std::back_inserter(only));
  if (only.empty()) return;
  std::printf("saved only by %s: %zu, e.g.", who, only.size());
  for (size_t i = 0; i < std::min<size_t>(only.size(), 8); ++i) std::printf(" %s", only[i].c_str());
  std::printf("\n");
}

void Summary() {
  if (ours.wall <= 0 || theirs.wall <= 0 || theirs.cpu <= 0) return;
  const double megabytes = static_cast<double>(site->bytes) / (1 << 20);
  std::printf("%d pages, %d pictures, %lld files, %.1f MB, %d connections\n", pageCount, pictureCount,
              static_cast<long long>(site->files), megabytes, connections);
  std::printf("vistrel-crawl  wall %.2f s  CPU %.3f s/MB  %lld files saved\n", ours.wall, ours.cpu / megabytes,
              static_cast<long long>(ours.files));
  std::printf("wget           wall %.2f s  CPU %.3f s/MB  %lld files saved\n", theirs.wall, theirs.cpu / megabytes,
              static_cast<long long>(theirs.files));
  if (baseline.wall > 0) {
    std::printf("baseline       wall %.2f s  CPU %.3f s/MB  %lld files saved\n", baseline.wall,
                baseline.cpu / megabytes, static_cast<long long>(baseline.files));
    std::printf("ratio ours/baseline: wall %.3f  CPU per MB %.3f\n", ours.wall / baseline.wall,
                ours.cpu / baseline.cpu);
  }
  std::printf("ratio ours/wget: wall %.3f  CPU per MB %.3f  (goal <= 0.5)\n", ours.wall / theirs.wall,
              ours.cpu / theirs.cpu);
  PrintOnlyIn("vistrel-crawl", ours, theirs);
  PrintOnlyIn("wget", theirs, ours);
}

// The value of `option` in `arg` ("--count=N"), or -1.
int OptionValue(const char* arg, const char* option) {
  if (std::strncmp(arg, option, std::strlen(option)) != 0) return -1;
  return std::max(1, std::atoi(arg + std::strlen(option)));
}

}  // namespace

int main(int argc, char** argv) {
  // --count=N, --pictures=M, --connections=C, --program=P and --baseline=B are
  // ours; the rest goes to the benchmark library.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (const int n = OptionValue(argv[i], kCountOption); n > 0) {
      pageCount = n;
    } else if (const int m = OptionValue(argv[i], kPicturesOption); m > 0) {
      pictureCount = m;
    } else if (const int c = OptionValue(argv[i], kConnectionsOption); c > 0) {
      connections = c;
    } else if (std::strncmp(argv[i], kProgramOption, std::strlen(kProgramOption)) == 0) {
      program = argv[i] + std::strlen(kProgramOption);
    } else if (std::strncmp(argv[i], kBaselineOption, std::strlen(kBaselineOption)) == 0) {
      baselineProgram = argv[i] + std::strlen(kBaselineOption);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (pictureCount < 0) pictureCount = pageCount * 5;
  if (!baselineProgram.empty()) {
    benchmark::RegisterBenchmark("BM_Baseline", BM_Baseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  }
  int count = static_cast<int>(args.size());
  site = std::make_unique<TSite>();
  if (!baselineProgram.empty()) WarmUp();
  vt::bench::TTimeRatioReporter reporter("BM_VistrelCrawl", "BM_Wget", "recursive crawl (wall)", Summary);
  vt::bench::RunWithTimeRatio(count, args.data(), reporter);
  site.reset();
  return 0;
}
