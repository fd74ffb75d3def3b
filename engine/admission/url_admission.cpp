#include "engine/admission/url_admission.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "engine/admission/site_values.h"
#include "engine/admission/url_filters.h"
#include "engine/admission/url_text.h"
#include "engine/macros/url_macros.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/storage/overflow_folders.h"
#include "foundation/containers/hash_strings.h"
#include "foundation/containers/thread_scratch.h"
#include "foundation/files/byte_path_files.h"
#include "foundation/system/masks.h"
#include "foundation/text/byte_blocks.h"
#include "foundation/text/encoding.h"
#include "platform/environment.h"

namespace vt::engine {

namespace {

struct TScheme {
  std::string_view prefix;
  std::string_view port;  // empty: none
};
constexpr TScheme kSchemes[] = {{"http://", "80"}, {"file://", ""},    {"ftp://", "21"},    {"https://", "443"},
                                {"mms://", "80"},  {"rtsp://", "554"}, {"mmst://", "1755"}, {"pnm://", "7070"},
                                {"flex://", ""},   {"bttp://", ""}};

constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kFtpScheme = "ftp://";
constexpr std::string_view kMmsScheme = "mms://";
constexpr std::string_view kFileRefererPrefix = "file:";
constexpr std::string_view kAmp = "&amp;";
constexpr std::string_view kQuot = "&quot;";
constexpr std::string_view kViewState = "&__VIEWSTATE=";
constexpr std::string_view kEmptyHost = "http:///";
constexpr std::string_view kOverflowFolder = "%&ovr";
constexpr std::string_view kOslashUtf8 = "\xC3\xB8";
constexpr size_t kViewStateSearchOffset = 10;
constexpr size_t kMaxRewrittenUrl = 16 * 1024;

const TScheme* FindScheme(std::string_view url) {
  static_assert(kSchemes[0].prefix == "http://");
  if (StartsWithHttp(url)) return &kSchemes[0];
  for (const TScheme& scheme : kSchemes) {
    if (StartsWithNoCase(url, scheme.prefix)) return &scheme;
  }
  return nullptr;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "&#" references of two to five digits and a ";". Our 8-bit texts are
// UTF-8, so every value from 128 on is written as its UTF-8 form (a single
// byte above 127 would be a broken character); surrogates give nothing. A
// "&#" that starts no reference is removed.
void DecodeNumericReferences(std::string& url) {
  for (size_t at = url.find("&#"); at != std::string::npos; at = url.find("&#", at == 0 ? 0 : at - 1)) {
    size_t digits = 0;
    while (digits < 5 && at + 2 + digits < url.size() && IsDigit(url[at + 2 + digits])) ++digits;
    size_t length = 2;
    std::string replacement;
    if (digits >= 2 && at + 2 + digits < url.size() && url[at + 2 + digits] == ';') {
      length = digits + 3;
      uint32_t n = 0;
      for (size_t i = 0; i < digits; ++i) n = n * 10 + static_cast<uint32_t>(url[at + 2 + i] - '0');
      if (n > 0 && !(n >= 0xD800 && n <= 0xDFFF)) AppendUtf8(replacement, n);
    }
    url.replace(at, length, replacement);
  }
}

// Whether CleanCharacters would change `url`: a link written as a server
// gives it, so the usual one is not copied. The bytes it changes anywhere
// are looked for by the library's scan (many bytes a step); the host (from
// `h` to its "/") must hold no "?" and no blank.
bool NeedsCleaning(const std::string& url, size_t h, bool keepAmp) {
  const char* const anywhere = keepAmp ? "\t\n\r\\" : "\t\n\r\\&";
  // The scan stops at a zero byte too: one inside the text is passed over.
  for (size_t i = 0; i < url.size(); ++i) {
    i += std::strcspn(url.c_str() + i, anywhere);
    if (i < url.size() && url[i] != '\0') return true;
  }
  // The host's bytes are looked for by the library's scans too.
  const char* const host = url.data() + std::min(h, url.size());
  const char* const slash = static_cast<const char*>(std::memchr(host, '/', url.size() - (host - url.data())));
  const size_t hostLength = static_cast<size_t>((slash != nullptr ? slash : url.data() + url.size()) - host);
  return std::memchr(host, '?', hostLength) != nullptr || std::memchr(host, ' ', hostLength) != nullptr;
}

// One pass: the host loses blanks and ends before a "?", backslashes before
// the query become slashes, TAB, CR and LF go, and (unless keepAmp) "&amp;",
// "&#38;" and "&oslash;" are decoded.
// The result goes into `out` (replaced; its room is reused), which must not
// be `url`.
void CleanCharacters(const std::string& url, size_t h, bool keepAmp, std::string& out) {
  // The text only shrinks, but for the one "/" a "?" in the host gains:
  // written through a pointer into room made once.
  out.resize(url.size() + 1);
  char* w = out.data();
  const size_t limit = std::min(url.find('#'), url.find('?'));
  bool inHost = true;
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '\\' && i < limit) c = '/';
    if (i >= h && inHost) {
      if (c == '/') inHost = false;
      if (c == '?') {
        *w++ = '/';
        inHost = false;
      }
      if (c == ' ') continue;
    }
    if (c == '&' && !keepAmp) {
      const std::string_view rest = std::string_view(url).substr(i + 1);
      if (StartsWithNoCase(rest, "amp;") || StartsWithNoCase(rest, "#38;")) {
        *w++ = '&';
        i += 4;
        continue;
      }
      if (StartsWithNoCase(rest, "oslash;")) {
        for (char o : kOslashUtf8) *w++ = o;
        i += 7;
        continue;
      }
    }
    *w++ = c;
  }
  out.resize(static_cast<size_t>(w - out.data()));
}

// The host part: default port, user and password, case. Every search stays
// inside the host: the path is not read.
// True when a user name was taken out of the host.
bool NormalizeHost(std::string& url, size_t h, const TScheme& scheme, std::string& urlPsw, size_t& e) {
  e = url.find('/', h);
  if (e == std::string::npos) {
    url.push_back('/');
    e = url.size() - 1;
  }
  // The written default port ends the host (a host holds no "/").
  if (const std::string_view port = scheme.port; !port.empty() && e - h >= port.size() + 1) {
    const size_t at = e - port.size() - 1;
    if (url[at] == ':' && url.compare(at + 1, port.size(), port) == 0) {
      url.erase(at, port.size() + 1);
      e = at;
    }
  }
  bool user = false;
  if (const void* found = std::memchr(url.data() + h, '@', e - h); found != nullptr) {
    const auto at = static_cast<size_t>(static_cast<const char*>(found) - url.data());
    urlPsw.assign(url, h, at - h);
    url.erase(h, at - h + 1);
    e -= at - h + 1;
    user = true;
  }
  // Every byte rewritten, changed or not, sixteen bytes a step.
  foundation::LowerAsciiBytes(url.data() + h, e - h);
  return user;
}

// Whether "/." stands at or after `from`.
bool SlashDotFrom(const std::string& url, size_t from) {
  return foundation::FindWord(url, from, "/.") != std::string::npos;
}

void SplitTripleDots(std::string& url) {
  for (size_t at = url.find("/..."); at != std::string::npos; at = url.find("/...", at + 3)) {
    url.insert(at + 3, "/.");
  }
  if (url.ends_with("/..")) url.push_back('/');
}

// At a "/" that opens a segment followed by another "/": 1 when the segment
// is ".", 2 when it is "..", 0 otherwise. A dot may be written "%2e" (any
// case): servers read such a segment as the dot-segment it spells, so it is
// resolved like one and never sent, or named, as a climb.
size_t DotSegmentAt(std::string_view rest) {
  if (rest.empty() || rest[0] != '/') return 0;
  size_t dots = 0;
  size_t i = 1;
  while (i < rest.size() && rest[i] != '/') {
    if (rest[i] == '.') {
      ++i;
    } else if (rest[i] == '%' && StartsWithNoCase(rest.substr(i + 1), "2e")) {
      i += 3;
    } else {
      return 0;
    }
    if (++dots > 2) return 0;
  }
  return i < rest.size() ? dots : 0;
}

// Dot segments before the query, "%2d" and "%7e" from the path on. A "../"
// at or before the path's start is dropped for every scheme but file: (a
// host is never climbed over); file: URLs climb unless the output is
// shorter than its scheme or the climb would reach into the scheme.
// The result goes into `out` (replaced; its room is reused), which must not
// be `url`.
void ResolveDotSegments(const std::string& url, size_t e, bool isFile, std::string& out) {
  // Every step keeps or shortens the text: written through a pointer into
  // room made once.
  out.resize(url.size());
  const size_t head = std::min(e, url.size());
  url.copy(out.data(), head);
  char* const begin = out.data();
  char* w = begin + head;
  const size_t query = url.find('?');
  for (size_t i = e; i < url.size();) {
    const std::string_view rest = std::string_view(url).substr(i);
    const size_t dots = i < query ? DotSegmentAt(rest) : 0;
    if (dots == 1) {
      i += rest.find('/', 1);
      continue;
    }
    if (dots == 2) {
      const size_t written = static_cast<size_t>(w - begin);
      const size_t previous = std::string_view(begin, written).rfind('/');
      // Climbing never reaches into the scheme's "://".
      const bool drop = isFile ? written < 6 || previous == std::string::npos || previous < e : written <= e;
      if (!drop) w = begin + previous;
      i += rest.find('/', 1);
      continue;
    }
    if (rest.size() >= 3 && rest[0] == '%') {
      if (StartsWithNoCase(rest.substr(1), "2d")) {
        *w++ = '-';
        i += 3;
        continue;
      }
      if (StartsWithNoCase(rest.substr(1), "7e")) {
        *w++ = '~';
        i += 3;
        continue;
      }
    }
    *w++ = url[i];
    ++i;
  }
  out.resize(static_cast<size_t>(w - begin));
}

void ReplaceQuotes(std::string& url) {
  // Without a quote or an "&" there is nothing to replace (the usual case).
  if (FindEither(url, '"', '&') == std::string::npos) return;
  std::string out;
  out.reserve(url.size() + 8);
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '"') {
      out.push_back(url[i]);
    } else if (i + 1 < url.size()) {
      out.append("%22");
    }
  }
  url = ReplaceAllNoCase(out, kQuot, "\"");
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// True when the text of `length` bytes ending at `end` equals the one ending
// at `earlierEnd` (both inclusive).
bool SameRunBefore(const std::string& s, size_t start, size_t end, size_t earlierEnd, size_t floor) {
  const size_t length = end - start + 1;
  if (earlierEnd + 1 < length + floor) return false;
  // Runs end in a separator each: the bytes before those tell most apart.
  if (length >= 2 && s[end - 1] != s[earlierEnd - 1]) return false;
  return s.compare(earlierEnd + 1 - length, length, s, start, length) == 0;
}

