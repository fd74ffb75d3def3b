/*
 * Writes numbers and dates as text, and reads dates back, by the separators and field order held
 * in a TFormatSettings. LocaleFormatSettings builds one from a locale's data, reducing its date
 * pattern to day, month and year joined by one separator. A process-wide copy starts from the
 * user's locale and can be replaced whole. The format and parse functions use the settings passed
 * to them, not that copy.
 */
#include "foundation/system/format_settings.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/text/string_scan.h"
#include "platform/clock.h"
#include "platform/locale.h"

namespace vt::foundation {

namespace {

// A locale's one-byte separator, or `fallback` when it has none or a longer one.
char OneByte(const std::string& text, char fallback) {
  return text.size() == 1 ? text[0] : fallback;
}

// The fields of an ICU date pattern in order ("d", "dd", "M", "MM", "yyyy"),
// joined by `separator`; empty when the pattern lacks a day, month or year.
std::string ShortDateFormatOf(std::string_view pattern, char separator) {
  // The first field of each kind counts and other characters are dropped, so "M/d/yy" with '.' as
  // separator gives "M.d.yyyy".
  std::vector<std::string> fields;
  bool day = false, month = false, year = false;
  for (size_t i = 0; i < pattern.size();) {
    char letter = pattern[i];
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == letter) ++run;
    i += run;
    if (letter == 'L') letter = 'M';  // stand-alone month
    if (letter == 'd' && !day) {
      fields.push_back(run == 1 ? "d" : "dd");
      day = true;
    } else if (letter == 'M' && !month) {
      fields.push_back(run == 1 ? "M" : "MM");  // month names are written as numbers
      month = true;
    } else if (letter == 'y' && !year) {
      fields.push_back("yyyy");
      year = true;
    }
  }
  if (!day || !month || !year) return {};
  return fields[0] + separator + fields[1] + separator + fields[2];
}

TFormatSettings& Settings() {
  // The locale is read once, on first use; after that a change comes only through
  // SetUserFormatSettings.
  static TFormatSettings settings = LocaleFormatSettings(platform::UserLocaleId());
  return settings;
}

// The short date format's fields in order: 'd', 'M' and 'y'.
std::string FieldOrder(const std::string& format) {
  std::string order;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // Only the first letter of a run counts, so "dd.MM.yyyy" gives "dMy"; a total other than three
    // letters falls back to month, day, year.
    if ((c == 'd' || c == 'M' || c == 'y') && (i == 0 || format[i - 1] != c)) order += c;
  }
  return order.size() == 3 ? order : "Mdy";
}

}  // namespace

TFormatSettings LocaleFormatSettings(uint32_t localeId) {
  TFormatSettings settings;
  platform::TLocaleFormatData data;
  if (!platform::ReadLocaleFormatData(localeId, data)) return settings;
  settings.thousandsSeparator = OneByte(data.thousandsSeparator, settings.thousandsSeparator);
  settings.decimalSeparator = OneByte(data.decimalSeparator, settings.decimalSeparator);
  // Must be set before the date format is built, which joins its fields with it; ParseShortDate
  // splits at the same character.
  settings.dateSeparator = OneByte(data.dateSeparator, settings.dateSeparator);
  const std::string format = ShortDateFormatOf(data.shortDateFormat, settings.dateSeparator);
  if (!format.empty()) settings.shortDateFormat = format;
  return settings;
}

const TFormatSettings& UserFormatSettings() {
  return Settings();
}

// Assigns in place, so references from UserFormatSettings show the new values at once. No lock is
// taken, so callers must keep readers out meanwhile.
void SetUserFormatSettings(const TFormatSettings& settings) {
  Settings() = settings;
}

std::string FormatGroupedNumber(double value, int decimals, const TFormatSettings& settings) {
  // The largest double has 309 digits before the point, which leaves room for a sign and 88
  // decimals; snprintf cuts longer text short.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals < 0 ? 0 : decimals, value);
  std::string_view digits(text);
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.remove_prefix(1);
  }
  const size_t point = digits.find('.');
  std::string result =
      sign + GroupThousands(digits.substr(0, point), std::string_view(&settings.thousandsSeparator, 1));
  if (point != std::string_view::npos) {
    result += settings.decimalSeparator;
    result += digits.substr(point + 1);
  }
  return result;
}

std::string FormatShortDate(double dateTime, const TFormatSettings& settings) {
  platform::TDateTimeParts parts;
  if (!platform::DecodeDateTime(std::trunc(dateTime), parts)) return {};
  const std::string& format = settings.shortDateFormat;
  std::string text;
  char number[16];
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    size_t run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    i += run;
    // Day 5 is written "5" for "d" and "05" for a longer run.
    const int width = run > 1 ? 2 : 1;
    if (c == 'd') {
      std::snprintf(number, sizeof number, "%0*d", width, parts.Day);
    } else if (c == 'M') {
      std::snprintf(number, sizeof number, "%0*d", width, parts.Month);
    } else if (c == 'y') {
      std::snprintf(number, sizeof number, "%04d", parts.Year);
    } else {
      text.append(run, c);
      continue;
    }
    text += number;
  }
  return text;
}

bool ParseShortDate(std::string_view text, const TFormatSettings& settings, double& dateTime) {
  std::vector<std::string_view> numbers;
  size_t start = 0;
  while (true) {
    const size_t sep = text.find(settings.dateSeparator, start);
    std::string_view part = text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    // At most four digits keeps std::stoi below within range. An empty part, as after a doubled or
    // trailing separator, fails the whole text.
    if (part.empty() || part.size() > 4) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    numbers.push_back(part);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  if (numbers.size() < 2 || numbers.size() > 3) return false;

  std::string order = FieldOrder(settings.shortDateFormat);
  platform::TDateTimeParts parts;
  // Without a year the current one is used and its place is taken out of the order, so "5.3" split
  // at '.' under "dMy" is day 5, month 3.
  if (numbers.size() == 2) {
    platform::TDateTimeParts today;
    if (!platform::DecodeDateTime(platform::Now(), today)) return false;
    parts.Year = today.Year;
    order.erase(order.find('y'), 1);
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    const int value = std::stoi(std::string(numbers[i]));
    if (order[i] == 'd') {
      parts.Day = value;
    } else if (order[i] == 'M') {
      parts.Month = value;
    } else {
      // The count of digits decides, not the value alone: "49" is 2049, "50" is 1950 and "5" is
      // 2005, but "0049" stays year 49.
      parts.Year = numbers[i].size() <= 2 ? (value >= 50 ? 1900 + value : 2000 + value) : value;
    }
  }
  // Day and month ranges are not checked above, so the result here rests on EncodeDateTime.
  return platform::EncodeDateTime(parts, dateTime);
}

}  // namespace vt::foundation
