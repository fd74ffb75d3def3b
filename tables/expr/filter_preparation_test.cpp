/*
 * Checks how filter trees are prepared and what the prepared trees then give. The first tests
 * build small checked trees by hand and look at the copy that preparation returns: node kinds,
 * prefix lengths, converted constants. The fixture tests take filter text through parser, checker,
 * preparation and evaluation against four records in memory, with a fetch callback standing
 * between evaluator and records. That callback reads the record chosen in the shared table and
 * counts fetches per field, which lets a test prove that an operand was not read.
 */
#include "tables/expr/filter_preparation.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tables/base/engine_base.h"
#include "tables/base/value_text.h"
#include "tables/expr/evaluation_test_support.h"
#include "tables/expr/expression_checker.h"
#include "tables/expr/expression_parser.h"

namespace vt::tables {
namespace {

using namespace vt::tables::testing;

// Passes no owner and an empty fetch callback, so a tree given here must not need a column value
// while its constants are evaluated. Language and sort are both 0.
TExpTree Prepare(const TExpToken& tree, bool noPartialCompare = false, bool caseInsensitive = false) {
  return PrepareFilterExpression(tree, nullptr, {}, noPartialCompare, caseInsensitive, 0, 0);
}

TExpTree Name() {
  return Column("Name", kFieldTypeString, 21, 1);
}

TEST(FilterPreparationTest, TrailingStarMakesAPrefixComparison) {
  // The star is cut from the copy's constant and its place is kept as PartialLength: "Sm*" becomes
  // "Sm" with length 2.
  TExpTree tree = Binary(kCodeEqual, Name(), Text("Sm*"));
  TExpTree partial = Prepare(*tree);
  EXPECT_EQ(partial->Kind, kKindStringCompare);
  EXPECT_EQ(partial->PartialLength, 2);
  EXPECT_EQ(partial->Right->ValueText(), "Sm");
  // Two characters and one more byte: the size must follow the shortened text, not the "Sm*" it
  // was copied from.
  EXPECT_EQ(partial->Right->DataSize, 3);
  // The new node has to be the parent of the operands it takes over; a link to the source tree
  // would dangle once that tree is freed.
  EXPECT_EQ(partial->Left->Parent, partial.get());

  // With partial comparison off, the text with its star is still compared by a string-comparison
  // node, but with length 0, which means the whole texts.
  TExpTree whole = Prepare(*tree, true);
  EXPECT_EQ(whole->Kind, kKindStringCompare);
  EXPECT_EQ(whole->PartialLength, 0);
  EXPECT_EQ(whole->Right->ValueText(), "Sm*");

  TExpTree smith = Binary(kCodeEqual, Name(), Text("Smith"));
  TExpTree noCase = Prepare(*smith, false, true);  // no star: compared whole
  EXPECT_EQ(noCase->Kind, kKindStringCompare);
  EXPECT_EQ(noCase->NoCase, 1);
  EXPECT_EQ(noCase->PartialLength, 0);
  EXPECT_EQ(Prepare(*smith)->Kind, kKindBinary);
  EXPECT_EQ(tree->Kind, kKindBinary);  // the source is not changed
  EXPECT_EQ(tree->Right->ValueText(), "Sm*");
}

TEST(FilterPreparationTest, LikeWithATrailingPercentBecomesAPrefixComparison) {
  // Only a plain prefix can be rewritten. "Sm%%" counts as one because nothing but wildcards
  // follows "Sm", while "S_m%" holds a second kind of wildcard, "%th" has no prefix and "Smith"
  // has no wildcard at all; these three stay LIKE predicates.
  const struct {
    uint8_t code;
    const char* pattern;
    uint8_t kind;
    uint8_t resultCode;
    int32_t length;
  } cases[] = {
      {kCodeLike, "Sm%", kKindStringCompare, kCodeEqual, 2},
      {kCodeLike, "Sm%%", kKindStringCompare, kCodeEqual, 2},
      {kCodeNotLike, "Sm%", kKindStringCompare, kCodeNotEqual, 2},
      {kCodeLike, "S_m%", kKindPredicate, kCodeLike, 0},
      {kCodeLike, "%th", kKindPredicate, kCodeLike, 0},
      {kCodeLike, "Smith", kKindPredicate, kCodeLike, 0},
  };
  for (const auto& c : cases) {
    TExpTree like = Call(kKindPredicate, c.code, {Name().release(), Text(c.pattern).release()});
    TExpTree prepared = Prepare(*like, true);  // the option does not apply to LIKE
    EXPECT_EQ(prepared->Kind, c.kind) << c.pattern;
    EXPECT_EQ(prepared->Code, c.resultCode) << c.pattern;
    EXPECT_EQ(prepared->PartialLength, c.length) << c.pattern;
    if (c.kind == kKindStringCompare) {
      // A predicate keeps its operands in Args, a comparison in Left and Right. The rewritten node
      // must have moved them, or one operand would be reachable from two places.
      EXPECT_TRUE(prepared->Args.empty());
      EXPECT_EQ(prepared->Left->ColumnName, "Name");
    }
  }
}

TEST(FilterPreparationTest, UpperOnBothSidesIsMarkedCaseFree) {
  // These trees do not pass through the checker, so the result type and size of the function call
  // are filled in by hand.
  auto call = [](uint8_t code, TExpTree argument) {
    TExpTree node = Call(kKindFunction, code, {argument.release()});
    node->DataType = kFieldTypeString;
    node->DataSize = 21;
    return node;
  };
  TExpTree upper = Binary(kCodeEqual, call(kCodeUpper, Name()), call(kCodeUpper, Text("smith")));
  TExpTree prepared = Prepare(*upper);
  EXPECT_EQ(prepared->NoCase, 1);
  // The constant UPPER call is evaluated once, during preparation, and leaves the constant
  // "SMITH". LOWER on both sides does not set the mark.
  EXPECT_EQ(prepared->Right->Kind, kKindConstant);
  EXPECT_EQ(prepared->Right->ValueText(), "SMITH");
  TExpTree lower = Binary(kCodeEqual, call(kCodeLower, Name()), call(kCodeLower, Text("smith")));
  EXPECT_EQ(Prepare(*lower)->NoCase, 0);
}

TEST(FilterPreparationTest, ConstantsTakeTheColumnsType) {
  // The conversion to a 16-bit column keeps the low 16 bits: 70000 - 65536 = 4464.
  TExpTree small = Binary(kCodeEqual, Column("S", kFieldTypeSmallInt, 2, 1), Integer(70000));
  TExpTree preparedSmall = Prepare(*small);
  EXPECT_EQ(preparedSmall->Right->DataType, kFieldTypeSmallInt);
  EXPECT_EQ(IntegerOf(*preparedSmall->Right), 70000 - 65536);

  // The fraction is dropped, not rounded: 3.7 becomes 3.
  TExpTree integer = Binary(kCodeEqual, Column("I", kFieldTypeInteger, 4, 1), Float(3.7));
  EXPECT_EQ(IntegerOf(*Prepare(*integer)->Right), 3);
  TExpTree huge = Binary(kCodeEqual, Column("L", kFieldTypeLargeInt, 8, 1), Float(1e30));
  EXPECT_EQ(IntegerOf(*Prepare(*huge)->Right), INT64_MAX);  // saturates, never undefined

  TExpTree bcdColumn = Column("B", kFieldTypeBcd, 34, 1);
  bcdColumn->Scale = 2;
  TExpTree bcd = Binary(kCodeEqual, std::move(bcdColumn), Float(2.5));
  TExpTree preparedBcd = Prepare(*bcd);
  EXPECT_EQ(preparedBcd->Right->DataType, kFieldTypeBcd);
  // Currency values count ten-thousandths, so 2.5 reads back as 25000.
  EXPECT_EQ(CurrencyOf(*preparedBcd->Right), 25000);

  // The time of day, 43200000 ms or noon, is lost when a timestamp meets a date column. In the
  // other direction a date becomes midnight of its day, in milliseconds.
  TExpTree date = Binary(kCodeEqual, Column("D", kFieldTypeDate, 4, 1), Timestamp(2005, 1, 1, 43200000));
  EXPECT_EQ(IntegerOf(*Prepare(*date)->Right), DayNumber(2005, 1, 1));
  TExpTree stamp = Binary(kCodeEqual, Column("T", kFieldTypeTimestamp, 8, 1), Date(2005, 1, 1));
  EXPECT_DOUBLE_EQ(FloatOf(*Prepare(*stamp)->Right), double(DayNumber(2005, 1, 1)) * kMsPerDay);

  // Constant arithmetic is done once.
  TExpTree sum = Binary(kCodeEqual, Column("I", kFieldTypeInteger, 4, 1), Binary(kCodeAdd, Integer(2), Integer(3)));
  TExpTree preparedSum = Prepare(*sum);
  EXPECT_EQ(preparedSum->Right->Kind, kKindConstant);
  EXPECT_EQ(IntegerOf(*preparedSum->Right), 5);
}

TEST(FilterPreparationTest, PartialPatterns) {
  // A pattern needs at least one character before its first wildcard and nothing but wildcards
  // after it, hence "a*c", "*abc", "*" and the empty text are refused.
  const struct {
    const char* text;
    bool partial;
  } cases[] = {{"abc*", true}, {"abc**", true}, {"a*c", false}, {"*abc", false},
               {"abc", false}, {"*", false},    {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsPartialPattern(c.text, '*'), c.partial) << c.text;
}

TEST(FilterPreparationTest, AFailingConstantGivesThePartialCopyBack) {
  // A BCD constant whose digits are no digits cannot be evaluated.
  TExpTree bad = Bcd(0);
  bad->Value[2] = 0xFF;
  bad->Value[0] = 4;
  // The bad constant sits inside ABS so that preparation has to calculate with its digits and
  // cannot just copy the value.
  TExpTree abs = Call(kKindFunction, kCodeAbs, {bad.release()});
  abs->DataType = kFieldTypeBcd;
  abs->DataSize = 34;
  TExpTree tree = Binary(kCodeEqual, Column("B", kFieldTypeBcd, 34, 1), std::move(abs));
  EXPECT_THROW(Prepare(*tree), EConvertError);
  // The leak checker of the sanitizer build sees any token not given back.
}

TEST(FilterPreparationTest, StringComparisonAndConvertedValues) {
  // The operands are functions because each comparison needs fresh tokens of its own. The last
  // four cases fix the NULL rule: two NULLs are equal, a NULL and a text are unequal, and the
  // answer is 0 or 1 in each of them.
  const struct {
    uint8_t code;
    std::function<TExpTree()> left, right;
    uint16_t length;
    bool noCase, expected;
  } cases[] = {
      {kCodeEqual, [] { return Text("Smith"); }, [] { return Text("Sm"); }, 2, false, true},
      {kCodeEqual, [] { return Text("Smith"); }, [] { return Text("sm"); }, 2, false, false},
      {kCodeEqual, [] { return Text("Smith"); }, [] { return Text("sm"); }, 2, true, true},
      {kCodeNotEqual, [] { return Text("Smith"); }, [] { return Text("smith"); }, 0, true, false},
      {kCodeEqual, [] { return Null(1, 5); }, [] { return Null(1, 5); }, 0, false, true},
      {kCodeEqual, [] { return Text("a"); }, [] { return Null(1, 5); }, 0, false, false},
      {kCodeNotEqual, [] { return Text("a"); }, [] { return Null(1, 5); }, 0, false, true},
      {kCodeNotEqual, [] { return Null(1, 5); }, [] { return Null(1, 5); }, 0, false, false},
  };
  for (const auto& c : cases) {
    TExpTree result = NewExpTree();
    result->DataType = kFieldTypeBoolean;
    // The right operand comes before the left in this call. Swapping them would compare over the
    // prefix length with the pattern on the wrong side.
    EvaluateStringComparison(c.code, c.length, c.noCase, 0, 0, *result, *c.right(), *c.left());
    EXPECT_EQ(BooleanOf(*result), c.expected ? 1 : 0);
  }

  TExpTree text = NewExpTree();
  text->DataType = kFieldTypeString;
  text->DataSize = 4;
  AssignConvertedValue(*text, *Integer(123456));
  EXPECT_EQ(text->IsNull, 0);
  EXPECT_EQ(text->ValueText(), "123");  // cut to the result's size
  TExpTree number = NewExpTree();
  number->DataType = kFieldTypeInteger;
  number->DataSize = 4;
  // "x1" is no number, and a failed conversion shows as a NULL result, not as an exception.
  AssignConvertedValue(*number, *Text("x1"));
  EXPECT_EQ(number->IsNull, 1);
}

// ---- Filter texts over records held in memory: parse, check, prepare,
// evaluate.

struct TPerson {
  std::string name;
  int32_t qty;
  // Amounts are stored in ten-thousandths whatever the column's scale: 25000 is 2.50 here, and a
  // rate of 5 is 0.0005.
  TCurrency price;   // DECIMAL(10,2)
  TCurrency rate;    // DECIMAL(10,4)
  int32_t born;      // day number
  const char* note;  // nullptr: NULL
};

// What binding copies into a column node. The number is also the case label in FetchColumn, so the
// two must agree.
struct TField {
  uint16_t no;
  uint8_t type;
  int32_t size;
  uint8_t scale;
};

// Keys are in upper case because the binder raises a column name to upper case before looking it
// up.
const std::map<std::string, TField> kFields = {
    {"NAME", {1, kFieldTypeString, 21, 0}}, {"QTY", {2, kFieldTypeInteger, 4, 0}},
    {"PRICE", {3, kFieldTypeBcd, 34, 2}},   {"RATE", {4, kFieldTypeBcd, 34, 4}},
    {"BORN", {5, kFieldTypeDate, 4, 0}},    {"NOTE", {6, kFieldTypeString, 21, 0}},
};

// Passed to the evaluator as the owner pointer. `current` must point to a record before a tree
// that reads columns is evaluated; `fetches` counts reads by field number.
struct TTable {
  std::vector<TPerson> people;
  const TPerson* current = nullptr;
  std::map<uint16_t, int> fetches;
};

// The record bytes are ignored; the values come from the owner's current record.
void FetchColumn(void* owner, const uint8_t*, TExpToken& result) {
  auto& table = *static_cast<TTable*>(owner);
  const TPerson& p = *table.current;
  ++table.fetches[result.FieldNo];
  // Cleared for every field first; only the note, in the default branch, can set it again.
  result.IsNull = 0;
  switch (result.FieldNo) {
    case 1:
      result.SetValueText(p.name);
      // The size is the column's declared one, not the length of this name.
      result.DataSize = 21;
      break;
    case 2:
      StoreStoredValue<int32_t>(result.Value, p.qty);
      break;
    case 3:
      StoreCurrency(result, p.price, 2);
      break;
    case 4:
      StoreCurrency(result, p.rate, 4);
      break;
    case 5:
      StoreStoredValue<int32_t>(result.Value, p.born);
      break;
    default:
      result.SetValueText(p.note != nullptr ? p.note : "");
      result.DataSize = 21;
      result.IsNull = p.note == nullptr ? 1 : 0;
  }
}

class TFilterEndToEndTest : public ::testing::Test {
 protected:
  TFilterEndToEndTest() {
    // Two names differ only in case, two notes are NULL, and the birth dates lie around the turn
    // of the year and the end of February, so that each rule below separates some records from the
    // others.
    table.people = {
        {"Smith", 1, 25000, 5, DayNumber(2005, 2, 28), "x"},
        {"Smythe", 3, 10000, 7, DayNumber(2005, 3, 1), nullptr},
        {"smith", 5, 7500, 10000, DayNumber(2004, 12, 31), "y"},
        {"Jones", 7, 0, 0, DayNumber(2005, 1, 1), nullptr},
    };
  }

  // The parsed and checked tree of a filter text.
  TExpTree Checked(const std::string& text) {
    TExpressionParser parser;
    parser.ErrorCode = VTDB_SQLPARSE;
    parser.SetText(text);
    // The first token has to be read before ParseExpression, which starts from the current one.
    parser.NextToken();
    TExpTree tree = parser.ParseExpression(kParseExtendedPredicates);
    TBindColumn bind = [](TExpToken& node) {
      std::string upper = node.ColumnName;
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      auto field = kFields.find(upper);
      if (field == kFields.end()) return false;
      node.FieldNo = field->second.no;
      node.DataType = field->second.type;
      node.DataSize = field->second.size;
      node.Scale = field->second.scale;
      return true;
    };
    CheckExpression(VTDB_SQLPARSE, "Memory", "People", false, true, bind, nullptr, nullptr, tree.get(), "filter");
    return tree;
  }

  // The names of the records the filter text admits, in table order.
  std::string Matching(const std::string& text, bool noPartialCompare = false, bool caseInsensitive = false) {
    TExpTree checked = Checked(text);
    TExpTree prepared = PrepareFilterExpression(*checked, &table, FetchColumn, noPartialCompare, caseInsensitive, 0, 0);
    checked.reset();  // as the table cursor does: the prepared tree stands alone
    // A borrowed pointer for checks on the tree's shape. It outlives this call because the tree
    // itself moves into preparedTrees below.
    last = prepared.get();
    std::string names;
    for (const TPerson& person : table.people) {
      table.current = &person;
      TExpTree value = EvaluateExpression(*prepared, nullptr, &table, FetchColumn, 0, 0);
      EXPECT_TRUE(value->DataType == kFieldTypeBoolean) << text;
      uint16_t stored = LoadStoredValue<uint16_t>(value->Value);
      EXPECT_LE(stored, 1u) << text;
      // A record is admitted only by a result that is both true and not NULL.
      if (stored != 0 && value->IsNull == 0) names += (names.empty() ? "" : " ") + person.name;
    }
    preparedTrees.push_back(std::move(prepared));
    return names;
  }

  // Declared first, so it is constructed before the table and the trees and destroyed after them.
  TEngineBase engineBase;
  TTable table;
  const TExpToken* last = nullptr;
  std::vector<TExpTree> preparedTrees;
};

TEST_F(TFilterEndToEndTest, NullRules) {
  EXPECT_EQ(Matching("Note = 'x'"), "Smith");
  EXPECT_EQ(Matching("Note <> 'x'"), "Smythe smith Jones");  // exactly one NULL: unequal
  EXPECT_EQ(Matching("Note IS NULL"), "Smythe Jones");
  EXPECT_EQ(Matching("Note IS NOT NULL"), "Smith smith");
  EXPECT_EQ(Matching("Qty / 0 IS NULL"), "Smith Smythe smith Jones");  // 7 / 0 gives NULL
  // The quotient is NULL and 1 is not, so they are unequal and no record matches.
  EXPECT_EQ(Matching("Qty / 0 = 1"), "");
}

TEST_F(TFilterEndToEndTest, PrefixesAndCase) {
  EXPECT_EQ(Matching("Name LIKE 'Sm%'"), "Smith Smythe");
  EXPECT_EQ(last->Kind, kKindStringCompare);
  EXPECT_EQ(last->PartialLength, 2);
  // The underscore stands for the "m" and "i" must follow it: "Smythe" fails at its third
  // character, "smith" at its first.
  EXPECT_EQ(Matching("Name LIKE 'S_i%'"), "Smith");
  EXPECT_EQ(last->Kind, kKindPredicate);
  EXPECT_EQ(Matching("Name NOT LIKE 'Sm%'"), "smith Jones");
  EXPECT_EQ(Matching("Name = 'Sm*'"), "Smith Smythe");
  // Without partial comparison the star is an ordinary character, and no name contains one.
  EXPECT_EQ(Matching("Name = 'Sm*'", true), "");
  EXPECT_EQ(Matching("Name = 'smith'"), "smith");
  EXPECT_EQ(Matching("Name = 'smith'", false, true), "Smith smith");
  EXPECT_EQ(Matching("UPPER(Name) = UPPER('smith')"), "Smith smith");
  EXPECT_EQ(last->NoCase, 1);
  EXPECT_EQ(last->Right->ValueText(), "SMITH");
}

TEST_F(TFilterEndToEndTest, ShortCircuitsFetchOnlyWhatDecides) {
  // Both bounds belong to the range: the quantities 3 and 5 match, 5 being the upper bound itself.
  EXPECT_EQ(Matching("Qty BETWEEN 2 AND 5"), "Smythe smith");
  EXPECT_EQ(Matching("Qty NOT BETWEEN 2 AND 5"), "Smith Jones");
  table.fetches.clear();
  // Qty of 7 fails the low bound Price * 0 + 8 (evaluated per record), so
  // the high bound never fetches Rate.
  EXPECT_EQ(Matching("Qty BETWEEN Price * 0 + 8 AND Rate"), "");
  EXPECT_EQ(table.fetches[4], 0);
  EXPECT_EQ(Matching("Qty IN (1, 7)"), "Smith Jones");
  // The counts are reset so that the check below sees this filter alone. Qty equals the first list
  // entry in each record, so Rate, field 4, must never be read.
  table.fetches.clear();
  EXPECT_EQ(Matching("Qty IN (Qty, Rate)"), "Smith Smythe smith Jones");
  EXPECT_EQ(table.fetches[4], 0);
  EXPECT_EQ(Matching("Qty NOT IN (3, 5)"), "Smith Jones");
}

TEST_F(TFilterEndToEndTest, DateArithmeticAndBcdRounding) {
  // The text constant is converted to a date. 2005 is no leap year, so 28 February plus one day is
  // 1 March.
  EXPECT_EQ(Matching("Born + 1 = '2005-03-01'"), "Smith");
  // 31 days of January and 28 of February make 59.
  EXPECT_EQ(Matching("Born - '2005-01-01' = 59"), "Smythe");
  EXPECT_EQ(Matching("Born < '2005-01-01'"), "smith");
  EXPECT_EQ(Matching("Price / 3 = 0.83"), "Smith");    // 2.50 / 3 to two places
  EXPECT_EQ(Matching("Rate / 2 = 0.0002"), "Smith");   // 0.0005 / 2 ties to even
  EXPECT_EQ(Matching("Rate / 2 = 0.0004"), "Smythe");  // 0.0007 / 2 ties to even
  // 0.0005 / 2 is 0.00025; rounding halves up would give 0.0003 and match Smith.
  EXPECT_EQ(Matching("Rate / 2 = 0.0003"), "");
  EXPECT_EQ(Matching("Rate * Rate = 1"), "smith");
  EXPECT_EQ(Matching("Price * 2 > 4"), "Smith");
  EXPECT_EQ(Matching("Price = 2.5"), "Smith");
}

}  // namespace
}  // namespace vt::tables
