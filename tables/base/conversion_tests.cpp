/*
 * Answers whether a text converts by running the real conversion and dropping the value, so a test
 * agrees with its conversion. The integer and locale tests pass on a bool result; the engine's
 * text forms report failure by EConvertError, which Converts turns into false. The date parts work
 * on whole days: IsoWeekNumber builds on IsoWeekOneStart, which builds on IsoDayOfWeek.
 */
#include "tables/base/conversion_tests.h"

#include <cmath>
#include <cstdint>

#include "tables/base/text_helpers.h"

namespace vt::tables {
namespace {

template <typename T>
bool IsIntegerOf(std::string_view text) {
  T value;
  return ParseDecimal(text, value);
}

// Only EConvertError means "does not convert"; other exceptions pass through to the caller.
template <typename F>
bool Converts(F convert) {
  try {
    convert();
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

TDateTime Day(TDateTime date) {
  return std::trunc(date);
}

}  // namespace

bool IsWordText(std::string_view text) {
  return IsIntegerOf<uint16_t>(text);
}
bool IsIntegerText(std::string_view text) {
  return IsIntegerOf<int32_t>(text);
}
bool IsSmallIntText(std::string_view text) {
  return IsIntegerOf<int16_t>(text);
}
bool IsLargeIntText(std::string_view text) {
  return IsIntegerOf<int64_t>(text);
}

bool IsBooleanText(std::string_view text) {
  return Converts([&] { TextToBool(text); });
}
bool IsFloatText(std::string_view text) {
  return Converts([&] { SqlTextToFloat(text); });
}
bool IsCurrencyText(std::string_view text) {
  return Converts([&] { SqlTextToCurrency(text); });
}
bool IsDateText(std::string_view text) {
  return Converts([&] { SqlTextToDate(text); });
}
bool IsTimeText(std::string_view text) {
  return Converts([&] { SqlTextToTime(text); });
}
bool IsDateTimeText(std::string_view text) {
  return Converts([&] { SqlTextToDateTime(text); });
}

bool IsLocalDateText(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  return LocalTextToDate(text, settings, value);
}
bool IsLocalTimeText(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  return LocalTextToTime(text, settings, value);
}
bool IsLocalDateTimeText(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  return LocalTextToDateTime(text, settings, value);
}

int IsoDayOfWeek(TDateTime date) {
  // Day 0, 30 December 1899, was a Saturday (6).
  auto day = static_cast<int64_t>(Day(date));
  // The inner remainders bring negative days into 0 to 6. Day 0 gives 5, then 6, a Saturday; day
  // -1 gives (6 + 5) % 7 = 4, then 5, a Friday.
  return static_cast<int>(((day % 7 + 7) % 7 + 5) % 7 + 1);
}

int DayOfYear(TDateTime date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  TDateTime first = 0;
  TryEncodeDate(year, 1, 1, first);
  return static_cast<int>(Day(date) - first) + 1;
}

TDateTime IsoWeekOneStart(int year) {
  TDateTime first = 0;
  TryEncodeDate(year, 1, 1, first);
  // The first Monday on or after 1 January. A Friday (5) needs 3 more days; the remainder makes a
  // Monday (1) need 0 instead of 7.
  TDateTime monday = first + (8 - IsoDayOfWeek(first)) % 7;
  // Week 1 is the week that holds 4 January. If 1 January is a Thursday, the first Monday is the
  // 5th, so week 1 began on 29 December.
  return monday - first <= 3 ? monday : monday - 7;
}

int IsoWeekNumber(TDateTime date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  TDateTime today = Day(date);
  TDateTime start = IsoWeekOneStart(year);
  // The last days of December can belong to week 1 of the next year, and the first days of January
  // to the last week of the year before.
  if (TDateTime next = IsoWeekOneStart(year + 1); today >= next) {
    start = next;
  } else if (today < start) {
    start = IsoWeekOneStart(year - 1);
  }
  auto dayNumber = static_cast<int>(today - start) + 1;
  // Rounds up to whole weeks: day 7 gives 13 / 7 = 1, day 8 gives 14 / 7 = 2.
  return (dayNumber + 6) / 7;
}

}  // namespace vt::tables
