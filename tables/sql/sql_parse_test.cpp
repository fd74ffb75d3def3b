/*
 * Feeds statement texts to TQueryStatement::Prepare and checks either the whole message of the
 * engine error or the query tree it leaves in the statement. Where only the message counts,
 * PrepareError parses the text in a statement of its own and returns "" on success, so that one
 * comparison serves both accepted and rejected texts. Tests that look at the tree keep their
 * statement alive, since the queries are reached through it. The tables named in the texts need
 * not exist. One test goes a step further and runs the expression check, to see where a table
 * named inside a function call ends up.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tables/errors/engine_error.h"
#include "tables/expr/expression_checker.h"
#include "tables/session/data_session.h"
#include "tables/sql/query_statement.h"

namespace vt::sql {
namespace {

using vt::tables::EVTDBEngineError;
using vt::tables::TDataDirectory;
using vt::tables::TDataSession;

// All statements of a test share one directory, named "Main" with the path "/db/main/", while each
// statement is built anew, so that no parse sees the remains of another.
class SqlParseTest : public ::testing::Test {
 protected:
  SqlParseTest() : directory_(session_) { directory_.SetNames("Main", "/db/main/"); }

  // The message of the failed Prepare, or "" when it succeeded.
  std::string PrepareError(const std::string& text) {
    TQueryStatement statement(directory_);
    try {
      statement.Prepare(text);
    } catch (const EVTDBEngineError& error) {
      // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a method
      // returning a string cannot do. A wrong code is thus reported and the message still
      // compared. Only engine errors are caught; an exception of another type leaves the method
      // and fails the test.
      EXPECT_EQ(error.ErrorCode(), vt::tables::VTDB_SQLPARSE) << text;
      return error.ContextMessage();
    }
    return "";
  }

  // Declared before the directory, which is constructed from it: members are built in the order of
  // declaration and destroyed in reverse.
  TDataSession session_;
  TDataDirectory directory_;
};

// A text and the exact message Prepare must raise for it.
struct TMessageCase {
  const char* text;
  const char* message;
};

// Messages are compared whole because the quoted word matters as much as the wording: it shows
// where the parser stopped. At the end of the text the quoted word is empty.
TEST_F(SqlParseTest, EveryMessageWhole) {
  // Some rows fail later than they seem to. In "a, b c d" the word c is taken as the alias of b,
  // so d stands where FROM is due; in "t x y" the x is a correlation name and y is left over.
  // "ORDER BY -1" reports just "-", as the sign is a token of its own. 2147483648 is one more than
  // a signed 32-bit integer holds, so TOP refuses it as it refuses a word. "t, u AS T" clashes
  // because correlation names are compared ignoring case.
  const TMessageCase cases[] = {
      {"", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ''"},
      {"/* only a comment */",
       "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ''"},
      {"[SELECT] a FROM t",
       "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'SELECT'"},
      {"(INSERT", "SELECT keyword expected, instead found 'INSERT'"},
      {"CREATE VIEW",
       "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead found 'VIEW'"},
      {"ALTER INDEX", "TABLE keyword expected, instead found 'INDEX'"},
      {"DROP VIEW", "TABLE or INDEX keyword expected, instead found 'VIEW'"},
      {"START WORK", "TRANSACTION keyword expected, instead found 'WORK'"},
      {"SELECT a FROM t x y", "End of SELECT statement expected, instead found 'y'"},
      {"SELECT a AS 5 FROM t", "Symbol or string expected after AS keyword, instead found '5'"},
      {"SELECT a b. 5 FROM t", "Symbol or string expected after table correlation name, instead found '5'"},
      {"SELECT a FROM t WHERE b IN (SELECT c INTO r FROM u)", "The INTO clause can only be used with the master query"},
      {"SELECT a INTO 5 FROM t", "Result table name expected in INTO clause, instead found '5'"},
      {"SELECT a, b c d", "FROM keyword expected, instead found 'd'"},
      {"SELECT a FROM 5", "Table name expected after FROM keyword, instead found '5'"},
      {"SELECT a FROM t JOIN 5", "Table name expected after JOIN keyword, instead found '5'"},
      {"SELECT a FROM t INNER u", "JOIN keyword expected after INNER keyword, instead found 'u'"},
      {"SELECT a FROM t LEFT OUTER u", "JOIN keyword expected after LEFT or OUTER keyword, instead found 'u'"},
      {"SELECT a FROM t RIGHT u", "JOIN keyword expected after RIGHT or OUTER keyword, instead found 'u'"},
      {"SELECT a FROM t JOIN u v WHERE", "ON keyword expected in JOIN clause, instead found 'WHERE'"},
      {"SELECT a FROM t JOIN u ON t.a = u.a FULL",
       "Full outer joins are currently not supported in SQL SELECT statements"},
      {"SELECT a FROM (t JOIN u ON t.a = u.a", "Mismatched join parentheses"},
      {"SELECT a FROM t, u AS T", "Duplicate table correlation name 'T' found in source tables"},
      {"SELECT a FROM t GROUP a", "BY keyword expected after GROUP keyword, instead found 'a'"},
      {"SELECT a FROM t ORDER a", "BY keyword expected after ORDER keyword, instead found 'a'"},
      {"SELECT a FROM t GROUP BY 1.5", "Column name or column number expected in GROUP BY clause, instead found '1.5'"},
      {"SELECT a FROM t ORDER BY -1", "Column name or column number expected in ORDER BY clause, instead found '-'"},
      {"SELECT a FROM t TOP x", "Integer value expected after TOP keyword, instead found 'x'"},
      {"SELECT a FROM t TOP 2147483648", "Integer value expected after TOP keyword, instead found '2147483648'"},
      {"SELECT a FROM t WITH x", "LOCKS keyword expected after WITH keyword, instead found 'x'"},
      {"SELECT a FROM t LANGUAGE 'Klingon'", "Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
      {"SELECT a FROM t LANGUAGE 'ANSI Standard' SORT 'Phone'",
       "Invalid sort constant 'Phone' specified after SORT keyword"},
      {"SELECT a FROM t ENCRYPTED x", "WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
      {"(SELECT a FROM t", "Right parentheses expected after SELECT statement, instead found ''"},
      {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u", "You cannot use an ORDER BY clause within a UNIONed query"},
      {"SELECT a FROM t UNION DELETE FROM u", "SELECT keyword expected, instead found 'DELETE'"},
      {"(SELECT a FROM t) UNION (INSERT", "SELECT keyword expected, instead found 'INSERT'"},
      {"SELECT a FROM t UNION ALL", "SELECT keyword expected, instead found ''"},
      {"SELECT a FROM t UNION SELECT b INTO r FROM u", "The INTO clause can only be used with the master query"},
      {"SELECT , a FROM t", "Source column expression is empty"},
      {"SELECT a FROM t JOIN u ON", "JOIN clause is empty"},
      {"SELECT a FROM t WHERE", "WHERE clause is empty"},
      {"SELECT a FROM t GROUP BY a HAVING", "HAVING clause is empty"},
      {"SELECT SUM(SUM(a)) FROM t", "Aggregate functions cannot be nested"},
      {"SELECT 1 + SUM(a) FROM t", "Aggregate functions cannot be used within expressions"},
      {"SELECT ? FROM t", "Parameters are not allowed in source column expression"},
      {"SELECT a FROM t WHERE SUM(a) > 1", "Aggregate functions are not allowed in WHERE clause"},
      {"SELECT a FROM t WHERE * = 1", "* (all columns) symbol is not allowed in WHERE clause"},
      {"SELECT a FROM t JOIN u ON COUNT(*) > 1", "Aggregate functions are not allowed in JOIN clause"},
      {"SELECT a FROM t GROUP BY a HAVING a LIKE 'x'",
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in HAVING clause"},
      {"SELECT a FROM t GROUP BY a HAVING a = ?", "Parameters are not allowed in HAVING clause"},
      {"SELECT a FROM t WHERE b NOT IN (SELECT c FROM u",
       "Expected right parentheses for NOT IN operator, instead found '' in WHERE clause"},
      {"SELECT a FROM t JOIN u ON a IN (SELECT b FROM v)", "Sub-select queries are not allowed in JOIN clause"},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u;)",
       "Expected right parentheses for IN operator, instead found ';' in WHERE clause"},
  };
  // The text is added to each failure, as the compared values alone would not tell which row
  // failed.
  for (const TMessageCase& c : cases) EXPECT_EQ(PrepareError(c.text), c.message) << c.text;
}

