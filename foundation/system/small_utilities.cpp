#include "foundation/system/small_utilities.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vt::foundation {

namespace {

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Day 0 of date-time numbers, 30 December 1899, counted from 1 March of year 0.
constexpr int64_t kDateTimeEpochShift = 693899;

struct TCivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Proleptic Gregorian date of a day counted from 1 March of year 0.
TCivilDate CivilFromMarchDays(int64_t days) {
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

void SplitCommandLine(std::string& command, std::string& params) {
  for (size_t dot = command.find('.'); dot != std::string::npos; dot = command.find('.', dot + 1)) {
    size_t end = dot + 1;
    while (end < command.size() && IsAsciiAlnum(command[end])) ++end;
    if (end < command.size() - 1 && command[end] == ' ') {
      params = command.substr(end + 1);
      command.resize(end);
      return;
    }
  }
}

std::string PadLeft(const std::string& text, char fill, int width) {
  if (width <= 0 || text.size() >= static_cast<size_t>(width)) return text;
  return std::string(static_cast<size_t>(width) - text.size(), fill) + text;
}

TBesideLabel PlaceBesideLabel(int labelLeft, int labelWidth, int containerWidth) {
  return {labelLeft + labelWidth + 5, containerWidth - labelLeft - labelWidth - 15};
}

int CenterOffset(int innerWidth, int outerWidth) { return std::abs((outerWidth - innerWidth) / 2); }

std::string FormatHttpDate(double dateTime) {
  // Whole days before the point, the time of day after it; before day 0 the
  // fraction still counts forwards from midnight.
  const double wholeDays = std::trunc(dateTime);
  int64_t millis = std::llround(std::fabs(dateTime - wholeDays) * 86400000.0);
  if (millis >= 86400000) millis = 86399999;
  const int64_t days = static_cast<int64_t>(wholeDays);
  const TCivilDate date = CivilFromMarchDays(days + kDateTimeEpochShift);
  // 30 December 1899 was a Saturday.
  const int weekDay = static_cast<int>(((days + 6) % 7 + 7) % 7);
  const int64_t seconds = millis / 1000;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %lld %02d:%02d:%02d ", kDayNames[weekDay], date.day,
                kMonthNames[date.month - 1], static_cast<long long>(date.year), static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

}  // namespace vt::foundation
