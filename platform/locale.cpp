#include "platform/locale.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace vt::platform {
namespace {

struct TCollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorCloser>;

// One collator per (locale id, ignore case); kept for the life of the
// process, since every table of a locale compares through it.
class TCollatorCache {
 public:
  const UCollator* Get(uint32_t localeId, bool ignoreCase) {
    std::lock_guard<std::mutex> guard(lock_);
    auto key = std::make_pair(localeId, ignoreCase);
    auto found = collators_.find(key);
    if (found != collators_.end()) return found->second.get();
    TCollatorPtr collator = Make(localeId, ignoreCase);
    const UCollator* result = collator.get();
    if (collator) collators_.emplace(key, std::move(collator));
    return result;
  }

 private:
  static TCollatorPtr Make(uint32_t localeId, bool ignoreCase) {
    std::string name = LocaleNameForId(localeId);
    if (name.empty()) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    TCollatorPtr collator(ucol_open(name.c_str(), &status));
    if (U_FAILURE(status)) return nullptr;
    // Primary strength ignores accents; the case level brings case back
    // unless it is to be ignored. Punctuation stays significant.
    ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_PRIMARY, &status);
    ucol_setAttribute(collator.get(), UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, &status);
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (U_FAILURE(status)) return nullptr;
    return collator;
  }

  std::mutex lock_;
  std::map<std::pair<uint32_t, bool>, TCollatorPtr> collators_;
};

TCollatorCache& Collators() {
  static TCollatorCache cache;
  return cache;
}

const std::set<std::string>& AvailableLanguages() {
  static const std::set<std::string> languages = [] {
    std::set<std::string> result;
    int32_t count = uloc_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
      char language[ULOC_LANG_CAPACITY];
      UErrorCode status = U_ZERO_ERROR;
      uloc_getLanguage(uloc_getAvailable(i), language, sizeof language, &status);
      if (U_SUCCESS(status)) result.insert(language);
    }
    return result;
  }();
  return languages;
}

std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::vector<std::string> Names(const icu::UnicodeString* names, int32_t count, int32_t first, int32_t wanted) {
  std::vector<std::string> out;
  if (names == nullptr || count < first + wanted) return out;
  for (int32_t i = first; i < first + wanted; ++i) out.push_back(Utf8(names[i]));
  return out;
}

std::string Pattern(icu::DateFormat* format) {
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format);
  if (simple == nullptr) return {};
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return Utf8(pattern);
}

// The first character of a pattern that is neither a pattern letter nor
// inside quotes, nor a blank: the separator between its fields.
std::string FirstSeparator(const std::string& pattern) {
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && !std::isalpha(static_cast<unsigned char>(c)) && c != ' ') {
      return std::string(1, c);
    }
  }
  return {};
}

// Reads the placement of the currency sign from a currency pattern such as
// "¤#,##0.00" or "#,##0.00 ¤" (a no-break space between number and sign).
void ReadCurrencyPlacement(const icu::UnicodeString& pattern, TLocaleFormatData& data) {
  constexpr char16_t kSign = 0x00A4;
  int32_t end = pattern.indexOf(u';');
  icu::UnicodeString positive = end < 0 ? pattern : icu::UnicodeString(pattern, 0, end);
  int32_t sign = positive.indexOf(kSign);
  int32_t digit = -1;
  for (int32_t i = 0; i < positive.length() && digit < 0; ++i) {
    if (positive[i] == u'#' || positive[i] == u'0') digit = i;
  }
  if (sign < 0 || digit < 0) return;
  bool before = sign < digit;
  int32_t neighbour = before ? sign + 1 : sign - 1;
  bool spaced = neighbour >= 0 && neighbour < positive.length() && u_charType(positive[neighbour]) == U_SPACE_SEPARATOR;
  data.currencyFormat = before ? (spaced ? 2 : 0) : (spaced ? 3 : 1);
  data.negativeCurrencyFormat = before ? (spaced ? 9 : 1) : (spaced ? 8 : 5);
}

