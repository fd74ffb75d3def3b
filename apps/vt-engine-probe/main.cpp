// vt-engine-probe: a test tool for the crawl engine.
//
//   vt-engine-probe stream <in> <out>
//
// reads every object of the stream file <in> (root folders join the folder
// list, so URL records after them find their projects) and writes them, in
// order, to <out>. Exit 0 on success, 1 when <in> is damaged (what was read is
// still written), 2 for a usage error or when <out> cannot be written.
//
//   vt-engine-probe admit [--project p] [--referer U] [--climb] [--keepamp] [URL...]
//
// admits each URL (the arguments, else the lines of standard input) as a
// found link of the project in the settings file p (a settings text or a
// stream file; its substitution rules apply) and prints one line per URL:
// result, LinkFlags, URL, Anchor, URLPsw, PFT, Lev, NewLev, ForeignServer and
// Depth, TAB-separated as name=value.
//
//   vt-engine-probe expand [--list] [--project p] [--date yyyy-mm-dd[Thh:mm:ss]] <line>
//
// expands the start-URL macros of <line> and prints each text made, then
// "limit: ..." when a cap stopped the expansion. Exit 2 for a usage error or
// an unreadable project.
//
//   vt-engine-probe localname [--project p] [URL...]
//
// names each URL (the arguments, else the lines of standard input) as the
// project in p would (a default project without one) and prints one line per
// URL: the stored path, the link form and whether a URL-table row is due
// (the name cannot be read back by rule), TAB-separated as name=value. Exit 2
// for a usage error or an unreadable project.
//
//   vt-engine-probe descr <folder>
//
// prints the records of the folder's description file, one line each:
// FileName, Extra, Stamp, Modf, MIMEType, SubD, OLen and NeedPrimary,
// TAB-separated as name=value (control bytes and "\" written as \xNN). A
// walk stopped by damage ends with the line "damaged at <offset>" and exit 1;
// exit 2 for a usage error or a file that cannot be read.
//
//   vt-engine-probe resume <file> <projects> [URL...]
//
// loads the projects of the stream file <projects> (folders and loose
// projects), resumes the suspend file <file> into a queue manager whose
// connections never start a record, and prints, TAB-separated:
//   change <kind>                 each queue-change event, in order
//   status <text>                 each stop or suspend status line (kind 102)
//   queue iid=<IID> count=<n>     each queue in the manager's order, followed by
//   url <URL>                     its waiting records in queue order
//   visited iid=<IID> <0|1> <URL> each project's membership of each URL given
// Exit 0, 1 when a status line was printed, 2 for a usage error or
// unreadable projects.
//
//   vt-engine-probe blocks <page> <patterns>
//
// locates the blocks of the pattern text in the file <patterns> on the page
// in the file <page> as the page writer does (the page lower-cased, the
// distance limit 90, the writer's flags) and prints the result lines. Exit 2
// for a usage error or a file that cannot be read.
//
//   vt-engine-probe values --url U [--project p] [--entry N] [--script] FILE
//
// scans one link value per line of FILE as a value of tag-table entry N
// (default 2, the "<a" entry) on the page U of the project in p (none
// without it; the page's depth is the one admission gives U). A line holds the value alone or marks it with "[[" and
// "]]" inside its surrounding text. Prints one line per value: the absolute URL of the record made for it (empty when
// none), its LinkFlags (-1 when no record was made), LastLinkUrl and the line as written with the value translated,
// TAB-separated as name=value (control bytes and "\" as \xNN). A line "@page URL<TAB>N" makes the values after it those
// of page URL and entry N, so that many pages take one run. Exit 2 for a usage error, an unreadable project or FILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/admission/url_admission.h"
#include "engine/links/attr_value_scanner.h"
#include "engine/links/block_patterns.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/link_probe.h"
#include "engine/macros/url_macros.h"
#include "engine/model/engine_streams.h"
#include "engine/model/folders.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scheduler/connection_test_support.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/scheduler/queue_services.h"
#include "engine/storage/description_files.h"
#include "engine/storage/url_names.h"
#include "foundation/files/byte_path_files.h"
#include "platform/folders.h"

