// The query component over real tables: statements prepared, checked and
// run by this layer through the registered factory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/components/vtdb_query.h"
#include "tables/components/vtdb_session.h"
#include "tables/dataset/database_error.h"
#include "tables/errors/engine_error.h"
#include "tables/sql/sql_test_support.h"

namespace vt::sql {
namespace {

using namespace vt::tables;
using testing::Field;
using testing::SqlTest;
using testing::TRows;

// Runs SQL through the query component against a table Files of four rows that is built anew for
// each test, with this layer's statement factory registered in place of the previous one. A test
// gets its component from Query, sets parameters, opens or executes it, then reads the open result
// through Rows or the stored table through Run. Several tests follow one prepared statement over
// repeated runs and failures to see when it stays prepared. TearDown frees the component before it
// puts the old factory back.
class ComponentQueryTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // Read before RegisterQueryStatements replaces it; the other way round the old factory would
    // be lost.
    previous_ = RegisteredQueryStatementFactory();
    RegisterQueryStatements();
    // The stored order follows neither NAME nor SIZE, so a sorted result cannot come out right by
    // chance.
    MakeTable(
        "Files",
        {Field("NAME", kFieldTypeString, 20), Field("SIZE", kFieldTypeInteger), Field("KIND", kFieldTypeString, 10)},
        {{"b.jpg", "30", "image"}, {"a.png", "10", "image"}, {"c.txt", "20", "text"}, {"d.gif", "40", "image"}});
  }
  // The component is destroyed while its factory is still registered and the session still active;
  // the base class, set up first, is torn down last.
  void TearDown() override {
    query_.reset();
    RegisterQueryStatementFactory(previous_);
    DefaultSession().SetActive(false);
    SqlTest::TearDown();
  }
  // Each call destroys the component of the call before, so an older reference must not be used
  // after it.
  TVTDBQuery& Query(const std::string& sql) {
    query_ = std::make_unique<TVTDBQuery>(nullptr);
    query_->SetDatabaseName(Home());
    query_->SQL().Add(sql);
    return *query_;
  }
  // The rows of the open query from its first, each field as text.
  static TRows Rows(TVTDBQuery& query, const std::vector<std::string>& fields) {
    TRows rows;
    query.First();
    // A Next that never reached the end would stop after 100 rows and fail the comparison instead
    // of hanging the test.
    for (int guard = 0; !query.Eof() && guard < 100; ++guard) {
      std::vector<std::string> row;
      for (const std::string& field : fields) row.push_back(query.FieldByName(field)->AsString());
      rows.push_back(row);
      query.Next();
    }
    return rows;
  }
  // Gives VTDB_NONE and an empty text when nothing is raised, so a test that expects an error
  // fails on the code. Exceptions of other types pass through.
  template <typename TAction>
  static std::pair<TErrorCode, std::string> EngineErrorOf(TAction action) {
    try {
      action();
    } catch (const EVTDBEngineError& error) {
      return {error.ErrorCode(), Message(error)};
    }
    return {VTDB_NONE, ""};
  }

  TQueryStatementFactory previous_ = nullptr;
  std::unique_ptr<TVTDBQuery> query_;
};

TEST_F(ComponentQueryTest, SelectWithNamedParametersGivesItsRows) {
  TVTDBQuery& query = Query("SELECT NAME, SIZE FROM Files WHERE KIND = :kind AND SIZE > :least");
  ASSERT_EQ(query.ParamCount(), 2);
  query.ParamByName("kind").SetAsString("image");
  query.ParamByName("least").SetAsInteger(15);
  query.Open();
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(Rows(query, {"NAME", "SIZE"}), (TRows{{"b.jpg", "30"}, {"d.gif", "40"}}));
  // New values run the same prepared text again.
  query.Close();
  // The parameter kind keeps "image" from the first run, so of the images only d.gif with 40
  // exceeds 35. ExecSQL on a SELECT leaves rows that can be read.
  query.ParamByName("least").SetAsInteger(35);
  query.ExecSQL();
  EXPECT_EQ(Rows(query, {"NAME"}), (TRows{{"d.gif"}}));
  EXPECT_EQ(query.RowsAffected(), 1);
}

