/*
 * Checks the evaluation of hand-built expression trees, with no parser or real table involved.
 * Each test builds tokens, passes them to EvaluateExpression, mostly through Eval, and looks at
 * the value, the NULL flag or the error that comes out. Column values come from a TRecordDouble
 * handed over as the fetch owner; its running fetch count shows which operands were evaluated.
 * Nodes that need a table or a sub-select point at cursor, source table and query doubles living
 * on the test's stack, so those doubles are declared before the trees that use them.
 */
#include "tables/expr/expression_evaluation.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "tables/errors/engine_error.h"
#include "tables/expr/evaluation_cursor.h"
#include "tables/expr/evaluation_test_support.h"
#include "tables/expr/sql_services.h"

namespace vt::tables {
namespace {

using namespace vt::tables::testing;

// Column values by field number, counting the fetches so that tests can see
// which operands were evaluated.
struct TRecordDouble {
  // Each entry builds a new token per fetch, as kFetch copies the value and lets the token go. A
  // field number without an entry makes at() throw, so a test that reads an unplanned column
  // fails.
  std::map<uint16_t, std::function<TExpTree()>> fields;
  // Never reset, so the tests compare running totals over all evaluations made with the same
  // record.
  int fetches = 0;
  // Makes kFetch throw after counting but before looking up the field, so `fields` may stay empty.
  bool failing = false;
};

// `result` arrives as a copy of the column node, so its FieldNo picks the value. FieldNo is saved
// around Assign and Kind is set again, so that the token still reads as that column whatever the
// value token carried.
const TColumnFetch kFetch = [](void* owner, const uint8_t*, TExpToken& result) {
  auto& record = *static_cast<TRecordDouble*>(owner);
  ++record.fetches;
  if (record.failing) throw std::runtime_error("fetch failed");
  TExpTree value = record.fields.at(result.FieldNo)();
  uint16_t fieldNo = result.FieldNo;
  result.Assign(*value);
  result.FieldNo = fieldNo;
  result.Kind = kKindColumn;
};

// The record pointer can be null because kFetch ignores it and finds everything through the owner.
TExpTree Eval(const TExpToken& tree, TRecordDouble& record) {
  return EvaluateExpression(tree, nullptr, &record, kFetch, 0, 0);
}

// Call takes its operands as plain pointers in an initializer list, whose elements cannot be moved
// from, so a tree has to give up ownership first. The node that receives the pointer must own it
// from then on, or the token leaks.
TExpToken* Raw(TExpTree tree) {
  return tree.release();
}

// A cursor whose answers can be worked out by hand: searching is a plain, case-sensitive substring
// find without any splitting into words.
class TCursorDouble : public TEvaluationCursor {
 public:
  int32_t GetRecordCount() override { return RecordCount; }
  bool TextSearchMatch(uint16_t fieldNo, std::string_view search, std::string_view column) override {
    LastField = fieldNo;
    return column.find(search) != std::string_view::npos;
  }
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  int32_t TextOccurrenceCount(uint16_t, std::string_view search, std::string_view column) override {
    int32_t count = 0;
    for (size_t at = column.find(search); at != std::string_view::npos; at = column.find(search, at + 1)) ++count;
    return count;
  }
  // Not 0, so that it differs from the answer given when no source table is bound.
  int32_t GetLastAutoIncValue() override { return 41; }
  int32_t RecordCount = 0;
  // Set by TextSearchMatch only; the occurrence count ignores its field number.
  uint16_t LastField = 0;
};

// Its cursor lies one step behind it, through LinkedCursor, whereas a TCursorDouble is the cursor
// itself. Nodes can be bound to either, and evaluation treats the two differently for
// auto-increment values.
class TSourceTableDouble : public TSourceTable {
 public:
  void SetTableName(std::string_view) override {}
  TEvaluationCursor* LinkedCursor() override { return &Cursor; }
  TCursorDouble Cursor;
};

// A sub-select whose result holds the values in `Values`: the filter it is
// given (value = column) decides how many records the result cursor shows.
class TQueryDouble : public TDataQuery {
 public:
  void SetSubSelect(bool) override {}
  void ParseStatement() override {}
  bool BindSourceColumn(TExpToken&) override { return false; }
  bool BindResultColumn(TExpToken&) override { return false; }
  int ResultColumnCount() override { return 1; }
  bool BindSubSelectColumn(TExpToken&) override { return false; }
  // The wanted value must be the left operand of the equality. The count starts again from 0 on
  // each call because one query serves several evaluations: with the values 1, 4, 4 a filter for 4
  // shows two records and a filter for 2 shows none. A failed ASSERT leaves only this method, with
  // the earlier count still in place.
  void SetResultFilter(const TExpToken& expression) override {
    ASSERT_EQ(expression.Kind, kKindBinary);
    ASSERT_EQ(expression.Code, kCodeEqual);
    int64_t wanted = IntegerOf(*expression.Left);
    Cursor.RecordCount = 0;
    for (int32_t v : Values) Cursor.RecordCount += v == wanted ? 1 : 0;
  }
  TEvaluationCursor* ResultCursor() override { return &Cursor; }
  // Throws so that a test fails if evaluation ever asks for a new source table.
  TSourceTable& CreateSourceTable() override { throw std::logic_error("not used"); }
  std::vector<int32_t> Values;
  TCursorDouble Cursor;
};

// The operand on the right is evaluated first, and the left one is read only if the right one
// leaves the result open. The fetch totals after the five evaluations are 0, 1, 1, 1 and 2.
TEST(ExpressionEvaluationTest, AndOrLetTheRightOperandDecideFirst) {
  TRecordDouble record;
  record.fields[1] = [] { return Boolean(true); };
  auto x = [] { return Raw(Column("x", kFieldTypeBoolean, 2, 1)); };

  TExpTree xAndFalse = Binary(kCodeAnd, TExpTree(x()), Boolean(false));
  EXPECT_EQ(BooleanOf(*Eval(*xAndFalse, record)), 0);
  EXPECT_EQ(record.fetches, 0);

  // With x on the right it is fetched before the constant on the left settles the result.
  TExpTree falseAndX = Binary(kCodeAnd, Boolean(false), TExpTree(x()));
  EXPECT_EQ(BooleanOf(*Eval(*falseAndX, record)), 0);
  EXPECT_EQ(record.fetches, 1);

  // NULL on the right of AND settles the result as NULL. As x is not fetched, the answer cannot
  // depend on it, so it would be NULL for a false x too.
  TExpTree xAndNull = Binary(kCodeAnd, TExpTree(x()), Null());
  TExpTree result = Eval(*xAndNull, record);
  EXPECT_EQ(result->IsNull, 1);
  EXPECT_EQ(result->Kind, kKindConstant);
  EXPECT_EQ(record.fetches, 1);

  TExpTree xOrTrue = Binary(kCodeOr, TExpTree(x()), Boolean(true));
  EXPECT_EQ(BooleanOf(*Eval(*xOrTrue, record)), 1);
  EXPECT_EQ(record.fetches, 1);

  // FALSE on the right leaves OR open, so x has to be fetched and gives the result.
  TExpTree xOrFalse = Binary(kCodeOr, TExpTree(x()), Boolean(false));
  EXPECT_EQ(BooleanOf(*Eval(*xOrFalse, record)), 1);
  EXPECT_EQ(record.fetches, 2);
}

// The tree is held as a function that builds it, so each case makes and frees its tokens inside
// the loop.
struct TTextCase {
  const char* name;
  std::function<TExpTree()> tree;
  const char* text;  // nullptr: the result is NULL
};

// An empty text result comes back as NULL, which is why several cases expect nullptr: a start past
// the end, a count of 0, a trim that removes everything and a replacement that leaves nothing.
TEST(ExpressionEvaluationTest, TextFunctions) {
  // Type and size are set by hand because no parser or checker has prepared these nodes. CAST has
  // only its value as an operand here, so the type set on the node is also its target.
  auto fn = [](uint8_t code, std::initializer_list<TExpToken*> args) {
    TExpTree node = Call(kKindFunction, code, args);
    node->DataType = kFieldTypeString;
    node->DataSize = 20;
    return node;
  };
  const TTextCase cases[] = {
      {"SUBSTRING('abc' FROM 2)",
       [&] {
         return fn(kCodeSubstring, {Raw(Text("abc")), Raw(Integer(2))});
       },
       "bc"},
      {"SUBSTRING('abc' FROM 0 FOR 2)",
       [&] {
         // A start of 0 acts as 1 and does not shorten the count, so two characters come back and
         // not one.
         return fn(kCodeSubstring, {Raw(Text("abc")), Raw(Integer(0)), Raw(Integer(2))});
       },
       "ab"},
      {"SUBSTRING('abc' FROM 5)",
       [&] {
         return fn(kCodeSubstring, {Raw(Text("abc")), Raw(Integer(5))});
       },
       nullptr},
      {"SUBSTRING('abc' FROM 2 FOR 0)",
       [&] {
         return fn(kCodeSubstring, {Raw(Text("abc")), Raw(Integer(2)), Raw(Integer(0))});
       },
       nullptr},
      {"SUBSTRING('abc' FROM 2 FOR 2000000000)",
       [&] {
         // A count reaching far past the end is cut to what the text holds.
         return fn(kCodeSubstring, {Raw(Text("abc")), Raw(Integer(2)), Raw(Integer(2000000000))});
       },
       "bc"},
      {"TRIM(BOTH 'x' FROM 'xxaxx')",
       [&] {
         return fn(kCodeTrimBoth, {Raw(Text("x")), Raw(Text("xxaxx"))});
       },
       "a"},
      {"TRIM(LEADING 'x' FROM 'xxaxx')",
       [&] {
         return fn(kCodeTrimLeading, {Raw(Text("x")), Raw(Text("xxaxx"))});
       },
       "axx"},
      {"TRIM(TRAILING 'x' FROM 'xxx')",
       [&] {
         return fn(kCodeTrimTrailing, {Raw(Text("x")), Raw(Text("xxx"))});
       },
       nullptr},
      {"REPLACE('b' WITH 'XY' IN 'abcb')",
       [&] {
         return fn(kCodeReplace, {Raw(Text("b")), Raw(Text("XY")), Raw(Text("abcb"))});
       },
       "aXYcXY"},
      {"REPLACE('a' WITH '' IN 'aa')",
       [&] {
         return fn(kCodeReplace, {Raw(Text("a")), Raw(Text("")), Raw(Text("aa"))});
       },
       nullptr},
      {"UPPER('abc')", [&] { return fn(kCodeUpper, {Raw(Text("abc"))}); }, "ABC"},
      {"LOWER('AbC')", [&] { return fn(kCodeLower, {Raw(Text("AbC"))}); }, "abc"},
      {"IFNULL(NULL, 'a', 'b')",
       [&] {
         // This IFNULL takes three operands: the second is the result when the first is NULL, the
         // third when it is not.
         return fn(kCodeIfNull, {Raw(Null()), Raw(Text("a")), Raw(Text("b"))});
       },
       "a"},
      {"IF(FALSE, 'a', 'b')",
       [&] {
         return fn(kCodeIf, {Raw(Boolean(false)), Raw(Text("a")), Raw(Text("b"))});
       },
       "b"},
      {"IF(NULL, 'a', 'b')",
       [&] {
         // A NULL condition counts as false, so the ELSE value is taken.
         return fn(kCodeIf, {Raw(Null()), Raw(Text("a")), Raw(Text("b"))});
       },
       "b"},
      {"CAST(12 AS CHAR)", [&] { return fn(kCodeCast, {Raw(Integer(12))}); }, "12"},
  };
  TRecordDouble record;
  for (const TTextCase& c : cases) {
    TExpTree tree = c.tree();
    TExpTree result = Eval(*tree, record);
    // Whatever the function, the result must be a bare constant that has not kept any operands.
    EXPECT_EQ(result->Kind, kKindConstant) << c.name;
    EXPECT_TRUE(result->Args.empty()) << c.name;
    if (c.text == nullptr) {
      EXPECT_EQ(result->IsNull, 1) << c.name;
    } else {
      EXPECT_EQ(result->IsNull, 0) << c.name;
      EXPECT_EQ(result->ValueText(), c.text) << c.name;
    }
  }
}

struct TNumberCase {
  const char* name;
  std::function<TExpTree()> tree;
  // When set, only the NULL flag is checked and `expected` is ignored.
  bool isNull;
  double expected;  // integer, float, or currency (× 10,000) by the result type
};

// Covers functions with numeric results. NULL is not handled alike by all of them: POS in a NULL
// text gives 0, while LENGTH, ABS and EXTRACT of NULL give NULL. ABS of the smallest 32-bit
// integer stays negative, because +2147483648 does not fit.
TEST(ExpressionEvaluationTest, NumberFunctions) {
  auto fn = [](uint8_t code, uint8_t type, std::initializer_list<TExpToken*> args, uint8_t scale = 0) {
    TExpTree node = Call(kKindFunction, code, args);
    node->DataType = type;
    node->DataSize = type == kFieldTypeBcd ? 34 : type == kFieldTypeFloat ? 8 : 4;
    node->Scale = scale;
    return node;
  };
  // Times are in milliseconds: 3 * 3600000 + 5 is just past 3 o'clock, so HOUR is 3, and 62000 is
  // one minute and two seconds, so SECOND is 2. A part the value does not have is 0, such as YEAR
  // of a time. Days of the week count from Monday as 1, so Sunday 2005-01-02 gives 7. Saturday
  // 2005-01-01 still belongs to week 53 of the year before. March 1 is day 31 + 28 + 1 = 60.
  const TNumberCase cases[] = {
      {"POS('c', 'abcabc')",
       [&] {
         return fn(kCodePos, 6, {Raw(Text("c")), Raw(Text("abcabc"))});
       },
       false, 3},
      {"OCCURS('bc', 'abcabc')",
       [&] {
         return fn(kCodeOccurs, 6, {Raw(Text("bc")), Raw(Text("abcabc"))});
       },
       false, 2},
      {"POS('x', NULL)",
       [&] {
         return fn(kCodePos, 6, {Raw(Text("x")), Raw(Null(1, 5))});
       },
       false, 0},
      {"LENGTH(NULL)", [&] { return fn(kCodeLength, 6, {Raw(Null(1, 5))}); }, true, 0},
      {"LENGTH('abc')", [&] { return fn(kCodeLength, 6, {Raw(Text("abc"))}); }, false, 3},
      {"EXTRACT(YEAR FROM TIME)", [&] { return fn(55, 6, {Raw(Time(3600000))}); }, false, 0},
      {"EXTRACT(HOUR FROM TIME)", [&] { return fn(61, 6, {Raw(Time(3 * 3600000 + 5))}); }, false, 3},
      {"EXTRACT(DAYOFWEEK FROM 2005-01-02)", [&] { return fn(59, 6, {Raw(Date(2005, 1, 2))}); }, false, 7},
      {"EXTRACT(WEEK FROM 2005-01-01)", [&] { return fn(57, 6, {Raw(Date(2005, 1, 1))}); }, false, 53},
      {"EXTRACT(DAYOFYEAR FROM 2005-03-01)", [&] { return fn(60, 6, {Raw(Date(2005, 3, 1))}); }, false, 60},
      {"EXTRACT(MONTH FROM TIMESTAMP)", [&] { return fn(56, 6, {Raw(Timestamp(2005, 7, 4, 1000))}); }, false, 7},
      {"EXTRACT(SECOND FROM TIMESTAMP)", [&] { return fn(63, 6, {Raw(Timestamp(2005, 7, 4, 62000))}); }, false, 2},
      {"EXTRACT(MINUTE FROM DATE)", [&] { return fn(62, 6, {Raw(Date(2005, 7, 4))}); }, false, 0},
      {"EXTRACT(DAY FROM NULL)", [&] { return fn(58, 6, {Raw(Null(2, 4))}); }, true, 0},
      {"COALESCE(NULL, 5)",
       [&] {
         return fn(kCodeCoalesce, 6, {Raw(Null()), Raw(Integer(5))});
       },
       false, 5},
      {"COALESCE(NULL, NULL)",
       [&] {
         return fn(kCodeCoalesce, 6, {Raw(Null()), Raw(Null())});
       },
       true, 0},
      {"ABS(-5)", [&] { return fn(kCodeAbs, 6, {Raw(Integer(-5))}); }, false, 5},
      {"ABS(INT_MIN) stays", [&] { return fn(kCodeAbs, 6, {Raw(Integer(INT32_MIN))}); }, false, INT32_MIN},
      {"ABS(-2.5)", [&] { return fn(kCodeAbs, 7, {Raw(Float(-2.5))}); }, false, 2.5},
      {"ABS(-1.25 BCD)", [&] { return fn(kCodeAbs, 8, {Raw(Bcd(-12500))}, 2); }, false, 12500},
      {"ABS(NULL)", [&] { return fn(kCodeAbs, 6, {Raw(Null(6, 4))}); }, true, 0},
      {"ROUND(2.346, 2)",
       [&] {
         return fn(kCodeRound, 7, {Raw(Float(2.346)), Raw(Integer(2))});
       },
       false, 2.35},
      {"ROUND(1.2345 BCD, 2)",
       [&] {
         // 12345 stands for 1.2345; rounded to two decimals it is 1.23, which stays in units of
         // 1/10,000 as 12300.
         return fn(kCodeRound, 8, {Raw(Bcd(12345, 4)), Raw(Integer(2))}, 4);
       },
       false, 12300},
      {"SUM(7) copies its argument", [&] { return fn(kCodeSum, 6, {Raw(Integer(7))}); }, false, 7},
  };
  TRecordDouble record;
  for (const TNumberCase& c : cases) {
    TExpTree tree = c.tree();
    TExpTree result = Eval(*tree, record);
    EXPECT_EQ(result->IsNull, c.isNull ? 1 : 0) << c.name;
    if (c.isNull) continue;
    // The type of the result token, not of the case, picks the comparison. Floats are compared
    // with a tolerance of a few units in the last place, since values such as 2.35 have no exact
    // binary form.
    switch (result->DataType) {
      case kFieldTypeFloat:
        EXPECT_DOUBLE_EQ(FloatOf(*result), c.expected) << c.name;
        break;
      case kFieldTypeBcd:
        EXPECT_EQ(CurrencyOf(*result), static_cast<TCurrency>(c.expected)) << c.name;
        break;
      default:
        EXPECT_EQ(IntegerOf(*result), static_cast<int64_t>(c.expected)) << c.name;
    }
  }
}

// Field x is placed where it should not be needed, except in the last NOT IN, so the single fetch
// counted at the end covers all the earlier evaluations together.
TEST(ExpressionEvaluationTest, ChoicesStopAtTheFirstDecidingOperand) {
  TRecordDouble record;
  record.fields[1] = [] { return Integer(9); };
  auto x = [] { return Raw(Column("x", kFieldTypeInteger, 4, 1)); };

  TExpTree coalesce = Call(kKindFunction, kCodeCoalesce, {Raw(Null()), Raw(Integer(5)), x()});
  coalesce->DataType = kFieldTypeInteger;
  coalesce->DataSize = 4;
  EXPECT_EQ(IntegerOf(*Eval(*coalesce, record)), 5);

  // 3 BETWEEN 5 AND x: the high bound is never evaluated.
  TExpTree between = Call(kKindPredicate, kCodeBetween, {Raw(Integer(3)), Raw(Integer(5)), x()});
  between->DataType = kFieldTypeBoolean;
  EXPECT_EQ(BooleanOf(*Eval(*between, record)), 0);
  TExpTree inRange = Call(kKindPredicate, kCodeBetween, {Raw(Integer(5)), Raw(Integer(3)), Raw(Integer(7))});
  EXPECT_EQ(BooleanOf(*Eval(*inRange, record)), 1);
  // 3 is below the low bound, which already makes NOT BETWEEN true without x.
  TExpTree notBetween = Call(kKindPredicate, kCodeNotBetween, {Raw(Integer(3)), Raw(Integer(5)), x()});
  EXPECT_EQ(BooleanOf(*Eval(*notBetween, record)), 1);

  // IN stops at the first equal element; NULL IN (NULL) holds.
  TExpTree in = Call(kKindPredicate, kCodeInList, {Raw(Integer(2)), Raw(Integer(1)), Raw(Integer(2)), x()});
  EXPECT_EQ(BooleanOf(*Eval(*in, record)), 1);
  // NULL counts as equal to NULL in a list, so this gives true and not NULL.
  TExpTree nullIn = Call(kKindPredicate, kCodeInList, {Raw(Null()), Raw(Null())});
  EXPECT_EQ(BooleanOf(*Eval(*nullIn, record)), 1);
  // 4 differs from 1, so the search goes on to x, which is 9; only after the last element is NOT
  // IN known to hold.
  TExpTree notIn = Call(kKindPredicate, kCodeNotInList, {Raw(Integer(4)), Raw(Integer(1)), x()});
  EXPECT_EQ(BooleanOf(*Eval(*notIn, record)), 1);
  EXPECT_EQ(record.fetches, 1);  // only the last NOT IN needed x
}

// NOT LIKE must be the exact opposite in each case, also for a NULL subject: LIKE gives false
// there and NOT LIKE true, and neither gives NULL.
TEST(ExpressionEvaluationTest, LikeIsCaseSensitiveAndFalseForNull) {
  const struct {
    const char* name;
    std::function<TExpTree()> subject;
    const char* pattern;
    bool like;
  } cases[] = {
      {"'abc' LIKE 'a%'", [] { return Text("abc"); }, "a%", true},
      {"'abc' LIKE 'A%'", [] { return Text("abc"); }, "A%", false},
      {"'abc' LIKE 'a_c'", [] { return Text("abc"); }, "a_c", true},
      {"NULL LIKE '%'", [] { return Null(1, 5); }, "%", false},
  };
  TRecordDouble record;
  for (const auto& c : cases) {
    TExpTree like = Call(kKindPredicate, kCodeLike, {Raw(c.subject()), Raw(Text(c.pattern))});
    TExpTree notLike = Call(kKindPredicate, kCodeNotLike, {Raw(c.subject()), Raw(Text(c.pattern))});
    EXPECT_EQ(BooleanOf(*Eval(*like, record)), c.like ? 1 : 0) << c.name;
    EXPECT_EQ(BooleanOf(*Eval(*notLike, record)), c.like ? 0 : 1) << c.name;
  }
}

// The braces passed as the fetch make an empty std::function. A plain column then raises an error
// and does not count as NULL, while a column marked FromString needs no fetch, as its own text is
// its value.
TEST(ExpressionEvaluationTest, ColumnWithoutFetchRaisesAndStringConstantsKeepTheirValue) {
  TExpTree tree = Binary(kCodeEqual, Column("Name", kFieldTypeString, 21, 1), Text("x"));
  // Written out in place of EXPECT_THROW because both the error code and the full message are
  // checked.
  try {
    EvaluateExpression(*tree, nullptr, nullptr, {}, 0, 0);
    FAIL() << "no error";
  } catch (const EVTDBEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), VTDB_SQLPARSE);
    EXPECT_STREQ(error.what(),
                 "VTDB Engine Error # 11949 SQL error - Internal error: Column 'Name' specified illegally");
  }
  TExpTree fromString = Column("abc", kFieldTypeString, 4, 1);
  fromString->FromString = 1;
  fromString->SetValueText("abc");
  EXPECT_EQ(EvaluateExpression(*fromString, nullptr, nullptr, {}, 0, 0)->ValueText(), "abc");
}

