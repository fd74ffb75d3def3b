#include "script/js/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "script/js/value.h"

namespace vt::script {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLeadingBlank(char c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

double HexTextToNumber(std::string_view rest) {
  // Blanks are every character up to 32 here, at both ends.
  while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= 32) rest.remove_prefix(1);
  while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= 32) rest.remove_suffix(1);
  if (rest.size() < 3) return kNaN;
  double value = 0;
  for (char c : rest.substr(2)) {
    if (!IsHexDigit(c)) return kNaN;
    value = value * 16 + HexDigitValue(c);
  }
  return value;
}

// Reads the validated decimal form. `from_chars` does not take "+", and it
// leaves the value alone when the result is out of range, so both are handled
// here: out of range is an infinity when the number's magnitude is at least 1,
// else zero.
double DecimalTextToNumber(const std::string& normal, bool negative, long magnitudeExponent) {
  double value = 0;
  auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) value = magnitudeExponent > 0 ? kInfinity : 0.0;
  return negative ? -value : value;
}

}  // namespace

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

double StringToNumber(std::string_view text) {
  if (text.empty()) return 0;
  size_t i = 0;
  while (i < text.size() && IsLeadingBlank(text[i])) ++i;
  std::string_view rest = text.substr(i);
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) return HexTextToNumber(rest);

  // Build a normal form "digits[.digits][e[-]digits]" while checking the shape.
  std::string normal;
  size_t p = 0;
  bool negative = false;
  if (p < rest.size() && (rest[p] == '+' || rest[p] == '-')) negative = rest[p++] == '-';
  int intDigits = 0, fracDigits = 0, leadingIntZeros = 0, leadingFracZeros = 0;
  bool seenNonZero = false;
  while (p < rest.size() && IsDigit(rest[p])) {
    if (!seenNonZero && rest[p] == '0') ++leadingIntZeros;
    seenNonZero = seenNonZero || rest[p] != '0';
    normal += rest[p++];
    ++intDigits;
  }
  if (p < rest.size() && (rest[p] == '.' || rest[p] == ',')) {
    ++p;
    normal += '.';
    while (p < rest.size() && IsDigit(rest[p])) {
      if (!seenNonZero && rest[p] == '0') ++leadingFracZeros;
      seenNonZero = seenNonZero || rest[p] != '0';
      normal += rest[p++];
      ++fracDigits;
    }
  }
  if (intDigits + fracDigits == 0) return kNaN;
  long exponent = 0;
  if (p < rest.size() && (rest[p] == 'e' || rest[p] == 'E')) {
    ++p;
    bool negativeExponent = false;
    if (p < rest.size() && (rest[p] == '+' || rest[p] == '-')) negativeExponent = rest[p++] == '-';
    std::string digits;
    while (p < rest.size() && IsDigit(rest[p])) digits += rest[p++];
    // Exponents beyond any double saturate; from_chars then reports the range.
    for (char c : digits) exponent = exponent < 100000 ? exponent * 10 + (c - '0') : exponent;
    if (negativeExponent) exponent = -exponent;
    if (!digits.empty()) normal += 'e' + std::to_string(exponent);
  }
  while (p < rest.size() && rest[p] == ' ') ++p;
  if (p != rest.size()) return kNaN;
  long magnitude = intDigits - leadingIntZeros > 0 ? intDigits - leadingIntZeros : -leadingFracZeros;
  return DecimalTextToNumber(normal, negative, magnitude + exponent);
}

std::string NumberToString(double number) {
  if (std::isnan(number)) return "NAN";
  if (number == kInfinity) return "INF";
  if (number == kNegInfinity) return "-INF";
  if (number == 0) return "0";
  // A whole number of at most 15 digits (a counter, an index, a length) is
  // spelt by its digits alone, as the rounding below would leave it.
  if (std::fabs(number) < 1e15 && number == std::trunc(number)) {
    char whole[24];
    const auto spelt = std::to_chars(whole, whole + sizeof whole, static_cast<int64_t>(number));
    return std::string(whole, spelt.ptr);
  }

  // 18 significant digits, correctly rounded: "d.ddddddddddddddddde±x".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(number), std::chars_format::scientific, 17);
  std::string text(buf, res.ptr);
  size_t ePos = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + ePos + (text[ePos + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  std::string digits = text.substr(0, 1) + text.substr(2, ePos - 2);  // 18 digits

  // Round to 15 digits, half up on the 16th, carrying.
  bool roundUp = digits[15] >= '5';
  digits.resize(15);
  if (roundUp) {
    int k = 14;
    while (k >= 0 && digits[k] == '9') digits[k--] = '0';
    if (k >= 0) {
      ++digits[k];
    } else {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exponent;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // Value is 0.d1...dn times 10^e.
  int e = exponent + 1;
  std::string out = number < 0 ? "-" : "";
  int n = static_cast<int>(digits.size());
  if (e >= -3 && e <= 15) {
    if (e > 0) {
      out += digits.substr(0, std::min(e, n));
      if (e > n) out.append(e - n, '0');
      if (n > e) {
        out += '.';
        out.append(digits, static_cast<size_t>(e));
      }
    } else {
      out += "0.";
      out.append(-e, '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(e - 1);
  }
  return out;
}

int64_t NumberToInteger(double number) {
  if (std::isnan(number)) return 0;
  // 2^63 itself does not fit; everything at or beyond it saturates.
  if (number >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (number < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(number));
}

uint32_t NumberToUint32(double number) {
  if (!std::isfinite(number)) return 0;
  double m = std::fmod(std::trunc(number), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

int32_t NumberToInt32(double number) {
  return static_cast<int32_t>(NumberToUint32(number));
}

uint16_t NumberToUint16(double number) {
  return static_cast<uint16_t>(NumberToUint32(number));
}

bool IsArrayIndex(std::string_view name, uint32_t& index) {
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0')) return false;
  uint64_t value = 0;
  for (char c : name) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (value > 4294967294u) return false;
  index = static_cast<uint32_t>(value);
  return true;
}

}  // namespace vt::script
