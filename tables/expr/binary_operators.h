// The value of one binary operator of a filter or SQL expression from the
// already evaluated values of its operands: comparisons, AND and OR,
// addition (also text concatenation), subtraction, multiplication and
// division, with the engine's NULL rules and its cross-type, date and time
// arithmetic. The operand pair has been accepted by the checker and the
// result token typed (SetBinaryResultType); this only computes the value.
//
// Integer arithmetic is two's complement and wraps on overflow; a division
// by zero gives NULL. No pair raises an error of its own. Thread-safe over
// tokens the caller owns.
#pragma once

#include <cstdint>

#include "tables/base/value_text.h"
#include "tables/expr/exp_token.h"

namespace vt::tables {

// Writes `left` `code` `right` into `result` (only the low seven bits of the
// code count), setting its `IsNull` where the NULL rules say so. Texts
// compare case-sensitively under the locale. A BOOLEAN result is stored as
// 0 or 1.
void EvaluateBinaryOperator(uint8_t code, const TExpToken& left, const TExpToken& right, TExpToken& result,
                            uint16_t language, uint16_t sort);

// The quotient rounded to the nearest integer, ties to even. `divisor` is
// not 0.
__int128 DivideRoundingToEven(__int128 dividend, __int128 divisor);
// A value rounded to the nearest whole currency unit, ties to even.
TCurrency RoundToCurrency(long double value);

// The stored value of a token as a number: integers exactly, floats, BCD as
// its value (currency ÷ 10,000).
long double TokenNumber(const TExpToken& token);
// The stored value of an integer token (types 5, 6, 12, 18).
int64_t TokenInteger(const TExpToken& token);
// The currency value of a BCD token (type 8).
TCurrency TokenCurrency(const TExpToken& token);
// The token's value buffer when it holds at least `size` bytes (at most
// 34), else zeros: a token without a buffer reads as zero.
const uint8_t* StoredBytes(const TExpToken& token, int32_t size);
// Stores a currency value as a BCD of precision 32 with `scale` places.
void StoreCurrency(TExpToken& token, TCurrency value, uint8_t scale);

}  // namespace vt::tables
