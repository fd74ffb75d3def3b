// Rounding, currency and BCD conversions, and min/max helpers of the engine.
// Currency values are 64-bit integers scaled by 10,000 (TCurrency).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "tables/base/value_text.h"

namespace vt::tables {

// Binary-coded decimal as field values store it (34 bytes):
//   precision        total digits
//   signSpecialPlaces bit 7 sign (negative), bits 0-5 digits after the point
//   fraction         the digits as nibbles, high nibble first, the last
//                    `places` of them after the point
struct TBcd {
  uint8_t precision = 0;
  uint8_t signSpecialPlaces = 0;
  std::array<uint8_t, 32> fraction{};
};

// Rounds half away from zero to `decimals` decimals; 0 stays 0.
double RoundFloat(int decimals, double x);
// x to the power `count` by repeated multiplication; count 0 gives 1, x = 0 gives 0.
double FloatPower(uint32_t count, double x);
// Rounds half away from zero to `decimals` (at most 4) decimals.
TCurrency RoundCurrency(int decimals, TCurrency value);
// Drops the fraction.
TCurrency TruncCurrency(TCurrency value);
// value to the power `count`, rounding to 4 decimals after each
// multiplication; count 0 gives 1. EConvertError on overflow.
TCurrency CurrencyPower(uint32_t count, TCurrency value);
// BCD of precision 32 with `decimals` places (rounding half away from zero
// when fewer than 4); false when it does not fit.
bool CurrencyToBcd(int decimals, TBcd& bcd, TCurrency value);
// A precision of 0 gives 0; places beyond 4 are rounded. EConvertError for
// an invalid BCD or one out of the currency range.
TCurrency BcdToCurrency(const TBcd& bcd);
// A number whose last decimal digit counts the decimals of the digits
// before it: 123452 gives 123.45, 52 gives 0.05. Out of range gives 0.
TCurrency PackedDecimalToCurrency(int64_t n);

inline int32_t MaxInteger(int32_t a, int32_t b) {
  return std::max(a, b);
}
inline int32_t MinInteger(int32_t a, int32_t b) {
  return std::min(a, b);
}
inline int64_t MaxInt64(int64_t a, int64_t b) {
  return std::max(a, b);
}
inline int64_t MinInt64(int64_t a, int64_t b) {
  return std::min(a, b);
}
inline uint16_t MaxWord(uint16_t a, uint16_t b) {
  return std::max(a, b);
}
inline uint16_t MinWord(uint16_t a, uint16_t b) {
  return std::min(a, b);
}
inline int16_t MaxSmallInt(int16_t a, int16_t b) {
  return std::max(a, b);
}
inline int16_t MinSmallInt(int16_t a, int16_t b) {
  return std::min(a, b);
}
inline TCurrency MaxCurrency(TCurrency a, TCurrency b) {
  return std::max(a, b);
}
inline TCurrency MinCurrency(TCurrency a, TCurrency b) {
  return std::min(a, b);
}
inline long double MaxExtended(long double a, long double b) {
  return std::max(a, b);
}
inline long double MinExtended(long double a, long double b) {
  return std::min(a, b);
}
inline uint8_t MaxByte(uint8_t a, uint8_t b) {
  return std::max(a, b);
}

// The scrambler of encrypted tables: a self-inverse transformation keyed by
// two bytes, applied in place.
void ScrambleBuffer(uint8_t* buffer, size_t length, uint8_t key1, uint8_t key2);
void UnscrambleBuffer(uint8_t* buffer, size_t length, uint8_t key1, uint8_t key2);

}  // namespace vt::tables