TEST_F(SqlParseTest, AcceptedForms) {
  // Beyond the plain forms, these cover a quote doubled inside a string, table names in brackets
  // or in either kind of quotes, a join followed by a comma and another table, and unions mixing
  // bare and parenthesised parts with the ORDER BY after the last. The long row with HAVING gives
  // the options in the order the parser takes them: TOP, WITH LOCKS, ENCRYPTED WITH,
  // NOJOINOPTIMIZE. "Data\\Orders" holds a single backslash once C++ has read the literal.
  const char* texts[] = {
      "SELECT * FROM URLs",
      // The forms the application sends.
      "SELECT * FROM [Saved Pages] WHERE Name = 'O''Brien'",
      "SELECT Name, URL FROM [Saved Pages] WHERE Name = 'x'",
      "SELECT * FROM Cache ORDER BY PathField",
      "SELECT DISTINCT Folder FROM [Saved Pages] WHERE Kind = 'a'",
      "select [File Name], \"URL\" FROM [Cache] ORDER BY PathField",
      "SELECT DISTINCT FN FROM 'URL Table' WHERE URL = 'it''s' ORDER BY 1 DESC NOCASE",
      "SELECT ALL DISTINCT a FROM t",
      "SELECT a, COUNT(*) FROM t GROUP BY a HAVING SUM(b) > 1 TOP 5 WITH LOCKS ENCRYPTED WITH 'x' NOJOINOPTIMIZE",
      "SELECT a FROM t FULL",
      "SELECT a FROM MEMORY Data\\Orders o LEFT OUTER JOIN u ON o.a = u.a, v;",
      "(SELECT a FROM t) UNION ALL (SELECT a FROM u) UNION SELECT a FROM v ORDER BY 1 TOP 3",
      "SELECT a INTO MEMORY r FROM t WHERE b IN (SELECT c FROM u WHERE d IN (SELECT e FROM w)) AND f = ?",
  };
  for (const char* text : texts) EXPECT_EQ(PrepareError(text), "") << text;
}

