// The document processor over real documentation pages (the HTML pages of
// python3.11-doc and libstdc++-12-doc, read into memory first): each page
// handed over as a body kept in memory, its links found and its rewritten
// copy written whole into a temporary folder, as a parser thread does. No
// network. Prints the page bytes processed per second on one core (goal:
// 300 MB/s and more), with and without writing the copies; and, links only,
// with the extractors engine start installs (scripts, style sheets, forms,
// formats, pages): the work a parser thread of a crawl does per page.
//
// Every run also counts the heap blocks taken per found link (a counting
// operator new): the figure the per-link copies show in.
//
// VT_BENCH_PAGES=N takes N pages spread evenly over all (in a fixed order): a short
// run for counting instructions under a simulator, whose count does not
// swing with the machine's load as the timed figure does.
//
// VT_BENCH_DUMP=PREFIX runs no benchmark: it processes every page once with
// each link-writing method (0, 1 and 2), without and then with the extractors
// engine start installs, writes every found and every refused
// record (their stream form, in order) to PREFIX.found and PREFIX.refused,
// and each rewritten page to PREFIX.pages, so that two builds can be shown to
// give the same results (compare the files). The records name the run's
// temporary folder (/tmp/vt-test-XXXXXX, six random characters): mask it in
// both dumps first, e.g. with
//   LC_ALL=C sed 's#/tmp/vt-test-[a-zA-Z0-9_]\{6\}#/tmp/vt-test-XXXXXX#g'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/document/document_processor.h"
#include "engine/formats/format_extractors.h"
#include "engine/forms/form_extractors.h"
#include "engine/links/link_probe.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/pages/page_extractors.h"
#include "engine/scripts/script_links.h"
#include "foundation/containers/object_stream.h"
#include "tests/support/temp_folder.h"

// Heap blocks taken since the program started, counted by the operator new
// below.
std::atomic<uint64_t> heapBlocks{0};

namespace {

namespace fs = std::filesystem;
using namespace vt::engine;

struct TPage {
  std::string Url;
  std::string Name;
  std::string Text;
};

constexpr const char* kRoots[] = {"/usr/share/doc/python3.11/html", "/usr/share/doc/libstdc++-12-doc"};

const std::vector<TPage>& Pages() {
  static const std::vector<TPage> pages = [] {
    std::vector<TPage> result;
    for (const char* root : kRoots) {
      std::error_code error;
      const auto options =
          fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied;
      for (fs::recursive_directory_iterator it(root, options, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() != ".html" || !it->is_regular_file()) continue;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string relative = fs::relative(path, root).generic_string();
        result.push_back({"http://docs.example.test/" + relative, path.filename().string(), text.str()});
      }
    }
    std::sort(result.begin(), result.end(), [](const TPage& a, const TPage& b) { return a.Url < b.Url; });
    if (const char* limit = std::getenv("VT_BENCH_PAGES"); limit != nullptr) {
      const auto n = static_cast<size_t>(std::strtoul(limit, nullptr, 10));
      if (n > 0 && n < result.size()) {
        std::vector<TPage> sample;
        for (size_t i = 0; i < n; ++i) sample.push_back(std::move(result[i * result.size() / n]));
        result = std::move(sample);
      }
    }
    if (result.empty()) std::fprintf(stderr, "no pages: are python3.11-doc and libstdc++-12-doc installed?\n");
    return result;
  }();
  return pages;
}

size_t TotalBytes() {
  size_t total = 0;
  for (const TPage& page : Pages()) total += page.Text.size();
  return total;
}

// The record of `page` as a parser thread hands it to the document processor.
void PreparePage(TGetRec& rec, const TPage& page, TDClass& project) {
  rec.URL = page.Url;
  rec.FName = page.Name;
  rec.MIMEType = "text/html";
  rec.Project = &project;
  rec.Lev = 99;
  rec.Buffer = std::make_unique<char[]>(page.Text.size());
  std::memcpy(rec.Buffer.get(), page.Text.data(), page.Text.size());
  rec.BufferEnd = rec.Buffer.get() + page.Text.size();
}

// The extractors as engine start installs them, for one run of the
// benchmark; the hook goes back to what it was when the run ends.
class TEngineExtractors {
 public:
  TEngineExtractors() : saved_(DocumentExtractors()) {
    static const bool installed = [] {
      InstallScriptExtractors();
      InstallMovieExtractors();
      InstallFormatExtractors();
      InstallFormExtractors();
      InstallPageExtractors();
      return true;
    }();
    (void)installed;
    DocumentExtractors() = RegisteredExtractors();
  }
  ~TEngineExtractors() { DocumentExtractors() = saved_; }
  TEngineExtractors(const TEngineExtractors&) = delete;
  TEngineExtractors& operator=(const TEngineExtractors&) = delete;

