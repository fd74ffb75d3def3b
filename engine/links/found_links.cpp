#include "engine/links/found_links.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/admission/site_values.h"
#include "engine/admission/url_admission.h"
#include "engine/admission/url_filters.h"
#include "engine/admission/url_text.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/html_scanner.h"
#include "engine/model/engine_locks.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/scheduler/queue_manager.h"
#include "engine/storage/url_names.h"
#include "engine/storage/url_table.h"
#include "foundation/containers/thread_scratch.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/text/encoding.h"
#include "foundation/text/string_scan.h"
#include "foundation/text/text_helpers.h"

namespace vt::engine {

namespace {

using foundation::StrEndsWith;
using foundation::StrEndsWithNoCase;

// Bits of the project's content keyword flags that decide whether a page's
// images are taken: a page without the words still gives its images with
// kKeepImagesOfMissed; a page with them gives none with kNoImagesOfMatched.
constexpr int32_t kKeepImagesOfMissed = 2;
constexpr int32_t kNoImagesOfMatched = 0x40;

// Refusal reasons set here.
constexpr int32_t kRefusedAtDepthLimit = 1;
constexpr int32_t kRefusedImagesOff = 2;
constexpr int32_t kRefusedOutsideBlocks = 17;
constexpr int32_t kRefusedByKeywords = 19;

// Link kinds that are pages: at the depth limit they are not followed.
constexpr std::array<int32_t, 6> kPageKinds = {kKindHyperlink,  kKindParam,          kKindOption,
                                               kKindFormAction, kKindLinkedResource, kKindFrame};

// Script strings that look like pages, and endings that are no pages.
constexpr std::array<std::string_view, 21> kPageLikeParts = {".com", ".org", ".ca",  ".dk",  ".se",   ".au",  ".nl",
                                                             ".de",  ".cn",  ".net", ".stm", ".shtm", ".htm", ".asp",
                                                             ".jsp", ".cgi", ".php", ".dll", ".jhtm", ".cfm", "/?"};
constexpr std::array<std::string_view, 5> kNoPageEndings = {".css", ".dtd", ".xsl", ".asf", ".swf"};
constexpr std::array<std::string_view, 6> kMediaEndings = {".flv", ".jpg", ".gif", ".png", ".mp4", ".mp3"};

// Streams a playlist that was a start URL may name, and the addresses such
// a playlist comes from.
constexpr std::array<std::string_view, 3> kPlaylistSchemes = {"http://", "mms://", "mmst://"};
constexpr std::array<std::string_view, 4> kStreamSchemes = {"mms://", "rtsp://", "mmst://", "pnm://"};

constexpr std::string_view kVideoFeedQuery = "videofeed?fgvns=1&fai=1&docid=";

// A link to the add-link address on this machine is never followed.
constexpr std::string_view kLocalService = "http://127.0.0.1";
constexpr std::string_view kLocalAddLink = "/addlink?a";

// Whether `url` starts with `prefix`, in any case. The fixed prefixes every
// link is held against begin "http://", as most links do: compared from the
// front, each such link would pass those seven bytes before it differed.
// Compared from the end, a link elsewhere differs at once.
bool StartsWithNoCaseFromEnd(std::string_view url, std::string_view prefix) {
  if (url.size() < prefix.size()) return false;
  for (size_t i = prefix.size(); i > 0; --i) {
    if (foundation::LowerAsciiChar(url[i - 1]) != foundation::LowerAsciiChar(prefix[i - 1])) return false;
  }
  return true;
}

constexpr std::string_view kCcPlayerParam = "ccplayer.swf?ccvideoname=";
// ApplyVideoSiteRules passes over URLs without a "?" on the strength of these.
static_assert(kCcPlayerParam.find('?') != std::string_view::npos);
static_assert(kVideoSharingWatchFullscreen.find('?') != std::string_view::npos);

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

template <size_t N>
bool EndsWithAny(std::string_view s, const std::array<std::string_view, N>& suffixes, bool noCase) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [s, noCase](std::string_view p) { return noCase ? StrEndsWithNoCase(s, p) : StrEndsWith(s, p); });
}

// Replaces the first occurrence of `part` (as written); false when absent.
bool ReplaceFirst(std::string& s, std::string_view part, std::string_view by) {
  const size_t at = s.find(part);
  if (at == std::string::npos) return false;
  s.replace(at, part.size(), by);
  return true;
}

void CutBeforeFirstAmp(std::string& s) {
  if (const size_t amp = s.find('&'); amp != std::string::npos) s.resize(amp);
}

