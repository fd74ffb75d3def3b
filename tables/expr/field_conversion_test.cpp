/*
 * Runs stored values through ConvertFieldValue and compares the buffer it leaves with one built
 * from the expected value. Small builders make sources and expected results alike as type, size
 * and stored bytes, and BufferOf lays those bytes into a zeroed buffer of full conversion size.
 * The table in Matrix covers pairs of differing types, including the failure values. The other
 * tests cover equal types, sources that pass unchanged, buffer limits and the integer text parser.
 */
#include "tables/expr/field_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tables/base/format_settings.h"
#include "tables/base/numbers.h"
#include "tables/expr/field_definition.h"

namespace vt::tables::field_conversion {
namespace {

using TBuffer = std::array<uint8_t, kConvertBufferSize>;

// A stored value: its type, the size passed to the conversion, its bytes.
struct TValue {
  uint8_t type;
  // For a text this counts the terminator, so 251 means up to 250 characters.
  uint16_t size;
  // May be shorter than `size`: BufferOf leaves the rest zero, so an empty list with size 34
  // stands for a BCD field of zero bytes.
  std::vector<uint8_t> bytes;
};

// T must be exactly the stored form's type, because sizeof(T) gives both the byte count and the
// size passed to the conversion. An int given for a smallint would describe a four-byte field.
template <typename T>
TValue Stored(uint8_t type, T value) {
  TValue v{type, sizeof(T), std::vector<uint8_t>(sizeof(T))};
  StoreStoredValue(v.bytes.data(), value);
  return v;
}
// The bytes leave out the terminator; it comes from the zeroed rest of the buffer.
TValue Text(const std::string& text, uint16_t size = 251) {
  return TValue{kFieldTypeString, size, std::vector<uint8_t>(text.begin(), text.end())};
}
// The size follows the byte count, so an expected Bytes({4, 3, 2}) also sets a target size of
// three, which cuts a four-byte date to its three low bytes.
TValue Bytes(std::vector<uint8_t> bytes) {
  auto size = static_cast<uint16_t>(bytes.size());
  return TValue{kFieldTypeBytes, size, std::move(bytes)};
}
// `value` counts ten-thousandths whatever `decimals` says: Bcd(123456, 4) is 12.3456 and
// Bcd(10000, 2) is 1.00.
TValue Bcd(TCurrency value, int decimals) {
  TBcd bcd;
  EXPECT_TRUE(CurrencyToBcd(decimals, bcd, value));
  // Built whole: growing a two-byte vector by insert makes GCC 12 warn falsely.
  TValue v{kFieldTypeBcd, 34, std::vector<uint8_t>(2 + bcd.fraction.size())};
  // The stored order is the precision byte, the sign and places byte, then the fraction.
  v.bytes[0] = bcd.precision;
  v.bytes[1] = bcd.signSpecialPlaces;
  std::copy(bcd.fraction.begin(), bcd.fraction.end(), v.bytes.begin() + 2);
  return v;
}
TValue SmallInt(int16_t v) {
  return Stored(kFieldTypeSmallInt, v);
}
TValue Integer(int32_t v) {
  return Stored(kFieldTypeInteger, v);
}
TValue Word(uint16_t v) {
  return Stored(kFieldTypeWord, v);
}
// Takes the raw word rather than a bool, so that a case can store 7, which must read as true.
TValue Boolean(uint16_t v) {
  return Stored(kFieldTypeBoolean, v);
}
TValue LargeInt(int64_t v) {
  return Stored(kFieldTypeLargeInt, v);
}
TValue Float(double v) {
  return Stored(kFieldTypeFloat, v);
}
TValue Date(int32_t day) {
  return Stored(uint8_t{kFieldTypeDate}, day);
}
TValue Time(int32_t ms) {
  return Stored(uint8_t{kFieldTypeTime}, ms);
}
// Counts from day number 0, not from midnight: noon on a day is day * 86400000 + 43200000.
TValue Timestamp(double ms) {
  return Stored(uint8_t{kFieldTypeTimestamp}, ms);
}

// Zeros after the value end a text and let a whole-buffer comparison catch leftover bytes. The
// value must fit in the buffer, as the copy has no bound of its own.
TBuffer BufferOf(const TValue& value) {
  TBuffer buffer{};
  std::copy(value.bytes.begin(), value.bytes.end(), buffer.begin());
  return buffer;
}

constexpr int32_t kDay20200102 = 737426;  // 2 January 2020
constexpr double kMsPerDayD = 86400000.0;
// Day number 693594 is 30 December 1899, the day given to a time that has no date and to a text
// that fails to convert to a date or timestamp.
constexpr double kZeroDay = 693594 * kMsPerDayD;

// Puts the user's decimal separator in place of the first point, so that the BCD text cases hold
// under any regional setting: with a comma, "12.3456" becomes "12,3456". The float cases use a
// plain point without this step, since those conversions do not follow the setting.
std::string Local(std::string engineNumber) {
  const std::string& separator = UserFormatSettings().decimalSeparator;
  size_t point = engineNumber.find('.');
  if (point != std::string::npos) engineNumber.replace(point, 1, separator);
  return engineNumber;
}

struct TCase {
  const char* name;
  TValue source;
  uint8_t targetScale;  // decimals of a BCD result
  // When false, `expected` still counts: it holds the failure value that the buffer must contain.
  bool converts;
  TValue expected;  // its type and size are the target's
};

// Integer results that do not fit a smaller binary integer keep their low bits: 70000 - 65536
// gives 4464, and 4294967297, which is 2^32 + 1, gives 1. Floats lose their fraction first, so
// 65537.9 becomes 65537 and then 1. Texts are stricter: 3000000000 fails for a 32-bit integer. For
// a BCD with 4 decimals, 0.03125 is 312.5 ten-thousandths, a tie that goes to the even 312.
TEST(FieldConversionTest, Matrix) {
  const TCase cases[] = {
      // texts
      {"text 70000 to smallint keeps the low 16 bits", Text("70000"), 0, true, SmallInt(4464)},
      {"text to word", Text("12"), 0, true, Word(12)},
      {"text to integer", Text("-12"), 0, true, Integer(-12)},
      {"text abc to integer fails with 0", Text("abc"), 0, false, Integer(0)},
      {"text beyond 32 bits to integer fails", Text("3000000000"), 0, false, Integer(0)},
      {"text to largeint", Text("9223372036854775807"), 0, true, LargeInt(INT64_MAX)},
      {"text to date", Text("2020-01-02"), 0, true, Date(kDay20200102)},
      {"bad text to date gives 30 December 1899", Text("xyz"), 0, false, Date(693594)},
      {"text to boolean", Text("true"), 0, true, Boolean(1)},
      {"other text to boolean fails", Text("yes"), 0, false, Boolean(0)},
      {"text to float", Text("1.5"), 0, true, Float(1.5)},
      {"text to BCD rounds to 4 decimals", Text(Local("1.23456")), 4, true, Bcd(12346, 4)},
      {"bad text to BCD fails with zero bytes", Text("x"), 4, false, TValue{kFieldTypeBcd, 34, {}}},
      {"text to time", Text("12:30"), 0, true, Time(45000000)},
      {"text to timestamp", Text("2020-01-02 12:00"), 0, true, Timestamp(kDay20200102 * kMsPerDayD + 43200000)},
      {"bad text to timestamp gives 30 December 1899", Text("bad"), 0, false, Timestamp(kZeroDay)},
      {"text to bytes is cut", Text("abcdef"), 0, true, Bytes({'a', 'b', 'c', 'd'})},
      {"text to BLOB fails", Text("abc"), 0, false, TValue{kFieldTypeBlob, 8, {}}},
      // dates and times
      {"date to text", Date(kDay20200102), 0, true, Text("2020-01-02")},
      {"date to timestamp is midnight", Date(kDay20200102), 0, true, Timestamp(kDay20200102 * kMsPerDayD)},
      {"date to integer fails", Date(kDay20200102), 0, false, Integer(0)},
      {"date to time fails", Date(kDay20200102), 0, false, Time(0)},
      {"date to bytes is raw", Date(0x01020304), 0, true, Bytes({4, 3, 2})},
      {"time to timestamp is 30 December 1899", Time(43200000), 0, true, Timestamp(kZeroDay + 43200000)},
      {"time to text", Time(43200000), 0, true, Text("12:00")},
      {"time to date fails", Time(43200000), 0, false, Date(0)},
      {"timestamp to date drops the time", Timestamp(kDay20200102 * kMsPerDayD + 43200000), 0, true,
       Date(kDay20200102)},
      {"timestamp to time", Timestamp(kDay20200102 * kMsPerDayD + 43200000.4), 0, true, Time(43200000)},
      {"timestamp to text", Timestamp(kDay20200102 * kMsPerDayD + 43200000), 0, true, Text("2020-01-02 12:00")},
      {"timestamp to integer fails", Timestamp(0), 0, false, Integer(0)},
      {"timestamp that is no number fails", Timestamp(std::numeric_limits<double>::infinity()), 0, false, Date(0)},
      {"integer to BCD with more places than 32 digits hold fails", Integer(INT32_MAX), 30, false,
       TValue{kFieldTypeBcd, 34, {}}},
      // booleans
      {"boolean to text", Boolean(1), 0, true, Text("True")},
      {"false to text", Boolean(0), 0, true, Text("False")},
      {"boolean non-zero to integer is 1", Boolean(7), 0, true, Integer(1)},
      {"boolean to largeint", Boolean(1), 0, true, LargeInt(1)},
      {"boolean to BCD", Boolean(1), 2, true, Bcd(10000, 2)},
      {"boolean to float fails", Boolean(1), 0, false, Float(0)},
      // integers
      {"smallint 1 to boolean", SmallInt(1), 0, true, Boolean(1)},
      {"smallint -1 to boolean is 1", SmallInt(-1), 0, true, Boolean(1)},
      {"smallint 0 to boolean", SmallInt(0), 0, true, Boolean(0)},
      {"word 1 to boolean", Word(1), 0, true, Boolean(1)},
      {"integer 1 to boolean fails", Integer(1), 0, false, Boolean(0)},
      {"largeint to boolean fails", LargeInt(1), 0, false, Boolean(0)},
      {"smallint to integer sign-extends", SmallInt(-1), 0, true, Integer(-1)},
      {"smallint to largeint sign-extends", SmallInt(-1), 0, true, LargeInt(-1)},
      {"smallint to word keeps the bits", SmallInt(-1), 0, true, Word(65535)},
      {"word to smallint keeps the bits", Word(65535), 0, true, SmallInt(-1)},
      {"word to integer zero-extends", Word(65535), 0, true, Integer(65535)},
      {"smallint to float", SmallInt(300), 0, true, Float(300)},
      {"smallint to BCD", SmallInt(-5), 0, true, Bcd(-50000, 0)},
      {"smallint to text", SmallInt(-7), 0, true, Text("-7")},
      {"word to text is unsigned", Word(65535), 0, true, Text("65535")},
      {"integer to smallint keeps the low bits", Integer(70000), 0, true, SmallInt(4464)},
      {"integer to float", Integer(123), 0, true, Float(123)},
      {"integer to text", Integer(-1234), 0, true, Text("-1234")},
      {"largeint to integer keeps the low bits", LargeInt(4294967297), 0, true, Integer(1)},
      {"largeint to float", LargeInt(4294967297), 0, true, Float(4294967297.0)},
      {"largeint to BCD", LargeInt(-3), 1, true, Bcd(-30000, 1)},
      {"largeint beyond the currency range to BCD fails", LargeInt(INT64_MAX), 0, false, TValue{kFieldTypeBcd, 34, {}}},
      {"integer to type 14 fails", Integer(1), 0, false, TValue{kFieldTypeTenByteFloat, 10, {}}},
      // floats
      {"float -2.7 to integer truncates", Float(-2.7), 0, true, Integer(-2)},
      {"float to smallint keeps the low bits", Float(65537.9), 0, true, SmallInt(1)},
      {"float to largeint", Float(-1.5), 0, true, LargeInt(-1)},
      {"float beyond 64 bits fails", Float(1e300), 0, false, Integer(0)},
      {"float to BCD rounds ties to even", Float(0.03125), 4, true, Bcd(312, 4)},
      {"float to text", Float(2.5), 0, true, Text("2.5")},
      {"float to boolean fails", Float(1.0), 0, false, Boolean(0)},
      // BCD
      {"BCD to text", Bcd(123456, 4), 0, true, Text(Local("12.3456"))},
      {"BCD to integer truncates", Bcd(-129000, 1), 0, true, Integer(-12)},
      {"BCD to float", Bcd(123456, 4), 0, true, Float(12.3456)},
      {"BCD to boolean fails", Bcd(10000, 0), 0, false, Boolean(0)},
      // bytes
      {"bytes to integer is a raw copy", Bytes({1, 0, 0, 0}), 0, true, Integer(1)},
      {"bytes to BLOB fails", Bytes({1, 0, 0, 0}), 0, false, TValue{kFieldTypeBlob, 8, {}}},
      {"bytes to type 13 is a raw copy", Bytes({9, 9}), 0, true, TValue{kFieldTypeUnsigned, 4, {9, 9}}},
  };
  for (const TCase& c : cases) {
    // Names the case in a failure message, which would otherwise show only the loop's line.
    SCOPED_TRACE(c.name);
    TBuffer buffer = BufferOf(c.source);
    // No source in the table reaches index 250, so a byte left here can only mean that the tail
    // was not cleared.
    buffer[kConvertBufferSize - 1] = 0xEE;  // the whole buffer is cleared
    EXPECT_EQ(
        ConvertFieldValue(c.source.type, c.source.size, 0, c.expected.type, c.expected.size, c.targetScale, buffer),
        c.converts);
    TBuffer expected = BufferOf(c.expected);
    // Comparing as text first gives a readable failure; the check of the whole buffer below still
    // covers the bytes after the terminator.
    if (c.expected.type == kFieldTypeString) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())),
                std::string(c.expected.bytes.begin(), c.expected.bytes.end()));
    }
    // Doubles are compared by their bits, without tolerance: BCD 12.3456 must become the very
    // double that the literal gives.
    EXPECT_EQ(buffer, expected);
  }
}

