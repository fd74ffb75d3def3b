/*
 * Checks how CheckExpression turns a parsed tree into a bound and typed one, and which error it
 * raises for a tree it refuses. Text goes through ParseText into a tree, the checker then changes
 * that tree in place, and the tests read the outcome from the tree's text form or from single node
 * fields. Column names are resolved by BindColumn against one fixed table, so the expected types,
 * sizes and field numbers follow from kColumns. Refused filters run through ExpectMessages, which
 * compares whole messages; the sub-select cases need a query and carry their own parse and check
 * helpers.
 */
#include "tables/expr/expression_checker.h"

#include <gtest/gtest.h>

#include <map>

#include "tables/expr/expression_parser.h"
#include "tables/expr/expression_test_support.h"

namespace vt::tables::expression_checker {
namespace {

using testing::Describe;
using testing::TTestDataQuery;
using testing::TTestQueryStatement;

// The part of a column definition that BindColumn copies into a node. Size is in bytes, and for
// strings it is one more than the number of characters: CAST(I AS CHAR(5)) is expected to give 6,
// so the 21 of Name stands for 20 characters.
struct TColumn {
  uint8_t Type, SubType;
  int32_t Size;
  uint8_t Scale;
};

// The table every check binds against.
const std::map<std::string, TColumn> kColumns = {
    {"Name", {1, 0, 21, 0}},  {"S60", {1, 0, 61, 0}}, {"S10", {1, 0, 11, 0}}, {"S5", {1, 0, 6, 0}},
    {"Active", {4, 0, 2, 0}}, {"D", {2, 0, 4, 0}},    {"T", {10, 0, 4, 0}},   {"TS", {11, 0, 8, 0}},
    {"I", {6, 0, 4, 0}},      {"F", {7, 0, 8, 0}},    {"B", {8, 0, 34, 2}},   {"M", {3, 22, 8, 0}},
    {"G", {3, 26, 8, 0}},     {"W", {12, 0, 2, 0}},   {"L", {18, 0, 8, 0}},   {"Money", {7, 21, 8, 0}},
};

// The callback that resolves a column node. It looks at ColumnName alone, so a correlation name in
// front plays no part in the lookup: x.Nope fails because of Nope. Returning false leaves the node
// untouched, and the checker answers with its invalid column name message.
bool BindColumn(TExpToken& node) {
  auto column = kColumns.find(node.ColumnName);
  if (column == kColumns.end()) return false;
  // The number is the column's place in the map's key order, counted from 1, not its place in the
  // initializer. Active sorts first and gets 1, which BooleanCompletion relies on; a new column
  // whose name sorts before it would shift that number.
  node.FieldNo = static_cast<uint16_t>(std::distance(kColumns.begin(), column) + 1);
  node.DataType = column->second.Type;
  node.SubType = column->second.SubType;
  node.DataSize = column->second.Size;
  node.Scale = column->second.Scale;
  return true;
}

// Leaves the tree unchecked, so that a test can alter it first, as the join case does. The error
// code and context are set before the text so that a parse failure carries the same ones as a
// failed check.
TExpTree ParseText(std::string_view text, TExpressionParser& parser) {
  parser.ErrorCode = static_cast<int16_t>(VTDB_INVALIDFILTER);
  parser.ErrorContext = "filter expression";
  parser.SetText(text);
  // ParseExpression starts from the current token, so the first one has to be read before the
  // call.
  parser.NextToken();
  return parser.ParseExpression(kParseAggregates | kParseAllColumns | kParseExtendedPredicates | kParseParameters);
}

// A filter as the table cursor checks it.
TExpTree CheckFilter(std::string_view text, bool stringsAsColumns = true) {
  TExpressionParser parser;
  TExpTree tree = ParseText(text, parser);
  // The names db and T serve only as error context, which ExpectMessages looks for again. The two
  // null pointers mean there is no query here, so functions that register a source table are
  // checked without one.
  CheckExpression(VTDB_INVALIDFILTER, "db", "T", stringsAsColumns, true, BindColumn, nullptr, nullptr, tree.get(),
                  "filter expression");
  return tree;
}

// A boolean value that stands alone as a condition is completed to a comparison with True, while
// conditions that already compare stay as they are. In the expected text a leading number is the
// operator code, brackets mark a column and the number after a colon is the data type: (3 [Active]
// 'True':4) is Active = True with a boolean constant. Functions with a boolean result are
// completed in the same way, also below NOT, AND and OR.
TEST(ExpressionChecker, BooleanCompletion) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Active", "(3 [Active] 'True':4)"},
      {"NOT Active", "(9 (3 [Active] 'True':4))"},
      {"Active AND I = 1", "(10 (3 [Active] 'True':4) (3 [I] '1':6))"},
      {"Active = FALSE", "(3 [Active] 'FALSE':4)"},
      {"IF(Active, TRUE, FALSE)", "(3 fn64([Active], 'TRUE':4, 'FALSE':4) 'True':4)"},
      {"TEXTSEARCH('w' IN Name)", "(3 fn69('w':1, [Name]) 'True':4)"},
      {"CAST(I AS BOOLEAN) OR Active", "(11 (3 fn54([I]) 'True':4) (3 [Active] 'True':4))"},
  };
  for (const auto& [text, tree] : cases) {
    TExpTree checked = CheckFilter(text);
    EXPECT_EQ(Describe(checked.get()), tree) << text;
    EXPECT_EQ(checked->DataType, kFieldTypeBoolean) << text;
  }
  // The added comparison has to be a full node, since later code reads its text, size, links and
  // stored value just as it does for a parsed one.
  TExpTree active = CheckFilter("Active");
  EXPECT_EQ(active->Text, "=");
  EXPECT_EQ(active->DataSize, 2);
  // The column was the root before; its parent link must now lead to the comparison put above it.
  EXPECT_EQ(active->Left->Parent, active.get());
  EXPECT_EQ(active->Left->FieldNo, 1);
  // True is stored as a two-byte 1, the same form in which the evaluator stores the result of a
  // predicate.
  EXPECT_EQ(LoadStoredValue<uint16_t>(active->Right->Value), 1);
}

