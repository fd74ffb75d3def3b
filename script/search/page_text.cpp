#include "script/search/page_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/text/buffer_scan.h"
#include "foundation/text/digits_value.h"
#include "foundation/text/text_helpers.h"

namespace vt::script {

namespace {

constexpr TPrefixEntry kTags[] = {
    {"b>", TTagKind::kInline},      {"big>", TTagKind::kInline},    {"cite>", TTagKind::kInline},
    {"dfn>", TTagKind::kInline},    {"em>", TTagKind::kInline},     {"i>", TTagKind::kInline},
    {"img ", TTagKind::kInline},    {"kbd>", TTagKind::kInline},    {"s>", TTagKind::kInline},
    {"samp>", TTagKind::kInline},   {"script", TTagKind::kSkip},    {"small>", TTagKind::kInline},
    {"strike>", TTagKind::kInline}, {"strong>", TTagKind::kInline}, {"style", TTagKind::kSkip},
    {"sub>", TTagKind::kInline},    {"sup>", TTagKind::kInline},    {"tt>", TTagKind::kInline},
    {"u>", TTagKind::kInline},      {"var>", TTagKind::kInline},    {"wbr>", TTagKind::kInline},
};

// Entities that become a space; the kind is not used.
constexpr TPrefixEntry kEntities[] = {
    {"amp;", TTagKind::kBreak},  {"copy;", TTagKind::kBreak}, {"gt;", TTagKind::kBreak},  {"lt;", TTagKind::kBreak},
    {"nbsp;", TTagKind::kBreak}, {"quot;", TTagKind::kBreak}, {"reg;", TTagKind::kBreak}, {"trade;", TTagKind::kBreak},
};

// At most this many bytes of a tag are looked up in the tag table.
constexpr size_t kTagLookupLength = 8;
// An entity ends once it is longer than this.
constexpr size_t kMaxEntityLength = 10;

constexpr std::string_view kOpenings[] = {"<!--", "<script ", "<script>"};
constexpr std::string_view kScriptClosing = "/script>";
// A closing written by a script into the page, as in document.write('</script>').
constexpr std::string_view kWrittenClosing = "write('<";

// Reads a number of an entity: decimal, or hexadecimal after "x" or "$".
// False when it is neither.
bool ReadEntityNumber(std::string_view digits, int64_t& value) {
  int base = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == '$')) {
    base = 16;
    digits.remove_prefix(1);
  }
  // Anything above 0xFFFFFF is just "not a byte".
  const std::optional<int64_t> read = foundation::DigitsValue(digits, base, 0xFFFFFF);
  if (read) value = *read;
  return read.has_value();
}

// Writes converted text behind the reading position of HTMLToText.
class TTextWriter {
 public:
  explicit TTextWriter(char* begin) : begin_(begin), out_(begin) {}

  char* Position() const { return out_; }
  bool LastIs(char c) const { return out_ > begin_ && out_[-1] == c; }
  void Put(char c) { *out_++ = c; }
  // A space, unless the text already ends in one.
  void PutSpace() {
    if (!LastIs(' ')) Put(' ');
  }

  // Copies the text between two tags.
  void EmitSegment(const char* from, const char* to, bool& pendingBreak) {
    if (pendingBreak) {
      PutSpace();
      pendingBreak = false;
    }
    while (from < to) {
      const char c = *from;
      if (c == '&') {
        from = EmitEntity(from, to);
        continue;
      }
      if (c == '\t' || c == '\n' || c == '\r') {
        if (!LastIs(' ') && !LastIs('-')) Put(' ');
      } else if (c == ' ') {
        PutSpace();
      } else if (c != '\0') {
        Put(c);
      }
      ++from;
    }
  }

 private:
  // Decodes the entity at `amp` (an "&") inside a segment ending at `to`;
  // returns the position after it.
  const char* EmitEntity(const char* amp, const char* to) {
    const char* last = amp;  // the entity's last byte
    while (last + 1 < to) {
      ++last;
      if (*last == ' ' || *last == ';') break;
      if (static_cast<size_t>(last - amp + 1) > kMaxEntityLength) break;
    }
    const bool endsWithSpace = last > amp && *last == ' ';
    const bool terminated = last > amp && (*last == ' ' || *last == ';');
    const std::string_view name(amp + 1, last - amp);
    if (name.empty() || name[0] != '#') {
      if (FindSortedPrefix(EntityTable(), name)) {
        PutSpace();
      } else {
        for (const char* p = amp; p <= last; ++p) Put(*p);
      }
      return last + 1;
    }
    std::string_view number = name.substr(1);
    if (terminated) number.remove_suffix(1);
    if (!number.empty() && number[0] == 'X') {
      // Exactly two hexadecimal characters; a byte of 0 ends the searchable text.
      if (number.size() == 3) PutDecoded(static_cast<char>(foundation::HexPairToByte(number.substr(1))), endsWithSpace);
    } else if (number.size() >= 2) {
      int64_t value = 0;
      if (ReadEntityNumber(number, value) && value >= 1 && value <= 255) {
        PutDecoded(static_cast<char>(value), endsWithSpace);
      } else {
        PutSpace();
      }
    }
    return last + 1;
  }

