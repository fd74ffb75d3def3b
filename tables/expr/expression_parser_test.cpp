/*
 * Parses short expression texts and checks what comes back: the tree printed as one line, single
 * node fields, or the exact error message. A parser is first given its error fields, then its
 * text, then one NextToken call, because the parse methods start at the token already current.
 * Tests of plain filters use a parser of their own. Those for parameters and sub-selects use the
 * parser of a TTestQueryStatement, whose Params and Queries lists fill up while the tree is built.
 */
#include "tables/expr/expression_parser.h"

#include <gtest/gtest.h>

#include "tables/expr/expression_test_support.h"

namespace vt::tables {
namespace {

using testing::Describe;
using testing::TTestDataQuery;
using testing::TTestQueryStatement;

// With this set, aggregates, the * column, ? parameters and IN (SELECT ...) are refused;
// LanguageMessages holds a case for each.
constexpr int kFilterFlags = kParseExtendedPredicates;
// The tests of IN (SELECT ...) do not use this set but pass 28.
constexpr int kAllFlags = kParseAggregates | kParseAllColumns | kParseExtendedPredicates | kParseParameters;

// The error fields are set before the first token is read, since NextToken itself can fail on an
// open quote, bracket or comment and builds its error from them. ExpectMessages relies on the
// values "db" and "T" set here.
void LoadFilter(TExpressionParser& parser, std::string_view text) {
  parser.ErrorCode = static_cast<int16_t>(VTDB_INVALIDFILTER);
  parser.ErrorDatabase = "db";
  parser.ErrorTable = "T";
  parser.ErrorContext = "filter expression";
  parser.SetText(text);
  parser.NextToken();
}

// The parser dies on return while the tree lives on with the caller, so the tree must not need the
// parser. Text left over after a complete expression is not reported here. The view may point to a
// temporary string, because SetText copies it.
TExpTree ParseFilter(std::string_view text, int flags = kFilterFlags) {
  TExpressionParser parser;
  LoadFilter(parser, text);
  return parser.ParseExpression(flags);
}

// Covers operator precedence, grouping and the argument order of the functions through the printed
// form of the tree.
TEST(ExpressionParser, BuildsTheTrees) {
  // An operator prints as (code left right), a function as fn with its code and its arguments, a
  // column in brackets, and a constant as its quoted text, a colon and its data type. So "a = 1"
  // becomes (3 [a] '1':6), where 6 is the type that DataTypes lists for INTEGER.
  struct TCase {
    std::string_view Text;
    // Flags bind the outer expression. LIKE with 0 is refused at the top, yet the case IF(a LIKE
    // 'b' THEN ...) passes with 0, so the condition of IF takes extended predicates whatever the
    // caller allows.
    int Flags;
    std::string_view Tree;
  };
  // Some results are easy to misread. "a = 1 b = 2" stops after the first comparison. In "NOT NOT
  // a" the second NOT is taken as a column name and a stays unread, whereas "NOT (NOT a)" negates
  // twice. Whole numbers take the first type that holds them: 2147483647 is type 6, 2147483648 is
  // 18, and 12345678901234567890 falls to 7. Equal operators group to the left, so a - b - c is (a
  // - b) - c.
  const TCase cases[] = {
      {"Name = 'O''Brien'", kFilterFlags, "(3 [Name] 'O'Brien':1)"},
      {"[My Column] > 3", kFilterFlags, "(5 [My Column] '3':6)"},
      {"a = 1 b = 2", kFilterFlags, "(3 [a] '1':6)"},
      {"a < > 1 OR a<=1 OR a>=1 OR a<1", kFilterFlags,
       "(11 (11 (11 (4 [a] '1':6) (8 [a] '1':6)) (7 [a] '1':6)) (6 [a] '1':6))"},
      {"x = ''", kFilterFlags, "(3 [x] NULL)"},
      {"a = #65", kFilterFlags, "(3 [a] '#65':1)"},
      {"[Count] > 1", kFilterFlags, "(5 [Count] '1':6)"},
      {"2147483647 + 2147483648 + 12345678901234567890 + 1e3 + .5", kFilterFlags,
       "(17 (17 (17 (17 '2147483647':6 '2147483648':18) '12345678901234567890':7) '1e3':7) '.5':7)"},
      {"x IN (1)", kFilterFlags, "fn33([x], '1':6)"},
      {"x NOT IN (1, 'b', c)", kFilterFlags, "fn44([x], '1':6, 'b':1, [c])"},
      {"x LIKE 'a%' ESCAPE '!'", kFilterFlags, "fn32([x], 'a%':1)"},
      {"x not like 'a'", kFilterFlags, "fn43([x], 'a':1)"},
      {"x BETWEEN 1 AND 2 AND y NOT BETWEEN a AND b", kFilterFlags, "(10 fn41([x], '1':6, '2':6) fn42([y], [a], [b]))"},
      {"a IS NULL OR b is not null", kFilterFlags, "(11 (3 [a] NULL) (4 [b] NULL))"},
      {"a | | b || c", kFilterFlags, "(17 (17 [a] [b]) [c])"},
      {"NOT NOT a", kFilterFlags, "(9 [NOT])"},
      {"NOT (NOT a)", kFilterFlags, "(9 (9 [a]))"},
      {"a OR b AND NOT c", kFilterFlags, "(11 [a] (10 [b] (9 [c])))"},
      {"a - b - c * d / e", kFilterFlags, "(18 (18 [a] [b]) (20 (19 [c] [d]) [e]))"},
      {"-a * +b", kFilterFlags, "(19 (15 [a]) (16 [b]))"},
      {"'C:\\data\\Tab.DAT'.[c] = t.\"d\"", kFilterFlags, "(3 Tab.[c] t.[d])"},
      {"x.dat.y", kFilterFlags, "x.[dat]"},
      {"t.* ", kAllFlags, "t.[*]"},
      {"COUNT(*) + Sum(a) + RUNSUM(a) + AVG(a) + MIN(a) + MAX(a)", kAllFlags,
       "(17 (17 (17 (17 (17 fn25([*]) fn23([a])) fn24([a])) fn28([a])) fn26([a])) fn27([a]))"},
      {"TRUE = FALSE OR a = NULL", kFilterFlags, "(11 (3 'TRUE':4 'FALSE':4) (3 [a] NULL))"},
      {"LOWER(a) || UPPER(a) || LENGTH(a)", kFilterFlags, "(17 (17 fn37([a]) fn36([a])) fn53([a]))"},
      {"SUBSTRING(s FROM 1 FOR 2) = SUBSTRING(s FROM 3)", kFilterFlags, "(3 fn46([s], '1':6, '2':6) fn46([s], '3':6))"},
      {"REPLACE('a' WITH 'b' IN s)", kFilterFlags, "fn47('a':1, 'b':1, [s])"},
      {"POS('a' IN s) + OCCURS('b' IN s)", kFilterFlags, "(17 fn48('a':1, [s]) fn49('b':1, [s]))"},
      {"TRIM(LEADING 'x' FROM s) || TRIM(trailing 'x' FROM s) || TRIM(BOTH 'x' FROM s)", kFilterFlags,
       "(17 (17 fn50('x':1, [s]) fn51('x':1, [s])) fn52('x':1, [s]))"},
      {"EXTRACT(YEAR FROM d) + EXTRACT(DAYOFWEEK FROM d) + EXTRACT(SECOND FROM d)", kFilterFlags,
       "(17 (17 fn55([d]) fn59([d])) fn63([d]))"},
      {"CAST(x AS DECIMAL(10))", kFilterFlags, "fn54([x], '10':6)"},
      {"CAST(x AS BLOB(1, 4))", kFilterFlags, "fn54([x], '1':6, '4':6)"},
      {"ABS(-a) + ROUND(f TO 2) + ROUND(f)", kFilterFlags, "(17 (17 fn67((15 [a])) fn68([f], '2':6)) fn68([f]))"},
      {"IF(a LIKE 'b' THEN 'y' ELSE 'n')", 0, "fn64(fn32([a], 'b':1), 'y':1, 'n':1)"},
      {"IF(a, 1, 2) + IFNULL(b THEN 1 ELSE 2) + IFNULL(b, 1, 2)", kFilterFlags,
       "(17 (17 fn64([a], '1':6, '2':6) fn66([b], '1':6, '2':6)) fn66([b], '1':6, '2':6))"},
      {"COALESCE(a, b, 1)", kFilterFlags, "fn65([a], [b], '1':6)"},
      {"TEXTSEARCH('w' IN a) AND TEXTOCCURS('w' IN a) > 1", kFilterFlags,
       "(10 fn69('w':1, [a]) (5 fn70('w':1, [a]) '1':6))"},
      {"LASTAUTOINC('t') + IDENT_CURRENT('t')", kFilterFlags, "(17 fn71('t':1) fn72('t':1))"},
  };
  // A mismatch is not fatal, so one run reports all the cases that differ, each with its text.
  for (const auto& c : cases) {
    // The temporary tree lives until the end of the full expression, which keeps the pointer from
    // get() valid while Describe walks it.
    EXPECT_EQ(Describe(ParseFilter(c.Text, c.Flags).get()), c.Tree) << c.Text;
  }
}

// Looks at fields that the printed form leaves out: the spelling kept in Text, the stored value
// and its size, and the result type.
TEST(ExpressionParser, NodeTextsTypesAndValues) {
  TExpTree ne = ParseFilter("a < > 1");
  // Two-character comparisons get a blank between their parts whether or not the source has one,
  // so "<>" and "< >" give the same Text.
  EXPECT_EQ(ne->Text, "< >");
  EXPECT_EQ(ne->DataType, kFieldTypeBoolean);
  EXPECT_EQ(ParseFilter("a<>1")->Text, "< >");
  EXPECT_EQ(ParseFilter("a >= 1")->Text, "> =");
  // Word operators keep the letter case of the source, here with a small "is" and a capital "Not".
  EXPECT_EQ(ParseFilter("a is Not null")->Text, "is Not null");
  EXPECT_EQ(ParseFilter("a not Between 1 and 2")->Text, "not Between");
  // Concatenation goes the other way from the comparisons: a blank between the two bars is
  // dropped.
  EXPECT_EQ(ParseFilter("a | | b")->Text, "||");
  // The brackets go and the correlation name stays in front, so t.[c] and t.c read alike in Text.
  EXPECT_EQ(ParseFilter("t.[c]")->Text, "t.c");
  EXPECT_EQ(ParseFilter("lower(a)")->Text, "lower");

  // The number after # is a character code, and 65 is A. The size counts one more than the
  // characters: 1 + 1 = 2 here, and 7 + 1 = 8 for O'Brien below, whose doubled quote counts once.
  TExpTree character = ParseFilter("#65");
  EXPECT_EQ(character->ValueText(), "A");
  EXPECT_EQ(character->DataSize, 2);
  TExpTree text = ParseFilter("'O''Brien'");
  EXPECT_EQ(text->ValueText(), "O'Brien");
  EXPECT_EQ(text->DataSize, 8);
  // This is one more than a signed 32-bit integer can hold, so the value is stored in 64 bits and
  // must be loaded with that width.
  TExpTree large = ParseFilter("2147483648");
  EXPECT_EQ(LoadStoredValue<int64_t>(large->Value), 2147483648LL);
  EXPECT_EQ(large->DataSize, 8);
  // A boolean is held as a 16-bit value, hence the load as uint16_t and the size of 2.
  TExpTree truth = ParseFilter("TRUE");
  EXPECT_EQ(LoadStoredValue<uint16_t>(truth->Value), 1);
  EXPECT_EQ(truth->DataSize, 2);

  // Types the parser already knows.
  EXPECT_EQ(ParseFilter("a + 1")->DataType, 0);
  // Operand order matters before columns are bound. With the untyped column on the left the sum
  // above stays at type 0, while the constant on the left makes this one an integer.
  EXPECT_EQ(ParseFilter("1 + a")->DataType, kFieldTypeInteger);
  // The sign keeps the type of its operand, so a negated float constant is still a float.
  EXPECT_EQ(ParseFilter("-1.5")->DataType, kFieldTypeFloat);
  EXPECT_EQ(ParseFilter("LENGTH(a)")->DataType, kFieldTypeInteger);
  // Counting matches gives a word, not the integer that LENGTH gives.
  EXPECT_EQ(ParseFilter("TEXTOCCURS('a' IN b)")->DataType, kFieldTypeWord);
  // ROUND takes the float type and the size of 8 although its second argument is an integer.
  TExpTree round = ParseFilter("ROUND(2.5 TO 1)");
  EXPECT_EQ(round->DataType, kFieldTypeFloat);
  EXPECT_EQ(round->DataSize, 8);
}

// These names become constants during parsing, so the tests can read a value straight from the
// node without evaluating anything.
TEST(ExpressionParser, CurrentDateTimeConstants) {
  TExpTree plain = ParseFilter("CURRENT_DATE");
  // The empty parentheses are optional and may have blanks around them; both spellings must give
  // the same day number.
  TExpTree empty = ParseFilter("current_date ( )");
  EXPECT_EQ(plain->DataType, kFieldTypeDate);
  EXPECT_EQ(LoadStoredValue<int32_t>(plain->Value), LoadStoredValue<int32_t>(empty->Value));
  EXPECT_GT(LoadStoredValue<int32_t>(plain->Value), 730000);  // after the year 2000
  TExpTree time = ParseFilter("CURRENT_TIME()");
  EXPECT_EQ(time->DataType, kFieldTypeTime);
  // A time counts milliseconds from midnight, so it stays below one full day.
  EXPECT_LT(LoadStoredValue<int32_t>(time->Value), kMsPerDay);
  TExpTree stamp = ParseFilter("CURRENT_TIMESTAMP");
  EXPECT_EQ(stamp->DataType, kFieldTypeTimestamp);
  // A timestamp is a double in milliseconds: day number times kMsPerDay plus the time of day. The
  // date was read first, so the stamp should not lie before the start of that day; equality covers
  // midnight itself.
  EXPECT_GE(LoadStoredValue<double>(stamp->Value), double(LoadStoredValue<int32_t>(plain->Value)) * kMsPerDay);
}

// Pairs each type name with the type and subtype it sets, then calls ParseDataType on its own.
TEST(ExpressionParser, DataTypes) {
  struct TCase {
    std::string_view Type;
    uint8_t DataType, SubType;
  };
  // Several names share a data type and differ in the subtype alone, as AUTOINC (6, 29) does from
  // INTEGER (6, 0). BLOB has subtype 23 when bare but 0 with arguments, as in BLOB(1, 2). CHAR and
  // BYTES carry a length here because they are refused without one, while DECIMAL also works bare.
  const TCase cases[] = {
      {"SMALLINT", 5, 0},     {"WORD", 12, 0},          {"INTEGER", 6, 0},      {"INT", 6, 0},
      {"LARGEINT", 18, 0},    {"AUTOINC", 6, 29},       {"DECIMAL", 8, 0},      {"NUMERIC(5, 2)", 8, 0},
      {"FLOAT(5)", 7, 0},     {"MONEY", 7, 21},         {"CHARACTER(5)", 1, 0}, {"CHAR(5)", 1, 0},
      {"VARCHAR(5)", 1, 0},   {"BYTES(5)", 9, 0},       {"VARBYTES(5)", 9, 0},  {"BINARY(5)", 9, 0},
      {"VARBINARY(5)", 9, 0}, {"DATE", 2, 0},           {"TIME", 10, 0},        {"TIMESTAMP", 11, 0},
      {"BOOLEAN", 4, 0},      {"BOOL", 4, 0},           {"BIT", 4, 0},          {"BLOB", 3, 23},
      {"BLOB(1, 2)", 3, 0},   {"LONGVARBINARY", 3, 23}, {"LONGVARCHAR", 3, 22}, {"MEMO", 3, 22},
      {"GRAPHIC", 3, 26},
  };
  for (const auto& c : cases) {
    // The CAST node itself takes on the target type, so its own fields are checked and not those
    // of an argument.
    TExpTree cast = ParseFilter("CAST(x AS " + std::string(c.Type) + ")");
    EXPECT_EQ(cast->DataType, c.DataType) << c.Type;
    EXPECT_EQ(cast->SubType, c.SubType) << c.Type;
  }
  TExpressionParser parser;
  LoadFilter(parser, "VARCHAR(20) x");
  // ParseDataType fills in a node made by the caller, so this one starts out fresh and without
  // arguments.
  TExpTree column = NewExpTree();
  EXPECT_TRUE(parser.ParseDataType(*column, 0, false));
  // Slot 0 is left for the operand of CAST, which is why the length lands in slot 1. In CAST(x AS
  // DECIMAL(10)) the same layout gives [x] first and 10 second.
  EXPECT_EQ(column->GetArgument(0), nullptr);
  EXPECT_EQ(column->GetArgument(1)->Text, "20");
  // The closing parenthesis has been consumed and the word after the type is current, ready for
  // the caller.
  EXPECT_TRUE(parser.IsKeyword("x"));
  // With true as the last argument a word that names no type gives false, where CAST(a AS x)
  // raises an error.
  EXPECT_FALSE(parser.ParseDataType(*column, 0, true));
}

// Holds views, so a text built at run time has to outlive the array of cases.
struct TMessageCase {
  std::string_view Text;
  int Flags;
  // The complete message is compared, including the context at its end. Blanks count too, such as
  // the two in "not a valid number  in".
  std::string_view Message;
};

// Runs each case on a new parser, so no state carries over from one failure to the next.
void ExpectMessages(std::span<const TMessageCase> cases, std::string_view context = "filter expression") {
  for (const auto& c : cases) {
    TExpressionParser parser;
    // The empty text sets the error fields without any risk of failing. The real text is loaded
    // inside the try block, because its first NextToken may already raise the expected error.
    LoadFilter(parser, "");
    parser.ErrorContext = std::string(context);
    try {
      parser.SetText(c.Text);
      parser.NextToken();
      parser.ParseExpression(c.Flags);
      // Reached when nothing was thrown. It records a failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const EVTDBEngineError& error) {
      EXPECT_EQ(error.ContextMessage(), c.Message) << c.Text;
      // Code, table and database must arrive just as LoadFilter put them into the parser,
      // whichever method raised the error.
      EXPECT_EQ(error.ErrorCode(), VTDB_INVALIDFILTER);
      EXPECT_EQ(error.ContextTable(), "T");
      EXPECT_EQ(error.ContextDatabase(), "db");
    }
  }
}

// Covers the flags that refuse parts of the language, and operators or constants that break off or
// go wrong.
TEST(ExpressionParser, LanguageMessages) {
  // An empty pair of quotes after "found" means that the text ended there. Count without brackets
  // is the aggregate, while [Count] in BuildsTheTrees is a column. A sign may stand once before an
  // operand, so "- - a" fails at the second one. Number tokens are read whole and judged
  // afterwards: 1.2.3 and 1e are malformed and 1e999 is too large, yet all three get the same
  // message.
  const TMessageCase cases[] = {
      {"Count > 1", kFilterFlags, "Aggregate functions are not allowed in filter expression"},
      {"* = 1", kFilterFlags, "* (all columns) symbol is not allowed in filter expression"},
      {"t.* = 1", kFilterFlags, "* (all columns) symbol is not allowed in filter expression"},
      {"a LIKE 'x'", kParseParameters,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression"},
      {"a IS NULL", 0,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression"},
      {"a = ?", kFilterFlags, "Parameters are not allowed in filter expression"},
      {"a IN (SELECT b)", kFilterFlags, "Sub-select queries are not allowed in filter expression"},
      {"a NOT x", kFilterFlags, "Unknown or unexpected symbol 'x' in filter expression"},
      {"a BETWEEN 1 OR 2", kFilterFlags,
       "Expected AND operator in BETWEEN operator, instead found 'OR' in filter expression"},
      {"a NOT BETWEEN 1 OR 2", kFilterFlags,
       "Expected AND operator in NOT BETWEEN operator, instead found 'OR' in filter expression"},
      {"x IN 1", kFilterFlags, "Expected left parentheses for IN operator, instead found '1' in filter expression"},
      {"x NOT IN 1", kFilterFlags,
       "Expected left parentheses for NOT IN operator, instead found '1' in filter expression"},
      {"x IN (1, 2", kFilterFlags,
       "Expected right parentheses after IN operator, instead found '' in filter expression"},
      {"x NOT IN (1 2)", kFilterFlags,
       "Expected right parentheses after NOT IN operator, instead found '2' in filter expression"},
      {"a IS x", kFilterFlags, "Unknown or unexpected symbol 'x' found in filter expression"},
      {"a IS NOT 1", kFilterFlags, "Unknown or unexpected symbol '1' found in filter expression"},
      {"a | b", kFilterFlags,
       "Second concatenation symbol '|' expected after first concatentation symbol, instead found 'b' in filter "
       "expression"},
      {"Sum 1", kAllFlags,
       "Left parentheses expected after aggregate function 'Sum', instead found '1' in filter expression"},
      {"sum(a", kAllFlags,
       "Right parentheses expected after aggregate sum function argument, instead found '' in filter expression"},
      {"foo(1)", kFilterFlags, "Unknown or unexpected function 'foo' found in filter expression"},
      {"t.(", kFilterFlags,
       "Symbol or string expression expected after table correlation name separator '.', instead found '(' in filter "
       "expression"},
      {"a = #256", kFilterFlags, "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"a = #", kFilterFlags, "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"a = 1.2.3", kFilterFlags, "Constant '1.2.3' is not a valid number  in filter expression"},
      {"a = 1e", kFilterFlags, "Constant '1e' is not a valid number  in filter expression"},
      {"a = 1e999", kFilterFlags, "Constant '1e999' is not a valid number  in filter expression"},
      {"(a = 1", kFilterFlags, "Right parentheses expected, instead found '' in filter expression"},
      {"a = )", kFilterFlags, "Unknown or unexpected symbol ')' found in filter expression"},
      {"a =", kFilterFlags, "Unknown or unexpected symbol '' found in filter expression"},
      {"- - a", kFilterFlags, "Unknown or unexpected symbol '-' found in filter expression"},
      {"CURRENT_DATE(1)", kFilterFlags,
       "Right parentheses expected after first CURRENT_DATE function parentheses, instead found '1' in filter "
       "expression"},
      {"CURRENT_TIME(1)", kFilterFlags,
       "Right parentheses expected after first CURRENT_TIME function parentheses, instead found '1' in filter "
       "expression"},
      {"CURRENT_TIMESTAMP(1)", kFilterFlags,
       "Right parentheses expected after first CURRENT_TIMESTAMP function parentheses, instead found '1' in filter "
       "expression"},
  };
  ExpectMessages(cases);
}

// Takes each function through its missing parts in turn: the opening parenthesis, the keywords
// between arguments, and the closing parenthesis.
TEST(ExpressionParser, FunctionMessages) {
  // The stray x stands where the next required token belongs, so each case stops at one known
  // point. The messages name the function in capitals even when the source does not, as "upper 1"
  // shows. Where a message offers a keyword or a comma, as for IF and IFNULL, both forms are
  // accepted.
  const TMessageCase cases[] = {
      {"LOWER", 4, "Left parentheses expected after LOWER keyword, instead found '' in filter expression"},
      {"upper 1", 4, "Left parentheses expected after UPPER keyword, instead found '1' in filter expression"},
      {"LENGTH", 4, "Left parentheses expected after LENGTH keyword, instead found '' in filter expression"},
      {"SUBSTRING", 4, "Left parentheses expected after SUBSTRING keyword, instead found '' in filter expression"},
      {"REPLACE", 4, "Left parentheses expected after REPLACE keyword, instead found '' in filter expression"},
      {"POS", 4, "Left parentheses expected after POS keyword, instead found '' in filter expression"},
      {"OCCURS", 4, "Left parentheses expected after OCCURS keyword, instead found '' in filter expression"},
      {"CAST", 4, "Left parentheses expected after CAST keyword, instead found '' in filter expression"},
      {"TRIM", 4, "Left parentheses expected after TRIM keyword, instead found '' in filter expression"},
      {"EXTRACT", 4, "Left parentheses expected after EXTRACT keyword, instead found '' in filter expression"},
      {"ABS", 4, "Left parentheses expected after ABS keyword, instead found '' in filter expression"},
      {"ROUND", 4, "Left parentheses expected after ROUND keyword, instead found '' in filter expression"},
      {"IF", 4, "Left parentheses expected after IF keyword, instead found '' in filter expression"},
      {"IFNULL", 4, "Left parentheses expected after IFNULL keyword, instead found '' in filter expression"},
      {"COALESCE", 4, "Left parentheses expected after COALESCE keyword, instead found '' in filter expression"},
      {"TEXTSEARCH", 4, "Left parentheses expected after TEXTSEARCH keyword, instead found '' in filter expression"},
      {"TEXTOCCURS", 4, "Left parentheses expected after TEXTOCCURS keyword, instead found '' in filter expression"},
      {"LASTAUTOINC", 4, "Left parentheses expected after LASTAUTOINC keyword, instead found '' in filter expression"},
      {"IDENT_CURRENT", 4,
       "Left parentheses expected after IDENT_CURRENT keyword, instead found '' in filter expression"},
      {"LOWER(a x", 4,
       "Right parentheses expected after LOWER function argument, instead found 'x' in filter expression"},
      {"UPPER(a x", 4,
       "Right parentheses expected after UPPER function argument, instead found 'x' in filter expression"},
      {"LENGTH(a x", 4,
       "Right parentheses expected after LENGTH function argument, instead found 'x' in filter expression"},
      {"ABS(a x", 4, "Right parentheses expected after ABS function argument, instead found 'x' in filter expression"},
      {"TEXTSEARCH('w' IN a x", 4,
       "Right parentheses expected after TEXTSEARCH function argument, instead found 'x' in filter expression"},
      {"TEXTOCCURS('w' IN a x", 4,
       "Right parentheses expected after TEXTOCCURS function argument, instead found 'x' in filter expression"},
      {"LASTAUTOINC('t' x", 4,
       "Right parentheses expected after LASTAUTOINC function argument, instead found 'x' in filter expression"},
      {"IDENT_CURRENT('t' x", 4,
       "Right parentheses expected after IDENT_CURRENT function argument, instead found 'x' in filter expression"},
      {"SUBSTRING(a FROM 1 FOR 2 x", 4,
       "Right parentheses expected after SUBSTRING function arguments, instead found 'x' in filter expression"},
      {"REPLACE('a' WITH 'b' IN a x", 4,
       "Right parentheses expected after REPLACE function arguments, instead found 'x' in filter expression"},
      {"POS('a' IN a x", 4,
       "Right parentheses expected after POS function arguments, instead found 'x' in filter expression"},
      {"OCCURS('a' IN a x", 4,
       "Right parentheses expected after OCCURS function arguments, instead found 'x' in filter expression"},
      {"CAST(a AS INTEGER x", 4,
       "Right parentheses expected after CAST function arguments, instead found 'x' in filter expression"},
      {"TRIM(BOTH 'a' FROM a x", 4,
       "Right parentheses expected after TRIM function arguments, instead found 'x' in filter expression"},
      {"EXTRACT(DAY FROM a x", 4,
       "Right parentheses expected after EXTRACT function arguments, instead found 'x' in filter expression"},
      {"ROUND(a TO 2 x", 4,
       "Right parentheses expected after ROUND function arguments, instead found 'x' in filter expression"},
      {"IF(a THEN 1 ELSE 2 x", 4,
       "Right parentheses expected after IF function arguments, instead found 'x' in filter expression"},
      {"IFNULL(a THEN 1 ELSE 2 x", 4,
       "Right parentheses expected after IFNULL function arguments, instead found 'x' in filter expression"},
      {"COALESCE(a, b x", 4,
       "Expected right parentheses after COALESCE expression arguments, instead found 'x' in filter expression"},
      {"SUBSTRING(a x", 4,
       "FROM keyword expected after first SUBSTRING function argument, instead found 'x' in filter expression"},
      {"REPLACE('a' x", 4,
       "WITH keyword expected after first REPLACE function argument, instead found 'x' in filter expression"},
      {"REPLACE('a' WITH 'b' x", 4,
       "IN keyword expected after second REPLACE function argument, instead found 'x' in filter expression"},
      {"POS('a' x", 4, "IN keyword expected after first POS function argument, instead found 'x' in filter expression"},
      {"OCCURS('a' x", 4,
       "IN keyword expected after first OCCURS function argument, instead found 'x' in filter expression"},
      {"CAST(a x", 4, "AS keyword expected after first CAST function argument, instead found 'x' in filter expression"},
      {"TRIM(x", 4,
       "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'x' in filter expression"},
      {"TRIM(BOTH 'a' x", 4,
       "FROM keyword expected after second TRIM function argument, instead found 'x' in filter expression"},
      {"EXTRACT(x", 4,
       "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after EXTRACT keyword, "
       "instead found 'x' in filter expression"},
      {"EXTRACT(DAY x", 4,
       "FROM keyword expected after second EXTRACT function argument, instead found 'x' in filter expression"},
      {"IF(a x", 4,
       "THEN keyword or comma expected after first IF function argument, instead found 'x' in filter expression"},
      {"IF(a, 1 x", 4,
       "ELSE keyword or comma expected after second IF function argument, instead found 'x' in filter expression"},
      {"IFNULL(a x", 4,
       "THEN keyword or comma expected after first IFNULL function argument, instead found 'x' in filter expression"},
      {"IFNULL(a, 1 x", 4,
       "ELSE keyword or comma expected after second IFNULL function argument, instead found 'x' in filter expression"},
      {"TEXTSEARCH('w' x", 4,
       "IN keyword expected after first TEXTSEARCH function argument, instead found 'x' in filter expression"},
      {"TEXTOCCURS('w' x", 4,
       "IN keyword expected after first TEXTOCCURS function argument, instead found 'x' in filter expression"},
  };
  ExpectMessages(cases);
}

// Checks the argument lists of data types inside CAST.
TEST(ExpressionParser, DataTypeMessages) {
  // CHAR and VARBINARY insist on their length, so the parenthesis that closes the CAST is reported
  // as the wrong symbol. CHAR takes a single argument and rejects the comma, whereas DECIMAL,
  // FLOAT and BLOB ask for a comma when something follows the first one.
  const TMessageCase cases[] = {
      {"CAST(a AS x)", 4, "SQL data type keyword expected, instead found 'x' in filter expression"},
      {"CAST(a AS DECIMAL(10 x))", 4,
       "Comma expected after first DECIMAL argument, instead found 'x' in filter expression"},
      {"CAST(a AS NUMERIC(10 x))", 4,
       "Comma expected after first NUMERIC argument, instead found 'x' in filter expression"},
      {"CAST(a AS DECIMAL(10, 2 x))", 4,
       "Right parentheses expected after DECIMAL data type arguments, instead found 'x' in filter expression"},
      {"CAST(a AS FLOAT(10 x))", 4,
       "Comma expected after first FLOAT argument, instead found 'x' in filter expression"},
      {"CAST(a AS FLOAT(10, 2 x))", 4,
       "Right parentheses expected after FLOAT data type arguments, instead found 'x' in filter expression"},
      {"CAST(x AS CHAR)", 4, "Left parentheses expected after CHAR data type, instead found ')' in filter expression"},
      {"CAST(x AS VARBINARY)", 4,
       "Left parentheses expected after VARBINARY data type, instead found ')' in filter expression"},
      {"CAST(x AS CHAR(5, 2))", 4,
       "Right parentheses expected after CHAR data type arguments, instead found ',' in filter expression"},
      {"CAST(x AS BLOB(1 2))", 4, "Comma expected after first BLOB argument, instead found '2' in filter expression"},
      {"CAST(x AS BLOB(1, 2 3))", 4,
       "Right parentheses expected after BLOB data type arguments, instead found '3' in filter expression"},
  };
  ExpectMessages(cases);
}

TEST(ExpressionParser, MessagesAreCutTo255Characters) {
  // The name alone is longer than a message may be, so the cut must fall inside it.
  std::string name(300, 'n');
  std::string text = name + "(1)";
  TExpressionParser parser;
  LoadFilter(parser, text);
  try {
    parser.ParseExpression(4);
    FAIL();
  } catch (const EVTDBEngineError& error) {
    // The fixed beginning has 32 characters, which leaves room for 223 of the 300 letters. The
    // closing quote and the context are lost.
    EXPECT_EQ(error.ContextMessage(), ("Unknown or unexpected function '" + name).substr(0, 255));
  }
}

// Nesting past the limit must end in a normal engine error, not in exhausted stack space.
TEST(ExpressionParser, DeepNestingIsRefused) {
  // Five levels more than the limit, so that the test does not hang on the exact level at which
  // the parser gives up.
  std::string text = std::string(kMaxParseDepth + 5, '(') + "a" + std::string(kMaxParseDepth + 5, ')');
  const TMessageCase cases[] = {{text, 4, "Expression nested too deeply in filter expression"}};
  ExpectMessages(cases);
  // Fifty levels must stay legal, so kMaxParseDepth cannot drop below what they need. Parentheses
  // add no nodes, and the result is the bare column.
  std::string fine = std::string(50, '(') + "a" + std::string(50, ')');
  EXPECT_EQ(Describe(ParseFilter(fine).get()), "[a]");
}

// Params must follow the order of the question marks in the text, including those inside an IN
// list.
TEST(ExpressionParser, ParametersAreRegisteredInOrder) {
  TTestQueryStatement statement;
  TExpressionParser& parser = statement.Parser();
  parser.SetText("a = ? AND b IN (?, ?)");
  parser.NextToken();
  // 12 admits both the IN predicate and the ? parameters that this text needs.
  TExpTree tree = parser.ParseExpression(12);
  ASSERT_EQ(statement.Params.size(), 3u);
  // The list points at the nodes of the tree and holds no copies, so the addresses must be equal.
  EXPECT_EQ(statement.Params[0], tree->Left->Right);
  // Args[0] of the IN node is the column b, which puts the two list parameters at 1 and 2.
  EXPECT_EQ(statement.Params[2], tree->Right->Args[2]);
  EXPECT_TRUE(statement.Params[1]->IsParam);
}

// An error halfway must undo just the work of the failed parse: its nodes go back to the pool and
// its parameters leave the list, while results of an earlier parse stay.
TEST(ExpressionParser, FailedParseReleasesTreeAndWithdrawsItsParameters) {
  TTestQueryStatement statement;
  TExpressionParser& parser = statement.Parser();
  parser.SetText("x = ? AND");
  parser.NextToken();
  // ParseComparison stops before AND, so the unfinished text does no harm. The tree is held in a
  // variable to keep its nodes out of the pool during the count below.
  TExpTree kept = parser.ParseComparison(12);
  ASSERT_EQ(statement.Params.size(), 1u);
  // Starting from an empty pool makes the idle count below equal to the nodes released by the
  // failed parse.
  ExpTokenPool().Clear();
  // The missing comma or parenthesis before c is met after all three parameters were registered,
  // so there is something to withdraw.
  parser.SetText("a = ? AND b IN (?, ? c");
  parser.NextToken();
  EXPECT_THROW(parser.ParseExpression(12), EVTDBEngineError);
  // Every node the failed parse made is back in the pool (a, ?, =, b, ?, ?,
  // the IN node and the AND node); the earlier parameter stays registered.
  EXPECT_EQ(ExpTokenPool().IdleCount(), 8u);
  ASSERT_EQ(statement.Params.size(), 1u);
  // Size alone would not show which entry survived; the address proves that it is the one from the
  // first parse.
  EXPECT_EQ(statement.Params[0], kept->Right);
  // The parser stays usable.
  parser.SetText("b = 1");
  parser.NextToken();
  EXPECT_EQ(Describe(parser.ParseExpression(12).get()), "(3 [b] '1':6)");
}

// The parser leaves a SELECT to the statement that owns it and continues after the closing
// parenthesis.
TEST(ExpressionParser, SubSelectsAreParsedByTheStatement) {
  TTestQueryStatement statement;
  TExpressionParser& parser = statement.Parser();
  parser.SetText("a IN (SELECT b) AND c NOT IN (SELECT d)");
  parser.NextToken();
  // 28 lets the IN operators take a sub-select, which the filter flags refuse.
  TExpTree tree = parser.ParseExpression(28);
  // The codes differ from those of value lists: IN is 34 here and not 33, and NOT IN is 45 and not
  // 44.
  EXPECT_EQ(Describe(tree.get()), "(10 fn34([a], SELECT) fn45([c], SELECT))");
  ASSERT_EQ(statement.Queries.size(), 2u);
  // The cast relies on the test statement making its queries as TTestDataQuery objects.
  auto* first = static_cast<TTestDataQuery*>(statement.Queries[0].get());
  EXPECT_TRUE(first->SubSelect);
  EXPECT_EQ(first->Column, "b");
  // The second argument of the IN node refers to the very object in the statement's list, not to
  // another query.
  EXPECT_EQ(tree->Left->Args[1]->SubQuery, first);

  // The wording is "for IN operator", while an open value list says "after IN operator". The
  // context is the statement's own, so ExpectMessages with its filter settings does not fit here.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a IN (SELECT b x", "Expected right parentheses for IN operator, instead found 'x' in SQL statement"},
      {"a NOT IN (SELECT b x", "Expected right parentheses for NOT IN operator, instead found 'x' in SQL statement"},
  };
  // The same parser goes through both failures, which also shows that SetText gives it a clean
  // start.
  for (const auto& [text, message] : cases) {
    parser.SetText(text);
    parser.NextToken();
    try {
      parser.ParseExpression(28);
      ADD_FAILURE() << text;
    } catch (const EVTDBEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), VTDB_SQLPARSE);
      EXPECT_EQ(error.ContextMessage(), message);
    }
  }
}

// Each parse level must leave the first token it does not handle as the current one, because its
// caller decides there how to go on.
TEST(ExpressionParser, LowerLevelsStopAtTheirOperators) {
  TExpressionParser parser;
  LoadFilter(parser, "a + b = c");
  EXPECT_EQ(Describe(parser.ParseSum(4).get()), "(17 [a] [b])");
  // A single-character symbol has its character code as its token kind, so it can be compared with
  // a character directly.
  EXPECT_TRUE(parser.IsToken('='));
  LoadFilter(parser, "-5 * 2");
  // The sign binds to the 5 alone and the multiplication stays unread. That is why -a * +b has the
  // product on top and the signs below it.
  EXPECT_EQ(Describe(parser.ParseSignedFactor(4).get()), "(15 '5':6)");
  LoadFilter(parser, "[idx name] x");
  // A bracketed name may contain blanks and needs none of the flags.
  EXPECT_EQ(Describe(parser.ParsePrimary(0).get()), "[idx name]");
  LoadFilter(parser, "a AND b OR c");
  // OR binds more loosely than AND, so this level ends before it.
  EXPECT_EQ(Describe(parser.ParseAnd(4).get()), "(10 [a] [b])");
}

}  // namespace
}  // namespace vt::tables
