/*
 * Checks how a source table resolves a written name into a directory and a bare table name, and
 * what opening it does to its cursor, record buffer and session. The name cases touch no table
 * file: they set the switches first, call SetTableName and read the public fields. The cases that
 * open an existing table create "Orders" in a temporary folder through a session of their own,
 * release it, and open it again through the session under test. Open works from the names already
 * stored, so each case sets the name before it.
 */
#include "tables/sql/source_table.h"

#include <gtest/gtest.h>

#include "tables/cursor/data_table.h"
#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/sql/query_statement.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace vt::sql {
namespace {

using vt::tables::TDataDirectory;
using vt::tables::TDataSession;

// One row: the name as written, the two switches it is resolved under, and the expected result.
// `table` is also the expected correlation name, as none is given beforehand.
struct TNameCase {
  const char* name;
  bool inMemory;
  bool serverSide;
  const char* directory;
  const char* table;
};

TEST(SourceTableTest, SetTableNameResolvesDirectoryAndBareName) {
  // The statement's own directory is taken over unchanged, final "/" included, while a written
  // path loses its last separator and has "\" turned into "/". Only ".DAT" is cut, in any case, so
  // "Orders.txt" stays whole. A server-side session also drops the leading "/": "/Data/Sub/Orders"
  // gives "Data/Sub", where "/abs/Orders" keeps "/abs" in a local one.
  const TNameCase cases[] = {
      {"Orders", false, false, "/db/main/", "Orders"},
      {"Orders.DAT", false, false, "/db/main/", "Orders"},
      {"orders.dat", false, false, "/db/main/", "orders"},
      {"Orders.txt", false, false, "/db/main/", "Orders.txt"},
      {"Data/Sub/Orders.DAT", false, false, "Data/Sub", "Orders"},
      {"Data\\Sub\\Orders.DAT", false, false, "Data/Sub", "Orders"},
      {"Data/Sub//Orders", false, false, "Data/Sub", "Orders"},
      {"/abs/Orders", false, false, "/abs", "Orders"},
      {"Data/Sub/Orders", true, false, "Memory", "Orders"},
      {"Orders", true, false, "Memory", "Orders"},
      {"Orders", false, true, "MainDb", "Orders"},
      {"/Data/Sub/Orders", false, true, "Data/Sub", "Orders"},
  };
  // Each row gets a new table, since a correlation name left by the previous row would no longer
  // be empty and would stay.
  for (const TNameCase& c : cases) {
    TDataSession session(c.serverSide);
    TDataDirectory directory(session);
    directory.SetNames("MainDb", "/db/main/");
    TSourceTable table(nullptr, directory);
    // Must come before SetTableName, which picks the directory during the call.
    table.InMemory = c.inMemory;
    table.SetTableName(c.name);
    EXPECT_EQ(table.DirectoryName, c.directory) << c.name;
    EXPECT_EQ(table.TableName, c.table) << c.name;
    EXPECT_EQ(table.CorrelationName, c.table) << c.name;
  }
}

TEST(SourceTableTest, RepeatedNamesAndCorrelationNames) {
  TDataSession session;
  TDataDirectory directory(session);
  directory.SetNames("MainDb", "/db/main/");
  TSourceTable table(nullptr, directory);
  table.SetCorrelationName("o");
  table.SetTableName("Data/Orders");
  EXPECT_EQ(table.CorrelationName, "o");  // a given correlation name stays
  // A marker: resolving "Orders" again would overwrite it with "/db/main/", so its survival shows
  // that the call returned early.
  table.DirectoryName = "kept";
  table.SetTableName("Orders");  // the stored name: nothing changes
  EXPECT_EQ(table.DirectoryName, "kept");
  table.SetTableName("Items");
  EXPECT_EQ(table.DirectoryName, "/db/main/");
  EXPECT_EQ(table.TableName, "Items");
  EXPECT_EQ(table.CorrelationName, "o");
  EXPECT_EQ(table.LinkedCursor(), nullptr);
  EXPECT_TRUE(table.IsSourceTable());
}

TEST(SourceTableTest, FailedOpenLeavesAClosedCursorAndReleasesTheDirectory) {
  TDataSession session;
  TDataDirectory directory(session);
  directory.SetNames("", ::testing::TempDir());
  {
    TSourceTable table(nullptr, directory);
    table.SetTableName("Missing");
    EXPECT_THROW(table.Open({}, false), vt::tables::EVTDBEngineError);
    // IsOpen is also false without a cursor, so the pointer is checked separately.
    ASSERT_NE(table.Cursor, nullptr);
    EXPECT_FALSE(table.IsOpen());
    table.SetTableName("Other");  // a closed cursor still takes a new name
    EXPECT_EQ(table.TableName, "Other");
  }
}

class OpenSourceTableTest : public vt::testing::TempFolderTest {
 protected:
  // Releases the table and closes the directory again, so that `setup_` holds nothing when the
  // test opens the file. The ASSERT macros return without a value, which is why this is a void
  // method.
  void CreateOrders() {
    TDataDirectory& directory = setup_.OpenDataDirectory("", Home());
    vt::tables::TDataFileLayout layout;
    layout.fields = vt::tables::testing::FiveFields();
    vt::tables::TDataTable* created = nullptr;
    ASSERT_EQ(directory.CreateTable("Orders", false, false, layout, {}, created), 0);
    ASSERT_EQ(directory.ReleaseTable(created, false), 0);
    setup_.CloseDataDirectory(directory);
  }