// The separators of the path; with the loop guard, whether a segment or a
// pair of segments repeats (two repetitions refuse the URL): the count of
// CountDepth, given the separators and query marks from the host on one at a
// time. A backslash counts as a separator; a path without one gives the same
// count either way.
struct TDepthCount {
  const std::string& Url;
  size_t H;
  bool Guard;
  int32_t Depth = 0;
  int Repeats = 0;
  // Only the last three separators are compared: the two before the one
  // taken now, nearest first (valid once Depth counts them).
  size_t Before1 = 0;
  size_t Before2 = 0;

  // False at the query that ends the path.
  bool Take(size_t i) {
    if (Url[i] == '?') return false;
    if (i > H && IsSeparator(Url[i - 1])) return true;
    ++Depth;
    if (Guard && Depth >= 2) {
      if (SameRunBefore(Url, Before1, i, Before1, H) && Repeats < 2) ++Repeats;
      if (Depth >= 3 && SameRunBefore(Url, Before2, i, Before2, H) && Repeats < 2) ++Repeats;
    }
    Before2 = Before1;
    Before1 = i;
    return true;
  }
};

void CountDepth(const std::string& url, size_t h, bool guard, int32_t& depth, bool& looping) {
  TDepthCount count{url, h, guard};
  // One pass over the URL finds the separators and the query that ends the
  // path.
  foundation::ForEachByteOf(url, h, std::array<char, 3>{'/', '\\', '?'}, [&count](size_t i) { return count.Take(i); });
  depth = count.Depth;
  looping = count.Repeats >= 2;
}

