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
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt::platform {
namespace {

struct TCollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorCloser>;

}  // namespace

// A collator and, where the locale allows it, the order it gives plain
// ASCII texts as two tables: a text's primary weights (ranks of the
// characters, 0 for one the collator ignores) and, behind them, its case
// level (the rank of each character among those of its primary weight).
// The tables stand in for the collator only where no ASCII character
// expands, no contraction is made of ASCII characters alone, and where
// they agree with it over a set of probes; else every comparison goes to
// the collator. A contraction that starts with ASCII characters and goes on
// beyond ASCII (Swedish "a" and a combining ring) changes the weight of
// its ASCII start, so a compare decided on a character stands only when the
// text after it holds no non-ASCII byte within the longest such
// contraction's reach.
struct TCollation {
  TCollatorPtr collator;
  bool asciiTables = false;
  size_t contractionReach = 1;
  std::array<uint8_t, 128> primary{};
  std::array<uint8_t, 128> caseRank{};
};

namespace {

int IcuCompare(const UCollator* collator, std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                   static_cast<int32_t>(b.size()), &status);
  if (U_FAILURE(status)) return -2;
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

constexpr uint64_t kHighBits = 0x8080808080808080u;

uint64_t Word(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// TableCompare's answer for a text that is not plain ASCII.
constexpr int kNotAscii = 2;

bool IsAscii(char c) {
  return (static_cast<unsigned char>(c) & 0x80) == 0;
}

// True when the `reach` bytes of the text after `at` (fewer at its end)
// are ASCII: no contraction going beyond ASCII can then take in the
// character at `at`.
bool AsciiAfter(std::string_view text, size_t at, size_t reach) {
  const size_t end = std::min(text.size(), at + 1 + reach);
  for (size_t k = at + 1; k < end; ++k)
    if (!IsAscii(text[k])) return false;
  return true;
}

// AsciiAfter for a zero-ended text in a field of `width` bytes.
bool AsciiAfterInField(const char* field, size_t at, size_t width, size_t reach) {
  const size_t end = std::min(width, at + 1 + reach);
  for (size_t k = at + 1; k < end && field[k] != '\0'; ++k)
    if (!IsAscii(field[k])) return false;
  return true;
}

// The order of two texts by the tables from `start`, the first byte where
// they differ (or the shorter one's end), their shared bytes before it being
// plain ASCII; kNotAscii when a non-ASCII byte is met before the order is
// decided. Characters before the first differing byte weigh the same on
// both sides at every level (ASCII forms no contraction of its own), so the
// walk starts there; it stops at the first difference of primary weight.
// Only texts equal on every primary weight are walked to their ends and then
// compared by case.
int TableCompareFrom(const TCollation& collation, std::string_view a, std::string_view b, size_t start) {
  const size_t reach = collation.contractionReach;
  const auto& primary = collation.primary;
  // The next character of a text with a primary weight (or its end), or
  // npos after a non-ASCII byte. Characters the collator ignores have no
  // primary weight and no case.
  auto weighed = [&primary](std::string_view text, size_t at) {
    for (; at < text.size(); ++at) {
      if (!IsAscii(text[at])) return std::string_view::npos;
      if (primary[static_cast<unsigned char>(text[at])] != 0) break;
    }
    return at;
  };
  size_t i = start;
  size_t j = start;
  for (;;) {
    i = weighed(a, i);
    j = weighed(b, j);
    if (i == std::string_view::npos || j == std::string_view::npos) return kNotAscii;
    if (i == a.size() || j == b.size()) {
      if (i == a.size() && j == b.size()) break;
      // The longer text's next weight decides, unless a contraction beyond
      // ASCII takes it in.
      if (i != a.size()) return AsciiAfter(a, i, reach) ? 1 : kNotAscii;
      return AsciiAfter(b, j, reach) ? -1 : kNotAscii;
    }
    const uint8_t x = primary[static_cast<unsigned char>(a[i])];
    const uint8_t y = primary[static_cast<unsigned char>(b[j])];
    if (x != y) return AsciiAfter(a, i, reach) && AsciiAfter(b, j, reach) ? (x < y ? -1 : 1) : kNotAscii;
    ++i;
    ++j;
  }
  // Equal primary weights and both texts plain ASCII: case decides.
  i = start;
  j = start;
  for (;;) {
    while (i < a.size() && primary[static_cast<unsigned char>(a[i])] == 0) ++i;
    while (j < b.size() && primary[static_cast<unsigned char>(b[j])] == 0) ++j;
    if (i == a.size() || j == b.size()) return 0;  // both ends: the primary walk met them together
    const uint8_t x = collation.caseRank[static_cast<unsigned char>(a[i++])];
    const uint8_t y = collation.caseRank[static_cast<unsigned char>(b[j++])];
    if (x != y) return x < y ? -1 : 1;
  }
}

// The order of two texts by the tables, or kNotAscii (TableCompareFrom).
int TableCompare(const TCollation& collation, std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  size_t start = 0;
  uint64_t high = 0;
  bool differ = false;
  for (; start + 8 <= common; start += 8) {
    const uint64_t word = Word(a.data() + start);
    const uint64_t other = Word(b.data() + start);
    if (word != other) {
      if constexpr (std::endian::native == std::endian::little) {
        // The bytes before the first differing one, from the difference's
        // lowest bit.
        const auto same = static_cast<size_t>(std::countr_zero(word ^ other) / 8);
        high |= word & ((uint64_t{1} << (same * 8)) - 1);
        start += same;
        differ = true;
      }
      break;
    }
    high |= word;
  }
  if (!differ)
    for (; start < common && a[start] == b[start]; ++start) high |= static_cast<unsigned char>(a[start]);
  if ((high & kHighBits) != 0) return kNotAscii;
  return TableCompareFrom(collation, a, b, start);
}

// True when an ASCII character expands to more than one weight, ASCII
// characters form a contraction (Danish "aa", Czech "ch"), or digits
// compare as numbers: the tables cannot then stand in for the collator.
// Else `reach` is how many characters may follow an ASCII character within
// one contraction (at least 1).
bool AsciiBeyondTables(const UCollator* collator, size_t& reach) {
  reach = 1;
  UErrorCode status = U_ZERO_ERROR;
  if (ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF || U_FAILURE(status)) return true;
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator, contractions, expansions, true, &status);
  bool found = U_FAILURE(status);
  for (UChar32 c = 0; c < 0x80 && !found; ++c) found = uset_contains(expansions, c) != 0;
  std::array<UChar, 256> item{};
  for (int32_t i = 0; i < uset_getItemCount(contractions) && !found; ++i) {
    UChar32 start = 0;
    UChar32 end = 0;
    status = U_ZERO_ERROR;
    const int32_t length =
        uset_getItem(contractions, i, &start, &end, item.data(), static_cast<int32_t>(item.size()), &status);
    if (U_FAILURE(status)) {
      found = true;
    } else if (length == 0) {
      found = start < 0x80;
    } else {
      // One with a character beyond ASCII never forms in ASCII text.
      found = std::all_of(item.begin(), item.begin() + length, [](UChar c) { return c < 0x80; });
      if (item[0] < 0x80) {
        const auto characters = static_cast<size_t>(
            std::count_if(item.begin(), item.begin() + length, [](UChar c) { return !U16_IS_TRAIL(c); }));
        reach = std::max(reach, characters - 1);
      }
    }
  }
  uset_close(contractions);
  uset_close(expansions);
  return found;
}

// Texts the tables must order as the collator does before they are used:
// the empty text, single characters and pairs of letters of both cases,
// digits, punctuation, a blank and a character the collator ignores.
std::vector<std::string> TableProbes() {
  std::vector<std::string> probes{""};
  const std::string alphabet = std::string("aAbBzZ09 -./_~") + '\x01';
  for (char c : alphabet) probes.emplace_back(1, c);
  for (char c : alphabet)
    for (char d : alphabet) probes.push_back(std::string{c, d});
  return probes;
}

// Fills the tables from single-character comparisons and keeps them when
// they order the probes as the collator does.
void MakeAsciiTables(TCollation& collation, bool ignoreCase) {
  const UCollator* full = collation.collator.get();
  if (AsciiBeyondTables(full, collation.contractionReach)) return;
  UErrorCode status = U_ZERO_ERROR;
  TCollatorPtr primaryOnly(ucol_clone(full, &status));
  if (U_FAILURE(status) || !primaryOnly) return;
  ucol_setAttribute(primaryOnly.get(), UCOL_CASE_LEVEL, UCOL_OFF, &status);
  if (U_FAILURE(status)) return;
  auto text = [](int c) { return std::string(1, static_cast<char>(c)); };
  std::array<int, 128> order{};
  for (int c = 0; c < 128; ++c) order[static_cast<size_t>(c)] = c;
  auto sortBy = [&](const UCollator* collator, auto begin, auto end) {
    std::stable_sort(begin, end, [&](int x, int y) { return IcuCompare(collator, text(x), text(y)) < 0; });
  };
  sortBy(primaryOnly.get(), order.begin(), order.end());
  uint8_t rank = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const int c = order[i];
    if (IcuCompare(primaryOnly.get(), text(c), "") == 0) continue;  // ignored: rank 0
    if (rank == 0 || IcuCompare(primaryOnly.get(), text(order[i - 1]), text(c)) != 0) ++rank;
    collation.primary[static_cast<size_t>(c)] = rank;
  }
  // Within one primary weight the full collator orders by case.
  for (auto first = order.begin(); first != order.end();) {
    const uint8_t weight = collation.primary[static_cast<size_t>(*first)];
    auto last =
        std::find_if(first, order.end(), [&](int c) { return collation.primary[static_cast<size_t>(c)] != weight; });
    if (weight != 0) {
      sortBy(full, first, last);
      uint8_t caseRank = 0;
      for (auto at = first; at != last; ++at) {
        if (at != first && IcuCompare(full, text(*(at - 1)), text(*at)) != 0) ++caseRank;
        collation.caseRank[static_cast<size_t>(*at)] = caseRank;
      }
    }
    first = last;
  }
  if (ignoreCase) collation.caseRank.fill(0);
  // Both orders are total, so they agree when the tables order each pair
  // of neighbours in the collator's order of the probes as it does.
  std::vector<std::string> probes = TableProbes();
  std::stable_sort(probes.begin(), probes.end(),
                   [&](const std::string& a, const std::string& b) { return IcuCompare(full, a, b) < 0; });
  for (size_t i = 1; i < probes.size(); ++i) {
    if (TableCompare(collation, probes[i - 1], probes[i]) != IcuCompare(full, probes[i - 1], probes[i])) return;
  }
  collation.asciiTables = true;
}

// One collation per (locale id, ignore case); kept for the life of the
// process, since every table of a locale compares through it. Each thread
// remembers the last one it asked for, so comparisons in a row under one
// locale take no lock.
class TCollatorCache {
 public:
  const TCollation* Get(uint32_t localeId, bool ignoreCase) {
    thread_local const TCollation* last = nullptr;
    thread_local uint32_t lastId = 0;
    thread_local bool lastIgnoreCase = false;
    if (last != nullptr && lastId == localeId && lastIgnoreCase == ignoreCase) return last;
    std::lock_guard<std::mutex> guard(lock_);
    auto key = std::make_pair(localeId, ignoreCase);
    auto found = collators_.find(key);
    if (found == collators_.end()) {
      std::unique_ptr<TCollation> collation = Make(localeId, ignoreCase);
      if (!collation) return nullptr;
      found = collators_.emplace(key, std::move(collation)).first;
    }
    last = found->second.get();
    lastId = localeId;
    lastIgnoreCase = ignoreCase;
    return last;
  }

 private:
  static std::unique_ptr<TCollation> Make(uint32_t localeId, bool ignoreCase) {
    std::string name = LocaleNameForId(localeId);
    if (name.empty()) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    auto collation = std::make_unique<TCollation>();
    collation->collator.reset(ucol_open(name.c_str(), &status));
    if (U_FAILURE(status)) return nullptr;
    UCollator* collator = collation->collator.get();
    // Primary strength ignores accents; the case level brings case back
    // unless it is to be ignored. Punctuation stays significant.
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, &status);
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (U_FAILURE(status)) return nullptr;
    MakeAsciiTables(*collation, ignoreCase);
    return collation;
  }

  std::mutex lock_;
  std::map<std::pair<uint32_t, bool>, std::unique_ptr<TCollation>> collators_;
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
// True when no byte of the text has its high bit set; eight bytes a step.
bool IsAsciiText(std::string_view text) {
  uint64_t high = 0;
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) high |= Word(text.data() + at);
  for (; at < text.size(); ++at) high |= static_cast<unsigned char>(text[at]);
  return (high & kHighBits) == 0;
}

