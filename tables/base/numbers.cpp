/*
 * Converts between doubles, currency scaled by 10,000 and nibble-packed decimals, keeping no state
 * between calls. The currency work widens to 128 bits, shifts the decimal point with Pow10 and
 * rounds through DivideRounded. CurrencyPower, BcdToCurrency and PackedDecimalToCurrency test
 * InCurrencyRange before they narrow to 64 bits. A result that does not fit throws in the first
 * two, gives 0 in the third, and makes CurrencyToBcd return false.
 */
#include "tables/base/numbers.h"

#include <cmath>
#include <limits>
#include <string>

namespace vt::tables {
namespace {

constexpr int kCurrencyDecimals = 4;
constexpr int kBcdPrecision = 32;
constexpr uint8_t kBcdNegative = 0x80;
constexpr uint8_t kBcdPlacesMask = 0x3F;

// Zero or a negative n gives 1. 128 bits hold powers up to 38; the largest asked for here is 28,
// by CurrencyToBcd.
__int128 Pow10(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// n divided by d, rounded half away from zero.
__int128 DivideRounded(__int128 n, __int128 d) {
  __int128 q = n / d;
  __int128 r = n % d;
  // Needs d > 0. The remainder takes the sign of n, so its magnitude is compared: -25000 by 10000
  // leaves q = -2, r = -5000, and the tie moves q to -3.
  if (2 * (r < 0 ? -r : r) >= d) q += n < 0 ? -1 : 1;
  return q;
}

bool InCurrencyRange(__int128 v) {
  return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

}  // namespace

double RoundFloat(int decimals, double x) {
  if (x == 0) return 0;
  if (decimals == 0) return std::trunc(x < 0 ? x - 0.5 : x + 0.5);
  double p = FloatPower(static_cast<uint32_t>(decimals), 0.1);
  // With one decimal p is 0.1, so 1.25 becomes 12.5, then 13 after adding the half and truncating,
  // then 1.3.
  return std::trunc(x / p + (x < 0 ? -0.5 : 0.5)) * p;
}

double FloatPower(uint32_t count, double x) {
  if (count == 0) return 1;
  if (x == 0) return 0;
  double result = 1;
  while (count-- > 0) result *= x;
  return result;
}

TCurrency RoundCurrency(int decimals, TCurrency value) {
  if (value == 0) return 0;
  // Keeps the exponent below within 0 to 4; at 4 the step is 1 and the value comes back unchanged.
  decimals = std::clamp(decimals, 0, kCurrencyDecimals);
  __int128 step = Pow10(kCurrencyDecimals - decimals);
  return static_cast<TCurrency>(DivideRounded(value, step) * step);
}

TCurrency TruncCurrency(TCurrency value) {
  return value / kCurrencyScale * kCurrencyScale;
}

TCurrency CurrencyPower(uint32_t count, TCurrency value) {
  __int128 result = kCurrencyScale;
  while (count-- > 0) {
    // Both factors carry the scale, so one is divided out: 15000 * 15000 / 10000 = 22500, which is
    // 1.5 squared as 2.25.
    result = DivideRounded(result * value, kCurrencyScale);
    // Checked in every round, not once at the end, so that the next product still fits 128 bits.
    if (!InCurrencyRange(result)) throw EConvertError("Currency overflow");
  }
  return static_cast<TCurrency>(result);
}

bool CurrencyToBcd(int decimals, TBcd& bcd, TCurrency value) {
  if (decimals < 0 || decimals > kBcdPrecision || decimals > kBcdPlacesMask) return false;
  __int128 scaled;
  if (decimals >= kCurrencyDecimals) {
    // Many places on a large value do not fit 32 digits, nor 128 bits.
    if (__builtin_mul_overflow(static_cast<__int128>(value), Pow10(decimals - kCurrencyDecimals), &scaled)) {
      return false;
    }
  } else {
    scaled = DivideRounded(value, Pow10(kCurrencyDecimals - decimals));
  }
  // The sign is taken after rounding, so -0.0005 at two places becomes a plain zero without the
  // sign bit.
  bool negative = scaled < 0;
  if (negative) scaled = -scaled;
  std::string digits;
  for (__int128 v = scaled; v > 0; v /= 10) digits.insert(digits.begin(), char('0' + v % 10));
  // Must come before the padding, whose unsigned subtraction would wrap. It is also the last way
  // to fail, so bcd is untouched whenever the result is false.
  if (digits.size() > static_cast<size_t>(kBcdPrecision)) return false;
  digits.insert(0, kBcdPrecision - digits.size(), '0');
  bcd = TBcd{};
  bcd.precision = kBcdPrecision;
  bcd.signSpecialPlaces = static_cast<uint8_t>(decimals | (negative ? kBcdNegative : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    auto digit = static_cast<uint8_t>(digits[i] - '0');
    bcd.fraction[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? digit << 4 : digit);
  }
  return true;
}

TCurrency BcdToCurrency(const TBcd& bcd) {
  if (bcd.precision == 0) return 0;
  int places = bcd.signSpecialPlaces & kBcdPlacesMask;
  // Keeps the digit loop inside the array and `kept` from going negative.
  if (bcd.precision > 2 * bcd.fraction.size() || places > bcd.precision) {
    throw EConvertError("Invalid BCD value");
  }
  // Up to 64 digits: keep the integer exact by working digit by digit.
  __int128 value = 0;
  int extra = std::max(0, places - kCurrencyDecimals);
  // Digits past the fourth decimal are left out of the loop: precision 6 with 6 places keeps 4,
  // and the fifth only decides the rounding.
  int kept = bcd.precision - extra;
  for (int i = 0; i < kept; ++i) {
    uint8_t byte = bcd.fraction[static_cast<size_t>(i / 2)];
    int digit = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    if (digit > 9) throw EConvertError("Invalid BCD value");
    value = value * 10 + digit;
    // Stopping early keeps a 64-digit value from overflowing 128 bits, while leading zeros cost
    // nothing.
    if (value > Pow10(20)) throw EConvertError("BCD value out of the currency range");
  }
  if (extra > 0) {
    uint8_t byte = bcd.fraction[static_cast<size_t>(kept / 2)];
    int next = kept % 2 == 0 ? byte >> 4 : byte & 0x0F;
    if (next >= 5) ++value;
  }
  value *= Pow10(std::max(0, kCurrencyDecimals - places));
  if (bcd.signSpecialPlaces & kBcdNegative) value = -value;
  if (!InCurrencyRange(value)) throw EConvertError("BCD value out of the currency range");
  return static_cast<TCurrency>(value);
}

TCurrency PackedDecimalToCurrency(int64_t n) {
  __int128 wide = n;
  bool negative = wide < 0;
  // Negated only after widening, since the lowest int64_t has no positive counterpart in 64 bits.
  if (negative) wide = -wide;
  int decimals = static_cast<int>(wide % 10);
  __int128 digits = wide / 10;
  // 1234566 splits into digits 123456 and 6 decimals; two too many, so it is divided by 100 and
  // rounded to 1235.
  __int128 value = decimals <= kCurrencyDecimals ? digits * Pow10(kCurrencyDecimals - decimals)
                                                 : DivideRounded(digits, Pow10(decimals - kCurrencyDecimals));
  if (negative) value = -value;
  return InCurrencyRange(value) ? static_cast<TCurrency>(value) : 0;
}

void ScrambleBuffer(uint8_t* buffer, size_t length, uint8_t key1, uint8_t key2) {
  // XOR with a keystream that depends only on the keys and the position, so
  // the same call undoes it.
  uint8_t state = key1;
  for (size_t i = 0; i < length; ++i) {
    // Each step feeds the next, modulo 256: keys 1 and 2 give 32, then 163. The stream restarts
    // with every call, so a buffer must be undone in the same pieces it was scrambled in.
    state = static_cast<uint8_t>(state * 29 + key2 + 1);
    buffer[i] ^= state;
  }
}

void UnscrambleBuffer(uint8_t* buffer, size_t length, uint8_t key1, uint8_t key2) {
  ScrambleBuffer(buffer, length, key1, key2);
}

}  // namespace vt::tables