// FindUrlParts and CountDepth in one pass, for a URL whose host starts at
// `h` (where FindUrlParts finds it: no separator stands there).
void FindPartsAndDepth(const std::string& url, size_t h, bool mayHoldQueryOrFragment, bool guard, TUrlParts& parts,
                       int32_t& depth, bool& looping) {
  parts = TUrlParts{};
  parts.HostBegin = h;
  parts.HostEnd = TUrlParts::npos;
  parts.Stop = url.size();
  size_t lastSeparator = TUrlParts::npos;
  bool partsDone = false;
  bool depthDone = false;
  TDepthCount count{url, h, guard};
  foundation::ForEachByteOf(url, h, std::array<char, 4>{'/', '\\', '?', '#'}, [&](size_t i) {
    const char c = url[i];
    if (!partsDone) {
      // The host ends at the first mark; the path at a query or fragment
      // mark behind it (when the URL may hold one).
      if (parts.HostEnd == TUrlParts::npos) parts.HostEnd = i;
      if (IsSeparator(c)) {
        lastSeparator = i;
      } else if (mayHoldQueryOrFragment) {
        parts.Stop = i;
        partsDone = true;
      }
    }
    // A fragment mark is no separator and ends no path for the depth.
    if (!depthDone && c != '#') depthDone = !count.Take(i);
    return !(partsDone && depthDone);
  });
  if (parts.HostEnd == TUrlParts::npos) parts.HostEnd = url.size();
  if (lastSeparator != TUrlParts::npos) parts.Name = lastSeparator + 1;
  depth = count.Depth;
  looping = count.Repeats >= 2;
}