// The change is read back through Run after Close, which shows that it reached the stored table
// and not just the component's cursor.
TEST_F(ComponentQueryTest, LiveResultEditedThroughTheDatasetReachesTheTable) {
  TVTDBQuery& query = Query("SELECT * FROM Files WHERE KIND = 'text'");
  query.SetRequestLive(true);
  query.Open();
  ASSERT_TRUE(query.CanModify());
  EXPECT_EQ(query.RecordCount(), 1);
  query.Edit();
  query.FieldByName("SIZE")->SetAsInteger(99);
  query.Post();
  query.Close();
  EXPECT_EQ(Run("SELECT NAME, SIZE FROM Files WHERE SIZE = 99"), (TRows{{"c.txt", "99"}}));
}

TEST_F(ComponentQueryTest, CannedResultIsReadToItsEnd) {
  // No index on SIZE: the ordered result is a table of its own.
  TVTDBQuery& query = Query("SELECT NAME, SIZE FROM Files ORDER BY SIZE DESC");
  // The request for a live result must not keep the sorted rows from coming back complete.
  query.SetRequestLive(true);
  query.Open();
  EXPECT_EQ(Rows(query, {"NAME", "SIZE"}), (TRows{{"d.gif", "40"}, {"b.jpg", "30"}, {"c.txt", "20"}, {"a.png", "10"}}));
  EXPECT_TRUE(query.Eof());
  // DISTINCT and grouping drop rows in the sort: the dataset sees only
  // what remains.
  query.Close();
  TVTDBQuery& grouped = Query("SELECT KIND, COUNT(*) AS N FROM Files GROUP BY KIND");
  grouped.Open();
  // Three image rows and one text row fold into two groups.
  EXPECT_EQ(grouped.RecordCount(), 2);
  EXPECT_EQ(Rows(grouped, {"KIND", "N"}), (TRows{{"image", "3"}, {"text", "1"}}));
}

TEST_F(ComponentQueryTest, MaxRowCountLimitsTheResult) {
  TVTDBQuery& query = Query("SELECT NAME FROM Files");
  query.SetMaxRowCount(2);
  query.Open();
  EXPECT_EQ(Rows(query, {"NAME"}).size(), 2u);
  query.Close();
  // A limit of -1 lifts the limit, so the second opening gives all four rows.
  query.SetMaxRowCount(-1);
  query.Open();
  EXPECT_EQ(Rows(query, {"NAME"}).size(), 4u);
}

// SQL errors (11949) un-prepare the query, those of definitions and
// transactions as well.
TEST_F(ComponentQueryTest, SqlErrorsAndKindsNotRunUnprepare) {
  struct TCase {
    const char* sql;
    const char* message;
  };
  // The transaction messages stop at the quote before the database name and are searched for as
  // part of the text. In the last case the first statement is valid and the second fails; the
  // whole query must still end un-prepared.
  const TCase cases[] = {
      {"SELECT NOSUCH FROM Files", "Invalid column name 'NOSUCH'"},
      {"ROLLBACK", "Transaction not in progress for database '"},
      {"CREATE INDEX ByNoSuch ON Files (NOSUCH)", "Invalid field name 'NOSUCH' specified for index 'ByNoSuch'"},
      {"SELECT NAME FROM Files; COMMIT", "Transaction not in progress for database '"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sql);
    TVTDBQuery& query = Query(c.sql);
    const auto [code, message] = EngineErrorOf([&] { query.ExecSQL(); });
    EXPECT_EQ(code, VTDB_SQLPARSE);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_FALSE(query.Prepared());
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.Database(), nullptr);
  }
  // The failures must have left all four rows in place.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Files WHERE SIZE > 0"), (TRows{{"4"}}));
}