namespace {

using namespace vt::engine;

constexpr const char* kUsage =
    "Usage: vt-engine-probe stream <in> <out>\n"
    "       vt-engine-probe admit [--project p] [--referer U] [--climb] [--keepamp] [URL...]\n"
    "       vt-engine-probe expand [--list] [--project p] [--date yyyy-mm-dd[Thh:mm:ss]] <line>\n"
    "       vt-engine-probe localname [--project p] [URL...]\n"
    "       vt-engine-probe descr <folder>\n"
    "       vt-engine-probe resume <file> <projects> [URL...]\n"
    "       vt-engine-probe blocks <page> <patterns>\n";

int Stream(const std::string& in, const std::string& out) {
  std::vector<std::unique_ptr<vt::foundation::TClass>> objects;
  std::string error;
  bool ok = true;
  try {
    TNewAStream reader(in, vt::foundation::TAnStream::kRead);
    // Objects are read one at a time so that a folder is in the folder list
    // before the records that name its projects.
    while (!reader.NoMoreObjects()) {
      std::unique_ptr<vt::foundation::TClass> object;
      reader.ReadObject(object);
      if (object == nullptr) continue;
      if (auto* folder = dynamic_cast<TDContainer*>(object.get())) FolderList().push_back(folder);
      objects.push_back(std::move(object));
    }
    if (reader.Damaged()) {
      ok = false;
      error = reader.Damage();
    }
  } catch (const std::exception& e) {
    ok = false;
    error = e.what();
  }
  if (!ok) std::fprintf(stderr, "vt-engine-probe: %s: %s\n", in.c_str(), error.c_str());
  int result = ok ? 0 : 1;
  try {
    TNewAStream writer(out, vt::foundation::TAnStream::kRewrite);
    if (!writer.Opened()) throw std::runtime_error("cannot create " + out);
    writer.WriteCount(static_cast<int32_t>(objects.size()));
    for (auto& object : objects) writer.WriteObject(*object);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vt-engine-probe: %s\n", e.what());
    result = 2;
  }
  FolderList().clear();
  return result;
}

// The first project of a settings text or a stream file.
std::unique_ptr<TDClass> LoadProject(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return nullptr;
  std::string first;
  std::getline(in, first);
  in.close();
  std::vector<std::unique_ptr<vt::foundation::TClass>> objects;
  try {
    if (first.starts_with("Stream")) {
      TNewAStream reader(fileName, vt::foundation::TAnStream::kRead);
      std::string error;
      ReadEngineObjects(reader, objects, error);
    } else {
      std::ifstream text(fileName, std::ios::binary);
      std::string all((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
      std::vector<std::string> lines = SplitLines(all);
      TStringsStream reader(lines, vt::foundation::TAnStream::kRead);
      std::string error;
      ReadEngineObjects(reader, objects, error);
    }
  } catch (const std::exception&) {
    return nullptr;
  }
  for (auto& object : objects) {
    if (auto* project = dynamic_cast<TDClass*>(object.get())) {
      object.release();
      return std::unique_ptr<TDClass>(project);
    }
  }
  return nullptr;
}

std::string GroupName(const TDClass* project, const TFTRec* pft) {
  if (project == nullptr || pft == nullptr) return "";
  for (int32_t g = 0; g < kGroupCount; ++g) {
    if (pft == &project->Groups[static_cast<size_t>(g)]) return kGroupNames[static_cast<size_t>(g)];
  }
  return "";
}

struct TOptions {
  std::string project, referer, date, url;
  int32_t entry = kTagAnchor;
  bool climb = false, keepAmp = false, list = false, script = false;
  std::vector<std::string> rest;
};

bool ParseOptions(int argc, char** argv, int first, TOptions& options) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& target) {
      if (i + 1 >= argc) return false;
      target = argv[++i];
      return true;
    };
    if (arg == "--project") {
      if (!value(options.project)) return false;
    } else if (arg == "--referer") {
      if (!value(options.referer)) return false;
    } else if (arg == "--date") {
      if (!value(options.date)) return false;
    } else if (arg == "--url") {
      if (!value(options.url)) return false;
    } else if (arg == "--entry") {
      std::string entry;
      if (!value(entry)) return false;
      char* end = nullptr;
      const long index = std::strtol(entry.c_str(), &end, 10);
      if (end == entry.c_str() || *end != '\0' || index < 0 || index >= kTagCount) return false;
      options.entry = static_cast<int32_t>(index);
    } else if (arg == "--script") {
      options.script = true;
    } else if (arg == "--climb") {
      options.climb = true;
    } else if (arg == "--keepamp") {
      options.keepAmp = true;
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg.starts_with("--")) {
      return false;
    } else {
      options.rest.push_back(arg);
    }
  }
  return true;
}

