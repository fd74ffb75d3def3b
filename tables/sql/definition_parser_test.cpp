/*
 * Prepares complete definition and transaction statements and checks the result: either the full
 * text of the error or the fields that parsing left in the master query. PrepareError builds a new
 * TQueryStatement for its text and turns a thrown engine error into its message. Parse adds the
 * demand that there be no message, then hands out the master query of that same statement. Such a
 * reference lives only until the next PrepareError or Parse, so a test must finish with one result
 * before it prepares another text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/sql/query_statement.h"

namespace vt::sql {
namespace {

using vt::tables::EVTDBEngineError;
using vt::tables::TDataDirectory;
using vt::tables::TDataSession;

class DefinitionParserTest : public ::testing::Test {
 protected:
  // The directory is built from session_, which works because session_ is declared before it;
  // members are initialised in declaration order.
  DefinitionParserTest() : directory_(session_) { directory_.SetNames("Main", "/db/main/"); }

  // The message of the failed Prepare, or "" when it succeeded.
  std::string PrepareError(const std::string& text) {
    // Assigning the new statement destroys the previous one, so no flags or lists carry over
    // between texts, and references taken from the old master query dangle.
    statement_ = std::make_unique<TQueryStatement>(directory_);
    try {
      statement_->Prepare(text);
    } catch (const EVTDBEngineError& error) {
      // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
      // function returning a string. The message is still returned when the code differs.
      EXPECT_EQ(error.ErrorCode(), vt::tables::VTDB_SQLPARSE) << text;
      return error.ContextMessage();
    }
    return "";
  }
  // A failed Prepare is recorded but does not stop the caller: the reference is returned anyway
  // and the checks that follow run on whatever was filled in before the error.
  TDataQuery& Parse(const std::string& text) {
    EXPECT_EQ(PrepareError(text), "") << text;
    return *statement_->MasterQuery;
  }

  TDataSession session_;
  TDataDirectory directory_;
  // Declared last so that it is destroyed first, while the directory it was built with still
  // exists.
  std::unique_ptr<TQueryStatement> statement_;
};

struct TMessageCase {
  const char* text;
  const char* message;
};

TEST_F(DefinitionParserTest, EveryMessageWhole) {
  // The limit cases sit just past their bounds: 65536 is one more than 16 bits hold, 2147483648
  // one more than a signed 32-bit integer holds, and 4294967297 would come out as 1 if cut to 32
  // bits. The long names have 31 characters against a limit of 30, the long values 51 against 50.
  // Those columns are CHAR(60), so the column's own length is not what refuses the value.
  const TMessageCase cases[] = {
      {"CREATE TABLE IF EXISTS t (a INT)", "NOT keyword expected after IF keyword, instead found 'EXISTS'"},
      {"CREATE TABLE IF NOT t (a INT)", "EXISTS keyword expected after NOT keyword, instead found 't'"},
      {"DROP TABLE IF NOT EXISTS t", "EXISTS keyword expected after IF keyword, instead found 'NOT'"},
      {"CREATE TABLE 5 (a INT)", "Table name expected after CREATE TABLE keywords, instead found '5'"},
      {"CREATE TABLE MEMORY (a INT)", "Table name expected after CREATE TABLE keywords, instead found '('"},
      {"ALTER TABLE d\\ 5", "Table name expected after ALTER TABLE keywords, instead found '5'"},
      {"DROP TABLE ;", "Table name expected after DROP TABLE keywords, instead found ';'"},
      {"DROP INDEX 5", "Table name expected after DROP INDEX keywords, instead found '5'"},
      {"CREATE INDEX i ON 5 (a)", "Table name expected after ON keyword, instead found '5'"},
      {"CREATE TABLE t a INT", "Left parentheses expected before list of table columns, instead found 'a'"},
      {"CREATE TABLE t (a INT", "Right parentheses expected after CREATE TABLE statement, instead found ''"},
      {"CREATE TABLE t (a INT NOT 5)", "NULL keyword expected after NOT keyword, instead found '5'"},
      {"CREATE TABLE t (a INT DEFAULT -1)", "Default expression expected after DEFAULT keyword, instead found '-'"},
      {"CREATE TABLE t (a INT DEFAULT TRUE)",
       "Default expression expected after DEFAULT keyword, instead found 'TRUE'"},
      {"CREATE TABLE t (a INT MIN \"x\")",
       "Minimum expression expected after MIN or MINIMUM keyword, instead found 'x'"},
      {"CREATE TABLE t (a INT MAXIMUM NULL)",
       "Maximum expression expected after MAX or MAXIMUM keyword, instead found 'NULL'"},
      {"CREATE TABLE t (a CHAR(5) CHARCASE MIXED)",
       "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'MIXED'"},
      {"CREATE TABLE t (a INT, UNIQUE KEY (a))", "PRIMARY keyword expected, instead found 'KEY'"},
      {"CREATE TABLE t (a INT, PRIMARY (a))", "KEY keyword expected after PRIMARY keyword, instead found '('"},
      {"CREATE TABLE t (a INT, PRIMARY KEY a)", "Left parentheses expected, instead found 'a'"},
      {"CREATE TABLE t (a INT, PRIMARY KEY (a b))", "Right parentheses expected, instead found 'b'"},
      {"CREATE TABLE t (a INT, b INT, PRIMARY KEY (a, t.b))",
       "Invalid use of table correlation name 't' specified in indexed columns"},
      {"CREATE TABLE t (a INT, PRIMARY KEY (t.a))",
       "Invalid use of table correlation name 't' specified in indexed columns"},
      {"CREATE INDEX i ON t (a) COMPRESS ALL",
       "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found 'ALL'"},
      {"CREATE NOCASE UNIQUE INDEX i ON t (a)", "INDEX keyword expected, instead found 'UNIQUE'"},
      {"CREATE INDEX 5 ON t (a)", "Index name expected after INDEX keyword, instead found '5'"},
      {"CREATE INDEX i FOR t (a)", "ON keyword expected after index name, instead found 'FOR'"},
      {"CREATE TABLE t (a INT TEXT (a))", "INDEX keyword expected after TEXT keyword, instead found '('"},
      {"CREATE TABLE t (a INT TEXT INDEX a)", "Left parentheses expected after TEXTINDEX keyword, instead found 'a'"},
      {"CREATE TABLE t (a INT TEXT INDEX (a b))",
       "Right parentheses expected after TEXT INDEX clause, instead found 'b'"},
      {"CREATE TABLE t (a INT TEXT INDEX (a) STOP 'x')",
       "WORDS keyword expected after STOP keyword, instead found 'x'"},
      {"CREATE TABLE t (a INT TEXT INDEX (a) SPACE 'x')",
       "CHARS keyword expected after SPACE keyword, instead found 'x'"},
      {"CREATE TABLE t (a INT TEXT INDEX (a) INCLUDE 'x')",
       "CHARS keyword expected after INCLUDE keyword, instead found 'x'"},
      {"CREATE TABLE t (a INT BLOB SIZE 512)", "BLOCK keyword expected after BLOB keyword, instead found 'SIZE'"},
      {"CREATE TABLE t (a INT BLOB BLOCK 512)", "SIZE keyword expected after BLOCK keyword, instead found '512'"},
      {"CREATE TABLE t (a INT BLOB BLOCK SIZE x)", "Integer value expected after SIZE keyword, instead found 'x'"},
      {"CREATE TABLE t (a INT USER VERSION 1)",
       "MAJOR or MINOR keyword expected after USER keyword, instead found 'VERSION'"},
      {"CREATE TABLE t (a INT USER MAJOR 1)", "VERSION keyword expected after MAJOR keyword, instead found '1'"},
      {"CREATE TABLE t (a INT USER MINOR 1)", "VERSION keyword expected after MINOR keyword, instead found '1'"},
      {"CREATE TABLE t (a INT USER MINOR VERSION 'x')",
       "Integer value expected after VERSION keyword, instead found 'x'"},
      {"CREATE TABLE t (a INT LAST 5)", "AUTOINC keyword expected after LAST keyword, instead found '5'"},
      {"ALTER TABLE t REDEFINE a AT x", "Integer value expected after AT keyword, instead found 'x'"},
      {"START TRANSACTION WORK", "End of START TRANSACTION statement expected, instead found 'WORK'"},
      {"CREATE TABLE t (a INT, PRIMARY KEY (a), DESCRIPTION 'x')",
       "Right parentheses expected after CREATE TABLE statement, instead found ','"},
      // Numbers that do not fit their field are refused, never wrapped.
      {"CREATE TABLE t (a INT BLOB BLOCK SIZE 65536)",
       "Integer value expected after SIZE keyword, instead found '65536'"},
      {"ALTER TABLE t USER MAJOR VERSION 70000", "Integer value expected after VERSION keyword, instead found '70000'"},
      {"ALTER TABLE t LAST AUTOINC 2147483648",
       "Integer constant expected after AUTOINC keyword, instead found '2147483648'"},
      {"ALTER TABLE t LAST AUTOINC 4294967297",
       "Integer constant expected after AUTOINC keyword, instead found '4294967297'"},
      // Names and value texts the engine would cut are refused.
      {"CREATE TABLE t (abcdefghijabcdefghijabcdefghij1 INT)",
       "Column name 'abcdefghijabcdefghijabcdefghij1' is longer than 30 characters"},
      {"ALTER TABLE t REDEFINE a abcdefghijabcdefghijabcdefghij1",
       "Column name 'abcdefghijabcdefghijabcdefghij1' is longer than 30 characters"},
      {"CREATE INDEX abcdefghijabcdefghijabcdefghij1 ON t (a)",
       "Index name 'abcdefghijabcdefghijabcdefghij1' is longer than 30 characters"},
      {"CREATE TABLE t (a CHAR(60) DEFAULT '123456789012345678901234567890123456789012345678901')",
       "DEFAULT value of column 'a' is longer than 50 characters"},
      {"CREATE TABLE t (a CHAR(60) MIN '123456789012345678901234567890123456789012345678901')",
       "MIN value of column 'a' is longer than 50 characters"},
      {"ALTER TABLE t ADD a CHAR(60) MAX '123456789012345678901234567890123456789012345678901'",
       "MAX value of column 'a' is longer than 50 characters"},
      // Elements left empty, as the statements reach them.
      {"ALTER TABLE t ADD", "Table column name is empty"},
      {"CREATE INDEX i ON t ()", "Index column name is empty"},
      {"CREATE TABLE t (a INT TEXT INDEX (a) STOP WORDS)", "Stop words are empty"},
      {"CREATE TABLE t (a INT TEXT INDEX (a) INCLUDE CHARS)", "Character set is empty"},
      {"CREATE TABLE t (a INT LAST AUTOINC)", "Next auto-increment number is empty"},
      {"DROP INDEX IF t.i", "EXISTS keyword expected after IF keyword, instead found 't'"},
      {"DROP INDEX d\\ 5", "Table name expected after DROP INDEX keywords, instead found '5'"},
  };
  // The statement is printed with a mismatch, since the failing line number is the same for the
  // whole table; the loop then goes on to the remaining cases.
  for (const TMessageCase& c : cases) EXPECT_EQ(PrepareError(c.text), c.message) << c.text;
}

TEST_F(DefinitionParserTest, CreateTableFillsColumnsKeyAndOptions) {
  // The clauses of b come in a deliberately mixed order, with DESCRIPTION ahead of NOT NULL and
  // both the short MIN and the long MAXIMUM spelling. The table options follow the key without
  // commas.
  TDataQuery& q = Parse(
      "CREATE TABLE IF NOT EXISTS MEMORY d\\t (a INTEGER, b CHAR(20) DESCRIPTION 'Name' NOT NULL DEFAULT 'x' "
      "MIN '0' MAXIMUM 'zz' CHARCASE UPPER, PRIMARY KEY (a) COMPRESS FULL DESCRIPTION 'Table' "
      "BLOB BLOCK SIZE 1024 USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST AUTOINC -5)");
  EXPECT_EQ(q.Kind, kKindCreateTable);
  EXPECT_TRUE(q.IfNotExists);
  EXPECT_TRUE(q.InMemory);
  // The qualifier stays part of TableName, backslash included; it is not split off.
  EXPECT_EQ(q.TableName, "d\\t");
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(q.CreateFields.size(), 2u);
  EXPECT_EQ(q.CreateFields[0]->Name, "a");
  EXPECT_EQ(q.CreateFields[0]->DataType, 6);
  // The description written for b, and the later one for the table, must not end up on a.
  EXPECT_EQ(q.CreateFields[0]->Description, "");
  const TCreateField& b = *q.CreateFields[1];
  EXPECT_EQ(b.Name, "b");
  EXPECT_EQ(b.DataType, 1);
  EXPECT_EQ(b.Size, 20);
  EXPECT_EQ(b.Description, "Name");
  EXPECT_TRUE(b.Required);
  EXPECT_EQ(b.DefaultValue, "x");
  EXPECT_EQ(b.MinValue, "0");
  EXPECT_EQ(b.MaxValue, "zz");
  EXPECT_EQ(b.CharCase, 2);
  ASSERT_EQ(q.CreateIndexes.size(), 1u);
  EXPECT_EQ(q.CreateIndexes[0]->ColumnNames, std::vector<std::string>{"a"});
  // FULL is stored as 3; DUPBYTE gives 1 in the index test below.
  EXPECT_EQ(q.CreateIndexes[0]->Compression, 3);
  // This DESCRIPTION comes after the key's COMPRESS clause and still belongs to the table, not to
  // the key.
  EXPECT_EQ(q.Description, "Table");
  EXPECT_EQ(q.BlobBlockSize, 1024);
  // MINOR is written before MAJOR in the statement, so this pair also shows that each number
  // reaches its own field whatever the order.
  EXPECT_EQ(q.UserMajorVersion, 2);
  EXPECT_EQ(q.UserMinorVersion, 3);
  // A leading minus is accepted for AUTOINC, whereas an unquoted DEFAULT -1 is refused in the
  // message table.
  EXPECT_EQ(q.LastAutoInc, -5);

  // The key may follow the last column directly.
  EXPECT_EQ(Parse("CREATE TABLE t (a INTEGER PRIMARY KEY (a))").CreateIndexes.size(), 1u);
}

TEST_F(DefinitionParserTest, TextIndexAndTypes) {
  // TEXT also starts the TEXT INDEX clause, so the column of that name is written in brackets,
  // which are not kept in the stored name. No comma separates the last column from PRIMARY KEY.
  TDataQuery& q = Parse(
      "CREATE TABLE t (a INTEGER, [Text] MEMO PRIMARY KEY (a) TEXT INDEX ([Text]) STOP WORDS 'a  b' "
      "SPACE CHARS '-' INCLUDE CHARS '_')");
  ASSERT_NE(q.TextIndex, nullptr);
  EXPECT_EQ(q.TextIndex->ColumnNames, std::vector<std::string>{"Text"});
  // The words are split at each single space and runs are not merged: the two spaces in 'a  b'
  // leave an empty word between a and b.
  EXPECT_EQ(q.StopWords, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(q.StopWordsGiven);
  EXPECT_TRUE(q.SpaceChars.test('-'));
  EXPECT_TRUE(q.IncludeChars.test('_'));
  EXPECT_EQ(q.CreateFields[1]->DataType, 3);
  EXPECT_EQ(q.CreateFields[1]->SubType, 22);

  // These four only have to fail, whatever the wording. CHAR needs a length from 1 to 250, so a
  // missing length, 251 and 0 are all refused, and so is a DECIMAL with 5 decimals.
  EXPECT_NE(PrepareError("CREATE TABLE t (a CHAR)"), "");
  EXPECT_NE(PrepareError("CREATE TABLE t (a CHAR(251))"), "");
  EXPECT_NE(PrepareError("CREATE TABLE t (a CHAR(0))"), "");
  EXPECT_NE(PrepareError("CREATE TABLE t (a DECIMAL(10,5))"), "");
  // Quoting makes the negative default a plain string constant, which is accepted.
  EXPECT_EQ(PrepareError("CREATE TABLE t (a CHAR(10) DEFAULT '-1')"), "");
  // Table options may follow the last column after a comma when there is no key; after a PRIMARY
  // KEY clause the message table shows the same comma refused.
  EXPECT_EQ(PrepareError("CREATE TABLE t (a INT, DESCRIPTION 'x' ENCRYPTED WITH 'pw')"), "");
}

TEST_F(DefinitionParserTest, CreateIndexAndDrops) {
  // The modifiers have a fixed order: NOCASE before UNIQUE is an error in the message table.
  TDataQuery& q = Parse("CREATE UNIQUE DESC NOCASE INDEX IF NOT EXISTS i ON t (a, [b c]) COMPRESS DUPBYTE");
  EXPECT_EQ(q.Kind, kKindCreateIndex);
  ASSERT_EQ(q.CreateIndexes.size(), 1u);
  const TCreateIndex& index = *q.CreateIndexes[0];
  EXPECT_EQ(index.Name, "i");
  EXPECT_TRUE(index.Unique && index.Descending && index.NoCase);
  // The bracketed name with a space in it is one column, not two.
  EXPECT_EQ(index.ColumnNames, (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(index.Compression, 1);
  EXPECT_TRUE(q.IfNotExists);
  EXPECT_EQ(q.TableName, "t");

  // The part before the dot is the table and the part after it the index.
  TDataQuery& drop = Parse("DROP INDEX t.i");
  EXPECT_EQ(drop.TableName, "t");
  EXPECT_EQ(drop.IndexName, "i");
  TDataQuery& memory = Parse("DROP INDEX IF EXISTS MEMORY t.i");
  EXPECT_TRUE(memory.IfExists && memory.InMemory);
  EXPECT_EQ(memory.TableName, "t");
  // Only the last part is cut off as the index name, so the directory qualifier stays with the
  // table. PRIMARY is accepted here as a name although it is a keyword elsewhere.
  TDataQuery& directory = Parse("DROP INDEX d\\t.PRIMARY");
  EXPECT_EQ(directory.TableName, "d\\t");
  EXPECT_EQ(directory.IndexName, "PRIMARY");
  TDataQuery& table = Parse("DROP TABLE IF EXISTS MEMORY t");
  EXPECT_TRUE(table.IfExists && table.InMemory);
  EXPECT_EQ(table.Kind, kKindDropTable);
}

TEST_F(DefinitionParserTest, AlterTableActions) {
  TDataQuery& q = Parse("ALTER TABLE t ADD c INTEGER, DROP d, ADD PRIMARY KEY (c) NOBACKUP");
  // Added and dropped columns share one list in the order written, told apart by IsAdd and IsDrop;
  // the key action goes to CreateIndexes instead.
  ASSERT_EQ(q.CreateFields.size(), 2u);
  EXPECT_TRUE(q.CreateFields[0]->IsAdd);
  EXPECT_EQ(q.CreateFields[0]->Name, "c");
  EXPECT_TRUE(q.CreateFields[1]->IsDrop);
  EXPECT_EQ(q.CreateFields[1]->Name, "d");
  ASSERT_EQ(q.CreateIndexes.size(), 1u);
  EXPECT_TRUE(q.CreateIndexes[0]->IsAdd);
  EXPECT_TRUE(q.NoBackup);
  // NOBACKUP is accepted with a comma before it as well as without one.
  EXPECT_EQ(PrepareError("ALTER TABLE t ADD c INTEGER, DROP d, ADD PRIMARY KEY (c), NOBACKUP"), "");

  TDataQuery& rename = Parse("ALTER TABLE t REDEFINE a b CHAR(30)");
  ASSERT_EQ(rename.CreateFields.size(), 1u);
  // Name keeps the existing column and NewName takes the second identifier.
  EXPECT_EQ(rename.CreateFields[0]->Name, "a");
  EXPECT_EQ(rename.CreateFields[0]->NewName, "b");
  EXPECT_EQ(rename.CreateFields[0]->DataType, 1);
  EXPECT_EQ(rename.CreateFields[0]->Size, 30);

  // With no second identifier, AT directly follows the old name. NewName then stays empty and
  // DataType stays 0, which shows that neither was written.
  TDataQuery& moved = Parse("ALTER TABLE t REDEFINE a AT 3 NOT NULL, DROP CONSTRAINT k PRIMARY KEY");
  EXPECT_EQ(moved.CreateFields[0]->Name, "a");
  EXPECT_EQ(moved.CreateFields[0]->NewName, "");
  EXPECT_EQ(moved.CreateFields[0]->DataType, 0);
  // A small AT number is stored as written. The 99999999999 further down is not refused like other
  // oversized numbers but stored as 1025.
  EXPECT_EQ(moved.CreateFields[0]->Position, 3);
  EXPECT_TRUE(moved.CreateFields[0]->RequiredGiven);
  ASSERT_EQ(moved.CreateIndexes.size(), 1u);
  // Dropping the key adds an index entry marked IsDrop rather than a column entry.
  EXPECT_TRUE(moved.CreateIndexes[0]->IsDrop);

  // An AT above any column count means the last place.
  EXPECT_EQ(Parse("ALTER TABLE t ADD z INT AT 99999999999").CreateFields[0]->Position, 1025);
  // Options only.
  EXPECT_EQ(Parse("ALTER TABLE t DESCRIPTION 'd'").Description, "d");
}

// WORK is optional after COMMIT and ROLLBACK, but START TRANSACTION WORK is an error in the
// message table.
TEST_F(DefinitionParserTest, Transactions) {
  EXPECT_EQ(Parse("START TRANSACTION").Kind, kKindStartTransaction);
  EXPECT_EQ(Parse("ROLLBACK WORK").Kind, kKindRollback);
  TDataQuery& commit = Parse("COMMIT WORK FLUSH");
  EXPECT_EQ(commit.Kind, kKindCommit);
  EXPECT_TRUE(commit.CommitFlush);
  // Without FLUSH the flag must be false, even directly after a commit that set it.
  EXPECT_FALSE(Parse("COMMIT").CommitFlush);
}

}  // namespace
}  // namespace vt::sql
