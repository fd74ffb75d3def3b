// The month and day names the start-URL macros write, and the date formats
// built from them.
//
// The names come from the user's locale on first use. They are process-wide:
// a "#longmonths:" or "#shortmonths:" macro overwrites them for every later
// expansion. Every function is thread-safe: the names are swapped and read
// under one lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vt::engine {

struct TDateNames {
  std::array<std::string, 12> ShortMonths;  // January first
  std::array<std::string, 12> LongMonths;
  std::array<std::string, 7> ShortDays;  // Sunday first
  std::array<std::string, 7> LongDays;
};

// A copy of the names in force.
TDateNames CurrentDateNames();
// Replaces every name by those of the locale (platform locale ids; 1033 is US
// English). A name the locale lacks keeps the English one.
void LoadDateNames(uint32_t localeId);

// The comma-separated names of `text` replace the month names from January
// on: at most eleven are taken at commas, and the rest of the text, when not
// empty, names the next month.
void SetLongMonthNames(std::string_view text);
void SetShortMonthNames(std::string_view text);

// `date` in one of the macro formats: "d", "dd", "ddd", "dddd", "m", "mm",
// "mmm", "mmmm", "yy", "yyyy", "h", "hh", "n", "nn", "s", "ss". Empty for
// another format or a date outside the years 1 to 9999.
std::string FormatMacroDate(std::string_view format, platform::TDateTime date);

// The ISO 8601 week of the year (1 to 53) of `date`; 0 for a date outside
// the years 1 to 9999.
int IsoWeekOf(platform::TDateTime date);

}  // namespace vt::engine
