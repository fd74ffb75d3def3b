/*
 * Checks how SQL statements are validated and prepared, using small tables that the fixture makes
 * again for each test. SELECT statements go in as text through the base fixture's helpers and are
 * judged by their error text, rows, column names or result types. INSERT, UPDATE and DELETE
 * queries are put together record by record through Build and then prepared directly. Build
 * replaces the fixture's statement each time, so a query has to be examined before the next one is
 * built.
 */
#include <gtest/gtest.h>

#include <string>

#include "tables/sql/sql_test_support.h"

namespace vt::sql::testing {
namespace {

using namespace vt::tables;

// T1 and T2 share a column A; TB holds a memo; TD a date.
class QueryChecksTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // B holds 'x' twice, so grouping by it merges rows 1 and 3, and the NULL in C puts a null into
    // the aggregates of that group.
    MakeTable("T1", {Field("A", kFieldTypeInteger), Field("B", kFieldTypeString, 10), Field("C", kFieldTypeSmallInt)},
              {{"1", "x", "10"}, {"2", "y", "20"}, {"3", "x", "NULL"}});
    // Keys 1 and 3 also occur in T1 while 4 does not, so an inner join on A gives two rows.
    MakeTable("T2", {Field("A", kFieldTypeInteger), Field("D", kFieldTypeString, 10)},
              {{"1", "one"}, {"3", "three"}, {"4", "four"}});
    MakeTable("TB", {Field("M", kFieldTypeBlob, 0, kSubTypeMemo), Field("Q", kFieldTypeInteger)}, {{"NULL", "1"}});
    MakeTable("TD", {Field("DT", kFieldTypeDate)}, {});
  }
};

// Joins `count` copies with a comma and a blank: "1" and 3 give "1, 1, 1", and a count of 0 gives
// an empty string.
std::string Repeated(const std::string& item, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : ", ") + item;
  return text;
}

