// URL admission over the links of the Debian Reference (made absolute by
// testdata/engine/absolute_links.py at start-up), with the file-type groups,
// list filters and substitution rules of a project, beside libcurl's URL API
// parsing and normalising the same URLs on the same run. Prints URLs per
// minute on one core for both and the time ratio admission / libcurl.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/admission/url_admission.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "tests/support/test_paths.h"

namespace {

using namespace vt::engine;

constexpr const char* kCorpusFolder = "/usr/share/debian-reference";
constexpr const char* kReferer = "file:///usr/share/debian-reference/index.en.html";

// The script runs on the first call only; later calls return the same list, so both benchmarks
// work on identical input. If the pipe cannot be opened the list is empty and stays so for the
// whole process.
const std::vector<std::string>& Urls() {
  static const std::vector<std::string> urls = [] {
    std::vector<std::string> lines;
    const std::string command =
        std::string("python3 '") + vt::testing::SourcePath("testdata/engine/absolute_links.py") + "' " + kCorpusFolder;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string line;
    // A line is stored when its newline arrives, and blank lines are skipped. The variable is an
    // int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
      if (c != '\n') {
        line.push_back(static_cast<char>(c));
      } else if (!line.empty()) {
        lines.push_back(std::move(line));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // gathered.
        line.clear();
      }
    }
    pclose(pipe);
    if (lines.empty()) std::fprintf(stderr, "no URLs: is %s installed?\n", kCorpusFolder);
    return lines;
  }();
  return urls;
}

// InitParams comes before the project is made, and PublishSettings comes last, after every field
// has been set.
std::unique_ptr<TDClass> BenchProject() {
  InitParams();
  auto project = std::make_unique<TDClass>();
  project->ResetDefaults();
  project->URL = "http://www.debian.org/doc/\r\nfile:///usr/share/debian-reference/index.en.html";
  project->RSrvsIn = {"*.debian.org", "*.example", "localhost", "*"};
  project->RSrvsEx = {"ads.*", "*.tracker.example"};
  project->RPathIn = {"http://*/doc/", "/"};
  project->RPathEx = {"/private/", "/cgi-bin/"};
  project->RFileEx = {"thumb*", "*.exe"};
  // Three rules separated by CRLF, each of three tab-separated fields; the last field of the third
  // rule is empty.
  project->Substs = "*\t.htm$\t.html\r\n^http://www.debian.org/\t/doc/*\t/docs/*\r\n*\tutm_source=*&\t";
  project->ApplyAllSubsts = true;
  project->PublishSettings();  // as a run's start does
  return project;
}

void BM_AdmitUrl(benchmark::State& state) {
  const auto& urls = Urls();
  auto project = BenchProject();
  // Built once, outside the timed loop, as are the URL list and the project, so the figure covers
  // admission and the filling of each record.
  const auto rules = BuildSubstitutionRules(project.get(), kReferer);
  size_t admitted = 0;
  for (auto _ : state) {
    for (const std::string& url : urls) {
      // A fresh record and fresh strings for each URL, so nothing left by one admission reaches
      // the next. The record holds a plain pointer; the project stays owned by this function.
      TGetRec record;
      record.URL = url;
      record.Referer = kReferer;
      record.Project = project.get();
      std::string anchor, last;
      admitted += AdmitUrl(record, anchor, true, false, last, rules.get(), true) ? 1 : 0;
    }
  }
  // The sum over all passes divided by their number: 3 passes admitting 900 each add up to 2700
  // and show 900.
  state.counters["admitted"] = benchmark::Counter(static_cast<double>(admitted), benchmark::Counter::kAvgIterations);
  // The library divides this by the elapsed seconds: 1000 URLs in 50 passes over 2 s give 1000 *
  // 60 * 50 / 2 = 1,500,000 a minute.
  state.counters["urls/min"] =
      benchmark::Counter(static_cast<double>(urls.size()) * 60 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AdmitUrl)->Unit(benchmark::kMillisecond);

void BM_CurlUrl(benchmark::State& state) {
  const auto& urls = Urls();
  size_t parsed = 0;
  for (auto _ : state) {
    for (const std::string& url : urls) {
      CURLU* handle = curl_url();
      // The flags let through schemes libcurl does not support itself and encode characters such
      // as spaces, so fewer links drop out at parsing. Reading the URL back makes libcurl assemble
      // the normalised text, which belongs to the caller and is released with curl_free.
      if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK) {
        char* normalised = nullptr;
        if (curl_url_get(handle, CURLUPART_URL, &normalised, 0) == CURLUE_OK) {
          ++parsed;
          curl_free(normalised);
        }
      }
      // Reached on failure too, so a rejected URL does not leak its handle.
      curl_url_cleanup(handle);
    }
  }
  state.counters["parsed"] = benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kAvgIterations);
  state.counters["urls/min"] =
      benchmark::Counter(static_cast<double>(urls.size()) * 60 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CurlUrl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The first two arguments are the names BENCHMARK registers, taken from the function names;
  // rename them together. The URL count is looked up when the lambda is called, not here.
  vt::bench::TTimeRatioReporter reporter("BM_AdmitUrl", "BM_CurlUrl", "admission / libcurl URL API",
                                         [] { std::printf("%zu URLs\n", Urls().size()); });
  return vt::bench::RunWithTimeRatio(argc, argv, reporter);
}