 private:
  TExtractorHook saved_;
};

void ProcessAll(benchmark::State& state, bool writable) {
  InitParams();
  vt::testing::TTempFolder folder;
  auto project = std::make_unique<TDClass>();
  project->ResetDefaults();
  project->SetURL("http://docs.example.test/index.html");
  project->Dir = folder.Path("dl");
  project->Lev = 99;
  project->PublishSettings();  // as a run's start does
  fs::create_directories(folder.Path("out"));
  uint64_t links = 0;
  project->OnLinkFound = [&links](TGetRec&, const std::string&) { ++links; };
  const auto& pages = Pages();
  const uint64_t blocksBefore = heapBlocks.load(std::memory_order_relaxed);
  for (auto _ : state) {
    for (const TPage& page : pages) {
      TGetRec rec;
      PreparePage(rec, page, *project);
      bool deleteTemp = false;
      ProcessDocument(rec, "", folder.Path("out/page.htm"), writable, deleteTemp, false, nullptr);
    }
  }
  const uint64_t blocks = heapBlocks.load(std::memory_order_relaxed) - blocksBefore;
  const double bytes = static_cast<double>(TotalBytes()) * static_cast<double>(state.iterations());
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["pages"] = static_cast<double>(pages.size());
  state.counters["links"] = static_cast<double>(links) / static_cast<double>(state.iterations());
  state.counters["allocs/link"] = links == 0 ? 0.0 : static_cast<double>(blocks) / static_cast<double>(links);
}

// VT_BENCH_DUMP: every record and rewritten page of one pass per method,
// without and with the engine's extractors.
int Dump(const std::string& prefix) {
  InitParams();
  vt::testing::TTempFolder folder;
  vt::foundation::TAnStream found(prefix + ".found", vt::foundation::TAnStream::kRewrite);
  vt::foundation::TAnStream refused(prefix + ".refused", vt::foundation::TAnStream::kRewrite);
  std::ofstream pages(prefix + ".pages", std::ios::binary);
  if (!found.Opened() || !refused.Opened() || !pages) {
    std::fprintf(stderr, "cannot write %s.*\n", prefix.c_str());
    return 2;
  }
  fs::create_directories(folder.Path("out"));
  // Each method without and then with the extractors engine start installs.
  for (const int32_t pass : {0, 1, 2, 3, 4, 5}) {
    const int32_t method = pass % 3;
    std::optional<TEngineExtractors> extractors;
    if (pass >= 3) extractors.emplace();
    auto project = std::make_unique<TDClass>();
    project->ResetDefaults();
    project->SetURL("http://docs.example.test/index.html");
    project->Dir = folder.Path("dl" + std::to_string(method));
    project->Lev = 99;
    project->LTMethod = method;
    project->PublishSettings();
    for (const TPage& page : Pages()) {
      TFoundLinkCollector collector;
      TGetRec rec;
      PreparePage(rec, page, *project);
      rec.Parser = collector.ParserToken();
      bool deleteTemp = false;
      const std::string out = folder.Path("out/page.htm");
      fs::remove(out);
      ProcessDocument(rec, "", out, true, deleteTemp, false, nullptr);
      for (auto& record : collector.Found) found.WriteObject(*record);
      for (auto& record : collector.Refused) refused.WriteObject(*record);
      std::ifstream in(out, std::ios::binary);
      pages << "== " << pass << " " << page.Url << "\n" << in.rdbuf() << "\n";
    }
  }
  return 0;
}

void BM_ProcessDocumentWritten(benchmark::State& state) {
  ProcessAll(state, true);
}
BENCHMARK(BM_ProcessDocumentWritten)->Unit(benchmark::kMillisecond);

void BM_ProcessDocumentLinksOnly(benchmark::State& state) {
  ProcessAll(state, false);
}
BENCHMARK(BM_ProcessDocumentLinksOnly)->Unit(benchmark::kMillisecond);

void BM_ProcessDocumentAsEngine(benchmark::State& state) {
  const TEngineExtractors extractors;
  ProcessAll(state, false);
}
BENCHMARK(BM_ProcessDocumentAsEngine)->Unit(benchmark::kMillisecond);

// Prints the figure the goal is stated in.
class TFigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("MB/s");
      if (it == run.counters.end()) continue;
      std::printf("%s: %.1f MB/s over %zu pages (%.1f MB; goal 300 MB/s), %.0f links, %.2f heap blocks per link\n",
                  run.benchmark_name().c_str(), static_cast<double>(it->second), Pages().size(),
                  static_cast<double>(TotalBytes()) / 1e6, static_cast<double>(run.counters.at("links")),
                  static_cast<double>(run.counters.at("allocs/link")));
    }
  }
};

}  // namespace

// Counts every block; the sized, aligned and array forms of the library fall
// back to these two. They stay out of line: inlined, the compiler takes their
// malloc and free for a mismatch with the operator it replaces.
[[gnu::noinline]] void* operator new(size_t size) {
  heapBlocks.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

int main(int argc, char** argv) {
  if (const char* dump = std::getenv("VT_BENCH_DUMP"); dump != nullptr) return Dump(dump);
  benchmark::Initialize(&argc, argv);
  TFigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
