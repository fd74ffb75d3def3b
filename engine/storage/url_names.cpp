#include "engine/storage/url_names.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/admission/url_admission.h"
#include "engine/admission/url_text.h"
#include "engine/model/folders.h"
#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/storage/file_name_hash.h"
#include "foundation/text/buffer_scan.h"
#include "foundation/text/byte_blocks.h"
#include "platform/environment.h"

namespace vt::engine {

bool RenameComFolders = false;

namespace {

constexpr size_t kMaxNameLength = 210;  // longer names end in a hash
constexpr size_t kQueryKeep = 105;      // characters kept after the query mark
constexpr size_t kPathKeep = 100;       // characters kept after the last early "/"
constexpr size_t kEarlyPosition = 100;  // marks beyond this are not cut points
// The longest file name the file system accepts, and what a longer
// component keeps before its hash.
constexpr size_t kMaxComponent = 255;
constexpr size_t kComponentKeep = kMaxComponent - 10;

constexpr std::string_view kLocalFiles = "Local Files";
constexpr std::string_view kCloakPort = ".rm?cloakport=";
constexpr std::string_view kDefaultMovedPage = "/qv_def73.htm";

// The escapes whose "_" gets "5F" after it, so that a name holding one of
// them literally is not read back as the escaped character.
constexpr std::array<std::string_view, 10> kUnderscoreCodes = {"25", "2a", "2f", "3a", "3c",
                                                               "3e", "40", "5c", "5f", "7c"};

// The scheme folders of both forms and the default ports they omit. The
// stored form names flex URLs without a folder and knows one rtsp port; the
// link form omits port 80 of rtsp too.
struct TSchemeFolder {
  std::string_view scheme;  // lower case, without "://"
  std::string_view storedPrefix;
  int32_t storedPort;
  std::string_view linkPrefix;
  std::array<int32_t, 2> linkPorts;  // 0: none
};
constexpr TSchemeFolder kPlainScheme = {"http", "", 80, "", {80, 0}};
constexpr std::array<TSchemeFolder, 7> kSchemeFolders = {{
    {"ftp", "ftp@", 21, "ftp@", {21, 0}},
    {"https", "https@", 443, "https@", {443, 0}},
    {"mms", "mms@", 80, "mms@", {80, 0}},
    {"mmst", "mms@", 1755, "mms@", {1755, 0}},
    {"rtsp", "rtsp@", 554, "rtsp@", {80, 554}},
    {"pnm", "pnm@", 7070, "pnm@", {7070, 0}},
    {"flex", "", 80, "flex@", {0, 0}},
}};

const TSchemeFolder& SchemeFolder(std::string_view scheme) {
  for (const TSchemeFolder& f : kSchemeFolders) {
    if (f.scheme == scheme) return f;
  }
  return kPlainScheme;
}

// The scheme folder of a URL written "scheme://" (the plain one without a
// scheme), its scheme lowered in place: no scheme it knows is longer than
// five letters.
const TSchemeFolder& SchemeFolderOf(std::string_view url) {
  const size_t p = url.find("://");
  constexpr size_t kLongest = 5;
  if (p == std::string_view::npos || p > kLongest) return kPlainScheme;
  char lowered[kLongest];
  for (size_t i = 0; i < p; ++i) lowered[i] = foundation::LowerAsciiChar(url[i]);
  return SchemeFolder(std::string_view(lowered, p));
}

bool IsSep(char c) {
  return c == '/' || c == '\\';
}

// "%02X" of a byte, without the formatting machinery: names are built for
// every link of every page.
std::string Hex2(unsigned char c) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  return {kDigits[c >> 4], kDigits[c & 0x0F]};
}

// A name as written and the characters it stands for on disk, one unit per
// stored character: "%20" in a link is one unit standing for a blank. Length
// rules, cut points and hashes work on units, so that both forms cut and hash
// alike.
//
// Most units are written as their one character, so only the units written
// longer are listed (with the bytes they add); a unit's offset in Text() is
// its index plus what the longer units before it add.
class TNameText {
 public:
  TNameText() = default;
  explicit TNameText(size_t expected) {
    text_.reserve(expected);
    name_.reserve(expected);
  }

  void Add(std::string_view written, char stored) {
    if (written.size() > 1) long_.push_back({name_.size(), written.size() - 1});
    for (size_t i = 0; i < written.size(); ++i) {
      if (IsSep(written[i])) lastSep_ = text_.size() + i;
    }
    text_ += written;
    name_ += stored;
  }
  void AddPlain(std::string_view s) {
    const size_t sep = FindLastEither(s, '/', '\\');
    if (sep != std::string_view::npos) lastSep_ = text_.size() + sep;
    AddRun(s);
  }
  // AddPlain of text that holds no separator.
  void AddRun(std::string_view s) {
    text_.append(s.data(), s.size());
    name_.append(s.data(), s.size());
  }
  // AddPlain of text whose last separator is at `lastSep` (npos: none).
  void AddRun(std::string_view s, size_t lastSep) {
    if (lastSep != std::string_view::npos) lastSep_ = text_.size() + lastSep;
    AddRun(s);
  }
  // AddPlain("/").
  void AddSeparator() {
    lastSep_ = text_.size();
    text_ += '/';
    name_ += '/';
  }
  // Units [from, to) replaced by the plain text `s`.
  void Replace(size_t from, size_t to, std::string_view s) {
    TNameText tail;
    for (size_t u = to; u < Size(); ++u) tail.Add(Written(u), name_[u]);
    Cut(from);
    AddPlain(s);
    for (size_t u = 0; u < tail.Size(); ++u) Add(tail.Written(u), tail.name_[u]);
  }
  // Empty again, keeping the room taken.
  void Clear() {
    text_.clear();
    name_.clear();
    long_.clear();
    lastSep_ = std::string::npos;
  }
  void Cut(size_t units) {
    if (units >= Size()) return;
    text_.resize(Offset(units));
    name_.resize(units);
    while (!long_.empty() && long_.back().unit >= units) long_.pop_back();
    lastSep_ = FindLastEither(text_, '/', '\\');
  }
  size_t Size() const { return name_.size(); }
  const std::string& Text() const { return text_; }
  const std::string& Name() const { return name_; }
  // Offset of the last separator in Text(); npos when none.
  size_t LastSeparator() const { return lastSep_; }