// Maps the letters of plain ASCII text to the other case, eight bytes a
// step: a byte's high bit after adding (0x80 - first letter) tells it is at
// least the first letter, after adding (0x80 - last letter - 1) that it is
// past the last one. No sum leaves its byte, since every byte is below 0x80.
// `out` may be `text` itself.
void MapAsciiCase(const char* text, size_t length, char* out, bool upper) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  const uint64_t first = kOnes * static_cast<uint8_t>(0x80 - (upper ? 'a' : 'A'));
  const uint64_t past = kOnes * static_cast<uint8_t>(0x80 - (upper ? 'z' : 'Z') - 1);
  auto map = [&](uint64_t word) {
    const uint64_t letters = (word + first) & ~(word + past) & kHighBits;
    return word ^ (letters >> 2);  // 0x80 >> 2 is the case bit 0x20
  };
  size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    const uint64_t word = map(Word(text + at));
    std::memcpy(out + at, &word, sizeof word);
  }
  if (at < length) {
    uint64_t word = 0;
    std::memcpy(&word, text + at, length - at);
    word = map(word);
    std::memcpy(out + at, &word, length - at);
  }
}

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
  if (entry->asciiLettersPair && IsAsciiText(text)) {
    MapAsciiCase(text.data(), text.size(), text.data(), upper);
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
  const TCollation* collation = Collators().Get(localeId, ignoreCase);
  if (collation == nullptr) return -2;
  return CompareCollatedTexts(*collation, a, b);
}

