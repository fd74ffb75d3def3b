/*
 * Runs definition and transaction statements as SQL text against real tables and checks the
 * outcome twice: through the error text, which is empty on success, and through what the tables
 * then hold. Statements go in through ErrorOf, rows through AppendRows or MakeTable, and results
 * come back from Run or from a cursor opened for the check. The steps within a test build on each
 * other, so their order matters. The transaction test adds a second session on the same folder to
 * see what other users would see.
 */
#include <gtest/gtest.h>

#include <string>

#include "tables/sql/sql_test_support.h"

namespace vt::sql {
namespace {

using namespace vt::tables;
using testing::TRows;
using vt::tables::testing::Field;

// The helpers open a cursor of their own on each call and let it go on return. They therefore read
// the definition as it now stands, and no open cursor gets in the way of the next statement, which
// wants the table exclusively.
class DefinitionExecutionTest : public testing::SqlTest {
 protected:
  // The table's columns as "name:type:number" in position order.
  std::vector<std::string> Layout(const std::string& table) {
    TDataCursor cursor(*directory_);
    cursor.SetTableName(table);
    cursor.Open();
    std::vector<std::string> columns;
    for (uint16_t position = 1; position <= cursor.GetFieldCount(); ++position) {
      const TFieldDefinition field = cursor.GetTableFieldDefinition(position).definition;
      // An entry holds the name and the type number, for example "N:6".
      columns.push_back(field.FieldName + ":" + std::to_string(field.DataType));
    }
    return columns;
  }
  // Gives the key's column names joined by commas, such as "A,BB", and an empty text when the
  // table has just the default primary index.
  std::string PrimaryKeyOf(const std::string& table) {
    TDataCursor cursor(*directory_);
    cursor.SetTableName(table);
    cursor.Open();
    if (cursor.IsPrimaryIndexDefault()) return "";
    const TIndexDefinition key = cursor.GetIndexDefinition(0);
    std::string text;
    for (int i = 0; i < key.KeyFieldCount; ++i) {
      text +=
          (i ? "," : "") + cursor.GetTableFieldDefinition(key.KeyFields[static_cast<size_t>(i)]).definition.FieldName;
    }
    return text;
  }
};

TEST_F(DefinitionExecutionTest, CreateTableThenSelect) {
  ASSERT_EQ(ErrorOf("CREATE TABLE T (A INTEGER, B CHAR(20) NOT NULL DEFAULT 'x', M MEMO, PRIMARY KEY (A) "
                    "TEXT INDEX (M) DESCRIPTION 'People' USER MAJOR VERSION 4)"),
            "");
  // Appended in reverse, so the sorted result below cannot come from the order of insertion.
  AppendRows("T", {{"2", "two", "second memo"}, {"1", "one", "first memo"}});
  EXPECT_EQ(Run("SELECT A, B, M FROM T ORDER BY A"), (TRows{{"1", "one", "first memo"}, {"2", "two", "second memo"}}));
  EXPECT_EQ(PrimaryKeyOf("T"), "A");
  TDataCursor cursor(*directory_);
  cursor.SetTableName("T");
  cursor.Open();
  EXPECT_EQ(cursor.GetDescription(), "People");
  EXPECT_EQ(cursor.GetUserMajorVersion(), 4);
  // Slot 32 is where the cursor keeps the text index.
  EXPECT_EQ(cursor.GetIndexDefinition(32).IndexName, kTextIndexName);
  // DROP TABLE below opens the table exclusively, so this cursor must not stay open.
  cursor.Close();

  EXPECT_EQ(ErrorOf("CREATE TABLE IF NOT EXISTS T (Z INTEGER)"), "");
  // Still the three columns A, B and M: the Z of the skipped statement was not added.
  EXPECT_EQ(Layout("T").size(), 3u);
  EXPECT_NE(ErrorOf("CREATE TABLE T (Z INTEGER)").find("13060"), std::string::npos);
  // The index name in the message is empty because the parser keeps no name for a primary key.
  EXPECT_EQ(ErrorOf("CREATE TABLE U (A INTEGER, PRIMARY KEY (Q))"), "Invalid field name 'Q' specified for index ''");
  EXPECT_EQ(ErrorOf("CREATE TABLE U (A INTEGER TEXT INDEX (Q))"), "Invalid field name 'Q' specified for text index");
  EXPECT_EQ(ErrorOf("DROP TABLE IF EXISTS U"), "");
  EXPECT_EQ(ErrorOf("DROP TABLE T"), "");
  EXPECT_NE(ErrorOf("SELECT * FROM T"), "");
}

TEST_F(DefinitionExecutionTest, IndexesAddAndDrop) {
  MakeTable("T", {Field("A", kFieldTypeInteger), Field("B", kFieldTypeString, 10)}, {{"1", "b"}, {"2", "a"}});
  EXPECT_EQ(ErrorOf("CREATE INDEX ByB ON T (B)"), "");
  // The name differs from ByB in case alone and the column is another one, so success shows that
  // the name decides and that case does not count.
  EXPECT_EQ(ErrorOf("CREATE INDEX IF NOT EXISTS byb ON T (A)"), "");
  EXPECT_NE(ErrorOf("CREATE INDEX ByB ON T (A)"), "");
  EXPECT_EQ(ErrorOf("CREATE INDEX ByQ ON T (Q)"), "Invalid field name 'Q' specified for index 'ByQ'");
  EXPECT_EQ(ErrorOf("DROP INDEX T.ByB"), "");
  // The index went in the step before. The plain form reports that, and IF EXISTS turns the same
  // case into success.
  EXPECT_NE(ErrorOf("DROP INDEX T.ByB"), "");
  EXPECT_EQ(ErrorOf("DROP INDEX IF EXISTS T.ByB"), "");
  // The table has no key of its own: IF EXISTS does nothing.
  EXPECT_EQ(ErrorOf("DROP INDEX IF EXISTS T.PRIMARY"), "");
  // ADD is accepted because a table from MakeTable has no key of its own; the step before relied
  // on the same fact.
  EXPECT_EQ(ErrorOf("ALTER TABLE T ADD PRIMARY KEY (A)"), "");
  EXPECT_EQ(PrimaryKeyOf("T"), "A");
  EXPECT_EQ(ErrorOf("DROP INDEX T.primary"), "");
  EXPECT_EQ(PrimaryKeyOf("T"), "");
  // The rows must outlive the rebuilding of the table when the key is added and dropped.
  EXPECT_EQ(Run("SELECT A, B FROM T ORDER BY A"), (TRows{{"1", "b"}, {"2", "a"}}));
}

// Follows three rows through one restructuring after another. The values must stay with their
// columns when columns move, get a new name or change size.
TEST_F(DefinitionExecutionTest, AlterTableKeepsEveryRowsValues) {
  ASSERT_EQ(ErrorOf("CREATE TABLE T (A INTEGER, B CHAR(10), C CHAR(10), PRIMARY KEY (A) DESCRIPTION 'Kept' "
                    "BLOB BLOCK SIZE 1024 USER MAJOR VERSION 7 USER MINOR VERSION 2)"),
            "");
  AppendRows("T", {{"1", "b1", "c1"}, {"2", "b2", "c2"}, {"3", "b3", "c3"}});
  ASSERT_EQ(ErrorOf("ALTER TABLE T ADD N INTEGER AT 1"), "");
  EXPECT_EQ(Layout("T"), (std::vector<std::string>{"N:6", "A:6", "B:1", "C:1"}));
  // The new first column is NULL in the old rows, and A, B and C keep their values although each
  // moved one place on.
  EXPECT_EQ(Run("SELECT A, B, C, N FROM T"),
            (TRows{{"1", "b1", "c1", "NULL"}, {"2", "b2", "c2", "NULL"}, {"3", "b3", "c3", "NULL"}}));
  // After the rename and the drop three columns are left, so position 99 is cut to the end and Z
  // comes last.
  ASSERT_EQ(ErrorOf("ALTER TABLE T REDEFINE B BB, DROP C, ADD Z CHAR(5) AT 99"), "");
  EXPECT_EQ(Layout("T"), (std::vector<std::string>{"N:6", "A:6", "BB:1", "Z:1"}));
  EXPECT_EQ(Run("SELECT A, BB FROM T"), (TRows{{"1", "b1"}, {"2", "b2"}, {"3", "b3"}}));
  ASSERT_EQ(ErrorOf("ALTER TABLE T REDEFINE BB CHAR(20) NOT NULL"), "");
  EXPECT_EQ(Run("SELECT A, BB FROM T"), (TRows{{"1", "b1"}, {"2", "b2"}, {"3", "b3"}}));
  EXPECT_EQ(ErrorOf("ALTER TABLE T DROP X"), "Column X not found");
  // The table has a key from CREATE TABLE, so ADD is refused. The next step drops it first within
  // the same statement, and the one after uses REDEFINE.
  EXPECT_EQ(ErrorOf("ALTER TABLE T ADD PRIMARY KEY (BB)"), "Cannot REDEFINE the primary key using the ADD keyword");
  ASSERT_EQ(ErrorOf("ALTER TABLE T DROP PRIMARY KEY, ADD PRIMARY KEY (BB)"), "");
  EXPECT_EQ(PrimaryKeyOf("T"), "BB");
  ASSERT_EQ(ErrorOf("ALTER TABLE T REDEFINE PRIMARY KEY (A, BB)"), "");
  EXPECT_EQ(PrimaryKeyOf("T"), "A,BB");
  EXPECT_EQ(Run("SELECT A, BB FROM T"), (TRows{{"1", "b1"}, {"2", "b2"}, {"3", "b3"}}));
  // The table's options were written once and never again.
  TDataCursor cursor(*directory_);
  cursor.SetTableName("T");
  cursor.Open();
  EXPECT_EQ(cursor.GetDescription(), "Kept");
  EXPECT_EQ(cursor.GetBlobBlockSize(), 1024);
  EXPECT_EQ(cursor.GetUserMajorVersion(), 7);
  EXPECT_EQ(cursor.GetUserMinorVersion(), 2);
}

TEST_F(DefinitionExecutionTest, TransactionsShowNothingToAnotherSessionUntilCommit) {
  // Two rows are there before any transaction, the starting count for the other session.
  MakeTable("T", {Field("A", kFieldTypeInteger)}, {{"1"}, {"2"}});
  const std::string name = directory_->GetDirectoryName();
  EXPECT_EQ(ErrorOf("COMMIT"), "Transaction not in progress for database '" + name + "'");
  EXPECT_EQ(ErrorOf("ROLLBACK"), "Transaction not in progress for database '" + name + "'");
  ASSERT_EQ(ErrorOf("START TRANSACTION"), "");
  EXPECT_EQ(ErrorOf("START TRANSACTION"), "Transaction already in progress for database '" + name + "'");
  AppendRows("T", {{"3"}});

  TDataSession other;
  std::filesystem::create_directories(Home() + "/private2");
  // The second session gets a private folder of its own, apart from the first one's.
  other.SetPrivateDir(Home() + "/private2");
  TDataDirectory& otherDirectory = other.OpenDataDirectory("", Home());
  // A new cursor for each count, so that no earlier state of the table is carried over.
  auto otherCount = [&] {
    TDataCursor cursor(otherDirectory);
    cursor.SetTableName("T");
    cursor.Open();
    return cursor.GetRecordCount();
  };
  // The third row is appended but not committed, so the other session still counts two.
  EXPECT_EQ(otherCount(), 2);
  ASSERT_EQ(ErrorOf("COMMIT FLUSH"), "");
  EXPECT_EQ(otherCount(), 3);

  ASSERT_EQ(ErrorOf("START TRANSACTION"), "");
  AppendRows("T", {{"4"}, {"5"}});
  EXPECT_EQ(otherCount(), 3);
  ASSERT_EQ(ErrorOf("ROLLBACK WORK"), "");
  // Rows 4 and 5 are gone for the session that appended them too, while row 3 from the committed
  // transaction stays.
  EXPECT_EQ(Run("SELECT A FROM T"), (TRows{{"1"}, {"2"}, {"3"}}));
  EXPECT_EQ(otherCount(), 3);
  other.CloseDataDirectory(otherDirectory);
}

}  // namespace
}  // namespace vt::sql
