/*
 * Helpers for command lines, padded text, dialog layout and HTTP dates, each working on its
 * arguments alone. The date text uses the platform's calendar conversion twice, once to split the
 * number and once to find the weekday.
 */
#include "foundation/system/small_utilities.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace vt::foundation {

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void SplitCommandLine(std::string& command, std::string& params) {
  for (size_t dot = command.find('.'); dot != std::string::npos; dot = command.find('.', dot + 1)) {
    size_t end = dot + 1;
    while (end < command.size() && IsAsciiAlnum(command[end])) ++end;
    // The size is at least 1 here because a dot was found, so the subtraction can't wrap.
    if (end < command.size() - 1 && command[end] == ' ') {
      params = command.substr(end + 1);
      command.resize(end);
      return;
    }
  }
}

std::string PadLeft(const std::string& text, char fill, int width) {
  // A negative width must be caught before the cast, which would turn it into a huge size.
  if (width <= 0 || text.size() >= static_cast<size_t>(width)) return text;
  return std::string(static_cast<size_t>(width) - text.size(), fill) + text;
}

TBesideLabel PlaceBesideLabel(int labelLeft, int labelWidth, int containerWidth) {
  // With 10, 40 and 300 this gives left 55 and width 235, so the control ends at 290, 10 short of
  // the container's edge.
  return {labelLeft + labelWidth + 5, containerWidth - labelLeft - labelWidth - 15};
}

int CenterOffset(int innerWidth, int outerWidth) {
  return std::abs((outerWidth - innerWidth) / 2);
}

std::string FormatHttpDate(double dateTime) {
  platform::TDateTimeParts parts;
  if (!platform::DecodeDateTime(dateTime, parts)) return {};
  // Only the date is copied, so the weekday belongs to the day that is printed. Adding 7 below
  // keeps it in 0 to 6 for early dates: day -10 gives -4, then 3, a Wednesday.
  platform::TDateTimeParts day;
  day.Year = parts.Year;
  day.Month = parts.Month;
  day.Day = parts.Day;
  double dayNumber = 0;
  platform::EncodeDateTime(day, dayNumber);
  // Day 0, 30 December 1899, was a Saturday.
  const int weekDay = static_cast<int>(((static_cast<int64_t>(dayNumber) + 6) % 7 + 7) % 7);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d ", kDayNames[weekDay], parts.Day,
                kMonthNames[parts.Month - 1], parts.Year, parts.Hour, parts.Minute, parts.Second);
  return text;
}

}  // namespace vt::foundation
