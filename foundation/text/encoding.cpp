/*
 * Converts text between UTF-8, UTF-16 and numbered code pages, and writes bytes in printable forms
 * and back. Utf8ToAnsiText and CodePageToUtf8 go through UTF-16 in one common tail, which hands
 * back the input when the result is not usable. The two Base64-shaped encodings share their group
 * routines and differ in their alphabet and in how a short group is cut when decoded. The only
 * lasting data are the two decode tables, each built on first use and constant afterwards.
 */
#include "foundation/text/encoding.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "foundation/text/text_helpers.h"
#include "platform/codepage.h"

namespace vt::foundation {
namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The stored-name alphabet: 64 distinct symbols, "=" not among them.
constexpr std::string_view kStoredNameAlphabet = "q7Z-mK2xWd9LpR_4cVt0HsNb6YgEfJ1uDa8ThOiB3yXnCr5MlQwAeGkPjUoSvIzF";
// EncodeGroups picks symbols with six bits, 0 to 63, so a shorter alphabet would be read past its
// end. A "=" among the symbols would be taken for padding when decoding.
static_assert(kStoredNameAlphabet.size() == 64 && kStoredNameAlphabet.find('=') == std::string_view::npos);

// Inverts an alphabet: the table is indexed by byte value and gives the symbol's place, or -1 for
// a byte that is no symbol. With the Base64 alphabet "A" gives 0 and "/" gives 63.
std::array<int8_t, 256> MakeDecodeTable(std::string_view alphabet) {
  std::array<int8_t, 256> table;
  table.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

// Packs three bytes into 24 bits and cuts them into four symbols. A short last group is filled
// with zero bits, and n bytes give n + 1 symbols before the padding: "ab" becomes 0x616200, whose
// six-bit parts 24, 22 and 8 are "YWI" in Base64, then "=".
std::string EncodeGroups(std::string_view bytes, std::string_view alphabet) {
  std::string result;
  result.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t bits = 0;
    for (size_t k = 0; k < 3; ++k) bits = (bits << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) result.push_back(k <= n ? alphabet[(bits >> (18 - 6 * k)) & 63] : '=');
  }
  return result;
}

// One group of up to four symbols as 24 bits; a missing symbol or "=" counts
// 0, a symbol outside the alphabet its (spoiling) low bits of -1.
uint32_t GroupBits(std::string_view group, const std::array<int8_t, 256>& table) {
  uint32_t bits = 0;
  for (size_t k = 0; k < 4; ++k) {
    int value = 0;
    if (k < group.size() && group[k] != '=') value = table[static_cast<unsigned char>(group[k])];
    // Without the mask, a -1 from the table would set all the higher bits and spoil the symbols
    // before it too.
    bits = (bits << 6) | (static_cast<uint32_t>(value) & 63);
  }
  return bits;
}

// A place cut off by the end of the text counts like one holding "=", so "YWI" and "YWI=" decode
// alike.
bool IsMissing(std::string_view group, size_t k) {
  return k >= group.size() || group[k] == '=';
}

// The cast matters where char is signed: bytes above 127 would be negative there and count as
// blank.
bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// Shared tail of Utf8ToAnsiText and CodePageToUtf8.
std::string ConvertOrKeep(std::string_view s, int fromCodePage, int toCodePage) {
  if (s.empty()) return {};
  std::u16string wide;
  // Input that is not valid in its own code page fails here and is returned as it came, instead of
  // coming back with replacement characters in it.
  if (!platform::CodePageToWide(fromCodePage, s, wide, platform::TInvalidInput::kFail) || wide.empty()) {
    return std::string(s);
  }
  std::string converted;
  if (!platform::WideToCodePage(toCodePage, wide, converted)) return std::string(s);
  // A single byte below 32 is enough to keep the original, while blankness needs every byte to be
  // 32 or less. So "a\nb" comes back untouched although it converts without trouble.
  bool hasControl = false;
  bool allBlank = true;
  for (char c : converted) {
    if (static_cast<unsigned char>(c) < 32) hasControl = true;
    if (!IsBlankOrControl(c)) allBlank = false;
  }
  if (hasControl || allBlank) return std::string(s);
  return converted;
}

// A range of UTF-16 units, both ends included, and the index of its script in kScriptCodePages.
// The order of that array and these indexes must change together; two ranges with one index, as
// for Greek, add to the same count.
struct TScriptRange {
  char16_t first;
  char16_t last;
  int script;
};
constexpr int kScriptCodePages[] = {1253, 1251, 1255, 1256, 874};
constexpr TScriptRange kScriptRanges[] = {
    {0x0370, 0x03FF, 0}, {0x1F00, 0x1FFF, 0},  // Greek
    {0x0400, 0x04FF, 1},                       // Cyrillic
    {0x0590, 0x05FF, 2},                       // Hebrew
    {0x0600, 0x06FF, 3},                       // Arabic
    {0x0E00, 0x0E7F, 4},                       // Thai
};

// Reads the text in order and returns as soon as one script reaches its eleventh character. In a
// mixed text the script that gets there first decides, even if another has more characters later
// on. Characters outside the ranges, such as Latin letters, are not counted.
int GuessCodePage(std::u16string_view text) {
  int counts[std::size(kScriptCodePages)] = {};
  for (char16_t c : text) {
    for (const auto& range : kScriptRanges) {
      // The increment stands last in the condition so that it runs only for a character inside the
      // range.
      if (c >= range.first && c <= range.last && ++counts[range.script] > 10) {
        return kScriptCodePages[range.script];
      }
    }
  }
  return platform::UserDefaultAnsiCodePage();
}

}  // namespace