// The records the thread took back, at most kSpareRecords: a link of the
// common path (refused, or dropped where nothing takes it) then costs no heap
// block.
constexpr size_t kSpareRecords = 16;
std::vector<std::unique_ptr<TGetRec>>& SpareRecords() {
  thread_local std::vector<std::unique_ptr<TGetRec>> spares;
  return spares;
}

// Runs AddFoundLink for a record this routine made, leaving the state's
// LastLinkUrl as it was: the caller translates its own link with it.
void AddGeneratedLink(TDocParseState& state, std::string url, bool isScript, bool scriptFile, bool noPageGuess,
                      bool isGenerated, TFTRec* group = nullptr, bool mediaLink = false) {
  auto record = NewFoundRecord();
  record->URL = std::move(url);
  record->PFT = group;
  record->MediaLink = mediaLink;
  const std::string lastLinkUrl = state.LastLinkUrl;
  AddFoundLink(state, record, isScript, scriptFile, noPageGuess, isGenerated, false);
  state.LastLinkUrl = lastLinkUrl;
}

// The link-form local name of `url`; `stored` tells whether the URL table
// took a row for it.
std::string LinkFormName(TDocParseState& state, const std::string& url, int32_t kind, bool withTable,
                         bool* stored = nullptr) {
  TUrlTableHooks hooks;
  if (withTable) {
    hooks.StoreUrlRow = [&state, stored](const std::string& fileName, const std::string& u) {
      const bool cannotReadBack = StoreUrlRow(fileName, u, state.UrlTable);
      if (!cannotReadBack && stored != nullptr) *stored = true;
      return cannotReadBack;
    };
  }
  std::string name;
  bool unrecorded = false;
  UrlToFileName(state.Rec, url, name, unrecorded, kind, state.Substs.get(), withTable ? &hooks : nullptr, false, false,
                false, &state.SiteIds);
  return name;
}

// A link found in a saved copy of a page names a local file; its real URL is
// read back where the name holds it.
void ReadBackUrl(TDocParseState& state, TGetRec& link, int32_t kind) {
  if (!state.ResolvedUrl.empty()) {
    link.URL = state.ResolvedUrl;
    return;
  }
  const TDClass* project = state.Rec->Project;
  if (project == nullptr || state.SourceIsPrimary || state.DeleteTemp || state.Settings()->LTMethod == 2) return;
  std::string copy = link.URL;
  CollapseDotDot(copy);
  if (StartsWithNoCase(copy, "https://https?")) {
    copy.erase(8, 6);
  } else if (StartsWithNoCase(copy, "http://https?")) {
    copy.erase(7, 6);
  }
  link.URL = copy;
  std::string name = LinkFormName(state, copy, kind, false);
  const std::string& defaultPage = Params().DefaultPage;
  if (!defaultPage.empty() && StrEndsWith(link.URL, defaultPage)) link.URL.resize(link.URL.size() - defaultPage.size());
  if (IsHashName(name) && FindUrlByFileName(name, state.UrlTable)) link.URL = name;
}

bool IsRelativeCodeBase(std::string_view codeBase) {
  return codeBase == ".." || codeBase == "." || codeBase.starts_with("../");
}

