/*
 * Checks the number helpers against worked values, with the weight on ties, signs and the ends of
 * the 64-bit range. Currency expectations are raw scaled integers, so 10000 stands for 1. The BCD
 * and scrambler tests go there and back, and separate cases pin the digit layout and the failures.
 */
#include "tables/base/numbers.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt::tables {
namespace {

TEST(NumbersTest, Rounding) {
  struct {
    int decimals;
    double x;
    double expected;
  } cases[] = {{0, 2.5, 3},      {0, -2.5, -3}, {0, 2.4, 2},       {1, 1.25, 1.3},
               {1, -1.25, -1.3}, {2, 0, 0},     {2, 3.14159, 3.14}};
  // The cases pair ties of both signs, because adding a half without regard to sign would round
  // -2.5 to -2.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(RoundFloat(c.decimals, c.x), c.expected);
  EXPECT_EQ(FloatPower(0, 0.0), 1);
  EXPECT_EQ(FloatPower(3, 0.0), 0);
  EXPECT_DOUBLE_EQ(FloatPower(3, 2.0), 8);

  EXPECT_EQ(RoundCurrency(2, 12345), 12300);    // 1.2345 -> 1.23
  EXPECT_EQ(RoundCurrency(2, 12350), 12400);    // 1.235 -> 1.24
  EXPECT_EQ(RoundCurrency(0, -25000), -30000);  // -2.5 -> -3
  EXPECT_EQ(RoundCurrency(9, 12345), 12345);    // at most 4 decimals
  EXPECT_EQ(TruncCurrency(-25000), -20000);
  EXPECT_EQ(CurrencyPower(0, 55555), 10000);
  EXPECT_EQ(CurrencyPower(2, 15000), 22500);  // 1.5^2
  EXPECT_EQ(CurrencyPower(2, 11), 0);         // 0.0011^2 rounds away
  // A million to the fifth: the second product, 10^12, still fits once scaled, and the third,
  // 10^18, does not.
  EXPECT_THROW(CurrencyPower(5, 10000000000), EConvertError);
}

TEST(NumbersTest, Bcd) {
  // The two extremes show that the magnitude is handled in more than 64 bits, INT64_MIN above all.
  for (TCurrency value : {TCurrency{0}, TCurrency{12345}, TCurrency{-5}, INT64_MAX, INT64_MIN}) {
    TBcd bcd;
    ASSERT_TRUE(CurrencyToBcd(4, bcd, value));
    EXPECT_EQ(bcd.precision, 32);
    EXPECT_EQ(BcdToCurrency(bcd), value);
  }
  TBcd bcd;
  ASSERT_TRUE(CurrencyToBcd(2, bcd, 1234567));  // 123.4567 -> 123.46
  EXPECT_EQ(bcd.signSpecialPlaces, 2);
  EXPECT_EQ(bcd.fraction[13], 0x01);  // 32 digits, the last two after the point
  EXPECT_EQ(bcd.fraction[14], 0x23);
  EXPECT_EQ(bcd.fraction[15], 0x46);
  EXPECT_EQ(BcdToCurrency(bcd), 1234600);
  EXPECT_FALSE(CurrencyToBcd(20, bcd, INT64_MAX));  // 15 + 20 digits do not fit in 32
  EXPECT_FALSE(CurrencyToBcd(32, bcd, INT64_MAX));  // nor in 128 bits on the way
  EXPECT_FALSE(CurrencyToBcd(-1, bcd, 1));

  TBcd empty;
  EXPECT_EQ(BcdToCurrency(empty), 0);
  TBcd six{6, 6, {}};
  six.fraction = {0x12, 0x34, 0x55};  // 0.123455 -> 0.1235
  EXPECT_EQ(BcdToCurrency(six), 1235);
  TBcd bad{2, 0, {}};
  // The high nibble is 10, which is no decimal digit.
  bad.fraction[0] = 0xA1;
  EXPECT_THROW(BcdToCurrency(bad), EConvertError);
  TBcd huge{30, 0, {}};
  // A 9 followed by 29 zeros passes the running limit of 10^20 at its 21st digit, well before the
  // loop ends.
  huge.fraction[0] = 0x90;
  EXPECT_THROW(BcdToCurrency(huge), EConvertError);
}

TEST(NumbersTest, PackedDecimals) {
  EXPECT_EQ(PackedDecimalToCurrency(123452), 1234500);
  EXPECT_EQ(PackedDecimalToCurrency(52), 500);
  EXPECT_EQ(PackedDecimalToCurrency(0), 0);
  EXPECT_EQ(PackedDecimalToCurrency(-123452), -1234500);
  EXPECT_EQ(PackedDecimalToCurrency(1234566), 1235);     // six decimals, rounded to four
  // The last digit is 0, so the remaining 18 digits are scaled by 10,000 and leave the range.
  EXPECT_EQ(PackedDecimalToCurrency(INT64_MAX - 7), 0);  // beyond the currency range
}

TEST(NumbersTest, MinMaxAndScrambler) {
  EXPECT_EQ(MaxWord(3, 65535), 65535);
  EXPECT_EQ(MinSmallInt(-3, 2), -3);
  EXPECT_EQ(MaxByte(200, 100), 200);
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> copy = data;
  ScrambleBuffer(copy.data(), copy.size(), 0x5A, 0xA5);
  // Without this a scrambler that did nothing would pass the round trip.
  EXPECT_NE(copy, data);
  UnscrambleBuffer(copy.data(), copy.size(), 0x5A, 0xA5);
  EXPECT_EQ(copy, data);
}

}  // namespace
}  // namespace vt::tables
