/*
 * Checks the fixed settings of language 0, the settings read for a German and an English locale,
 * and the reading of dates and times under both. The last test converts in two threads at once to
 * show that the settings passed in are the only ones used.
 */
#include "tables/base/format_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vt::tables {
namespace {

TEST(FormatSettingsTest, EngineSettingsForLanguageZero) {
  TFormatSettings s = GetLocaleFormatSettings(0, 0);
  EXPECT_EQ(s.shortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.longDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.decimalSeparator, ".");
  EXPECT_EQ(s.thousandSeparator, ",");
  EXPECT_EQ(s.dateSeparator, "-");
  // Language 0 has no currency text; the "$" fallback applies only to real locales.
  EXPECT_EQ(s.currencyString, "");
  EXPECT_EQ(s.currencyDecimals, 2);
  EXPECT_EQ(s.shortTimeFormat, "hh:mm");
  EXPECT_EQ(s.longTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.longMonthNames.at(11), "December");
  EXPECT_EQ(s.shortDayNames.at(0), "Sun");
}

TEST(FormatSettingsTest, LocaleSettings) {
  TFormatSettings german = GetLocaleFormatSettings(1031, 0);
  EXPECT_EQ(german.decimalSeparator, ",");
  EXPECT_EQ(german.dateSeparator, ".");
  EXPECT_EQ(german.shortTimeFormat, "hh:mm");
  // Index 1 is Monday because the day lists start with Sunday.
  EXPECT_EQ(german.longDayNames.at(1), "Montag");
  TFormatSettings english = GetLocaleFormatSettings(1033, 0);
  EXPECT_EQ(english.shortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(english.longTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(english.currencyString, "$");
  EXPECT_EQ(english.decimalSeparator, ".");
}

TEST(FormatSettingsTest, LocalTexts) {
  TFormatSettings german = GetLocaleFormatSettings(1031, 0);
  TFormatSettings english = GetLocaleFormatSettings(1033, 0);
  TDateTime expected, value;
  ASSERT_TRUE(TryEncodeDate(2004, 3, 5, expected));
  EXPECT_TRUE(LocalTextToDate("05.03.2004", german, value));
  EXPECT_EQ(value, expected);
  // English order puts the month first and 04 becomes 2004, so this is the same 5 March as above.
  EXPECT_TRUE(LocalTextToDate("3/5/04", english, value));
  EXPECT_EQ(value, expected);
  EXPECT_FALSE(LocalTextToDate("2004-03-05", german, value));
  // Splits into three proper numbers and fails only when the date is encoded, as February has no
  // 31st.
  EXPECT_FALSE(LocalTextToDate("31.02.2004", german, value));

  ASSERT_TRUE(TryEncodeTime(13, 30, 0, 0, expected));
  EXPECT_TRUE(LocalTextToTime("1:30 PM", english, value));
  // A time is a fraction of a day, 0.5625 for 13:30, so the comparison allows for rounding.
  EXPECT_DOUBLE_EQ(value, expected);
  EXPECT_TRUE(LocalTextToTime("13:30", german, value));
  EXPECT_DOUBLE_EQ(value, expected);
  EXPECT_FALSE(LocalTextToTime("13:30 PM", english, value));
  EXPECT_TRUE(LocalTextToDateTime("05.03.2004 13:30", german, value));
}

// Conversions under two locales at once each keep their own settings.
TEST(FormatSettingsTest, ThreadsConvertUnderTheirOwnSettings) {
  TFormatSettings german = GetLocaleFormatSettings(1031, 0);
  TFormatSettings english = GetLocaleFormatSettings(1033, 0);
  std::atomic<int> failures{0};
  // Each text fits only its own locale's separator: under the other one it stays a single part and
  // fails, so mixed-up settings would raise the count.
  auto run = [&failures](const TFormatSettings& settings, const char* text) {
    // Many rounds make it likely that the two threads really overlap.
    for (int i = 0; i < 500; ++i) {
      TDateTime value;
      if (!LocalTextToDate(text, settings, value)) ++failures;
    }
  };
  // std::thread copies its arguments unless given a reference wrapper. The settings outlive both
  // threads, which are joined before the test ends.
  std::thread a(run, std::cref(german), "05.03.2004");
  std::thread b(run, std::cref(english), "3/5/2004");
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace vt::tables