// Applet code bases, archives and class names.
void ResolveAppletLink(TDocParseState& state, TGetRec& link, int32_t kind, bool isScript, bool scriptFile,
                       bool noPageGuess) {
  std::string& url = link.URL;
  const std::string& codeBase = state.CodeBase;
  if (state.CodeBaseAttr || (!codeBase.empty() && codeBase != ".." && codeBase != "." && codeBase != "./")) {
    if (!StrEndsWith(url, "/") && !StrEndsWith(url, ".class")) url += '/';
    state.CodeBaseUrl = url;
  }

  if (!state.ArchiveList.empty()) {
    const std::string list = std::move(state.ArchiveList);
    state.ArchiveList.clear();
    std::string prefix;
    if (codeBase.starts_with("../")) {
      std::string base = codeBase;
      if (base.size() > 3 && !base.ends_with('/')) base += '/';
      prefix = state.PageScheme + state.PageDir + base;
    } else if (codeBase == "./") {
      prefix = state.PageScheme + state.PageDir;
    } else {
      prefix = state.CodeBaseUrl;
    }
    // The entries are archives, not class names: they skip this step.
    const bool codeBaseAttr = state.CodeBaseAttr;
    state.CodeBaseAttr = false;
    state.InArchiveList = true;
    size_t from = 0;
    while (from <= list.size()) {
      size_t comma = list.find(',', from);
      if (comma == std::string::npos) comma = list.size();
      const std::string_view entry = TrimBlanks(std::string_view(list).substr(from, comma - from));
      if (!entry.empty())
        AddGeneratedLink(state, prefix + std::string(entry), isScript, scriptFile, noPageGuess, false);
      from = comma + 1;
    }
    state.InArchiveList = false;
    state.CodeBaseAttr = codeBaseAttr;
  }

  if (codeBase.empty() && !state.CodeBaseAttr) state.CodeBaseUrl.clear();

  std::string classPart;
  if (!codeBase.empty() && codeBase != "./" && !IsRelativeCodeBase(codeBase)) {
    const size_t slash = url.rfind('/');
    if (slash != std::string::npos) classPart = url.substr(slash);
    url.clear();
    state.LastLinkUrl = url;
  }
  if (!codeBase.empty() && !IsRelativeCodeBase(codeBase)) {
    // Package notation in the code base's last segment: "a.b.c" is "a/b/c".
    std::string base = codeBase;
    size_t end = base.size();
    if (StrEndsWith(base, ".class")) end -= 6;
    const size_t lastSlash = base.rfind('/', end == 0 ? 0 : end - 1);
    for (size_t i = end; i-- > 0 && (lastSlash == std::string::npos || i > lastSlash);) {
      if (base[i] == '.') base[i] = '/';
    }
    if (base.starts_with('/')) base = (state.BaseHref.empty() ? state.PageServer : state.BaseServer) + base;
    if (base != "./") {
      if (StartsWithNoCase(base, "http://")) {
        url = base + classPart;
      } else if (!url.empty()) {
        url += base + classPart;
      } else {
        url = state.PageScheme + state.PageDir + base + classPart;
      }
    }
    const size_t slash = url.rfind('/');
    state.CodeBaseUrl = slash == std::string::npos ? url : url.substr(0, slash + 1);
    link.ClassBase = state.CodeBaseUrl;
  }

  // Class names: "com.acme.Main" in the last segment is the class file
  // "com/acme/Main.class".
  const size_t separator = url.find_last_of("/\\");
  const size_t segment = separator == std::string::npos ? 0 : separator + 1;
  size_t end = url.size();
  if (StrEndsWithNoCase(url, ".class")) end -= 6;
  size_t changed = 0;
  for (size_t i = segment; i < end; ++i) {
    if (url[i] == '.') {
      url[i] = '/';
      ++changed;
    }
  }
  if (changed > 0) {
    if (codeBase.starts_with("../")) {
      std::string base = codeBase;
      if (!base.ends_with('/') && !base.ends_with('\\')) base += '/';
      for (size_t i = 0; i < changed; ++i) url.insert(segment, base);
    }
    link.ClassBase = url.substr(0, segment);
  }
  if (separator != std::string::npos && !StrEndsWithNoCase(url, ".class") && !StrEndsWithNoCase(url, "/")) {
    url += ".class";
  }

  if (!state.CodeBaseUrl.empty()) {
    bool stored = false;
    state.CodeBaseLocalName = LinkFormName(state, LowerAscii(state.CodeBaseUrl), kind, true, &stored);
    if (stored) state.PageModified = true;
  }
  if (state.CodeBaseAttr) {
    state.LastCodeBase = state.CodeBaseUrl;
    state.CodeBaseAttr = false;
    state.CodeBaseUrl.clear();
  }
}

// The built-in rules for video sites; may add records of their own.
void ApplyVideoSiteRules(TDocParseState& state, TGetRec& link, bool isScript, bool scriptFile, bool noPageGuess) {
  std::string& url = link.URL;
  // Both of the first two rules look for a text with a "?": a URL without
  // one (most links) is spared the searches.
  const bool query = url.find('?') != std::string::npos;
  if (query && ContainsNoCase(url, kVideoSharingWatchFullscreen)) ReplaceFirst(url, "watch_fullscreen?", "get_video?");
  // The video record this rule makes is not looked at again: a link that
  // nests the parameter in itself would otherwise recurse once per copy.
  const size_t at = link.MediaLink || !query ? std::string::npos : FindNoCase(url, kCcPlayerParam);
  if (at != std::string::npos) {
    std::string name = url.substr(at + kCcPlayerParam.size());
    CutBeforeFirstAmp(name);
    TDClass* project = state.Rec->Project;
    AddGeneratedLink(state, state.PageScheme + state.PageDir + name, isScript, scriptFile, noPageGuess, false,
                     project != nullptr ? &project->Group(kVideo) : nullptr, true);
  }
  if (StartsWithNoCaseFromEnd(url, kSearchVideoPlayerPrefix)) {
    AddGeneratedLink(state,
                     std::string(kSearchVideoFeedAddress) + std::string(kVideoFeedQuery) +
                         url.substr(kSearchVideoPlayerPrefix.size()),
                     isScript, scriptFile, noPageGuess, false);
  }
  if (isScript && Contains(url, "file=") && Contains(url, ".flv&")) {
    ReplaceFirst(url, "file=", "");
    CutBeforeFirstAmp(url);
  }
  if (state.FlashVarUrl) {
    ReplaceFirst(url, "&url=", "");
    CutBeforeFirstAmp(url);
  }
}