// With stringsAsColumns set, quoted text that names a column is bound as that column. If both
// sides turn into the same column, the right one goes back to being a constant, since the filter
// would otherwise compare the column with itself.
TEST(ExpressionChecker, StringsAsColumnsAndReversion) {
  EXPECT_EQ(Describe(CheckFilter("'Name' = 'Smith'").get()), "(3 [Name] 'Smith':1)");
  // Both quoted texts match a column at first. The reverted right side must be a complete string
  // constant again: its text is Name and its size is 5, four characters and one more byte.
  TExpTree same = CheckFilter("'Name' = 'Name'");
  EXPECT_EQ(Describe(same.get()), "(3 [Name] 'Name':1)");
  EXPECT_EQ(same->Right->ValueText(), "Name");
  EXPECT_EQ(same->Right->DataSize, 5);
  EXPECT_EQ(Describe(CheckFilter("Name = 'Name'").get()), "(3 [Name] 'Name':1)");
  // With the switch off, the quoted name stays a string constant and the callback has no say in
  // it.
  EXPECT_EQ(Describe(CheckFilter("'Name' = 'Smith'", false).get()), "(3 'Name':1 'Smith':1)");
  // FromString records that the column was written as quoted text. The evaluator depends on it:
  // without a fetch callback it accepts such a column and raises an error for others.
  EXPECT_TRUE(CheckFilter("'Name' = 'Smith'")->Left->FromString);
  // A join condition keeps both columns.
  TExpressionParser parser;
  TExpTree join = ParseText("'Name' = 'Name'", parser);
  // The mark is set on the parsed root before the check, because the checker reads it when it
  // decides whether to revert the right operand.
  join->JoinCondition = 1;
  CheckExpression(VTDB_SQLPARSE, "", "", true, true, BindColumn, nullptr, nullptr, join.get(), "WHERE or JOIN clause");
  EXPECT_EQ(Describe(join.get()), "(3 [Name] [Name])");
}