const TCollation* LocaleCollation(uint32_t localeId, bool ignoreCase) {
  return Collators().Get(localeId, ignoreCase);
}

int CompareCollatedTexts(const TCollation& collation, std::string_view a, std::string_view b) {
  if (collation.asciiTables) {
    const int result = TableCompare(collation, a, b);
    if (result != kNotAscii) return result;
  }
  return IcuCompare(collation.collator.get(), a, b);
}

int CompareCollatedFields(const TCollation& collation, const char* a, const char* b, size_t width) {
  // One pass over the shared bytes finds where the texts part and whether
  // they end together before that; the bytes after the parting are read
  // only to find each text's end.
  size_t at = 0;
  bool ascii = true;
#if defined(__SSE2__)
  // 16 bytes at a time, as bit masks: where the bytes part or a's byte is
  // zero, and which of a's bytes are not ASCII.
  const __m128i zero = _mm_setzero_si128();
  for (; at + 16 <= width; at += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
    const auto same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    const auto zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)));
    const auto high = static_cast<uint32_t>(_mm_movemask_epi8(x));
    const uint32_t stop = (~same | zeros) & 0xFFFFu;
    if (stop == 0) {
      ascii = ascii && high == 0;
      continue;
    }
    const int place = std::countr_zero(stop);
    // A zero on both sides before any parting: the texts end together.
    if ((same >> place & 1u) != 0) return 0;
    ascii = ascii && (high & ((1u << place) - 1)) == 0;
    at += static_cast<size_t>(place);
    break;
  }