// Whether a script string is taken for a page (and so is held at the depth
// limit like one).
bool LooksLikePage(const TDocParseState& state, const std::string& url) {
  if (state.ScanPos >= 6 && state.LowRange(state.ScanPos - 6, state.ScanPos) == " src=\"") return false;
  if (state.ScriptPageGuess && !Contains(url, ".swf?") && !EndsWithAny(url, kNoPageEndings, false)) return true;
  const bool pageLike = std::any_of(kPageLikeParts.begin(), kPageLikeParts.end(),
                                    [&url](std::string_view p) { return Contains(url, p); });
  if (pageLike && !Contains(url, ".swf")) return true;
  return url.ends_with('/') || foundation::ExtractUrlFileExt(url).empty();
}

// The document's credentials go only to its own host and the project's start
// hosts: a link to another site must not carry them there.
bool MayCarryCredentials(const TGetRec& document, const std::string& url) {
  thread_local std::string linkRoom;
  const std::string_view linkServer = LowerServerOfUrl(url, linkRoom);
  // A document's links all ask for its server: kept per thread with the
  // URL it belongs to.
  thread_local std::string docUrl, docServer;
  if (docUrl.empty() || docUrl != document.URL) {
    docServer = LowerServerOfUrl(document.URL);
    docUrl = document.URL;
  }
  if (!linkServer.empty() && linkServer == docServer) return true;
  if (document.Project == nullptr || linkServer.empty()) return false;
  return IsStartServerUrl(*document.Project, url);
}

// Copies what the link inherits from its document.
void InheritFromDocument(TDocParseState& state, TGetRec& link, int32_t kind, bool scriptFile) {
  const TGetRec& doc = *state.Rec;
  link.InitWay = doc.InitWay;
  link.Project = doc.Project;
  link.NewLev = doc.NewLev;
  // Only a document with credentials needs its links' servers compared.
  if ((!doc.URLPsw.empty() || !doc.Cookie.empty()) && MayCarryCredentials(doc, link.URL)) {
    link.URLPsw = doc.URLPsw;
    link.Cookie = doc.Cookie;
  }
  if (doc.ScriptFile && StrEndsWithNoCase(link.URL, ".js")) scriptFile = true;
  const bool bothFlash = StrEndsWithNoCase(doc.URL, ".swf") && StrEndsWithNoCase(link.URL, ".swf");
  const bool keepReferer = bothFlash || doc.ScriptFile || (state.IsXml && doc.UseRefererForXML);
  link.Referer = keepReferer ? doc.Referer : doc.URL;
  link.ScriptFile = scriptFile;
  link.UseRefererForXML = kind == kKindParam || (state.IsXml && doc.UseRefererForXML);
  link.LinkKind = kind;
  if (state.IsPlaylist && doc.StartingURL && foundation::StrStartsWithAnyNoCase(doc.URL, kPlaylistSchemes) &&
      foundation::StrStartsWithAnyNoCase(link.URL, kStreamSchemes)) {
    link.StartingURL = true;
  }
}

// Directory URLs above the link, each queued once per document.
void ExploreParentDirs(TDocParseState& state, const std::string& url, bool isScript, bool scriptFile,
                       bool noPageGuess) {
  const std::string path = url.substr(0, url.find('?'));
  const size_t scheme = path.find("//");
  if (scheme == std::string::npos) return;
  const size_t root = path.find('/', scheme + 2);
  if (root == std::string::npos || path.size() - root - 1 <= 2) return;
  for (size_t end = path.rfind('/'); end != std::string::npos && end > root; end = path.rfind('/', end - 1)) {
    const std::string dir = path.substr(0, end + 1);
    if (!state.ExploreDirList->Add(dir)) continue;
    AddGeneratedLink(state, dir, isScript, scriptFile, noPageGuess, true);
    state.LinkTaken = true;
  }
}

// Hands a followed record to the parser thread's list or to the queue
// manager; the result is the record where it stays, null when it was dropped.
TGetRec* PassOn(TGetRec& document, std::unique_ptr<TGetRec>& link) {
  TFoundLinkHandlers& handlers = FoundLinkHandlers();
  if (document.Parser != nullptr && handlers.AddFound) return handlers.AddFound(*document.Parser, std::move(link));
  TGetRec* record = link.get();
  if (QueueManager != nullptr && QueueManager->AddToQueue(link, true, true, true)) return record;
  DropFoundRecord(link);
  return nullptr;
}

}  // namespace

