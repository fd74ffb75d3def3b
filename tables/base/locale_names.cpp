/*
 * Turns the names that stand for a collation into the numbers the collator takes, and back into
 * positions in the locale list. A constant table of names and id parts is expanded once into the
 * list, and the lookups scan that list from the front, so the first match wins. The sort orders
 * hang on a locale's position rather than on its id: an id is first looked up as a position, and
 * the position decides which order names exist. Unknown input never throws; it ends as false, 0,
 * -1 or the default order alone.
 */
#include "tables/base/locale_names.h"

#include "platform/locale.h"
#include "tables/base/collation.h"

namespace vt::tables {
namespace {

// One row of the table below. The name points at a string literal, which lets the whole table be
// constexpr; the two numbers are joined into the id when the list is built.
struct TLocaleSeed {
  const char* name;
  uint16_t primary;
  uint16_t sub;
};

// The order of rows is part of the contract: positions are handed out by GetLocaleIndex, and the
// German rows are found by position alone. The second number keeps locales apart that share the
// first, as Croatian and both Serbian rows do with 0x1A. Names are matched as spelled here, so a
// respelled row no longer answers to its old name.
constexpr TLocaleSeed kLocaleSeeds[] = {
    {"ANSI Standard", 0x00, 0x00},
    {"Afrikaans", 0x36, 0x01},
    {"Albanian", 0x1C, 0x01},
    {"Arabic (Saudi Arabia)", 0x01, 0x01},
    {"Arabic (Iraq)", 0x01, 0x02},
    {"Arabic (Egypt)", 0x01, 0x03},
    {"Arabic (Libya)", 0x01, 0x04},
    {"Arabic (Algeria)", 0x01, 0x05},
    {"Arabic (Morocco)", 0x01, 0x06},
    {"Arabic (Tunisia)", 0x01, 0x07},
    {"Arabic (Oman)", 0x01, 0x08},
    {"Arabic (Yemen)", 0x01, 0x09},
    {"Arabic (Syria)", 0x01, 0x0A},
    {"Arabic (Jordan)", 0x01, 0x0B},
    {"Arabic (Lebanon)", 0x01, 0x0C},
    {"Arabic (Kuwait)", 0x01, 0x0D},
    {"Arabic (U.A.E)", 0x01, 0x0E},
    {"Arabic (Bahrain)", 0x01, 0x0F},
    {"Arabic (Qatar)", 0x01, 0x10},
    {"Basque", 0x2D, 0x01},
    {"Belarusian", 0x23, 0x01},
    {"Bulgarian", 0x02, 0x01},
    {"Catalan", 0x03, 0x01},
    {"Croatian", 0x1A, 0x01},
    {"Czech", 0x05, 0x01},
    {"Danish", 0x06, 0x01},
    {"Dutch (Standard)", 0x13, 0x01},
    {"Dutch (Belgian)", 0x13, 0x02},
    {"English (USA)", 0x09, 0x01},
    {"English (UK)", 0x09, 0x02},
    {"English (Australian)", 0x09, 0x03},
    {"English (Canadian)", 0x09, 0x04},
    {"English (New Zealand)", 0x09, 0x05},
    {"English (Irish)", 0x09, 0x06},
    {"English (South Africa)", 0x09, 0x07},
    {"English (Jamaica)", 0x09, 0x08},
    {"English (Caribbean)", 0x09, 0x09},
    {"English (Belize)", 0x09, 0x0A},
    {"English (Trinidad)", 0x09, 0x0B},
    {"Estonian", 0x25, 0x01},
    {"Faeroese", 0x38, 0x01},
    {"Farsi", 0x29, 0x01},
    {"Finnish", 0x0B, 0x01},
    {"French (Standard)", 0x0C, 0x01},
    {"French (Belgian)", 0x0C, 0x02},
    {"French (Canadian)", 0x0C, 0x03},
    {"French (Swiss)", 0x0C, 0x04},
    {"French (Luxembourg)", 0x0C, 0x05},
    {"German (Standard)", 0x07, 0x01},
    {"German (Swiss)", 0x07, 0x02},
    {"German (Austrian)", 0x07, 0x03},
    {"German (Luxembourg)", 0x07, 0x04},
    {"German (Liechtenstein)", 0x07, 0x05},
    {"Greek", 0x08, 0x01},
    {"Hebrew", 0x0D, 0x01},
    {"Hungarian", 0x0E, 0x01},
    {"Icelandic", 0x0F, 0x01},
    {"Indonesian", 0x21, 0x01},
    {"Italian (Standard)", 0x10, 0x01},
    {"Italian (Swiss)", 0x10, 0x02},
    {"Latvian", 0x26, 0x01},
    {"Lithuanian", 0x27, 0x01},
    {"Norwegian (Bokmal)", 0x14, 0x01},
    {"Norwegian (Nynorsk)", 0x14, 0x02},
    {"Polish", 0x15, 0x01},
    {"Portuguese (Standard)", 0x16, 0x02},
    {"Portuguese (Brazilian)", 0x16, 0x01},
    {"Romanian", 0x18, 0x01},
    {"Russian", 0x19, 0x01},
    {"Serbian (Latin)", 0x1A, 0x02},
    {"Serbian (Cyrillic)", 0x1A, 0x03},
    {"Slovak", 0x1B, 0x01},
    {"Slovenian", 0x24, 0x01},
    {"Spanish (Castilian)", 0x0A, 0x01},
    {"Spanish (Mexican)", 0x0A, 0x02},
    {"Spanish (Modern)", 0x0A, 0x03},
    {"Spanish (Guatemala)", 0x0A, 0x04},
    {"Spanish (Costa Rica)", 0x0A, 0x05},
    {"Spanish (Panama)", 0x0A, 0x06},
    {"Spanish (Dominican Republic)", 0x0A, 0x07},
    {"Spanish (Venezuela)", 0x0A, 0x08},
    {"Spanish (Colombia)", 0x0A, 0x09},
    {"Spanish (Peru)", 0x0A, 0x0A},
    {"Spanish (Argentina)", 0x0A, 0x0B},
    {"Spanish (Ecuador)", 0x0A, 0x0C},
    {"Spanish (Chile)", 0x0A, 0x0D},
    {"Spanish (Uruguay)", 0x0A, 0x0E},
    {"Spanish (Paraguay)", 0x0A, 0x0F},
    {"Spanish (Bolivia)", 0x0A, 0x10},
    {"Spanish (El Salvador)", 0x0A, 0x11},
    {"Spanish (Honduras)", 0x0A, 0x12},
    {"Spanish (Nicaragua)", 0x0A, 0x13},
    {"Spanish (Puerto Rico)", 0x0A, 0x14},
    {"Swedish (Standard)", 0x1D, 0x01},
    {"Swedish (Finland)", 0x1D, 0x02},
    {"Thai", 0x1E, 0x01},
    {"Turkish", 0x1F, 0x01},
    {"Ukranian", 0x22, 0x01},
    {"Vietnamese", 0x2A, 0x01},
};

// Both ends are inclusive and count rows of kLocaleSeeds from 0. A row added or removed above the
// German ones shifts them, and both constants must then move with it.
constexpr int kFirstGermanPosition = 48;
constexpr int kLastGermanPosition = 52;

// The names are English, so they compare under English rules whatever the
// user's locale (a Turkish one would keep "i" and "I" apart).
bool SameName(std::string_view a, std::string_view b) {
  // The last argument asks for case to be ignored, so "english (usa)" finds "English (USA)".
  return platform::CompareLocaleTexts(platform::kUsEnglishLocaleId, a, b, true) == 0;
}

}  // namespace

const std::vector<TLocaleEntry>& LocaleNames() {
  // Initialization of a local static runs once even when several threads arrive together, and the
  // reference stays valid for later calls.
  static const std::vector<TLocaleEntry> names = [] {
    std::vector<TLocaleEntry> result;
    for (const TLocaleSeed& seed : kLocaleSeeds) {
      // For Vietnamese, 0x2A and 0x01 give 0x042A: the second number is shifted left by ten bits
      // and joined with the first.
      result.push_back({seed.name, MakeLanguageId(seed.primary, seed.sub)});
    }
    return result;
  }();
  return names;
}

bool IsLanguageName(std::string_view name) {
  for (const TLocaleEntry& entry : LocaleNames()) {
    if (SameName(entry.name, name)) return true;
  }
  return false;
}

// A result of 0 is ambiguous, since "ANSI Standard" has that id as well; IsLanguageName tells the
// two cases apart.
uint16_t LanguageNameToId(std::string_view name) {
  for (const TLocaleEntry& entry : LocaleNames()) {
    if (SameName(entry.name, name)) return entry.id;
  }
  return 0;
}

int GetLocaleIndex(uint16_t localeId) {
  const std::vector<TLocaleEntry>& names = LocaleNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].id == localeId) return static_cast<int>(i);
  }
  return -1;
}

