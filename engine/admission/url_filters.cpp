#include "engine/admission/url_filters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "engine/admission/site_values.h"
#include "engine/admission/url_admission.h"
#include "engine/admission/url_text.h"
#include "engine/macros/url_macros.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "foundation/system/masks.h"
#include "foundation/text/buffer_scan.h"
#include "foundation/text/byte_blocks.h"

namespace vt::engine {

namespace {

struct TSchemePort {
  std::string_view scheme;
  std::string_view port;
};
constexpr TSchemePort kDefaultPorts[] = {{"http://", ":80"}, {"mms://", ":80"},   {"https://", ":443"},
                                         {"ftp://", ":21"},  {"rtsp://", ":554"}, {"mmst://", ":1755"},
                                         {"pnm://", ":7070"}};

constexpr std::string_view kStartSchemes[] = {"http://", "file://", "https://", "ftp://",
                                              "mms://",  "mmst://", "rtsp://",  "pnm://"};
constexpr std::string_view kFilterSchemes[] = {"http://", "ftp://",  "https://", "mms://",
                                               "mmst://", "rtsp://", "pnm://"};

struct TProtocolBit {
  std::string_view scheme;
  int32_t bit;
};
constexpr TProtocolBit kProtocolBits[] = {{"http://", 1},  {"ftp://", 2},  {"file://", 4},
                                          {"https://", 8}, {"mms://", 16}, {"mmst://", 16},
                                          {"rtsp://", 32}, {"pnm://", 64}, {"bttp://", 128}};

// The logout words, each with the place of a byte of it that few URLs
// hold: a word is tried only where that byte stands, and a pass sixteen
// bytes a step goes over the rest.
struct TLogoutWord {
  std::string_view Word;
  size_t At;
};
constexpr TLogoutWord kLogoutWords[] = {{"signoff", 2}, {"logout", 2}, {"logoff", 2}, {"logins/out", 2},
                                        {"/bye", 1},    {"?bye", 1},   {"&bye", 1},   {"delete", 0}};
constexpr std::string_view kLogoutAnchors = "gbd";
static_assert(kLogoutAnchors.size() == 3);
static_assert(std::all_of(std::begin(kLogoutWords), std::end(kLogoutWords), [](const TLogoutWord& w) {
  return kLogoutAnchors.find(w.Word[w.At]) != std::string_view::npos;
}));
constexpr std::string_view kExpire = "expire";
// The byte behind each anchor byte (and behind the "x" of "expire") where a
// word may stand, as a bit of its low five bits: most anchor bytes a URL
// holds ("d" of "docs", "b" of "library") are followed by none of them and
// are turned away without the words.
static_assert(std::all_of(std::begin(kLogoutWords), std::end(kLogoutWords),
                          [](const TLogoutWord& w) { return w.At + 1 < w.Word.size(); }));
constexpr std::array<uint32_t, 256> kLogoutNextBits = [] {
  std::array<uint32_t, 256> bits{};
  for (const TLogoutWord& w : kLogoutWords)
    bits[static_cast<unsigned char>(w.Word[w.At])] |= 1U << (static_cast<unsigned char>(w.Word[w.At + 1]) & 31U);
  bits['x'] |= 1U << (static_cast<unsigned char>(kExpire[2]) & 31U);
  return bits;
}();
constexpr std::string_view kExpireExceptions[] = {"&expires", "%2cexpire", "videoplayback"};
constexpr std::string_view kBttpScheme = "bttp://";
constexpr std::string_view kWww = "www.";
constexpr std::string_view kLinkPrefix = "link:";
constexpr std::string_view kAnyServer = "http://*";
constexpr size_t kShortestSkipEntry = 6;

bool HasFilterScheme(std::string_view entry, size_t& schemeLength) {
  for (std::string_view scheme : kFilterSchemes) {
    if (entry.starts_with(scheme)) {
      schemeLength = scheme.size();
      return true;
    }
  }
  return false;
}

// A server mask of a filter entry: anchored at both ends, "*" alone for any
// server, a leading "#" inverting it.
bool ServerMaskHolds(std::string_view mask, std::string_view server) {
  bool invert = false;
  if (mask.starts_with('#')) {
    invert = true;
    mask.remove_prefix(1);
  }
  const bool holds = mask == "*" || foundation::MatchMask(server, "^" + std::string(mask) + "$");
  return holds != invert;
}

// The folder part of a file-level entry ("/pics/", "/pics/*/", "/*/",
// "/#pics/") tested on the record's folder.
bool FolderMaskHolds(std::string_view folder, std::string_view dir) {
  bool invert = false;
  std::string mask;
  if (folder.size() > 1 && folder[1] == '#') {
    invert = true;
    mask = "/" + std::string(folder.substr(2));
  } else {
    mask = std::string(folder);
  }
  bool holds;
  if (mask == "/*/") {
    holds = true;
  } else if (mask.ends_with("*/")) {
    holds = foundation::MatchMask(dir, "^" + mask.substr(0, mask.size() - 1));
  } else {
    holds = foundation::MatchMask(dir, "^" + mask + "$");
  }
  return holds != invert;
}

// One entry of MatchFilterList; `previous` is the answer of the entry before.
bool EntryMatches(std::string_view entry, std::string_view text, const TFilterContext& context, bool previous) {
  if (entry.empty()) return false;
  if (context.Level == TFilterLevel::kFile && entry.starts_with(kLinkPrefix)) {
    return foundation::MatchMask(context.LinkText, entry.substr(kLinkPrefix.size()));
  }
  size_t schemeLength = 0;
  const bool scheme = HasFilterScheme(entry, schemeLength);
  if (context.Level == TFilterLevel::kFolder && scheme) {
    const size_t slash = entry.find('/', schemeLength);
    if (slash == std::string_view::npos) return previous;
    return ServerMaskHolds(entry.substr(schemeLength, slash - schemeLength), context.Server) &&
           foundation::MatchMask(text, "^" + std::string(entry.substr(slash)));
  }
  if (context.Level == TFilterLevel::kFile && (scheme || entry.starts_with('/'))) {
    std::string full;
    if (!scheme) {
      full = std::string(kAnyServer) + std::string(entry);
      entry = full;
      schemeLength = kAnyServer.size() - 1;
    }
    const size_t slash = entry.find('/', schemeLength);
    if (slash == std::string_view::npos) return previous;
    if (!ServerMaskHolds(entry.substr(schemeLength, slash - schemeLength), context.Server)) return false;
    const std::string_view rest = entry.substr(slash);
    const size_t last = rest.rfind('/');
    std::string_view file = rest.substr(last + 1);
    if (last == 0) return foundation::MatchMask(text, "^" + std::string(file));
    if (!FolderMaskHolds(rest.substr(0, last + 1), context.Dir)) return false;
    const std::string fileMask = file.empty() ? Params().DefaultPage : std::string(file);
    return foundation::MatchMask(text, "^" + fileMask);
  }
  return foundation::MatchMask(text, entry);
}

// Scheme, host and first folder of a (lower-case) URL: up to and including
// the second single "/" after the scheme; nothing when it has none.
std::optional<std::string> StartPrefixOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  int singles = 0;
  for (size_t i = scheme + 3; i < url.size(); ++i) {
    if (url[i] != '/') continue;
    const bool single = url[i - 1] != '/' && (i + 1 >= url.size() || url[i + 1] != '/');
    if (single && ++singles == 2) return std::string(url.substr(0, i + 1));
  }
  return std::nullopt;
}

std::string_view CutPort(std::string_view server) {
  return server.substr(0, server.find(':'));
}

bool IsGroup(const TDClass& project, const TFTRec* pft, int32_t group) {
  return pft == &project.Groups[static_cast<size_t>(group)];
}

bool OnSkipList(const TRunSettings& settings, const std::string& lowerUrl) {
  std::string v = lowerUrl;
  if (v.ends_with('/')) v += Params().DefaultPage;
  for (const std::string& entry : settings.SkipURLs.Items()) {
    if (entry.size() < kShortestSkipEntry) continue;
    if (entry == v) return true;
    if (entry.ends_with('/') && (StartsWithNoCase(v, entry) || entry == v + "/")) return true;
    if (entry.ends_with('*') && StartsWithNoCase(v, std::string_view(entry).substr(0, entry.size() - 1))) return true;
  }
  return false;
}

// `lowerUrl` is the record's URL in lower case.
bool IsLogoutLink(const TGetRec& record, std::string_view lowerUrl) {
  // The URL and the posted data are read as one text joined by "&". Without
  // posted data that "&" ends the text and neither starts nor ends a word,
  // so the URL is read as it is.
  std::string_view t = lowerUrl;
  if (!record.PostData.empty()) {
    // One lowered text per thread, reused.
    thread_local std::string joined;
    joined.assign(lowerUrl);
    joined += '&';
    const size_t posted = joined.size();
    joined += record.PostData;
    for (size_t i = posted; i < joined.size(); ++i) joined[i] = foundation::LowerAsciiChar(joined[i]);
    t = joined;
  }
  // One pass over the text stops at every anchor byte and at every "x"
  // ("expire" is looked for at its "x").
  bool logout = false;
  bool expire = false;
  const std::array<char, 4> stops = {kLogoutAnchors[0], kLogoutAnchors[1], kLogoutAnchors[2], 'x'};
  foundation::ForEachByteOf(t, 0, stops, [&](size_t x) {
    const char c = t[x];
    const auto next = static_cast<unsigned char>(x + 1 < t.size() ? t[x + 1] : '\0');
    if ((kLogoutNextBits[static_cast<unsigned char>(c)] >> (next & 31U) & 1U) == 0) return true;
    if (c == 'x') {
      expire = expire || (x >= 1 && t.substr(x - 1).starts_with(kExpire));
      return true;
    }
    for (const auto& [word, at] : kLogoutWords) {
      if (word[at] == c && x >= at && t.substr(x - at).starts_with(word)) {
        logout = true;
        return false;
      }
    }
    return true;
  });
  if (logout) return true;
  if (!expire) return false;
  return std::none_of(std::begin(kExpireExceptions), std::end(kExpireExceptions),
                      [t](std::string_view e) { return t.find(e) != std::string_view::npos; });
}

bool ProtocolAllowed(const TRunSettings& settings, std::string_view url) {
  if (settings.RProtBx == 2) {
    for (const auto& [scheme, bit] : kProtocolBits) {
      if (StartsWithNoCase(url, scheme)) return (settings.RProt & bit) != 0;
    }
    return true;
  }
  if (settings.RProtBx == 1) {
    TCompiledFilters& filters = settings.Compiled;
    std::call_once(filters.StartSchemeOnce, [&] {
      for (const std::string& line : SplitLines(settings.URL)) {
        const size_t scheme = line.find("://");
        if (scheme == std::string::npos || line.starts_with('#')) continue;
        filters.StartScheme = line.substr(0, scheme + 3);
        break;
      }
    });
    return StartsWithNoCase(url, filters.StartScheme);
  }
  return true;
}

// A record leaving the start servers: it may go on at the other-server
// depth, else the server include list must take it.
bool LeaveForOtherServer(TDClass& project, TGetRec& record, const TRunSettings& settings, bool& serverDone) {
  if (record.NewLev || settings.OtherSrvLev > 0) {
    if (!record.NewLev) record.Lev = settings.OtherSrvLev - 1;
    record.NewLev = true;
    serverDone = true;
    return true;
  }
  if (CompiledMask(settings, project, 0).empty()) {
    record.LinkFlags = kOtherServer;
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Where the host of `url` starts: after the scheme's ":" and the
// separators behind it (0 without a scheme).
size_t HostStart(std::string_view url) {
  const size_t colon = url.find(":/");
  if (colon == std::string_view::npos) return 0;
  size_t end = colon + 1;
  while (end < url.size() && (url[end] == '/' || url[end] == '\\')) ++end;
  return end;
}

// The server of `url` as SplitServerDirFile gives it, from the host that
// `parts` found in it.
std::string_view ServerPart(std::string_view url, const TUrlParts& parts) {
  const std::string_view scheme = url.substr(0, parts.HostBegin);
  // The host ends where the download client's does (at the path, query or
  // fragment, after the authority's last "@"), so the server judged here is
  // the one the connection goes to.
  std::string_view host = url.substr(parts.HostBegin, parts.HostEnd - parts.HostBegin);
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  for (const auto& [name, port] : kDefaultPorts) {
    if (scheme == name && host.ends_with(port)) {
      host.remove_suffix(port.size());
      break;
    }
  }
  return TrimBlanks(host);
}

// `text` into `out` with backslashes read as slashes and runs of slashes as
// one; `out` is replaced.
void AssignCollapsed(std::string_view text, std::string& out) {
  // Most texts hold neither: they are copied as they are.
  if (text.find('\\') == std::string_view::npos && text.find("//") == std::string_view::npos) {
    out.assign(text);
    return;
  }
  // The text only shrinks: written through a pointer into room made once.
  out.resize(text.size());
  char* const begin = out.data();
  char* w = begin;
  for (char c : text) {
    if (c == '\\') c = '/';
    if (c == '/' && w != begin && w[-1] == '/') continue;
    *w++ = c;
  }
  out.resize(static_cast<size_t>(w - begin));
}

// The file name part of SplitServerDirFile, from the text behind the
// folder: the default page stands in for a missing name.
void AssignFileName(std::string_view name, std::string& fileName) {
  // The name holds no separator before its query or fragment, so the
  // collapsing never reaches over its start.
  AssignCollapsed(name, fileName);
  if (fileName.empty()) {
    fileName = Params().DefaultPage;
  } else if (fileName.starts_with('#')) {
    fileName.insert(0, Params().DefaultPage);
  }
}

}  // namespace

std::string ServerOfUrl(std::string_view url) {
  return std::string(ServerPart(url, FindUrlParts(url)));
}

std::string_view LowerServerOfUrl(std::string_view url, std::string& room) {
  // The server ends at the same place in the lowered text: only the text up
  // to there is lowered.
  const size_t from = HostStart(url);
  const size_t end = std::min(FindEither(url, '/', '\\', from), url.size());
  room.assign(url.substr(0, end));
  for (char& c : room) c = foundation::LowerAsciiChar(c);
  return ServerPart(room, FindUrlParts(room));
}

std::string LowerServerOfUrl(std::string_view url) {
  thread_local std::string lower;
  return std::string(LowerServerOfUrl(url, lower));
}

void SplitServerDirFile(std::string_view url, std::string& server, std::string& dir, std::string& fileName) {
  const TUrlParts parts = FindUrlParts(url);
  server.assign(ServerPart(url, parts));
  // Backslashes read as slashes and runs of slashes as one leave the
  // separators where they split folder and name, so the two parts are
  // found in the text as given and collapsed each on its own.
  const size_t name = parts.Name == TUrlParts::npos ? url.size() : parts.Name;
  AssignCollapsed(url.substr(parts.HostEnd, name - parts.HostEnd), dir);
  if (dir.empty()) dir = "/";
  FileNameOfUrl(url, parts, fileName);
}

TUrlParts FindUrlParts(std::string_view url) {
  return FindUrlParts(url, true);
}

TUrlParts FindUrlParts(std::string_view url, bool mayHoldQueryOrFragment) {
  TUrlParts parts;
  parts.HostBegin = HostStart(url);
  // One pass from the host on: the host ends at the first separator, query
  // or fragment mark; the path at the first query or fragment mark behind
  // that; the name starts behind the last separator before the path's end
  // (the scheme's lie before the host and do not count).
  parts.HostEnd = TUrlParts::npos;
  parts.Stop = url.size();
  size_t lastSeparator = TUrlParts::npos;
  foundation::ForEachByteOf(url, parts.HostBegin, std::array<char, 4>{'/', '\\', '?', '#'}, [&](size_t i) {
    if (parts.HostEnd == TUrlParts::npos) parts.HostEnd = i;
    if (url[i] == '/' || url[i] == '\\') {
      lastSeparator = i;
      return true;
    }
    if (!mayHoldQueryOrFragment) return true;
    parts.Stop = i;
    return false;
  });
  if (parts.HostEnd == TUrlParts::npos) parts.HostEnd = url.size();
  if (lastSeparator != TUrlParts::npos) parts.Name = lastSeparator + 1;
  return parts;
}

std::string_view TUrlParts::BareName(std::string_view url) const {
  // The name holds no separator before Stop, so what AssignFileName
  // collapses lies behind it. An empty name, or one that is a fragment
  // alone, reads as the default page.
  if (Name == npos || Name == url.size() || (Name == Stop && url[Name] == '#')) {
    const std::string_view page = Params().DefaultPage;
    return page.substr(0, FindEither(page, '#', '?'));
  }
  return url.substr(Name, Stop - Name);
}

std::string_view TUrlParts::Extension(std::string_view url) const {
  const std::string_view bare = BareName(url);
  const size_t dot = bare.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : bare.substr(dot + 1);
  return extension.empty() ? std::string_view(".") : extension;
}

void FileNameOfUrl(std::string_view url, const TUrlParts& parts, std::string& fileName) {
  AssignFileName(parts.Name == TUrlParts::npos ? std::string_view() : url.substr(parts.Name), fileName);
}

void FileNameOfUrl(std::string_view url, std::string& fileName) {
  FileNameOfUrl(url, FindUrlParts(url), fileName);
}

std::vector<std::string> SwitchedOnEntries(const std::vector<std::string>& source) {
  std::vector<std::string> entries;
  if (source.empty() || source.front().starts_with(' ')) return entries;
  size_t count = source.size();
  std::string_view flags;
  if (source.back().starts_with(' ')) {
    flags = std::string_view(source.back()).substr(1);
    --count;
  }
  for (size_t i = 0; i < count; ++i) {
    if (i >= flags.size() || flags[i] == 'x' || flags[i] == 'X') entries.push_back(source[i]);
  }
  return entries;
}

void ReadExtensionLines(std::string_view exts, TCompiledFilters::TExtensionLines& out) {
  out.Lines.clear();
  std::string_view flagLine;
  long counted = 0;
  while (!exts.empty()) {
    size_t end = FindEither(exts, '\r', '\n');
    std::string_view line = exts.substr(0, end);
    exts = end == std::string_view::npos ? std::string_view() : exts.substr(end + 1);
    if (line.empty() && end != std::string_view::npos) continue;  // the LF of a CR LF
    if (static_cast<unsigned char>(line.empty() ? 0 : line[0]) < '!') {
      if (!line.empty() && line[0] == ' ') flagLine = line;
      continue;
    }
    flagLine = {};
    out.Lines.emplace_back(std::string(line), counted);
    ++counted;
  }
  out.FlagLine = std::string(flagLine);
  // Sorted by extension, the first line of each kept.
  std::stable_sort(out.Lines.begin(), out.Lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.Lines.erase(
      std::unique(out.Lines.begin(), out.Lines.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
      out.Lines.end());
}

namespace {

// The answer of a group holding an extension on line `line` of its list: 2
// when the group or the extension's flag is switched off, else 1.
int32_t ExtensionAnswer(const TFTRec& g, const TCompiledFilters::TExtensionLines& lines, long line) {
  if (g.Skip) return 2;
  const std::string& flagLine = lines.FlagLine;
  const auto flag = static_cast<size_t>(line) + 1;
  if (!flagLine.empty() && flag < flagLine.size() && flagLine[flag] != 'x' && flagLine[flag] != 'X') return 2;
  return 1;
}

int32_t GroupOfExtension(TDClass& project, const TRunSettings& settings, TGetRec& record, int32_t group,
                         std::string_view extension) {
  const TFTRec& g = settings.Groups[static_cast<size_t>(group)];
  if (extension.empty() || g.Exts.empty()) return 0;
  // Every link asks each group in turn: the lines were read with the settings.
  const TCompiledFilters::TExtensionLines& lines = settings.Compiled.ExtensionLines[static_cast<size_t>(group)];
  // The first bytes decide most steps of the search without a call to
  // compare the texts (no line and no extension here is empty).
  const auto at =
      std::lower_bound(lines.Lines.begin(), lines.Lines.end(), extension, [](const auto& line, std::string_view e) {
        const auto a = static_cast<unsigned char>(line.first.front());
        const auto b = static_cast<unsigned char>(e.front());
        return a != b ? a < b : std::string_view(line.first) < e;
      });
  if (at == lines.Lines.end() || at->first != extension) return 0;
  record.PFT = &project.Group(group);
  return ExtensionAnswer(g, lines, at->second);
}

// The groups a link's extension is asked against, in the order asked.
constexpr std::array<int32_t, 6> kAskedGroups = {kText, kImages, kVideo, kAudio, kArchive, kUDef};

// The slot an extension's search starts at: most extensions fit in one word,
// read whole.
uint64_t ExtensionHash(std::string_view extension) {
  uint64_t word = 0;
  std::memcpy(&word, extension.data(), std::min(extension.size(), sizeof word));
  uint64_t hash = (word ^ extension.size()) * 0x9E3779B97F4A7C15ULL;
  for (size_t i = sizeof word; i < extension.size(); ++i)
    hash = (hash ^ static_cast<unsigned char>(extension[i])) * 0x100000001B3ULL;
  return hash ^ (hash >> 29);
}

// The entry of `extension` in the index, null when no asked group holds it.
const TCompiledFilters::TExtensionIndex::TEntry* FindExtension(const TCompiledFilters::TExtensionIndex& index,
                                                               std::string_view extension) {
  if (index.Entries.empty()) return nullptr;
  const size_t mask = index.Slots.size() - 1;
  for (size_t i = ExtensionHash(extension) & mask;; i = (i + 1) & mask) {
    const uint32_t at = index.Slots[i];
    if (at == 0) return nullptr;
    const auto& entry = index.Entries[at - 1];
    if (entry.Ext == extension) return &entry;
  }
}

}  // namespace

void IndexExtensionGroups(TRunSettings& settings) {
  TCompiledFilters::TExtensionIndex& index = settings.Compiled.ExtensionIndex;
  index.Entries.clear();
  index.Slots.clear();
  size_t lines = 0;
  for (const int32_t group : kAskedGroups)
    lines += settings.Compiled.ExtensionLines[static_cast<size_t>(group)].Lines.size();
  if (lines == 0) return;
  // At most half the slots taken: every search meets a free one.
  index.Slots.assign(std::bit_ceil(std::max<size_t>(2 * lines, 16)), 0);
  const size_t mask = index.Slots.size() - 1;
  index.Entries.reserve(lines);
  // A group asked earlier keeps an extension a later one holds too.
  for (const int32_t group : kAskedGroups) {
    const TFTRec& g = settings.Groups[static_cast<size_t>(group)];
    if (g.Exts.empty()) continue;
    const TCompiledFilters::TExtensionLines& groupLines = settings.Compiled.ExtensionLines[static_cast<size_t>(group)];
    for (const auto& [extension, line] : groupLines.Lines) {
      if (extension.empty()) continue;
      size_t i = ExtensionHash(extension) & mask;
      while (index.Slots[i] != 0 && index.Entries[index.Slots[i] - 1].Ext != extension) i = (i + 1) & mask;
      if (index.Slots[i] != 0) continue;
      index.Entries.push_back({extension, group, ExtensionAnswer(g, groupLines, line)});
      index.Slots[i] = static_cast<uint32_t>(index.Entries.size());
    }
  }
}

int32_t GroupOfExtension(TDClass& project, TGetRec& record, int32_t group, std::string_view extension) {
  const TDClass::TSettingsSnapshot settings = project.Settings();
  return GroupOfExtension(project, *settings, record, group, extension);
}

bool MatchFilterList(const std::vector<std::string>& list, std::string_view text, bool isInclude,
                     const TFilterContext& context) {
  bool previous = true;
  for (const std::string& raw : list) {
    const std::string entry = LowerAscii(raw);
    previous = EntryMatches(entry, text, context, previous);
    if (previous) return isInclude;
  }
  return !(isInclude && !list.empty());
}

bool DomainMatch(const TCompiledFilters& filters, std::string_view server) {
  if (filters.StartServers.Count() == 0) return true;
  server = CutPort(server);
  for (const std::string& startServer : filters.StartServers.Items()) {
    const std::string_view start = CutPort(startServer);
    const size_t firstDot = start.find('.');
    if (firstDot == std::string_view::npos) return true;
    // The domain of a name with two or more dots is what follows its first
    // dot; a name with one dot is its own domain. The match must end at a
    // label boundary: "te.com" is not in "mysite.com".
    const std::string_view domain =
        start.find('.', firstDot + 1) == std::string_view::npos ? start : start.substr(firstDot + 1);
    if (server == domain) return true;
    if (server.size() > domain.size() && server.ends_with(domain) && server[server.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool UnderStartFolder(const TCompiledFilters& filters, std::string_view dir) {
  return std::any_of(filters.StartFolders.Items().begin(), filters.StartFolders.Items().end(),
                     [dir](const std::string& folder) { return dir.starts_with(folder); });
}

bool IsStartHostOrSubdomain(const TCompiledFilters& filters, std::string_view host) {
  host = CutPort(host);
  for (const std::string& server : filters.StartServers.Items()) {
    const std::string_view start = CutPort(server);
    if (host == start) return true;
    if (host.size() > start.size() && host.ends_with(start) && host[host.size() - start.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

namespace {
void BuildStartLists(const TRunSettings& settings, TDClass& project, TCompiledFilters& filters);
}  // namespace

const TCompiledFilters& CompileFilterLists(const TRunSettings& settings, TDClass& project) {
  TCompiledFilters& filters = settings.Compiled;
  std::call_once(filters.StartListsOnce, [&] { BuildStartLists(settings, project, filters); });
  return filters;
}

namespace {

void BuildStartLists(const TRunSettings& settings, TDClass& project, TCompiledFilters& filters) {
  if (!settings.User.empty() && settings.pswMethod == 0) filters.StartPrefixes = std::make_unique<TSortedStrings>();
  std::unique_ptr<std::vector<std::string>> rules;
  for (const std::string& line : SplitLines(settings.URL)) {
    std::string url = LowerAscii(TrimBlanks(line));
    if (std::none_of(std::begin(kStartSchemes), std::end(kStartSchemes),
                     [&url](std::string_view s) { return url.starts_with(s); })) {
      continue;
    }
    if (rules == nullptr) rules = BuildSubstitutionRules(&project, "");
    ApplySubstitutions(url, *rules, false, settings.ApplyAllSubsts);
    std::string expanded;
    ExpandUrlMacros(&project, url, false, expanded, {}, settings.LastStart, 0, nullptr);
    std::string server, dir, fileName;
    SplitServerDirFile(expanded, server, dir, fileName);
    filters.StartServers.Add(server);
    filters.StartServers.Add(server.starts_with(kWww) ? server.substr(kWww.size()) : std::string(kWww) + server);
    if (filters.StartPrefixes != nullptr) {
      if (auto prefix = StartPrefixOf(expanded)) filters.StartPrefixes->Add(*prefix);
    }
    filters.StartFolders.Add(dir);
    filters.StartFiles.Add(fileName);
  }
}

}  // namespace

bool IsStartServerUrl(TDClass& project, std::string_view url) {
  std::string server, dir, fileName;
  SplitServerDirFile(LowerAscii(url), server, dir, fileName);
  if (server.empty()) return false;
  const TDClass::TSettingsSnapshot settings = project.Settings();
  return CompileFilterLists(*settings, project).StartServers.Contains(server);
}

const std::vector<std::string>& CompiledMask(const TRunSettings& settings, TDClass& project, size_t list) {
  const std::vector<std::string>* sources[6] = {&settings.RSrvsIn, &settings.RSrvsEx, &settings.RPathIn,
                                                &settings.RPathEx, &settings.RFileIn, &settings.RFileEx};
  TCompiledFilters& filters = settings.Compiled;
  std::call_once(filters.MasksOnce[list], [&] {
    std::vector<std::string>& compiled = filters.Masks[list];
    for (const std::string& entry : SwitchedOnEntries(*sources[list])) {
      TMacroTexts texts;
      std::string result;
      ExpandUrlMacros(&project, entry, true, result, {}, settings.LastStart, 0, &texts);
      for (TMacroText& text : texts) compiled.push_back(LowerAscii(text.Text));
    }
  });
  return filters.Masks[list];
}

bool FilterUrl(TDClass& project, TGetRec& record) {
  return FilterUrl(project, record, FindUrlParts(record.URL));
}

bool FilterUrl(TDClass& project, TGetRec& record, const TUrlParts& urlParts) {
  // The settings as published when the link comes: a change meanwhile
  // publishes others and leaves these whole.
  const TDClass::TSettingsSnapshot snapshot = project.Settings();
  return FilterUrl(project, *snapshot, record, urlParts);
}

bool FilterUrl(TDClass& project, const TRunSettings& settings, TGetRec& record, const TUrlParts& urlParts) {
  const auto group = [&settings](int32_t g) -> const TFTRec& { return settings.Groups[static_cast<size_t>(g)]; };
  // Buffers per thread, reused: this runs for every link found.
  thread_local std::string u, server, dir, file, splitFile;
  // Copied and lowered in one pass, sixteen bytes a step.
  u.resize(record.URL.size());
  foundation::LowerAsciiCopy(record.URL.data(), u.data(), u.size());
  // The server and folder are split off only when a rule below reads them:
  // most links are decided by their file-type group alone, read where the
  // parts of the URL lie.
  bool split = false;
  const auto parts = [&] {
    if (!split) SplitServerDirFile(u, server, dir, splitFile);
    split = true;
  };
  const std::string_view extension = urlParts.Extension(u);

  // The file-type group.
  int32_t g = 0;
  auto byGroup = [&](int32_t number) {
    record.PFT = &project.Group(number);
    return group(number).Skip ? 2 : 1;
  };
  if (record.MediaLink) {
    const int32_t number = project.GroupIndexOf(record.PFT);
    g = number >= 0 && group(number).Skip ? 2 : 1;
  } else {
    record.PFT = nullptr;
    if (record.ImgTagLink) {
      g = byGroup(kImages);
    } else if (u.find(kVideoFragmentsCommon) != std::string::npos &&
               std::any_of(kVideoServiceFragments.begin(), kVideoServiceFragments.end(),
                           [](std::string_view f) { return u.find(f) != std::string::npos; })) {
      g = byGroup(kVideo);
    } else {
      // The groups are asked in turn (pages and pictures first); the first
      // holding the extension answers, found in the index of them all.
      if (const auto* entry = FindExtension(settings.Compiled.ExtensionIndex, extension); entry != nullptr) {
        record.PFT = &project.Group(entry->Group);
        g = entry->Answer;
      }
    }
  }
  if (g == 0 && !group(kOther).Skip) g = byGroup(kOther);
  bool taken = g == 1;
  const TFTRec* pft = record.PFT;
  if (!taken && (IsGroup(project, pft, kText) || !record.NotHTML) && group(kText).Skip &&
      (pft == nullptr || IsGroup(project, pft, kText) || IsGroup(project, pft, kOther) ||
       IsGroup(project, pft, kUDef))) {
    record.PFT = &project.Group(kText);
    taken = true;
  }
  if (record.SingleURL) return true;
  if (!taken) record.LinkFlags = kGroupNotTaken;

  if (!settings.SkipURLs.Items().empty() && OnSkipList(settings, u)) {
    record.LinkFlags = kOnSkipList;
    return false;
  }

  // Credentials go only to the start servers' hosts and their subdomains;
  // with pswMethod 0 also only below the start folders' prefixes.
  if (!settings.User.empty()) {
    const TCompiledFilters& filters = CompileFilterLists(settings, project);
    parts();
    if (!IsStartHostOrSubdomain(filters, server)) {
      record.ForeignServer = true;
    } else if (settings.pswMethod == 0 && filters.StartPrefixes != nullptr) {
      if (auto prefix = StartPrefixOf(u)) record.ForeignServer = !filters.StartPrefixes->Contains(*prefix);
    } else if (settings.pswMethod != 0) {
      record.ForeignServer = false;
    }
  }

  if (std::find(kNeverFetchedScripts.begin(), kNeverFetchedScripts.end(), record.URL) != kNeverFetchedScripts.end()) {
    record.LinkFlags = kSiteScript;
    taken = false;
  }
  if (settings.IgnoreLogout && IsLogoutLink(record, u)) {
    record.LinkFlags = kLogoutLink;
    taken = false;
  }
  if (!taken) return false;

  if (!ProtocolAllowed(settings, record.URL)) {
    record.LinkFlags = kProtocolRefused;
    return false;
  }
  if (StartsWithNoCase(record.URL, kBttpScheme)) return true;

  const int32_t groupNumber = project.GroupIndexOf(record.PFT);
  const int32_t scope = groupNumber >= 0 ? group(groupNumber).Scope : 0;
  switch (scope) {
    case 1:
    case 2:
    case 4: {
      record.LinkFlags = kOutsideScope;
      const TCompiledFilters& filters = CompileFilterLists(settings, project);
      parts();
      bool holds;
      if (scope == 4) {
        holds = DomainMatch(filters, server);
      } else {
        holds = filters.StartServers.Contains(server) && (scope == 1 || UnderStartFolder(filters, dir));
      }
      if (holds) record.LinkFlags = kAdmitted;
      return holds;
    }
    case 3:
      return true;
    default:
      break;
  }

  // The list filters. Without a start-list rule and with every list empty
  // nothing below can refuse the link.
  const bool startRules =
      settings.RSrvsBx == 1 || settings.RSrvsBx == 3 || settings.RPathBx == 1 || settings.RFileBx == 1;
  if (!startRules && settings.RSrvsIn.empty() && settings.RSrvsEx.empty() && settings.RPathIn.empty() &&
      settings.RPathEx.empty() && settings.RFileIn.empty() && settings.RFileEx.empty())
    return true;
  bool serverDone = false, dirDone = false, fileDone = false;
  parts();
  FileNameOfUrl(u, urlParts, file);
  if (startRules) {
    const TCompiledFilters& filters = CompileFilterLists(settings, project);
    if (settings.RSrvsBx == 1) {
      if (filters.StartServers.Contains(server)) {
        serverDone = true;
      } else if (!LeaveForOtherServer(project, record, settings, serverDone)) {
        return false;
      }
    }
    if (settings.RSrvsBx == 3) {
      if (DomainMatch(filters, server)) {
        serverDone = true;
      } else if (!LeaveForOtherServer(project, record, settings, serverDone)) {
        return false;
      }
    }
    if (settings.RPathBx == 1) {
      if (UnderStartFolder(filters, dir)) {
        dirDone = true;
      } else {
        if (CompiledMask(settings, project, 2).empty()) {
          record.LinkFlags = kFolderOutside;
          return false;
        }
      }
    }
    if (settings.RFileBx == 1) {
      if (filters.StartFiles.Contains(file.substr(0, file.find('?')))) {
        fileDone = true;
      } else {
        if (CompiledMask(settings, project, 4).empty()) {
          record.LinkFlags = kFileNotStart;
          return false;
        }
      }
    }
  }
  const auto mask = [&](size_t list) -> const std::vector<std::string>& {
    return CompiledMask(settings, project, list);
  };

  if (!serverDone) {
    const TFilterContext plain;
    if (!MatchFilterList(mask(0), server, true, plain)) {
      record.LinkFlags = kServerNotIncluded;
      return false;
    }
    if (!MatchFilterList(mask(1), server, false, plain)) {
      record.LinkFlags = kServerExcluded;
      return false;
    }
  }
  if (!dirDone) {
    const TFilterContext folder{TFilterLevel::kFolder, server, {}, {}};
    if (!MatchFilterList(mask(2), dir, true, folder)) {
      record.LinkFlags = kFolderNotIncluded;
      return false;
    }
    if (!MatchFilterList(mask(3), dir, false, folder)) {
      record.LinkFlags = kFolderExcluded;
      return false;
    }
  }
  if (!record.PostData.empty()) {
    file += file.find('?') == std::string::npos ? '?' : '&';
    file += LowerAscii(record.PostData);
  }
  if (fileDone) return true;
  thread_local std::string linkText;
  linkText.assign(record.LName);
  for (char& c : linkText) c = foundation::LowerAsciiChar(c);
  const TFilterContext fileLevel{TFilterLevel::kFile, server, dir, linkText};
  if (!MatchFilterList(mask(4), file, true, fileLevel)) {
    record.LinkFlags = kFileNotIncluded;
    return false;
  }
  if (!MatchFilterList(mask(5), file, false, fileLevel)) {
    record.LinkFlags = kFileExcluded;
    return false;
  }
  return true;
}

}  // namespace vt::engine