 private:
  struct TLongUnit {
    size_t unit;
    size_t extra;  // written length - 1
  };

  // Offset in Text() of unit `u` (Size() for the end).
  size_t Offset(size_t u) const {
    size_t offset = u;
    for (const TLongUnit& l : long_) {
      if (l.unit >= u) break;
      offset += l.extra;
    }
    return offset;
  }
  std::string_view Written(size_t u) const {
    const size_t begin = Offset(u);
    return std::string_view(text_).substr(begin, Offset(u + 1) - begin);
  }

  std::string text_;
  std::string name_;
  std::vector<TLongUnit> long_;  // in unit order
  size_t lastSep_ = std::string::npos;
};

// How the character scan writes a name.
struct TScanForm {
  bool link = false;                // link form: escapes kept, "#" ends the scan
  bool blankAsEscape = false;       // link form without a project: " " as "%20"
  bool noUnderscoreEscape = false;  // stored form under link translation method 2
  bool isScript = false;            // link form of a script's value
};

struct TScanResult {
  size_t queryPos = 0;   // 1-based unit of the first query mark, 0: none
  size_t lastSlash = 0;  // 1-based unit of the last early separator, 0: none
  bool sawSeparator = false;
  bool changed = false;       // the link cannot be read back by rule
  std::string_view fragment;  // link form: from "#" on, as written (in the scanned text)
};

// IsBlankSegment over a name split into what has been written and what is
// still to scan (the "%20" at the start of `after`).
// `sep` is the offset of the last separator in `before` (npos: none).
bool BlankSegmentAt(std::string_view before, std::string_view after, size_t sep) {
  if (sep == std::string_view::npos) return false;
  auto walk = [](std::string_view s, size_t& i) -> int {  // 1 separator, 0 other, -1 end
    while (i < s.size()) {
      if (IsSep(s[i])) return 1;
      if (s[i] == ' ') {
        ++i;
      } else if (s.substr(i, 3) == "%20") {
        i += 3;
      } else {
        return 0;
      }
    }
    return -1;
  };
  size_t i = sep + 1;
  const int first = walk(before, i);
  if (first >= 0) return first == 1;
  // Both parts split at a whole escape, so the walk goes on in `after`.
  i = 0;
  return walk(after, i) == 1;
}

// A percent escape at in[i]; returns the index of its last character.
size_t ScanPercent(std::string_view in, size_t i, const TScanForm& form, bool inQuery, TNameText& n, TScanResult& r) {
  if (i + 2 >= in.size()) {
    n.AddPlain("_25");
    return i;
  }
  const char lowered[2] = {foundation::LowerAsciiChar(in[i + 1]), foundation::LowerAsciiChar(in[i + 2])};
  const std::string_view code(lowered, 2);
  struct TDecoded {
    std::string_view code;
    char c;
  };
  static constexpr std::array<TDecoded, 10> kDecoded = {{{"20", ' '},
                                                         {"21", '!'},
                                                         {"26", '&'},
                                                         {"28", '('},
                                                         {"29", ')'},
                                                         {"2b", '+'},
                                                         {"5b", '['},
                                                         {"5d", ']'},
                                                         {"3f", '?'},
                                                         {"3d", '='}}};
  const TDecoded* hit = nullptr;
  for (const TDecoded& d : kDecoded) {
    if (d.code == code) hit = &d;
  }
  // "%3f" and "%3d" stay escaped only in a script's link form.
  if (hit != nullptr && (hit->c == '?' || hit->c == '=') && !(form.link && form.isScript)) hit = nullptr;
  if (code == "7e") {
    n.AddPlain("~");
    return i + 2;
  }
  if (hit == nullptr || (hit->c == ' ' && BlankSegmentAt(n.Text(), in.substr(i), n.LastSeparator()))) {
    n.AddPlain("_25");
    return i;
  }
  if (hit->c == ' ' && !inQuery && i + 3 < in.size() && in[i + 3] == '/') {
    // A blank before a separator is dropped: such a name cannot be created
    // where these names first lived, and both forms must agree.
    r.changed = true;
    return i + 2;
  }
  if (form.link) {
    n.Add(in.substr(i, 3), hit->c);
  } else {
    n.Add(std::string_view(&hit->c, 1), hit->c);
  }
  return i + 2;
}

// The characters the scan writes as they are, one unit each, in both forms
// ("#" ends the link form's scan, so it is not among them).
constexpr std::array<bool, 256> kPlainChars = [] {
  std::array<bool, 256> plain{};
  for (int c = 1; c < 128; ++c) plain[static_cast<size_t>(c)] = true;
  for (unsigned char c : std::string_view("%\x1F\"*:<>@| ?_/\\#")) plain[c] = false;
  return plain;
}();

// The character scan shared by both forms.
void ScanName(std::string_view in, const TScanForm& form, TNameText& n, TScanResult& r) {
  bool inQuery = false;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    const auto byte = static_cast<unsigned char>(c);
    if (kPlainChars[byte]) {
      // A run of plain characters goes over whole, and with it every "/"
      // outside the query that stands alone between two of them: a name's
      // folders are mostly one run. Such a "/" is what the separator case
      // below makes of it, and the last early one is its lastSlash.
      const size_t first = n.Size();
      size_t end = i + 1;
      size_t lastSep = std::string_view::npos;
      for (;;) {
        while (end < in.size() && kPlainChars[static_cast<unsigned char>(in[end])]) ++end;
        if (inQuery || end + 1 >= in.size() || in[end] != '/' || !kPlainChars[static_cast<unsigned char>(in[end + 1])])
          break;
        lastSep = end - i;
        if (first + lastSep + 1 < kEarlyPosition) r.lastSlash = first + lastSep + 1;
        end += 2;
      }
      if (lastSep != std::string_view::npos) r.sawSeparator = true;
      n.AddRun(in.substr(i, end - i), lastSep);
      i = end - 1;
      continue;
    }
    if (form.link && c == '#') {
      r.fragment = in.substr(i);
      return;
    }
    switch (c) {
      case '%':
        i = ScanPercent(in, i, form, inQuery, n, r);
        break;
      case '\0':
        // A NUL would end the file name early and write another file.
        n.AddRun("_00");
        r.changed = true;
        break;
      case 0x1F:
        n.AddRun("_1F");
        r.changed = true;
        break;
      case '"':
        n.AddRun("_2522");
        break;
      case '*':
        n.AddRun("_2A");
        break;
      case ':':
        n.AddRun("_3A");
        break;
      case '<':
        n.AddRun("_3C");
        break;
      case '>':
        n.AddRun("_3E");
        break;
      case '@':
        n.AddRun("_40");
        break;
      case '|':
        n.AddRun("_7C");
        break;
      case ' ':
        if (form.blankAsEscape) {
          n.Add("%20", ' ');
        } else {
          n.AddPlain(" ");
        }
        break;
      case '?':
        n.AddPlain("@");
        if (!inQuery) r.queryPos = n.Size();
        inQuery = true;
        break;
      case '_': {
        n.AddRun("_");
        const char lowered[2] = {i + 2 < in.size() ? foundation::LowerAsciiChar(in[i + 1]) : '\0',
                                 i + 2 < in.size() ? foundation::LowerAsciiChar(in[i + 2]) : '\0'};
        const bool escapeLike = i + 2 < in.size() && std::find(kUnderscoreCodes.begin(), kUnderscoreCodes.end(),
                                                               std::string_view(lowered, 2)) != kUnderscoreCodes.end();
        if (escapeLike && !form.noUnderscoreEscape) n.AddPlain("5F");
        break;
      }
      case '/':
      case '\\':
        if (inQuery) {
          if (c == '/') {
            n.AddPlain("_2F");
          } else {
            n.AddPlain(form.link && form.isScript ? "\\" : "_5C");
          }
          break;
        }
        // A "\\" outside the query is a separator in both forms (the stored
        // name's join makes it one), so both count and collapse it alike.
        n.AddSeparator();
        r.sawSeparator = true;
        if (n.Size() < kEarlyPosition) r.lastSlash = n.Size();
        // Doubled separators collapse.
        while (i + 1 < in.size() && IsSep(in[i + 1])) ++i;
        break;
      default:
        if (byte >= 128) {
          n.AddPlain("_25" + Hex2(byte));
        } else {
          n.AddPlain(std::string_view(&c, 1));
        }
    }
  }
}