#endif
  for (; at < width && a[at] == b[at]; ++at) {
    if (a[at] == '\0') return 0;
    ascii = ascii && IsAscii(a[at]);
  }
  if (at == width) return 0;
  // Most texts part on two characters of different primary weight: that
  // decides, as in TableCompareFrom, without finding either text's end.
  if (collation.asciiTables && ascii) {
    const auto x = static_cast<unsigned char>(a[at]);
    const auto y = static_cast<unsigned char>(b[at]);
    if (x != 0 && y != 0 && IsAscii(a[at]) && IsAscii(b[at])) {
      const uint8_t weightA = collation.primary[x];
      const uint8_t weightB = collation.primary[y];
      if (weightA != 0 && weightB != 0 && weightA != weightB &&
          AsciiAfterInField(a, at, width, collation.contractionReach) &&
          AsciiAfterInField(b, at, width, collation.contractionReach))
        return weightA < weightB ? -1 : 1;
    }
  }
  auto text = [at, width](const char* field) {
    const void* end = std::memchr(field + at, 0, width - at);
    return std::string_view(field, end == nullptr ? width : static_cast<size_t>(static_cast<const char*>(end) - field));
  };
  const std::string_view textA = text(a);
  const std::string_view textB = text(b);
  if (collation.asciiTables && ascii) {
    const int result = TableCompareFrom(collation, textA, textB, at);
    if (result != kNotAscii) return result;
  }
  return IcuCompare(collation.collator.get(), textA, textB);
}

