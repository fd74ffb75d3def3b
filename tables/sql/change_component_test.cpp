// Data changes through the query component: parameters as values.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tables/components/vtdb_query.h"
#include "tables/components/vtdb_session.h"
#include "tables/sql/sql_test_support.h"

namespace vt::sql {
namespace {

using namespace vt::tables;
using testing::Field;
using testing::SqlTest;
using testing::TRows;

// Runs each test with the query statements registered and a fresh Notes table, and puts the
// previously registered factory back afterwards so that other tests find it as it was.
class ChangeComponentTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    previous_ = RegisteredQueryStatementFactory();
    RegisterQueryStatements();
    MakeTable("Notes", {Field("NAME", kFieldTypeString, 20), Field("BODY", kFieldTypeBlob, 0, kSubTypeMemo)}, {});
  }
  void TearDown() override {
    // The query goes first; as a member it would otherwise outlive the session's deactivation and
    // the base class's TearDown.
    query_.reset();
    RegisterQueryStatementFactory(previous_);
    DefaultSession().SetActive(false);
    SqlTest::TearDown();
  }
  // The fixture owns the returned query and keeps one at a time: the next call destroys it, so
  // earlier references must not be used after that.
  TVTDBQuery& Query(const std::string& sql) {
    query_ = std::make_unique<TVTDBQuery>(nullptr);
    query_->SetDatabaseName(Home());
    query_->SQL().Add(sql);
    return *query_;
  }

  TQueryStatementFactory previous_ = nullptr;
  std::unique_ptr<TVTDBQuery> query_;
};

TEST_F(ChangeComponentTest, BlankParameterIsNullAndLongOneReachesTheMemo) {
  const std::string long_text(300, 'x');
  TVTDBQuery& query = Query("INSERT INTO Notes (NAME, BODY) VALUES (:name, :body)");
  query.ParamByName("name").SetAsString("");
  query.ParamByName("body").SetAsString(long_text);
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 1);
  // The blank string was stored as NULL, and the memo holds all 300 characters.
  EXPECT_EQ(Run("SELECT NAME, BODY FROM Notes"), (TRows{{"NULL", long_text}}));

  // Finds its row only because the blank name became NULL above. From here on the reference named
  // query is no longer valid.
  TVTDBQuery& update = Query("UPDATE Notes SET BODY = :body WHERE NAME IS NULL");
  update.ParamByName("body").SetAsString("short");
  update.ExecSQL();
  EXPECT_EQ(update.RowsAffected(), 1);
  // The memo is written from its start after being emptied: nothing of the
  // longer old text stays behind.
  EXPECT_EQ(Run("SELECT BODY FROM Notes"), (TRows{{"short"}}));
}

TEST_F(ChangeComponentTest, ValueThatDoesNotConvertIsRefusedWithTheStatementsMessage) {
  MakeTable("Sizes", {Field("SIZE", kFieldTypeInteger)}, {});
  TVTDBQuery& query = Query("INSERT INTO Sizes (SIZE) VALUES (:size)");
  // Stands outside the try block: setting the text is expected to succeed, and the refusal to come
  // from ExecSQL.
  query.ParamByName("size").SetAsString("abc");
  // Stays empty if nothing is thrown, so the two searches below then fail.
  std::string message;
  try {
    query.ExecSQL();
  } catch (const std::exception& error) {
    message = error.what();
  }
  EXPECT_NE(message.find("Type mismatch between column SIZE and constant value"), std::string::npos) << message;
  EXPECT_NE(message.find("in INSERT statement"), std::string::npos) << message;
  // The refused insert must leave no row behind, not even one with a NULL size.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Sizes"), (TRows{{"0"}}));
}

}  // namespace
}  // namespace vt::sql
