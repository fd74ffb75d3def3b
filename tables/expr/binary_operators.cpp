/*
 * Computes one binary operator from two stored token values and writes the stored bytes of the
 * answer into the result token. EvaluateBinaryOperator makes room in the result, then sends
 * comparisons through CompareOperands to an order that ComparisonHolds judges, and arithmetic
 * through EvaluateArithmetic, which picks text, temporal, division, float, BCD or integer rules by
 * operand type. BCD values are worked on as whole ten-thousandths, with 128-bit intermediates
 * where products could outgrow 64 bits. The result must be typed beforehand, because its type
 * decides whether the final boolean rewrite applies and how many bytes a NULL clears.
 */
#include "tables/expr/binary_operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "tables/base/collation.h"
#include "tables/base/numbers.h"
#include "tables/expr/field_definition.h"

namespace vt::tables {

namespace {

// The widest fixed value a result receives: a BCD record.
constexpr int32_t kWidestValue = 34;
// Needed for integer / BCD: one factor turns the integer into currency, the other makes up for the
// scale that the division cancels. 1 / 0.0003 is 100,000,000 / 3 = 33,333,333, that is 3333.3333.
constexpr int64_t kTenThousandSquared = kCurrencyScale * kCurrencyScale;

bool IsText(uint8_t type) {
  return type == kFieldTypeString || type == kFieldTypeBlob;
}
bool IsInteger(uint8_t type) {
  return type == kFieldTypeSmallInt || type == kFieldTypeInteger || type == kFieldTypeWord ||
         type == kFieldTypeLargeInt;
}
bool IsNumber(uint8_t type) {
  return IsInteger(type) || type == kFieldTypeFloat || type == kFieldTypeBcd;
}
bool IsTemporal(uint8_t type) {
  return type == kFieldTypeDate || type == kFieldTypeTime || type == kFieldTypeTimestamp;
}

}  // namespace

const uint8_t* StoredBytes(const TExpToken& token, int32_t size) {
  // A token without a value buffer (a typeless NULL) reads as zeros.
  static const uint8_t kZeros[kWidestValue] = {};
  // A buffer shorter than `size` counts as absent, so a load cannot run past its end. The zeros
  // are static, which keeps the returned pointer valid after the call.
  return token.Value != nullptr && token.ValueCapacity >= size ? token.Value : kZeros;
}

namespace {

template <typename T>
T Load(const TExpToken& token) {
  return LoadStoredValue<T>(StoredBytes(token, sizeof(T)));
}

int16_t Boolean16(const TExpToken& token) {
  return Load<int16_t>(token);
}
int32_t Int32(const TExpToken& token) {
  return Load<int32_t>(token);
}
double Float(const TExpToken& token) {
  return Load<double>(token);
}

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A timestamp (milliseconds from the start of day 0) rounded to whole
// milliseconds and split into its day number and milliseconds of the day.
void SplitTimestamp(double timestamp, int64_t& day, int64_t& ms) {
  int64_t total = std::llround(timestamp);
  day = total / kMsPerDay;
  ms = total % kMsPerDay;
  // Division truncates toward zero, so a time before day 0 leaves a negative remainder. -1 first
  // gives day 0 and -1 ms, then day -1 and the last millisecond of that day.
  if (ms < 0) {
    ms += kMsPerDay;
    --day;
  }
}

double TimestampPlusDays(double timestamp, int32_t days) {
  int64_t day;
  int64_t ms;
  SplitTimestamp(timestamp, day, ms);
  // The time of day is carried over unchanged; any fraction of a millisecond was already lost in
  // the split.
  return static_cast<double>(day + days) * kMsPerDay + static_cast<double>(ms);
}

// Wraps to 64 bits as two's complement arithmetic does.
int64_t Wrap64(__int128 value) {
  return static_cast<int64_t>(static_cast<uint64_t>(value));
}
int32_t Wrap32(int64_t value) {
  // Keeps the low 32 bits: 2,147,483,648 becomes -2,147,483,648.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The value of a number scaled to meet a BCD value: a BCD as its currency
// value, an integer times 10,000.
__int128 ScaledToCurrency(const TExpToken& token) {
  if (token.DataType == kFieldTypeBcd) return TokenCurrency(token);
  // Multiplied in 128 bits, since a LARGEINT near its limit times 10,000 does not fit in 64.
  return static_cast<__int128>(TokenInteger(token)) * kCurrencyScale;
}

// -1, 0 or 1 (-2 for a failed text comparison); none for a pair without a
// comparison rule, which is false for every operator.
std::optional<int> CompareOperands(uint8_t code, const TExpToken& left, const TExpToken& right, uint16_t language,
                                   uint16_t sort) {
  uint8_t l = left.DataType;
  uint8_t r = right.DataType;
  if (IsText(l) && IsText(r)) return CompareTexts(language, sort, left.ValueText(), false, 0, right.ValueText());
  if (IsNumber(l) && IsNumber(r)) {
    bool anyFloat = l == kFieldTypeFloat || r == kFieldTypeFloat;
    if (l == kFieldTypeBcd || r == kFieldTypeBcd) {
      if (!anyFloat) return Order(ScaledToCurrency(left), ScaledToCurrency(right));
      // The float is scaled up rather than the currency divided down, which avoids a rounding
      // division: 2.50 is stored as 25,000 and meets 2.5 × 10,000.
      auto scaled = [](const TExpToken& t) -> long double {
        return t.DataType == kFieldTypeBcd ? static_cast<long double>(TokenCurrency(t))
                                           : static_cast<long double>(Float(t)) * kCurrencyScale;
      };
      return Order(scaled(left), scaled(right));
    }
    if (anyFloat) return Order(TokenNumber(left), TokenNumber(right));
    return Order(TokenInteger(left), TokenInteger(right));
  }
  if (l == kFieldTypeDate && r == kFieldTypeDate) return Order(Int32(left), Int32(right));
  if (l == kFieldTypeTime && r == kFieldTypeTime) return Order(Int32(left), Int32(right));
  if ((l == kFieldTypeDate || l == kFieldTypeTimestamp) && (r == kFieldTypeDate || r == kFieldTypeTimestamp)) {
    auto stamp = [](const TExpToken& t) {
      // A date stands for midnight at its start, so it equals a timestamp only when that has no
      // time of day.
      return t.DataType == kFieldTypeDate ? static_cast<double>(Int32(t)) * kMsPerDay : Float(t);
    };
    return Order(stamp(left), stamp(right));
  }
  // The pairs below have no ordering, only equality. TRUE > FALSE ends here and comes out false.
  if (code != kCodeEqual && code != kCodeNotEqual) return std::nullopt;
  if (l == kFieldTypeBoolean && r == kFieldTypeBoolean) {
    // Any nonzero value counts as TRUE, so a stored 7 equals a stored 1.
    return Order(Boolean16(left) != 0, Boolean16(right) != 0);
  }
  if (l == kFieldTypeBytes && r == kFieldTypeBytes) {
    // The left size governs, cut to the shorter buffer so that neither side is read past its end.
    // The right size plays no part.
    int32_t size = std::clamp<int32_t>(left.DataSize, 0, std::min(left.ValueCapacity, right.ValueCapacity));
    // The length is passed in 16 bits; without the cap, 65,536 would turn into 0. Which side is
    // greater does not matter, as only = and <> get here.
    return CompareBytes(left.Value, right.Value, static_cast<uint16_t>(std::min(size, 65535)), false) == 0 ? 0 : 1;
  }
  // A typeless value that is not NULL equals nothing; against a BOOLEAN
  // neither = nor <> holds.
  if (l == kDataTypeUnknown) return 1;
  if (r == kDataTypeUnknown && l != kFieldTypeBoolean &&
      (IsText(l) || IsNumber(l) || IsTemporal(l) || l == kFieldTypeBytes)) {
    return 1;
  }
  return std::nullopt;
}

// The tests name exact orders instead of signs because a failed text comparison yields -2. That
// satisfies <> alone; a test for order < 0 would let it pass as less. The default branch is <=, so
// only the six comparison codes may be passed.
bool ComparisonHolds(uint8_t code, int order) {
  switch (code) {
    case kCodeEqual:
      return order == 0;
    case kCodeNotEqual:
      return order != 0;
    case kCodeGreater:
      return order == 1;
    case kCodeLess:
      return order == -1;
    case kCodeGreaterEqual:
      return order == 0 || order == 1;
    default:
      return order == 0 || order == -1;
  }
}

void SetResultNull(TExpToken& result) {
  result.IsNull = 1;
  // Clearing the bytes matters as well as the flag: AND, OR and the ordering comparisons read a
  // NULL operand's stored bytes, and there it must look like zero.
  std::memset(result.Value, 0, static_cast<size_t>(std::clamp(result.DataSize, 0, result.ValueCapacity)));
}

void StoreText(TExpToken& result, const std::string& text) {
  // One byte more than the text, for the closing zero.
  int32_t needed = static_cast<int32_t>(text.size()) + 1;
  int32_t size = std::max(result.DataSize, needed);
  // Sized before the copy, which takes Value to have room for the text and its zero. The declared
  // size is kept when it is larger.
  result.SetDataSize(size);
  std::memcpy(result.Value, text.data(), text.size());
  result.Value[text.size()] = 0;
}

// DATE, TIME and TIMESTAMP with an integer or with each other.
void EvaluateTemporal(uint8_t code, const TExpToken& left, const TExpToken& right, TExpToken& result) {
  uint8_t l = left.DataType;
  uint8_t r = right.DataType;
  if (code == kCodeAdd) {
    const TExpToken& temporal = IsTemporal(l) ? left : right;
    // Addition works in either order, so the operand that is not temporal is the count. Even a
    // LARGEINT count is first cut to 32 bits.
    int32_t days = Wrap32(TokenInteger(IsTemporal(l) ? right : left));
    if (temporal.DataType == kFieldTypeTimestamp) {
      StoreStoredValue<double>(result.Value, TimestampPlusDays(Float(temporal), days));
    } else {  // days to a date, milliseconds to a time, without a wrap at midnight
      // 23:00 is 82,800,000 ms; adding 7,200,000 stores 90,000,000, past the end of the day.
      StoreStoredValue<int32_t>(result.Value, Wrap32(int64_t{Int32(temporal)} + days));
    }
    return;
  }
  // Whatever is not addition is treated as subtraction from here on, which relies on the checker
  // refusing * and / for these types.
  if (l == kFieldTypeTimestamp) {
    int64_t day;
    int64_t ms;
    SplitTimestamp(Float(left), day, ms);
    if (r == kFieldTypeDate) {
      // Whole days only: the time of day in the timestamp is ignored, so January 3 at 0.5 seconds
      // minus January 1 is 2.
      StoreStoredValue<int32_t>(result.Value, Wrap32(day - Int32(right)));
    } else if (r == kFieldTypeTime) {
      // Uses the time of day alone and ignores the day number: 5000 ms into any day minus 1000 is
      // 4000.
      StoreStoredValue<int32_t>(result.Value, Wrap32(ms - Int32(right)));
    } else if (r == kFieldTypeTimestamp) {
      StoreStoredValue<double>(result.Value, Float(left) - Float(right));
    } else {
      // Negated in 64 bits because the negative of the smallest 32-bit integer does not fit in 32.
      StoreStoredValue<double>(result.Value,
                               TimestampPlusDays(Float(left), Wrap32(-int64_t{Wrap32(TokenInteger(right))})));
    }
    return;
  }
  // DATE - DATE, DATE - integer, TIME - TIME, TIME - integer.
  int64_t subtrahend = r == l ? Int32(right) : Wrap32(TokenInteger(right));
  StoreStoredValue<int32_t>(result.Value, Wrap32(int64_t{Int32(left)} - subtrahend));
}

bool IsZero(const TExpToken& token) {
  if (token.DataType == kFieldTypeFloat) return Float(token) == 0.0;
  // Tested on the same currency value that EvaluateDivision later divides by, so
  // DivideRoundingToEven does not receive a 0 from there.
  if (token.DataType == kFieldTypeBcd) return TokenCurrency(token) == 0;
  return TokenInteger(token) == 0;
}

void EvaluateDivision(const TExpToken& left, const TExpToken& right, TExpToken& result) {
  if (IsZero(right)) {
    SetResultNull(result);
    return;
  }
  uint8_t l = left.DataType;
  uint8_t r = right.DataType;
  bool anyFloat = l == kFieldTypeFloat || r == kFieldTypeFloat;
  // Two integers also divide as floats: 7 / 2 is 3.5, not 3.
  if (anyFloat || (l != kFieldTypeBcd && r != kFieldTypeBcd)) {
    StoreStoredValue<double>(result.Value, static_cast<double>(TokenNumber(left) / TokenNumber(right)));
  } else if (l == kFieldTypeBcd && r == kFieldTypeBcd) {
    // The scales of two currency values cancel, so the dividend is scaled once more. 1.00 / 3.00
    // is 10,000 × 10,000 / 30,000 = 3,333, which two decimal places then store as 3,300.
    __int128 q =
        DivideRoundingToEven(static_cast<__int128>(TokenCurrency(left)) * kCurrencyScale, TokenCurrency(right));
    StoreCurrency(result, Wrap64(q), left.Scale);
  } else if (l == kFieldTypeBcd) {
    // An integer divisor leaves the currency scale as it is: 0.0005 / 2 is 5 / 2, and the tie goes
    // to 2.
    StoreCurrency(result, Wrap64(DivideRoundingToEven(TokenCurrency(left), TokenInteger(right))), left.Scale);
  } else {
    __int128 q =
        DivideRoundingToEven(static_cast<__int128>(TokenInteger(left)) * kTenThousandSquared, TokenCurrency(right));
    StoreCurrency(result, Wrap64(q), right.Scale);
  }
}

void EvaluateArithmetic(uint8_t code, const TExpToken& left, const TExpToken& right, TExpToken& result) {
  uint8_t l = left.DataType;
  uint8_t r = right.DataType;
  // Comes before the NULL check, so joining a NULL text keeps the other side instead of giving
  // NULL.
  if (code == kCodeAdd && (IsText(l) || IsText(r))) {
    StoreText(result, left.ValueText() + right.ValueText());
    return;
  }
  if (left.IsNull || right.IsNull) {
    SetResultNull(result);
    return;
  }
  if (IsTemporal(l) || IsTemporal(r)) {
    EvaluateTemporal(code, left, right, result);
    return;
  }
  // Any other pair leaves the result as it came in.
  if (!IsNumber(l) || !IsNumber(r)) return;
  if (code == kCodeDivide) {
    EvaluateDivision(left, right, result);
    return;
  }
  // A float takes precedence over a BCD operand. The sum or product is formed in long double and
  // narrowed to double only when stored.
  if (l == kFieldTypeFloat || r == kFieldTypeFloat) {
    long double a = TokenNumber(left);
    long double b = TokenNumber(right);
    long double value = code == kCodeAdd ? a + b : code == kCodeSubtract ? a - b : a * b;
    StoreStoredValue<double>(result.Value, static_cast<double>(value));
    return;
  }
  if (l == kFieldTypeBcd || r == kFieldTypeBcd) {
    // With two BCD operands the left one sets the number of places.
    uint8_t scale = l == kFieldTypeBcd ? left.Scale : right.Scale;
    __int128 value;
    // Two currency values multiplied carry the scale twice, hence the division: 2.50 × 2.00 is
    // 25,000 × 20,000 / 10,000 = 50,000. With an integer factor the scale is already right.
    if (code == kCodeMultiply) {
      value =
          l == kFieldTypeBcd && r == kFieldTypeBcd
              ? DivideRoundingToEven(static_cast<__int128>(TokenCurrency(left)) * TokenCurrency(right), kCurrencyScale)
              : (l == kFieldTypeBcd ? static_cast<__int128>(TokenCurrency(left)) * TokenInteger(right)
                                    : static_cast<__int128>(TokenInteger(left)) * TokenCurrency(right));
    } else {
      __int128 a = ScaledToCurrency(left);
      __int128 b = ScaledToCurrency(right);
      value = code == kCodeAdd ? a + b : a - b;
    }
    StoreCurrency(result, Wrap64(value), scale);
    return;
  }
  // Integers wrap in two's complement: computed unsigned, where overflow is
  // defined, and stored in the result's width.
  uint64_t a = static_cast<uint64_t>(TokenInteger(left));
  uint64_t b = static_cast<uint64_t>(TokenInteger(right));
  uint64_t value = code == kCodeAdd ? a + b : code == kCodeSubtract ? a - b : a * b;
  if (l == kFieldTypeLargeInt || r == kFieldTypeLargeInt) {
    StoreStoredValue<uint64_t>(result.Value, value);
  } else {
    // SMALLINT and WORD operands also give a 32-bit result. 65,536 × 65,536 is 2^32, whose low 32
    // bits are 0.
    StoreStoredValue<uint32_t>(result.Value, static_cast<uint32_t>(value));
  }
}

// Rewrites a BOOLEAN result as 0 or 1 however the evaluation ends.
class TBooleanRewrite {
 public:
  explicit TBooleanRewrite(TExpToken& result) : result_(result) {}
  ~TBooleanRewrite() {
    if (result_.DataType == kFieldTypeBoolean) {
      // Comparisons and the logical operators store -1 for true, which becomes 1 here. Value is
      // fetched at this point, after any resizing of the buffer.
      StoreStoredValue<uint16_t>(result_.Value, LoadStoredValue<uint16_t>(result_.Value) != 0 ? 1 : 0);
    }
  }
  TBooleanRewrite(const TBooleanRewrite&) = delete;
  TBooleanRewrite& operator=(const TBooleanRewrite&) = delete;

 private:
  TExpToken& result_;
};

}  // namespace

__int128 DivideRoundingToEven(__int128 dividend, __int128 divisor) {
  __int128 quotient = dividend / divisor;
  __int128 remainder = dividend % divisor;
  // The quotient was cut toward zero, so rounding can only move it away from zero, by one. -7 / 2
  // gives -3 remainder -1; twice the remainder equals the divisor and -3 is odd, so the answer is
  // -4.
  if (remainder == 0) return quotient;
  __int128 twice = remainder < 0 ? -remainder * 2 : remainder * 2;
  __int128 magnitude = divisor < 0 ? -divisor : divisor;
  // The sign comes from the operands because the quotient may be 0: -3 / 4 has to step to -1.
  int step = (dividend < 0) != (divisor < 0) ? -1 : 1;
  if (twice > magnitude || (twice == magnitude && quotient % 2 != 0)) quotient += step;
  return quotient;
}

TCurrency RoundToCurrency(long double value) {
  // llrint follows the current rounding mode, so ties go to even only while that is the default
  // one. The value must fit in 64 bits.
  return std::llrint(static_cast<double>(value));
}

int64_t TokenInteger(const TExpToken& token) {
  switch (token.DataType) {
    case kFieldTypeSmallInt:
      return Load<int16_t>(token);
    case kFieldTypeWord:
      // Read unsigned, so 65,535 does not turn into -1.
      return Load<uint16_t>(token);
    case kFieldTypeLargeInt:
      return Load<int64_t>(token);
    // Types not listed are read as 32-bit integers; a token without a buffer gives 0.
    default:
      return Load<int32_t>(token);
  }
}

TCurrency TokenCurrency(const TExpToken& token) {
  TBcd bcd;
  // Copied out rather than cast, since the buffer need not be aligned for a TBcd.
  std::memcpy(&bcd, StoredBytes(token, sizeof(TBcd)), sizeof(TBcd));
  return BcdToCurrency(bcd);
}

long double TokenNumber(const TExpToken& token) {
  if (token.DataType == kFieldTypeFloat) return Float(token);
  if (token.DataType == kFieldTypeBcd) return static_cast<long double>(TokenCurrency(token)) / kCurrencyScale;
  return static_cast<long double>(TokenInteger(token));
}

void StoreCurrency(TExpToken& token, TCurrency value, uint8_t scale) {
  TBcd bcd;
  CurrencyToBcd(scale, bcd, value);
  // Writes a whole TBcd without looking at the capacity; the caller must have made room, as
  // EvaluateBinaryOperator does.
  std::memcpy(token.Value, &bcd, sizeof(TBcd));
}

void EvaluateBinaryOperator(uint8_t code, const TExpToken& left, const TExpToken& right, TExpToken& result,
                            uint16_t language, uint16_t sort) {
  code &= 0x7F;
  // The stores below do not check for room, so the buffer is grown first. DataSize is then put
  // back, because SetResultNull and StoreText rely on the size declared for the type.
  if (result.ValueCapacity < kWidestValue) {
    int32_t size = result.DataSize;
    result.SetDataSize(kWidestValue);
    result.DataSize = size;
  }
  TBooleanRewrite rewrite(result);
  switch (code) {
    case kCodeEqual:
    case kCodeNotEqual:
    case kCodeGreater:
    case kCodeLess:
    case kCodeGreaterEqual:
    case kCodeLessEqual: {
      std::optional<int> order;
      bool equality = code == kCodeEqual || code == kCodeNotEqual;
      if (equality && (left.IsNull || right.IsNull)) {
        // Two NULLs are equal, and a NULL differs from any value, so 5 <> NULL is true.
        order = left.IsNull && right.IsNull ? 0 : 1;
      } else if (!equality && !IsText(left.DataType) && left.IsNull != right.IsNull) {
        order = std::nullopt;
      } else {
        // Two NULLs compared by order arrive here and compare by their stored bytes, so >= holds
        // for two zeroed integers. A NULL text is compared as text and sorts before 'a'.
        order = CompareOperands(code, left, right, language, sort);
      }
      // A pair without an order is false for each operator, <> included.
      StoreStoredValue<int16_t>(result.Value, order && ComparisonHolds(code, *order) ? -1 : 0);
      return;
    }
    case kCodeAnd:
    case kCodeOr: {
      // The NULL flag is not consulted: a NULL with zero bytes acts as FALSE, so there is no third
      // truth value.
      bool a = Boolean16(left) != 0;
      bool b = Boolean16(right) != 0;
      StoreStoredValue<int16_t>(result.Value, (code == kCodeAnd ? a && b : a || b) ? -1 : 0);
      return;
    }
    case kCodeAdd:
    case kCodeSubtract:
    case kCodeMultiply:
    case kCodeDivide:
      EvaluateArithmetic(code, left, right, result);
      return;
    default:
      return;
  }
}

}  // namespace vt::tables