bool FileAllowed(const TGetRec& record) {
  return record.StartingURL || StartsWithNoCase(record.Referer, kFileRefererPrefix);
}

// The overflow folder of `path` that holds `file`, when the folder is full.
void FindInOverflow(TGetRec& record) {
  const std::string delim(1, platform::kPathDelim);
  // Not a listing of the whole folder per link: the marker's own spelling
  // is looked up, others in a listing kept a short while.
  if (!HasOverflowMarker(record.Path)) return;
  for (int n = 0;; ++n) {
    const std::string folder = record.Path + delim + std::string(kOverflowFolder) + std::to_string(n);
    if (!foundation::PathExists(folder)) return;
    if (foundation::PathExists(folder + delim + record.RFile)) {
      record.Path = folder;
      record.FName = folder + delim + record.RFile;
      record.RFileExists = true;
      return;
    }
  }
}

void Rewrite(std::string& url, std::string pattern, std::string replacement) {
  if (pattern.empty()) {
    url = replacement;
    return;
  }
  if (pattern == "$") {
    url += replacement;
    return;
  }
  if (pattern.find('*') == std::string::npos) {
    if (pattern.ends_with('$')) {
      const std::string_view tail = std::string_view(pattern).substr(0, pattern.size() - 1);
      if (url.size() >= tail.size() && StartsWithNoCase(std::string_view(url).substr(url.size() - tail.size()), tail)) {
        url.replace(url.size() - tail.size(), tail.size(), replacement);
      }
    } else {
      url = ReplaceAllNoCase(url, pattern, replacement);
    }
    return;
  }
  // Capture markers: the URL text matched by "***" (then "**") goes into
  // the replacement.
  for (std::string_view marker : {"***", "**"}) {
    const size_t f = pattern.find(marker);
    if (f == std::string::npos) continue;
    const std::string before = LowerAscii(pattern.substr(0, f));
    const std::string after = LowerAscii(pattern.substr(f + marker.size()));
    const size_t c = before.empty() ? 0 : FindMaskNoCase(url, before);
    if (c == std::string::npos) continue;
    const size_t runStart = c + before.size();
    size_t runEnd = url.size();
    if (!after.empty()) {
      runEnd = FindMaskNoCase(url, after, runStart);
      if (runEnd == std::string::npos) continue;
    }
    if (runEnd < runStart) continue;
    const std::string run = url.substr(runStart, runEnd - runStart);
    replacement = ReplaceAllNoCase(replacement, marker, run);
    pattern = ReplaceAllNoCase(pattern, marker, run);
  }
  auto starsBy = [](const std::string& text, std::string_view value) {
    std::string out;
    for (char c : text) {
      if (c == '*') {
        out.append(value);
      } else {
        out.push_back(c);
      }
    }
    return out;
  };
  if (pattern.ends_with('*') || pattern.ends_with("*$")) {
    const size_t last = pattern.rfind('*');
    const std::string head = ReplaceAllNoCase(LowerAscii(pattern.substr(0, last)), "\\*", "*");
    if (head.empty()) {
      url = starsBy(replacement, url);
      return;
    }
    const size_t d = FindNoCase(url, head);
    if (d != std::string::npos) url = url.substr(0, d) + starsBy(replacement, url.substr(d + head.size()));
    return;
  }
  size_t star = pattern.find('*');
  if (star != std::string::npos) {
    const size_t open = pattern.rfind('[', star);
    const size_t close = pattern.find(']', star);
    if (open != std::string::npos && close != std::string::npos && pattern.find(']', open) == close) {
      star = pattern.find('*', star + 1);
    }
  }
  if (star == std::string::npos) return;
  const std::string head = LowerAscii(pattern.substr(0, star));
  const std::string tail = LowerAscii(pattern.substr(star + 1));
  const size_t c = head.empty() ? 0 : FindNoCase(url, head);
  if (c == std::string::npos) return;
  const size_t d = FindNoCase(url, tail, c + head.size());
  if (d == std::string::npos) return;
  url = url.substr(0, c) + starsBy(replacement, url.substr(c + head.size(), d - c - head.size())) +
        url.substr(d + tail.size());
}

