/*
 * Builds the format settings of a locale and reads dates and times written in its short forms.
 * GetLocaleFormatSettings takes the platform's data and fills gaps with US English values, or
 * returns the engine's fixed settings for language 0. The readers split the text at the locale's
 * separator, parse each part as a number and leave the calendar and clock checks to TryEncodeDate
 * and TryEncodeTime. LocalTextToDateTime combines the other two readers.
 */
#include "tables/base/format_settings.h"

#include <chrono>

#include "platform/locale.h"
#include "tables/base/collation.h"
#include "tables/base/text_helpers.h"

namespace vt::tables {
namespace {

const std::vector<std::string> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::vector<std::string> kLongMonths = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
const std::vector<std::string> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::vector<std::string> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};

// The currency text and both currency formats are left at their defaults, empty and 0.
TFormatSettings EngineSettings() {
  TFormatSettings s;
  s.thousandSeparator = ",";
  s.decimalSeparator = ".";
  s.currencyDecimals = 2;
  s.dateSeparator = "-";
  s.shortDateFormat = "yyyy-mm-dd";
  s.longDateFormat = "dddd, mmmm dd, yyyy";
  s.timeSeparator = ":";
  s.timeAMString = "AM";
  s.timePMString = "PM";
  s.shortTimeFormat = "hh:mm";
  s.longTimeFormat = "hh:mm:ss";
  s.shortMonthNames = kShortMonths;
  s.longMonthNames = kLongMonths;
  s.shortDayNames = kShortDays;
  s.longDayNames = kLongDays;
  return s;
}

std::string Or(const std::string& value, const char* fallback) {
  return value.empty() ? fallback : value;
}

// Takes the locale's list only when it has as many entries as the fallback, so a caller can index
// 12 months or 7 days without checking the size.
std::vector<std::string> Or(const std::vector<std::string>& names, const std::vector<std::string>& fallback) {
  return names.size() == fallback.size() ? names : fallback;
}

// ParseDecimal accepts a sign for an int, so negative numbers are turned away here.
bool ParseNumber(std::string_view text, int& value) {
  return ParseDecimal(text, value) && value >= 0;
}

// Returns views into the text, whose buffer must outlive them. Empty parts are kept: "5//2004"
// split at "/" gives three parts, and the empty one later fails to parse as a number.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  // An empty separator would be found at position 0 again and again, and the loop would never end.
  if (separator.empty()) return {text};
  for (size_t at; (at = text.find(separator)) != std::string_view::npos;) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// Removes `word` (ignoring case) from the text; true when it was there.
bool RemoveWord(std::string& text, const std::string& word) {
  // An empty word is found in any text and would count as present.
  if (word.empty()) return false;
  std::string upperText = text, upperWord = word;
  UpperText(0, 0, upperText);
  UpperText(0, 0, upperWord);
  size_t at = upperText.find(upperWord);
  // A position in the upper-case copy fits the original only if the case change kept the length;
  // otherwise nothing is removed.
  if (at == std::string::npos || upperText.size() != text.size()) return false;
  text.erase(at, word.size());
  return true;
}

// The year of the current day in UTC.
int CurrentYear() {
  auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day(today).year());
}

}  // namespace

TFormatSettings GetLocaleFormatSettings(uint16_t language, uint16_t sort) {
  if (language == 0) return EngineSettings();
  platform::TLocaleFormatData data;
  platform::ReadLocaleFormatData(MakeLocaleId(language, sort), data);
  TFormatSettings s;
  s.currencyString = Or(data.currencySymbol, "$");
  // Negative numbers become 0, here and for the two other currency numbers below.
  s.currencyFormat = data.currencyFormat < 0 ? 0 : data.currencyFormat;
  s.negCurrFormat = data.negativeCurrencyFormat < 0 ? 0 : data.negativeCurrencyFormat;
  s.thousandSeparator = Or(data.thousandsSeparator, ",");
  s.decimalSeparator = Or(data.decimalSeparator, ".");
  s.currencyDecimals = data.currencyDecimals < 0 ? 0 : data.currencyDecimals;
  s.dateSeparator = Or(data.dateSeparator, "/");
  s.shortDateFormat = Or(data.shortDateFormat, "M/d/yyyy");
  s.longDateFormat = Or(data.longDateFormat, "dddd, MMMM dd, yyyy");
  s.timeSeparator = Or(data.timeSeparator, ":");
  s.timeAMString = Or(data.amText, "AM");
  s.timePMString = Or(data.pmText, "PM");
  // The time formats are built from two flags, not read as text: a leading zero with a 24-hour
  // clock gives "hh:mm", no zero with a 12-hour clock gives "h:mm AMPM". They contain ":" whatever
  // the locale's separator is.
  std::string hour = data.hourLeadingZero ? "hh" : "h";
  std::string ampm = data.twelveHourClock ? " AMPM" : "";
  s.shortTimeFormat = hour + ":mm" + ampm;
  s.longTimeFormat = hour + ":mm:ss" + ampm;
  s.shortMonthNames = Or(data.shortMonthNames, kShortMonths);
  s.longMonthNames = Or(data.longMonthNames, kLongMonths);
  s.shortDayNames = Or(data.shortDayNames, kShortDays);
  s.longDayNames = Or(data.longDayNames, kLongDays);
  return s;
}

