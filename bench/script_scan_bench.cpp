// Links in real scripts (Debian's jQuery and the JavaScript of python3.11-doc,
// read into memory first), each handed over as one script document: the
// heuristic string scan every script block gets, beside the script engine's
// pass over the same texts, which runs only where a project or a site asks
// for it. The MB/s counter gives the script bytes per second of each on one
// core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/links/doc_parse_state.h"
#include "engine/links/link_probe.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scripts/script_links.h"

namespace {

namespace fs = std::filesystem;
using namespace vt::engine;

const std::vector<std::string>& Scripts() {
  static const std::vector<std::string> scripts = [] {
    std::vector<std::string> result;
    std::vector<fs::path> paths{"/usr/share/javascript/jquery/jquery.js", "/usr/share/javascript/jquery/jquery.min.js"};
    std::error_code error;
    for (fs::directory_iterator it("/usr/share/doc/python3.11-doc/html/_static", error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().extension() == ".js") paths.push_back(it->path());
    }
    for (const fs::path& path : paths) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (!text.str().empty()) result.push_back(text.str());
    }
    if (result.empty()) std::fprintf(stderr, "no scripts: are libjs-jquery and python3.11-doc installed?\n");
    return result;
  }();
  return scripts;
}

size_t TotalBytes() {
  size_t total = 0;
  for (const std::string& script : Scripts()) total += script.size();
  return total;
}

// One script document of a page on the documentation site, as the document
// processor prepares it.
void PrepareState(TDocParseState& state, TGetRec& rec, const std::string& script) {
  state.Rec = &rec;
  state.SetText(script);
  SetPageParts(state);
  state.TagIndex = kTagScript;
  state.TagTable[kTagScript].Pos = 0;
  state.TextEnd = state.DocLen;
}

void ScanAll(benchmark::State& state, bool engine) {
  InitParams();
  auto project = std::make_unique<TDClass>();
  project->ResetDefaults();
  project->SetURL("http://docs.example.test/index.html");
  project->Lev = 9;
  project->ParseComplexScripts = true;
  TFoundLinkCollector collector;
  size_t links = 0;
  for (auto _ : state) {
    for (const std::string& script : Scripts()) {
      TGetRec rec;
      rec.URL = "http://docs.example.test/library/index.html";
      rec.Project = project.get();
      rec.Lev = 3;
      rec.Parser = collector.ParserToken();
      TDocParseState doc;
      PrepareState(doc, rec, script);
      if (engine) {
        size_t p = 0;
        RunScriptEngine(doc, p, doc.DocLen);
      } else {
        ScanScriptStrings(doc, false, 0, kNoPos);
      }
      links += collector.Found.size() + collector.Refused.size();
      collector.Found.clear();
      collector.Refused.clear();
    }
  }
  const double bytes = static_cast<double>(TotalBytes()) * static_cast<double>(state.iterations());
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["links"] = benchmark::Counter(static_cast<double>(links), benchmark::Counter::kAvgIterations);
}

void BM_HeuristicScan(benchmark::State& state) {
  ScanAll(state, false);
}
BENCHMARK(BM_HeuristicScan)->Unit(benchmark::kMillisecond);

void BM_EnginePass(benchmark::State& state) {
  ScanAll(state, true);
}
BENCHMARK(BM_EnginePass)->Unit(benchmark::kMillisecond);

}  // namespace