// The 210-character rule over units; `extra` counts a folder prefix that is
// not among them. True when the name was cut.
bool ApplyLengthLimit(TNameText& n, size_t extra, size_t queryPos, size_t lastSlash) {
  if (n.Size() + extra <= kMaxNameLength) return false;
  if (queryPos > 0 && queryPos < kEarlyPosition) {
    const size_t cut = queryPos + kQueryKeep;
    if (cut >= n.Size()) return false;
    const std::string rest = n.Name().substr(cut);
    n.Cut(cut);
    n.AddPlain(FileNameHash(rest));
    return true;
  }
  size_t slash = lastSlash;
  if (slash == 0) {
    const size_t last = n.Name().rfind('/');
    slash = last == std::string::npos ? 0 : last + 1;
  }
  if (slash < 1 || slash >= kEarlyPosition) return false;
  const size_t cut = slash + kPathKeep;
  if (cut >= n.Size()) return false;
  std::string rest = LowerAscii(n.Name().substr(cut));
  std::replace(rest.begin(), rest.end(), '/', '\\');
  n.Cut(cut);
  n.AddPlain(FileNameHash(rest));
  return true;
}

// "." and ".." components would climb out of the folder tree; they are
// written "_2E" and "_2E_2E", and components the file system cannot hold
// keep 245 bytes and the hash of the rest. Last to first, so that earlier
// ranges stay valid. True when anything changed.
bool MakeComponentsSafe(TNameText& n) {
  // Most names are safe as they stand: no component can be too long in a
  // name that is not, and a "." or ".." component begins with a "." at the
  // start or behind a separator.
  if (n.Size() <= kMaxComponent) {
    const std::string_view name = n.Name();
    bool dotLead = false;
    for (size_t at = name.find('.'); at != std::string_view::npos && !dotLead; at = name.find('.', at + 1))
      dotLead = at == 0 || IsSep(name[at - 1]);
    if (!dotLead) return false;
  }
  bool changed = false;
  size_t end = n.Size();
  for (;;) {
    const std::string_view name = n.Name();
    const size_t sep = end == 0 ? std::string_view::npos : FindLastEither(name, '/', '\\', end - 1);
    const size_t begin = sep == std::string_view::npos ? 0 : sep + 1;
    const std::string_view part = name.substr(begin, end - begin);
    if (part == "." || part == "..") {
      n.Replace(begin, end, part == "." ? "_2E" : "_2E_2E");
      changed = true;
    } else if (part.size() > kMaxComponent) {
      const std::string hash = FileNameHash(part.substr(kComponentKeep));
      n.Replace(begin + kComponentKeep, end, hash);
      changed = true;
    }
    if (sep == std::string_view::npos) break;
    end = sep;
  }
  return changed;
}