TEST(ExpressionEvaluationTest, FailingFetchGivesEveryTokenBack) {
  TRecordDouble record;
  record.failing = true;
  // x lies two levels down, so the exception has to pass through the evaluation of both binary
  // nodes.
  TExpTree tree = Binary(kCodeAdd, Integer(1), Binary(kCodeMultiply, Integer(2), Column("x", 6, 4, 1)));
  EXPECT_THROW(Eval(*tree, record), std::runtime_error);
  // The leak checker of the sanitizer build sees any token not given back.
}

// Text search and occurrence counts must work the same whether the column is bound to a source
// table or directly to a cursor. Without a binding the search gives 0 and raises nothing.
TEST(ExpressionEvaluationTest, CursorServicesThroughTheBoundTables) {
  TSourceTableDouble source;
  TCursorDouble direct;
  TRecordDouble record;
  record.fields[3] = [] { return Text("red green red"); };
  // Returns a new node on each call, because every tree owns its operands.
  auto column = [](TCursorLink* link) {
    TExpToken* node = Raw(Column("Words", kFieldTypeString, 30, 3));
    node->Cursor = link;
    return node;
  };
  // The casts give both doubles their common base type, which the braced list needs to have one
  // element type.
  for (TCursorLink* link : {static_cast<TCursorLink*>(&source), static_cast<TCursorLink*>(&direct)}) {
    TExpTree search = Call(kKindFunction, kCodeTextSearch, {Raw(Text("green")), column(link)});
    search->DataType = kFieldTypeBoolean;
    EXPECT_NE(BooleanOf(*Eval(*search, record)), 0);
    TExpTree occurs = Call(kKindFunction, kCodeTextOccurs, {Raw(Text("red")), column(link)});
    occurs->DataType = kFieldTypeInteger;
    EXPECT_EQ(IntegerOf(*Eval(*occurs, record)), 2);
  }
  // The field number passed to the cursor comes from the column node, not from the search text.
  EXPECT_EQ(source.Cursor.LastField, 3);
  TExpTree unbound = Call(kKindFunction, kCodeTextSearch, {Raw(Text("green")), column(nullptr)});
  EXPECT_EQ(BooleanOf(*Eval(*unbound, record)), 0);

  // One tree is evaluated three times with only its binding changed. `direct` would answer 41 as
  // well, so the 0 shows that a bare cursor is not asked.
  TExpTree last = Call(kKindFunction, kCodeLastAutoInc, {Raw(Text("T"))});
  last->DataType = kFieldTypeInteger;
  EXPECT_EQ(IntegerOf(*Eval(*last, record)), 0);  // no table
  last->Cursor = static_cast<TCursorLink*>(&direct);
  EXPECT_EQ(IntegerOf(*Eval(*last, record)), 0);  // only a source table counts
  last->Cursor = static_cast<TCursorLink*>(&source);
  EXPECT_EQ(IntegerOf(*Eval(*last, record)), 41);
}