  TDataSession setup_;
};

TEST_F(OpenSourceTableTest, FieldsAndRecordBufferOfTheOpenTable) {
  CreateOrders();
  TDataSession session;
  TDataDirectory directory(session);
  directory.SetNames("", Home());
  TSourceTable table(nullptr, directory);
  table.SetTableName("Orders");
  EXPECT_EQ(table.GetFieldNumber("NAME"), 0);  // not open yet
  table.AllocRecordBuffer();
  EXPECT_EQ(table.GetRecordBuffer(), nullptr);

  table.Open({}, false);
  EXPECT_EQ(table.GetFieldNumber("name"), 2);  // the table's names, any case
  EXPECT_EQ(table.GetFieldNumber("BODY"), 4);
  EXPECT_EQ(table.GetFieldNumber("Missing"), 0);
  uint16_t number = 0;
  std::string name;
  ASSERT_TRUE(table.GetFirstFieldDefinition(number, name));
  EXPECT_EQ(number, 1);
  EXPECT_EQ(name, "ID");

  table.AllocRecordBuffer();
  ASSERT_NE(table.GetRecordBuffer(), nullptr);
  EXPECT_EQ(table.RecordBufferSize(), table.Cursor->RecordBufferSize());
  // Dirties the block, so that the zero read after the next call can only come from a new one.
  table.GetRecordBuffer()[0] = 7;
  table.AllocRecordBuffer();  // a fresh block, zero-filled again
  EXPECT_EQ(table.GetRecordBuffer()[0], 0);
  table.FreeRecordBuffer();
  EXPECT_EQ(table.GetRecordBuffer(), nullptr);
  EXPECT_EQ(table.RecordBufferSize(), 0);
}

TEST_F(OpenSourceTableTest, ServerSideOpenMapsTheDatabaseAndStoresItsFlag) {
  CreateOrders();
  TDataSession session(true);
  std::vector<std::string> asked;
  session.SetDatabaseDirHook([&](const std::string& database, std::string& path) {
    asked.push_back("dir " + database);
    // The hook supplies the folder that holds the table; the path "/unused/" given above plays no
    // part in finding it.
    path = Home();
  });
  session.SetDatabaseFlagHook([&](const std::string& database, uint8_t& flag) {
    asked.push_back("flag " + database);
    flag = 5;
  });
  TDataDirectory directory(session);
  directory.SetNames("Shop", "/unused/");
  TSourceTable table(nullptr, directory);
  table.SetTableName("Orders");
  EXPECT_EQ(table.DirectoryName, "Shop");
  table.Open({}, true);
  EXPECT_TRUE(table.IsOpen());
  EXPECT_EQ(asked, (std::vector<std::string>{"dir Shop", "flag Shop"}));
  ASSERT_EQ(session.Directories().size(), 1u);
  EXPECT_EQ(session.Directories()[0]->DatabaseName(), "Shop");
  EXPECT_EQ(session.Directories()[0]->DatabaseFlag(), 5);
}

TEST_F(OpenSourceTableTest, ServerSessionFreesStatementsLeftOpenOnOtherDirectories) {
  CreateOrders();
  {
    auto session = std::make_unique<TDataSession>(true);
    session->SetDatabaseDirHook([&](const std::string&, std::string& path) { path = Home(); });
    // A client's statement left behind in one directory, with a table open
    // through another: freeing the session frees the statement, whose table
    // closes its directory in the middle of the session's own clean-up.
    TDataDirectory& statements = session->OpenDataDirectory("Queries", Home() + "queries/");
    auto* left = new TQueryStatement(statements);
    TSourceTable& table = left->MasterQuery->CreateSourceTable();
    table.SetTableName("Orders");
    // Set after SetTableName, which would replace it. As it differs from "Queries", Open takes a
    // second directory from the session.
    table.DirectoryName = "Shop";
    table.Open({}, false);
    ASSERT_EQ(session->Directories().size(), 2u);
    session.reset();  // the sanitizer reports a use after free otherwise
  }
}

}  // namespace
}  // namespace vt::sql