TEST_F(QueryChecksTest, EveryCheckMessage) {
  struct TCase {
    std::string statement;
    std::string message;
  };
  // The limits are crossed narrowly: 342 stars over the three columns of T1 expand to 1026
  // columns, where 341 would give 1023 and stay within 1024; the ORDER BY and GROUP BY lists hold
  // 1025 items. Texts are compared exactly, so the doubled blanks in the UNION messages count.
  const TCase cases[] = {
      {"SELECT * AS x FROM T1", "Invalid use of column correlation name 'x' for '*' specified in source columns"},
      {"SELECT Z.* FROM T1", "Invalid column name '*' or table correlation name 'Z' specified in source columns"},
      {"SELECT " + Repeated("*", 342) + " FROM T1", "Maximum number of columns (1024) in result set exceeded"},
      {"SELECT A, SUM(C) FROM T1", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
      {"SELECT T1.*, COUNT(*) FROM T1",
       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
      {"SELECT A FROM T1 HAVING A > 1", "A GROUP BY clause must exist in order to use the HAVING clause"},
      {"SELECT B, SUM(C) FROM T1 GROUP BY B HAVING MAX(C) > 5",
       "Expression in HAVING clause not found in source columns"},
      {"SELECT B, SUM(C) FROM T1 GROUP BY B HAVING SUM(C)", "HAVING clause must be a boolean expression"},
      {"SELECT A FROM T1 WHERE A + 1", "WHERE or JOIN clause must be a boolean expression"},
      {"SELECT A FROM T1 ORDER BY " + Repeated("1", 1025),
       "Maximum number of columns (1024) in ORDER BY clause exceeded"},
      {"SELECT A FROM T1 ORDER BY 0", "Invalid column number '0' specified in ORDER BY clause"},
      {"SELECT A FROM T1 ORDER BY 2", "Invalid column number '2' specified in ORDER BY clause"},
      {"SELECT A FROM T1 ORDER BY Z",
       "Invalid column name 'Z' or table correlation name '' specified in ORDER BY clause"},
      {"SELECT B, SUM(C) FROM T1 GROUP BY " + Repeated("1", 1025),
       "Maximum number of columns (1024) in GROUP BY clause exceeded"},
      {"SELECT B, SUM(C) FROM T1 GROUP BY 3", "Invalid column number '3' specified in GROUP BY clause"},
      {"SELECT B, SUM(C) FROM T1 GROUP BY Z",
       "Invalid column name 'Z' or table correlation name '' specified in GROUP BY clause"},
      {"SELECT M, COUNT(*) FROM TB GROUP BY M", "Invalid BLOB column 'M' specified in GROUP BY clause"},
      {"SELECT DISTINCT M FROM TB", "Invalid BLOB column 'M' specified in DISTINCT clause"},
      {"SELECT A FROM T1 UNION SELECT A, D FROM T2",
       "The number of columns  in the UNION query must match the  number of columns in the master query"},
      {"SELECT A FROM T1 UNION ALL SELECT A, D FROM T2",
       "The number of columns  in the UNION ALL query must match the  number of columns in the master query"},
      {"SELECT A FROM T1 UNION SELECT D FROM T2",
       "Type mismatch between column expression 'D' in the UNION query and column expression 'A' in the master "
       "query"},
      {"SELECT * FROM T1, T1", "Duplicate table correlation name 'T1' found in source tables"},
  };
  // The failure output shows only the first 80 characters, because a list of 1025 items alone is
  // 3073 characters long.
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf(c.statement), c.message) << c.statement.substr(0, 80);
}

TEST_F(QueryChecksTest, BindingNamingAndTypes) {
  // A column in two tables binds to the first of FROM without a message.
  EXPECT_EQ(Run("SELECT A, D FROM T2, T1 WHERE T2.A = T1.A"), (TRows{{"1", "one"}, {"3", "three"}}));
  // Result names: t1.a and t2.a, "*" over two tables, aggregates, aliases.
  Run("SELECT T1.A, T2.A FROM T1, T2");
  // Of two columns selected by name, the earlier one gets the suffix and the last keeps the plain
  // name; the expansion of "*" below has it the other way round.
  EXPECT_EQ(Columns(), (std::vector<std::string>{"A_1", "A"}));
  // Without a join condition each of the 3 rows of T1 pairs with each of the 3 rows of T2.
  EXPECT_EQ(Run("SELECT * FROM T1, T2").size(), 9u);
  EXPECT_EQ(Columns(), (std::vector<std::string>{"A", "B", "C", "A_1", "D"}));
  Run("SELECT COUNT(*), SUM(C), AVG(A), 1 + 2, MAX(A + 1) FROM T1");
  // A plain column or "*" appears in the aggregate's name, but a computed argument such as A + 1
  // is shown as "Expr".
  EXPECT_EQ(Columns(),
            (std::vector<std::string>{"Count Of *", "Sum Of C", "Average Of A", "Expression", "Max Of Expr"}));
  // The alias has 40 characters and is cut at the front to 30, so its ending survives.
  Run("SELECT A AS " + std::string(35, 'n') + "abcde FROM T1");
  EXPECT_EQ(Columns(), (std::vector<std::string>{std::string(25, 'n') + "abcde"}));
  // Result types of the aggregates.
  Prepare("SELECT SUM(A), SUM(C), AVG(A), COUNT(B) FROM T1");
  const auto& fields = Master().ResultFields;
  // SUM widens its argument, Integer to LargeInt and SmallInt to Integer, while COUNT gives
  // Integer even over the string column B.
  EXPECT_EQ(fields[0]->ResultDataType, kFieldTypeLargeInt);
  EXPECT_EQ(fields[1]->ResultDataType, kFieldTypeInteger);
  EXPECT_EQ(fields[2]->ResultDataType, kFieldTypeFloat);
  EXPECT_EQ(fields[3]->ResultDataType, kFieldTypeInteger);
  // COUNT(*) alone is not expanded; DISTINCT with GROUP BY is dropped.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM T1"), (TRows{{"3"}}));
  EXPECT_EQ(Run("SELECT DISTINCT B, COUNT(*) FROM T1 GROUP BY B"), (TRows{{"x", "2"}, {"y", "1"}}));
  EXPECT_FALSE(Master().Distinct);
  // HAVING over a selected aggregate.
  EXPECT_EQ(Run("SELECT B, SUM(C) FROM T1 GROUP BY B HAVING SUM(C) > 15"), (TRows{{"y", "20"}}));
}

TEST_F(QueryChecksTest, WideStringExpressionIsCutTo250) {
  MakeTable("TW", {Field("W", kFieldTypeString, 200)}, {{std::string(200, 'w')}});
  // The operands are 200 characters each, so the full result would be 400; the value is cut
  // without an error.
  TRows rows = Run("SELECT W || W FROM TW");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::string(250, 'w'));
}