// A text constant beside a date, time or timestamp takes over that operand's type and is stored in
// its binary form, whichever side it stands on. Text that can't be converted is an error, as
// OperatorAndColumnMessages shows with 'notadate'.
TEST(ExpressionChecker, DateAndTimeTextsBesideDateOperands) {
  TDateTime date = 0;
  ASSERT_TRUE(TryEncodeDate(2006, 1, 31, date));
  TExpTree tree = CheckFilter("D = '2006-01-31'");
  EXPECT_EQ(tree->Right->DataType, kFieldTypeDate);
  EXPECT_EQ(tree->Right->DataSize, 4);
  // A DATE is stored as a day number counted from 1 January of year 1, while TDateTime counts from
  // 30 December 1899; kDateDelta is the distance between them. For 31 January 2006 the TDateTime
  // is 38748, and the stored value is that plus kDateDelta.
  EXPECT_EQ(LoadStoredValue<int32_t>(tree->Right->Value), static_cast<int32_t>(date) + kDateDelta);
  EXPECT_EQ(CheckFilter("'10:30:00' < T")->Left->DataType, kFieldTypeTime);
  EXPECT_EQ(CheckFilter("TS >= '2006-01-31 10:30:00'")->Right->DataType, kFieldTypeTimestamp);
  TExpTree between = CheckFilter("D BETWEEN '2006-01-01' AND '2006-12-31'");
  // Args holds the tested value, the lower bound and the upper bound in this order, so index 2
  // shows that conversion reaches the last bound too.
  EXPECT_EQ(between->Args[2]->DataType, kFieldTypeDate);
  // EXTRACT has no second operand to lend its type, yet the text must still leave the check as a
  // typed value: a TIME for HOUR of a time text, a DATE for YEAR of a date text.
  TExpTree extract = CheckFilter("EXTRACT(HOUR FROM '10:30:00') = 10");
  EXPECT_EQ(extract->Left->Args[0]->DataType, kFieldTypeTime);
  EXPECT_EQ(CheckFilter("EXTRACT(YEAR FROM '2006-01-31') = 1")->Left->Args[0]->DataType, kFieldTypeDate);
}

// Fixes the type, subtype, size and scale the checker gives the root. The filters needn't be
// boolean, so a bare I + F can be tested directly. Joined strings share one extra byte: Name ||
// S10 is 21 + 11 - 1 = 31. COALESCE takes its type from the first argument and the widest string
// size, so S5, S60, Name gives 61. IFNULL(I, 'x', 'yy') is sized by 'yy', 2 + 1 = 3. SUBSTRING
// keeps its source's size, whatever the FOR count.
TEST(ExpressionChecker, ResultTypesAndSizes) {
  struct TCase {
    std::string_view Text;
    uint8_t Type, SubType;
    int32_t Size;
    uint8_t Scale;
  };
  const TCase cases[] = {
      {"I + F", 7, 0, 8, 0},
      {"Name || S10", 1, 0, 31, 0},
      {"Name || M", 3, 22, 28, 0},
      {"Money * 2", 7, 21, 8, 0},
      {"D - D", 6, 0, 4, 0},
      {"-B", 8, 0, 34, 2},
      {"UPPER(M)", 3, 22, 8, 0},
      {"LOWER(Name)", 1, 0, 21, 0},
      {"SUBSTRING(S60 FROM 1 FOR 2)", 1, 0, 61, 0},
      {"REPLACE('a' WITH 'b' IN S10)", 1, 0, 11, 0},
      {"TRIM(BOTH ' ' FROM M)", 3, 22, 8, 0},
      {"POS('a' IN Name)", 6, 0, 4, 0},
      {"LENGTH(Name)", 6, 0, 4, 0},
      {"COUNT(*)", 6, 0, 4, 0},
      {"SUM(B)", 8, 0, 34, 2},
      {"MAX(D)", 2, 0, 4, 0},
      {"ABS(L)", 18, 0, 8, 0},
      {"ROUND(B TO 1)", 8, 0, 34, 2},
      {"CAST(I AS CHAR(5))", 1, 0, 6, 0},
      {"CAST(Name AS CHARACTER(5))", 1, 0, 6, 0},
      {"CAST(I AS VARBYTES(5))", 9, 0, 5, 0},
      {"CAST(F AS DECIMAL(10, 2))", 8, 0, 34, 2},
      {"CAST(F AS DECIMAL(10))", 8, 0, 34, 0},
      {"CAST(Name AS MEMO)", 3, 22, 21, 0},
      {"CAST(Name AS BLOB(1, 5))", 3, 26, 21, 0},
      {"CAST(NULL AS DATE)", 2, 0, 4, 0},
      {"CAST(Name AS TIMESTAMP)", 11, 0, 8, 0},
      {"CAST(I AS SMALLINT)", 5, 0, 2, 0},
      {"EXTRACT(MONTH FROM TS)", 6, 0, 4, 0},
      {"COALESCE(S60, S10, S5)", 1, 0, 61, 0},
      {"COALESCE(S5, S60, Name)", 1, 0, 61, 0},
      {"COALESCE(S5, M)", 1, 0, 6, 0},
      {"COALESCE(Name, NULL)", 1, 0, 21, 0},
      {"IF(I > 1, F, I)", 7, 0, 8, 0},
      {"IFNULL(I, 'x', 'yy')", 1, 0, 3, 0},
      {"TEXTOCCURS('w' IN M)", 6, 0, 4, 0},
      {"LASTAUTOINC('t')", 6, 0, 4, 0},
      {"I IN (1, 2)", 4, 0, 2, 0},
  };
  for (const auto& c : cases) {
    TExpTree tree = CheckFilter(c.Text);
    EXPECT_EQ(tree->DataType, c.Type) << c.Text;
    EXPECT_EQ(tree->SubType, c.SubType) << c.Text;
    EXPECT_EQ(tree->DataSize, c.Size) << c.Text;
    EXPECT_EQ(tree->Scale, c.Scale) << c.Text;
  }
}

