/*
 * Runs the text tests through one table of function, text and expected answer, then checks the
 * date parts on dates chosen mostly around the turn of the year, where ISO weeks and calendar
 * years part. The integer rows sit at a type's limit or one beyond it. The locale tests run apart
 * from the table, with German settings.
 */
#include "tables/base/conversion_tests.h"

#include <gtest/gtest.h>

namespace vt::tables {
namespace {

// The expectation makes a mistyped test date fail by itself instead of quietly comparing as day 0.
TDateTime Date(int y, int m, int d) {
  TDateTime date = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, date));
  return date;
}

TEST(ConversionTestsTest, Texts) {
  struct {
    // Default arguments are not part of a function's type, so the locale tests, with their second
    // parameter, do not fit this pointer.
    bool (*test)(std::string_view);
    const char* text;
    bool expected;
  } cases[] = {
      {IsWordText, "65535", true},
      {IsWordText, "65536", false},
      {IsWordText, "-1", false},
      {IsIntegerText, " -2147483648 ", true},
      {IsIntegerText, "2147483648", false},
      {IsIntegerText, "1x", false},
      {IsIntegerText, "", false},
      {IsSmallIntText, "-32768", true},
      {IsSmallIntText, "32768", false},
      {IsLargeIntText, "9223372036854775807", true},
      {IsLargeIntText, "9223372036854775808", false},
      {IsBooleanText, "false", true},
      {IsBooleanText, "no", false},
      {IsFloatText, "1.5E3", true},
      {IsFloatText, "1,5", false},
      {IsCurrencyText, "12.3456", true},
      {IsCurrencyText, "abc", false},
      {IsDateText, "2004-02-29", true},
      {IsDateText, "2003-02-29", false},
      {IsTimeText, "23:59:59.999", true},
      {IsTimeText, "24:00", false},
      {IsDateTimeText, "2004-03-05 1:00 PM", true},
      {IsDateTimeText, "2004-03-05 x", false},
  };
  // Prints the text on failure, since all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(c.test(c.text), c.expected) << c.text;

  TFormatSettings german = GetLocaleFormatSettings(1031, 0);
  EXPECT_TRUE(IsLocalDateText("05.03.2004", german));
  // Without the German separator the text stays one part, and a date needs two or three.
  EXPECT_FALSE(IsLocalDateText("2004-03-05", german));
  EXPECT_TRUE(IsLocalTimeText("13:05", german));
  EXPECT_TRUE(IsLocalDateTimeText("05.03.2004 13:05", german));
  // The date half is valid; the hour 25 alone makes the whole text fail.
  EXPECT_FALSE(IsLocalDateTimeText("05.03.2004 25:05", german));
}

TEST(ConversionTestsTest, DateParts) {
  EXPECT_EQ(IsoDayOfWeek(Date(2004, 3, 5)), 5);  // a Friday
  EXPECT_EQ(IsoDayOfWeek(Date(2004, 3, 7)), 7);
  // The day number is negative here, which exercises the double remainder in IsoDayOfWeek.
  EXPECT_EQ(IsoDayOfWeek(Date(1800, 1, 6)), 1);  // before day 0: a Monday
  EXPECT_EQ(DayOfYear(Date(2004, 1, 1)), 1);
  EXPECT_EQ(DayOfYear(Date(2004, 12, 31)), 366);
  EXPECT_EQ(IsoWeekOneStart(2004), Date(2003, 12, 29));  // 1 January a Thursday
  EXPECT_EQ(IsoWeekOneStart(2010), Date(2010, 1, 4));    // 1 January a Friday
  EXPECT_EQ(IsoWeekOneStart(2007), Date(2007, 1, 1));    // 1 January a Monday
  // 3 January 2010 lies before that year's week 1, so it counts from 29 December 2008: day 371,
  // and (371 + 6) / 7 = 53.
  struct {
    TDateTime date;
    int week;
  } weeks[] = {
      {Date(2004, 1, 1), 1},    {Date(2003, 12, 29), 1}, {Date(2010, 1, 3), 53},
      {Date(2004, 12, 31), 53}, {Date(2008, 12, 29), 1}, {Date(2004, 3, 5), 10},
  };
  for (const auto& c : weeks) EXPECT_EQ(IsoWeekNumber(c.date), c.week) << c.date;
}

}  // namespace
}  // namespace vt::tables
