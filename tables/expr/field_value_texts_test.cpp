/*
 * Tests which texts a field type accepts and how regional texts are upgraded to the engine's form.
 * The validity test is a fixed table, as those texts do not depend on the machine. The upgrade
 * test cannot be fixed in that way: Regional first builds a date, a time and a number from the
 * machine's own settings, and the expected results are the same engine texts whatever those
 * settings are.
 */
#include "tables/expr/field_value_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "tables/base/format_settings.h"
#include "tables/base/value_text.h"
#include "tables/expr/field_definition.h"

namespace vt::tables {
namespace {

// Numeric rows sit at or just past the limits, such as 2147483648, one above the largest integer.
// CURRENT_TIME fits a timestamp but not a date, and the old keyword NOW is refused, since it is
// known to the upgrade alone.
TEST(FieldValueTextsTest, ValidTextsByType) {
  struct {
    const char* text;
    uint8_t type;
    bool valid;
  } cases[] = {
      {"", kFieldTypeDate, true},
      {"", kFieldTypeInteger, true},
      {"anything at all", kFieldTypeString, true},
      {"\x01\x02", kFieldTypeBytes, true},
      {"x", kFieldTypeVarBytes, true},
      {"x", kFieldTypeBlob, true},
      {"2020-01-02", kFieldTypeDate, true},
      {"current_date", kFieldTypeDate, true},
      {"CURRENT_TIME", kFieldTypeDate, false},
      {"02.01.2020", kFieldTypeDate, false},
      {"False", kFieldTypeBoolean, true},
      {"1", kFieldTypeBoolean, false},
      {"-32768", kFieldTypeSmallInt, true},
      {"40000", kFieldTypeSmallInt, false},
      {"40000", kFieldTypeInteger, true},
      {"2147483648", kFieldTypeInteger, false},
      {"1.5", kFieldTypeInteger, false},
      {"1.5e3", kFieldTypeFloat, true},
      {"1,5", kFieldTypeFloat, false},
      {"12.3456", kFieldTypeBcd, true},
      {"abc", kFieldTypeBcd, false},
      {"12:30", kFieldTypeTime, true},
      {"current_time", kFieldTypeTime, true},
      {"25:00", kFieldTypeTime, false},
      {"current_time", kFieldTypeTimestamp, true},
      {"Current_Timestamp", kFieldTypeTimestamp, true},
      {"CURRENT_DATE", kFieldTypeTimestamp, true},
      {"2020-01-02", kFieldTypeTimestamp, true},
      {"2020-01-02 12:30", kFieldTypeTimestamp, true},
      {"12:30", kFieldTypeTimestamp, true},
      {"NOW", kFieldTypeTimestamp, false},
      {"65535", kFieldTypeWord, true},
      {"-1", kFieldTypeWord, false},
      {"-9223372036854775808", kFieldTypeLargeInt, true},
      {"9223372036854775808", kFieldTypeLargeInt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidValueText(c.text, c.type), c.valid) << "'" << c.text << "' type " << int{c.type};
  }
}

// A date, time and date-and-time in the machine's own short formats.
struct TRegionalTexts {
  std::string date, dateTime, time, number;
};

// Takes the order of day, month and year from the first appearance of their letters in the short
// date format: "dd/mm/yyyy" gives the order "dmy" and, with the separator "/", the date
// "2/1/2020".
TRegionalTexts Regional() {
  const TFormatSettings& settings = UserFormatSettings();
  std::string order;
  for (char c : settings.shortDateFormat) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a non-ASCII byte in the format can be where char is signed.
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((lower == 'd' || lower == 'm' || lower == 'y') && order.find(lower) == std::string::npos) order += lower;
  }
  std::string date;
  for (char part : order) {
    if (!date.empty()) date += settings.dateSeparator;
    // Day 2 and month 1 differ, so a reader that swapped them would yield 2020-02-01 and fail the
    // test.
    date += part == 'd' ? "2" : part == 'm' ? "1" : "2020";
  }
  std::string time = "13" + settings.timeSeparator + "45";
  return {date, date + " " + time, time, "2" + settings.decimalSeparator + "5"};
}

TEST(FieldValueTextsTest, UpgradeRewritesRegionalTextsAndOldKeywords) {
  TRegionalTexts regional = Regional();
  struct {
    std::string text;
    uint8_t type;
    std::string upgraded;
  } cases[] = {
      {"now", kFieldTypeTimestamp, "CURRENT_TIMESTAMP"},
      {"Date", kFieldTypeTimestamp, "CURRENT_DATE"},
      {"TIME", kFieldTypeTimestamp, "CURRENT_TIME"},
      {"date", kFieldTypeDate, "CURRENT_DATE"},
      {"time", kFieldTypeTime, "CURRENT_TIME"},
      {"now", kFieldTypeDate, "now"},  // no keyword of dates: stays
      {regional.dateTime, kFieldTypeTimestamp, "2020-01-02 13:45"},
      {regional.date, kFieldTypeTimestamp, "2020-01-02"},
      {regional.time, kFieldTypeTimestamp, "13:45"},
      {regional.date, kFieldTypeDate, "2020-01-02"},
      {regional.time, kFieldTypeTime, "13:45"},
      {"not a date", kFieldTypeDate, "not a date"},
      {regional.number, kFieldTypeFloat, "2.5"},
      {regional.number, kFieldTypeBcd, "2.5"},
      {"", kFieldTypeFloat, ""},
      {"DATE", kFieldTypeString, "DATE"},
      {"70000", kFieldTypeSmallInt, "70000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpgradeValueText(c.text, c.type), c.upgraded) << "'" << c.text << "' type " << int{c.type};
  }
  const std::string& separator = UserFormatSettings().decimalSeparator;
  // Five decimals go in and four come out, as the BCD text passes through a currency value:
  // 1.23456 rounds to 1.2346.
  EXPECT_EQ(UpgradeValueText("1" + separator + "23456", kFieldTypeBcd), "1.2346");
  // Floats and BCD raise on a text that does not read, whereas "not a date" in the table above is
  // returned as it was.
  EXPECT_THROW(UpgradeValueText("many", kFieldTypeFloat), EConvertError);
  EXPECT_THROW(UpgradeValueText("many", kFieldTypeBcd), EConvertError);
}

}  // namespace
}  // namespace vt::tables
