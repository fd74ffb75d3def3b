// The grammars of INSERT, UPDATE and DELETE: every message once, and the
// trees the accepted forms leave.
#include <gtest/gtest.h>

#include <string>

#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/sql/query_statement.h"

namespace vt::sql {
namespace {

using vt::tables::EVTDBEngineError;
using vt::tables::TDataDirectory;
using vt::tables::TDataSession;

// Checks how the texts of INSERT, UPDATE and DELETE are parsed, without running them. A refused
// text goes through the fixture's helper, which turns the engine error into its message for an
// exact comparison. An accepted text is prepared on a statement of its own, and the test then
// reads the query tree that the statement holds. The fixture supplies a session and a named
// directory but creates no tables, so names such as t and u stand for nothing on disk.
class ChangeParseTest : public ::testing::Test {
 protected:
  ChangeParseTest() : directory_(session_) { directory_.SetNames("Main", "/db/main/"); }

  // Returns the error's context message, or an empty string when the text is accepted, so
  // comparing with "" tells refusal from success. An exception of another type is not caught here
  // and fails the test.
  std::string PrepareError(const std::string& text) {
    TQueryStatement statement(directory_);
    try {
      statement.Prepare(text);
    } catch (const EVTDBEngineError& error) {
      // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
      // returning a string cannot do.
      EXPECT_EQ(error.ErrorCode(), vt::tables::VTDB_SQLPARSE) << text;
      return error.ContextMessage();
    }
    return "";
  }