// The text up to the next TAB; `rest` moves past it.
std::string_view Field(std::string_view& rest) {
  const size_t tab = rest.find('\t');
  const std::string_view field = rest.substr(0, tab);
  rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
  return field;
}

// The bytes the passes of AdmitUrl act on, found in one pass over the URL:
// a pass whose bytes the URL does not hold is not run. The passes only drop
// bytes, decode references to "&" and add bytes that are not marked ("/",
// ".", "-", "~", the letter "\xC3\xB8"), so marks taken once stay true of what
// remains; the two steps that can write any byte (numeric references,
// substitution rules) take them anew.
constexpr std::array<char, 11> kMarkedBytes = {'&', '#', '\t', '\n', '\r', '\\', '?', ' ', '%', '"', '_'};
constexpr uint32_t kMarkAmp = 1U << 0;
constexpr uint32_t kMarkHash = 1U << 1;
constexpr uint32_t kMarkControls = 7U << 2;  // TAB, LF, CR
constexpr uint32_t kMarkBackslash = 1U << 5;
constexpr uint32_t kMarkQuestion = 1U << 6;
constexpr uint32_t kMarkBlank = 1U << 7;
constexpr uint32_t kMarkPercent = 1U << 8;
constexpr uint32_t kMarkQuote = 1U << 9;
constexpr uint32_t kMarkUnderscore = 1U << 10;

// Set where a "/" stands right before a "." anywhere in the URL: the URL may
// hold a dot segment. Only the passes that write bytes a "/" or "." can
// stand beside (the cleaning, a user name taken out of the host) make the
// mark stale; the others only drop bytes behind a "/" or keep them.
constexpr uint32_t kMarkSlashDot = 1U << kMarkedBytes.size();

// Each byte's marks, and the highest marked byte below "0": the marked
// bytes down there are caught by one comparison (URLs hold few of them),
// the others one by one.
constexpr std::array<uint32_t, 256> kMarkOfByte = [] {
  std::array<uint32_t, 256> marks{};
  for (size_t i = 0; i < kMarkedBytes.size(); ++i) marks[static_cast<unsigned char>(kMarkedBytes[i])] |= 1U << i;
  return marks;
}();
constexpr unsigned char kLowMarkTop = '&';
constexpr std::array<char, 3> kHighMarked = {'\\', '?', '_'};
static_assert(std::all_of(kMarkedBytes.begin(), kMarkedBytes.end(), [](char c) {
  return static_cast<unsigned char>(c) <= kLowMarkTop ||
         std::find(kHighMarked.begin(), kHighMarked.end(), c) != kHighMarked.end();
}));

// The marks of the bytes of `url` and kMarkSlashDot, in one pass sixteen
// bytes a step (the last block overlapping the one before: only presence
// counts). The byte after the URL's last is its closing zero byte.
uint32_t MarkUrl(const std::string& url) {
  using foundation::BitsOf;
  using foundation::TByteBlock;
  constexpr size_t kBlock = sizeof(TByteBlock);
  const char* const text = url.c_str();
  const size_t size = url.size();
  uint32_t present = 0;
  if (size < kBlock) {
    for (size_t i = 0; i < size; ++i) {
      present |= kMarkOfByte[static_cast<unsigned char>(text[i])];
      if (text[i] == '/' && text[i + 1] == '.') present |= kMarkSlashDot;
    }
    return present;
  }
  const auto splat = [](char c) { return TByteBlock{} + static_cast<unsigned char>(c); };
  const TByteBlock low = TByteBlock{} + kLowMarkTop;
  const TByteBlock slash = splat('/');
  const TByteBlock dot = splat('.');
  const auto look = [&](size_t at) {
    TByteBlock here;
    TByteBlock next;
    std::memcpy(&here, text + at, kBlock);
    std::memcpy(&next, text + at + 1, kBlock);
    auto hit = here <= low;
    for (const char c : kHighMarked) hit |= here == splat(c);
    for (uint32_t bits = BitsOf(hit); bits != 0; bits &= bits - 1)
      present |= kMarkOfByte[static_cast<unsigned char>(text[at + static_cast<size_t>(__builtin_ctz(bits))])];
    if (BitsOf((here == slash) & (next == dot)) != 0) present |= kMarkSlashDot;
  };
  for (size_t p = 0; p + kBlock < size; p += kBlock) look(p);
  look(size - kBlock);
  return present;
}

