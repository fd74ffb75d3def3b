#include "engine/index/html_to_text.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "foundation/text/buffer_scan.h"
#include "foundation/text/digits_value.h"
#include "foundation/text/text_helpers.h"

namespace vt::engine {

namespace {

// Tags that do not separate words ("inline") and the two whose elements'
// content is left out ("skip"). Sorted: MatchPrefixList relies on it.
constexpr std::string_view kTagPrefixes[] = {
    "b>",     "big>",    "cite>",   "dfn>",  "em>",  "i>",   "img ", "kbd>", "s>",   "samp>", "script",
    "small>", "strike>", "strong>", "style", "sub>", "sup>", "tt>",  "u>",   "var>", "wbr>",
};
constexpr bool IsSkipTag(int index) {
  return kTagPrefixes[index] == "script" || kTagPrefixes[index] == "style";
}

// Entities that stand for a blank in the text. Sorted.
constexpr std::string_view kEntityNames[] = {"amp;", "copy;", "gt;", "lt;", "nbsp;", "quot;", "reg;", "trade;"};

constexpr std::string_view kBlockStarts[] = {"<!--", "<script ", "<script>"};
constexpr std::string_view kCommentEnd[] = {"-->"};
constexpr std::string_view kScriptEnd[] = {"/script>"};
constexpr std::string_view kClosedScript[] = {"</script>"};
constexpr std::string_view kScriptWrite = "write('<";
// A tag text longer than this is not needed to tell the tags apart.
constexpr size_t kTagTextLimit = 8;
// An entity ends at the latest this many bytes after its "&".
constexpr ptrdiff_t kEntityLimit = 10;

std::string_view Range(const char* from, const char* to) {
  return std::string_view(from, static_cast<size_t>(to > from ? to - from : 0));
}

// An integer as a character reference spells it: leading blanks and a sign,
// then decimal digits, or hexadecimal ones after "$", "x", "X", "0x" or
// "0X". Nothing else may follow; empty when it is no number.
std::optional<int64_t> ReferenceNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  const std::optional<int64_t> value = foundation::DigitsValue(text.substr(i), base, int64_t{INT32_MAX} + 1);
  if (!value || *value > INT32_MAX) return std::nullopt;
  return negative ? -*value : *value;
}

// The writer of one HtmlToText pass: the write position never passes the
// scan position, so the text fits where the markup was.
class TTextWriter {
 public:
  explicit TTextWriter(char* buffer) : buffer_(buffer), write_(buffer) {}

  char* Position() const { return write_; }
  bool Blank() const { return blank_; }

  // Writes the run [from, to): `to` is the scan position, which the writer
  // never reaches.
  void EmitRun(const char* from, const char* to, bool& separatorPending) {
    limit_ = to;
    remembered_ = write_ > buffer_ ? std::optional<char>(write_[-1]) : std::nullopt;
    if (!blank_ && separatorPending) {
      AddBlank();
      separatorPending = false;
    }
    const char* entity = nullptr;
    for (const char* p = from; p < to; ++p) {
      if (entity != nullptr) {
        const bool last = p + 1 == to;
        if (*p == ' ' || *p == ';' || last || p - entity > kEntityLimit) {
          EndEntity(entity, p);
          entity = nullptr;
        }
        continue;
      }
      switch (*p) {
        case '\t':
        case '\n':
        case '\r':
          // A line broken after a hyphen joins up.
          if (!blank_ && remembered_ != '-') AddBlank();
          break;
        case '\0':
          break;
        case ' ':
          if (!blank_) Put(' ');
          break;
        case '&':
          entity = p;
          // An "&" that ends the run is kept as it stands.
          if (p + 1 == to) Copy(p, p);
          break;
        default:
          Put(*p);
      }
    }
  }

 private:
  bool Room() const { return write_ < limit_; }

  void Put(char b) {
    if (!Room()) return;
    *write_++ = b;
    remembered_ = b;
    blank_ = b == ' ';
  }
  void AddBlank() {
    if (!Room()) return;
    *write_++ = ' ';
    blank_ = true;
  }
  // The bytes [from, last] unchanged, with neither the remembered byte nor
  // the blank state changed.
  void Copy(const char* from, const char* last) {
    for (const char* q = from; q <= last && Room(); ++q) *write_++ = *q;
  }

  // The entity from "&" at `a` to its ending byte at `z`.
  void EndEntity(const char* a, const char* z) {
    const ptrdiff_t span = z - a;
    if (a[1] == '#') {
      bool put = false;
      if (span == 5 && a[2] == 'X') {
        // A pair that is no hexadecimal number reads as 0, which would end
        // the text here: it is dropped like any zero byte.
        const auto byte = static_cast<char>(foundation::HexPairToByte(std::string_view(a + 3, 2)));
        if (byte != '\0') {
          Put(byte);
          put = true;
        }
      } else if (span > 3) {
        const std::optional<int64_t> value = ReferenceNumber(Range(a + 2, z));
        if (value && *value >= 1 && *value <= 255) {
          Put(static_cast<char>(*value));
          put = true;
        } else if (!blank_) {
          AddBlank();
        }
      }
      if (put && *z == ' ' && !blank_) AddBlank();
      return;
    }
    int index = 0;
    if (MatchPrefixList(Range(a + 1, z + 1), kEntityNames, index)) {
      if (!blank_) AddBlank();
    } else {
      Copy(a, z);
    }
  }