// The arguments, else the non-empty lines of standard input.
template <typename TEach>
void ForEachUrl(const TOptions& options, TEach each) {
  if (!options.rest.empty()) {
    for (const std::string& url : options.rest) each(url);
    return;
  }
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) each(line);
  }
}

// The project named by --project, null without one; false (after a message)
// when it cannot be read.
bool OptionalProject(const TOptions& options, std::unique_ptr<TDClass>& project) {
  project.reset();
  if (options.project.empty()) return true;
  project = LoadProject(options.project);
  if (project != nullptr) return true;
  std::fprintf(stderr, "vt-engine-probe: cannot read the project %s\n", options.project.c_str());
  return false;
}

int Admit(const TOptions& options) {
  std::unique_ptr<TDClass> project;
  if (!OptionalProject(options, project)) return 2;
  const std::unique_ptr<TSubstitutionRules> rules = BuildSubstitutionRules(project.get(), options.referer);
  auto admitOne = [&](const std::string& url) {
    TGetRec record;
    record.URL = url;
    record.Referer = options.referer;
    record.Project = project.get();
    std::string anchor, last;
    const bool admitted = AdmitUrl(record, anchor, options.climb, options.keepAmp, last, rules.get(), true);
    std::printf("result=%d\tflags=%d\turl=%s\tanchor=%s\tpsw=%s\tpft=%s\tlev=%d\tnewlev=%d\tforeign=%d\tdepth=%d\n",
                admitted ? 1 : 0, record.LinkFlags, record.URL.c_str(), anchor.c_str(), record.URLPsw.c_str(),
                GroupName(project.get(), record.PFT).c_str(), record.Lev, record.NewLev ? 1 : 0,
                record.ForeignServer ? 1 : 0, record.Depth);
  };
  ForEachUrl(options, admitOne);
  return std::ferror(stdout) ? 1 : 0;
}

int LocalName(const TOptions& options) {
  std::unique_ptr<TDClass> project;
  if (!OptionalProject(options, project)) return 2;
  if (project == nullptr) {
    project = std::make_unique<TDClass>();
    project->ResetDefaults();
  }
  const std::unique_ptr<TSubstitutionRules> rules = BuildSubstitutionRules(project.get(), "");
  ForEachUrl(options, [&](const std::string& url) {
    std::string stored = url;
    int32_t sepCount = 0;
    project->LocalNameOf(stored, true, rules.get(), sepCount);
    TGetRec record;
    record.Project = project.get();
    std::string link;
    bool rowDue = false;
    UrlToFileName(&record, url, link, rowDue, 0, rules.get(), nullptr, false, false, false);
    std::printf("stored=%s\tlink=%s\trow=%d\n", stored.c_str(), link.c_str(), rowDue ? 1 : 0);
  });
  return std::ferror(stdout) ? 1 : 0;
}

// "yyyy-mm-dd" with an optional "Thh:mm:ss"; false for anything else.
bool ParseDate(const std::string& text, vt::platform::TDateTime& date) {
  vt::platform::TDateTimeParts parts;
  char separator = 0;
  const int fields = std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%d", &parts.Year, &parts.Month, &parts.Day, &separator,
                                 &parts.Hour, &parts.Minute, &parts.Second);
  if (fields != 3 && !(fields == 7 && separator == 'T')) return false;
  return vt::platform::EncodeDateTime(parts, date);
}