// The texts one AdmitUrl call works in, kept per thread (see TThreadScratch).
struct TAdmitTexts {
  std::string Work;
  std::string Local;
};

}  // namespace

namespace {

// FilterUrl itself: AdmitUrl hands it the parts of the URL it found.
constexpr TUrlFilter kStandardFilter = &FilterUrl;
std::atomic<TUrlFilter> urlFilter{kStandardFilter};

}  // namespace

TUrlFilter ReplaceUrlFilter(TUrlFilter filter) {
  return urlFilter.exchange(filter != nullptr ? filter : kStandardFilter);
}

bool AdmitUrl(TGetRec& record, std::string& anchor, bool climbAtHost, bool keepAmp, std::string& lastLinkUrl,
              const TSubstitutionRules* rules, bool applyRules) {
  anchor.clear();
  // Worked on in place: the passes that rewrite the whole text write into
  // the thread's room and swap it in, so an admitted link takes no heap
  // block.
  const foundation::TThreadScratch<TAdmitTexts> texts;
  std::string& url = record.URL;
  std::string& work = texts->Work;
  // The project's settings as published when the link comes, read by every
  // step below.
  const TDClass::TSettingsSnapshot settings = record.Project != nullptr ? record.Project->Settings() : nullptr;
  uint32_t marks = MarkUrl(url);
  if ((marks & kMarkAmp) != 0) {
    // Every reference decoded shortens the URL.
    const size_t size = url.size();
    DecodeNumericReferences(url);
    if (url.size() != size) marks = MarkUrl(url);
  }
  if (const std::string_view trimmed = TrimBlanks(url); trimmed.size() != url.size()) {
    work.assign(trimmed);
    url.swap(work);
  }
  const TScheme* scheme = FindScheme(url);
  if (scheme == nullptr) {
    record.LinkFlags = kUnknownScheme;
    return false;
  }
  const bool isFile = scheme->prefix == kFileScheme;
  if (isFile && !FileAllowed(record)) {
    record.LinkFlags = kProtocolRefused;
    return false;
  }
  if (scheme->prefix != kFtpScheme && (marks & kMarkHash) != 0) {
    if (const size_t hash = url.find('#'); hash != std::string::npos) {
      anchor.assign(url, hash);
      url.resize(hash);
    }
  }
  const size_t h = scheme->prefix.size();
  size_t slashes = 0;
  while (h + slashes + 1 < url.size() && url[h + slashes] == '/') ++slashes;
  url.erase(h, slashes);
  // Each pass below runs only when the URL holds what it changes.
  const uint32_t cleaned = kMarkControls | kMarkBackslash | kMarkQuestion | kMarkBlank | (keepAmp ? 0 : kMarkAmp);
  // Whether a pass wrote bytes that may stand beside a "/" or "." anew.
  bool rewritten = false;
  if ((marks & cleaned) != 0 && NeedsCleaning(url, h, keepAmp)) {
    CleanCharacters(url, h, keepAmp, work);
    url.swap(work);
    rewritten = true;
  }
  size_t e = h;
  if (!isFile) rewritten = NormalizeHost(url, h, *scheme, record.URLPsw, e) || rewritten;
  // The URL is searched only where the marks found a "/" before a "." or a
  // pass wrote it anew.
  const bool dotAfterSlash = ((marks & kMarkSlashDot) != 0 || rewritten) && SlashDotFrom(url, h - 1);
  if (dotAfterSlash) SplitTripleDots(url);
  // ClimbAtHost changes nothing any more: a "../" at the host is dropped
  // for every scheme but file: (climbing over the host would make the first
  // folder the host), and file: URLs climb by their own rule.
  (void)climbAtHost;
  if (dotAfterSlash || ((marks & kMarkPercent) != 0 && url.find('%', e) != std::string::npos)) {
    ResolveDotSegments(url, e, isFile, work);
    url.swap(work);
  }

  if (applyRules && rules != nullptr && record.Project != nullptr) {
    ApplySubstitutions(url, *rules, false, settings->ApplyAllSubsts);
    marks = MarkUrl(url);
    // A rule may not turn a web link into a local file.
    if (StartsWithNoCase(url, kFileScheme) && !FileAllowed(record)) {
      record.LinkFlags = kProtocolRefused;
      return false;
    }
  }
  if ((marks & (kMarkQuote | kMarkAmp)) != 0) ReplaceQuotes(url);
  if (lastLinkUrl.empty()) lastLinkUrl = url;
  if (keepAmp && (marks & kMarkAmp) != 0) url = ReplaceAllNoCase(url, kAmp, "&");
  // The stub's name holds an "_", which few URLs do: the search runs only
  // in those, and from their "_" on.
  if ((marks & kMarkUnderscore) != 0) {
    if (const size_t stub = FindWayBackStub(url); stub != std::string::npos) {
      url.erase(stub, kWayBackStub.size() - 1);
    }
  }
  bool result = true;
  TDClass* project = record.Project;
  const bool guard = project != nullptr && settings->IgnoreErrors && !record.SingleURL;
  // The depth, when the pass that finds the parts for the filters counted it.
  bool counted = false;
  int32_t depth = 0;
  bool looping = false;
  if (project != nullptr) {
    try {
      // The parts of the URL are found once, here, for the filters, in the
      // pass that counts its depth where the host starts behind the
      // scheme's separators. The steps since the marks were taken wrote no
      // "?" and no "#".
      const TUrlFilter filter = urlFilter.load(std::memory_order_relaxed);
      if (filter == kStandardFilter) {
        const bool mayHold = (marks & (kMarkQuestion | kMarkHash)) != 0;
        TUrlParts parts;
        if (h >= record.URL.size() || !IsSeparator(record.URL[h])) {
          FindPartsAndDepth(record.URL, h, mayHold, guard, parts, depth, looping);
          counted = true;
        } else {
          parts = FindUrlParts(record.URL, mayHold);
        }
        result = FilterUrl(*project, *settings, record, parts);
      } else {
        result = filter(*project, record);
      }
    } catch (...) {
      // Filters that cannot decide refuse the URL: the user's exclusions
      // are never bypassed, and the crawl goes on with the next link. The
      // link list shows the reason.
      record.LinkFlags = kFilterFailed;
      return false;
    }
  }
  if (!result && !record.SingleURL) return false;

  record.LinkFlags = kAdmitted;
  // The local name is made from the URL itself where the copy of it that
  // names the file would stay the same (no posted data, drive letter, view
  // state or hook that reads the record's name): the usual link is not
  // copied for it.
  const bool namedByUrl = project != nullptr && project->OnMakeFileName == nullptr && !isFile &&
                          (marks & kMarkAmp) == 0 && !(record.FNameFromPost && !record.PostData.empty());
  if (!namedByUrl) {
    record.FName.assign(record.URL);
    if (record.FNameFromPost && !record.PostData.empty()) record.FName += "?" + record.PostData;
    if (isFile && record.FName.size() > h + 1 && record.FName[h + 1] == '|') record.FName[h + 1] = ':';
  }
  if (counted) {
    record.Depth = depth;
  } else {
    CountDepth(record.URL, h, guard, record.Depth, looping);
  }
  if (looping) {
    // Refused with its reason, so the list of refused links says why.
    result = false;
    record.LinkFlags = kLoopingPath;
  }
  if (namedByUrl) {
    std::string& local = texts->Local;
    project->LocalNameOf(settings, record.URL, 0, record.Depth, local);
    if (local.empty()) local.assign(record.URL);
    record.FName.swap(local);
  } else {
    if ((marks & kMarkAmp) != 0 || record.FName.size() != record.URL.size()) StripViewState(record.FName);
    if (project != nullptr) {
      std::string& local = texts->Local;
      project->LocalNameOf(settings, record.FName, 0, record.Depth, local);
      if (local.empty()) local.assign(record.FName);
      if (project->OnMakeFileName != nullptr) project->OnMakeFileName(*project, record, local);
      record.FName.swap(local);
    }
  }
  if (scheme->prefix == kMmsScheme && record.FName.ends_with(".htm")) {
    record.FName.replace(record.FName.size() - 4, 4, ".asf");
  }
  const size_t cut = FindLastEither(record.FName, '/', '\\');
  if (cut == std::string::npos) {
    record.Path.clear();
    record.RFile.assign(record.FName);
  } else {
    record.Path.assign(record.FName, 0, cut);
    record.RFile.assign(record.FName, cut + 1);
  }
  if (record.URL == kEmptyHost) result = false;
  record.RFileExists = false;
  if (project != nullptr && project->OldFiles != nullptr) {
    if (Params().OverflowFolders) {
      const int64_t size = foundation::FileSizeByName64(record.FName);
      record.RFileExists = size > 0;
      if (!record.RFileExists) FindInOverflow(record);
    }
    project->OldFiles->Add(record.FName);
  }
  return result;
}