// Whether a device rule could match at `at` of `s` (just after a
// separator): every rule's name starts with "con", "prn" or "com".
bool DeviceNameStart(std::string_view s, size_t at) {
  if (s.size() < at + 3) return false;
  const char first = foundation::LowerAsciiChar(s[at]);
  if (first != 'c' && first != 'p') return false;
  const char second = foundation::LowerAsciiChar(s[at + 1]);
  const char third = foundation::LowerAsciiChar(s[at + 2]);
  return (first == 'c' && second == 'o' && (third == 'n' || third == 'm')) ||
         (first == 'p' && second == 'r' && third == 'n');
}

// The device-name rules: the first "/con/", "/prn/", "/com1.", "/com1%20"
// and "/com2." get "_" before their fifth character, a trailing "/con" gets
// "_". True when anything was inserted.
bool MarkDeviceNames(std::string& s, bool afterSeparator = false) {
  // Most names hold no component that starts like a device's name; folders
  // named "c..." or "p..." are common. A name standing after a separator
  // (`afterSeparator`) is seen with that one.
  // The separators are found sixteen bytes a step, with no call per one.
  bool candidate = afterSeparator && DeviceNameStart(s, 0);
  if (!candidate) {
    foundation::ForEachByteOf(s, 0, std::array<char, 1>{'/'}, [&s, &candidate](size_t at) {
      candidate = DeviceNameStart(s, at + 1);
      return !candidate;
    });
  }
  if (!candidate) return false;
  if (afterSeparator) {
    s.insert(0, "/");
    const bool changed = MarkDeviceNames(s);
    s.erase(0, 1);
    return changed;
  }
  // Every rule starts with a separator: the first place of each is found in
  // one walk over the separators. An inserted "_" neither makes nor breaks a
  // match of another rule, so the places are those the rules would find one
  // after the other, and inserting from the back keeps them valid.
  static constexpr std::array<std::string_view, 5> kDevices = {"/con/", "/prn/", "/com1.", "/com1%20", "/com2."};
  std::array<size_t, kDevices.size()> first{};
  std::array<bool, kDevices.size()> taken{};
  size_t found = 0;
  for (size_t at = s.find('/'); at != std::string::npos && found < kDevices.size(); at = s.find('/', at + 1)) {
    const char next = at + 1 < s.size() ? foundation::LowerAsciiChar(s[at + 1]) : '\0';
    if (next != 'c' && next != 'p') continue;
    const std::string_view rest = std::string_view(s).substr(at);
    for (size_t d = 0; d < kDevices.size(); ++d) {
      if (taken[d] || !StartsWithNoCase(rest, kDevices[d])) continue;
      taken[d] = true;
      first[found++] = at;
    }
  }
  const bool changed = found > 0;
  std::sort(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(found), std::greater<>());
  for (size_t i = 0; i < found; ++i) s.insert(first[i] + 4, 1, '_');
  if (s.size() >= 4 && StartsWithNoCase(std::string_view(s).substr(s.size() - 4), "/con")) {
    s += '_';
    return true;
  }
  return changed;
}

// Where a host (from `from` to the first separator) ends, and the places of
// its last "@" and last ":" (npos: none), from one walk over its bytes:
// hosts are short.
struct THostMarks {
  size_t end;
  size_t lastAt = std::string_view::npos;
  size_t lastColon = std::string_view::npos;
};
THostMarks MarkHost(std::string_view s, size_t from) {
  THostMarks marks{s.size()};
  // Sixteen bytes a step: a host holds few of these bytes.
  foundation::ForEachByteOf(s, from, std::array<char, 4>{'/', '\\', '@', ':'}, [&s, &marks](size_t at) {
    const char c = s[at];
    if (c == '@') {
      marks.lastAt = at;
    } else if (c == ':') {
      marks.lastColon = at;
    } else {
      marks.end = at;
      return false;
    }
    return true;
  });
  return marks;
}

// From `from` to the first separator, the user information up to the last
// "@" is removed. True when there was some.
bool RemoveUserInfo(std::string& s, size_t from) {
  const size_t at = MarkHost(s, from).lastAt;
  if (at == std::string::npos) return false;
  s.erase(from, at + 1 - from);
  return true;
}

// A default port written at the end of the host (from `from` to the first
// separator) is removed.
void RemoveDefaultPort(std::string& s, size_t from, std::array<int32_t, 2> ports) {
  const THostMarks marks = MarkHost(s, from);
  const size_t end = marks.end;
  // Most hosts are written without a port. The host ends in ":" and a port
  // exactly when the digits after its last ":" are that port as written.
  if (marks.lastColon == std::string_view::npos) return;
  const size_t colon = marks.lastColon - from;
  const std::string_view written = std::string_view(s).substr(from + colon + 1, end - from - colon - 1);
  for (int32_t port : ports) {
    if (port == 0) continue;
    char digits[16];
    const char* const last = std::to_chars(digits, digits + sizeof digits, port).ptr;
    if (written == std::string_view(digits, static_cast<size_t>(last - digits))) {
      s.erase(from + colon, end - from - colon);
      return;
    }
  }
}

void RenameComFolder(std::string& s) {
  if (!RenameComFolders) return;
  const size_t at = FindNoCase(s, ".com/");
  if (at != std::string::npos) s.replace(at, 5, ".co_/");
}

void CutCloakPort(std::string& s) {
  const size_t at = FindNoCase(s, kCloakPort);
  if (at != std::string::npos) s.resize(at + 3);
}

