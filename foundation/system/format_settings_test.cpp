/*
 * Checks locale settings, short dates and grouped numbers against fixed results. Each test asks
 * LocaleFormatSettings for its settings by locale id and passes them on, so the process-wide
 * settings are neither read nor changed and the tests can run in any order.
 */
#include "foundation/system/format_settings.h"

#include <gtest/gtest.h>

namespace vt::foundation {
namespace {

TEST(FormatSettingsTest, LocalesGiveTheirFormatsWithFourDigitYears) {
  struct {
    uint32_t localeId;
    char thousands, decimal, date;
    const char* shortDate;
  } const cases[] = {
      {1033, ',', '.', '/', "M/d/yyyy"},    // US English
      {1031, '.', ',', '.', "dd.MM.yyyy"},  // German
      {2057, ',', '.', '/', "dd/MM/yyyy"},  // British English
  };
  for (const auto& c : cases) {
    const TFormatSettings settings = LocaleFormatSettings(c.localeId);
    EXPECT_EQ(settings.thousandsSeparator, c.thousands) << c.localeId;
    EXPECT_EQ(settings.decimalSeparator, c.decimal) << c.localeId;
    EXPECT_EQ(settings.dateSeparator, c.date) << c.localeId;
    EXPECT_EQ(settings.shortDateFormat, c.shortDate) << c.localeId;
  }
  EXPECT_EQ(LocaleFormatSettings(0xFFFF).shortDateFormat, "M/d/yyyy");  // no such locale: the defaults
}

TEST(FormatSettingsTest, ShortDatesBothWays) {
  const TFormatSettings us = LocaleFormatSettings(1033);
  const TFormatSettings german = LocaleFormatSettings(1031);
  // The fraction .75 is 18:00 and must not show: day 39873 is 1 March 2009.
  EXPECT_EQ(FormatShortDate(39873.75, us), "3/1/2009");
  EXPECT_EQ(FormatShortDate(39873.75, german), "01.03.2009");
  // Day 0 is a valid date, so zero must not be taken for "no date".
  EXPECT_EQ(FormatShortDate(0, us), "12/30/1899");
  EXPECT_EQ(FormatShortDate(-1e9, us), "");

  double value = -1;
  EXPECT_TRUE(ParseShortDate("01.03.2009", german, value));
  EXPECT_DOUBLE_EQ(value, 39873.0);
  EXPECT_TRUE(ParseShortDate(" 3 / 1 / 2009 ", us, value));
  EXPECT_DOUBLE_EQ(value, 39873.0);
  // The pair 49 and 50 pins the century's edge: 1 March 2049, then 1 March 1950.
  EXPECT_TRUE(ParseShortDate("3/1/49", us, value));  // two-digit years: 1950 to 2049
  EXPECT_DOUBLE_EQ(value, 54483.0);
  EXPECT_TRUE(ParseShortDate("3/1/50", us, value));
  EXPECT_DOUBLE_EQ(value, 18323.0);
  // Among these, 2009 is no leap year, 13 stands in the month's place, and the last year has five
  // digits.
  for (const char* bad : {"", "x/1/2009", "3/1/2009/1", "2/29/2009", "13/1/2009", "3-1-2009", "3//2009", "3/1/20090"}) {
    EXPECT_FALSE(ParseShortDate(bad, us, value)) << bad;
  }
  // Only success is checked, since the value changes with the year of the run.
  EXPECT_TRUE(ParseShortDate("3/1", us, value));  // a month and day alone take the current year
}

TEST(FormatSettingsTest, GroupedNumbers) {
  const TFormatSettings us = LocaleFormatSettings(1033);
  const TFormatSettings german = LocaleFormatSettings(1031);
  EXPECT_EQ(FormatGroupedNumber(1234567.891, 2, us), "1,234,567.89");
  EXPECT_EQ(FormatGroupedNumber(1234567.891, 2, german), "1.234.567,89");
  EXPECT_EQ(FormatGroupedNumber(-1536, 0, us), "-1,536");
  // Rounding comes before grouping: 999.5 becomes 1000 and only then needs a separator.
  EXPECT_EQ(FormatGroupedNumber(999.5, 0, us), "1,000");
  EXPECT_EQ(FormatGroupedNumber(0, 2, us), "0.00");
}

}  // namespace
}  // namespace vt::foundation
