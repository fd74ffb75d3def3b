/*
 * Checks the type rules against a second copy of the tables, written as rows of sets instead of
 * branches, and checks the unary evaluator with hand-picked values. The matrix tests sweep codes
 * and types, including ones that no row names, so a pair accepted by accident fails just like one
 * that is missing. Sizes and subtypes are sampled by cases. A change to a rule in the
 * implementation therefore needs the matching row changed here, and the rows should be edited from
 * the intended rule, not copied from the code.
 */
#include "tables/expr/expression_types.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tables/base/numbers.h"

namespace vt::tables {
namespace {

// Placeholders in the rows below: every numeric type, every integer type,
// and a string-like right operand (a string, or a BLOB of subtype memo).
constexpr int kN = -1;
// The placeholders are negative so that they cannot collide with a type number in the same set.
constexpr int kI = -2;
constexpr int kS = -3;
// Left operand 3 with subtype memo, as a row key.
constexpr int kMemo = 100;

// A row stands for the full cross product of its sets: any of its codes with any of its lefts
// accepts any of its rights.
struct TCompatibilityRow {
  std::set<int> Codes;
  std::set<int> Lefts;
  std::set<int> Rights;
};

// The operand pairs each operator accepts.
const TCompatibilityRow kCompatibility[] = {
    {{3, 4, 5, 6, 7, 8}, {1, kMemo}, {0, kS}},
    {{3, 4, 5, 6, 7, 8}, {3}, {0}},
    {{3, 4, 5, 6, 7, 8}, {2, 11}, {0, 2, 11}},
    {{3, 4}, {4}, {0, 4}},
    {{3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 12, 18}, {0, kN}},
    {{3, 4}, {9}, {0, 9}},
    {{3, 4, 5, 6, 7, 8}, {10}, {0, 10}},
    {{10, 11}, {4}, {0, 4}},
    {{17}, {2, 10, 11}, {0, kI}},
    {{17}, {1, kMemo}, {0, kS}},
    {{17}, {3}, {0}},
    {{17}, {5, 6, 12, 18}, {0, 2, kN, 10, 11}},
    {{17}, {7, 8}, {0, kN}},
    {{18}, {2}, {0, 2, kI}},
    {{18}, {5, 6, 7, 8, 12, 18}, {0, kN}},
    {{18}, {10}, {0, 10, kI}},
    {{18}, {11}, {0, 2, 10, 11, kI}},
    {{19, 20}, {5, 6, 7, 8, 12, 18}, {0, kN}},
};

bool Matches(int placeholder, int type, int subType) {
  switch (placeholder) {
    case kN:
      return type == 5 || type == 6 || type == 7 || type == 8 || type == 12 || type == 18;
    case kI:
      return type == 5 || type == 6 || type == 12 || type == 18;
    case kS:
      return type == 1 || (type == 3 && subType == kSubTypeMemo);
    default:
      // A non-negative entry is an ordinary type number and ignores the subtype; 0 thus matches
      // the NULL constant.
      return placeholder == type;
  }
}

bool ExpectedCompatible(int code, int left, int leftSub, int right, int rightSub) {
  // Remaps a memo to 100, outside the swept range 0 to 19, so it meets the kMemo rows and not the
  // stricter row for a plain 3, which accepts nothing but 0.
  int leftKey = (left == 3 && leftSub == kSubTypeMemo) ? kMemo : left;
  for (const auto& row : kCompatibility) {
    if (!row.Codes.count(code) || !row.Lefts.count(leftKey)) continue;
    for (int accepted : row.Rights) {
      if (Matches(accepted, right, rightSub)) return true;
    }
    // The first row with this code and left type decides, and later rows are not tried. A new row
    // must therefore not repeat a code and left type that another row has; extend that row's
    // rights instead.
    return false;
  }
  return false;
}

// Runs 256 codes times 20 types and 4 subtypes per side, 1,638,400 calls. ASSERT stops at the
// first mismatch, since one wrong rule would otherwise print thousands of lines.
TEST(ExpressionTypes, OperandCompatibilityMatrix) {
  const int subTypes[] = {0, kSubTypeMoney, kSubTypeMemo, kSubTypeBinary};
  int accepted = 0;
  for (int code = 0; code < 256; ++code) {
    for (int left = 0; left <= 19; ++left) {
      for (int leftSub : subTypes) {
        for (int right = 0; right <= 19; ++right) {
          for (int rightSub : subTypes) {
            // The expectation sees the masked code and the function the full one, so 0x83 has to
            // behave exactly like 3.
            bool expected = ExpectedCompatible(code & 0x7F, left, leftSub, right, rightSub);
            bool actual = AreOperandTypesCompatible(static_cast<uint8_t>(code), static_cast<uint8_t>(left),
                                                    static_cast<uint8_t>(leftSub), static_cast<uint8_t>(rightSub),
                                                    static_cast<uint8_t>(right));
            ASSERT_EQ(actual, expected) << "code " << code << " left " << left << "/" << leftSub << " right " << right
                                        << "/" << rightSub;
            accepted += actual ? 1 : 0;
          }
        }
      }
    }
  }
  // Guards against a sweep in which both tables refuse everything and so agree without testing a
  // rule.
  EXPECT_GT(accepted, 0);
}

struct TResultRow {
  std::set<int> Codes;
  std::set<int> Lefts;
  std::set<int> Rights;
  int Result;
};

// Pairs found in no row are expected to give 0. That includes a right operand of 0, which the
// compatibility rows accept but arithmetic has no result type for.
const TResultRow kResults[] = {
    {{17}, {1}, {1}, 1},
    {{17}, {1}, {3}, 3},
    {{17}, {3}, {1, 3}, 3},
    {{17}, {2}, {5, 6, 12, 18}, 2},
    {{17}, {5, 6, 12}, {2}, 2},
    {{17}, {5, 6, 12}, {5, 6, 12}, 6},
    {{17}, {5, 6, 12, 18}, {7}, 7},
    {{17}, {5, 6, 12, 18}, {8}, 8},
    {{17}, {5, 6, 12, 18}, {10}, 10},
    {{17}, {5, 6, 12, 18}, {11}, 11},
    {{17}, {5, 6, 12}, {18}, 18},
    {{17}, {18}, {2}, 2},
    {{17}, {18}, {5, 6, 12, 18}, 18},
    {{17, 18, 19, 20}, {7}, {5, 6, 7, 8, 12, 18}, 7},
    {{17, 18, 19, 20}, {8}, {5, 6, 8, 12, 18}, 8},
    {{17, 18, 19, 20}, {8}, {7}, 7},
    {{17}, {10}, {5, 6, 12, 18}, 10},
    {{17}, {11}, {5, 6, 12, 18}, 11},
    {{18}, {2}, {2}, 6},
    {{18}, {2}, {5, 6, 12, 18}, 2},
    {{18, 19}, {5, 6, 12}, {5, 6, 12}, 6},
    {{18, 19}, {5, 6, 12, 18}, {7}, 7},
    {{18, 19}, {5, 6, 12, 18}, {8}, 8},
    {{18, 19}, {5, 6, 12}, {18}, 18},
    {{18, 19}, {18}, {5, 6, 12, 18}, 18},
    {{18}, {10}, {5, 6, 12, 18}, 10},
    {{18}, {10}, {10}, 6},
    {{18}, {11}, {2, 10}, 6},
    {{18}, {11}, {5, 6, 12, 18}, 11},
    {{18}, {11}, {11}, 7},
    {{20}, {5, 6, 12, 18}, {5, 6, 7, 12, 18}, 7},
    {{20}, {5, 6, 12, 18}, {8}, 8},
};

TEST(ExpressionTypes, BinaryResultTypeMatrix) {
  for (int code = 0; code < 256; ++code) {
    int c = code & 0x7F;
    for (int left = 0; left <= 19; ++left) {
      for (int right = 0; right <= 19; ++right) {
        int expected = 0;
        // Comparisons and the two logical codes expect 4 for every operand pair, compatible or
        // not, because the function does not look at the operands there.
        if ((c >= 3 && c <= 8) || c == 10 || c == 11) expected = 4;
        for (const auto& row : kResults) {
          // There is no break, so the last matching row would win; the rows do not overlap, which
          // keeps their order irrelevant.
          if (row.Codes.count(c) && row.Lefts.count(left) && row.Rights.count(right)) expected = row.Result;
        }
        ASSERT_EQ(BinaryResultType(static_cast<uint8_t>(code), static_cast<uint8_t>(left), static_cast<uint8_t>(right)),
                  expected)
            << "code " << code << " left " << left << " right " << right;
      }
    }
  }
}

TEST(ExpressionTypes, BinaryResultSubType) {
  struct TCase {
    uint8_t Code, Left, LeftSub, RightSub, Right, Expected;
  };
  // The right subtype stands before the right type, as in the function's parameters. The cases 17
  // and 18 with 6/0 and 7/21 show the asymmetry: the first takes 21 from the right, the second
  // drops it. Left subtype 29 shows that an unlisted subtype is not passed on.
  const TCase cases[] = {
      {17, 1, 0, 22, 3, 22}, {17, 1, 0, 0, 1, 0},          {17, 3, 22, 0, 1, 22}, {17, 3, 23, 0, 3, 22},
      {17, 6, 0, 21, 7, 21}, {19, 6, 0, 21, 7, 21},        {18, 6, 0, 21, 7, 0},  {20, 6, 0, 21, 7, 0},
      {18, 7, 21, 0, 6, 21}, {20, 7, 21, 0, 8, 21},        {17, 7, 21, 0, 2, 0},  {17, 7, 29, 0, 6, 0},
      {3, 7, 21, 21, 7, 0},  {17 | 0x80, 7, 0, 21, 7, 21}, {21, 7, 21, 21, 7, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BinaryResultSubType(c.Code, c.Left, c.LeftSub, c.RightSub, c.Right), c.Expected)
        << int(c.Code) << " " << int(c.Left) << "/" << int(c.LeftSub) << " " << int(c.Right) << "/" << int(c.RightSub);
  }
}

TEST(ExpressionTypes, SetBinaryResultTypeSizes) {
  struct TCase {
    uint8_t Code, Left;
    int32_t LeftSize;
    uint8_t LeftScale, Right;
    int32_t RightSize;
    uint8_t RightScale, Type;
    int32_t Size;
    uint8_t Scale;
  };
  const TCase cases[] = {
      {17, 1, 11, 0, 1, 21, 0, 1, 31, 0}, {17, 3, 8, 0, 1, 21, 0, 3, 28, 0}, {3, 1, 11, 0, 1, 21, 0, 4, 2, 0},
      {17, 6, 4, 0, 7, 8, 0, 7, 8, 0},    {18, 2, 4, 0, 2, 4, 0, 6, 4, 0},   {17, 8, 34, 2, 8, 34, 4, 8, 34, 4},
      {19, 5, 2, 3, 12, 2, 0, 6, 4, 0},   {18, 11, 8, 0, 11, 8, 0, 7, 8, 0}, {17, 6, 4, 0, 18, 8, 0, 18, 8, 0},
      {19, 1, 11, 5, 1, 21, 0, 0, 99, 7},  // no result type: size and scale stay
  };
  for (const auto& c : cases) {
    TExpToken node, left, right;
    node.Code = c.Code;
    // Starting from 99 and 7, values no sized result here produces, reveals a field that was left
    // untouched; the last case expects exactly these two back.
    node.DataSize = 99;
    node.Scale = 7;
    left.DataType = c.Left;
    left.DataSize = c.LeftSize;
    left.Scale = c.LeftScale;
    right.DataType = c.Right;
    right.DataSize = c.RightSize;
    right.Scale = c.RightScale;
    SetBinaryResultType(node, left, right);
    EXPECT_EQ(node.DataType, c.Type) << int(c.Code) << " " << int(c.Left) << " " << int(c.Right);
    EXPECT_EQ(node.DataSize, c.Size) << int(c.Code) << " " << int(c.Left) << " " << int(c.Right);
    EXPECT_EQ(node.Scale, c.Scale) << int(c.Code) << " " << int(c.Left) << " " << int(c.Right);
  }
}

TEST(ExpressionTypes, UnaryRulesMatrix) {
  const std::map<int, std::set<int>> accepted = {
      {1, {4}}, {2, {4}}, {9, {4}}, {15, {0, 2, 5, 6, 7, 8, 10, 11, 18}}, {16, {0, 2, 5, 6, 7, 8, 10, 11, 12, 18}}};
  for (int code = 0; code < 256; ++code) {
    for (int type = 0; type < 256; ++type) {
      // Looks up the unmasked code, so 129 has no row and must be refused even though its low
      // seven bits are 1.
      auto row = accepted.find(code);
      bool expected = row != accepted.end() && row->second.count(type) > 0;
      auto c = static_cast<uint8_t>(code);
      auto t = static_cast<uint8_t>(type);
      ASSERT_EQ(UnaryOperandAccepted(c, t), expected) << code << " " << type;
      // The result type is expected regardless of acceptance: code 15 on type 12 is refused above,
      // yet still reports 12.
      int expectedType = (code == 1 || code == 2 || code == 9) ? 4 : (code == 15 || code == 16) ? type : 0;
      ASSERT_EQ(UnaryResultType(c, t), expectedType) << code << " " << type;
      ASSERT_EQ(UnaryResultSubType(c, t, 21), (code == 15 || code == 16) ? 21 : 0) << code;
    }
  }
}

TEST(ExpressionTypes, CastAllowedMatrix) {
  // Targets 1, 3, 9 and 15 have no row because they take every source; the condition in the loop
  // covers them.
  const std::map<int, std::set<int>> allowed = {
      {2, {0, 1, 2, 9, 11, 15}},
      {4, {0, 1, 4, 5, 6, 8, 9, 12, 15, 18}},
      {5, {0, 1, 4, 5, 6, 7, 8, 9, 12, 15, 18}},
      {12, {0, 1, 4, 5, 6, 7, 8, 9, 12, 15, 18}},
      {6, {0, 1, 5, 6, 7, 8, 9, 12, 15, 18}},
      {7, {0, 1, 5, 6, 7, 8, 9, 12, 15, 18}},
      {8, {0, 1, 5, 6, 7, 8, 9, 12, 15, 18}},
      {18, {0, 1, 5, 6, 7, 8, 9, 12, 15, 18}},
      {10, {0, 1, 9, 10, 11, 15}},
      {11, {0, 1, 2, 9, 10, 11, 15}},
  };
  for (int target = 0; target < 256; ++target) {
    for (int source = 0; source < 256; ++source) {
      bool expected = source == 0 || target == 1 || target == 3 || target == 9 || target == 15 ||
                      (allowed.count(target) && allowed.at(target).count(source));
      ASSERT_EQ(CastAllowed(static_cast<uint8_t>(target), static_cast<uint8_t>(source)), expected)
          << target << " from " << source;
    }
  }
}

TEST(ExpressionTypes, EvaluateUnaryOperator) {
  auto run = [](uint8_t code, uint8_t type, auto value, bool isNull = false, uint8_t scale = 0) {
    TExpToken operand;
    operand.DataType = type;
    operand.IsNull = isNull;
    // Room for the widest form, whatever the type, so a 7 of type 5 can be stored as four bytes
    // and read that way by the evaluator.
    operand.SetDataSize(34);
    if constexpr (std::is_same_v<decltype(value), TBcd>) {
      std::memcpy(operand.Value, &value, sizeof(TBcd));
    } else {
      StoreStoredValue(operand.Value, value);
    }
    auto result = std::make_unique<TExpToken>();
    // Prepares the result as the evaluator requires: type, size and scale are set before the call.
    // The returned pointer lives until the end of the full expression, long enough to load from
    // Value.
    result->DataType = UnaryResultType(code, type);
    result->DataSize = type == 8 ? 34 : 8;
    result->Scale = scale;
    EvaluateUnaryOperator(code, operand, *result);
    return result;
  };
  EXPECT_EQ(LoadStoredValue<int32_t>(run(15, 6, int32_t{42})->Value), -42);
  // The smallest value has no positive counterpart in 32 bits and must come back unchanged.
  EXPECT_EQ(LoadStoredValue<int32_t>(run(15, 6, INT32_MIN)->Value), INT32_MIN);
  EXPECT_EQ(LoadStoredValue<int16_t>(run(15, 5, int32_t{7})->Value), -7);
  EXPECT_EQ(LoadStoredValue<int32_t>(run(16, 2, int32_t{730000})->Value), 730000);
  EXPECT_EQ(LoadStoredValue<uint16_t>(run(16, 12, uint16_t{65535})->Value), 65535);
  EXPECT_EQ(LoadStoredValue<int64_t>(run(15, 18, int64_t{1} << 40)->Value), -(int64_t{1} << 40));
  EXPECT_EQ(LoadStoredValue<double>(run(15, 7, 2.5)->Value), -2.5);
  EXPECT_EQ(LoadStoredValue<double>(run(15, 11, 1e9)->Value), -1e9);
  TBcd bcd;
  CurrencyToBcd(2, bcd, 12345 * 100);  // 1234.5
  auto negated = run(15, 8, bcd, false, 2);
  TBcd out;
  std::memcpy(&out, negated->Value, sizeof(TBcd));
  EXPECT_EQ(BcdToCurrency(out), -12345 * 100);
  auto nullResult = run(15, 6, int32_t{42}, true);
  EXPECT_TRUE(nullResult->IsNull);
  // Reads all eight bytes of the declared size, so a leftover of the operand's 42 would show.
  EXPECT_EQ(LoadStoredValue<int64_t>(nullResult->Value), 0);
  EXPECT_EQ(LoadStoredValue<uint16_t>(run(9, 4, uint16_t{0})->Value), 1);
  // Any nonzero stored value counts as true, not just 1, so NOT of 5 is 0.
  EXPECT_EQ(LoadStoredValue<uint16_t>(run(9, 4, uint16_t{5})->Value), 0);
  EXPECT_EQ(LoadStoredValue<uint16_t>(run(1, 4, uint16_t{0}, true)->Value), 1);
  EXPECT_EQ(LoadStoredValue<uint16_t>(run(2, 4, uint16_t{0}, true)->Value), 0);
}

}  // namespace
}  // namespace vt::tables