// The shop sites' session parameters go when `s` begins with one of
// `starts`; the removed texts are kept in `ids` when given.
void RemoveShopSessionParams(std::string& s, bool withScheme, TSiteSessionIds* ids) {
  bool shop = false;
  // The addresses without their schemes, for names that have none.
  static constexpr std::array<std::string_view, kShopSiteAddresses.size()> kHosts = [] {
    std::array<std::string_view, kShopSiteAddresses.size()> hosts{};
    for (size_t i = 0; i < hosts.size(); ++i)
      hosts[i] = kShopSiteAddresses[i].substr(kShopSiteAddresses[i].find("://") + 3);
    return hosts;
  }();
  for (const std::string_view start : withScheme ? kShopSiteAddresses : kHosts) {
    // The start's last letter turns most names away before a comparison:
    // every name begins with a scheme or "www.", as the starts do.
    if (s.size() < start.size() ||
        foundation::LowerAsciiChar(s[start.size() - 1]) != foundation::LowerAsciiChar(start.back())) {
      continue;
    }
    shop = shop || StartsWithNoCase(s, start);
  }
  if (!shop) return;
  auto remove = [&](std::string_view param, std::string* keep) {
    const size_t at = s.find(param);
    if (at == std::string::npos) return;
    std::string removed;
    RemoveUrlParam(s, at, removed);
    if (keep != nullptr && keep->empty()) *keep = removed;
  };
  remove("BV_SessionID=", ids != nullptr ? &ids->SessionId : nullptr);
  remove("BV_EngineID=", ids != nullptr ? &ids->EngineId : nullptr);
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Names of local files ("c:/docs/x") and network shares ("\\server\share")
// go below "Local Files"; false for any other name.
bool LocalFileName(const std::string& name, TNameText& n) {
  std::string rest;
  if (name.size() > 2 && IsAsciiLetter(name[0]) && name[1] == ':' && IsSep(name[2])) {
    rest = name.substr(2);
  } else if (name.starts_with("\\\\")) {
    rest = name.substr(1);
  } else {
    return false;
  }
  rest = ReplaceAllNoCase(rest, "%20", " ");
  n.AddPlain(kLocalFiles);
  for (char c : rest) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 128) {
      n.AddPlain("_25" + Hex2(byte));
    } else if (c == '\0') {
      n.AddRun("_00");
    } else {
      n.AddPlain(std::string_view(&c, 1));
    }
  }
  return true;
}

// Every component of a relative name is a file name this folder tree holds.
bool IsSafeRelativeName(std::string_view name) {
  if (name.empty()) return false;
  size_t begin = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSep(name[i])) continue;
    const std::string_view part = name.substr(begin, i - begin);
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxComponent ||
        part.find('\0') != std::string_view::npos) {
      return false;
    }
    begin = i + 1;
  }
  return true;
}

// Every separator of `path` the platform's and a run of them written once
// (a pair at the very start stays: a network path's), in place.
void CollapseSeparators(std::string& path) {
  char* const begin = path.data();
  char* w = begin;
  for (const char c : path) {
    if (!IsSep(c)) {
      *w++ = c;
    } else if (w - begin < 2 || w[-1] != platform::kPathDelim) {
      *w++ = platform::kPathDelim;
    }
  }
  path.resize(static_cast<size_t>(w - begin));
}

// What JoinLocalPath makes of a path, in place and in one pass: its
// separators collapsed, the default page after a closing one.
void TidyLocalPath(std::string& path) {
  CollapseSeparators(path);
  if (!path.empty() && path.back() == platform::kPathDelim) path += Params().DefaultPage;
}

// TidyLocalPath of a name relative to the download folder, and whether the
// result is a safe relative name (IsSafeRelativeName of it).
bool TidyRelativeName(std::string& name) {
  // Most names have nothing to tidy: no "\\", no run of separators, no
  // closing one and no NUL byte. Only their components are looked at.
  if constexpr (platform::kPathDelim == '/') {
    const std::string_view s = name;
    if (!s.empty() && s.back() != '/' && s.find('\\') == std::string_view::npos &&
        s.find('\0') == std::string_view::npos) {
      bool safe = true;
      for (size_t from = 0;;) {
        const size_t end = std::min(s.find('/', from), s.size());
        const std::string_view part = s.substr(from, end - from);
        // An empty component: a run of separators, tidied below.
        if (part.empty()) break;
        safe = safe && part.size() <= kMaxComponent && part != "." && part != "..";
        if (end == s.size()) return safe;
        from = end + 1;
      }
    }
  }
  char* const begin = name.data();
  char* w = begin;
  const char* part = begin;
  bool safe = !name.empty();
  const auto partSafe = [&part](const char* end) {
    const auto size = static_cast<size_t>(end - part);
    return size != 0 && size <= kMaxComponent && !(size == 1 && part[0] == '.') &&
           !(size == 2 && part[0] == '.' && part[1] == '.');
  };
  for (const char c : name) {
    if (!IsSep(c)) {
      *w++ = c;
      safe = safe && c != '\0';
    } else if (w - begin < 2 || w[-1] != platform::kPathDelim) {
      safe = safe && partSafe(w);
      *w++ = platform::kPathDelim;
      part = w;
    }
  }
  name.resize(static_cast<size_t>(w - begin));
  if (!name.empty() && name.back() == platform::kPathDelim) {
    name += Params().DefaultPage;
    return IsSafeRelativeName(name);
  }
  return safe && partSafe(name.data() + name.size());
}

// What a tidied relative name is joined to: the download folder tidied, with
// its closing separator (nothing for an empty folder). TidyLocalPath of the
// joined path is this followed by the name whenever the name starts with no
// separator, has no run of them and does not end in one.
const std::string& FolderPrefix(const std::string& dir) {
  thread_local std::string lastDir;
  thread_local std::string prefix;
  if (dir != lastDir) {
    lastDir = dir;
    prefix = dir;
    if (!prefix.empty() && !IsSep(prefix.back())) prefix += platform::kPathDelim;
    CollapseSeparators(prefix);
  }
  return prefix;
}

// The working room of one naming call, kept by each thread between calls.
struct TNamingRoom {
  std::string original;
  std::string relative;
  TNameText text;
  bool busy = false;
};

// A naming call's room: the thread's kept one, whose strings keep their
// capacity from call to call, or its own when a call of the same kind is
// under way on the thread (none is expected).
class TNamingLease {
 public:
  explicit TNamingLease(TNamingRoom& kept) : room_(kept.busy ? own_ : kept) { room_.busy = true; }
  ~TNamingLease() { room_.busy = false; }
  TNamingLease(const TNamingLease&) = delete;
  TNamingLease& operator=(const TNamingLease&) = delete;
  TNamingRoom& Room() { return room_; }

