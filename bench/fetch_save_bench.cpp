// Fetching and saving many small pictures: vistrel-crawl against wget, both
// over one URL list served by nginx on 127.0.0.1, each into a fresh temporary
// folder, one run each. Reports the wall time and the CPU time (user and
// system, of the program and its children) per megabyte saved, and the ratio
// ours/wget of both (the goal: 0.5 or less).
//
//   fetch_save_bench [--count=N] [--program=P] [--baseline=B] [benchmark options]
//
// --program runs P instead of the vistrel-crawl of this build; --baseline also
// runs B (an earlier build of it) in the same run, so that a change is
// measured against what it replaces under the same machine load. With a
// baseline, each program fetches the list once untimed before the timed runs:
// the run timed first would otherwise pay alone for the cold site and server,
// and that penalty, not the change, would decide the ratio of the two builds.
//
// N pictures (default 50,000; a small N makes a quick check). The site and
// the downloads are removed when the program ends.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "tests/support/nginx_server.h"
#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace {

using vt::bench::Elapsed;

constexpr int kDefaultCount = 50000;
constexpr char kCountOption[] = "--count=";
constexpr char kProgramOption[] = "--program=";
constexpr char kBaselineOption[] = "--baseline=";
// The crawler's connections; wget fetches one file after the other.
constexpr char kConnections[] = "8";

int pictureCount = kDefaultCount;

struct TSetup {
  // Declared first, so removed last: nginx stops before its folder goes.
  vt::testing::TTempFolder folder;
  vt::testing::TNginxServer nginx;
  std::string list;
  int64_t bytes = 0;
  bool ready = false;
  TSetup() {
    // nginx starts first: the list names its port.
    std::filesystem::create_directories(folder.Path("site"));
    if (!nginx.Start(folder.Path("site"), "types { image/jpeg jpg; }\n    access_log off;")) return;
    list = folder.Path("urls.txt");
    const std::string python = vt::testing::RequireProgram("python3");
    ready = vt::testing::RunProgram({python, vt::testing::SourcePath("tests/support/crawl_site.py"), "pictures",
                                     folder.Path("site"), std::to_string(nginx.Port()), std::to_string(pictureCount),
                                     list});
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path("site"))) {
      if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
    }
  }
};

std::unique_ptr<TSetup> setup;

// CPU seconds (user and system) of every child waited for so far.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A project file whose start text is the list, one URL per line.
std::string CrawlProjectFile(const std::string& folder) {
  std::FILE* in = std::fopen(setup->list.c_str(), "rb");
  std::string urls;
  char buffer[1 << 16];
  for (size_t n; in != nullptr && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) urls.append(buffer, n);
  if (in != nullptr) std::fclose(in);
  vt::engine::TDClass project;
  project.ResetDefaults();
  project.URL = vt::engine::JoinLines(vt::engine::SplitLines(urls));
  const std::string file = folder + "/project.txt";
  vt::testing::WriteTextFile(file, vt::engine::SaveObjectToText(project));
  return file;
}

struct TRun {
  double wall = 0;
  double cpu = 0;
  bool ok = false;
};

TRun Measure(const std::vector<std::string>& argv) {
  vt::bench::SettleDisk();
  const double cpuBefore = ChildrenCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  TRun run;
  run.ok = vt::testing::RunProgram(argv);
  run.wall = Elapsed(start);
  run.cpu = ChildrenCpuSeconds() - cpuBefore;
  return run;
}

TRun ours, theirs, baseline;
std::string program = vt::testing::BuiltFile("vistrel-crawl");
std::string baselineProgram;

void Report(benchmark::State& state, const TRun& run) {
  const double megabytes = static_cast<double>(setup->bytes) / (1 << 20);
  state.SetIterationTime(run.wall);
  state.counters["wall_s"] = run.wall;
  state.counters["cpu_s_per_MB"] = run.cpu / megabytes;
  state.counters["files"] = pictureCount;
}