TEST(FieldConversionTest, SameTypesAndUnconvertedSources) {
  TBuffer text = BufferOf(Text("abcdefghij"));
  // Target size 4 keeps four characters, and the terminator goes into the fifth byte.
  EXPECT_TRUE(ConvertFieldValue(kFieldTypeString, 11, 0, kFieldTypeString, 4, 0, text));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), "abcd");

  TBuffer bytes = BufferOf(Bytes({1, 2, 3, 4, 5}));
  EXPECT_TRUE(ConvertFieldValue(kFieldTypeVarBytes, 5, 0, kFieldTypeVarBytes, 2, 0, bytes));
  // The cut bytes 3, 4 and 5 must become zero, not merely fall outside the size.
  EXPECT_EQ(bytes, BufferOf(Bytes({1, 2})));

  // Other types stay as they are, whatever the sizes.
  TBuffer integer = BufferOf(Integer(-5));
  // Cutting to two bytes would leave FB FF 00 00, which reads as 65531 instead of -5.
  EXPECT_TRUE(ConvertFieldValue(kFieldTypeInteger, 4, 0, kFieldTypeInteger, 2, 0, integer));
  EXPECT_EQ(integer, BufferOf(Integer(-5)));

  // The braces give every element the same type, which the list needs; a bare 0 would be an int
  // and not compile.
  for (uint8_t type : {uint8_t{0}, kFieldTypeBlob, kFieldTypeUnsigned, kFieldTypeTenByteFloat, uint8_t{16}, uint8_t{17},
                       uint8_t{19}}) {
    TBuffer blob = BufferOf(Bytes({7, 7, 7, 7, 7, 7, 7, 7}));
    // True here means "left as it was", not "now a text", although the target is a string. The
    // type is printed as an int because a uint8_t would stream as a character.
    EXPECT_TRUE(ConvertFieldValue(type, 8, 0, kFieldTypeString, 251, 0, blob)) << int{type};
    EXPECT_EQ(blob, BufferOf(Bytes({7, 7, 7, 7, 7, 7, 7, 7})));
  }
}