// One text with nearly every clause, so that the parts are seen to land in their own lists without
// disturbing each other.
TEST_F(SqlParseTest, TreeOfASelect) {
  TQueryStatement statement(directory_);
  // The text holds a second statement after the ";". It must leave no trace in this tree: the
  // counts below cover the first statement alone.
  statement.Prepare(
      "SELECT ALL DISTINCT a AS x, t.b, SUM(c), d + 1 FROM \"Data/Sub/Orders.DAT\" t JOIN u ON t.a = u.a "
      "WHERE t.a IN (SELECT e FROM v) GROUP BY t.a ORDER BY 2 DESC TOP 4; SELECT 1 FROM w");
  TDataQuery& master = *statement.MasterQuery;
  EXPECT_EQ(statement.Kind, kKindSelect);
  // ALL written before DISTINCT does not cancel it.
  EXPECT_TRUE(master.Distinct);
  ASSERT_EQ(master.ResultFields.size(), 4u);
  EXPECT_EQ(master.ResultFields[0]->Alias, "x");
  // The alias was written with AS; the flag is there to tell such a name from one the parser took
  // from the column.
  EXPECT_FALSE(master.ResultFields[0]->AliasDerived);
  EXPECT_EQ(master.ResultFields[1]->TableName, "t");
  // No alias is written for t.b, so it takes the column's name without the table in front.
  EXPECT_EQ(master.ResultFields[1]->Alias, "b");
  EXPECT_EQ(master.ResultFields[2]->Aggregate, TAggregate::Sum);
  // For an aggregate of a plain column the argument becomes the column name, and the function is
  // kept apart in Aggregate.
  EXPECT_EQ(master.ResultFields[2]->ColumnName, "c");
  EXPECT_TRUE(master.ResultFields[3]->IsExpression);
  EXPECT_EQ(master.ResultFields[3]->ExpressionText, "d + 1");
  ASSERT_EQ(master.SourceTables.size(), 2u);
  EXPECT_EQ(master.SourceTables[0]->DirectoryName, "Data/Sub");
  EXPECT_EQ(master.SourceTables[0]->TableName, "Orders");
  EXPECT_EQ(master.SourceTables[0]->CorrelationName, "t");
  // Tables are numbered from 1 in the order they are named, so u, at index 1, has number 2.
  EXPECT_EQ(master.SourceTables[1]->Number, 2);
  ASSERT_EQ(master.JoinExpressions.size(), 1u);
  // A JOIN with no word in front of it is stored as kind 1.
  EXPECT_EQ(master.JoinExpressions[0]->Kind, 1);
  EXPECT_TRUE(master.HasWhere);
  // The master query is counted too: it stands at index 0 and the sub-select follows at index 1.
  EXPECT_EQ(statement.Queries.size(), 2u);  // the sub-select
  EXPECT_TRUE(statement.Queries[1]->IsSubSelect);
  ASSERT_EQ(master.GroupByFields.size(), 1u);
  EXPECT_EQ(master.GroupByFields[0]->TableName, "t");
  ASSERT_EQ(master.OrderByFields.size(), 1u);
  // A number in ORDER BY is kept as a position in the select list, counted from 1, so 2 means t.b
  // here.
  EXPECT_EQ(master.OrderByFields[0]->ColumnNumber, 2);
  EXPECT_TRUE(master.OrderByFields[0]->Descending);
  EXPECT_EQ(master.TopCount, 4);
}