// Expects each text to be refused with exactly the given message. Only EVTDBEngineError is caught;
// another exception type leaves the loop and fails the whole test.
void ExpectMessages(std::span<const std::pair<std::string_view, std::string_view>> cases) {
  for (const auto& [text, message] : cases) {
    try {
      CheckFilter(text);
      // Reached only if the check did not throw. It records the failure without ending the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const EVTDBEngineError& error) {
      EXPECT_EQ(error.ContextMessage(), message) << text;
      // The code, table and database must be those CheckFilter passed in, which shows that the
      // checker hands its context on to the error.
      EXPECT_EQ(error.ErrorCode(), VTDB_INVALIDFILTER);
      EXPECT_EQ(error.ContextTable(), "T");
      EXPECT_EQ(error.ContextDatabase(), "db");
    }
  }
}

// A mismatch names both sides by what they are: constant, column, function or expression, each
// with its own text. (I + 1) = Name is therefore reported as expression '+' against column 'Name'.
// Predicates name their operator, including its NOT, and the argument that doesn't fit. In -Name =
// 'x' the inner operator is reported, not the comparison around it.
TEST(ExpressionChecker, OperatorAndColumnMessages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"NOT I", "Type mismatch between 'NOT' operator and 'I' in filter expression"},
      {"-Name = 'x'", "Type mismatch between '-' operator and 'Name' in filter expression"},
      {"D = 'notadate'", "Date, time, or timestamp expression expected, instead found 'notadate' in filter expression"},
      {"Name = CURRENT_DATE",
       "Date, time, or timestamp expression expected, instead found 'Name' in filter expression"},
      {"D IN ('2006-01-01', 'bad')",
       "Date, time, or timestamp expression expected, instead found 'bad' in filter expression"},
      {"1 + 'a' = 1", "Type mismatch between constant '1' and constant 'a' in filter expression"},
      {"I = Name", "Type mismatch between column 'I' and column 'Name' in filter expression"},
      {"(I + 1) = Name", "Type mismatch between expression '+' and column 'Name' in filter expression"},
      {"UPPER(Name) = I", "Type mismatch between function 'UPPER' and column 'I' in filter expression"},
      {"Nope = 1", "Invalid column name 'Nope' or table correlation name '' specified in filter expression"},
      {"x.Nope = 1", "Invalid column name 'Nope' or table correlation name 'x' specified in filter expression"},
      {"I LIKE 'a'", "Type mismatch between LIKE operator and expression 'I' in filter expression"},
      {"Name NOT LIKE 1", "Type mismatch between NOT LIKE operator and expression '1' in filter expression"},
      {"I IN (1, 'x')", "Type mismatch between IN operator and expression 'x' in filter expression"},
      {"I NOT IN ('x')", "Type mismatch between NOT IN operator and expression 'x' in filter expression"},
      {"I BETWEEN 1 AND 'z'", "Type mismatch between BETWEEN operator and expression 'z' in filter expression"},
      {"I NOT BETWEEN 'a' AND 2", "Type mismatch between NOT BETWEEN operator and expression 'a' in filter expression"},
  };
  ExpectMessages(cases);
}