 private:
  TNamingRoom own_;
  TNamingRoom& room_;
};

bool StoreRow(const TUrlTableHooks* table, const std::string& fileName, const std::string& url) {
  if (table == nullptr || !table->StoreUrlRow) return true;  // a nil handle
  return table->StoreUrlRow(fileName, url);
}

}  // namespace

void UrlToLocalPath(const TDClass* project, std::string& name, bool asPath, const std::string& dir, int32_t& sepCount,
                    const TSubstitutionRules* substs, bool noUnderscoreEscape, bool limitLength) {
  if (name.empty()) return;
  // Every stored name passes here.
  thread_local TNamingRoom kept;
  TNamingLease lease(kept);
  TNamingRoom& room = lease.Room();

  std::string& original = room.original;
  original.assign(name);
  if (substs != nullptr)
    ApplySubstitutions(name, *substs, true, project != nullptr && project->Settings()->ApplyAllSubsts);
  RemoveSessionIds(name);
  RemoveShopSessionParams(name, true, nullptr);
  if (StartsWithNoCase(name, "rtsp://")) CutCloakPort(name);
  size_t p = name.find("://");
  if (p != std::string::npos && name.find('?') < p) p = std::string::npos;
  if (p == 0) {
    name.erase(0, 3);
    p = std::string::npos;
  }
  RenameComFolder(name);
  MarkDeviceNames(name);
  const TSchemeFolder* folder = &kPlainScheme;
  if (p != std::string::npos) {
    RemoveUserInfo(name, p + 3);
    const std::string scheme = LowerAscii(std::string_view(name).substr(0, p));
    folder = &SchemeFolder(scheme);
    name.erase(0, p + 3);
    if (scheme == "file" && name.size() > 1 && name[1] == '|') name[1] = ':';
  }

  TNameText& n = room.text;
  n.Clear();
  TScanResult r;
  if (!(folder->storedPrefix.empty() && LocalFileName(name, n))) {
    n.AddPlain(folder->storedPrefix);
    // Only the host's port is a port: a ":80/" further on is part of a
    // path, and cutting it there would put two URLs on one file.
    RemoveDefaultPort(name, 0, {folder->storedPort, 0});
    TScanForm form;
    form.noUnderscoreEscape = noUnderscoreEscape;
    ScanName(name, form, n, r);
  }
  if (limitLength) ApplyLengthLimit(n, 0, r.queryPos, r.lastSlash);
  MakeComponentsSafe(n);
  const std::string& text = n.Text();
  if (substs != nullptr) sepCount = static_cast<int32_t>(std::count_if(text.begin(), text.end(), IsSep));
  // The name is relative to the folder whatever it starts with.
  const size_t lead = std::min(text.find_first_not_of("/\\"), text.size());
  if (!asPath) {
    name.assign(text, lead);
    return;
  }

  std::string& relative = room.relative;
  relative.assign(text, lead);
  const std::string& defaultPage = Params().DefaultPage;
  if (relative.empty()) relative = defaultPage;
  // The rules above keep every component inside the folder; should one ever
  // slip through, the file goes to a name that certainly does.
  if (!TidyRelativeName(relative)) relative = FileNameHash(original);
  if (FindEither(defaultPage, '/', '\\') != std::string::npos) {
    // A default page with separators in it is tidied with the folder.
    std::string path = dir;
    if (!path.empty() && !IsSep(path.back())) path += platform::kPathDelim;
    path += relative;
    TidyLocalPath(path);
    name = std::move(path);
    return;
  }
  // The relative name now starts with no separator and holds no run of them;
  // it ends in one only when the default page is empty.
  const std::string& prefix = FolderPrefix(dir);
  name.reserve(prefix.size() + relative.size());
  name.assign(prefix);
  name += relative;
}

void UrlToFileName(const TGetRec* rec, const std::string& url, std::string& fileName, bool& stored, int32_t tagKind,
                   const TSubstitutionRules* substs, const TUrlTableHooks* urlTable, bool substTwice, bool isScript,
                   bool shortenWithoutProject, TSiteSessionIds* siteIds) {
  fileName.clear();
  if (url.empty()) return;
  const TDClass* project = rec != nullptr ? rec->Project : nullptr;
  // Every link name made anew passes here.
  thread_local TNamingRoom kept;
  TNamingLease lease(kept);
  TNamingRoom& room = lease.Room();
  std::string& u = room.original;
  u.assign(url);
  bool changed = false;
  if (substs != nullptr) {
    const bool applyAll = project != nullptr && project->Settings()->ApplyAllSubsts;
    ApplySubstitutions(u, *substs, true, applyAll);
    if (substTwice) ApplySubstitutions(u, *substs, false, applyAll);
    changed = u != url;
  }
  const TSchemeFolder& folder = SchemeFolderOf(u);
  if (folder.scheme == "rtsp") CutCloakPort(u);
  const size_t p = u.find("://");
  const bool hadScheme = p != std::string::npos;
  if (hadScheme) u.erase(0, p + 3);
  RemoveSessionIds(u);
  RemoveShopSessionParams(u, false, project != nullptr ? siteIds : nullptr);
  RenameComFolder(u);
  // The device rules see the host after a separator, as the stored form
  // sees it after "//".
  changed = MarkDeviceNames(u, hadScheme) || changed;
  const size_t stub = FindWayBackStub(u);
  if (stub != std::string::npos) u.erase(stub, kWayBackStub.size() - 1);
  changed = RemoveUserInfo(u, 0) || changed;
  RemoveDefaultPort(u, 0, folder.linkPorts);

  TScanForm form;
  form.link = true;
  form.blankAsEscape = project == nullptr;
  form.isScript = isScript;
  TNameText& n = room.text;
  n.Clear();
  TScanResult r;
  // The host is scanned too, so that it is escaped as the stored form
  // escapes it. The fragment the scan finds stays in `u`.
  ScanName(u, form, n, r);
  changed = changed || r.changed;
  if (!r.sawSeparator) n.AddPlain("/");
  if (rec == nullptr || project != nullptr || shortenWithoutProject) {
    changed = ApplyLengthLimit(n, folder.linkPrefix.size(), r.queryPos, r.lastSlash) || changed;
  }
  changed = MakeComponentsSafe(n) || changed;
  // Relative to the download folder, as the stored name is.
  std::string_view name = n.Text();
  name.remove_prefix(std::min(name.find_first_not_of("/\\"), name.size()));
  // The default page comes after the length rule, as the stored form adds it
  // when joining the folder.
  const std::string_view page = tagKind != 3 && (name.empty() || IsSep(name.back()))
                                    ? std::string_view(Params().DefaultPage)
                                    : std::string_view();
  fileName.reserve(folder.linkPrefix.size() + name.size() + page.size() + r.fragment.size());
  fileName.assign(folder.linkPrefix);
  fileName += name;
  fileName += page;
  fileName += r.fragment;
  if (folder.linkPrefix == "mms@" && fileName.ends_with(".htm")) fileName.replace(fileName.size() - 4, 4, ".asf");
  if (changed && project != nullptr) changed = StoreRow(urlTable, fileName, url);
  if (changed) stored = true;
}

