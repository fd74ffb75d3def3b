/*
 * Checks the conversions between SQL text and engine values, in both directions, and the in-place
 * conversion of a text buffer into a stored field value. Expected dates and times come from the
 * Date and Time helpers, so those tests rest on TryEncodeDate and TryEncodeTime; the date encoder
 * is itself pinned to known day numbers first. Failures are checked by exact message or by
 * exception type alone. The buffer tests place a text with Buffer and read the stored number back
 * with ReadLE.
 */
#include "tables/base/value_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vt::tables {
namespace {

// EXPECT_TRUE records a failure and goes on, so a refused date still returns a value and the
// calling test runs to its end.
TDateTime Date(int y, int m, int d) {
  TDateTime date = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, date));
  return date;
}

TDateTime Time(int h, int m, int s = 0, int ms = 0) {
  TDateTime time = 0;
  EXPECT_TRUE(TryEncodeTime(h, m, s, ms, time));
  return time;
}

// Returns a marker when nothing is thrown, so a text accepted by mistake shows up as a mismatch.
// Exceptions of other types pass through to the test.
std::string ConvertMessage(TDateTime (*convert)(std::string_view), const char* text) {
  try {
    convert(text);
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "(converted)";
}

TEST(ValueTextTest, Calendar) {
  EXPECT_EQ(Date(1899, 12, 30), 0);
  EXPECT_EQ(Date(1900, 1, 1), 2);
  TDateTime date;
  EXPECT_FALSE(TryEncodeDate(2003, 2, 29, date));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, date));
  // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has one.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, date));
  int y, m, d;
  DecodeDate(Date(1, 1, 1), y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 10101);
  EXPECT_EQ(Date(1, 1, 1), 1 - kDateDelta);
}