const TFormatSettings& UserFormatSettings() {
  // Initialization of a local static runs once even when several threads arrive together; a later
  // change of the user's locale is not picked up.
  static const TFormatSettings settings = [] {
    uint32_t id = platform::UserLocaleId();
    // The low 16 bits are the language and the bits above them the sort order: 0x00010407 splits
    // into 0x0407 and 1.
    return GetLocaleFormatSettings(static_cast<uint16_t>(id & 0xFFFF), static_cast<uint16_t>(id >> 16));
  }();
  return settings;
}

bool LocalTextToDate(std::string_view text, const TFormatSettings& settings, TDateTime& date) {
  // The order of day, month and year as the short format writes them.
  std::string order;
  for (char c : settings.shortDateFormat) {
    // Setting this bit turns an ASCII capital into its small letter, so "M" and "m" count alike.
    char lower = static_cast<char>(c | 0x20);
    // Only the first of each letter counts: "M/d/yyyy" gives "mdy" and "dd.MM.yyyy" gives "dmy".
    if ((lower == 'd' || lower == 'm' || lower == 'y') && order.find(lower) == std::string::npos) {
      order += lower;
    }
  }
  // From here on the order holds d, m and y once each, which the erase and the indexing by part
  // rely on.
  if (order.size() != 3) order = "mdy";
  std::vector<std::string_view> parts = Split(TrimBlanks(text), settings.dateSeparator);
  if (parts.size() == 2) {
    // With two parts the year is missing: "mdy" becomes "md", and year keeps the current one.
    order.erase(order.find('y'), 1);
  } else if (parts.size() != 3) {
    return false;
  }
  int day = 0, month = 0, year = CurrentYear();
  for (size_t i = 0; i < parts.size(); ++i) {
    int value;
    if (!ParseNumber(parts[i], value)) return false;
    if (order[i] == 'd') day = value;
    if (order[i] == 'm') month = value;
    if (order[i] == 'y') {
      bool twoDigits = TrimBlanks(parts[i]).size() <= 2;
      // 49 becomes 2049 and 50 becomes 1950. The number of characters decides, not the value, so
      // "0004" stays year 4.
      year = twoDigits ? (value < 50 ? 2000 + value : 1900 + value) : value;
    }
  }
  return TryEncodeDate(year, month, day, date);
}

bool LocalTextToTime(std::string_view input, const TFormatSettings& settings, TDateTime& time) {
  std::string text(input);
  int half = 0;  // 1 before noon, 2 after
  // The locale's own text is tried before the English one. The word is cut out wherever it stands,
  // leaving only the numbers and separators to split.
  if (RemoveWord(text, settings.timeAMString) || RemoveWord(text, "AM")) {
    half = 1;
  } else if (RemoveWord(text, settings.timePMString) || RemoveWord(text, "PM")) {
    half = 2;
  }
  std::vector<std::string_view> parts = Split(TrimBlanks(text), settings.timeSeparator);
  if (parts.size() < 2 || parts.size() > 3) return false;
  int values[3] = {0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!ParseNumber(parts[i], values[i])) return false;
  }
  int hour = values[0];
  // With a half of the day given, the hour must be on the 12-hour clock, so "13:30 PM" fails.
  if (half != 0 && (hour < 1 || hour > 12)) return false;
  // 12 AM is hour 0, 12 PM stays 12, and 1 PM becomes 13.
  if (half == 1 && hour == 12) hour = 0;
  if (half == 2 && hour != 12) hour += 12;
  return TryEncodeTime(hour, values[1], values[2], 0, time);
}

bool LocalTextToDateTime(std::string_view text, const TFormatSettings& settings, TDateTime& value) {
  text = TrimBlanks(text);
  // Only the first blank splits, so the time keeps its own: "3/5/2004 1:30 PM" gives "3/5/2004"
  // and "1:30 PM".
  size_t blank = text.find(' ');
  TDateTime date = 0, time = 0;
  // A text without a blank may be a date or a time alone; the date is tried first.
  if (blank == std::string_view::npos) {
    if (LocalTextToDate(text, settings, value)) return true;
    return LocalTextToTime(text, settings, value);
  }
  if (!LocalTextToDate(text.substr(0, blank), settings, date) ||
      !LocalTextToTime(text.substr(blank + 1), settings, time)) {
    return false;
  }
  // Before day 0 the time is subtracted, because the fraction counts away from zero: day -1 at
  // 06:00 is -1.25.
  value = date < 0 ? date - time : date + time;
  return true;
}

}  // namespace vt::tables