void ApplySubstitutions(std::string& url, const TSubstitutionRules& rules, bool onlyMarked, bool applyAll) {
  std::string fragment;
  if (const size_t hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.resize(hash);
  }
  const bool amp = url.find(kAmp) != std::string::npos;
  if (amp) url = ReplaceAllNoCase(url, kAmp, "&");
  for (const std::string& rule : rules) {
    std::string_view rest = rule;
    // Read in place: most rules' conditions do not hold, and nothing of them is copied.
    const std::string_view condition = TrimBlanks(Field(rest));
    if (StartsWithNoCase(url, kTranslationServicePrefix) && condition == "^http://" &&
        StartsWithNoCase(rest, "http://\t" + std::string(kTranslationServicePrefix))) {
      continue;
    }
    if (!foundation::MatchMask(url, condition)) continue;
    const std::string pattern(TrimBlanks(Field(rest)));
    std::string_view replacement = Field(rest);
    const bool hasMarker = std::count(rule.begin(), rule.end(), '\t') >= 3;
    const std::string marker(Field(rest));
    if (hasMarker) replacement = TrimBlanks(replacement);
    if ((onlyMarked && marker == "X") || (!onlyMarked && marker.empty())) {
      // A replacement can hold the URL many times over; a result past the
      // limit is not taken, so that a list of rules cannot grow a URL
      // without bound.
      std::string rewritten = url;
      Rewrite(rewritten, pattern, std::string(replacement));
      if (rewritten.size() <= kMaxRewrittenUrl) url = std::move(rewritten);
    }
    if (!applyAll) break;
  }
  if (amp) url = ReplaceAllNoCase(url, "&", kAmp);
  url += fragment;
}

