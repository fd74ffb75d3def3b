/*
 * Runs the operator evaluator over operands built by the shared test helpers and checks the
 * result's type, NULL flag and stored value. The two large tables drive most of it: a row names
 * the operands, the operator and the expected outcome, and the loop below the table passes them
 * through Evaluate, which types the result before computing it. Smaller tests cover byte strings,
 * the logical operators and the rounding division on its own. Operands come from callables, so a
 * row gets fresh tokens when its turn comes and no state passes from one row to the next.
 */
#include "tables/expr/binary_operators.h"

#include <gtest/gtest.h>

#include <functional>

#include "tables/expr/evaluation_test_support.h"
#include "tables/expr/expression_types.h"

namespace vt::tables {
namespace {

using namespace vt::tables::testing;
using TMake = std::function<TExpTree()>;

// Follows the order the evaluator depends on. Kind and Code go in first because
// SetBinaryResultType is handed no separate operator; typing comes before evaluation because a
// BOOLEAN result is normalized, and a NULL one cleared, according to the type and size set there.
// Language and sort are both 0.
TExpTree Evaluate(uint8_t code, const TExpToken& left, const TExpToken& right) {
  TExpTree result = NewExpTree();
  result->Kind = kKindBinary;
  result->Code = code;
  SetBinaryResultType(*result, left, right);
  EvaluateBinaryOperator(code, left, right, *result, 0, 0);
  return result;
}

struct TComparisonCase {
  // Printed when a check fails, since the row's operands are callables and cannot be shown.
  const char* name;
  TMake left;
  uint8_t code;
  TMake right;
  // What the operator yields as a truth value; a pair without a comparison rule counts as false.
  bool expected;
};

// Comparisons by operand type, NULL rules included; the stored boolean is
// always 0 or 1.
TEST(BinaryOperatorTest, ComparisonMatrix) {
  // Null() has no type, while Null(6, 4) is an integer NULL and Null(1, 10) a text NULL. Equality
  // looks at the NULL flags, so 5 <> NULL is true; an ordering with one NULL is false unless the
  // left side is text. Two integer NULLs satisfy >= and <= because their zero bytes compare equal.
  // The huge LARGEINT row needs 128 bits: in 64, its maximum times 10,000 would wrap to -10,000
  // and fall below the BCD's 10,000. Constant(0, 1, 0) is a value that has no type yet is not
  // NULL.
  const TComparisonCase cases[] = {
      {"NULL = NULL", [] { return Null(); }, kCodeEqual, [] { return Null(); }, true},
      {"NULL <> NULL", [] { return Null(); }, kCodeNotEqual, [] { return Null(); }, false},
      {"5 = NULL", [] { return Integer(5); }, kCodeEqual, [] { return Null(); }, false},
      {"5 <> NULL", [] { return Integer(5); }, kCodeNotEqual, [] { return Null(); }, true},
      {"NULL int >= NULL int", [] { return Null(6, 4); }, kCodeGreaterEqual, [] { return Null(6, 4); }, true},
      {"NULL int <= NULL int", [] { return Null(6, 4); }, kCodeLessEqual, [] { return Null(6, 4); }, true},
      {"NULL int > NULL int", [] { return Null(6, 4); }, kCodeGreater, [] { return Null(6, 4); }, false},
      {"NULL int < NULL int", [] { return Null(6, 4); }, kCodeLess, [] { return Null(6, 4); }, false},
      {"5 > NULL", [] { return Integer(5); }, kCodeGreater, [] { return Null(6, 4); }, false},
      {"NULL text < 'a'", [] { return Null(1, 10); }, kCodeLess, [] { return Text("a"); }, true},
      {"'abc' = 'abc'", [] { return Text("abc"); }, kCodeEqual, [] { return Text("abc"); }, true},
      {"'abc' < 'abd'", [] { return Text("abc"); }, kCodeLess, [] { return Text("abd"); }, true},
      {"'a' = 'A' case counts", [] { return Text("a"); }, kCodeEqual, [] { return Text("A"); }, false},
      {"1 = 1.0", [] { return Integer(1); }, kCodeEqual, [] { return Float(1.0); }, true},
      {"2.50 = 2.5", [] { return Bcd(25000); }, kCodeEqual, [] { return Float(2.5); }, true},
      {"2 < 2.50", [] { return Integer(2); }, kCodeLess, [] { return Bcd(25000); }, true},
      {"2.50 >= 2.50 BCD", [] { return Bcd(25000); }, kCodeGreaterEqual, [] { return Bcd(25000, 4); }, true},
      {"WORD 65535 > SMALLINT -1", [] { return Word(65535); }, kCodeGreater, [] { return SmallInt(-1); }, true},
      {"LARGEINT 2^40 > INTEGER", [] { return LargeInt(int64_t{1} << 40); }, kCodeGreater,
       [] { return Integer(2147483647); }, true},
      {"BCD vs huge LARGEINT", [] { return Bcd(10000); }, kCodeLess, [] { return LargeInt(INT64_MAX); }, true},
      {"DATE < DATE", [] { return Date(2005, 1, 1); }, kCodeLess, [] { return Date(2005, 1, 2); }, true},
      {"DATE = TIMESTAMP midnight", [] { return Date(2005, 1, 1); }, kCodeEqual,
       [] { return Timestamp(2005, 1, 1, 0); }, true},
      {"TIMESTAMP > DATE", [] { return Timestamp(2005, 1, 1, 1); }, kCodeGreater, [] { return Date(2005, 1, 1); },
       true},
      {"TIME <= TIME", [] { return Time(1000); }, kCodeLessEqual, [] { return Time(1000); }, true},
      {"TRUE = TRUE", [] { return Boolean(true); }, kCodeEqual, [] { return Constant<uint16_t>(4, 7); }, true},
      {"TRUE <> FALSE", [] { return Boolean(true); }, kCodeNotEqual, [] { return Boolean(false); }, true},
      {"TRUE > FALSE has no rule", [] { return Boolean(true); }, kCodeGreater, [] { return Boolean(false); }, false},
      {"typeless <> 1", [] { return Constant<int32_t>(0, 1, 0); }, kCodeNotEqual, [] { return Integer(1); }, true},
      {"typeless = typeless", [] { return Constant<int32_t>(0, 1, 0); }, kCodeEqual,
       [] { return Constant<int32_t>(0, 1, 0); }, false},
      {"1 <> typeless", [] { return Integer(1); }, kCodeNotEqual, [] { return Constant<int32_t>(0, 1, 0); }, true},
      {"BOOLEAN <> typeless", [] { return Boolean(true); }, kCodeNotEqual, [] { return Constant<int32_t>(0, 1, 0); },
       false},
      {"BOOLEAN = typeless", [] { return Boolean(true); }, kCodeEqual, [] { return Constant<int32_t>(0, 1, 0); },
       false},
  };
  for (const TComparisonCase& c : cases) {
    TExpTree left = c.left();
    TExpTree right = c.right();
    TExpTree result = Evaluate(c.code, *left, *right);
    // Checked apart from the value, as the rewrite to 0 or 1 happens only for a BOOLEAN result.
    EXPECT_EQ(result->DataType, kFieldTypeBoolean) << c.name;
    // Compared with exactly 1, so the -1 that the evaluator stores for true at first would fail
    // here.
    EXPECT_EQ(BooleanOf(*result), c.expected ? 1 : 0) << c.name;
  }
}

TEST(BinaryOperatorTest, BytesCompareOverTheLeftSize) {
  TExpTree left = Constant<uint32_t>(kFieldTypeBytes, 0x01020304);
  TExpTree same = Constant<uint32_t>(kFieldTypeBytes, 0x01020304);
  // Differs from the other two in a single byte, which is enough to make the values unequal.
  TExpTree other = Constant<uint32_t>(kFieldTypeBytes, 0x01020305);
  EXPECT_EQ(BooleanOf(*Evaluate(kCodeEqual, *left, *same)), 1);
  EXPECT_EQ(BooleanOf(*Evaluate(kCodeEqual, *left, *other)), 0);
  // Checked besides = because a pair without a rule would make both operators false; only a real
  // comparison makes this one true.
  EXPECT_EQ(BooleanOf(*Evaluate(kCodeNotEqual, *left, *other)), 1);
}

TEST(BinaryOperatorTest, AndOrUseTheStoredValues) {
  // FALSE with TRUE is the row that tells the two operators apart: AND gives false and OR gives
  // true.
  const struct {
    bool a, b, both, either;
  } cases[] = {{false, false, false, false}, {false, true, false, true}, {true, true, true, true}};
  for (const auto& c : cases) {
    TExpTree a = Boolean(c.a);
    TExpTree b = Boolean(c.b);
    EXPECT_EQ(BooleanOf(*Evaluate(kCodeAnd, *a, *b)), c.both);
    EXPECT_EQ(BooleanOf(*Evaluate(kCodeOr, *a, *b)), c.either);
  }
  // A NULL operand counts as FALSE, not as unknown. NULL OR TRUE is therefore true and NULL AND
  // TRUE is false, and both results are plain booleans.
  TExpTree null = Null();
  TExpTree yes = Boolean(true);
  EXPECT_EQ(BooleanOf(*Evaluate(kCodeOr, *null, *yes)), 1);
  EXPECT_EQ(BooleanOf(*Evaluate(kCodeAnd, *null, *yes)), 0);
}

// Selects how the loop reads the result back, since the same bytes mean different things as an
// integer, a float or a BCD.
enum class TKind { kNull, kInteger, kFloat, kCurrency, kText };

struct TArithmeticCase {
  const char* name;
  TMake left;
  uint8_t code;
  TMake right;
  // Written as the numeric type code; 0 is the typeless result of adding an untyped NULL.
  uint8_t type;  // result type
  TKind kind;
  // A double represents the expected integers exactly, including the smallest LARGEINT, because
  // that is a power of two. A large value with many significant digits, such as the LARGEINT
  // maximum, would be rounded here.
  double expected;  // integer, float or currency (× 10,000) value
  // Read only for text rows, so the others can leave it out.
  const char* text = "";
};

// Arithmetic by operand types: wrapping integers, floats, BCD with ties to
// even, dates, times and timestamps, NULL and division by zero.
TEST(BinaryOperatorTest, ArithmeticMatrix) {
  const int64_t kMaxLarge = INT64_MAX;
  // Wrapping rows keep the low bits: 2^62 × 4 is 2^64, which leaves 0 in 64 bits. Bcd takes
  // ten-thousandths, and its second argument gives the decimal places; without it there are two.
  // So 1.0000 / 3 keeps 3,333, while 1.00 / 3.00 also computes 3,333 but stores 3,300. 1 / 0.0003
  // is 100,000,000 / 3, rounded to 33,333,333. Adding two hours to 23:00 gives 90,000,000 ms, more
  // than a day holds, because times do not wrap at midnight.
  const TArithmeticCase cases[] = {
      {"1 + NULL", [] { return Integer(1); }, kCodeAdd, [] { return Null(); }, 0, TKind::kNull, 0},
      {"NULL * 2", [] { return Null(6, 4); }, kCodeMultiply, [] { return Integer(2); }, 6, TKind::kNull, 0},
      {"7 / 0", [] { return Integer(7); }, kCodeDivide, [] { return Integer(0); }, 7, TKind::kNull, 0},
      {"7 / 0.0", [] { return Integer(7); }, kCodeDivide, [] { return Float(0.0); }, 7, TKind::kNull, 0},
      {"BCD / BCD 0", [] { return Bcd(70000); }, kCodeDivide, [] { return Bcd(0); }, 8, TKind::kNull, 0},
      {"'abc' || NULL text", [] { return Text("abc"); }, kCodeAdd, [] { return Null(1, 10); }, 1, TKind::kText, 0,
       "abc"},
      {"'ab' || 'cd'", [] { return Text("ab"); }, kCodeAdd, [] { return Text("cd"); }, 1, TKind::kText, 0, "abcd"},
      {"7 / 2", [] { return Integer(7); }, kCodeDivide, [] { return Integer(2); }, 7, TKind::kFloat, 3.5},
      {"2 + 3", [] { return SmallInt(2); }, kCodeAdd, [] { return Word(3); }, 6, TKind::kInteger, 5},
      {"INT_MAX + 1 wraps", [] { return Integer(INT32_MAX); }, kCodeAdd, [] { return Integer(1); }, 6, TKind::kInteger,
       static_cast<double>(INT32_MIN)},
      {"INT_MIN - 1 wraps", [] { return Integer(INT32_MIN); }, kCodeSubtract, [] { return Integer(1); }, 6,
       TKind::kInteger, static_cast<double>(INT32_MAX)},
      {"65536 * 65536 wraps", [] { return Integer(65536); }, kCodeMultiply, [] { return Integer(65536); }, 6,
       TKind::kInteger, 0},
      {"LARGEINT max + 1 wraps", [=] { return LargeInt(kMaxLarge); }, kCodeAdd, [] { return Integer(1); }, 18,
       TKind::kInteger, static_cast<double>(INT64_MIN)},
      {"LARGEINT * LARGEINT wraps", [] { return LargeInt(int64_t{1} << 62); }, kCodeMultiply,
       [] { return LargeInt(4); }, 18, TKind::kInteger, 0},
      {"1.5 * 2", [] { return Float(1.5); }, kCodeMultiply, [] { return Integer(2); }, 7, TKind::kFloat, 3},
      {"2.50 + 1.5", [] { return Bcd(25000); }, kCodeAdd, [] { return Float(1.5); }, 7, TKind::kFloat, 4},
      {"2.50 + 1", [] { return Bcd(25000); }, kCodeAdd, [] { return Integer(1); }, 8, TKind::kCurrency, 35000},
      {"1 - 2.50", [] { return Integer(1); }, kCodeSubtract, [] { return Bcd(25000); }, 8, TKind::kCurrency, -15000},
      {"2.50 * 3", [] { return Bcd(25000); }, kCodeMultiply, [] { return Integer(3); }, 8, TKind::kCurrency, 75000},
      // 0.0001 × 0.5 = 0.00005: half a unit, ties to the even 0.
      {"0.0001 * 0.5 ties to even", [] { return Bcd(1, 4); }, kCodeMultiply, [] { return Bcd(5000, 4); }, 8,
       TKind::kCurrency, 0},
      // 0.0003 × 0.5 = 0.00015: ties to the even 0.0002.
      {"0.0003 * 0.5 ties to even", [] { return Bcd(3, 4); }, kCodeMultiply, [] { return Bcd(5000, 4); }, 8,
       TKind::kCurrency, 2},
      {"2.50 * 2.0", [] { return Bcd(25000); }, kCodeMultiply, [] { return Float(2.0); }, 7, TKind::kFloat, 5},
      {"1.0000 / 3", [] { return Bcd(10000, 4); }, kCodeDivide, [] { return Integer(3); }, 8, TKind::kCurrency, 3333},
      // 0.0005 / 2 = 0.00025: ties to the even 0.0002.
      {"0.0005 / 2 ties to even", [] { return Bcd(5, 4); }, kCodeDivide, [] { return Integer(2); }, 8, TKind::kCurrency,
       2},
      {"1 / 0.0003", [] { return Integer(1); }, kCodeDivide, [] { return Bcd(3, 4); }, 8, TKind::kCurrency, 33333333},
      {"1.00 / 3.00 to two places", [] { return Bcd(10000); }, kCodeDivide, [] { return Bcd(30000); }, 8,
       TKind::kCurrency, 3300},
      {"2.50 / 2.0", [] { return Bcd(25000); }, kCodeDivide, [] { return Float(2.0); }, 7, TKind::kFloat, 1.25},
      {"DATE - DATE", [] { return Date(2005, 3, 1); }, kCodeSubtract, [] { return Date(2005, 2, 1); }, 6,
       TKind::kInteger, 28},
      {"DATE + 1", [] { return Date(2004, 12, 31); }, kCodeAdd, [] { return Integer(1); }, 2, TKind::kInteger,
       static_cast<double>(DayNumber(2005, 1, 1))},
      {"1 + DATE", [] { return SmallInt(1); }, kCodeAdd, [] { return Date(2005, 2, 28); }, 2, TKind::kInteger,
       static_cast<double>(DayNumber(2005, 3, 1))},
      {"DATE - 1", [] { return Date(2005, 3, 1); }, kCodeSubtract, [] { return Integer(1); }, 2, TKind::kInteger,
       static_cast<double>(DayNumber(2005, 2, 28))},
      {"TIME 23:00 + 7200000", [] { return Time(23 * 3600000); }, kCodeAdd, [] { return Integer(7200000); }, 10,
       TKind::kInteger, 90000000},
      {"TIME - TIME", [] { return Time(5000); }, kCodeSubtract, [] { return Time(7000); }, 6, TKind::kInteger, -2000},
      {"TIME - 1000", [] { return Time(5000); }, kCodeSubtract, [] { return Integer(1000); }, 10, TKind::kInteger,
       4000},
      {"TIMESTAMP + 1 day", [] { return Timestamp(2005, 1, 1, 12 * 3600000); }, kCodeAdd, [] { return Integer(1); }, 11,
       TKind::kFloat, double(DayNumber(2005, 1, 2)) * kMsPerDay + 12 * 3600000},
      {"TIMESTAMP - 1 day", [] { return Timestamp(2005, 1, 1, 500); }, kCodeSubtract, [] { return Integer(1); }, 11,
       TKind::kFloat, double(DayNumber(2004, 12, 31)) * kMsPerDay + 500},
      {"TIMESTAMP - DATE", [] { return Timestamp(2005, 1, 3, 500); }, kCodeSubtract, [] { return Date(2005, 1, 1); }, 6,
       TKind::kInteger, 2},
      {"TIMESTAMP - TIME", [] { return Timestamp(2005, 1, 3, 5000); }, kCodeSubtract, [] { return Time(1000); }, 6,
       TKind::kInteger, 4000},
      {"TIMESTAMP - TIMESTAMP", [] { return Timestamp(2005, 1, 2, 0); }, kCodeSubtract,
       [] { return Timestamp(2005, 1, 1, 0); }, 7, TKind::kFloat, kMsPerDay},
      {"TIME + NULL integer", [] { return Time(5); }, kCodeAdd, [] { return Null(6, 4); }, 10, TKind::kNull, 0},
  };
  for (const TArithmeticCase& c : cases) {
    TExpTree left = c.left();
    TExpTree right = c.right();
    TExpTree result = Evaluate(c.code, *left, *right);
    // Stops the whole test at the first wrong type, because reading the value in the wrong form
    // afterwards would say nothing useful.
    ASSERT_EQ(result->DataType, c.type) << c.name;
    // Checked for the other kinds too, so a stray NULL flag on a good value is caught.
    EXPECT_EQ(result->IsNull, c.kind == TKind::kNull ? 1 : 0) << c.name;
    switch (c.kind) {
      case TKind::kNull:
        // The flag alone is not enough: the evaluator also clears the stored bytes, and later
        // operators may read them.
        EXPECT_EQ(IntegerOf(*result), 0) << c.name;
        break;
      case TKind::kInteger:
        // Compared as integers, so a value off by one fails even where doubles could no longer
        // tell the two apart.
        EXPECT_EQ(IntegerOf(*result), static_cast<int64_t>(c.expected)) << c.name;
        break;
      case TKind::kFloat:
        // Allows the last few bits to differ, unlike the exact comparisons of integers and
        // currency.
        EXPECT_DOUBLE_EQ(FloatOf(*result), c.expected) << c.name;
        break;
      case TKind::kCurrency:
        // Compares the stored ten-thousandths, so rounding to the scale of the result is part of
        // the check.
        EXPECT_EQ(CurrencyOf(*result), static_cast<TCurrency>(c.expected)) << c.name;
        break;
      case TKind::kText:
        EXPECT_EQ(result->ValueText(), c.text) << c.name;
        break;
    }
  }
}

TEST(BinaryOperatorTest, DivisionRoundsTiesToEven) {
  // Ties go to the even neighbor on both sides of zero: 2.5 gives 2, 3.5 gives 4, and -3.5 gives
  // -4. The last three rows are not ties: 7 / 3 leaves remainder 1, and twice that is below 3, so
  // 2 stays; 8 / 3 leaves 2, and 4 is above 3, so the quotient steps to 3, or to -3 for a negative
  // dividend. The row with divisor -2 shows that the sign may come from either operand.
  const struct {
    int64_t dividend, divisor, expected;
  } cases[] = {{5, 2, 2}, {7, 2, 4}, {-5, 2, -2}, {-7, 2, -4}, {5, -2, -2}, {7, 3, 2}, {8, 3, 3}, {-8, 3, -3}};
  for (const auto& c : cases) {
    // Narrowed to 64 bits because a 128-bit integer has no standard stream output for the failure
    // message; the values here fit easily.
    EXPECT_EQ(static_cast<int64_t>(DivideRoundingToEven(c.dividend, c.divisor)), c.expected)
        << c.dividend << "/" << c.divisor;
  }
}

}  // namespace
}  // namespace vt::tables