struct TCaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};
using TCaseMapPtr = std::unique_ptr<UCaseMap, TCaseMapCloser>;

struct TCaseMap {
  TCaseMapPtr map;
  // The Turkic languages map i and I to a dotted capital and a dotless
  // small letter; every other language maps ASCII letters to ASCII letters.
  bool asciiLettersPair = true;
};

// Opening a case map loads the locale's data, which costs far more than
// mapping one word; text-index upkeep maps every word it sees. Each thread
// keeps the maps it opened, so no lock is taken on the way.
const TCaseMap* CaseMapFor(uint32_t localeId) {
  thread_local std::map<uint32_t, TCaseMap> maps;
  auto found = maps.find(localeId);
  if (found != maps.end()) return &found->second;
  std::string name = LocaleNameForId(localeId);
  UErrorCode status = U_ZERO_ERROR;
  TCaseMap entry;
  entry.map.reset(ucasemap_open(name.c_str(), 0, &status));
  if (U_FAILURE(status) || !entry.map) return nullptr;
  const std::string language = name.substr(0, name.find_first_of("_-@"));
  entry.asciiLettersPair = language != "tr" && language != "az";
  return &maps.emplace(localeId, std::move(entry)).first->second;
}

bool MapCase(uint32_t localeId, std::string& text, bool upper) {
  const TCaseMap* entry = CaseMapFor(localeId == 0 ? kUsEnglishLocaleId : localeId);
  if (entry == nullptr) return false;
  // Plain ASCII text (keys of URLs and names) maps letter by letter as the
  // case map would map it, without a pass through the case map.
  if (entry->asciiLettersPair &&
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const char from = upper ? 'a' : 'A';
    for (char& c : text)
      if (c >= from && c <= from + 25) c = static_cast<char>(c ^ 0x20);
    return true;
  }
  const UCaseMap* map = entry->map.get();
  UErrorCode status = U_ZERO_ERROR;
  std::string out(text.size() * 3 + 4, '\0');
  auto run = [&](std::string& target) {
    status = U_ZERO_ERROR;
    return upper ? ucasemap_utf8ToUpper(map, target.data(), static_cast<int32_t>(target.size()), text.data(),
                                        static_cast<int32_t>(text.size()), &status)
                 : ucasemap_utf8ToLower(map, target.data(), static_cast<int32_t>(target.size()), text.data(),
                                        static_cast<int32_t>(text.size()), &status);
  };
  int32_t length = run(out);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(length), '\0');
    length = run(out);
  }
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(length));
  text = std::move(out);
  return true;
}

constexpr uint32_t kGermanPrimary = 0x07;
constexpr uint32_t kGermanPhoneBookSort = 1;
constexpr uint32_t kInvariantPrimary = 0x7F;

std::string IcuNameForId(uint32_t localeId) {
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uloc_getLocaleForLCID(localeId, name, sizeof name, &status);
  if (U_FAILURE(status) || length <= 0) return {};
  return std::string(name, static_cast<size_t>(length));
}

}  // namespace

std::string LocaleNameForId(uint32_t localeId) {
  if ((localeId & 0x3FF) == 0) return {};
  uint32_t sortId = localeId >> 16;
  std::string name = IcuNameForId(localeId);
  if (sortId == 0) return name;
  // ICU knows the phone-book order only for Germany itself; every German
  // locale with sort 1 gets it, on top of its own region.
  if (sortId == kGermanPhoneBookSort && (localeId & 0x3FF) == kGermanPrimary &&
      name.find("collation=") == std::string::npos) {
    std::string plain = IcuNameForId(localeId & 0xFFFF);
    return plain.empty() ? plain : plain + "@collation=phonebook";
  }
  return name;
}