// The command line of a crawl of the list by `crawler` into `work`.
std::vector<std::string> CrawlCommand(const std::string& crawler, const vt::testing::TTempFolder& work) {
  const std::string project = CrawlProjectFile(work.Root());
  return {crawler,     "-q",   "-c", kConnections, "-o", work.Path("dl"), "--option", "additional=donotparsefiles",
          "--project", project};
}

// One crawl of the list by `crawler` into a fresh folder.
void CrawlList(benchmark::State& state, const std::string& crawler, TRun& run) {
  if (!setup->ready) {
    state.SkipWithError("the site could not be made");
    return;
  }
  for (auto _ : state) {
    vt::testing::TTempFolder work;
    run = Measure(CrawlCommand(crawler, work));
    if (!run.ok) state.SkipWithError("vistrel-crawl failed");
    Report(state, run);
  }
}

void BM_VistrelCrawl(benchmark::State& state) {
  CrawlList(state, program, ours);
}

// One untimed crawl by each program: the timed runs then start alike.
void WarmUp() {
  if (!setup->ready) return;
  for (const std::string& crawler : {program, baselineProgram}) {
    vt::testing::TTempFolder work;
    Measure(CrawlCommand(crawler, work));
  }
}

void BM_Baseline(benchmark::State& state) {
  CrawlList(state, baselineProgram, baseline);
}

void BM_Wget(benchmark::State& state) {
  if (!setup->ready) {
    state.SkipWithError("the site could not be made");
    return;
  }
  const std::string wget = vt::testing::RequireProgram("wget");
  for (auto _ : state) {
    vt::testing::TTempFolder work;
    theirs = Measure({wget, "-q", "-x", "-P", work.Path("dl"), "-i", setup->list});
    if (!theirs.ok) state.SkipWithError("wget failed");
    Report(state, theirs);
  }
}

BENCHMARK(BM_VistrelCrawl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Wget)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void Summary() {
  if (ours.wall <= 0 || theirs.wall <= 0 || theirs.cpu <= 0) return;
  const double megabytes = static_cast<double>(setup->bytes) / (1 << 20);
  std::printf("%d pictures, %.1f MB\n", pictureCount, megabytes);
  std::printf("vistrel-crawl  wall %.2f s  CPU %.3f s/MB\n", ours.wall, ours.cpu / megabytes);
  std::printf("wget           wall %.2f s  CPU %.3f s/MB\n", theirs.wall, theirs.cpu / megabytes);
  if (baseline.wall > 0) {
    std::printf("baseline       wall %.2f s  CPU %.3f s/MB\n", baseline.wall, baseline.cpu / megabytes);
    std::printf("ratio ours/baseline: wall %.3f  CPU per MB %.3f\n", ours.wall / baseline.wall,
                ours.cpu / baseline.cpu);
  }
  std::printf("ratio ours/wget: wall %.3f  CPU per MB %.3f  (goal <= 0.5)\n", ours.wall / theirs.wall,
              ours.cpu / theirs.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  // --count=N, --program=P and --baseline=B are ours; the rest goes to the
  // benchmark library.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], kCountOption, std::strlen(kCountOption)) == 0) {
      pictureCount = std::max(1, std::atoi(argv[i] + std::strlen(kCountOption)));
    } else if (std::strncmp(argv[i], kProgramOption, std::strlen(kProgramOption)) == 0) {
      program = argv[i] + std::strlen(kProgramOption);
    } else if (std::strncmp(argv[i], kBaselineOption, std::strlen(kBaselineOption)) == 0) {
      baselineProgram = argv[i] + std::strlen(kBaselineOption);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (!baselineProgram.empty()) {
    benchmark::RegisterBenchmark("BM_Baseline", BM_Baseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  }
  int count = static_cast<int>(args.size());
  setup = std::make_unique<TSetup>();
  if (!baselineProgram.empty()) WarmUp();
  vt::bench::TTimeRatioReporter reporter("BM_VistrelCrawl", "BM_Wget", "fetch and save (wall)", Summary);
  vt::bench::RunWithTimeRatio(count, args.data(), reporter);
  setup.reset();
  return 0;
}