  void PutDecoded(char c, bool endsWithSpace) {
    Put(c);
    if (endsWithSpace && c != ' ') Put(' ');
  }

  char* begin_;
  char* out_;
};

// True when the "<" before `p` opens a tag: the first byte after it that is
// not a space is "/", "!" or one of "A" to "z".
bool OpensTag(const char* p, const char* end) {
  while (p < end && *p == ' ') ++p;
  if (p == end) return false;
  const unsigned char c = static_cast<unsigned char>(*p);
  return c == '/' || c == '!' || (c >= 'A' && c <= 'z');
}

}  // namespace

std::span<const TPrefixEntry> TagTable() {
  return kTags;
}

std::span<const TPrefixEntry> EntityTable() {
  return kEntities;
}

const TPrefixEntry* FindSortedPrefix(std::span<const TPrefixEntry> table, std::string_view text) {
  if (text.empty()) return nullptr;
  for (const TPrefixEntry& entry : table) {
    if (static_cast<unsigned char>(entry.text[0]) > static_cast<unsigned char>(text[0])) break;
    const size_t shorter = std::min(entry.text.size(), text.size());
    if (entry.text.substr(0, shorter) == text.substr(0, shorter)) return &entry;
  }
  return nullptr;
}

char* StripScriptsAndComments(char* begin, char* end) {
  char* from = begin;
  for (;;) {
    const char* matchEnd = nullptr;
    int index = -1;
    char* found = const_cast<char*>(foundation::FindFirstPatternNoCase(std::string_view(from, end - from), kOpenings,
                                                                       matchEnd, index, nullptr, true));
    if (!found) break;
    const char* afterOpening = matchEnd + 1;
    const char* stretchEnd = nullptr;  // one past the last byte removed
    if (index == 0) {
      const char* closing =
          foundation::FindInRange(std::string_view(afterOpening, end - afterOpening), "-->", nullptr, true);
      if (closing) stretchEnd = closing + 3;
    } else {
      const char* searchFrom = afterOpening;
      while (const char* closing = foundation::FindInRangeNoCase(std::string_view(searchFrom, end - searchFrom),
                                                                 kScriptClosing, nullptr, true)) {
        const bool afterBackslash = closing > begin && closing[-1] == '\\';
        const bool written =
            closing - begin >= static_cast<ptrdiff_t>(kWrittenClosing.size()) &&
            std::string_view(closing - kWrittenClosing.size(), kWrittenClosing.size()) == kWrittenClosing;
        if (!afterBackslash && !written) {
          stretchEnd = closing + kScriptClosing.size();
          break;
        }
        searchFrom = closing + 1;
      }
    }
    if (!stretchEnd) {  // never closed: everything from the opening on goes
      end = found;
      break;
    }
    std::memmove(found, stretchEnd, end - stretchEnd);
    end -= stretchEnd - found;
    from = found;
  }
  *end = '\0';
  static constexpr std::string_view kClosingTag = "</script>";
  for (char* p = begin;;) {
    char* closing =
        const_cast<char*>(foundation::FindInRangeNoCase(std::string_view(p, end - p), kClosingTag, nullptr, true));
    if (!closing) break;
    std::memset(closing, ' ', kClosingTag.size());
    p = closing + kClosingTag.size();
  }
  return end;
}

char* HTMLToText(char* begin, char* end) {
  TTextWriter writer(begin);
  bool inTag = false;
  bool skipping = false;
  bool pendingBreak = false;
  const char* segment = begin;    // start of the text not yet emitted
  const char* tagText = nullptr;  // the byte after a tag's "<"
  for (const char* p = begin; p < end; ++p) {
    if (!inTag) {
      if (*p != '<') continue;
      if (!skipping) writer.EmitSegment(segment, p, pendingBreak);
      if (OpensTag(p + 1, end)) {
        inTag = true;
        tagText = p + 1;
      }
      // A "<" that opens no tag is dropped; the text after it goes on. An
      // unclosed tag at the end of the content is emitted as text from here.
      segment = p + 1;
    } else if (*p == '>') {
      inTag = false;
      const char* name = *tagText == '/' ? tagText + 1 : tagText;
      // The lookup takes as many bytes as the tag is long from after its
      // "<" (for a closing tag that reaches one byte past the ">"), at most eight.
      const size_t count =
          std::min({static_cast<size_t>(p - tagText + 1), kTagLookupLength, static_cast<size_t>(end - name)});
      std::string lookup(name, count);
      for (char& c : lookup) c = foundation::LowerAsciiChar(c);
      const TPrefixEntry* entry = FindSortedPrefix(TagTable(), lookup);
      if (!entry || entry->kind != TTagKind::kInline) pendingBreak = true;
      if (entry && entry->kind == TTagKind::kSkip) skipping = !skipping;
      segment = p + 1;
    }
  }
  if (!skipping) writer.EmitSegment(segment, end, pendingBreak);
  char* textEnd = writer.Position();
  *textEnd = '\0';
  return textEnd;
}

}  // namespace vt::script