TEST(FieldConversionTest, ShortBuffersAndUnterminatedTextsAreSafe) {
  std::array<uint8_t, 8> small{'1', '2', 0};
  // The text "12" would convert in a full buffer; only the length of 8 causes the refusal, and the
  // first byte must still be the character '1'.
  EXPECT_FALSE(ConvertFieldValue(kFieldTypeString, 8, 0, kFieldTypeInteger, 4, 0, small));
  EXPECT_EQ(small[0], '1');

  // A text without a terminator reads as its first 250 bytes.
  TBuffer digits;
  // No byte is zero, so the reader must stop by count. The 250 sevens it then sees are far beyond
  // the integer range.
  digits.fill('7');
  EXPECT_FALSE(ConvertFieldValue(kFieldTypeString, 251, 0, kFieldTypeInteger, 4, 0, digits));
  digits.fill('a');
  EXPECT_TRUE(ConvertFieldValue(kFieldTypeString, 251, 0, kFieldTypeBytes, 250, 0, digits));
  EXPECT_EQ(digits[249], 'a');
  // This byte held 'a' before the call, so zero shows that the text ended at 250 characters and
  // the rest was cleared.
  EXPECT_EQ(digits[250], 0);
}

// The range depends on the sign: 9223372036854775808 is accepted with a minus and refused without
// one. Blanks may lead but not trail.
TEST(FieldConversionTest, DecimalIntegerTexts) {
  struct {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {{"0", true, 0},    {"  -42", true, -42}, {"+7", true, 7},   {"-9223372036854775808", true, INT64_MIN},
               {"", false, 0},    {"-", false, 0},      {"12 ", false, 0}, {"9223372036854775808", false, 0},
               {"1e3", false, 0}, {"0x10", false, 0}};
  for (const auto& c : cases) {
    int64_t value = 0;
    EXPECT_EQ(TryDecimalTextToInt64(c.text, value), c.ok) << c.text;
    // The value is compared only on success, so the 0 in the refused rows is a filler and promises
    // nothing about the output.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace vt::tables::field_conversion
