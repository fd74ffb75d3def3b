/*
 * Checks the number conversions against tables of inputs and exact expected results, plus a few
 * single assertions for values that a table compares badly. NaN is unequal to itself and -0 equals
 * 0, so both need their own predicates. The tests share no state and can run in any order.
 */
#include "script/js/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "script/js/value.h"

namespace vt::script {
namespace {

TEST(StringToNumberTest, ReadsTheGivenForms) {
  // A comma is a decimal point, so "1,000" is 1. Blanks are skipped in front, but only spaces may
  // trail, hence "12\t" is refused. The last row has an exponent beyond the range of a double,
  // though the value, 1e300, fits: digits and exponent must be combined before overflow is
  // decided.
  const struct {
    const char* text;
    double expected;  // NaN where the text is refused
  } kCases[] = {
      {"", 0},
      {"   ", kNaN},
      {" 12", 12},
      {"12 ", 12},
      {"12\t", kNaN},
      {"\t\n\v\f\r7", 7},
      {"1,5", 1.5},
      {"1,000", 1},
      {"1.5.3", kNaN},
      {".5", 0.5},
      {"5.", 5},
      {"1e", 1},
      {"1e+", 1},
      {"2E3", 2000},
      {"2e-2", 0.02},
      {"-0x10", kNaN},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0x", kNaN},
      {" 0x10 ", 16},
      {"0x1G", kNaN},
      {"Infinity", kNaN},
      {"+7", 7},
      {"-7.25", -7.25},
      {".", kNaN},
      {"+", kNaN},
      {"e5", kNaN},
      {"1 2", kNaN},
      {"12abc", kNaN},
      {"0.1", 0.1},
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"1e-400", 0},
      {"00012", 12},
      {"0.000000000000000000000000000001e330", 1e300},
  };
  for (const auto& c : kCases) {
    double got = StringToNumber(c.text);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << '"' << c.text << "\" gave " << got;
    } else {
      EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
    }
  }
  // The table could not show a lost sign, because -0.0 == 0.0 holds.
  EXPECT_TRUE(IsNegativeZero(StringToNumber("-0")));
}

TEST(NumberToStringTest, SpellsNumbersAsGiven) {
  // Rounding to 15 digits turns 0.30000000000000004 into "0.3". The switches of notation are
  // pinned from both sides: 1e14 is plain and 1e15 is not, 0.0001 is plain and 0.00001 is not.
  const struct {
    double number;
    const char* expected;
  } kCases[] = {
      {kNaN, "NAN"},
      {INFINITY, "INF"},
      {-INFINITY, "-INF"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.3"},
      {123456789012345678.0, "1.23456789012346E17"},
      {1e21, "1E21"},
      {1e15, "1E15"},
      {1e14, "100000000000000"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {1.0 / 3, "0.333333333333333"},
      {-2.5, "-2.5"},
      {42, "42"},
      {-7, "-7"},
      {999999999999999.0, "999999999999999"},
      {-999999999999999.0, "-999999999999999"},
      {99999999999999.5, "99999999999999.5"},
      {4294967295.0, "4294967295"},
      {0.999999999999999999, "1"},
      {9.9999999999999999e14, "1E15"},
      {123.456, "123.456"},
      {-1e-300, "-1E-300"},
      {std::bit_cast<double>(uint64_t{1}), "4.94065645841247E-324"},
      {1.7976931348623157e308, "1.79769313486232E308"},
  };
  for (const auto& c : kCases) EXPECT_EQ(NumberToString(c.number), c.expected) << c.number;
}

TEST(IntegerConversionTest, WrapsAndTruncates) {
  // Truncation comes before wrapping: -2.9 becomes -2, then 2^32 - 2 = 4294967294, whose low 16
  // bits are 65534.
  const struct {
    double number;
    int32_t int32;
    uint32_t uint32;
    uint16_t uint16;
  } kCases[] = {
      {4294967295.0, -1, 4294967295u, 65535},
      {-1, -1, 4294967295u, 65535},
      {65537, 65537, 65537, 1},
      {kNaN, 0, 0, 0},
      {INFINITY, 0, 0, 0},
      {-INFINITY, 0, 0, 0},
      {2147483648.0, -2147483647 - 1, 2147483648u, 0},
      {-2.9, -2, 4294967294u, 65534},
      {2.9, 2, 2, 2},
      {1e300, 0, 0, 0},  // a multiple of 2^32
      {4294967296.0 * 3 + 5, 5, 5, 5},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NumberToInt32(c.number), c.int32) << c.number;
    EXPECT_EQ(NumberToUint32(c.number), c.uint32) << c.number;
    EXPECT_EQ(NumberToUint16(c.number), c.uint16) << c.number;
  }
  // This form clamps where the others wrap: 1e300 gives INT64_MAX here but 0 above.
  EXPECT_EQ(NumberToInteger(kNaN), 0);
  EXPECT_EQ(NumberToInteger(-3.7), -3);
  EXPECT_EQ(NumberToInteger(INFINITY), INT64_MAX);
  EXPECT_EQ(NumberToInteger(-INFINITY), INT64_MIN);
  EXPECT_EQ(NumberToInteger(1e300), INT64_MAX);
}

TEST(NumberConstantsTest, HaveTheirBitPatterns) {
  // Compared as bits, since == on a NaN is always false.
  EXPECT_EQ(std::bit_cast<uint64_t>(kNaN), 0x7FFFFFFFFFFFFFFFu);
  EXPECT_TRUE(IsNaN(kNaN));
  EXPECT_TRUE(IsNegativeZero(kNegativeZero));
  EXPECT_FALSE(IsNegativeZero(0.0));
  EXPECT_EQ(kInfinity, INFINITY);
  EXPECT_EQ(kNegInfinity, -INFINITY);
}

TEST(HexDigitTest, KnowsAllSixteen) {
  const std::string digits = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(IsHexDigit(digits[i]));
    EXPECT_EQ(HexDigitValue(digits[i]), i);
    EXPECT_EQ(HexDigitValue(static_cast<char>(std::toupper(digits[i]))), i);
  }
  // Mostly the direct neighbours of the digit ranges in ASCII, which catch a bound that is off by
  // one.
  for (char c : std::string("gG/:@`x ")) EXPECT_FALSE(IsHexDigit(c)) << c;
}

TEST(ArrayIndexTest, AcceptsOnlyCanonicalIndexes) {
  uint32_t index = 0;
  EXPECT_TRUE(IsArrayIndex("0", index));
  EXPECT_TRUE(IsArrayIndex("4294967294", index));
  EXPECT_EQ(index, 4294967294u);
  // "99999999999" must be caught as overflow: wrapped to 32 bits it would pass as 1215752191.
  for (const char* name : {"", "01", "4294967295", "99999999999", "1e3", "-1", " 1", "1.0", "a"}) {
    EXPECT_FALSE(IsArrayIndex(name, index)) << name;
  }
}

}  // namespace
}  // namespace vt::script
