// The engine pass: the page's script engine runs a script and reports the
// strings it produced; HTML fragments among them are taken apart for their
// link values, "javascript:" values run again, and every other string becomes
// a link handed to found-link processing. The saved page is never rewritten
// for these links.
#include <atomic>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/admission/site_values.h"
#include "engine/admission/url_text.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/scripts/script_engine_pass.h"
#include "engine/scripts/script_links.h"
#include "engine/storage/url_names.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/text/string_scan.h"
#include "script/js/collector/link_collector.h"

namespace vt::engine {

namespace {

using foundation::StrStartsWithNoCase;

std::atomic<uint64_t> createdEngines{0};

// Attributes of an HTML fragment whose values are taken.
constexpr std::string_view kFragmentAttrs[] = {"href=", "src=", "onclick="};
// Strings that are addresses as they stand.
constexpr std::string_view kAbsoluteStarts[] = {"http://", "https://", "mms://", "mmst://", "rtsp://",
                                                "ftp://",  "mailto:",  "pnm://", "flex://"};

// A script can make new strings each time one of its "javascript:" values
// runs again, and every run may add more such values: the walk stops at
// these bounds whatever the script does.
constexpr size_t kMaxWalkedStrings = 20000;
constexpr size_t kMaxEngineReruns = 256;

// The files whose pass is running on this thread: a script file that names
// itself (directly or through others) is not run again inside its own pass.
thread_local std::unordered_set<std::string> filesRunning;

script::TJSParser& PageEngine(TDocParseState& state) {
  if (state.Js == nullptr) {
    state.Js = std::make_unique<script::TJSParser>();
    createdEngines.fetch_add(1, std::memory_order_relaxed);
    const TGetRec& rec = *state.Rec;
    state.Js->PageURL = state.ScriptBaseIsReferer && !rec.Referer.empty() ? rec.Referer : rec.URL;
  }
  return *state.Js;
}

size_t FindAnyNoCase(std::string_view text, std::span<const std::string_view> patterns, size_t from) {
  size_t best = std::string_view::npos;
  for (const std::string_view p : patterns) best = std::min(best, FindNoCase(text, p, from));
  return best;
}

class TEngineWalk {
 public:
  TEngineWalk(TDocParseState& state, bool inlinePass)
      : state_(state), js_(PageEngine(state)), project_(state.Rec->Project), inline_(inlinePass) {}

  void Run(const std::string& script) {
    RunAndAdd(script);
    for (size_t i = 0; i < list_.size() && i < kMaxWalkedStrings; ++i) {
      const std::string entry(TrimBlanks(list_[i]));
      Handle(entry);
    }
  }

 private:
  // Adds `s` to the list when it is not in it yet.
  void Add(std::string s) {
    if (known_.insert(s).second) list_.push_back(std::move(s));
  }

  void RunAndAdd(const std::string& script) {
    if (runs_ >= kMaxEngineReruns) return;
    ++runs_;
    std::vector<std::string> produced;
    std::string report;
    // The result code is of no interest: what the script produced before it
    // failed or ran out of steps is used all the same.
    js_.Parse(script, produced, report);
    for (std::string& s : produced) Add(std::move(s));
  }

  void Handle(std::string x) {
    if (x.empty()) return;
    if (x[0] == '<' || FindAnyNoCase(x, kFragmentAttrs, 0) != std::string::npos) return TakeFragment(x);
    if (x[0] == '"' || x[0] == '\'') x.erase(0, 1);
    if (x.empty() || x == "#") return;
    for (const char c : x) {
      if (c >= 1 && c <= 31) return;
    }
    if (inline_ && StrStartsWithNoCase(x, "document.write(") && x.back() == ')') {
      if (x.size() > 17) RunAndAdd(x.substr(15, x.size() - 17));
      return;
    }
    if (StrStartsWithNoCase(x, "mailto:") && project_ != nullptr && project_->Emails != nullptr) {
      project_->Emails->Add(x.substr(7));
      return;
    }
    MakeLink(std::move(x));
  }

  // The values of an HTML fragment the script wrote.
  void TakeFragment(const std::string& x) {
    size_t cursor = 0;
    while (true) {
      const size_t at = FindAnyNoCase(x, kFragmentAttrs, cursor);
      if (at == std::string::npos) return;
      size_t value = x.find('=', at) + 1;
      char terminator = ' ';
      if (value < x.size() && (x[value] == '"' || x[value] == '\'')) {
        terminator = x[value++];
      } else if (StrStartsWithNoCase(std::string_view(x).substr(value), "%22")) {
        terminator = '%';
        value += 3;
      }
      size_t end = value < x.size() ? x.find(terminator, value + 1) : std::string::npos;
      if (end == std::string::npos && terminator == ' ' && value < x.size()) end = x.find('>', value + 1);
      if (end == std::string::npos) {
        if (value < x.size()) Add(x.substr(value));
        return;
      }
      std::string found = x.substr(value, end - value);
      if (StrStartsWithNoCase(found, "javascript:"))
        RunAndAdd(found);
      else
        Add(std::move(found));
      cursor = end;
    }
  }

