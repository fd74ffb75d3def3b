/*
 * Answers typing questions about operators and casts from fixed tables keyed by type number, and
 * computes the unary operators on stored bytes. Acceptance and result type are separate lookups
 * that do not consult one another: code 17 with operands 6 and 0 is accepted yet has result type
 * 0, while code 3 with 9 and 6 is refused yet has result type 4. SetBinaryResultType joins the
 * type and subtype lookups and derives size and scale without checking the pair itself.
 * EvaluateUnaryOperator expects a result token that already has its type, size and scale.
 */
#include "tables/expr/expression_types.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "tables/base/numbers.h"

namespace vt::tables {

namespace {

bool In(uint8_t type, std::initializer_list<uint8_t> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

bool IsNumeric(uint8_t type) {
  return In(type, {5, 6, 7, 8, 12, 18});
}
bool IsInteger(uint8_t type) {
  return In(type, {5, 6, 12, 18});
}

// Right operands a string or memo on the left accepts for comparison.
bool AcceptsAsString(uint8_t leftType, uint8_t leftSubType, uint8_t rightSubType, uint8_t rightType) {
  bool stringLike = rightType == 1 || (rightType == 3 && rightSubType == kSubTypeMemo);
  if (leftType == 1 || (leftType == 3 && leftSubType == kSubTypeMemo)) return rightType == 0 || stringLike;
  return rightType == 0;  // BLOB of another subtype
}

}  // namespace

// The left operand is passed type first and the right one subtype first. All five parameters are
// uint8_t, so a swapped pair compiles silently.
bool AreOperandTypesCompatible(uint8_t code, uint8_t leftType, uint8_t leftSubType, uint8_t rightSubType,
                               uint8_t rightType) {
  uint8_t l = leftType;
  uint8_t r = rightType;
  // NULL on the right is accepted wherever the left type has a row; a left type of 0 has no row
  // and is refused for every code.
  bool null = r == 0;
  switch (code & 0x7F) {
    case 3:
    case 4:
      if (l == 1 || l == 3) return AcceptsAsString(l, leftSubType, rightSubType, r);
      if (l == 2 || l == 11) return In(r, {0, 2, 11});
      if (l == 4) return In(r, {0, 4});
      if (IsNumeric(l)) return null || IsNumeric(r);
      if (l == 9) return In(r, {0, 9});
      if (l == 10) return In(r, {0, 10});
      return false;
    case 5:
    case 6:
    case 7:
    case 8:
      if (l == 1 || l == 3) return AcceptsAsString(l, leftSubType, rightSubType, r);
      if (l == 2 || l == 11) return In(r, {0, 2, 11});
      if (IsNumeric(l)) return null || IsNumeric(r);
      if (l == 10) return In(r, {0, 10});
      return false;
    case 10:
    case 11:
      return l == 4 && In(r, {0, 4});
    case 17:
      if (In(l, {2, 10, 11})) return null || IsInteger(r);
      if (l == 1 || l == 3) return AcceptsAsString(l, leftSubType, rightSubType, r);
      // Integers combine with 2, 10 and 11 from either side, but 7 and 8 do not: 7 with 2 and 2
      // with 7 are both refused.
      if (IsInteger(l)) return null || IsNumeric(r) || In(r, {2, 10, 11});
      if (l == 7 || l == 8) return null || IsNumeric(r);
      return false;
    case 18:
      if (l == 2) return null || r == 2 || IsInteger(r);
      if (IsNumeric(l)) return null || IsNumeric(r);
      if (l == 10) return null || r == 10 || IsInteger(r);
      if (l == 11) return null || In(r, {2, 10, 11}) || IsInteger(r);
      return false;
    case 19:
    case 20:
      return IsNumeric(l) && (null || IsNumeric(r));
    default:
      return false;
  }
}

uint8_t BinaryResultType(uint8_t code, uint8_t leftType, uint8_t rightType) {
  uint8_t l = leftType;
  uint8_t r = rightType;
  uint8_t c = code & 0x7F;
  if ((c >= 3 && c <= 8) || c == 10 || c == 11) return 4;
  // The rows that + - * / share for numeric left operands.
  auto numericRow = [&](bool division) -> uint8_t {
    // The smaller integers widen to 6, even 5 with 5, so that 18 is reached just when the right
    // side is 18. Division leaves the integers altogether: 6 by 6 gives 7.
    if (IsInteger(l) && l != 18) {
      if (division) return In(r, {5, 6, 7, 12, 18}) ? 7 : r == 8 ? 8 : 0;
      if (In(r, {5, 6, 12})) return 6;
      if (r == 7 || r == 8 || r == 18) return r;
      return 0;
    }
    if (l == 18) {
      if (division) return In(r, {5, 6, 7, 12, 18}) ? 7 : r == 8 ? 8 : 0;
      if (IsInteger(r)) return 18;
      return (r == 7 || r == 8) ? r : 0;
    }
    if (l == 7) return IsNumeric(r) ? 7 : 0;
    if (l == 8) return In(r, {5, 6, 8, 12, 18}) ? 8 : r == 7 ? 7 : 0;
    return 0;
  };
  switch (c) {
    case 17:
      if (l == 1) return r == 1 ? 1 : r == 3 ? 3 : 0;
      if (l == 3) return (r == 1 || r == 3) ? 3 : 0;
      if (l == 2) return IsInteger(r) ? 2 : 0;
      // Has to precede numericRow, which knows no right operand of 2, 10 or 11 and would return 0.
      if (IsInteger(l) && In(r, {2, 10, 11})) return r;
      if (l == 10 || l == 11) return IsInteger(r) ? l : 0;
      return numericRow(false);
    case 18:
      // The difference of two values of type 2 is a plain number of type 6, whereas taking an
      // integer away keeps type 2.
      if (l == 2) return r == 2 ? 6 : IsInteger(r) ? 2 : 0;
      if (l == 10) return IsInteger(r) ? 10 : r == 10 ? 6 : 0;
      if (l == 11) return In(r, {2, 10}) ? 6 : IsInteger(r) ? 11 : r == 11 ? 7 : 0;
      return numericRow(false);
    case 19:
      return numericRow(false);
    case 20:
      return numericRow(true);
    default:
      return 0;
  }
}

uint8_t BinaryResultSubType(uint8_t code, uint8_t leftType, uint8_t leftSubType, uint8_t rightSubType,
                            uint8_t rightType) {
  uint8_t c = code & 0x7F;
  if (c == 17 && leftType == 1) return rightType == 3 ? kSubTypeMemo : 0;
  if (c == 17 && leftType == 3) return kSubTypeMemo;
  if (c < 17 || c > 20) return 0;
  // With no subtype on the left, money on the right carries over for codes 17 and 19 but is
  // dropped for 18 and 20. Money on the left survives all four codes if the right side is numeric.
  if (leftSubType == 0) {
    return ((c == 17 || c == 19) && rightSubType == kSubTypeMoney) ? kSubTypeMoney : 0;
  }
  return (leftSubType == kSubTypeMoney && IsNumeric(rightType)) ? kSubTypeMoney : 0;
}

void SetBinaryResultType(TExpToken& node, const TExpToken& left, const TExpToken& right) {
  node.DataType = BinaryResultType(node.Code, left.DataType, right.DataType);
  node.SubType = BinaryResultSubType(node.Code, left.DataType, left.SubType, right.SubType, right.DataType);
  bool textual = (left.DataType == 1 || left.DataType == 3) && (right.DataType == 1 || right.DataType == 3);
  // Joined texts must leave before the switch, which would give type 3 a fixed 8 bytes. Sizes 11
  // and 21 give 31, one less than their sum.
  if ((node.Code & 0x7F) == kCodeAdd && textual) {
    node.DataSize = left.DataSize + right.DataSize - 1;
    node.Scale = 0;
    return;
  }
  switch (node.DataType) {
    case 1:
      node.DataSize = std::max(left.DataSize, right.DataSize);
      break;
    case 2:
    case 6:
    case 10:
    case 13:
      node.DataSize = 4;
      break;
    case 3:
    case 7:
    case 11:
    case 18:
      node.DataSize = 8;
      break;
    case 4:
    case 5:
    case 12:
      node.DataSize = 2;
      break;
    case 8:
      node.DataSize = 34;
      // The larger scale wins for every operator that yields type 8, so 2 and 4 give 4; returning
      // here skips the reset to 0 below.
      node.Scale = std::max(left.Scale, right.Scale);
      return;
    case 14:
      node.DataSize = 10;
      break;
    default:
      // Without a result type the node keeps its old size and scale, although its type and subtype
      // have already been overwritten.
      return;
  }
  node.Scale = 0;
}

// Unlike the binary tables, this compares the whole code, so one with the high bit set is refused.
bool UnaryOperandAccepted(uint8_t code, uint8_t type) {
  switch (code) {
    case kCodeIsNull:
    case kCodeIsNotNull:
    case kCodeNot:
      return type == 4;
    case kCodeMinusSign:
      // Type 12, stored as an unsigned 16-bit value, may take a plus but not a minus.
      return In(type, {0, 2, 5, 6, 7, 8, 10, 11, 18});
    case kCodePlusSign:
      return In(type, {0, 2, 5, 6, 7, 8, 10, 11, 12, 18});
    default:
      return false;
  }
}

uint8_t UnaryResultType(uint8_t code, uint8_t type) {
  if (code == kCodeIsNull || code == kCodeIsNotNull || code == kCodeNot) return 4;
  if (code == kCodeMinusSign || code == kCodePlusSign) return type;
  return 0;
}

uint8_t UnaryResultSubType(uint8_t code, uint8_t /*type*/, uint8_t subType) {
  return (code == kCodeMinusSign || code == kCodePlusSign) ? subType : 0;
}

void EvaluateUnaryOperator(uint8_t code, const TExpToken& operand, TExpToken& result) {
  // Room for the widest fixed value whatever the result token held.
  int32_t size = result.DataSize;
  result.SetDataSize(std::max<int32_t>({size, 34, 1}));
  // Puts the declared size back after the larger request, because the NULL branch clears by it and
  // the caller reads it.
  result.DataSize = size;
  const uint8_t* in = operand.Value;
  uint8_t* out = result.Value;
  if (code == kCodeIsNull || code == kCodeIsNotNull || code == kCodeNot) {
    // These three operators leave a non-NULL result; for NOT, an operand without a value buffer
    // counts as zero and gives 1.
    bool value = code == kCodeIsNull      ? operand.IsNull != 0
                 : code == kCodeIsNotNull ? operand.IsNull == 0
                                          : (in == nullptr || LoadStoredValue<int16_t>(in) == 0);
    StoreStoredValue<uint16_t>(out, value ? 1 : 0);
    result.IsNull = 0;
    return;
  }
  if (code != kCodeMinusSign && code != kCodePlusSign) return;
  if (operand.IsNull != 0 || in == nullptr) {
    result.IsNull = 1;
    std::memset(out, 0, static_cast<size_t>(std::max(result.DataSize, 0)));
    return;
  }
  result.IsNull = 0;
  bool negate = code == kCodeMinusSign;
  switch (operand.DataType) {
    // Type 5 can share the 32-bit path because the low 16 bits of a negation depend on the low 16
    // bits of its input alone. The operand buffer must hold four bytes for it too.
    case 2:
    case 5:
    case 6:
    case 10: {
      // Wrapping negation: the smallest value stays itself instead of
      // overflowing.
      uint32_t bits = LoadStoredValue<uint32_t>(in);
      StoreStoredValue<uint32_t>(out, negate ? 0u - bits : bits);
      break;
    }
    case 12: {
      uint16_t value = LoadStoredValue<uint16_t>(in);
      StoreStoredValue<uint16_t>(out, negate ? static_cast<uint16_t>(0u - value) : value);
      break;
    }
    case 18: {
      uint64_t bits = LoadStoredValue<uint64_t>(in);
      StoreStoredValue<uint64_t>(out, negate ? 0ull - bits : bits);
      break;
    }
    case 7:
    case 11: {
      double value = LoadStoredValue<double>(in);
      StoreStoredValue<double>(out, negate ? -value : value);
      break;
    }
    case 8: {
      TBcd bcd;
      std::memcpy(&bcd, in, sizeof(TBcd));
      // Both signs take the detour through TCurrency, so a plus also rewrites the value at the
      // result's scale. The negation is done unsigned for the same wrapping as above.
      TCurrency value = BcdToCurrency(bcd);
      if (negate) value = static_cast<TCurrency>(0ull - static_cast<uint64_t>(value));
      TBcd converted;
      CurrencyToBcd(result.Scale, converted, value);
      std::memcpy(out, &converted, sizeof(TBcd));
      break;
    }
    default:
      break;
  }
}

bool CastAllowed(uint8_t targetType, uint8_t sourceType) {
  // Tested before the target, so a NULL source passes even for a target type that has no row.
  if (sourceType == 0) return true;
  switch (targetType) {
    case 1:
    case 3:
    case 9:
    case 15:
      return true;
    case 2:
      return In(sourceType, {1, 2, 9, 11, 15});
    case 4:
      return In(sourceType, {1, 4, 5, 6, 8, 9, 12, 15, 18});
    case 5:
    case 12:
      // Targets 5 and 12 take type 4 as a source; the group of 6, 7, 8 and 18 does not.
      return In(sourceType, {1, 4, 5, 6, 7, 8, 9, 12, 15, 18});
    case 6:
    case 7:
    case 8:
    case 18:
      return In(sourceType, {1, 5, 6, 7, 8, 9, 12, 15, 18});
    case 10:
      return In(sourceType, {1, 9, 10, 11, 15});
    case 11:
      return In(sourceType, {1, 2, 9, 10, 11, 15});
    default:
      return false;
  }
}

}  // namespace vt::tables
