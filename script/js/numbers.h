// Number conversions that do not involve objects: text to number and back, and
// the integer forms. None of them depends on the process locale: the decimal
// point is always ".", read and written by our own digit code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::script {

// Text to number. The empty text is 0; leading characters 9-13 and 32 are
// skipped; "0x"/"0X" reads hexadecimal digits (blanks trimmed at both ends, no
// sign); otherwise a comma counts as the decimal point and the rest must be an
// optional sign, digits with an optional point (at least one digit), an
// optional exponent whose digits may be missing, and trailing spaces only.
// Anything else, also a text of blanks alone, is NaN.
double StringToNumber(std::string_view text);

// Number to text: "NAN", "INF", "-INF" and "0" for the special values; otherwise
// 15 significant digits (rounded from 18), plain notation for decimal exponents
// from -3 to 15 and "dE[-]x" outside it ("1E15", "1.5E-7").
std::string NumberToString(double number);

// NaN gives 0; otherwise the number truncated toward zero, clamped to the
// signed 64-bit range.
int64_t NumberToInteger(double number);
// NaN and the infinities give 0; otherwise truncated toward zero and taken
// modulo 2^32 (2^16), ToInt32 folding 2^31 and above to negative.
int32_t NumberToInt32(double number);
uint32_t NumberToUint32(double number);
uint16_t NumberToUint16(double number);

bool IsHexDigit(char c);
// Value 0-15 of a hexadecimal digit; 0 for any other character.
int HexDigitValue(char c);

// True when `name` is the canonical decimal text of a whole number from 0 to
// 4294967294 (an array index); its value goes to `index`.
bool IsArrayIndex(std::string_view name, uint32_t& index);

}  // namespace vt::script
