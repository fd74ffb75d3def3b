// The link funnel over the plain link values of real documentation pages
// (harvested by engine/links/testdata/harvest_links.py at start-up): each
// value scanned and handed to found-link processing as a parser would, its
// local link written, beside libcurl's URL API resolving the same values
// against the same page URLs on the same run. Prints values per second on
// one core for both and the time ratio funnel / libcurl.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/links/attr_value_scanner.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/link_probe.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/storage/url_names.h"
#include "foundation/files/byte_path_files.h"
#include "tests/support/test_paths.h"

namespace {

using namespace vt::engine;

// The values of one page and tag, as the text of `<tag attr="value">` lines
// with each value's place in it.
struct TPageValues {
  std::string PageUrl;
  // Index into the parser's TagTable. One number serves the whole group, because a group holds
  // values of a single tag.
  int Entry = 0;
  std::vector<std::string> Values;
  std::string Text;
  // Half-open byte ranges in Text, one for each entry of Values and in the same order, without the
  // quotes. They ascend and never overlap, since Text only grows.
  std::vector<std::pair<size_t, size_t>> Spans;
};

// Every tag other than img and link, known or not, falls to entry 2.
int EntryOf(const std::string& tag) {
  return tag == "img" ? 0 : tag == "link" ? 11 : 2;
}

// The harvest runs once, on the first call, and the result stays for the life of the process. Both
// benchmarks fetch it before their loops, so the script's running time is not measured. Groups
// come out sorted by page URL, then tag.
const std::vector<TPageValues>& Pages() {
  static const std::vector<TPageValues> pages = [] {
    std::map<std::pair<std::string, std::string>, TPageValues> groups;
    const std::string command =
        std::string("python3 '") + vt::testing::SourcePath("engine/links/testdata/harvest_links.py") + "' --pages 40";
    FILE* pipe = popen(command.c_str(), "r");
    std::string line;
    auto take = [&] {
      std::vector<std::string> f;
      std::istringstream in(line);
      for (std::string part; std::getline(in, part, '\t');) f.push_back(part);
      // A line counts only with exactly five tab-separated fields. getline yields no part for an
      // empty last field, so a line ending in a tab after four fields is skipped too.
      if (f.size() != 5) return;
      TPageValues& group = groups[{f[0], f[1]}];
      group.PageUrl = f[0];
      group.Entry = EntryOf(f[1]);
      group.Values.push_back(f[3]);
      const std::string head = "<" + f[1] + " " + f[2] + "=\"";
      // Must be taken before Text grows. For a first value a.png in img src, the head is 10 bytes,
      // so the span is 10 to 15 and the line ends at 18; a second such line has its value at 28.
      const size_t start = group.Text.size() + head.size();
      group.Text += head + f[3] + "\">\n";
      group.Spans.emplace_back(start, start + f[3].size());
    };
    if (pipe != nullptr) {
      // c is an int so that EOF stays distinct from a byte of value 0xFF.
      for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
          line.push_back(static_cast<char>(c));
        } else {
          take();
          line.clear();
        }
      }
      pclose(pipe);
    }
    std::vector<TPageValues> result;
    for (auto& [key, group] : groups) result.push_back(std::move(group));
    // An empty harvest is only reported: the benchmarks still run, over no values.
    if (result.empty()) std::fprintf(stderr, "no values: are python3.11-doc and debian-handbook installed?\n");
    return result;
  }();
  return pages;
}

size_t ValueCount() {
  size_t count = 0;
  for (const TPageValues& page : Pages()) count += page.Values.size();
  return count;
}

void BM_LinkFunnel(benchmark::State& state) {
  InitParams();
  const auto& pages = Pages();
  auto project = std::make_unique<TDClass>();
  project->ResetDefaults();
  project->URL = "http://docs.example.test/";
  project->Lev = 99;
  size_t found = 0;
  for (auto _ : state) {
    for (const TPageValues& values : pages) {
      // Record, collector and parse state are built anew for each group inside the timed loop, so
      // their setup counts towards the funnel's time.
      TGetRec page;
      page.URL = values.PageUrl;
      page.Project = project.get();
      page.Lev = project->Lev;
      page.Img = true;
      TFoundLinkCollector collector;
      page.Parser = collector.ParserToken();
      TDocParseState parse;
      parse.Rec = &page;
      parse.Substs = BuildSubstitutionRules(project.get(), "");
      SetPageParts(parse);
      parse.Writable = true;
      // Output goes to the null device, so the writing path runs without disk traffic.
      parse.OutFile = vt::foundation::CreateFileAlways("/dev/null");
      parse.SetText(values.Text);
      for (const auto& [start, end] : values.Spans) {
        parse.TagIndex = values.Entry;
        parse.TagTable[static_cast<size_t>(values.Entry)].Pos = start;
        // Passes on the text between the previous value and this one, so spans have to be visited
        // in ascending order.
        CopyUpTo(parse, start);
        ScanAttrValue(parse, parse.ScanPos, end, false, false, false, false);
      }
      // The markup after the last value still has to be passed on.
      CopyUpTo(parse, parse.LowText.size());
      found += collector.Found.size();
    }
  }
  // The sum over all iterations is divided by their number, giving the links found in one pass
  // over the pages.
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(ValueCount()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LinkFunnel)->Unit(benchmark::kMillisecond);

void BM_CurlResolve(benchmark::State& state) {
  const auto& pages = Pages();
  size_t resolved = 0;
  for (auto _ : state) {
    for (const TPageValues& values : pages) {
      for (const std::string& value : values.Values) {
        CURLU* handle = curl_url();
        if (curl_url_set(handle, CURLUPART_URL, values.PageUrl.c_str(), 0) == CURLUE_OK &&
            curl_url_set(handle, CURLUPART_URL, value.c_str(), CURLU_URLENCODE) == CURLUE_OK) {
          char* absolute = nullptr;
          // libcurl allocates the returned string, so each successful get needs its curl_free.
          if (curl_url_get(handle, CURLUPART_URL, &absolute, 0) == CURLUE_OK) {
            ++resolved;
            curl_free(absolute);
          }
        }
        // Runs for values that failed to resolve as well, so no handle outlives its value.
        curl_url_cleanup(handle);
      }
    }
  }
  state.counters["resolved"] = benchmark::Counter(static_cast<double>(resolved), benchmark::Counter::kAvgIterations);
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(ValueCount()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CurlResolve)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vt::bench::TTimeRatioReporter reporter("BM_LinkFunnel", "BM_CurlResolve", "link funnel / libcurl URL API", [] {
    std::printf("%zu values on %zu page groups\n", ValueCount(), Pages().size());
  });
  return vt::bench::RunWithTimeRatio(argc, argv, reporter);
}