  // Must stay declared before `directory_`: members are built in declaration order, and the
  // directory's constructor takes the session. Destruction runs the other way, so the directory
  // goes first.
  TDataSession session_;
  TDataDirectory directory_;
};

TEST_F(ChangeParseTest, EveryMessageWhole) {
  struct TCase {
    const char* text;
    const char* message;
  };
  // Each text goes wrong at one point, and the quoted part of a message is the token met there,
  // empty when the text has ended. In "UPDATE t a = 1" the `a` passes as a correlation name, so
  // the complaint is about '='. 2147483648 is one more than a signed 32-bit integer holds. The
  // FROM cases show that the first table must repeat the target's correlation name and MEMORY mark
  // too, not just its name.
  const TCase cases[] = {
      {"INSERT t VALUES (1)", "INTO keyword expected, instead found 't'"},
      {"INSERT INTO 5 VALUES (1)", "Table name expected after INTO clause, instead found '5'"},
      {"INSERT INTO MEMORY 5 VALUES (1)", "Table name expected after INTO keyword, instead found '5'"},
      {"INSERT INTO d\\ 5 VALUES (1)", "Table name expected after INTO keyword, instead found '5'"},
      {"INSERT INTO t (a, b VALUES (1)",
       "Right parentheses expected after list of table columns, instead found 'VALUES'"},
      {"INSERT INTO t VALUES 1", "Left parentheses expected after VALUES keyword, instead found '1'"},
      {"INSERT INTO t VALUES (1, 2", "Right parentheses expected after list of values, instead found ''"},
      {"INSERT INTO t AS x VALUES (1)", "VALUES or SELECT  keyword expected, instead found 'x'"},
      {"INSERT INTO t (SELECT a FROM u", "Right parentheses expected after SELECT statement, instead found ''"},
      {"INSERT INTO t ()", "Table column name is empty"},
      {"INSERT INTO t VALUES (1, )", "Value expression is empty"},
      {"INSERT INTO t VALUES (1) COMMIT",
       "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found ''"},
      {"INSERT INTO t VALUES (1) NOJOINOPTIMIZE", "End of INSERT statement expected, instead found 'NOJOINOPTIMIZE'"},
      {"UPDATE 5 SET a = 1", "Table name expected, instead found '5'"},
      {"UPDATE MEMORY 5 SET a = 1", "Table name expected, instead found '5'"},
      {"UPDATE d\\ 5 SET a = 1", "Table name expected, instead found '5'"},
      {"UPDATE t AS 5 SET a = 1", "Symbol or string expected after AS keyword, instead found '5'"},
      {"UPDATE t a = 1", "SET keyword expected, instead found '='"},
      {"UPDATE t SET a 1", "Assignment (=) operator expected after column name, instead found '1'"},
      {"UPDATE t SET , a = 1", "Table column name is empty"},
      {"UPDATE t SET a = ", "Value expression is empty"},
      {"UPDATE t SET a = 1 FROM u, t",
       "The first source table specified in FROM clause must match the table being "
       "updated in the UPDATE statement"},
      {"UPDATE t SET a = 1 FROM MEMORY t",
       "The first source table specified in FROM clause must match the table "
       "being updated in the UPDATE statement"},
      {"UPDATE t x SET a = 1 FROM t y",
       "The first source table specified in FROM clause must match the table being "
       "updated in the UPDATE statement"},
      {"UPDATE t x SET a = 1 FROM t",
       "The first source table specified in FROM clause must match the table being "
       "updated in the UPDATE statement"},
      {"UPDATE t SET a = 1 FROM 5", "Table name expected after FROM keyword, instead found '5'"},
      {"UPDATE t SET a = 1 FROM t, 5", "Table name expected after FROM keyword, instead found '5'"},
      {"UPDATE t SET a = 1 FROM t, u T", "Duplicate table correlation name 'T' found in source tables"},
      {"DELETE t", "FROM keyword expected, instead found 't'"},
      {"DELETE FROM 5", "Table name expected after FROM keyword, instead found '5'"},
      {"DELETE FROM t WHERE a = 1 NOJOINOPTIMIZE COMMIT FLUSH",
       "End of DELETE statement expected, instead found 'COMMIT'"},
      {"DELETE FROM t COMMIT INTERVAL x", "Integer value expected after INTERVAL keyword, instead found 'x'"},
      {"DELETE FROM t COMMIT INTERVAL 2147483648",
       "Integer value expected after INTERVAL keyword, instead found '2147483648'"},
      {"DELETE FROM t COMMIT INTERVAL 99999999999999999999",
       "Integer value expected after INTERVAL keyword, instead found '99999999999999999999'"},
      {"DELETE FROM t x NOAUTOINC", "End of DELETE statement expected, instead found 'NOAUTOINC'"},
  };
  // The comparison is exact, spacing and letter case included. A failed case does not stop the
  // loop, and the streamed text tells which one it was.
  for (const TCase& test : cases) EXPECT_EQ(PrepareError(test.text), test.message) << test.text;
}

TEST_F(ChangeParseTest, InsertTrees) {
  {
    TQueryStatement s(directory_);
    s.Prepare("INSERT INTO t VALUES (1, 'a')");
    const TDataQuery& q = *s.MasterQuery;
    EXPECT_EQ(s.Kind, kKindInsert);
    EXPECT_TRUE(q.RequestLive);
    // Without a column list a single "*" entry stands for the columns, so at this stage the number
    // of fields need not equal the number of values.
    ASSERT_EQ(q.UpdateFields.size(), 1u);
    EXPECT_EQ(q.UpdateFields[0]->ColumnName, "*");
    ASSERT_EQ(q.UpdateValues.size(), 2u);
    // The text is kept as written, quotes included; `StoreValue` takes it for its type mismatch
    // message.
    EXPECT_EQ(q.UpdateValues[1]->ValueText, "'a'");
    EXPECT_EQ(q.SourceTables[0]->Number, 1);
    EXPECT_FALSE(q.InsertSelect);
  }
  {
    TQueryStatement s(directory_);
    s.Prepare("INSERT INTO MEMORY d\\t x ('Name', \"Other\", c) VALUES (?, 2, 3) NOAUTOINC COMMIT INTERVAL 0");
    const TDataQuery& q = *s.MasterQuery;
    EXPECT_TRUE(q.SourceTables[0]->InMemory);
    EXPECT_EQ(q.SourceTables[0]->TableName, "t");
    EXPECT_EQ(q.SourceTables[0]->CorrelationName, "x");
    ASSERT_EQ(q.UpdateFields.size(), 3u);
    EXPECT_EQ(q.UpdateFields[0]->ColumnName, "Name");  // a quoted string names the column
    EXPECT_EQ(q.UpdateFields[1]->ColumnName, "Other");
    EXPECT_TRUE(q.NoAutoInc);
    // The flag is kept apart from the number because `TCommitRule::Start` computes an interval of
    // its own when none was given.
    EXPECT_TRUE(q.CommitIntervalGiven);  // 0 is accepted: no intermediate commits
    EXPECT_EQ(q.CommitInterval, 0);
  }
  // The three INSERT ... SELECT forms; the SELECT's tables take neither
  // NOAUTOINC nor COMMIT as correlation names.
  for (const char* text : {"INSERT INTO t SELECT a, b FROM u NOAUTOINC COMMIT FLUSH",
                           "INSERT INTO t (SELECT a, b FROM u) NOAUTOINC COMMIT FLUSH",
                           "INSERT INTO t (a, b) SELECT a, b FROM u NOAUTOINC COMMIT FLUSH"}) {
    TQueryStatement s(directory_);
    s.Prepare(text);
    const TDataQuery& q = *s.MasterQuery;
    EXPECT_TRUE(q.InsertSelect) << text;
    ASSERT_NE(q.InsertQuery, nullptr);
    EXPECT_TRUE(q.InsertQuery->IsSubSelect);
    // With no alias the correlation name is the table's own name; an option word taken as an alias
    // would show up here.
    EXPECT_EQ(q.InsertQuery->SourceTables[0]->CorrelationName, "u") << text;
    EXPECT_EQ(q.InsertQuery->ResultFields.size(), 2u);
    // The trailing options land on the outer INSERT's query, not on the SELECT's.
    EXPECT_TRUE(q.NoAutoInc);
    EXPECT_TRUE(q.CommitFlush);
    EXPECT_FALSE(q.CommitIntervalGiven);
    // The values come from the SELECT's result columns, which `ExecuteInsertSelect` pairs with the
    // target columns by position.
    EXPECT_TRUE(q.UpdateValues.empty());
  }
}

TEST_F(ChangeParseTest, UpdateAndDeleteTrees) {
  {
    TQueryStatement s(directory_);
    s.Prepare(
        "UPDATE t x SET a = b, 'c d' = ? FROM t x, u JOIN v ON u.k = v.k WHERE x.k = u.k "
        "NOAUTOINC COMMIT INTERVAL 100 FLUSH NOJOINOPTIMIZE");
    const TDataQuery& q = *s.MasterQuery;
    EXPECT_EQ(s.Kind, kKindUpdate);
    ASSERT_EQ(q.SourceTables.size(), 3u);  // the repeated target adds none
    // Numbers start at 1 with the target and run on through comma and JOIN tables alike: t is 1, u
    // is 2, v is 3.
    EXPECT_EQ(q.SourceTables[1]->Number, 2);
    EXPECT_EQ(q.SourceTables[2]->Number, 3);
    EXPECT_TRUE(q.HasJoins);
    // One entry, from the ON condition; x.k = u.k belongs to WHERE and is not counted here.
    EXPECT_EQ(q.JoinExpressions.size(), 1u);
    ASSERT_EQ(q.UpdateFields.size(), 2u);
    EXPECT_EQ(q.UpdateFields[1]->ColumnName, "c d");
    EXPECT_EQ(q.UpdateValues[1]->ValueText, "?");
    EXPECT_TRUE(q.HasWhere);
    EXPECT_TRUE(q.NoAutoInc);
    EXPECT_EQ(q.CommitInterval, 100);
    EXPECT_TRUE(q.CommitFlush);
    EXPECT_TRUE(q.NoJoinOptimize);
  }
  {
    TQueryStatement s(directory_);
    // Keywords and table names match whatever their case: `t` in FROM repeats the target `T`,
    // leaving one source table.
    s.Prepare("update T set a = 1 from t where a = 2 commit flush");
    EXPECT_EQ(s.MasterQuery->SourceTables.size(), 1u);
    EXPECT_TRUE(s.MasterQuery->CommitFlush);
  }
  // A "?" where the SET column stands fails in the expression parser.
  EXPECT_NE(PrepareError("UPDATE t SET ? = 1"), "");
  {
    TQueryStatement s(directory_);
    s.Prepare("DELETE FROM t, u WHERE t.a = u.a COMMIT INTERVAL 5 NOJOINOPTIMIZE;");
    const TDataQuery& q = *s.MasterQuery;
    EXPECT_EQ(s.Kind, kKindDelete);
    ASSERT_EQ(q.SourceTables.size(), 2u);
    // A comma list counts as a join even without the JOIN keyword.
    EXPECT_TRUE(q.HasJoins);
    EXPECT_EQ(q.CommitInterval, 5);
    EXPECT_TRUE(q.NoJoinOptimize);
    EXPECT_TRUE(q.RequestLive);
  }
}

}  // namespace
}  // namespace vt::sql