  char* const buffer_;
  char* write_;
  const char* limit_ = nullptr;
  std::optional<char> remembered_;
  bool blank_ = false;
};

}  // namespace

bool MatchPrefixList(std::string_view text, std::span<const std::string_view> list, int& index) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text[0]);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string_view entry = list[i];
    if (entry.empty()) continue;
    const auto entryFirst = static_cast<unsigned char>(entry[0]);
    if (entryFirst > first) return false;
    if (entryFirst != first) continue;
    const size_t common = std::min(entry.size(), text.size());
    if (entry.compare(0, common, text.substr(0, common)) == 0) {
      index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

void RemoveScriptsAndComments(char* buffer, char*& end, bool pastZero) {
  if (end == nullptr) end = buffer + std::strlen(buffer);
  const char* matchEnd = nullptr;
  int kind = -1;
  // Searches [from, end) for the patterns; matchEnd and kind tell the last
  // byte and the pattern found.
  const auto find = [&](const char* from, std::span<const std::string_view> patterns) {
    return const_cast<char*>(
        foundation::FindFirstPatternNoCase(Range(from, end), patterns, matchEnd, kind, nullptr, pastZero));
  };
  char* start = find(buffer, kBlockStarts);
  while (start != nullptr) {
    const bool comment = kind == 0;
    const char* blockEnd = nullptr;
    if (comment) {
      if (find(matchEnd, kCommentEnd) != nullptr) blockEnd = matchEnd;
    } else {
      const char* close = find(matchEnd, kScriptEnd);
      // An end the script writes itself ("\/script>" or
      // "write('</script>") does not end the block.
      while (close != nullptr &&
             ((close > buffer && close[-1] == '\\') ||
              (close - buffer >= static_cast<ptrdiff_t>(kScriptWrite.size()) &&
               std::memcmp(close - kScriptWrite.size(), kScriptWrite.data(), kScriptWrite.size()) == 0))) {
        close = find(matchEnd, kScriptEnd);
      }
      if (close != nullptr) blockEnd = matchEnd;
    }
    if (blockEnd == nullptr) {
      end = start;
      break;
    }
    std::memmove(start, blockEnd + 1, static_cast<size_t>(end - (blockEnd + 1)));
    end -= blockEnd - start + 1;
    start = find(start, kBlockStarts);
  }
  *end = '\0';
  // What the first pass left of script ends must not turn skipping off in
  // the second.
  for (char* p = buffer; p < end;) {
    char* found = find(p, kClosedScript);
    if (found == nullptr) break;
    std::memset(found, ' ', kClosedScript[0].size());
    p = found + kClosedScript[0].size();
  }
}

size_t HtmlToText(char* buffer, char* end, bool pastZero) {
  if (end == nullptr) {
    end = buffer + std::strlen(buffer);
  } else if (!pastZero) {
    if (void* zero = std::memchr(buffer, 0, static_cast<size_t>(end - buffer))) end = static_cast<char*>(zero);
  }
  TTextWriter writer(buffer);
  const char* runStart = buffer;
  const char* tagStart = nullptr;
  bool inTag = false, skipping = false, separatorPending = false;
  for (const char* p = buffer; p < end; ++p) {
    if (!inTag) {
      if (*p != '<') continue;
      if (!skipping) writer.EmitRun(runStart, p, separatorPending);
      runStart = p + 1;
      tagStart = p;
      const char* next = p + 1;
      while (next < end && *next == ' ') ++next;
      if (next < end) {
        const auto c = static_cast<unsigned char>(*next);
        inTag = (c >= 0x41 && c <= 0x7A) || c == '/' || c == '!';
      }
    } else if (*p == '>') {
      inTag = false;
      runStart = p + 1;
      separatorPending = true;
      // The tag's first bytes after "<" (or after "</": a closing tag's text
      // may reach one byte past its ">"), lower case.
      const size_t length = std::min<size_t>(static_cast<size_t>(p - tagStart), kTagTextLimit);
      const char* from = tagStart[1] == '/' ? tagStart + 2 : tagStart + 1;
      const size_t take = std::min<size_t>(length, static_cast<size_t>(end - from));
      char text[kTagTextLimit];
      for (size_t i = 0; i < take; ++i) text[i] = foundation::LowerAsciiChar(from[i]);
      int index = 0;
      if (MatchPrefixList(std::string_view(text, take), kTagPrefixes, index)) {
        if (IsSkipTag(index)) {
          skipping = !skipping;
        } else {
          separatorPending = false;
        }
      }
    }
  }
  if (!skipping) writer.EmitRun(runStart, end, separatorPending);
  char* const write = writer.Position();
  if (write < end) *write = '\0';
  return static_cast<size_t>(write - buffer);
}

}  // namespace vt::engine
