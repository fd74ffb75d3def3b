#include "tables/sql/source_table.h"

#include <gtest/gtest.h>

#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"

namespace vt::sql {
namespace {

using vt::tables::TDataDirectory;
using vt::tables::TDataSession;

struct TNameCase {
  const char* name;
  bool inMemory;
  bool serverSide;
  const char* directory;
  const char* table;
};

TEST(SourceTableTest, SetTableNameResolvesDirectoryAndBareName) {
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
  for (const TNameCase& c : cases) {
    TDataSession session(c.serverSide);
    TDataDirectory directory(session);
    directory.SetNames("MainDb", "/db/main/");
    TSourceTable table(nullptr, directory);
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
    ASSERT_NE(table.Cursor, nullptr);
    EXPECT_FALSE(table.IsOpen());
    table.SetTableName("Other");  // a closed cursor still takes a new name
    EXPECT_EQ(table.TableName, "Other");
  }
}

}  // namespace
}  // namespace vt::sql