  void MakeLink(std::string x) {
    const bool keepNames = (project_ != nullptr && state_.Settings()->LTMethod == 2) ||
                           (inline_ && (state_.SourceIsPrimary || state_.DeleteTemp));
    if (!keepNames) LocalNameToUrl(x);
    if (x.size() > 6 && StrStartsWithNoCase(x, "http:/") && x[6] != '/') x.insert(6, "/");
    if (StrStartsWithNoCase(x, "http%3a//")) x = "http://" + x.substr(9);
    if (x.empty()) return;
    auto link = std::make_unique<TGetRec>();
    link->URL = Resolve(x);
    AddFoundLink(state_, link, true, false, false, false, false);
  }

  std::string Resolve(const std::string& x) {
    for (const std::string_view start : kAbsoluteStarts) {
      if (StrStartsWithNoCase(x, start)) return x;
    }
    const TDocParseState& s = state_;
    if (x[0] == '/') return (s.BaseHref.empty() ? s.PageServer : s.BaseServer) + x;
    if (s.ScriptBaseIsReferer) return s.AltScheme + s.AltDir + x;
    if (!s.BaseHref.empty()) return s.BaseHref + x;
    if (s.UseCodeBaseUrl && !s.CodeBaseUrl.empty()) {
      state_.AlsoCodeBaseLink = false;
      return s.CodeBaseUrl + x;
    }
    if (x[0] == '?') {
      const std::string& url = s.Rec->URL;
      return url.substr(0, url.find('?')) + x;
    }
    return s.PageScheme + s.PageDir + x;
  }

  TDocParseState& state_;
  script::TJSParser& js_;
  TDClass* project_;
  const bool inline_;
  std::vector<std::string> list_;
  std::unordered_set<std::string> known_;
  size_t runs_ = 0;
};

}  // namespace

uint32_t ScriptSiteMarks(const TDocParseState& state) {
  if (state.ScriptSiteMarks != 0) return state.ScriptSiteMarks;
  uint32_t marks = kScriptSitesKnown;
  const TRunSettings* settings = state.Settings();
  const std::string& url = state.Rec->URL;
  bool always = settings != nullptr && settings->ParseComplexScripts;
  for (const std::string_view site : kAlwaysScriptEngineSites) always = always || StrStartsWithNoCase(url, site);
  if (always) marks |= kEngineAlways;
  if (StrStartsWithNoCase(url, kJobSearchResultPage)) marks |= kEngineJobSearch;
  if (StrStartsWithNoCase(url, kEbookSite)) marks |= kEngineEbook;
  if (StrStartsWithNoCase(url, kRegulatorSite)) marks |= kRegulatorPage;
  if (StrStartsWithNoCase(url, kRegulatorOrgSearchPage)) marks |= kRegulatorOrgSearch;
  if (StrStartsWithNoCase(url, kConversionPagePrefix)) marks |= kConversionPage;
  state.ScriptSiteMarks = marks;
  return marks;
}

bool EngineWanted(const TDocParseState& state, std::string_view script) {
  const uint32_t marks = ScriptSiteMarks(state);
  if ((marks & kEngineAlways) != 0) return true;
  if ((marks & kEngineJobSearch) != 0 && FindNoCase(script, "keys=[") != std::string_view::npos) return true;
  return (marks & kEngineEbook) != 0 && FindNoCase(script, "toc.asp?bkid=") != std::string_view::npos;
}

void EnginePass(TDocParseState& state, std::string_view text, size_t& p, size_t end, bool inlinePass) {
  end = std::min(end, text.size());
  if (p == kNoPos || p >= end) return;
  if (StrStartsWithNoCase(text.substr(p, end - p), "<script")) {
    const size_t close = text.find('>', p);
    if (close == std::string_view::npos || close >= end) return;
    p = close + 1;
  }
  while (p < end && static_cast<unsigned char>(text[p]) < '!') ++p;
  if (text.substr(p, end - p).starts_with("<!--")) {
    while (p < end && text[p] != '\n' && text[p] != '\r') ++p;
  }
  if (p >= end) return;
  TEngineWalk(state, inlinePass).Run(std::string(text.substr(p, end - p)));
}

void RunScriptEngine(TDocParseState& state, size_t& p, size_t end) {
  end = std::min(end, state.OrigText.size());
  if (p == kNoPos || p >= end || !EngineWanted(state, state.LowRange(p, end))) return;
  EnginePass(state, state.OrigText, p, end, false);
}

void ParseScriptFile(const std::string& fileName, TDocParseState& state) {
  if (filesRunning.contains(fileName)) return;
  foundation::TFileHandle file = foundation::OpenFileForRead(fileName);
  if (file == nullptr) return;
  const int64_t size = foundation::FileSizeOfHandle64(file.get());
  if (size <= 0) return;
  std::string text(static_cast<size_t>(size), '\0');
  int64_t read = 0;
  if (!foundation::FileReadCount(file.get(), text.data(), size, read) || read <= 0) return;
  text.resize(static_cast<size_t>(read));
  file.reset();
  if (!EngineWanted(state, text)) return;
  struct TRunning {
    const std::string& Name;
    explicit TRunning(const std::string& name) : Name(name) { filesRunning.insert(name); }
    ~TRunning() { filesRunning.erase(Name); }
  } running(fileName);
  size_t p = 0;
  EnginePass(state, text, p, text.size(), false);
}

uint64_t CreatedPageEngines() {
  return createdEngines.load(std::memory_order_relaxed);
}

}  // namespace vt::engine