std::unique_ptr<TGetRec> NewFoundRecord() {
  std::vector<std::unique_ptr<TGetRec>>& spares = SpareRecords();
  if (spares.empty()) return std::make_unique<TGetRec>();
  std::unique_ptr<TGetRec> record = std::move(spares.back());
  spares.pop_back();
  return record;
}

void DropFoundRecord(std::unique_ptr<TGetRec>& record) {
  if (record == nullptr) return;
  std::vector<std::unique_ptr<TGetRec>>& spares = SpareRecords();
  if (spares.size() >= kSpareRecords || record->FileHandle != nullptr ||
      (!record->CopyFrom.empty() && !record->CopyTo.empty())) {
    record.reset();
    return;
  }
  if (spares.capacity() == 0) spares.reserve(kSpareRecords);
  record->ClearForReuse();
  spares.push_back(std::move(record));
}

TFoundLinkHandlers& FoundLinkHandlers() {
  static TFoundLinkHandlers handlers;
  return handlers;
}

void CollapseDotDot(std::string& url) {
  for (size_t at = url.find("/../"); at != std::string::npos; at = url.find("/../")) {
    const size_t segment = at == 0 ? std::string::npos : url.rfind('/', at - 1);
    const size_t from = segment == std::string::npos ? 0 : segment;
    url.erase(from, at + 3 - from);
  }
}

void DecodeScriptHexEscapes(std::string& url) {
  size_t from = 0;
  while (true) {
    const size_t at = url.find("\\x", from);
    if (at == std::string::npos || at + 4 > url.size()) return;
    const uint32_t value = foundation::HexToCardinal(std::string_view(url).substr(at + 2, 2), 0);
    if (value == 0) return;
    url.replace(at, 4, 1, static_cast<char>(value));
    from = at + 1;
  }
}

