// Every message of data-change, definition and transaction execution, each
// from one statement on real tables, whole; a statement that fails changes
// nothing and leaves its table free for the next.
#include <gtest/gtest.h>

#include <string>

#include "tables/sql/sql_test_support.h"

namespace vt::sql {
namespace {

using namespace vt::tables;
using testing::Field;
using testing::SqlTest;
using testing::TRows;

class ExecutionMessagesTest : public SqlTest {};

TEST_F(ExecutionMessagesTest, EveryMessageWhole) {
  MakeTable("Files", {Field("NAME", kFieldTypeString, 10), Field("SIZE", kFieldTypeInteger)},
            {{"abc", "1"}, {"12", "2"}});
  MakeTable("Sizes", {Field("SIZE", kFieldTypeInteger)}, {});
  ASSERT_EQ(ErrorOf("CREATE TABLE Keyed (A INTEGER, B CHAR(5), PRIMARY KEY (A))"), "");
  const std::string database = directory_->GetDirectoryName();
  struct TCase {
    std::string text;
    std::string message;
  };
  // In order: the transaction cases build on each other.
  const TCase cases[] = {
      // "12" converts, "abc" does not: the values are converted row by row.
      {"INSERT INTO Sizes (SIZE) SELECT NAME FROM Files",
       "Type mismatch between column SIZE and constant value NAME in INSERT statement"},
      {"UPDATE Files SET SIZE = NAME", "Type mismatch between column SIZE and constant value NAME in UPDATE statement"},
      {"CREATE TABLE U (A INTEGER, PRIMARY KEY (Q))", "Invalid field name 'Q' specified for index ''"},
      {"CREATE INDEX ByQ ON Files (Q)", "Invalid field name 'Q' specified for index 'ByQ'"},
      {"ALTER TABLE Files ADD PRIMARY KEY (NAME, Q)", "Invalid field name 'Q' specified for index ''"},
      {"CREATE TABLE U (A INTEGER TEXT INDEX (Q))", "Invalid field name 'Q' specified for text index"},
      {"ALTER TABLE Files TEXT INDEX (Q)", "Invalid field name 'Q' specified for text index"},
      {"ALTER TABLE Files DROP X", "Column X not found"},
      {"ALTER TABLE Files REDEFINE X Y CHAR(5)", "Column X not found"},
      {"ALTER TABLE Keyed ADD PRIMARY KEY (B)", "Cannot REDEFINE the primary key using the ADD keyword"},
      {"COMMIT", "Transaction not in progress for database '" + database + "'"},
      {"ROLLBACK WORK", "Transaction not in progress for database '" + database + "'"},
      {"START TRANSACTION", ""},
      {"START TRANSACTION", "Transaction already in progress for database '" + database + "'"},
      {"ROLLBACK", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;

  // Nothing of the failed statements stayed, and no table stayed taken.
  EXPECT_EQ(Run("SELECT NAME, SIZE FROM Files"), (TRows{{"abc", "1"}, {"12", "2"}}));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM Sizes"), (TRows{{"0"}}));
  EXPECT_NE(ErrorOf("SELECT * FROM U"), "");
  EXPECT_EQ(ErrorOf("ALTER TABLE Files ADD N INTEGER"), "");
  EXPECT_EQ(ErrorOf("CREATE INDEX ByName ON Files (NAME)"), "");
  EXPECT_EQ(ErrorOf("ALTER TABLE Keyed DROP PRIMARY KEY, ADD PRIMARY KEY (B)"), "");
}

}  // namespace
}  // namespace vt::sql