// The statement parsers of INSERT and UPDATE come later: these queries are
// built as the parser would fill them, then prepared.
class DataChangeChecksTest : public QueryChecksTest {
 protected:
  // Starts a new statement and fills its master query with one source table, the columns and the
  // parsed values. Use the returned reference only until the next call, which replaces the
  // statement.
  TPreparedQuery& Build(uint8_t kind, const std::string& table, const std::vector<std::string>& columns,
                        const std::vector<std::string>& values) {
    cursor_ = nullptr;
    statement_ = std::make_unique<TQueryStatement>(*directory_, MakePreparedQuery);
    // The cast relies on MakePreparedQuery, passed to the statement above, creating the master
    // query.
    auto& query = static_cast<TPreparedQuery&>(*statement_->MasterQuery);
    query.Kind = kind;
    query.AddSourceTable().SetTableName(table);
    for (const std::string& column : columns) {
      auto field = std::make_unique<TUpdateField>(&query);
      field->ColumnName = column;
      query.UpdateFields.push_back(std::move(field));
    }
    for (const std::string& text : values) {
      auto value = std::make_unique<TUpdateValue>(&query);
      // The statement has one parser for all values, so each text is loaded anew and its first
      // token fetched before ReadUpdateValue reads from it.
      statement_->Parser().SetText(text);
      statement_->Parser().NextToken();
      query.ReadUpdateValue(*value);
      query.UpdateValues.push_back(std::move(value));
    }
    return query;
  }
  // Gives an empty string when Prepare succeeds, which is how the cases below mark valid input;
  // exceptions other than engine errors pass through and fail the test.
  std::string PrepareError(TPreparedQuery& query) {
    try {
      query.Prepare();
    } catch (const EVTDBEngineError& error) {
      return Message(error);
    }
    return "";
  }
};

TEST_F(DataChangeChecksTest, TargetColumnAndValueMessages) {
  struct TCase {
    uint8_t kind;
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> values;
    std::string message;
  };
  // "*" is refused as an UPDATE column but stands for all three columns of T1 in an INSERT, so two
  // values are too few and three fit.
  const TCase cases[] = {
      {kKindUpdate,
       "T1",
       {"Z"},
       {"1"},
       "Invalid column name 'Z' or table correlation name '' specified in table columns"},
      {kKindUpdate,
       "T1",
       {"*"},
       {"1"},
       "Invalid column name '*' or table correlation name '' specified in table columns"},
      {kKindInsert, "T1", {"*"}, {"1", "'a'"}, "The number of values must match the number of table columns"},
      {kKindUpdate,
       "TD",
       {"DT"},
       {"'nodate'"},
       "Date, time, or timestamp expression expected, instead found 'nodate' in update values"},
      {kKindUpdate, "T1", {"A"}, {"'abc'"}, "Type mismatch between column 'A' and constant 'abc' in update values"},
      {kKindInsert, "T1", {"*"}, {"1", "'a'", "2"}, ""},
      {kKindUpdate, "TD", {"DT"}, {"'2024-02-29'"}, ""},
  };
  for (const TCase& c : cases) {
    TPreparedQuery& query = Build(c.kind, c.table, c.columns, c.values);
    EXPECT_EQ(PrepareError(query), c.message) << c.columns.front() << " " << c.values.front();
  }
  // DELETE FROM T1 RIGHT OUTER JOIN T2 ON T1.A = T2.A
  TPreparedQuery& remove = Build(kKindDelete, "T1", {}, {});
  remove.AddSourceTable().SetTableName("T2");
  auto join = std::make_unique<TJoinExpression>(&remove);
  join->Kind = 3;
  // The join borrows the entry of T2, which is the last source table only because it was added
  // just before.
  join->Table = remove.SourceTables.back().get();
  statement_->Parser().SetText("T1.A = T2.A");
  statement_->Parser().NextToken();
  join->Condition = remove.ReadJoinExpression();
  remove.JoinExpressions.push_back(std::move(join));
  EXPECT_EQ(PrepareError(remove),
            "Internal join error - table correlation name \"T1\" cannot be the target of a RIGHT OUTER JOIN");

  TPreparedQuery& insert = Build(kKindInsert, "T1", {"*"}, {"1", "'a'", "2"});
  insert.Prepare();
  // Prepare has replaced the single "*" with the columns A, B and C in table order.
  ASSERT_EQ(insert.UpdateFields.size(), 3u);
  EXPECT_EQ(insert.UpdateFields[2]->ColumnName, "C");
  TPreparedQuery& update = Build(kKindUpdate, "TD", {"DT"}, {"'2024-02-29'"});
  update.Prepare();
  // The quoted text has become a date constant, taking the type of its target column DT.
  EXPECT_EQ(update.UpdateValues[0]->Value->DataType, kFieldTypeDate);
}

}  // namespace
}  // namespace vt::sql::testing