void LocalNameToUrl(std::string& s) {
  if (s.empty()) return;
  size_t p = 0;  // 1-based position of "://", 0: none
  for (std::string_view scheme :
       {"http://", "https://", "ftp://", "mms://", "mmst://", "rtsp://", "pnm://", "flex://"}) {
    if (StartsWithNoCase(s, scheme)) p = s.find("://") + 1;
  }
  bool escaped = false;
  bool pastHost = false;
  struct TNameEscape {
    std::string_view code;  // lower case
    char c;
    bool onlyEscaped;
  };
  static constexpr std::array<TNameEscape, 9> kEscapes = {{{"7c", '|', false},
                                                           {"2a", '*', false},
                                                           {"40", '@', false},
                                                           {"25", '%', false},
                                                           {"3a", ':', false},
                                                           {"2f", '/', true},
                                                           {"5c", '\\', true},
                                                           {"3c", '<', true},
                                                           {"3e", '>', true}}};
  size_t i = 0;
  while (i < s.size()) {
    const size_t pos = i + 1;
    const char c = s[i];
    if (c == 0x13) {
      s.erase(0, 1);
      escaped = true;
      continue;
    }
    if (c == '/') {
      if (p > 0 && pos > p + 2) pastHost = true;
    } else if (c == '@') {
      if (p == 0 || pastHost) {
        s[i] = '?';
        escaped = true;
      }
    } else if (c == '\\') {
      if (!escaped) s[i] = '/';
      if (p > 0 && pos > p) pastHost = true;
    } else if (c == '_' && i + 2 < s.size()) {
      const std::string code = LowerAscii(std::string_view(s).substr(i + 1, 2));
      if (code == "5f") {
        s.erase(i + 1, 2);
      } else {
        for (const TNameEscape& e : kEscapes) {
          if (e.code == code && (escaped || !e.onlyEscaped)) {
            s.replace(i, 3, 1, e.c);
            break;
          }
        }
      }
    }
    ++i;
  }
  if (RenameComFolders) {
    const size_t at = s.find(".co_/");
    if (at != std::string::npos) s.replace(at, 5, ".com/");
  }
  if (!escaped && s.ends_with(kDefaultMovedPage)) s.resize(s.size() - kDefaultMovedPage.size() + 1);
}

size_t LocalFolderEnd(std::string_view name) {
  for (size_t k = name.size(); k > 0; --k)
    if (IsSep(name[k - 1])) return k;
  return 0;
}

void RelativeLocalLink(const std::string& target, const TLocalLinkPage& page, std::string& link) {
  const bool useAlt = page.UseAltLocalName && !page.AltLocalName.empty();
  const std::string_view base = useAlt ? page.AltLocalName : page.PageLocalName;
  size_t folderEnd = useAlt ? page.AltFolderEnd : page.PageFolderEnd;
  if (folderEnd > base.size()) folderEnd = LocalFolderEnd(base);
  const size_t shorter = std::min(target.size(), base.size());
  const size_t limit = shorter > 0 ? shorter - 1 : 0;
  // The common beginning is compared eight bytes at a time.
  size_t i = 0;
  for (uint64_t a = 0, b = 0; i + sizeof(a) <= limit; i += sizeof(a)) {
    std::memcpy(&a, target.data() + i, sizeof(a));
    std::memcpy(&b, base.data() + i, sizeof(b));
    if (a != b) {
      // The first byte that differs, read from the words' difference where
      // the first byte is the low one.
      if constexpr (std::endian::native == std::endian::little) i += static_cast<size_t>(std::countr_zero(a ^ b)) / 8;
      break;
    }
  }
  while (i < limit && target[i] == base[i]) ++i;
  size_t lastCommon = std::string_view::npos;
  size_t climbs = 0;
  if (i >= folderEnd) {
    // The names part after the page's whole folder (most links of a page
    // lie beside it): the folder's last separator is the last common one,
    // and no separator of the page's name is left to climb.
    if (folderEnd > 0) lastCommon = folderEnd - 1;
  } else {
    // They part within the folder, mostly in its last segment, so a walk
    // back from where they part takes a few steps.
    for (size_t k = i; k-- > 0;) {
      if (IsSep(target[k])) {
        lastCommon = k;
        break;
      }
    }
    for (const char c : base.substr(i, folderEnd - i)) climbs += IsSep(c) ? 1 : 0;
  }
  std::string_view rest = target;
  if (lastCommon != std::string_view::npos) {
    if (target.size() > base.size() && target[base.size()] == '#' && target.starts_with(base)) {
      rest.remove_prefix(base.size());
    } else {
      rest.remove_prefix(lastCommon + 1);
    }
  }
  // `link` keeps its room: callers pass one buffer for every link of a page.
  link.clear();
  for (size_t k = 0; k < climbs; ++k) link += "../";
  link += rest;
}

