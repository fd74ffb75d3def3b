/*
 * Converts short texts into other texts, numbers and arrays, and grows byte buffers. Where
 * routines build on each other, HexToCardinal cuts its text into pairs for HexPairToByte, which
 * relies on HexDigitValue, and WideStringReplace folds case through WideUpperCase, which leaves
 * the mapping to the platform layer. EncodeLineBreaks, BoolArrayToStr and IntArrayToStr each have
 * a counterpart that reads their output back, so a change to one format must be made on both
 * sides.
 */
#include "foundation/text/text_helpers.h"

#include <charconv>
#include <cstring>

#include "foundation/text/buffer_scan.h"
#include "platform/codepage.h"

namespace vt::foundation {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsBlankOrControl(char c) {
  // Without the cast, a signed char would make bytes from 128 up negative, and the trimming loops
  // would eat the ends of UTF-8 text.
  return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

std::string FillText(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text(pattern);
  size_t from = 0;
  for (std::string_view value : values) {
    const size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    // Searching resumes behind the inserted value: "%s-%s" with the values "%s" and "b" gives
    // "%s-b".
    from = at + value.size();
  }
  return text;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
  return s;
}

std::u16string WideUpperCase(std::u16string_view s) {
  return platform::WideToUpper(s);
}

std::u16string WideLowerCase(std::u16string_view s) {
  return platform::WideToLower(s);
}

std::u16string WideStringReplace(std::u16string_view s, std::u16string_view oldPattern, std::u16string_view newPattern,
                                 int flags) {
  if (s.empty()) return {};
  if (oldPattern.empty()) return std::u16string(s);
  const bool ignoreCase = (flags & kIgnoreCase) != 0;
  const std::u16string foldedText = ignoreCase ? WideUpperCase(s) : std::u16string();
  const std::u16string foldedPattern = ignoreCase ? WideUpperCase(oldPattern) : std::u16string();
  std::u16string_view searched = ignoreCase ? std::u16string_view(foldedText) : s;
  std::u16string_view pattern = ignoreCase ? std::u16string_view(foldedPattern) : oldPattern;

  // The upper-cased copy keeps every position of `s`, so an offset found in
  // it cuts `s` at the same place.
  std::u16string result;
  size_t from = 0;
  while (from < s.size()) {
    // The search runs over the source, never over the result, so a replacement that contains the
    // pattern cannot be matched again.
    size_t found = searched.find(pattern, from);
    if (found == std::u16string_view::npos) break;
    result.append(s.substr(from, found - from));
    result.append(newPattern);
    from = found + pattern.size();
    if ((flags & kReplaceAll) == 0) break;
  }
  // Copies what follows the last match, or the whole text when nothing matched.
  if (from < s.size()) result.append(s.substr(from));
  return result;
}

void WideSplit(std::u16string_view s, char16_t delimiter, std::vector<std::u16string>& parts) {
  size_t from = 0;
  for (;;) {
    size_t found = s.find(delimiter, from);
    if (found == std::u16string_view::npos) break;
    parts.emplace_back(s.substr(from, found - from));
    from = found + 1;
  }
  // The rest after the last delimiter is a part too, so "a,,b" gives "a", "" and "b", and a
  // trailing delimiter adds an empty part. Parts already in the vector stay.
  parts.emplace_back(s.substr(from));
}

std::u16string WideExtractHost(std::u16string_view url) {
  size_t scheme = url.find(u"://");
  if (scheme == std::u16string_view::npos) return std::u16string(url);
  std::u16string_view rest = url.substr(scheme + 3);
  return std::u16string(rest.substr(0, rest.find(u'/')));
}

std::u16string WideShortenMiddle(std::u16string_view s, int maximum) {
  if (maximum < 0) maximum = 0;
  const auto limit = static_cast<size_t>(maximum);
  if (s.size() <= limit) return std::u16string(s);
  // No room for text beside the dots, so the result is just as many dots as the limit allows.
  if (limit <= 3) return std::u16string(u"...", limit);
  // "..." starts at the 1-based character (maximum - 3) / 2.
  size_t head = (limit - 3) / 2;
  // Converts the 1-based start of the dots into the count of characters before them. For a maximum
  // of 10, (10 - 3) / 2 is 3, so 2 characters, the dots and the last 5 add up to 10.
  head = head > 0 ? head - 1 : 0;
  const size_t tail = limit - 3 - head;
  std::u16string result(s.substr(0, head));
  result.append(u"...");
  result.append(s.substr(s.size() - tail));
  return result;
}

std::string CopyBufToStr(std::string_view buffer, int maximum) {
  if (maximum <= 0 || buffer.data() == nullptr) return {};
  std::string_view bounded = buffer.substr(0, static_cast<size_t>(maximum));
  return std::string(bounded.substr(0, bounded.find('\0')));
}

// Always allocates, even when the size stays the same. `old` must hold at least `size` bytes; it
// is released when the call ends, so pointers into it become invalid.
std::unique_ptr<uint8_t[]> GrowByteBuffer(std::unique_ptr<uint8_t[]> old, int64_t& size, int64_t newSize) {
  if (size < 0) size = 0;
  if (newSize < size) newSize = size;
  // make_unique zero-fills the array, so the bytes beyond the copied part read as 0.
  auto grown = std::make_unique<uint8_t[]>(static_cast<size_t>(newSize));
  if (old && size > 0) std::memcpy(grown.get(), old.get(), static_cast<size_t>(size));
  size = newSize;
  return grown;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

uint8_t HexPairToByte(std::string_view s) {
  // HexDigitValue answers 0 for a bad digit as well as for "0", so both digits are checked first;
  // otherwise "1G" would read as 16 instead of 0.
  if (s.size() < 2 || !IsHexDigit(s[0]) || !IsHexDigit(s[1])) return 0;
  return static_cast<uint8_t>(HexDigitValue(s[0]) * 16 + HexDigitValue(s[1]));
}

uint32_t HexToCardinal(std::string_view s, uint32_t fallback) {
  if (s.empty()) return fallback;
  // Padding to at least 8 characters keeps the four pair offsets in range and aligns odd lengths:
  // "1FF" becomes "000001FF", read as 0, 0, 1, 255, which is 511. Beyond 8 characters only the
  // first 8 count.
  std::string padded(s.size() < 8 ? 8 - s.size() : 0, '0');
  padded.append(s);
  uint32_t value = 0;
  for (int pair = 0; pair < 4; ++pair) value = (value << 8) | HexPairToByte(std::string_view(padded).substr(pair * 2));
  return value;
}

// Blanks go before quotes, and only once, so blanks inside the quotes survive. Quotes need not
// pair up or be of one kind.
void StripQuotes(std::string& s) {
  std::string_view view = s;
  while (!view.empty() && IsBlankOrControl(view.front())) view.remove_prefix(1);
  while (!view.empty() && IsBlankOrControl(view.back())) view.remove_suffix(1);
  while (!view.empty() && (view.front() == '"' || view.front() == '\'')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == '"' || view.back() == '\'')) view.remove_suffix(1);
  // The view points into `s`, so the remaining text is copied out before `s` is overwritten.
  s = std::string(view);
}

std::string TrimTrailingZeros(std::string_view s) {
  // Without this check "100" would shrink to "1"; with a point, "2.500" gives "2.5" and "3.00"
  // gives "3".
  if (s.find('.') == std::string_view::npos) return std::string(s);
  while (!s.empty() && s.back() == '0') s.remove_suffix(1);
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(s);
}

std::string EncodeLineBreaks(std::string_view s) {
  std::string result(s);
  for (char& c : result) {
    if (c == '\n')
      c = '\x01';
    else if (c == '\r')
      c = '\x02';
  }
  return result;
}

std::string DecodeLineBreaks(std::string_view s, bool pairedBlanks) {
  std::string result;
  result.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    // Near the end substr returns fewer than three characters, so a cut-off mark fails the
    // comparison and is copied as it stands.
    if (c == '[' && s.substr(i, 3) == "[1]") {
      result.append("\r\n");
      i += 2;
    } else if (c == '\x01') {
      result.push_back('\n');
    } else if (c == '\x02') {
      result.push_back('\r');
    } else if (c == '\x0f' && (next == '!' || next == '"')) {
      result.push_back(next == '!' ? '\n' : '\r');
      ++i;
    } else if (pairedBlanks && c == ' ' && next == ' ') {
      // Blanks are consumed in twos from the left: three in a row give one line break and one
      // blank.
      result.append("\r\n");
      ++i;
    } else {
      result.push_back(c);
    }
  }
  return result;
}

std::string BoolArrayToStr(const std::vector<bool>& flags) {
  std::string result;
  result.reserve(flags.size());
  for (bool flag : flags) result.push_back(flag ? 'x' : 'o');
  return result;
}

void StrToBoolArray(std::string_view s, std::vector<bool>& flags) {
  // The array keeps its length: "xo" read into three flags gives true, false, false.
  for (size_t i = 0; i < flags.size(); ++i) flags[i] = i < s.size() && s[i] == 'x';
}

std::string IntArrayToStr(std::span<const int32_t> values) {
  std::string result;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) result.push_back(',');
    result.append(std::to_string(values[i]));
  }
  return result;
}

// For four values, "1, +2,3x" gives 1, 2, 0, 0.
void StrToIntArray(std::string_view s, std::span<int32_t> values) {
  size_t from = 0;
  for (int32_t& value : values) {
    value = 0;
    if (from > s.size()) continue;
    size_t comma = s.find(',', from);
    std::string_view field = s.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    // One past the end marks the text as used up, so later elements stay 0 and substr is never
    // called out of range.
    from = comma == std::string_view::npos ? s.size() + 1 : comma + 1;
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    // from_chars does not accept a leading plus sign.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    int32_t parsed = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), parsed);
    // The whole field must be consumed, so "3x", a blank after the digits or a number outside the
    // 32-bit range leaves 0.
    if (error == std::errc() && end == field.data() + field.size() && !field.empty()) value = parsed;
  }
}

}  // namespace vt::foundation