// The position is only compared, never used as an index, so -1 from a failed lookup is allowed and
// yields the default order alone. SortOrderNameToId relies on the phone-book name standing second.
void GetSortOrderNames(int localePosition, std::vector<std::string>& names) {
  names.clear();
  names.push_back(kDefaultOrderName);
  if (localePosition >= kFirstGermanPosition && localePosition <= kLastGermanPosition) {
    names.push_back(kGermanPhoneBookOrderName);
  }
}

// An id that is not in the list still accepts "Default Order", because its position of -1 leaves
// that name in place.
bool IsSortOrderName(uint16_t localeId, std::string_view name) {
  std::vector<std::string> names;
  GetSortOrderNames(GetLocaleIndex(localeId), names);
  for (const std::string& candidate : names) {
    if (SameName(candidate, name)) return true;
  }
  return false;
}

uint16_t SortOrderNameToId(uint16_t localeId, std::string_view name) {
  // The phone-book order must reach the collator as a sort of its own; a 0
  // here would quietly give the locale's default order.
  std::vector<std::string> names;
  GetSortOrderNames(GetLocaleIndex(localeId), names);
  // Only a German locale has a second name, so the size test both guards names[1] and makes the
  // phone-book name yield 0 for other locales.
  if (names.size() > 1 && SameName(names[1], name)) return kGermanPhoneBookSortId;
  return 0;
}

}  // namespace vt::tables
