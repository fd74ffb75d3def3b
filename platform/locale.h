// Locale service: locale-aware comparison, case mapping and locale format
// data over ICU, addressed by numeric locale ids.
//
// A locale id is sort id × 65536 + language id, the language id being a
// primary language in the low 10 bits and a sub-language above it (1033 is
// US English, 1031 German, 1049 Russian; 0x10407 German with the phone-book
// order). Texts are 8-bit strings holding UTF-8; an ill-formed byte compares
// as U+FFFD and passes through case mapping unchanged.
//
// All functions are thread-safe. Collators are built once per locale and
// shared; ICU allows concurrent comparisons on one collator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {

inline constexpr uint32_t kUsEnglishLocaleId = 1033;

// ICU's name for a locale id ("de_DE@collation=phonebook" for 0x10407),
// "" when the id names no locale.
std::string LocaleNameForId(uint32_t localeId);

// True when the id names a locale for which ICU has collation data of its own
// or a parent's (not merely the root fallback).
bool IsInstalledLocaleId(uint32_t localeId);

// The locale id of the user's default locale (from the environment), or
// kUsEnglishLocaleId when that has no id.
uint32_t UserLocaleId();

// Compares two texts under the locale, ignoring non-spacing marks (accents)
// and treating punctuation as ordinary symbols; case is a difference unless
// ignoreCase. Returns -1, 0 or 1; -2 when the locale's collator cannot be made.
int CompareLocaleTexts(uint32_t localeId, std::string_view a, std::string_view b, bool ignoreCase);

// A locale's collation, for code that compares many texts under one locale:
// found once instead of at every comparison. It lives as long as the
// process; null when the locale's collator cannot be made.
struct TCollation;
const TCollation* LocaleCollation(uint32_t localeId, bool ignoreCase);
// CompareLocaleTexts under a collation found before.
int CompareCollatedTexts(const TCollation& collation, std::string_view a, std::string_view b);
// CompareCollatedTexts of the texts two fields of `width` bytes hold, each
// ending at its first zero byte or at the field's end (the bytes after a
// zero are not part of it): the form index keys keep texts in.
int CompareCollatedFields(const TCollation& collation, const char* a, const char* b, size_t width);
// A sort key of plain ASCII text under a collation whose order of such text
// its own tables give: two keys compare byte-wise (as std::string does) as
// CompareCollatedTexts compares their texts, so a sort of many texts makes
// each key once instead of walking the text at every comparison. False, the
// key untouched, for a text with a byte beyond ASCII or a collation that
// leaves its ASCII order to the collator.
bool AsciiCollationKey(const TCollation& collation, std::string_view text, std::string& key);

// Maps the text to upper or lower case under the locale. The length may
// change (a few characters map to two). False when ICU fails; the text is
// then unchanged.
bool UpperLocaleText(uint32_t localeId, std::string& text);
bool LowerLocaleText(uint32_t localeId, std::string& text);
// UpperLocaleText without a string of its own, for plain ASCII text under a
// locale that maps ASCII letters to ASCII letters (every locale but the
// Turkic ones): writes the mapped text's text.size() bytes to `out` (which
// may be text.data()) and answers true. False, nothing written, for any
// other text or locale: UpperLocaleText decides those.
bool UpperAsciiLocaleText(uint32_t localeId, std::string_view text, char* out);

// Version of the collation rules ICU applies for the locale, as dotted
// decimal ("153.112.0.0"). An index built under one version may be out of
// order under another, so table files record it. "" when unavailable.
std::string CollationVersion(uint32_t localeId);

// Formats of a locale, without user overrides. A field the locale does not
// provide stays empty (numbers: -1), for the caller's own fallback.
struct TLocaleFormatData {
  std::string currencySymbol;
  int currencyFormat = -1;          // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  int negativeCurrencyFormat = -1;  // 0 "($1)", 1 "-$1", 5 "-1$", 8 "-1 $", 9 "-$ 1"
  std::string thousandsSeparator;
  std::string decimalSeparator;
  int currencyDecimals = -1;
  std::string dateSeparator;
  std::string shortDateFormat;  // patterns in ICU's letters: "d.M.yy"
  std::string longDateFormat;
  std::string timeSeparator;
  std::string amText;
  std::string pmText;
  bool hourLeadingZero = false;
  bool twelveHourClock = false;
  std::vector<std::string> shortMonthNames;  // January first; empty when absent
  std::vector<std::string> longMonthNames;
  std::vector<std::string> shortDayNames;  // Sunday first
  std::vector<std::string> longDayNames;
};

// Fills `data` for the locale. False when the id names no locale.
bool ReadLocaleFormatData(uint32_t localeId, TLocaleFormatData& data);

}  // namespace vt::platform