void LinkToLocalPath(const std::string& link, const TLocalLinkPage& page, std::string& path) {
  std::string text = link.substr(0, link.find('#'));
  if (page.Project != nullptr) {
    // The link keeps its scheme, so that the stored form's own scheme
    // folder and escapes name the file (a folder written "https@" into the
    // URL would be escaped as a "@").
    const size_t scheme = text.find("://");
    if (text.find('/', scheme == std::string::npos ? 0 : scheme + 3) == std::string::npos) text += '/';
    int32_t sepCount = 0;
    page.Project->LocalNameOf(text, false, page.Substs, sepCount);
  } else {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFolders = {{{"http://", ""},
                                                                                               {"ftp://", "ftp@"},
                                                                                               {"https://", "https@"},
                                                                                               {"mms://", "mms@"},
                                                                                               {"mmst://", "mms@"},
                                                                                               {"rtsp://", "rtsp@"},
                                                                                               {"flex://", "flex@"},
                                                                                               {"pnm://", "pnm@"}}};
    for (const auto& [scheme, prefix] : kFolders) {
      if (text.starts_with(scheme)) {
        text.replace(0, scheme.size(), prefix);
        break;
      }
    }
    if (text.find('/') == std::string::npos) text += '/';
  }
  // A local name never holds an empty component: a run of separators is
  // one, as in a URL's path, and the name is relative to the folder.
  std::string name;
  name.reserve(text.size() + Params().DefaultPage.size());
  for (const char c : text) {
    if (!IsSep(c)) {
      name += c;
    } else if (!name.empty() && name.back() != platform::kPathDelim) {
      name += platform::kPathDelim;
    }
  }
  text = std::move(name);
  if (text.empty() || text.back() == platform::kPathDelim) text += Params().DefaultPage;
  if (page.Project != nullptr) {
    std::string base = page.Project->Settings()->DownloadFolder;
    if (!base.empty() && !IsSep(base.back())) base += platform::kPathDelim;
    text.insert(0, base);
  }
  path = text;
}

void SplitUrl(const std::string& url, std::string& dir, std::string& scheme, std::string& host, std::string& server) {
  dir.clear();
  scheme.clear();
  host.clear();
  server.clear();
  if (url.empty()) return;
  dir = url.substr(0, url.find('?'));
  const size_t last = dir.find_last_of("/\\");
  dir.resize(last == std::string::npos ? 0 : last + 1);
  size_t letters = 0;
  while (letters < dir.size() && IsAsciiLetter(dir[letters])) ++letters;
  if (letters > 0 && dir.compare(letters, 3, "://") == 0) {
    scheme = dir.substr(0, letters + 3);
    dir.erase(0, letters + 3);
  } else {
    scheme = "http://";
  }
  host = dir.substr(0, std::min(dir.find_first_of("/\\"), dir.size()));
  server = scheme + host;
}

void RemoveSessionIds(std::string& s) {
  // Every parameter removed here ends in "="; most names hold none.
  if (s.find('=') == std::string::npos) return;
  std::string removed;
  size_t at = s.find(";jsessionid=");
  if (at != std::string::npos) RemoveUrlParam(s, at, removed);
  at = s.find("?sessionid=");
  if (at != std::string::npos) RemoveUrlParam(s, at + 1, removed);
  at = s.find("PHPSESSID=");
  if (at != std::string::npos) RemoveUrlParam(s, at, removed);
}

void RemoveUrlParam(std::string& s, size_t from, std::string& removed) {
  removed.clear();
  if (from >= s.size()) return;
  const char* stops = s[from] == ';' ? ".?" : ".&";
  const size_t stop = s.find_first_of(stops, from);
  auto backOntoSeparator = [&](size_t at) {
    return at > 0 && (s[at - 1] == '&' || s[at - 1] == '-' || s[at - 1] == '?') ? at - 1 : at;
  };
  if (stop == std::string::npos) {
    removed = s.substr(from);
    s.erase(backOntoSeparator(from));
    return;
  }
  removed = s.substr(from, stop - from);
  const size_t begin = s[stop] == '.' ? backOntoSeparator(from) : from;
  const size_t end = s[stop] == '&' ? stop + 1 : stop;
  s.erase(begin, end - begin);
}

bool IsBlankSegment(std::string_view s, size_t pos) {
  pos = std::min(pos, s.size());
  return BlankSegmentAt(s.substr(0, pos), s.substr(pos), s.substr(0, pos).find_last_of("/\\"));
}

std::string UnescapeNameChars(std::string_view s) {
  static constexpr std::array<std::pair<std::string_view, char>, 6> kNameChars = {
      {{"%20", ' '}, {"%26", '&'}, {"%28", '('}, {"%29", ')'}, {"%5B", '['}, {"%5D", ']'}}};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    bool decoded = false;
    if (s[i] == '%' && i + 2 < s.size()) {
      for (const auto& [code, c] : kNameChars) {
        if (s.substr(i, 3) == code) {
          out += c;
          i += 2;
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += s[i];
  }
  return out;
}

bool IsContainedLocalPath(std::string_view dir, std::string_view path) {
  if (!path.starts_with(dir)) return false;
  const std::string_view rest = path.substr(dir.size());
  if (!dir.empty() && !IsSep(dir.back()) && (rest.empty() || !IsSep(rest.front()))) return false;
  return IsSafeRelativeName(rest.empty() || !IsSep(rest.front()) ? rest : rest.substr(1));
}

}  // namespace vt::engine