// Each evaluation filters the query's result by the tested value and decides by the record count
// left. 4 leaves two records, so IN is true and NOT IN false; 2 leaves none, which turns both
// around.
TEST(ExpressionEvaluationTest, InSubSelectFiltersTheResultAndCountsIt) {
  TQueryDouble query;
  query.Values = {1, 4, 4};
  TRecordDouble record;
  // Both predicates need their own node but share one query, whose count is worked out anew by
  // each filter.
  auto subSelect = [&] {
    TExpToken* node = Raw(NewExpTree());
    node->Kind = kKindSubSelect;
    node->Text = "SELECT";
    node->DataType = kFieldTypeInteger;
    node->DataSize = 4;
    node->SubQuery = &query;
    return node;
  };
  for (int32_t value : {4, 2}) {
    TExpTree in = Call(kKindPredicate, kCodeInSubSelect, {Raw(Integer(value)), subSelect()});
    TExpTree notIn = Call(kKindPredicate, kCodeNotInSubSelect, {Raw(Integer(value)), subSelect()});
    EXPECT_EQ(BooleanOf(*Eval(*in, record)), value == 4 ? 1 : 0);
    EXPECT_EQ(BooleanOf(*Eval(*notIn, record)), value == 4 ? 0 : 1);
  }
}

}  // namespace
}  // namespace vt::tables