TEST(ValueTextTest, DatesAndTimesToText) {
  EXPECT_EQ(DateToSqlText(Date(2004, 3, 5)), "2004-03-05");
  EXPECT_EQ(DateToSqlText(Date(33, 1, 2)), "0033-01-02");
  // Milliseconds are written as a plain number without leading zeros, so 5 ms gives ".5". With
  // zero seconds both parts are dropped, even when 250 ms are set.
  struct {
    bool twentyFour;
    TDateTime time;
    const char* text;
  } cases[] = {
      {true, Time(14, 5), "14:05"},         {true, Time(14, 5, 9, 250), "14:05:09.250"},
      {true, Time(14, 5, 0, 250), "14:05"}, {true, Time(14, 5, 9, 5), "14:05:09.5"},
      {false, Time(0, 30), "12:30 AM"},     {false, Time(13, 0), "01:00 PM"},
      {false, Time(12, 0), "12:00 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeToSqlText(c.twentyFour, c.time), c.text);
  EXPECT_EQ(DateTimeToSqlText(true, Date(2004, 3, 5) + Time(10, 0)), "2004-03-05 10:00");
}

TEST(ValueTextTest, TextToDatesAndTimes) {
  EXPECT_EQ(SqlTextToDate("2004-3-5"), Date(2004, 3, 5));
  EXPECT_EQ(ConvertMessage(SqlTextToDate, "5.3.2004"), "'5.3.2004' is not a valid date");
  EXPECT_EQ(ConvertMessage(SqlTextToDate, "2004-02-30"), "'2004-02-30' is not a valid date");
  // The digits after the point are a count of milliseconds, not a decimal fraction: ".5" is 5 ms
  // and ".500" is 500 ms.
  struct {
    const char* text;
    TDateTime expected;
  } times[] = {
      {"1:30 pm", Time(13, 30)},
      {"12:15 AM", Time(0, 15)},
      {"12:15 PM", Time(12, 15)},
      {"10:20:30.5", Time(10, 20, 30, 5)},
      {"10:20:30.500", Time(10, 20, 30, 500)},
      {"10:20:30", Time(10, 20, 30)},
  };
  for (const auto& c : times) EXPECT_DOUBLE_EQ(SqlTextToTime(c.text), c.expected) << c.text;
  for (const char* bad : {"25:00", "10", "10:60", "1:00:00.1000", "13:00 PM", "a:b"}) {
    EXPECT_EQ(ConvertMessage(SqlTextToTime, bad), std::string("'") + bad + "' is not a valid time");
  }
  EXPECT_DOUBLE_EQ(SqlTextToDateTime("2004-03-05 10:00"), Date(2004, 3, 5) + Time(10, 0));
  EXPECT_DOUBLE_EQ(SqlTextToDateTime("10:00"), Time(10, 0));
  EXPECT_DOUBLE_EQ(SqlTextToDateTime("2004-03-05"), Date(2004, 3, 5));
  // The message quotes the whole text, although only its time part is wrong.
  EXPECT_EQ(ConvertMessage(SqlTextToDateTime, "2004-03-05 99:00"), "'2004-03-05 99:00' is not a valid date and time");
}

TEST(ValueTextTest, BooleansAndNumbers) {
  EXPECT_TRUE(TextToBool("true"));
  EXPECT_FALSE(TextToBool("FaLsE"));
  try {
    TextToBool("yes");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'yes' is not a valid boolean");
  }
  EXPECT_EQ(BoolToText(true), "True");

  EXPECT_EQ(FloatToSqlText(1.5), "1.5");
  EXPECT_EQ(FloatToSqlText(-0.1), "-0.1");
  EXPECT_EQ(FloatToSqlText(1e20), "1E20");
  EXPECT_EQ(FloatToSqlText(1.5e-7), "1.5E-7");
  // The comparison is exact, so the text must carry enough digits to give back the same double.
  for (double x : {1.5, -0.1, 1e20, 123456789.123456, 1.5e-7, 0.0}) {
    EXPECT_EQ(SqlTextToFloat(FloatToSqlText(x)), x);
  }
  EXPECT_EQ(SqlTextToFloat(" +1.5 "), 1.5);
  EXPECT_THROW(SqlTextToFloat("1,5"), EConvertError);
  EXPECT_THROW(SqlTextToFloat(""), EConvertError);
  EXPECT_THROW(SqlTextToFloat("inf"), EConvertError);
}

TEST(ValueTextTest, Currency) {
  struct {
    // The value counts ten-thousandths, so 12345 is 1.2345. INT64_MIN is a case of its own because
    // its magnitude does not fit in a positive int64_t.
    TCurrency value;
    const char* text;
  } cases[] = {{12345, "1.2345"},
               {10000, "1"},
               {-5000, "-0.5"},
               {0, "0"},
               {INT64_MIN, "-922337203685477.5808"},
               {INT64_MAX, "922337203685477.5807"}};
  for (const auto& c : cases) {
    EXPECT_EQ(CurrencyToSqlText(c.value), c.text);
    EXPECT_EQ(SqlTextToCurrency(c.text), c.value) << c.text;
  }
  // A fifth decimal rounds half away from zero: 1.23456 is 12345.6 units and gives 12346, -1.23455
  // is -12345.5 units and gives -12346.
  EXPECT_EQ(SqlTextToCurrency("1.23456"), 12346);
  EXPECT_EQ(SqlTextToCurrency("-1.23455"), -12346);
  EXPECT_EQ(SqlTextToCurrency("1.5E2"), 1500000);
  // One unit more than INT64_MAX, so it must be refused rather than wrap.
  EXPECT_THROW(SqlTextToCurrency("922337203685477.5808"), EConvertError);
  EXPECT_THROW(SqlTextToCurrency("1.2.3"), EConvertError);
  EXPECT_THROW(SqlTextToCurrency("."), EConvertError);
}

TEST(ValueTextTest, TableVersions) {
  EXPECT_EQ(TableVersionText(0), "1.00");
  EXPECT_EQ(TableVersionText(5), "3.00");
  EXPECT_EQ(TableVersionText(6), "");
  EXPECT_EQ(TableVersionText(-1), "");
}

std::vector<uint8_t> Buffer(const char* text) {
  // The filler puts nonzero bytes after the terminator, so a reader that runs past it meets junk
  // instead of zeros. The text and its terminator must fit in 300 bytes.
  std::vector<uint8_t> buffer(300, 0xEE);
  std::memcpy(buffer.data(), text, std::strlen(text) + 1);
  return buffer;
}

// Puts the lowest byte first whatever the host's byte order; size must not exceed 8.
uint64_t ReadLE(const std::vector<uint8_t>& buffer, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= uint64_t{buffer[i]} << (8 * i);
  return value;
}

TEST(ValueTextTest, ConvertDateTimeTextStoresFieldValues) {
  auto buffer = Buffer("2004-03-05");
  EXPECT_TRUE(ConvertDateTimeText(buffer, kFieldTypeDate));
  EXPECT_EQ(ReadLE(buffer, 4), static_cast<uint64_t>(Date(2004, 3, 5) + kDateDelta));

  buffer = Buffer("2004-02-30");
  EXPECT_FALSE(ConvertDateTimeText(buffer, kFieldTypeDate));
  // A refused date still overwrites the buffer: 693594 is the stored number of 1899-12-30, the day
  // whose TDateTime is 0.
  EXPECT_EQ(ReadLE(buffer, 4), 693594u);

  buffer = Buffer("10:20:30.5");
  EXPECT_TRUE(ConvertDateTimeText(buffer, kFieldTypeTime));
  // Milliseconds since midnight: 36000000 for 10 hours, 1200000 for 20 minutes, 30000 for 30
  // seconds, and 5.
  EXPECT_EQ(ReadLE(buffer, 4), 37230005u);

  buffer = Buffer("0001-01-01 00:00:01");
  EXPECT_TRUE(ConvertDateTimeText(buffer, kFieldTypeTimestamp));
  uint64_t bits = ReadLE(buffer, 8);
  double stamp;
  std::memcpy(&stamp, &bits, 8);
  // A timestamp is a double in milliseconds: 0001-01-01 counts as day 1, giving 86400000, and the
  // one second adds 1000.
  EXPECT_EQ(stamp, 86400000.0 + 1000.0);

  buffer = Buffer("whatever");
  EXPECT_TRUE(ConvertDateTimeText(buffer, 1));
  EXPECT_EQ(buffer[0], 'w');

  // Only the first 255 bytes count: a text running past them is cut there.
  std::vector<uint8_t> unterminated(300, '1');
  EXPECT_FALSE(ConvertDateTimeText(unterminated, kFieldTypeDate));

  // Three bytes cannot hold the four-byte time, and here the text stays as it was, unlike the
  // refused date above.
  uint8_t small[3] = {'1', ':', 0};
  EXPECT_FALSE(ConvertDateTimeText(small, kFieldTypeTime));
  EXPECT_EQ(small[0], '1');
}

}  // namespace
}  // namespace vt::tables