// A statement prepared once runs with new values each time; an SQL error
// un-prepares it, an engine error of the table (a key violation) keeps it.
TEST_F(ComponentQueryTest, PreparedStatementRunsAgainUntilAnSqlError) {
  {
    // The inner scope destroys the exclusive cursor before the queries below open the same table.
    TDataCursor cursor(*directory_);
    cursor.SetTableName("Files");
    cursor.SetExclusive(true);
    cursor.Open();
    TIndexDefinition unique;
    unique.IndexName = "UniqueName";
    unique.KeyFieldCount = 1;
    // Field numbers start at 1, so this is NAME, and inserting a second a.png below breaks the
    // key.
    unique.KeyFields[0] = 1;
    unique.Unique = 1;
    cursor.AddSecondaryIndex(unique);
  }
  TVTDBQuery& update = Query("UPDATE Files SET SIZE = :size WHERE KIND = :kind");
  update.Prepare();
  update.ParamByName("kind").SetAsString("image");
  update.ParamByName("size").SetAsInteger(5);
  update.ExecSQL();
  EXPECT_EQ(update.RowsAffected(), 3);
  EXPECT_TRUE(update.Prepared());
  EXPECT_FALSE(update.Active());
  // The parameter size still holds 5, so c.txt gets 5 as well.
  update.ParamByName("kind").SetAsString("text");
  update.ExecSQL();
  EXPECT_EQ(update.RowsAffected(), 1);
  // A value that does not convert fails in the SQL layer.
  update.ParamByName("size").SetAsString("many");
  EXPECT_EQ(EngineErrorOf([&] { update.ExecSQL(); }).first, VTDB_SQLPARSE);
  EXPECT_FALSE(update.Prepared());
  // Both the text and the value "text" of kind survive the error; ExecSQL works without a call of
  // Prepare and sets c.txt to 7.
  update.ParamByName("size").SetAsInteger(7);
  update.ExecSQL();
  EXPECT_EQ(update.RowsAffected(), 1);
  update.UnPrepare();
  EXPECT_EQ(Run("SELECT NAME, SIZE FROM Files ORDER BY NAME"),
            (TRows{{"a.png", "5"}, {"b.jpg", "5"}, {"c.txt", "7"}, {"d.gif", "5"}}));

  TVTDBQuery& insert = Query("INSERT INTO Files (NAME, SIZE) VALUES (:name, 1)");
  insert.Prepare();
  insert.ParamByName("name").SetAsString("a.png");
  const TErrorCode violation = EngineErrorOf([&] { insert.ExecSQL(); }).first;
  // The exact code is left open: it must be an error, but not one of the SQL layer.
  EXPECT_NE(violation, VTDB_NONE);
  EXPECT_NE(violation, VTDB_SQLPARSE);
  EXPECT_TRUE(insert.Prepared());
  insert.ParamByName("name").SetAsString("e.bmp");
  insert.ExecSQL();
  EXPECT_EQ(insert.RowsAffected(), 1);
  insert.UnPrepare();

  // A SELECT opened twice on the prepared text answers its row count.
  TVTDBQuery& select = Query("SELECT NAME FROM Files WHERE SIZE = :size");
  select.Prepare();
  select.ParamByName("size").SetAsInteger(5);
  select.Open();
  // a.png, b.jpg and d.gif hold 5 from the first update; c.txt has gone on to 7.
  EXPECT_EQ(select.RecordCount(), 3);
  select.Close();
  select.ParamByName("size").SetAsInteger(1);
  select.Open();
  // Only e.bmp, inserted above with SIZE 1, matches.
  EXPECT_EQ(select.RecordCount(), 1);
  EXPECT_EQ(select.FieldByName("NAME")->AsString(), "e.bmp");
}

}  // namespace
}  // namespace vt::sql
