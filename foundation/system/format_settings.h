// How the user's locale writes numbers and short dates.
//
// The process keeps one set of settings, read from the user's locale on first
// use; a test pins them to a fixed locale with SetUserFormatSettings so that
// its results do not depend on who runs it. Reading is thread-safe; replace
// the settings only while no other thread formats or parses with them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::foundation {

struct TFormatSettings {
  char thousandsSeparator = ',';
  char decimalSeparator = '.';
  char dateSeparator = '/';
  // Fields "d"/"dd" (day), "M"/"MM" (month) and "yyyy" (year) between
  // separators, in the locale's order.
  std::string shortDateFormat = "M/d/yyyy";
};

// The settings of the locale `localeId` (platform locale ids, 1033 for US
// English). A locale without some field keeps the default above for it. The
// year is always written with four digits: a two-digit year would lose its
// century in stored files.
TFormatSettings LocaleFormatSettings(uint32_t localeId);

// The process-wide settings; the user's locale until replaced.
const TFormatSettings& UserFormatSettings();
void SetUserFormatSettings(const TFormatSettings& settings);

// `value` rounded to `decimals` places, with thousands separators and the
// decimal separator of `settings` ("1,234.50").
std::string FormatGroupedNumber(double value, int decimals, const TFormatSettings& settings);

// The date part of a date-time number (days since 30 December 1899) in the
// short date format; empty for a value outside the years 1 to 9999.
std::string FormatShortDate(double dateTime, const TFormatSettings& settings);

// Reads a date written in the short date format: its numbers in the format's
// order, separated by the date separator; a two-number text takes the
// current year, a year of one or two digits is taken as 1950 to 2049. False for any other
// text or an impossible date.
bool ParseShortDate(std::string_view text, const TFormatSettings& settings, double& dateTime);

}  // namespace vt::foundation