bool IsHashName(std::string_view name) {
  if (name.size() <= 10) return false;
  return std::all_of(name.end() - 8, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool InSelectedBlock(const TDocParseState& state, int64_t pos) {
  if (state.SkipRanges == nullptr) return true;
  for (const TBlockRange& block : *state.SkipRanges) {
    if (block.Start <= pos) return pos < block.Start + block.Length;
  }
  return false;
}

void ReinsertSiteSession(const TDocParseState& state, std::string& url) {
  const TSiteSessionIds& ids = state.SiteIds;
  if (ids.SessionId.empty() || ids.EngineId.empty()) return;
  if (!std::any_of(kShopSiteAddresses.begin(), kShopSiteAddresses.end(),
                   [&url](std::string_view a) { return StartsWithNoCase(url, a); })) {
    return;
  }
  const std::array<std::pair<std::string_view, const std::string*>, 2> params = {
      {{"BV_SessionID=", &ids.SessionId}, {"BV_EngineID=", &ids.EngineId}}};
  for (const auto& [name, value] : params) {
    if (const size_t at = url.find(name); at != std::string::npos) {
      size_t end = url.find('&', at);
      end = end == std::string::npos ? url.size() : end + 1;
      url.replace(at, end - at, *value + "&");
    } else if (url.find('?') != std::string::npos) {
      url += "&" + *value;
    }
  }
}

namespace {

// The first ">" at or after `tagPos`: where the tag there ends for the
// readers of its texts (npos when none).
size_t TagCloseOf(const TDocParseState& state, size_t tagPos) {
  return tagPos >= state.LowText.size() ? std::string::npos : state.LowText.find('>', tagPos);
}

// LinkText given the first ">" at or after `tagPos` (TagCloseOf), so that
// the callers reading several texts of one tag look for it once.
void LinkTextBehind(const TDocParseState& state, size_t tagPos, size_t firstClose, std::string& text) {
  constexpr size_t kMaxLinkText = 500;
  // Every link of a page asks for its text: an unbounded walk over markup
  // without text would make a page of many such links cost its length
  // squared.
  constexpr size_t kMaxLookAhead = 4096;
  text.clear();
  if (tagPos >= state.LowText.size()) return;
  const std::string_view low =
      std::string_view(state.LowText).substr(0, std::min(state.LowText.size(), tagPos + kMaxLookAhead));
  size_t p = tagPos;
  size_t close = firstClose < low.size() ? firstClose : std::string_view::npos;
  while (true) {
    if (close == std::string_view::npos) return;
    // A ">" directly followed by "<" ends another tag: look further.
    if (close + 1 < low.size() && low[close + 1] == '<') {
      p = close + 1;
      close = low.find('>', p);
      continue;
    }
    const size_t start = close + 1;
    size_t end = low.find('<', start);
    if (end == std::string_view::npos) end = low.size();
    if (low.substr(end).starts_with("<font")) {
      p = end;
      close = low.find('>', p);
      continue;
    }
    const std::string_view run = low.substr(start, end - start);
    if (run.find('>') != std::string_view::npos) return;
    const std::string_view orig = state.OrigRange(ToOrig(start), ToOrig(start) + std::min(run.size(), kMaxLinkText));
    // Control bytes are dropped. Most texts hold none: they are looked for
    // first by a loop the compiler runs many bytes a step.
    unsigned char control = 0;
    for (const char c : orig) control |= static_cast<unsigned char>(static_cast<unsigned char>(c) < 32);
    if (control == 0) {
      text.assign(orig);
      return;
    }
    // The text is written through a pointer into room made once, each byte
    // kept or overwritten by the next.
    text.resize(orig.size());
    char* w = text.data();
    for (const char c : orig) {
      *w = c;
      w += static_cast<unsigned char>(c) >= 32 ? 1 : 0;
    }
    text.resize(static_cast<size_t>(w - text.data()));
    return;
  }
}

// Appends the value of `attr` ("alt=", "name=") inside the tag at `tagPos`,
// which ends at `tagClose` (TagCloseOf), to `text`.
void AddTagAttributeText(const TDocParseState& state, size_t tagPos, size_t tagClose, std::string_view attr,
                         std::string& text) {
  const std::string_view low = state.LowText;
  if (tagPos >= low.size()) return;
  const size_t tagEnd = tagClose == std::string_view::npos ? low.size() : tagClose;
  const std::string_view tag = low.substr(tagPos, tagEnd - tagPos);
  const size_t at = tag.find(attr);
  if (at == std::string_view::npos) return;
  size_t p = at + attr.size();
  char stop = ' ';
  if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) stop = tag[p++];
  for (; p < tag.size(); ++p) {
    const char c = tag[p];
    if (c == stop || static_cast<unsigned char>(c) < 32 || c == '>') break;
    text.push_back(c);
  }
}

constexpr std::string_view kAltAttr = "alt=";
constexpr std::string_view kNameAttr = "name=";

// The link's text as AddFoundLink gives it to the record: its visible text
// (not for scripts and form actions), else an image's "alt=" text, then a
// hyperlink's "name=" value behind a blank; the tag stands at `tagPos`.
// Nothing without a tag. The room of `text` is reused. The tag's end is
// looked for once for all its texts.
void SetLinkName(const TDocParseState& state, size_t tagPos, int32_t kind, bool isScript, std::string& text) {
  if (state.TagIndex < 0) return;
  const bool visible = !isScript && kind != kKindFormAction;
  if (!visible && kind != kKindHyperlink && kind != kKindImage) return;
  const size_t close = TagCloseOf(state, tagPos);
  if (visible) LinkTextBehind(state, tagPos, close, text);
  if (text.empty() && kind == kKindImage) AddTagAttributeText(state, tagPos, close, kAltAttr, text);
  if (kind == kKindHyperlink) {
    const size_t before = text.size();
    if (before > 0) text += ' ';
    const size_t start = text.size();
    AddTagAttributeText(state, tagPos, close, kNameAttr, text);
    if (text.size() == start) text.resize(before);
  }
}

}  // namespace

void LinkText(const TDocParseState& state, size_t tagPos, std::string& text) {
  LinkTextBehind(state, tagPos, TagCloseOf(state, tagPos), text);
}

std::string LinkText(const TDocParseState& state, size_t tagPos) {
  std::string text;
  LinkText(state, tagPos, text);
  return text;
}

std::string AltText(const TDocParseState& state, size_t tagPos) {
  std::string text;
  AddTagAttributeText(state, tagPos, TagCloseOf(state, tagPos), kAltAttr, text);
  return text;
}
std::string NameText(const TDocParseState& state, size_t tagPos) {
  std::string text;
  AddTagAttributeText(state, tagPos, TagCloseOf(state, tagPos), kNameAttr, text);
  return text;
}

TGetRec* AddFoundLink(TDocParseState& state, std::unique_ptr<TGetRec>& link, bool isScript, bool scriptFile,
                      bool noPageGuess, bool isGenerated, bool keepRecord) {
  if (link == nullptr) return nullptr;
  if (state.Refiling || state.Rec == nullptr) {
    DropFoundRecord(link);
    return nullptr;
  }
  TGetRec& doc = *state.Rec;
  TDClass* project = doc.Project;
  const TTagEntry& entry = state.CurrentEntry();
  const int32_t kind = entry.Kind;
  TGetRec& rec = *link;

  if (state.CodePage > 0) rec.URL = foundation::CodePageToUtf8(state.CodePage, rec.URL);
  ReadBackUrl(state, rec, kind);
  state.ResolvedUrl.clear();
  state.LastLinkUrl.clear();
  if (isScript) DecodeScriptHexEscapes(rec.URL);

  rec.NotHTML = kind != kKindHyperlink && kind != kKindFrame;
  rec.Img = doc.Img;
  rec.IsImage = kind == kKindImage;
  rec.ImgTagLink = state.TagIndex == kTagImage;

  // Pages that failed (or, as the project asks, passed) the content keyword
  // test give no images.
  bool keywordRefused = false;
  const TRunSettings* settings = state.Settings();
  if (doc.KeywordsChecked && settings != nullptr && !settings->CFKeywords.empty()) {
    const bool missed = doc.KeywordsNotFound;
    if ((missed && (settings->CFFlags & kKeepImagesOfMissed) == 0) ||
        (!missed && (settings->CFFlags & kNoImagesOfMatched) != 0)) {
      rec.Img = false;
      if (rec.IsImage && rec.LinkFlags == 0) {
        rec.LinkFlags = kRefusedByKeywords;
        keywordRefused = true;
      }
    }
  }

  if ((kind == kKindApplet || state.CodeBaseAttr) && !(state.InArchiveList && !state.CodeBaseAttr)) {
    ResolveAppletLink(state, rec, kind, isScript, scriptFile, noPageGuess);
  }
  if (kind == kKindApplet) {
    rec.JavaClass = true;
    if (StrEndsWithNoCase(rec.URL, ".java")) rec.URL.replace(rec.URL.size() - 5, 5, ".class");
  }

  rec.AbsLev = doc.AbsLev;
  if (doc.Lev <= 0) {
    rec.Lev = 0;
  } else if (entry.LevelStep || isScript) {
    rec.Lev = doc.Lev - 1;
    ++rec.AbsLev;
  } else {
    rec.Lev = doc.Lev;
  }

  if (!state.ArchivePrefix.empty() && StartsWithNoCase(rec.URL, "http://") &&
      !StartsWithNoCase(rec.URL, "http://web.")) {
    rec.URL = state.ArchivePrefix + rec.URL.substr(7);
  }

  bool pageAtLimit =
      doc.Lev == 0 && entry.LevelStep && std::find(kPageKinds.begin(), kPageKinds.end(), kind) != kPageKinds.end();
  if (StartsWithHttp(rec.URL) && rec.URL.find('/', 7) == std::string::npos) rec.URL += '/';

  ApplyVideoSiteRules(state, rec, isScript, scriptFile, noPageGuess);

  if (!noPageGuess && isScript && doc.Lev == 0 && entry.LevelStep && LooksLikePage(state, rec.URL)) {
    pageAtLimit = true;
  }
  if (project != nullptr && isScript &&
      (EndsWithAny(rec.URL, kMediaEndings, true) ||
       (Contains(rec.URL, kVideoSharingEmbeddedPlayer) && !Contains(rec.URL, kSocialNetworkHost)))) {
    pageAtLimit = false;
  }
  if (state.ToMms && StartsWithNoCase(rec.URL, "http://")) rec.URL = "mms://" + rec.URL.substr(7);

  InheritFromDocument(state, rec, kind, scriptFile);

  SetLinkName(state, entry.Pos, kind, isScript, rec.LName);

  // Admission.
  bool admitted = false;
  // The fragment AdmitUrl cuts off, in the thread's room: most links to
  // places in pages have fragments too long for a string's own bytes.
  const foundation::TThreadScratch<std::string> anchorRoom;
  std::string& anchor = *anchorRoom;
  anchor.clear();
  const bool imagesOff = settings != nullptr && settings->Groups[kImages].Skip;
  if (kind == kKindImage && (imagesOff || !rec.Img)) {
    // The keyword rule's reason, when it gave one, is the one to report.
    if (rec.LinkFlags == 0) rec.LinkFlags = kRefusedImagesOff;
  } else {
    admitted = AdmitUrl(rec, anchor, !state.SourceIsPrimary, state.IsXml, state.LastLinkUrl, state.Substs.get(), true);
    TFoundLinkHandlers& handlers = FoundLinkHandlers();
    if (isScript && StrEndsWithNoCase(rec.URL, ".js") && settings != nullptr && settings->ParseComplexScripts &&
        project->ParseIncludedScripts && handlers.ParseScriptFile && !rec.FName.empty()) {
      const std::string lastLinkUrl = state.LastLinkUrl;
      handlers.ParseScriptFile(rec.FName, state);
      state.LastLinkUrl = lastLinkUrl;
    }
    if (kind == kKindHyperlink || kind == kKindFrame) state.LastPageLinkUrl = state.LastLinkUrl;
    if (!state.LastLinkUrl.empty()) state.LastLinkUrl += anchor;
    // Each escape starts with "%": a URL without one is left as it is.
    if (isScript && rec.URL.find('%') != std::string::npos) {
      rec.URL = ReplaceAllNoCase(rec.URL, "%3f", "?");
      rec.URL = ReplaceAllNoCase(rec.URL, "%3d", "=");
      rec.URL = ReplaceAllNoCase(rec.URL, "%26", "&");
    }
  }
  if (keywordRefused) admitted = false;

  if (pageAtLimit && doc.Lev == 0 && rec.NewLev && settings != nullptr && rec.PFT == &project->Group(kImages) &&
      settings->Groups[kImages].Scope > 0) {
    pageAtLimit = false;
  }
  if (pageAtLimit && project != nullptr && rec.PFT == &project->Group(kVideo) &&
      (ContainsNoCase(rec.URL, kSearchVideoDownload) || ContainsNoCase(rec.URL, kVideoSharingDirectVideo))) {
    pageAtLimit = false;
  }

  // Links outside the blocks the project's block patterns select.
  const int64_t scanPos = static_cast<int64_t>(state.ScanPos) + 1;
  if (kind == kKindScriptBlock) {
    const size_t beforeValue = state.ScanPos == 0 ? kNoPos : state.ScanPos - 1;
    const bool outside =
        !WordBeforeIs(state, beforeValue, "src", false) &&
        (project == nullptr || (rec.PFT != &project->Group(kImages) && rec.PFT != &project->Group(kUDef))) &&
        !InSelectedBlock(state, scanPos);
    if (outside) {
      if (rec.LinkFlags == 0) rec.LinkFlags = kRefusedOutsideBlocks;
      admitted = false;
    }
  } else if (admitted && kind != kKindImage && kind != kKindLinkedResource && !InSelectedBlock(state, scanPos)) {
    rec.LinkFlags = kRefusedOutsideBlocks;
    admitted = false;
  }
  if (pageAtLimit && rec.LinkFlags == 0) rec.LinkFlags = kRefusedAtDepthLimit;

  if (project != nullptr && project->OnLinkFound) project->OnLinkFound(doc, rec.URL);

  if (!isGenerated && state.ExploreDirList != nullptr && doc.Lev > 0) {
    ExploreParentDirs(state, rec.URL, isScript, scriptFile, noPageGuess);
  }

  if (state.LastLinkUrl.empty()) {
    state.LastLinkUrl = rec.URL;
    if (rec.URL.ends_with('/') && !anchor.empty()) state.LastLinkUrl += Params().DefaultPage;
    state.LastLinkUrl += anchor;
  }
  if (StartsWithNoCaseFromEnd(rec.URL, kLocalService) && ContainsNoCase(rec.URL, kLocalAddLink)) admitted = false;

  // Decision.
  TGetRec* result = nullptr;
  const bool followed = project != nullptr && admitted && (!pageAtLimit || (rec.NewLev && !doc.NewLev));
  if (followed) {
    ReinsertSiteSession(state, rec.URL);
    if (kind == kKindFormAction || keepRecord) {
      result = link.get();
    } else {
      result = PassOn(doc, link);
    }
  } else {
    state.LinkTaken = project != nullptr && project->IsVisited(rec.URL);
    TFoundLinkHandlers& handlers = FoundLinkHandlers();
    if (doc.Parser != nullptr && handlers.KeepsRefused && handlers.AddRefused && handlers.KeepsRefused(*doc.Parser)) {
      if (state.TagIndex >= 0) rec.LinkFlags += kind << 16;
      handlers.AddRefused(*doc.Parser, std::move(link));
    }
    DropFoundRecord(link);
  }

  if (kind == kKindFormAction) {
    // The open form keeps its action's record; a kept record stays with the
    // caller instead.
    state.FormRec.reset();
    if (result != nullptr && !keepRecord) {
      if (state.LinkTaken) {
        state.FormRec = std::move(link);
      } else {
        DropFoundRecord(link);
        result = nullptr;
      }
    }
  }
  return result;
}

}  // namespace vt::engine
