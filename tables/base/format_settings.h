// Format settings of a locale, and the conversions that read dates and times
// in such a locale's own forms.
//
// Every conversion takes the settings it formats or reads with; nothing here
// changes process-wide state, so threads converting under different locales
// never see each other's settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/base/value_text.h"

namespace vt::tables {

// Separators are one character of UTF-8 text (a few locales use a no-break
// space, which takes more than one byte).
struct TFormatSettings {
  std::string currencyString;
  int32_t currencyFormat = 0;
  int32_t negCurrFormat = 0;
  std::string thousandSeparator;
  std::string decimalSeparator;
  int32_t currencyDecimals = 0;
  std::string dateSeparator;
  std::string shortDateFormat;
  std::string longDateFormat;
  std::string timeSeparator;
  std::string timeAMString;
  std::string timePMString;
  std::string shortTimeFormat;
  std::string longTimeFormat;
  std::vector<std::string> shortMonthNames;  // 12, January first
  std::vector<std::string> longMonthNames;
  std::vector<std::string> shortDayNames;  // 7, Sunday first
  std::vector<std::string> longDayNames;
};

// The settings of a locale without user overrides. Language 0 gives the
// engine's fixed settings ("yyyy-mm-dd", "hh:mm", "." and ","); a field the
// locale lacks gets the US English fallback.
TFormatSettings GetLocaleFormatSettings(uint16_t language, uint16_t sort);

// The user's settings, read once from the user's locale. Thread-safe.
const TFormatSettings& UserFormatSettings();

// Read a date, time, or date and time in the settings' short forms: the date
// parts in the order of the short date format, split by the date separator
// (a missing year is the current one, a two-digit year lies in 1950 to
// 2049); the time as hour, minute and optional seconds split by the time
// separator, with an optional AM or PM text. False when the text does not
// convert.
bool LocalTextToDate(std::string_view text, const TFormatSettings& settings, TDateTime& date);
bool LocalTextToTime(std::string_view text, const TFormatSettings& settings, TDateTime& time);
bool LocalTextToDateTime(std::string_view text, const TFormatSettings& settings, TDateTime& value);

}  // namespace vt::tables
