// The engine's locale list and the names of sort orders, through which SQL
// statements name a table's collation ("LANGUAGE 'German (Standard)' SORT
// 'German Phone Book Order'").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::tables {

struct TLocaleEntry {
  std::string name;
  uint16_t id;  // a language id; 0 is the engine's own byte order
};

// The 99 locales in their fixed order: "ANSI Standard" (id 0) first, then
// "Afrikaans" to "Vietnamese"; the German locales stand at positions 48 to
// 52. Built once, read-only afterwards; thread-safe.
const std::vector<TLocaleEntry>& LocaleNames();

inline constexpr char kDefaultOrderName[] = "Default Order";
inline constexpr char kGermanPhoneBookOrderName[] = "German Phone Book Order";

// True when some locale has this name (compared ignoring case).
bool IsLanguageName(std::string_view name);
// The id of the first locale with this name; 0 when there is none.
uint16_t LanguageNameToId(std::string_view name);
// Position of the first locale with this id in LocaleNames(); -1 when none.
int GetLocaleIndex(uint16_t localeId);
// Clears `names` and fills it with the sort-order names of the locale at
// that position: "Default Order", and for the German locales also
// "German Phone Book Order".
void GetSortOrderNames(int localePosition, std::vector<std::string>& names);
// True when `name` is a sort order of the locale with that id (ignoring case).
bool IsSortOrderName(uint16_t localeId, std::string_view name);
// The sort id for a sort-order name: 0 for "Default Order" (and any name not
// known), kGermanPhoneBookSortId for the phone-book order of a German locale.
uint16_t SortOrderNameToId(uint16_t localeId, std::string_view name);

}  // namespace vt::tables