bool AsciiCollationKey(const TCollation& collation, std::string_view text, std::string& key) {
  if (!collation.asciiTables || !IsAsciiText(text)) return false;
  // The primary weights of the weighed characters, a zero (below every
  // weight: a text whose weights begin another's sorts first), then their
  // case ranks, which decide only between texts of equal weights and so of
  // as many weighed characters: TableCompare's two walks, laid end to end.
  key.resize(text.size() * 2 + 1);
  char* weights = key.data();
  for (char c : text) {
    const uint8_t weight = collation.primary[static_cast<unsigned char>(c)];
    *weights = static_cast<char>(weight);
    weights += weight != 0;
  }
  *weights++ = '\0';
  char* ranks = weights;
  for (char c : text) {
    const auto at = static_cast<unsigned char>(c);
    *ranks = static_cast<char>(collation.caseRank[at]);
    ranks += collation.primary[at] != 0;
  }
  key.resize(static_cast<size_t>(ranks - key.data()));
  return true;
}

bool UpperLocaleText(uint32_t localeId, std::string& text) {
  return MapCase(localeId, text, true);
}

bool LowerLocaleText(uint32_t localeId, std::string& text) {
  return MapCase(localeId, text, false);
}

bool UpperAsciiLocaleText(uint32_t localeId, std::string_view text, char* out) {
  const TCaseMap* entry = CaseMapFor(localeId == 0 ? kUsEnglishLocaleId : localeId);
  if (entry == nullptr || !entry->asciiLettersPair || !IsAsciiText(text)) return false;
  MapAsciiCase(text.data(), text.size(), out, true);
  return true;
}

namespace {

// The version of a locale's rules from a collator set as the comparing
// ones are, without building their ASCII tables: a table asks for it on
// every create and open, often before (or without) comparing anything.
std::string ReadCollationVersion(uint32_t localeId) {
  std::string name = LocaleNameForId(localeId);
  if (name.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  TCollatorPtr collator(ucol_open(name.c_str(), &status));
  if (U_FAILURE(status) || !collator) return {};
  ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_PRIMARY, &status);
  ucol_setAttribute(collator.get(), UCOL_CASE_LEVEL, UCOL_ON, &status);
  ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  if (U_FAILURE(status)) return {};
  UVersionInfo version;
  ucol_getVersion(collator.get(), version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  return text;
}

}  // namespace

std::string CollationVersion(uint32_t localeId) {
  // The rules cannot change while the process runs: one answer a locale.
  static std::mutex lock;
  static std::map<uint32_t, std::string> versions;
  std::lock_guard<std::mutex> guard(lock);
  auto found = versions.find(localeId);
  if (found == versions.end()) found = versions.emplace(localeId, ReadCollationVersion(localeId)).first;
  return found->second;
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
