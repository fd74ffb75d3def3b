// HTML to text over the pages of the Python 3.11 documentation (MB/s), and
// the index thread with the index companion against feeding the companion's
// FTS5 store the same texts directly, one run each.
//
// Needs the python3.11-doc package. VT_BENCH_ROWS limits the pages of the
// index run (a quick check).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "companions/fulltext/fulltext_store.h"
#include "engine/index/html_to_text.h"
#include "engine/index/index_texts.h"
#include "engine/index/index_work.h"
#include "tests/support/test_paths.h"

namespace {

// Without this folder `Pages()` comes back empty, and each benchmark below skips with an error
// instead of timing nothing.
constexpr char kDocumentation[] = "/usr/share/doc/python3.11/html";

struct TPageFile {
  std::string path;
  std::string bytes;
};

// Read from disk once, on the first call, and kept for the life of the program. The walk's order
// is unspecified, but the kept list fixes it, so both index runs take the same first pages.
const std::vector<TPageFile>& Pages() {
  static const std::vector<TPageFile> pages = [] {
    std::vector<TPageFile> found;
    std::error_code error;
    // With the error code overloads a missing folder throws nothing: the loop ends at once. An
    // error later in the walk also ends it, keeping the pages found so far.
    for (std::filesystem::recursive_directory_iterator it(kDocumentation, error), end; !error && it != end;
         it.increment(error)) {
      if (!it->is_regular_file() || it->path().extension() != ".html") continue;
      std::ifstream in(it->path(), std::ios::binary);
      found.push_back({it->path().string(), std::string(std::istreambuf_iterator<char>(in), {})});
    }
    return found;
  }();
  return pages;
}

// Both passes and the separators over one page in `buffer`; the text's length.
size_t MakeText(const std::string& page, std::vector<char>& buffer) {
  // The passes rewrite the text in place, so they work on a copy. Reusing one buffer spares an
  // allocation for most pages.
  buffer.assign(page.begin(), page.end());
  buffer.push_back('\0');
  // Taken after the push_back, which may move the buffer. It points at the closing NUL: for a page
  // of 10 bytes the buffer holds 11 and `end` is `data() + 10`.
  char* end = buffer.data() + page.size();
  vt::engine::RemoveScriptsAndComments(buffer.data(), end, true);
  const size_t length = vt::engine::HtmlToText(buffer.data(), end, true);
  vt::engine::SeparatorsToBlanks(buffer.data(), page.size());
  return length;
}

void BM_HtmlToText(benchmark::State& state) {
  const std::vector<TPageFile>& pages = Pages();
  if (pages.empty()) {
    state.SkipWithError("python3.11-doc is not installed");
    return;
  }
  std::vector<char> buffer;
  // Summed over all iterations, as SetBytesProcessed expects the total and divides by the whole
  // time itself.
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const TPageFile& page : pages) {
      benchmark::DoNotOptimize(MakeText(page.bytes, buffer));
      bytes += static_cast<int64_t>(page.bytes.size());
    }
  }
  state.SetBytesProcessed(bytes);
  state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMillisecond);

// The pages of the index run, copied into a folder of their own.
std::vector<std::string> IndexRunFiles(const std::string& folder) {
  const std::vector<TPageFile>& pages = Pages();
  const size_t count = std::min<size_t>(pages.size(), static_cast<size_t>(vt::bench::RowsOr(1000)));
  std::vector<std::string> files;
  std::filesystem::create_directories(folder);
  for (size_t i = 0; i < count; ++i) {
    files.push_back(folder + "/page" + std::to_string(i) + ".html");
    // The temporary stream closes at the end of the statement, so each page is completely written
    // before a run reads it.
    std::ofstream(files.back(), std::ios::binary) << pages[i].bytes;
  }
  return files;
}

// Clears what an earlier run left, so that each index starts empty. The folder itself is made
// later, by `IndexRunFiles`.
std::string RunFolder(const char* name) {
  const std::string folder = std::filesystem::temp_directory_path().string() + "/vt-fulltext-bench/" + name;
  std::filesystem::remove_all(folder);
  return folder;
}

void BM_IndexThread(benchmark::State& state) {
  const std::string root = RunFolder("thread");
  const std::vector<std::string> files = IndexRunFiles(root + "/pages");
  if (files.empty()) {
    state.SkipWithError("python3.11-doc is not installed");
    return;
  }
  if (vt::engine::StartIndex(vt::testing::BuiltFile("vt_fulltext"), root + "/Index", vt::platform::kNoWindow,
                             vt::engine::kMsgIndexReport) != 0) {
    state.SkipWithError("the index library does not load");
    return;
  }
  for (auto _ : state) {
    // The wait below counts from here, as the counter need not start at zero.
    const int64_t before = vt::engine::IndexFilesRead();
    for (const std::string& file : files) vt::engine::QueueFileForIndex(file, 1);
    // With 1000 files this waits for 996 reads; with four or fewer it does not wait at all. The
    // flush, still inside the timed loop, waits for the rest.
    while (vt::engine::IndexFilesRead() < before + static_cast<int64_t>(files.size()) - 4) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    vt::engine::FlushIndexAndWait();
  }
  vt::engine::ResetIndexWork();
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files.size()), benchmark::Counter::kIsRate);
}
// Real time, because the work runs outside this thread and its CPU time would miss it. The files/s
// counter holds the files of one pass, so it is right only with a single iteration.
BENCHMARK(BM_IndexThread)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectFts5(benchmark::State& state) {
  const std::string root = RunFolder("direct");
  const std::vector<std::string> files = IndexRunFiles(root + "/pages");
  if (files.empty()) {
    state.SkipWithError("python3.11-doc is not installed");
    return;
  }
  std::vector<char> buffer;
  for (auto _ : state) {
    // Made inside the loop, so opening and closing the store count in the time.
    vt::fulltext::TFullTextStore store;
    store.Open(root + "/Index", true);
    // The same batches of five, each a transaction, as the index thread's.
    for (size_t i = 0; i < files.size(); ++i) {
      if (i % vt::engine::kIndexBatchSize == 0) store.Begin();
      std::ifstream in(files[i], std::ios::binary);
      const std::string page((std::istreambuf_iterator<char>(in)), {});
      const size_t length = MakeText(page, buffer);
      store.Add(vt::engine::IndexDocumentName(files[i]), std::string(buffer.data(), length), " ", " ", ",1,", 1);
      // The second condition commits a short last batch: with batches of five, 12 files begin at
      // 0, 5 and 10 and commit after 4, 9 and 11.
      if (i % vt::engine::kIndexBatchSize == vt::engine::kIndexBatchSize - 1 || i + 1 == files.size()) store.Commit();
    }
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectFts5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