int Expand(const TOptions& options) {
  if (options.rest.size() != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::unique_ptr<TDClass> project;
  if (!OptionalProject(options, project)) return 2;
  vt::platform::TDateTime date = project != nullptr ? project->LastStart : vt::platform::Now();
  if (!options.date.empty() && !ParseDate(options.date, date)) {
    std::fprintf(stderr, "vt-engine-probe: bad date %s\n", options.date.c_str());
    return 2;
  }
  TMacroTexts texts;
  std::string result;
  const TMacroOutcome outcome =
      ExpandUrlMacros(project.get(), options.rest[0], options.list, result, {}, date, 0, &texts);
  if (options.list) {
    for (const TMacroText& text : texts) std::printf("%s\n", text.Text.c_str());
  } else {
    std::printf("%s\n", result.c_str());
  }
  if (outcome.Stopped()) std::printf("limit: %s\n", outcome.Describe().c_str());
  return std::ferror(stdout) ? 1 : 0;
}

// A stored text with control bytes and backslashes written as \xNN, so each record stays on one line.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

int Descr(const std::string& folder) {
  const std::string path = DescriptionFileOf(folder);
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) {
    std::fprintf(stderr, "vt-engine-probe: cannot read %s\n", path.c_str());
    return 2;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<TDescr3Rec> records;
  size_t end = 0;
  const bool whole = ListDescriptionsInBuffer(bytes, records, end);
  for (const TDescr3Rec& r : records) {
    std::printf("FileName=%s\tExtra=%s\tStamp=%d\tModf=%s\tMIMEType=%s\tSubD=%u\tOLen=%d\tNeedPrimary=%u\n",
                Printable(r.FileName).c_str(), Printable(r.Extra).c_str(), r.Stamp, Printable(r.Modf).c_str(),
                Printable(r.MIMEType).c_str(), unsigned{r.SubD}, r.OLen, unsigned{r.NeedPrimary});
  }
  if (!whole) std::printf("damaged at %zu\n", end);
  if (std::ferror(stdout)) return 2;
  return whole ? 0 : 1;
}

// Connections of the resume's manager: fakes, which the refusing OnCanStart
// never lets start a record, so the queues print as the file left them.
constexpr int32_t kProbeConnections = 4;

// Every project of a stream file, depth-first through its folders.
void CollectProjects(vt::foundation::TClass& object, std::vector<TDClass*>& projects) {
  if (auto* project = dynamic_cast<TDClass*>(&object)) projects.push_back(project);
  if (auto* folder = dynamic_cast<TDContainer*>(&object)) {
    for (auto& child : folder->Children) CollectProjects(*child, projects);
  }
}

int Resume(const std::string& fileName, const std::string& projectsFile, const std::vector<std::string>& urls) {
  // Projects are found by IID through the folder list: loose projects go
  // into a folder of their own.
  std::vector<std::unique_ptr<TDContainer>> roots;
  roots.push_back(std::make_unique<TDContainer>());
  TDContainer& loose = *roots.front();
  try {
    TNewAStream reader(projectsFile, vt::foundation::TAnStream::kRead);
    while (!reader.NoMoreObjects()) {
      std::unique_ptr<vt::foundation::TClass> object;
      reader.ReadObject(object);
      if (auto* folder = dynamic_cast<TDContainer*>(object.get())) {
        object.release();
        roots.emplace_back(folder);
      } else if (dynamic_cast<TDClass*>(object.get()) != nullptr) {
        loose.AddChild(std::unique_ptr<TQNClass>(static_cast<TQNClass*>(object.release())));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vt-engine-probe: cannot read the projects %s: %s\n", projectsFile.c_str(), e.what());
    return 2;
  }
  for (auto& root : roots) FolderList().push_back(root.get());
  std::vector<TDClass*> projects;
  for (auto& root : roots) CollectProjects(*root, projects);

  TQueueServices services;
  SetEngineServices(&services);
  int result = 0;
  {
    TQueueManager manager(kProbeConnections, vt::engine::testing::FakeConnectionFactory());
    QueueManager = &manager;
    manager.OnCanStart = [](void*, bool& allow) { allow = false; };
    manager.OnQueueChange = [](void*, TGetRec*, int32_t, const std::string&, int32_t kind) {
      std::printf("change\t%d\n", kind);
    };
    manager.OnStatus = [&result](void*, const std::string& text, int32_t, int32_t kind) {
      if (kind != kStatusStop) return;
      std::printf("status\t%s\n", text.c_str());
      result = 1;
    };
    manager.ResumeFromFile(fileName, nullptr, 0);
    for (auto& queue : manager.Queues) {
      std::printf("queue\tiid=%d\tcount=%d\n", queue->Project->IID, queue->GetCount());
      for (int32_t i = 0; i < queue->GetCount(); ++i) {
        int32_t iid = 0;
        std::string url;
        queue->GetItem(i, iid, url);
        std::printf("url\t%s\n", url.substr(0, url.find('\x01')).c_str());
      }
    }
    for (TDClass* project : projects) {
      for (const std::string& url : urls) {
        std::printf("visited\tiid=%d\t%d\t%s\n", project->IID, project->IsVisited(url) ? 1 : 0, url.c_str());
      }
    }
    manager.OnQueueChange = nullptr;
    manager.OnStatus = nullptr;
    QueueManager = nullptr;
  }
  SetEngineServices(nullptr);
  FolderList().clear();
  if (std::ferror(stdout)) return 2;
  return result;
}

bool ReadWholeFile(const std::string& fileName, std::string& text) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vt-engine-probe: cannot read %s\n", fileName.c_str());
    return false;
  }
  text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return true;
}

int Blocks(const std::string& pageFile, const std::string& patternFile) {
  std::string page, patterns;
  if (!ReadWholeFile(pageFile, page) || !ReadWholeFile(patternFile, patterns)) return 2;
  for (char& c : page) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<std::string> lines;
  LocateBlocks(page, patterns, kPageWriterDistanceLimit, kPageWriterBlockFlags, &lines);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return std::ferror(stdout) ? 2 : 0;
}

int Values(const TOptions& options) {
  if (options.url.empty() || options.rest.size() != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::unique_ptr<TDClass> project;
  if (!OptionalProject(options, project)) return 2;
  std::string text;
  if (!ReadWholeFile(options.rest[0], text)) return 2;
  TGetRec page;
  int32_t entry = options.entry;
  auto setPage = [&](const std::string& url) {
    page = TGetRec();
    page.URL = url;
    page.Project = project.get();
    page.Lev = project != nullptr ? project->Lev : 0;
    page.Img = true;
    // The page's depth as admission gives it to a fetched page.
    TGetRec admitted;
    admitted.URL = url;
    admitted.Project = project.get();
    std::string anchor, last;
    const std::unique_ptr<TSubstitutionRules> rules = BuildSubstitutionRules(project.get(), "");
    AdmitUrl(admitted, anchor, false, false, last, rules.get(), false);
    page.Depth = admitted.Depth;
  };
  setPage(options.url);
  std::random_device random;
  const std::string out = vt::platform::TempFolder() + "/vt-engine-probe-" + std::to_string(random()) + ".tmp";
  for (std::string& line : SplitLines(text)) {
    if (line.empty()) continue;
    if (line.rfind("@page ", 0) == 0) {
      const size_t tab = line.find('\t');
      const int32_t asked = tab == std::string::npos ? -1 : std::atoi(line.c_str() + tab + 1);
      if (asked < 0 || asked >= kTagCount) {
        std::fprintf(stderr, "bad page line: %s\n", line.c_str());
        return 2;
      }
      setPage(line.substr(6, tab - 6));
      entry = asked;
      continue;
    }
    TFoundLinkCollector collector;
    page.Parser = collector.ParserToken();
    TDocParseState state;
    state.Rec = &page;
    state.Substs = BuildSubstitutionRules(project.get(), "");
    SetPageParts(state);
    state.Writable = true;
    state.OutFile = vt::foundation::CreateFileAlways(out);
    const TValueLine value = SplitValueLine(line);
    state.SetText(value.Text);
    state.TagIndex = entry;
    state.TagTable[static_cast<size_t>(entry)].Pos = 0;
    CopyUpTo(state, value.ValueStart);
    ScanAttrValue(state, state.ScanPos, value.ValueEnd, options.script, false, false, false);
    CopyUpTo(state, state.LowText.size());
    CloseOut(state);
    std::string written;
    ReadWholeFile(out, written);
    const TGetRec* made = !collector.Found.empty()     ? collector.Found.front().get()
                          : !collector.Refused.empty() ? collector.Refused.front().get()
                                                       : nullptr;
    std::printf("url=%s\tflags=%d\tlast=%s\twritten=%s\n", made != nullptr ? Printable(made->URL).c_str() : "",
                made != nullptr ? made->LinkFlags : -1, Printable(state.LastLinkUrl).c_str(),
                Printable(written).c_str());
    page.Parser = nullptr;
  }
  std::remove(out.c_str());
  return std::ferror(stdout) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  vt::engine::InitParams();
  if (argc == 4 && std::strcmp(argv[1], "stream") == 0) return Stream(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "descr") == 0) return Descr(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "resume") == 0) {
    return Resume(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  }
  if (argc == 4 && std::strcmp(argv[1], "blocks") == 0) return Blocks(argv[2], argv[3]);
  TOptions options;
  if (argc >= 2 && std::strcmp(argv[1], "admit") == 0 && ParseOptions(argc, argv, 2, options)) return Admit(options);
  if (argc >= 2 && std::strcmp(argv[1], "expand") == 0 && ParseOptions(argc, argv, 2, options)) {
    return Expand(options);
  }
  if (argc >= 2 && std::strcmp(argv[1], "localname") == 0 && ParseOptions(argc, argv, 2, options)) {
    return LocalName(options);
  }
  if (argc >= 2 && std::strcmp(argv[1], "values") == 0 && ParseOptions(argc, argv, 2, options)) return Values(options);
  std::fputs(kUsage, stderr);
  return 2;
}