std::string WideToUtf8(std::u16string_view s) {
  std::string result;
  platform::WideToCodePage(platform::kCodePageUtf8, s, result);
  return result;
}

std::u16string Utf8ToWide(std::string_view s) {
  std::u16string result;
  // No TInvalidInput is passed, unlike in ConvertOrKeep: a bad sequence is replaced here and does
  // not fail the call.
  platform::CodePageToWide(platform::kCodePageUtf8, s, result);
  return result;
}

std::string Utf8ToAnsiText(std::string_view s) {
  return ConvertOrKeep(s, platform::kCodePageUtf8, platform::UserDefaultAnsiCodePage());
}

std::string CodePageToUtf8(int codePage, std::string_view s) {
  return ConvertOrKeep(s, codePage, platform::kCodePageUtf8);
}

std::unique_ptr<char[]> WideBufToGuessedCodePage(const void* text, int byteLength, int& outLength) {
  // Set before the null check, since a null text must still report the length it was given.
  outLength = byteLength;
  if (text == nullptr) return nullptr;
  // Halving drops an odd last byte, so 3 bytes give one unit; a negative length gives an empty
  // text.
  std::u16string wide(byteLength > 0 ? static_cast<size_t>(byteLength) / 2 : 0, u'\0');
  std::memcpy(wide.data(), text, wide.size() * 2);  // the text may lie unaligned
  std::string converted;
  platform::WideToCodePage(GuessCodePage(wide), wide, converted);
  constexpr size_t kSpare = 90;
  auto buffer = std::make_unique<char[]>(converted.size() + kSpare);  // zero-filled, so NUL-terminated
  std::memcpy(buffer.get(), converted.data(), converted.size());
  outLength = static_cast<int>(converted.size());
  return buffer;
}

std::string DoubleToByteText(double value) {
  unsigned char bytes[8];
  std::memcpy(bytes, &value, sizeof bytes);
  std::string result;
  for (unsigned char b : bytes) {
    result.append(std::to_string(b));
    result.push_back(':');
  }
  return result;
}