// The edge cases of statements, their table names and their elements: each
// text either prepares (and its tree is checked) or fails with the message.
TEST_F(SqlParseTest, EdgeCases) {
  using TCheck = void (*)(const TQueryStatement&);
  // A row either names the message in `error` or leaves it null and may give a check of the tree.
  // TCheck is a plain function pointer, so the lambdas in the rows cannot capture anything and see
  // just the statement passed to them.
  struct TEdgeCase {
    const char* text;
    const char* error;  // null: the text prepares
    TCheck check;
  };
  const char* const kFirstWord =
      "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ''";
  // Two rows depend on how values are read. ORDER BY 99999999999 must stay above 65535, because
  // cut to 16 bits it would become 59391 and could pass for a real column number. In "SELECT a
  // FROM t AS u, u" the second table has no correlation name of its own, takes its table name u,
  // and so clashes with the first.
  const TEdgeCase cases[] = {
      // Empty texts and words that are names, not keywords.
      {"", kFirstWord, nullptr},
      {"  /* nothing */  ", kFirstWord, nullptr},
      {"\"SELECT\" a FROM t",
       "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'SELECT'", nullptr},
      {"sElEcT a fRoM t", nullptr, [](const TQueryStatement& s) { EXPECT_EQ(s.Kind, kKindSelect); }},
      // ALL and DISTINCT.
      {"SELECT DISTINCT ALL FROM t", nullptr,
       [](const TQueryStatement& s) {
         EXPECT_TRUE(s.MasterQuery->Distinct);
         // ALL is a keyword directly after SELECT, but once DISTINCT has been read it is a name
         // like any other.
         EXPECT_EQ(s.MasterQuery->ResultFields[0]->ColumnName, "ALL");  // a column after DISTINCT
       }},
      {"select all distinct a from t", nullptr, [](const TQueryStatement& s) { EXPECT_TRUE(s.MasterQuery->Distinct); }},
      // Aliases: a bare name is one, INTO and FROM never are.
      {"SELECT a b, c INTO r FROM t", nullptr,
       [](const TQueryStatement& s) {
         EXPECT_EQ(s.MasterQuery->ResultFields[0]->Alias, "b");
         // INTO ends the select list instead of becoming the alias, so c is named after itself.
         EXPECT_EQ(s.MasterQuery->ResultFields[1]->Alias, "c");
         // The name after INTO is stored as the query's own TableName, apart from its source
         // tables.
         EXPECT_EQ(s.MasterQuery->TableName, "r");
       }},
      // FULL is a correlation name unless a join stands before it.
      {"SELECT a FROM t FULL", nullptr,
       [](const TQueryStatement& s) { EXPECT_EQ(s.MasterQuery->SourceTables[0]->CorrelationName, "FULL"); }},
      {"SELECT a FROM t JOIN u ON t.a = u.a FULL",
       "Full outer joins are currently not supported in SQL SELECT statements", nullptr},
      // A correlation name equal to another table's name, table names differing.
      {"SELECT a FROM t AS u, u", "Duplicate table correlation name 'u' found in source tables", nullptr},
      // ORDER BY belongs after the last UNION part; TOP stands on both sides.
      {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u", "You cannot use an ORDER BY clause within a UNIONed query",
       nullptr},
      {"SELECT a FROM t TOP 2 UNION SELECT a FROM u ORDER BY 1 TOP 9", nullptr,
       [](const TQueryStatement& s) {
         EXPECT_EQ(s.MasterQuery->TopCount, 9);  // the union's TOP replaces the first
         // The ORDER BY stands after the last part in the text but belongs to the whole union, so
         // it is recorded on the master query.
         EXPECT_TRUE(s.MasterQuery->HasOrderBy);
         EXPECT_FALSE(s.MasterQuery->UnionAll);
         EXPECT_TRUE(s.Queries[1]->IsUnionPart);
         // Each part points back to the one before it; with two parts that is the master query
         // itself.
         EXPECT_EQ(s.Queries[1]->UnionPrevious, s.MasterQuery);
       }},
      // Options only in their order; an option out of order ends the statement.
      {"SELECT a FROM t WITH LOCKS TOP 3", "End of SELECT statement expected, instead found 'TOP'", nullptr},
      {"SELECT a FROM t ENCRYPTED WITH '' NOJOINOPTIMIZE", nullptr,
       [](const TQueryStatement& s) {
         // That the clause was written is recorded apart from whether it encrypts, so the two
         // flags can differ.
         EXPECT_TRUE(s.MasterQuery->EncryptionGiven);
         EXPECT_FALSE(s.MasterQuery->Encrypted);  // an empty password encrypts nothing
         EXPECT_TRUE(s.MasterQuery->NoJoinOptimize);
       }},
      // A sub-select ends at its ")": a ";" inside belongs to no statement.
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u;)",
       "Expected right parentheses for IN operator, instead found ';' in WHERE clause", nullptr},
      // Names are checked for meaning later, not here.
      {"SELECT nosuch FROM t GROUP BY other ORDER BY 7", nullptr, nullptr},
      // Table names: folders, ".DAT", MEMORY.
      {"SELECT a FROM \"Data/Sub/Orders.DAT\"", nullptr,
       [](const TQueryStatement& s) {
         const TSourceTable& table = *s.MasterQuery->SourceTables[0];
         EXPECT_EQ(table.DirectoryName, "Data/Sub");  // no trailing delimiter
         EXPECT_EQ(table.TableName, "Orders");
         // With no correlation name written, the bare table name serves, without folder and
         // extension.
         EXPECT_EQ(table.CorrelationName, "Orders");
       }},
      {"SELECT a FROM MEMORY \"Data/Orders.DAT\"", nullptr,
       [](const TQueryStatement& s) {
         // MEMORY overrides the written folder: "Data" is dropped and the fixed directory name
         // takes its place.
         EXPECT_EQ(s.MasterQuery->SourceTables[0]->DirectoryName, "Memory");
         EXPECT_EQ(s.MasterQuery->SourceTables[0]->TableName, "Orders");
       }},
      {"SELECT a FROM Data\\Orders", nullptr,
       [](const TQueryStatement& s) {
         EXPECT_EQ(s.MasterQuery->SourceTables[0]->DirectoryName, "Data");
         // The folder is cut from an unquoted name as well, and before the correlation name is
         // derived from it.
         EXPECT_EQ(s.MasterQuery->SourceTables[0]->CorrelationName, "Orders");
       }},
      {"SELECT a INTO MEMORY r FROM t", nullptr,
       [](const TQueryStatement& s) {
         EXPECT_TRUE(s.MasterQuery->InMemory);
         EXPECT_EQ(s.MasterQuery->TableName, "r");
         // The loop below asks every statement for a live result; a query with INTO writes a
         // result table, and the request is not carried over to it.
         EXPECT_FALSE(s.MasterQuery->RequestLive);
       }},
      // Column numbers kept whole.
      {"SELECT a FROM t ORDER BY 99999999999", nullptr,
       [](const TQueryStatement& s) { EXPECT_GT(s.MasterQuery->OrderByFields[0]->ColumnNumber, 65535); }},
      // Select items and clauses.
      {"SELECT SUM(SUM(x)) FROM t", "Aggregate functions cannot be nested", nullptr},
      {"SELECT 1 + SUM(x) FROM t", "Aggregate functions cannot be used within expressions", nullptr},
      {"SELECT a FROM t WHERE;", "WHERE clause is empty", nullptr},
      {"SELECT COUNT(*), AVG(a + 1) FROM t", nullptr,
       [](const TQueryStatement& s) {
         const TDataQuery& q = *s.MasterQuery;
         // The "*" of COUNT(*) is kept as the column name of that item. It does not mean all
         // columns, which is why SelectAll is expected to be false further down.
         EXPECT_EQ(q.ResultFields[0]->ColumnName, "*");
         EXPECT_EQ(q.ResultFields[0]->Alias, "");  // an aggregate is named later
         EXPECT_FALSE(q.ResultFields[0]->IsExpression);
         // The argument a + 1 is what makes this item an expression; COUNT(*) above has none.
         EXPECT_TRUE(q.ResultFields[1]->IsExpression);
         EXPECT_TRUE(q.HasAverage);
         EXPECT_TRUE(q.HasExpressionColumns);
         EXPECT_FALSE(q.SelectAll);
       }},
  };
  for (const TEdgeCase& c : cases) {
    TQueryStatement statement(directory_);
    // Set before Prepare, so that the rows can show which statements give up the live result.
    statement.RequestLive = true;
    if (c.error != nullptr) {
      // Failing texts go through PrepareError, which parses in a statement of its own and checks
      // the error code as well.
      EXPECT_EQ(PrepareError(c.text), c.error) << c.text;
      continue;
    }
    EXPECT_NO_THROW(statement.Prepare(c.text)) << c.text;
    // A row may leave the check out when it is enough that the text prepares, as the one with
    // unknown column names does.
    if (c.check != nullptr) c.check(statement);
  }
}

