/*
 * Compares and case-maps text either by bytes or through the platform's locale support. Language 0
 * comparisons are done here on unsigned bytes; other languages are packed with the sort into a
 * locale id and handed on. TLocaleTexts looks its collation up once, when constructed, and falls
 * back to CompareTexts if it holds none. Case mapping goes to the platform even for language 0, as
 * US English.
 */
#include "tables/base/collation.h"

#include <algorithm>
#include <cstring>

#include "platform/locale.h"

namespace vt::tables {
namespace {

// The text up to `length` bytes (all of it when 0), cut at a zero byte.
std::string_view Span(std::string_view text, size_t length) {
  // The limit comes first, so a zero byte beyond it plays no part. The result views the caller's
  // bytes.
  if (length != 0 && text.size() > length) text = text.substr(0, length);
  size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

unsigned char ByteAt(std::string_view text, size_t index) {
  return index < text.size() ? static_cast<unsigned char>(text[index]) : 0;
}

int CompareByteTexts(std::string_view s1, std::string_view s2, size_t length) {
  // For "ab" the length becomes 3, so against "abc" the last step compares 0 with 'c' and gives
  // -1.
  if (length == 0) {
    // Over s1 and its terminating zero: a longer s2 is greater.
    length = Span(s1, 0).size() + 1;
  }
  // The bytes both texts hold in one block comparison (memcmp orders bytes
  // as unsigned values); past a text's end its bytes count as zero.
  const size_t common = std::min({length, s1.size(), s2.size()});
  // An empty view may hold a null pointer, which memcmp must not get even for zero bytes.
  if (common > 0) {
    const int difference = std::memcmp(s1.data(), s2.data(), common);
    if (difference != 0) return difference < 0 ? -1 : 1;
  }
  for (size_t i = common; i < length; ++i) {
    // Past both ends only zeros would follow, so a large length costs no further steps.
    if (i >= s1.size() && i >= s2.size()) return 0;
    unsigned char a = ByteAt(s1, i);
    unsigned char b = ByteAt(s2, i);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

}  // namespace

uint32_t MakeLocaleId(uint16_t language, uint16_t sort) {
  return static_cast<uint32_t>(sort) * 65536u + language;
}

uint16_t MakeLanguageId(uint16_t primary, uint16_t sub) {
  // Sub 0x14 gives 0x5000, and with primary 0x0A the id is 0x500A. The cast keeps 16 bits, so just
  // the low six bits of sub count.
  return static_cast<uint16_t>(((static_cast<uint32_t>(sub) * 1024u) & 0x3FFFFu) | (primary & 0xFFu));
}

bool IsInstalledLocale(uint32_t localeId) {
  return platform::IsInstalledLocaleId(localeId);
}

std::string CollationVersionText(uint16_t language, uint16_t sort) {
  return language == 0 ? std::string() : platform::CollationVersion(MakeLocaleId(language, sort));
}

int CompareChars(uint16_t language, uint16_t sort, char a, char b) {
  if (language == 0) {
    auto x = static_cast<unsigned char>(a);
    auto y = static_cast<unsigned char>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return platform::CompareLocaleTexts(MakeLocaleId(language, sort), std::string_view(&a, 1), std::string_view(&b, 1),
                                      false);
}

int CompareTexts(uint16_t language, uint16_t sort, std::string_view s1, bool ignoreCase, size_t length,
                 std::string_view s2) {
  if (language != 0) {
    return platform::CompareLocaleTexts(MakeLocaleId(language, sort), Span(s1, length), Span(s2, length), ignoreCase);
  }
  if (!ignoreCase) return CompareByteTexts(s1, s2, length);
  // Works on copies, since UpperText maps in place. They end at a zero byte, whereas the
  // case-sensitive path above compares beyond one when given a length.
  std::string upper1(Span(s1, length));
  std::string upper2(Span(s2, length));
  UpperText(0, 0, upper1);
  UpperText(0, 0, upper2);
  return CompareByteTexts(upper1, upper2, length);
}

TLocaleTexts::TLocaleTexts(uint16_t language, uint16_t sort) : language_(language), sort_(sort) {
  if (language != 0) collation_ = platform::LocaleCollation(MakeLocaleId(language, sort), false);
}

int TLocaleTexts::Compare(std::string_view s1, size_t length, std::string_view s2) const {
  // Reached for language 0 and for a locale whose lookup gave no collation; CompareTexts tells the
  // two apart.
  if (collation_ == nullptr) return CompareTexts(language_, sort_, s1, false, length, s2);
  return platform::CompareCollatedTexts(*collation_, Span(s1, length), Span(s2, length));
}

int TLocaleTexts::CompareFields(const char* s1, const char* s2, size_t width) const {
  if (collation_ == nullptr) return Compare(std::string_view(s1, width), width, std::string_view(s2, width));
  return platform::CompareCollatedFields(*collation_, s1, s2, width);
}

// The key views either the caller's text or room, so that storage must stay unchanged while the
// key is used. Keys order only texts that both have one; other pairs need Compare.
bool TLocaleTexts::SortKey(std::string_view text, std::string& room, std::string_view& key) const {
  text = Span(text, 0);
  if (collation_ == nullptr) {
    if (language_ != 0) return false;
    key = text;
    return true;
  }
  if (!platform::AsciiCollationKey(*collation_, text, room)) return false;
  key = room;
  return true;
}

void UpperText(uint16_t language, uint16_t sort, std::string& text) {
  uint32_t localeId = language == 0 ? platform::kUsEnglishLocaleId : MakeLocaleId(language, sort);
  platform::UpperLocaleText(localeId, text);
}

bool UpperAsciiText(uint16_t language, uint16_t sort, std::string_view text, char* out) {
  uint32_t localeId = language == 0 ? platform::kUsEnglishLocaleId : MakeLocaleId(language, sort);
  return platform::UpperAsciiLocaleText(localeId, text, out);
}

void LowerText(uint16_t language, uint16_t sort, std::string& text) {
  uint32_t localeId = language == 0 ? platform::kUsEnglishLocaleId : MakeLocaleId(language, sort);
  platform::LowerLocaleText(localeId, text);
}

int CompareBytes(const void* p, const void* q, uint16_t count, bool descending) {
  // Tested before the direction is applied, so a null p gives 1 even when descending.
  if (p == nullptr) return 1;
  int result = 0;
  if (count > 0) {
    int difference = std::memcmp(p, q, count);
    // memcmp promises only a sign, so the result is brought to -1, 0 or 1 before it may be
    // negated.
    result = difference < 0 ? -1 : difference > 0 ? 1 : 0;
  }
  return descending ? -result : result;
}

}  // namespace vt::tables
