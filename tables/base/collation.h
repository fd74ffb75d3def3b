// Locale ids and the locale-aware comparison and case mapping of 8-bit text
// that indexes, filters, SQL and the locale lists compare with.
//
// A locale is a 16-bit language id and a 16-bit sort id. Language 0 means no
// locale: byte-wise comparison, and case mapping as US English. Every
// routine is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::platform {
struct TCollation;
}  // namespace vt::platform

namespace vt::tables {

// sort × 65536 + language.
uint32_t MakeLocaleId(uint16_t language, uint16_t sort);
// ((sub × 1024) AND 0x3FFFF) OR (primary AND 0xFF): MakeLanguageId(9, 1) is 1033.
uint16_t MakeLanguageId(uint16_t primary, uint16_t sub);
// True when the platform has collation data for the locale.
bool IsInstalledLocale(uint32_t localeId);

// The sort id of the German phone-book order ("ü" files as "ue").
inline constexpr uint16_t kGermanPhoneBookSortId = 1;

// The version of the collation rules behind the locale, which an index
// built under it records: its order holds only while the version does. ""
// for language 0, whose byte order never changes, and for an unusable locale.
std::string CollationVersionText(uint16_t language, uint16_t sort);

// Compares two characters under the locale (accents ignored, case counts):
// -1, 0 or 1; -2 when the locale cannot be used. Language 0: byte order.
// Texts are UTF-8, so a byte above 127 on its own is no character: under a
// locale it compares as U+FFFD, after the letters.
int CompareChars(uint16_t language, uint16_t sort, char a, char b);

// Compares s1 and s2 under the locale, each over its first `length` bytes
// (its whole text when length is 0) and never past a zero byte. With a
// locale accents are ignored and case counts unless ignoreCase; -2 when the
// locale cannot be used. Language 0 compares bytes as unsigned values (after
// upper-casing both as US English with ignoreCase); bytes past a text's end
// count as zero. Result -1, 0 or 1.
int CompareTexts(uint16_t language, uint16_t sort, std::string_view s1, bool ignoreCase, size_t length,
                 std::string_view s2);

// CompareTexts of one locale with case counting, for code that compares
// many texts: the locale's collation is found once.
class TLocaleTexts {
 public:
  TLocaleTexts(uint16_t language, uint16_t sort);
  // CompareTexts(language, sort, s1, false, length, s2).
  int Compare(std::string_view s1, size_t length, std::string_view s2) const;
  // Compare(s1, width, s2) of two fields of `width` bytes, each text ending
  // at its first zero byte or the field's end: the form index keys hold.
  int CompareFields(const char* s1, const char* s2, size_t width) const;
  // A key of the text (up to its first zero byte) whose byte-wise order
  // (std::string_view's) is Compare's, for sorting many texts: under
  // language 0 the text itself (`key` views it; `room` is not used), under a
  // locale only for plain ASCII text whose order the locale's tables give
  // (made in `room`). False, both untouched, when there is none: Compare
  // then orders that text.
  bool SortKey(std::string_view text, std::string& room, std::string_view& key) const;

 private:
  uint16_t language_;
  uint16_t sort_;
  const platform::TCollation* collation_ = nullptr;
};

// Maps the text to upper or lower case in place under the locale (US English
// for language 0). A text that cannot be mapped is left as it is.
void UpperText(uint16_t language, uint16_t sort, std::string& text);
void LowerText(uint16_t language, uint16_t sort, std::string& text);
// UpperText of plain ASCII text under a locale whose letters pair as ASCII
// letters, written to `out` (text.size() bytes; may be text.data()); false,
// nothing written, when UpperText has to decide.
bool UpperAsciiText(uint16_t language, uint16_t sort, std::string_view text, char* out);

// Compares up to `count` bytes as unsigned values and stops at the first
// difference: 0 equal, 1 when p's byte is greater, -1 when smaller, signs
// swapped when descending. A null p gives 1.
int CompareBytes(const void* p, const void* q, uint16_t count, bool descending);

}  // namespace vt::tables