std::unique_ptr<TSubstitutionRules> BuildSubstitutionRules(TDClass* project, std::string_view referer) {
  auto rules = std::make_unique<TSubstitutionRules>();
  if (project == nullptr) return rules;
  const TDClass::TSettingsSnapshot settings = project->Settings();
  std::string text = settings->Substs;
  if (FindNoCase(text, "{:ref") != std::string::npos) {
    std::string server, dir, fileName;
    if (!referer.empty()) SplitServerDirFile(referer, server, dir, fileName);
    // The referer is a page address from outside: its parts enter the rule
    // text before the macros expand, so they must not start macros.
    text = ReplaceAllNoCase(text, "{:refserver}", NeutralizeMacros(server));
    text = ReplaceAllNoCase(text, "{:refdir}", NeutralizeMacros(dir));
    text = ReplaceAllNoCase(text, "{:reffilename}", NeutralizeMacros(fileName));
  }
  std::string expanded;
  ExpandUrlMacros(project, text, false, expanded, {}, settings->LastStart, 0, nullptr);
  *rules = SplitLines(expanded);
  return rules;
}

void StripViewState(std::string& s) {
  const size_t at = s.find(kViewState);
  if (at == std::string::npos) return;
  const size_t end = s.find('&', at + kViewStateSearchOffset);
  s.erase(at, end == std::string::npos ? std::string::npos : end - at);
}

void RemoveDoubledScheme(std::string& url) {
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) return;
  if (url.size() < 11) return;
  const size_t first = 8;
  const size_t last = first + (url.size() - 10);
  for (size_t i = first; i < last && i < url.size(); ++i) {
    const char c = url[i];
    if (c == '/' || c == '?' || c == '\\') return;
    if (c != ':' || url.compare(i + 1, 2, "//") != 0) continue;
    if (i >= 4 && StartsWithNoCase(std::string_view(url).substr(i - 4), "http")) {
      url.erase(0, i - 4);
    } else if (i >= 5 && StartsWithNoCase(std::string_view(url).substr(i - 5), "https")) {
      url.erase(0, i - 5);
    }
    return;
  }
}

}  // namespace vt::engine
