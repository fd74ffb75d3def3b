/*
 * Finds links in the bytes of a Flash movie, or in the link lines of a Director movie, and hands
 * them to AddFoundLink; for Flash it may also write the replacement into the body. TFlashScan
 * walks the body by position: TriggerAt spots a likely link, Step finds its string, Take builds
 * the URL and Rewrite changes the bytes. A change of size is first planned through the enclosing
 * tags, because their stored lengths must still frame the data. SetSecondSplit has to run before
 * links are resolved, since it fills the AltServer and AltDir they use.
 */
#include "engine/formats/movie_links.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "engine/formats/movie_companion.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/found_links.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/storage/url_names.h"
#include "engine/storage/url_table.h"
#include "foundation/text/string_scan.h"

namespace vt::engine {
namespace {

using foundation::StrEndsWith;
using foundation::StrStartsWith;
using foundation::StrStartsWithNoCase;

constexpr unsigned char kActionGetUrl = 131;
constexpr unsigned char kNameRecord = 10;
constexpr uint32_t kDefineButton2 = 34;
constexpr uint32_t kDefineSprite = 39;
constexpr uint32_t kShortLengthMax = 63;  // a short-form length of 63 means a long form follows
constexpr size_t kMaxStrongText = 300;

// --- Bytes of a body, every read checked against its size ---

unsigned char ByteAt(std::string_view s, size_t i) {
  // Reading past the end gives 0, which the scan treats as a string end, so lookahead such as i +
  // 4 needs no bounds check of its own.
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}
bool Has(std::string_view s, size_t i, std::string_view t) {
  // The position is tested first because substr throws when it starts past the end; a tail that is
  // too short simply compares unequal.
  return i <= s.size() && s.substr(i).substr(0, t.size()) == t;
}
bool HasNoCase(std::string_view s, size_t i, std::string_view t) {
  return i <= s.size() && StrStartsWithNoCase(s.substr(i), t);
}
uint32_t Le16(std::string_view s, size_t i) {
  return ByteAt(s, i) | (static_cast<uint32_t>(ByteAt(s, i + 1)) << 8);
}
uint32_t Le32(std::string_view s, size_t i) {
  return Le16(s, i) | (Le16(s, i + 2) << 16);
}
void PutLe(std::string& s, size_t i, uint64_t value, int bytes) {
  // Writes the lowest byte first without a bounds check, so the caller must pass a position inside
  // the string. For example, 300 in two bytes becomes 0x2C, 0x01.
  for (int k = 0; k < bytes; ++k) s[i + static_cast<size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsUrlByte(unsigned char c) {
  return IsWordByte(c) || c == ' ' || c == '%' || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' ||
         c == '?' || c == '@';
}

// --- Tag lengths ---

struct TPatch {
  // Patches are collected first and written only once the whole plan has succeeded, so a failed
  // plan leaves the body untouched.
  size_t Pos;
  int Bytes;
  uint64_t Value;
};

// The condition-action record of the DefineButton2 tag [start, tagEnd) (data
// from `data`) that holds `pos` gets `delta` added; nothing for the last
// record (size 0).
bool PlanButtonRecords(std::string_view body, size_t data, size_t tagEnd, size_t pos, int64_t delta,
                       std::vector<TPatch>& patches) {
  // The offset field follows the button's two-byte id and one flag byte, and it counts from its
  // own position. With data at 100 and an offset of 20, the field is at 103 and the first record
  // at 123.
  const size_t offsetField = data + 3;
  if (offsetField + 2 > tagEnd) return false;
  const uint32_t offset = Le16(body, offsetField);
  if (offset == 0) return false;  // a button without actions
  size_t record = offsetField + offset;
  for (;;) {
    // A record that starts beyond pos means pos lies ahead of the action records, where no record
    // size could account for the change.
    if (record + 2 > tagEnd || record > pos) return false;
    const uint32_t size = Le16(body, record);
    if (size == 0) return true;
    const size_t next = record + size;
    if (next > tagEnd) return false;
    if (next <= pos) {
      record = next;
      continue;
    }
    const int64_t newSize = static_cast<int64_t>(size) + delta;
    // Zero is excluded because it would mark this record as the last one and hide those behind it.
    if (newSize <= 0 || newSize > 0xFFFF) return false;
    patches.push_back({record, 2, static_cast<uint64_t>(newSize)});
    return true;
  }
}

// Walks the tags from the first one, skips those that end at or before pos and notes a new length
// for each tag that holds it, from the outside in. A header packs code and length: code 12 with
// length 20 is 788, and a delta of 5 makes it 793. The result is empty when the walk fails or a
// new length does not fit its field.
std::optional<std::vector<TPatch>> PlanTagLengths(std::string_view body, size_t pos, int64_t delta) {
  size_t tag = FirstMovieTag(body);
  if (tag == std::string_view::npos) return std::nullopt;
  size_t end = body.size();
  std::vector<TPatch> patches;
  for (;;) {
    if (tag + 2 > end) return std::nullopt;
    const uint32_t header = Le16(body, tag);
    const uint32_t code = header >> 6;
    uint64_t length = header & 63;
    size_t headerSize = 2;
    if (length == kShortLengthMax) {
      if (tag + 6 > end) return std::nullopt;
      length = Le32(body, tag + 2);
      headerSize = 6;
    }
    // The checks above ensure that the header fits before end, so this subtraction cannot wrap.
    if (length > end - tag - headerSize) return std::nullopt;
    const size_t tagEnd = tag + headerSize + static_cast<size_t>(length);
    if (tagEnd <= pos) {
      tag = tagEnd;  // advances by the header at least
      continue;
    }
    if (pos < tag + headerSize) return std::nullopt;
    const int64_t newLength = static_cast<int64_t>(length) + delta;
    if (headerSize == 6) {
      if (newLength < 0 || newLength > std::numeric_limits<uint32_t>::max()) return std::nullopt;
      patches.push_back({tag + 2, 4, static_cast<uint64_t>(newLength)});
    } else {
      // A short-form length has to stay below 63, which announces the long form, and there is no
      // room here for its four extra bytes. A length of 60 can grow by 2 but not by 3.
      if (newLength < 0 || newLength >= kShortLengthMax) return std::nullopt;
      patches.push_back({tag, 2, (code << 6) | static_cast<uint64_t>(newLength)});
    }
    // A sprite holds tags of its own. Its length is already noted, so the walk goes on inside it,
    // with end narrowed so that no inner tag can reach past the sprite.
    if (code == kDefineSprite) {
      tag += headerSize + 4;  // sprite id and frame count
      end = tagEnd;
      continue;
    }
    if (code == kDefineButton2) {
      if (!PlanButtonRecords(body, tag + headerSize, tagEnd, pos, delta, patches)) return std::nullopt;
    }
    return patches;
  }
}

// False when the bytes [from, to) reach past the data of the innermost tag
// that holds `from`: into a tag's header, a sprite's id and frame count, or
// the next tag. A string written there would break the movie's framing.
// A body whose tags cannot be walked to `from` is no framed movie; its
// strings are written as they are found.
bool StaysInOneTag(std::string_view body, size_t from, size_t to) {
  // Follows the same walk as PlanTagLengths but changes nothing, and answers true where that one
  // gives up.
  size_t tag = FirstMovieTag(body);
  if (tag == std::string_view::npos) return true;
  if (from < tag) return false;  // the file's own header
  size_t end = body.size();
  for (;;) {
    if (tag + 2 > end) return true;
    const uint32_t header = Le16(body, tag);
    uint64_t length = header & 63;
    size_t headerSize = 2;
    if (length == kShortLengthMax) {
      if (tag + 6 > end) return true;
      length = Le32(body, tag + 2);
      headerSize = 6;
    }
    if (length > end - tag - headerSize) return true;
    const size_t tagEnd = tag + headerSize + static_cast<size_t>(length);
    if (tagEnd <= from) {
      tag = tagEnd;
      continue;
    }
    const size_t data = tag + headerSize;
    if (from < data) return false;
    if ((header >> 6) == kDefineSprite) {
      if (from < data + 4) return false;
      tag = data + 4;
      end = tagEnd;
      continue;
    }
    // The end of the range is exclusive, so a string may fill the tag up to its last byte.
    return to <= tagEnd;
  }
}

// --- The scan ---

enum class TTrigger { kNone, kStrong, kWeak };

class TFlashScan {
 public:
  TFlashScan(std::string& body, TDocParseState& state)
      : body_(body), s_(state), project_(state.Rec != nullptr ? state.Rec->Project : nullptr) {}

  void Run() {
    size_t i = 0;
    while (i < body_.size()) {
      // Step and NameRecord take the position by reference and move it on themselves; only a byte
      // without a trigger is stepped over here.
      if (NameRecord(i)) continue;
      bool action = false;
      const TTrigger trigger = TriggerAt(i, action);
      if (trigger == TTrigger::kNone) {
        ++i;
        continue;
      }
      action_ = action ? i : std::string::npos;
      // An action's URL starts three bytes in, behind the code and the two-byte length.
      const size_t at = action ? i + 3 : i;
      i = at;
      Step(i, at, trigger == TTrigger::kStrong);
    }
  }

 private:
  // A name record at `i`: adds the movie it names and moves `i` on.
  bool NameRecord(size_t& i) {
    if (ByteAt(body_, i) != kNameRecord || i + 5 > body_.size()) return false;
    // The length counts the closing 0, so the smallest is 2. For "intro" it is 6: the name fills i
    // + 5 to i + 9, the 0 is at i + 10, and the scan resumes on that 0 after adding
    // ".../intro.swf".
    const uint32_t length = Le32(body_, i + 1);
    if (length < 2 || length > 0xFF || i + 5 + length > body_.size()) return false;
    if (ByteAt(body_, i + 4 + length) != 0) return false;
    for (size_t k = i + 5; k < i + 4 + length; ++k)
      if (!IsWordByte(ByteAt(body_, k))) return false;
    AddLink(s_.PageScheme + s_.PageDir + body_.substr(i + 5, length - 1) + ".swf");
    i += length + 4;
    return true;
  }

  // Accepts an action only when its length fits one byte, the record ends in a 0 and the URL
  // consists of URL bytes. For "a.htm" with an empty target the length is 7, counting both zeros,
  // so the last 0 is at i + 9, which is i + n + 2. A refused record is not lost for good: a later
  // trigger may still find its string.
  bool ActionGetUrl(size_t i) const {
    if (i == 0 || ByteAt(body_, i - 1) != 0 || ByteAt(body_, i + 2) != 0) return false;
    const size_t n = ByteAt(body_, i + 1);
    if (n == 0 || ByteAt(body_, i + 3) == 0 || i + n + 2 >= body_.size() || ByteAt(body_, i + n + 2) != 0) return false;
    if (HasNoCase(body_, i + 3, "fscommand:")) return false;
    for (size_t k = i + 3; ByteAt(body_, k) != 0; ++k)
      if (!IsUrlByte(ByteAt(body_, k))) return false;
    return true;
  }

  bool IsTerminator(size_t k) const {
    const unsigned char c = ByteAt(body_, k);
    if (c == 0 || c == ' ' || c == '|') return true;
    // A quote ends the string only when a space, ')' or ',' follows, as at the end of a script
    // argument; any other quote belongs to the text.
    if (c == '"' || c == '\'') {
      const unsigned char next = ByteAt(body_, k + 1);
      return next == ' ' || next == ')' || next == ',';
    }
    return Has(body_, k, "%27");
  }

  // Strong triggers are link starts, accepted actions and .asp or .php with a query; weak ones are
  // mere file extensions. Except for "phtml", an extension counts only when a terminator follows,
  // so "a.html" does not match "htm".
  TTrigger TriggerAt(size_t i, bool& action) const {
    if (Has(body_, i, "http://") || Has(body_, i, "../")) return TTrigger::kStrong;
    const unsigned char c = ByteAt(body_, i);
    if (c == kActionGetUrl) {
      if (!ActionGetUrl(i)) return TTrigger::kNone;
      action = true;
      return TTrigger::kStrong;
    }
    if (c != '.') return TTrigger::kNone;
    if ((Has(body_, i + 1, "asp") || Has(body_, i + 1, "php")) &&
        (ByteAt(body_, i + 4) == '?' || ByteAt(body_, i + 4) == '@'))
      return TTrigger::kStrong;
    if (i + 5 >= body_.size()) return TTrigger::kNone;
    if (Has(body_, i + 1, "phtml")) return TTrigger::kWeak;
    if ((Has(body_, i + 1, "html") || Has(body_, i + 1, "php3")) && IsTerminator(i + 5)) return TTrigger::kWeak;
    static constexpr std::array<std::string_view, 12> kExtensions = {"swf", "swt", "htm", "asp", "cfm", "txt",
                                                                     "xml", "php", "jpg", "flv", "kml", "pdf"};
    for (std::string_view ext : kExtensions)
      if (Has(body_, i + 1, ext) && IsTerminator(i + 4)) return TTrigger::kWeak;
    return TTrigger::kNone;
  }

  // Mirrors IsTerminator for the walk backwards: an opening quote is known by the byte before it,
  // and "%27" is met at its last byte. The caller must pass j above 0, because the byte before j
  // is read.
  bool IsWalkStop(size_t j) const {
    const unsigned char c = ByteAt(body_, j);
    if (c == 0 || c == '|') return true;
    if (c == '\'') {
      const unsigned char before = ByteAt(body_, j - 1);
      return before == ' ' || before == '(' || before == ',';
    }
    return c == '7' && j >= 2 && ByteAt(body_, j - 2) == '%' && ByteAt(body_, j - 1) == '2';
  }

  // The string around the trigger at `at` (i == at on entry); sets `i` to
  // where the scan goes on.
  void Step(size_t& i, size_t at, bool strong) {
    size_t start = 0;
    bool walkedToStart = false;
    if (Has(body_, at, "http://") || Has(body_, at, "https://") || Has(body_, at, "../")) {
      start = at;
    } else {
      // The trigger may lie in the middle of the string, so its start is searched backwards: in
      // "pics/a.jpg" after a 0 byte, the walk goes from the dot to the 'p'. A weak trigger is
      // dropped if the walk reaches the start of the body or finds nothing before the dot.
      size_t j = at;
      while (j > 0 && !IsWalkStop(j)) --j;
      walkedToStart = j == 0;
      start = walkedToStart ? 0 : j + 1;
      if (!strong && (walkedToStart || start == at)) {
        ++i;
        return;
      }
    }

    size_t end = start;
    // An unquoted strong string runs to the next 0, for at most kMaxStrongText bytes, so spaces
    // and quotes may be part of it. One that follows a double quote ends at a terminator, as weak
    // ones do.
    if (strong && !(start > 0 && ByteAt(body_, start - 1) == '"')) {
      const size_t limit = std::min(body_.size(), start + kMaxStrongText);
      while (end < limit && body_[end] != 0) ++end;
      const size_t length = end - start;
      // Four bytes are held back because the end of Step adds them: a 30-byte string that starts
      // at the trigger advances by 26 and then 4, to the byte behind it.
      i += length >= 5 ? length - 4 : 1;
      for (size_t k = start; k < end; ++k) {
        if (ByteAt(body_, k) < 32) return;  // rejected: no further advance
      }
    } else {
      end = at + 2;
      while (end < body_.size() && !IsTerminator(end)) ++end;
      end = std::min(end, body_.size());
    }
    std::string text = body_.substr(start, end - start);
    // The text was copied before this change, so the link keeps its '?' while the movie's own
    // bytes get '@', whether or not the string is rewritten later.
    for (size_t k = start; k < end; ++k)
      if (body_[k] == '?' && (strong || k > at + 1)) body_[k] = '@';
    if (!text.empty() && text.back() == '\'') text.pop_back();
    if (!text.empty()) Take(i, start, text);
    i += 4;
  }

  void Take(size_t& i, size_t start, const std::string& text) {
    // A command to the player, not a location, wherever it stands.
    if (StrStartsWithNoCase(text, "fscommand:")) return;
    if (StrStartsWithNoCase(text, "mailto:")) {
      // An address is never a download; it goes only into the project's list.
      if (project_ != nullptr && project_->Emails != nullptr) project_->Emails->Add(text.substr(7));
      return;
    }
    const bool absolute = StrStartsWith(text, "http://") || StrStartsWith(text, "https://");
    // Absolute and server-relative links are added and then rewritten. With a project set,
    // page-relative ones take the path below, which adds them but leaves their text alone.
    if (absolute || StrStartsWith(text, "/") || project_ == nullptr) {
      std::string link;
      if (absolute) {
        link = text;
      } else if (StrStartsWith(text, "/")) {
        // Without a server from the second split there is no host to put in front of the path, so
        // the link is dropped.
        if (s_.AltServer.empty()) return;
        link = s_.AltServer + text;
      } else {
        link = "http://" + s_.PageDir + text;
      }
      std::string suffix;
      if (StrEndsWith(link, "')")) {
        link.resize(link.size() - 2);
        suffix = "')";
      }
      AddLink(link);
      Rewrite(i, start, text, suffix);
      return;
    }
    std::string relative = text;
    if (StrStartsWithNoCase(relative, "javascript:")) {
      // Only the script's first quoted argument is of interest: javascript:open("a.htm becomes
      // a.htm. Without a quote the whole text stays.
      size_t quote = relative.find('"');
      if (quote == std::string::npos) quote = relative.find('\'');
      if (quote != std::string::npos) relative.erase(0, quote + 1);
    }
    if (relative.empty()) return;
    const bool http = StrStartsWithNoCase(relative, "http://");
    AddLink(http ? relative : "http://" + s_.PageDir + relative);
    // A relative name is tried against both folders, PageDir and that of the embedding page, so
    // one string can add two links.
    if (!s_.AltDir.empty() && !http) AddLink("http://" + s_.AltDir + relative);
  }

  void AddLink(const std::string& url) {
    auto link = std::make_unique<TGetRec>();
    link->URL = url;
    // Set anew for each link, so that no earlier result carries over. Replacement reads LinkTaken
    // and LastLinkUrl afterwards, so no other link may be added between this call and the rewrite.
    s_.LinkTaken = true;
    AddFoundLink(s_, link, false, false, false, false, false);
  }

  // The text the movie takes for the link just added; empty when none.
  std::string Replacement(const std::string& suffix) {
    if (s_.LastLinkUrl.empty()) return {};
    const int32_t method = project_ != nullptr ? s_.Settings()->LTMethod : 0;
    std::string replacement;
    // With LTMethod 1, a link whose LinkTaken was cleared keeps its full URL; otherwise the file
    // name for the URL is determined and made relative to the page.
    if (method == 1 && !s_.LinkTaken) {
      replacement = s_.LastLinkUrl;
    } else {
      std::string name;
      bool stored = false;
      const TUrlTableHooks hooks = UrlTableHooksOf(s_.UrlTable);
      UrlToFileName(s_.Rec, s_.LastLinkUrl, name, stored, kKindHyperlink, s_.Substs.get(), &hooks, false, false, false,
                    &s_.SiteIds);
      if (stored) s_.PageModified = true;
      TLocalLinkPage page;
      page.Project = project_;
      page.Substs = s_.Substs.get();
      page.PageLocalName = s_.PageLocalName;
      page.AltLocalName = s_.AltLocalName;
      page.UseAltLocalName = s_.UseAltLocalName;
      RelativeLocalLink(name, page, replacement);
    }
    return replacement.empty() ? replacement : replacement + suffix;
  }

  void Rewrite(size_t& i, size_t start, const std::string& text, const std::string& suffix) {
    // With LTMethod 2 the link has been added already, but the movie keeps its string and no file
    // name is worked out.
    if (project_ != nullptr && s_.Settings()->LTMethod == 2) return;
    // A link nothing was admitted for leaves the movie's string as it was.
    const std::string r = Replacement(suffix);
    if (r.empty()) return;
    if (action_ != std::string::npos) {
      RewriteAction(i, start, r);
      return;
    }
    // A plain string has no length field that could be adjusted here, so its replacement may be
    // shorter but not longer. A "../" path that already ends in the replacement is also left as it
    // is.
    if (r.size() > text.size() || (StrStartsWith(text, "../") && StrEndsWith(text, "/" + r))) return;
    // The extra byte is the one behind the string, which is overwritten below as well.
    if (!StaysInOneTag(body_, start, std::min(body_.size(), start + text.size() + 1))) return;
    std::string padded = r;
    padded.resize(text.size(), ' ');
    body_.replace(start, padded.size(), padded);
    const size_t after = start + text.size();
    // The scan goes on after the string: a local name is not scanned again.
    i = std::max(i, after - std::min<size_t>(after, 4));
    if (after < body_.size()) body_[after] = '\0';
    // Inside an href the attribute needs its closing quote right behind the new name, with spaces
    // after it. The quote is written last because, at equal lengths, both writes hit the same
    // byte.
    if (start >= 6 && HasNoCase(body_, start - 6, "href=\"")) {
      if (after < body_.size()) body_[after] = ' ';
      if (start + r.size() < body_.size()) body_[start + r.size()] = '"';  // inside the string or at `after`
    }
  }

  // The ActionGetURL at action_ with its URL at `start` takes `r`.
  void RewriteAction(size_t& i, size_t start, const std::string& r) {
    // One byte is enough for the length, since ActionGetUrl accepted only records whose high byte
    // is 0. The record is the URL, a 0, the target and a 0.
    const size_t n = ByteAt(body_, action_ + 1);
    const size_t recordEnd = action_ + n + 2;  // the target's terminating 0
    if (!StaysInOneTag(body_, action_, recordEnd + 1)) return;
    size_t urlEnd = start;
    while (urlEnd < recordEnd && body_[urlEnd] != 0) ++urlEnd;
    const size_t urlLength = urlEnd - start;
    size_t targetEnd = urlEnd + 1;
    bool movable = true;
    for (; targetEnd < recordEnd && body_[targetEnd] != 0; ++targetEnd)
      if (!IsWordByte(ByteAt(body_, targetEnd))) movable = false;
    const bool inPlace = r.size() <= urlLength && !(StrStartsWith(body_.substr(start, urlLength), "../") &&
                                                    StrEndsWith(body_.substr(start, urlLength), "/" + r));
    // A shorter URL pulls the target forward and zeros fill the rest, so no length changes: 22
    // bytes of URL with "_blank" leave 29 to fill, and "b.htm", a 0 and the target use 12. Only a
    // target of word bytes is moved; at equal length it stays put, so its content does not matter.
    if (inPlace && (r.size() == urlLength || movable)) {
      const std::string target = body_.substr(urlEnd + 1, targetEnd - urlEnd - 1);
      std::string record = r + '\0' + target;
      record.resize(recordEnd - start, '\0');
      body_.replace(start, record.size(), record);
      return;
    }
    Resize(i, start, urlEnd, r);
  }

  void Resize(size_t& i, size_t start, size_t urlEnd, const std::string& r) {
    // Everything that can fail is checked before the first write, so a refused change leaves the
    // movie whole. The action's length, the tag lengths and the file length at offset 4 all lie
    // before the URL, so they are written at their old positions and the later splice does not
    // shift them.
    const int64_t delta = static_cast<int64_t>(r.size()) - static_cast<int64_t>(urlEnd - start);
    const int64_t actionLength = static_cast<int64_t>(Le16(body_, action_ + 1)) + delta;
    const int64_t newSize = static_cast<int64_t>(body_.size()) + delta;
    if (actionLength <= 0 || actionLength > 0xFFFF || newSize > std::numeric_limits<uint32_t>::max()) return;
    const std::optional<std::vector<TPatch>> patches = PlanTagLengths(body_, action_, delta);
    if (!patches) return;
    for (const TPatch& patch : *patches) PutLe(body_, patch.Pos, patch.Value, patch.Bytes);
    PutLe(body_, action_ + 1, static_cast<uint64_t>(actionLength), 2);
    PutLe(body_, 4, static_cast<uint64_t>(newSize), 4);
    if (delta > 0) {
      // A movie that grows goes into a new buffer with room to spare.
      std::string grown;
      grown.reserve(static_cast<size_t>(newSize) + 10);
      grown.append(body_, 0, start).append(r).append(body_, urlEnd, std::string::npos);
      body_.swap(grown);
    } else {
      body_.replace(start, urlEnd - start, r);
    }
    // With the four bytes Step adds, the scan resumes two bytes past the new URL, so the name just
    // written is not scanned again.
    i = start + r.size() - 2;
  }

  // Refers to the caller's string, whose buffer can be exchanged while the scan runs; keep
  // positions rather than views or pointers across a rewrite.
  std::string& body_;
  TDocParseState& s_;
  TDClass* project_;
  size_t action_ = std::string::npos;  // the ActionGetURL of the current string
};

// The second split: the parts of the embedding page's URL (the referer), or
// of the movie's own when it has none.
void SetSecondSplit(TDocParseState& state) {
  const TGetRec& rec = *state.Rec;
  SplitUrl(rec.Referer.empty() ? rec.URL : rec.Referer, state.AltDir, state.AltScheme, state.AltHost, state.AltServer);
  // The default has to be set before the folder is put together, or AltSchemeFolder would lack a
  // scheme.
  if (state.AltScheme.empty()) state.AltScheme = "http://";
  state.AltSchemeFolder = state.AltScheme + state.AltDir;
}

void UseAnchorEntry(TDocParseState& state) {
  // A movie has no HTML tag of its own, so its links are entered under the anchor entry with
  // position 0.
  state.TagIndex = kTagAnchor;
  state.TagTable[kTagAnchor].Pos = 0;
}

}  // namespace

// Skips the eight fixed bytes, the frame rectangle and four bytes of frame rate and count. The
// rectangle has a 5-bit width and four fields of that width, rounded up to whole bytes: a width of
// 15 gives 65 bits, or 9 bytes, so the first tag is at 21.
size_t FirstMovieTag(std::string_view body) {
  if (body.size() < 9) return std::string_view::npos;
  const size_t bits = ByteAt(body, 8) >> 3;
  const size_t first = 12 + (5 + 4 * bits + 7) / 8;
  return first <= body.size() ? first : std::string_view::npos;
}

// Adjusts only the tags and button record around pos. The caller still has to move the bytes and
// set the action's length and the file length.
bool UpdateMovieTagLengths(std::string& body, size_t pos, int64_t delta) {
  const std::optional<std::vector<TPatch>> patches = PlanTagLengths(body, pos, delta);
  if (!patches) return false;
  for (const TPatch& patch : *patches) PutLe(body, patch.Pos, patch.Value, patch.Bytes);
  return true;
}

void ExtractFlashLinks(std::string& body, TDocParseState& state, TDocumentCompanion& companion) {
  if (state.Rec == nullptr) return;
  UseAnchorEntry(state);
  // A compressed body that was not expanded holds no readable string.
  const bool compressed = StrStartsWith(body, "CWS") || StrStartsWith(body, "FWC");
  // Expansion replaces the body, so it must come before the scan, whose positions refer to the
  // expanded bytes.
  if (compressed && !companion.ExpandMovie(body)) return;
  SetSecondSplit(state);
  TFlashScan(body, state).Run();
}

void ExtractFlashLinks(std::string& body, TDocParseState& state) {
  ExtractFlashLinks(body, state, DocumentCompanion());
}

// Adds one link per line the library returns and rewrites nothing in the movie. Lines with a
// listed scheme are taken whole, those starting with '/' get the embedding page's server, and
// others are placed in the page's folder.
void ExtractDirectorLinks(const std::string& fileName, TDocParseState& state, TDocumentCompanion& companion) {
  if (state.Rec == nullptr) return;
  const std::optional<std::string> text = companion.DirectorLinks(fileName);
  if (!text) return;
  UseAnchorEntry(state);
  SetSecondSplit(state);
  std::istringstream lines(*text);
  std::string line;
  static constexpr std::array<std::string_view, 8> kSchemes = {"http://", "ftp://",  "https://", "mms://",
                                                               "mmst://", "rtsp://", "pnm://",   "flex://"};
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string url;
    if (std::any_of(kSchemes.begin(), kSchemes.end(),
                    [&line](std::string_view scheme) { return StrStartsWithNoCase(line, scheme); })) {
      url = line;
    } else if (line[0] == '/') {
      if (state.AltServer.empty()) continue;
      url = state.AltServer + line;
    } else {
      url = state.PageScheme + state.PageDir + line;
    }
    auto link = std::make_unique<TGetRec>();
    link->URL = url;
    state.LinkTaken = true;
    AddFoundLink(state, link, false, false, false, false, false);
  }
}

void ExtractDirectorLinks(const std::string& fileName, TDocParseState& state) {
  ExtractDirectorLinks(fileName, state, DocumentCompanion());
}

}  // namespace vt::engine