TEST_F(SqlParseTest, TablesOfTableNameFunctionsAreNoSourceTables) {
  TQueryStatement statement(directory_);
  statement.Prepare("SELECT *, LASTAUTOINC('Data/Orders.DAT') FROM t");
  TDataQuery& query = *statement.MasterQuery;
  // The call is the second select item, after "*", and is itself the root of that item's
  // expression.
  vt::tables::TExpToken& call = *query.ResultFields[1]->Expression;
  // The query is passed in so that the check can add the table named in the call to it; the token
  // then points at that table.
  vt::tables::CheckExpression(vt::tables::VTDB_SQLPARSE, "", "", false, false, {}, &query, nullptr, &call,
                              "source column expression");
  ASSERT_EQ(query.SourceTables.size(), 1u);  // "*" still means t alone
  ASSERT_EQ(query.FunctionTables.size(), 1u);
  // The string argument is split like a name in FROM: the folder goes to DirectoryName and ".DAT"
  // is cut.
  EXPECT_EQ(query.FunctionTables[0]->TableName, "Orders");
  EXPECT_EQ(query.FunctionTables[0]->DirectoryName, "Data");
  // The token merely borrows the pointer; the table is owned by the query's FunctionTables, so the
  // query has to outlive any use of the token's cursor.
  EXPECT_EQ(call.Cursor, query.FunctionTables[0].get());
}