// Each argument has its own message, and the function is named in upper case even if it was
// written as min. The comparison after most calls is not what fails: the argument error inside the
// call is reported first. A NULL may follow a typed COALESCE argument, as ResultTypesAndSizes
// shows, but COALESCE(NULL, I) is a mismatch. ROUND takes only a constant from 0 to 32, so 33 is
// refused although it is an integer.
TEST(ExpressionChecker, FunctionMessages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"SUM(Name) > 1",
       "SUM aggregate function must contain a numeric, date, time, or timestamp expression in filter expression"},
      {"RUNSUM(Active) > 1",
       "RUNSUM aggregate function must contain a numeric, date, time, or timestamp expression in filter expression"},
      {"min(M) > 1",
       "MIN aggregate function must contain a numeric, date, time, or timestamp expression in filter expression"},
      {"MAX(Name) > 1",
       "MAX aggregate function must contain a numeric, date, time, or timestamp expression in filter expression"},
      {"AVG(Name) > 1",
       "AVG aggregate function must contain a numeric, date, time, or timestamp expression in filter expression"},
      {"UPPER(I) = 'x'", "Type mismatch between UPPER function and function argument in filter expression"},
      {"LOWER(G) = 'x'", "Type mismatch between LOWER function and function argument in filter expression"},
      {"SUBSTRING(I FROM 1) = 'x'",
       "Expression argument of SUBSTRING function must be a string or memo in filter expression"},
      {"SUBSTRING(Name FROM 'a') = 'x'",
       "FROM argument of SUBSTRING function must be an integer value in filter expression"},
      {"SUBSTRING(Name FROM 1 FOR 2.5) = 'x'",
       "FOR argument of SUBSTRING function must be an integer value in filter expression"},
      {"REPLACE('a' WITH 'b' IN I) = 'x'",
       "IN argument of REPLACE function must be a string or memo in filter expression"},
      {"REPLACE(1 WITH 'b' IN Name) = 'x'",
       "Type mismatch between REPLACE function and search string argument in filter expression"},
      {"REPLACE('a' WITH 2 IN Name) = 'x'",
       "Type mismatch between REPLACE function and search string argument in filter expression"},
      {"POS('a' IN I) = 1", "Type mismatch between POS function and IN argument in filter expression"},
      {"POS(1 IN Name) = 1", "Type mismatch between POS function and search string argument in filter expression"},
      {"OCCURS('a' IN I) = 1", "Type mismatch between OCCURS function and IN argument in filter expression"},
      {"OCCURS(1 IN Name) = 1",
       "Type mismatch between OCCURS function and search string argument in filter expression"},
      {"TRIM(BOTH ' ' FROM I) = 'x'", "FROM argument of TRIM function must be a string or memo in filter expression"},
      {"TRIM(BOTH 'ab' FROM Name) = 'x'",
       "Trim character argument of TRIM function must be a single character constant in filter expression"},
      {"LENGTH(I) = 1", "Type mismatch between LENGTH function and function argument in filter expression"},
      {"CAST(D AS INTEGER) = 1", "Type mismatch between column 'D' and AS argument in filter expression"},
      {"CAST(1.5 AS DATE) = D", "Type mismatch between constant '1.5' and AS argument in filter expression"},
      {"EXTRACT(YEAR FROM I) = 1",
       "FROM argument of EXTRACT function must be a date, time, or timestamp in filter expression"},
      {"EXTRACT(YEAR FROM 'soon') = 1",
       "FROM argument of EXTRACT function must be a date, time, or timestamp in filter expression"},
      {"IF(I THEN 1 ELSE 2) = 1",
       "First expression argument of IF function must be a boolean type in filter expression"},
      {"IF(Active, NULL, NULL) = 1",
       "At least one of the IF expression arguments in filter expression must be a non-NULL value"},
      {"IF(Active, 1, 'x') = 1", "Type mismatch between IF expression arguments in filter expression"},
      {"IFNULL(I, NULL, NULL) = 1",
       "At least one of the IFNULL expression arguments in filter expression must be a non-NULL value"},
      {"IFNULL(I, 'x', 2) = 1", "Type mismatch between IFNULL expression arguments in filter expression"},
      {"COALESCE(NULL, NULL) = 1",
       "At least one of the COALESCE expression arguments in filter expression must be a non-NULL value"},
      {"COALESCE(NULL, I) = 1", "Type mismatch between COALESCE expression arguments in filter expression"},
      {"COALESCE(I, Name) = 1", "Type mismatch between COALESCE expression arguments in filter expression"},
      {"ABS(Name) = 1",
       "Expression argument of ABS function must be an integer, floating-point, or BCD type in filter expression"},
      {"ROUND(I) = 1",
       "Expression argument of ROUND function must be a floating-point or BCD type in filter expression"},
      {"ROUND(F TO I) = 1",
       "Decimal places argument of ROUND function must be an integer constant in filter expression"},
      {"ROUND(F TO 1.5) = 1",
       "Decimal places argument of ROUND function must be an integer constant in filter expression"},
      {"ROUND(F TO 33) = 1",
       "Decimal places argument of ROUND function must be an integer constant between 0 and 32 in filter expression"},
      {"TEXTSEARCH(1 IN Name)",
       "Type mismatch between TEXTSEARCH function and search text function argument in filter expression"},
      {"TEXTSEARCH(Name IN Name)",
       "TEXTSEARCH search text function argument must be a string constant in filter expression"},
      {"TEXTSEARCH('w' IN 'x')",
       "TEXTSEARCH function column argument must be a valid column name in filter expression"},
      {"TEXTSEARCH('w' IN I)",
       "Type mismatch between TEXTSEARCH function and column function argument in filter expression"},
      {"TEXTOCCURS(1 IN Name) = 1",
       "Type mismatch between TEXTOCCURS function and search text function argument in filter expression"},
      {"TEXTOCCURS(Name IN Name) = 1",
       "TEXTOCCURS search text function argument must be a string constant in filter expression"},
      {"TEXTOCCURS('w' IN 1) = 1",
       "TEXTOCCURS function column argument must be a valid column name in filter expression"},
      {"TEXTOCCURS('w' IN G) = 1",
       "Type mismatch between TEXTOCCURS function and column function argument in filter expression"},
      {"LASTAUTOINC(1) = 1",
       "Type mismatch between LASTAUTOINC function and table name function argument in filter expression"},
      {"LASTAUTOINC(Name) = 1",
       "LASTAUTOINC table name function argument must be a string constant in filter expression"},
      {"IDENT_CURRENT(1) = 1",
       "Type mismatch between IDENT_CURRENT function and table name function argument in filter expression"},
      {"IDENT_CURRENT(Name) = 1",
       "IDENT_CURRENT table name function argument must be a string constant in filter expression"},
  };
  ExpectMessages(cases);
}