// Fields are matched to bytes by their order alone, so an empty field still uses up its byte, and
// bytes without a field stay 0.
double ByteTextToDouble(std::string_view s) {
  unsigned char bytes[8] = {};
  size_t from = 0;
  for (unsigned char& b : bytes) {
    if (from >= s.size()) break;
    size_t colon = s.find(':', from);
    std::string_view field = s.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
    // After a last field without ":" this moves to the end, which stops the loop on its next turn.
    from = colon == std::string_view::npos ? s.size() : colon + 1;
    int64_t parsed = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), parsed);
    // Only a field that is a number from end to end counts; "12x" or a number too large for
    // int64_t leaves the byte 0. The value 496 is 0x1F0 and gives 240.
    if (error == std::errc() && end == field.data() + field.size()) b = static_cast<unsigned char>(parsed & 0xFF);
  }
  double value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::string Base64Encode(std::string_view bytes) {
  return EncodeGroups(bytes, kBase64Alphabet);
}

std::string Base64Decode(std::string_view text) {
  static const auto table = MakeDecodeTable(kBase64Alphabet);
  std::string result;
  result.reserve(text.size() / 4 * 3 + 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    std::string_view group = text.substr(i, 4);
    const uint32_t bits = GroupBits(group, table);
    // The third symbol is tested first, because a group without it holds one whole byte whatever
    // stands fourth. "YQ==" gives the bits 0x610000 and so the single byte "a".
    const size_t count = IsMissing(group, 2) ? 1 : IsMissing(group, 3) ? 2 : 3;
    for (size_t k = 0; k < count; ++k) result.push_back(static_cast<char>((bits >> (16 - 8 * k)) & 0xFF));
  }
  return result;
}

std::string EncodeStoredName(std::string_view plain) {
  return EncodeGroups(plain, kStoredNameAlphabet);
}

std::string DecodeStoredName(std::string_view encoded) {
  static const auto table = MakeDecodeTable(kStoredNameAlphabet);
  std::string result;
  for (size_t i = 0; i < encoded.size(); i += 4) {
    std::string_view group = encoded.substr(i, 4);
    const uint32_t bits = GroupBits(group, table);
    // With "a" stored as two symbols and "==", two are missing: the first byte is kept and the two
    // zero bytes after it are dropped. With "ab" one is missing, so the second byte stays even
    // when it is zero.
    const int missing = IsMissing(group, 1) + IsMissing(group, 2) + IsMissing(group, 3);
    for (size_t k = 0; k < 3; ++k) {
      const char byte = static_cast<char>((bits >> (16 - 8 * k)) & 0xFF);
      // A short group keeps its first byte (and its second without padding
      // beyond one symbol); trailing bytes are kept only when not zero.
      const bool always = missing == 0 || k == 0 || (missing == 1 && k == 1);
      if (always || byte != '\0') result.push_back(byte);
    }
  }
  return result;
}

// Decodes in one pass and does not look at its own output again, so "%2541" becomes "%41" and not
// "A".
std::string UrlPercentDecode(std::string_view s) {
  std::string result;
  result.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      result.push_back(s[i]);
      continue;
    }
    // The count includes the "%" itself: in "ab%4" two characters are left at the "%", too few for
    // an escape.
    if (s.size() - i < 3) {
      result.push_back('\0');
      break;
    }
    result.push_back(static_cast<char>(HexPairToByte(s.substr(i + 1, 2))));
    i += 2;
  }
  return result;
}

// Only blanks are touched, so escapes already in the text are not escaped a second time: "a%20b"
// stays as it is.
std::string EncodeSpaces(std::string_view s) {
  std::string result;
  result.reserve(s.size());
  for (char c : s) {
    if (c == ' ')
      result.append("%20");
    else
      result.push_back(c);
  }
  return result;
}

// Because "%" passes through, a value that already carries escapes keeps them: "a%3Db" comes out
// unchanged.
std::string FormEncodeValue(std::string_view s) {
  std::string result;
  result.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case ' ':
        result.push_back('+');
        break;
      case '\'':
        result.append("%27");
        break;
      case '(':
        result.append("%28");
        break;
      case ')':
        result.append("%29");
        break;
      case ',':
        result.append("%2C");
        break;
      case '<':
        result.append("%3C");
        break;
      case '=':
        result.append("%3D");
        break;
      case '>':
        result.append("%3E");
        break;
      case '[':
        result.append("%5B");
        break;
      case ']':
        result.append("%5D");
        break;
      default:
        result.push_back(c);
    }
  }
  return result;
}

}  // namespace vt::foundation