// Three ways to nest without end: a chain of unions, unions with parenthesised parts, and
// sub-selects inside each other. Each must end in an ordinary parse error from a depth limit
// rather than run the call stack out.
TEST_F(SqlParseTest, DeepNestingFailsCleanly) {
  std::string unions = "SELECT a FROM t";
  // Without a single parenthesis this still counts as nesting, so a long flat chain of unions
  // meets the same limit.
  for (int i = 0; i < 100000; ++i) unions += " UNION SELECT a FROM t";
  std::string parenthesised = "SELECT a FROM t";
  for (int i = 0; i < 300; ++i) parenthesised += " UNION (SELECT a FROM t)";
  // The parentheses are never closed. The depth error has to come first, before the parser could
  // miss a ")".
  std::string inSelects = "SELECT a FROM t WHERE a IN (";
  for (int i = 0; i < 5000; ++i) inSelects += "SELECT a FROM t WHERE a IN (";
  const std::pair<std::string, const char*> cases[] = {
      {unions, "Expression nested too deeply in SQL statement"},
      {parenthesised, "Expression nested too deeply in SQL statement"},
      // Raised while the WHERE clause around the sub-select is read.
      {inSelects, "Expression nested too deeply in WHERE clause"},
  };
  // The label is cut to 40 characters because the texts are huge: the first adds 22 characters
  // 100000 times, over two million in all.
  for (const auto& [text, message] : cases) EXPECT_EQ(PrepareError(text), message) << text.substr(0, 40);
}

}  // namespace
}  // namespace vt::sql