bool IsInstalledLocaleId(uint32_t localeId) {
  std::string name = LocaleNameForId(localeId);
  if (name.empty()) return false;
  char language[ULOC_LANG_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(name.c_str(), language, sizeof language, &status);
  return U_SUCCESS(status) && AvailableLanguages().count(language) > 0;
}

uint32_t UserLocaleId() {
  uint32_t id = uloc_getLCID(uloc_getDefault());
  // The POSIX locale maps to the invariant language, which collates as root.
  if ((id & 0x3FF) == 0 || (id & 0x3FF) == kInvariantPrimary) return kUsEnglishLocaleId;
  return id;
}

int CompareLocaleTexts(uint32_t localeId, std::string_view a, std::string_view b, bool ignoreCase) {
  const UCollator* collator = Collators().Get(localeId, ignoreCase);
  if (collator == nullptr) return -2;
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult result = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                             static_cast<int32_t>(b.size()), &status);
  if (U_FAILURE(status)) return -2;
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

bool UpperLocaleText(uint32_t localeId, std::string& text) {
  return MapCase(localeId, text, true);
}

bool LowerLocaleText(uint32_t localeId, std::string& text) {
  return MapCase(localeId, text, false);
}

std::string CollationVersion(uint32_t localeId) {
  const UCollator* collator = Collators().Get(localeId, false);
  if (collator == nullptr) return {};
  UVersionInfo version;
  ucol_getVersion(collator, version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  return text;
}

bool ReadLocaleFormatData(uint32_t localeId, TLocaleFormatData& data) {
  std::string name = LocaleNameForId(localeId);
  if (name.empty()) return false;
  icu::Locale locale(name.c_str());
  data = TLocaleFormatData{};

  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(locale, status);
  if (U_SUCCESS(status)) {
    data.currencySymbol = Utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
    data.thousandsSeparator = Utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
    data.decimalSeparator = Utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  }
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> currency(icu::NumberFormat::createCurrencyInstance(locale, status));
  if (U_SUCCESS(status)) {
    data.currencyDecimals = currency->getMaximumFractionDigits();
    if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(currency.get())) {
      icu::UnicodeString pattern;
      decimal->toPattern(pattern);
      ReadCurrencyPlacement(pattern, data);
    }
  }

  std::unique_ptr<icu::DateFormat> shortDate(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  std::unique_ptr<icu::DateFormat> longDate(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
  std::unique_ptr<icu::DateFormat> shortTime(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  data.shortDateFormat = Pattern(shortDate.get());
  data.longDateFormat = Pattern(longDate.get());
  data.dateSeparator = FirstSeparator(data.shortDateFormat);
  std::string timePattern = Pattern(shortTime.get());
  data.timeSeparator = FirstSeparator(timePattern);
  data.hourLeadingZero = timePattern.find("HH") != std::string::npos || timePattern.find("hh") != std::string::npos;
  data.twelveHourClock = timePattern.find_first_of("hK") != std::string::npos;

  status = U_ZERO_ERROR;
  icu::DateFormatSymbols dateSymbols(locale, status);
  if (U_SUCCESS(status)) {
    int32_t count = 0;
    const icu::UnicodeString* amPm = dateSymbols.getAmPmStrings(count);
    if (count >= 2) {
      data.amText = Utf8(amPm[0]);
      data.pmText = Utf8(amPm[1]);
    }
    const icu::UnicodeString* names = dateSymbols.getShortMonths(count);
    data.shortMonthNames = Names(names, count, 0, 12);
    names = dateSymbols.getMonths(count);
    data.longMonthNames = Names(names, count, 0, 12);
    // Weekday arrays start with an unused entry; Sunday is 1.
    names = dateSymbols.getShortWeekdays(count);
    data.shortDayNames = Names(names, count, 1, 7);
    names = dateSymbols.getWeekdays(count);
    data.longDayNames = Names(names, count, 1, 7);
  }
  return true;
}

}  // namespace vt::platform