// Covers the arguments behind a type name in CAST. A wrong type and a value out of range have
// separate messages: CHAR('a') fails as a non-integer, CHAR(0) and CHAR(251) fall just outside 1
// to 250. For BLOB the first argument is only shown to need an integer, while the second must also
// be one of the listed values.
TEST(ExpressionChecker, TypeSizeArgumentMessages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"CAST(I AS CHAR(251)) = 'x'",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in filter expression"},
      {"CAST(I AS CHAR(0)) = 'x'",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in filter expression"},
      {"CAST(I AS BYTES(300)) = 'x'",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in filter expression"},
      {"CAST(I AS CHAR('a')) = 'x'", "Length argument must be an integer in filter expression"},
      {"CAST(I AS DECIMAL(10, 5)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data type "
       "filter expression"},
      {"CAST(I AS DECIMAL(10, 'x')) = 1", "Scale argument must be an integer in filter expression"},
      {"CAST(Name AS BLOB(1, 4)) = 'x'",
       "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in filter expression"},
      {"CAST(Name AS BLOB('a', 1)) = 'x'", "First BLOB type argument must be an integer in filter expression"},
      {"CAST(Name AS BLOB(1, 'a')) = 'x'", "BLOB type argument must be an integer in filter expression"},
  };
  ExpectMessages(cases);
}

// Calls the size check directly on a token built by hand, the way a column definition without a
// length would arrive. BYTES gets a size of 10.
TEST(ExpressionChecker, TypeSizeArgumentsOfColumnDefinitions) {
  TExpTree column = NewExpTree();
  column->DataType = kFieldTypeBytes;
  CheckTypeSizeArguments(VTDB_SQLPARSE, "", "", *column, "table column");
  EXPECT_EQ(column->DataSize, 10);
  // The same token is checked again as a string. It goes in with size 10 and must come out with
  // 10, with no extra byte added.
  column->DataType = kFieldTypeString;
  CheckTypeSizeArguments(VTDB_SQLPARSE, "", "", *column, "table column");
  EXPECT_EQ(column->DataSize, 10);
}

// Covers what needs a query: sub-selects, whose column has to fit the tested value, and functions
// that name a table, which the checker enters in the query's sources.
TEST(ExpressionChecker, SqlSubSelectsAndSourceTables) {
  TTestQueryStatement statement;
  // The parser belongs to the statement, so that a SELECT inside an expression can be parsed into
  // a sub-query of the test type. The statement has to outlive the trees parsed through it.
  TExpressionParser& parser = statement.Parser();
  TTestDataQuery query(statement);
  auto parse = [&](std::string_view text) {
    parser.SetText(text);
    parser.NextToken();
    return parser.ParseExpression(28);
  };
  auto check = [&](TExpToken* tree) {
    CheckExpression(VTDB_SQLPARSE, "", "", true, true, BindColumn, &query, nullptr, tree, "WHERE or JOIN clause");
  };
  TExpTree in = parse("I IN (SELECT Code)");
  check(in.get());
  // The sub-select's node takes on the name of its selected column and then stands in the
  // comparison like a column.
  EXPECT_EQ(in->Args[1]->ColumnName, "Code");
  EXPECT_EQ(in->DataType, kFieldTypeBoolean);

  TExpTree last = parse("LASTAUTOINC('Items') > IDENT_CURRENT('Other')");
  check(last.get());
  // An ASSERT ends the test here, so the indexing below can't run past the end if a source was not
  // added.
  ASSERT_EQ(query.Sources.size(), 2u);
  EXPECT_EQ(query.Sources[0]->Name, "Items");
  // The function node points to the source without owning it. The evaluator later goes through
  // this pointer to find the table's last value.
  EXPECT_EQ(last->Left->Cursor, query.Sources[0].get());
  EXPECT_EQ(query.Sources[1]->Name, "Other");

  // Lets a case change the parsed sub-query between parsing and checking, which is the only moment
  // at which its column count or type can be set to something the checker must refuse.
  auto expectMessage = [&](std::string_view text, auto prepare, std::string_view message) {
    TExpTree tree = parse(text);
    // The cast holds because the statement above creates its sub-queries as TTestDataQuery;
    // Args[1] is the sub-select, Args[0] the tested value.
    prepare(static_cast<TTestDataQuery*>(tree->Args[1]->SubQuery));
    try {
      check(tree.get());
      ADD_FAILURE() << text;
    } catch (const EVTDBEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), VTDB_SQLPARSE);
      EXPECT_EQ(error.ContextMessage(), message) << text;
    }
  };
  expectMessage(
      "I IN (SELECT a)", [](TTestDataQuery* q) { q->ColumnCount = 2; },
      "More than 1 column for sub-select  specified in WHERE or JOIN clause");
  expectMessage(
      "I IN (SELECT a)", [](TTestDataQuery* q) { q->ColumnType = 0; },
      "Invalid column name '' or table correlation name '' specified in WHERE or JOIN clause");
  expectMessage(
      "Name IN (SELECT a)", [](TTestDataQuery*) {},
      "Type mismatch between IN operator and expression 'SELECT' in WHERE or JOIN clause");
  expectMessage(
      "Name NOT IN (SELECT a)", [](TTestDataQuery*) {},
      "Type mismatch between NOT IN operator and expression 'SELECT' in WHERE or JOIN clause");
}

// Without a callback there is nothing to resolve names with, so the checker leaves columns as they
// are instead of reporting them. The parameter also passes unchanged.
TEST(ExpressionChecker, WithoutCallbackColumnsStayUnbound) {
  TExpressionParser parser;
  TExpTree tree = ParseText("'Name' = ?", parser);
  CheckExpression(VTDB_SQLPARSE, "", "", false, false, nullptr, nullptr, nullptr, tree.get(), "insert values");
  EXPECT_EQ(Describe(tree.get()), "(3 'Name':1 ?)");
  TExpTree columns = ParseText("x", parser);
  CheckExpression(VTDB_SQLPARSE, "", "", true, false, nullptr, nullptr, nullptr, columns.get(), "insert values");
  // A type of 0 marks the column as still unbound; x is in no table, and yet no error is raised.
  EXPECT_EQ(columns->DataType, 0);
}

}  // namespace
}  // namespace vt::tables::expression_checker
