#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tables/components/vtdb_table.h"
#include "tables/components/vtdb_table_test_support.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/data_source.h"

namespace vt::tables {
namespace {

using platform::TDataSet;
using platform::TFieldType;
using platform::TVariant;
using testing::ErrorOf;

// A table whose range buffers a test can fill, and which tells which index
// each lookup cursor it hands out is on ("" for none).
class TSearchingTable : public TVTDBTable {
 public:
  TSearchingTable() : TVTDBTable(nullptr) {}
  ~TSearchingTable() override {
    BeginDestroy();
    Close();
  }
  void SetRange(const std::vector<TVariant>& start, const std::vector<TVariant>& end) {
    SetKeyFields(kRangeStart, start);
    SetKeyFields(kRangeEnd, end);
    ApplyRange();
  }
  std::vector<std::string> lookups;

  TDataCursor* GetLookupCursor(const std::string& fieldNames, bool caseInsensitive) override {
    TDataCursor* cursor = TVTDBTable::GetLookupCursor(fieldNames, caseInsensitive);
    lookups.push_back(cursor != nullptr ? cursor->IndexName() : std::string());
    return cursor;
  }
};

class TableSearchTest : public testing::TableTest {
 protected:
  // GRP;N the primary key, NAME the non-unique index "ByName". Rows in the
  // order appended: (b,2,x) (a,3,y) (a,1,x) (c,1,z) (a,2,y).
  void CreateGroups() {
    TVTDBTable& table = Table("Groups");
    table.FieldDefs().Add("GRP", TFieldType::ftString, 10);
    table.FieldDefs().Add("N", TFieldType::ftInteger);
    table.FieldDefs().Add("NAME", TFieldType::ftString, 10);
    table.IndexDefs().Add("", "GRP;N", platform::ixPrimary);
    table.IndexDefs().Add("ByName", "NAME", 0);
    table.CreateTable();
    table.Open();
    for (const auto& [group, n, name] : std::vector<std::tuple<const char*, int, const char*>>{
             {"b", 2, "x"}, {"a", 3, "y"}, {"a", 1, "x"}, {"c", 1, "z"}, {"a", 2, "y"}})
      table.AppendRecord({TVariant(std::string(group)), TVariant(n), TVariant(std::string(name))});
    table.Close();
  }

  // The file map with rows u1..u6 whose paths run the other way (p6..p1).
  void CreateFileMap() {
    TVTDBTable& table = FileMapTable();
    table.CreateTable();
    table.Open();
    for (int i = 1; i <= 6; ++i)
      table.AppendRecord({TVariant("u" + std::to_string(i)), TVariant("p" + std::to_string(7 - i))});
    table.Close();
  }

  TSearchingTable& Searching(const std::string& name) {
    tables_.push_back(std::make_unique<TSearchingTable>());
    auto& table = static_cast<TSearchingTable&>(*tables_.back());
    table.SetDatabaseName(Home());
    table.SetTableName(name);
    return table;
  }

  static std::string Row(TDataSet& table) {
    return table.FieldByName("GRP")->AsString() + std::to_string(table.FieldByName("N")->AsInteger());
  }
  static std::vector<std::string> Urls(TDataSet& table) {
    std::vector<std::string> urls;
    for (table.First(); !table.Eof(); table.Next()) urls.push_back(table.FieldByName("URLField")->AsString());
    return urls;
  }
};

TEST_F(TableSearchTest, FindKeyLandsOnTheFirstEqualKey) {
  CreateGroups();
  TVTDBTable& table = Table("Groups");
  table.Open();
  // One value for a two-field key: the first "a" in key order.
  ASSERT_TRUE(table.FindKey({TVariant(std::string("a"))}));
  EXPECT_EQ(Row(table), "a1");
  ASSERT_TRUE(table.FindKey({TVariant(std::string("a")), TVariant(2)}));
  EXPECT_EQ(Row(table), "a2");

  // Not found: the dataset keeps its record and walks on from it.
  EXPECT_FALSE(table.FindKey({TVariant(std::string("a")), TVariant(9)}));
  EXPECT_EQ(Row(table), "a2");
  table.Next();
  EXPECT_EQ(Row(table), "a3");
  EXPECT_FALSE(table.FindKey({TVariant(std::string("0"))}));
  table.Prior();
  EXPECT_EQ(Row(table), "a2");

  // A key two records share: the first of them in the index's order, so
  // the record before it has another key.
  table.SetIndexName("ByName");
  for (const char* name : {"x", "y"}) {
    ASSERT_TRUE(table.FindKey({TVariant(std::string(name))})) << name;
    EXPECT_EQ(table.FieldByName("NAME")->AsString(), name);
    table.Prior();
    EXPECT_TRUE(table.Bof() || table.FieldByName("NAME")->AsString() != name) << name;
  }
  EXPECT_EQ(ErrorOf([&] { table.FindKey({TVariant(std::string("x")), TVariant(1)}); }), "Field index out of range.");
}

TEST_F(TableSearchTest, IndexChangesOfAnOpenTableKeepTheRecord) {
  CreateFileMap();
  TSearchingTable& table = Searching("FileMap");
  table.Open();
  ASSERT_TRUE(table.Locate("URLField", TVariant(std::string("u4")), 0));
  table.SetIndexName("ByPath");
  EXPECT_EQ(table.FieldByName("URLField")->AsString(), "u4");
  EXPECT_EQ(table.Cursor()->IndexName(), "ByPath");
  table.Next();
  EXPECT_EQ(table.FieldByName("URLField")->AsString(), "u3") << "p4 follows p3";
  table.SetIndexFieldNames("URLField");
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.FieldByName("URLField")->AsString(), "u3");
  EXPECT_EQ(Urls(table), (std::vector<std::string>{"u1", "u2", "u3", "u4", "u5", "u6"}));

  // No index for the fields: the order and the text stay as they were.
  table.Last();
  EXPECT_EQ(ErrorOf([&] { table.SetIndexFieldNames("MIMEField"); }), "No index for fields 'MIMEField'");
  EXPECT_EQ(table.IndexFieldNames(), "URLField");
  EXPECT_EQ(table.Cursor()->IndexName(), "ByURL");
  EXPECT_EQ(table.FieldByName("URLField")->AsString(), "u6");

  // A pending edit is posted before the order changes.
  table.Edit();
  table.FieldByName("MIMEField")->SetAsString("image/png");
  table.SetIndexName("ByPath");
  EXPECT_EQ(table.State(), platform::TDataSetState::dsBrowse);
  EXPECT_EQ(table.FieldByName("MIMEField")->AsString(), "image/png");
  EXPECT_EQ(table.FieldByName("URLField")->AsString(), "u6");
  table.First();
  EXPECT_EQ(table.FieldByName("URLField")->AsString(), "u6") << "p1 comes first";
}

TEST_F(TableSearchTest, LocateGoesThroughALookupCursorUnlessARangeIsApplied) {
  CreateFileMap();
  TSearchingTable& table = Searching("FileMap");
  table.Open();
  // The primary order has no key fields: Locate on "URLField" searches
  // the clone on "ByURL" and leaves no filter on the table's cursor.
  ASSERT_TRUE(table.Locate("URLField", TVariant(std::string("u5")), 0));
  EXPECT_EQ(table.lookups, (std::vector<std::string>{"ByURL"}));
  EXPECT_EQ(table.FieldByName("PathField")->AsString(), "p2");
  EXPECT_TRUE(table.Cursor()->Filters().empty());
  EXPECT_EQ(table.Lookup("URLField", TVariant(std::string("u2")), "PathField").AsString(), "p5");

  // A range on "ByPath" (p2..p4): no lookup cursor, and Locate finds only
  // records inside the range.
  table.SetIndexName("ByPath");
  table.SetRange({TVariant(std::string("p2"))}, {TVariant(std::string("p4"))});
  EXPECT_EQ(Urls(table), (std::vector<std::string>{"u5", "u4", "u3"}));
  table.lookups.clear();
  EXPECT_EQ(table.GetLookupCursor("URLField", false), nullptr);
  EXPECT_FALSE(table.Locate("URLField", TVariant(std::string("u1")), 0));
  EXPECT_TRUE(table.Locate("URLField", TVariant(std::string("u4")), 0));
  EXPECT_EQ(table.lookups, (std::vector<std::string>{"", "", ""}));
  EXPECT_TRUE(table.Cursor()->Filters().empty());

  table.CancelRange();
  EXPECT_EQ(table.FieldByName("URLField")->AsString(), "u4") << "the record stays";
  EXPECT_EQ(Urls(table).size(), 6u);
  ASSERT_NE(table.GetLookupCursor("URLField", false), nullptr);
  EXPECT_TRUE(table.Locate("URLField", TVariant(std::string("u1")), 0));
  // ApplyRange of an unchanged range moves nothing.
  table.SetRange({TVariant(std::string("p2"))}, {TVariant(std::string("p4"))});
  table.Next();
  const std::string before = table.FieldByName("URLField")->AsString();
  table.ApplyRange();
  EXPECT_EQ(table.FieldByName("URLField")->AsString(), before);
}

// A BeforeScroll handler that stops the move to the range's first record
// leaves the dataset on its record, and the cursor walks on from there.
TEST_F(TableSearchTest, ARangeWhoseFirstMoveIsStoppedKeepsTheRecord) {
  CreateGroups();
  TSearchingTable& table = Searching("Groups");
  table.Open();
  ASSERT_TRUE(table.FindKey({TVariant(std::string("a")), TVariant(2)}));
  table.BeforeScroll = [](TDataSet&) { throw std::runtime_error("stopped"); };
  EXPECT_THROW(table.SetRange({TVariant(std::string("a"))}, {TVariant(std::string("b"))}), std::runtime_error);
  table.BeforeScroll = nullptr;
  EXPECT_EQ(Row(table), "a2");
  table.Next();
  EXPECT_EQ(Row(table), "a3");
  table.Next();
  EXPECT_EQ(Row(table), "b2");
  table.Next();
  EXPECT_TRUE(table.Eof()) << "c1 lies outside the range";
}

TEST_F(TableSearchTest, ADetailFollowsItsMaster) {
  TVTDBTable& orders = Table("Orders");
  orders.FieldDefs().Add("ID", TFieldType::ftInteger);
  orders.IndexDefs().Add("", "ID", platform::ixPrimary);
  orders.CreateTable();
  TVTDBTable& items = Table("Items");
  items.FieldDefs().Add("LINE", TFieldType::ftInteger);
  items.FieldDefs().Add("ORDERID", TFieldType::ftInteger);
  items.IndexDefs().Add("", "LINE", platform::ixPrimary);
  items.IndexDefs().Add("ByOrder", "ORDERID;LINE", 0);
  items.CreateTable();
  orders.Open();
  for (int id = 1; id <= 3; ++id) orders.AppendRecord({TVariant(id)});
  items.Open();
  for (int line = 1; line <= 6; ++line) items.AppendRecord({TVariant(line), TVariant(line % 3 + 1)});
  items.Close();

  platform::TDataSource source(nullptr);
  source.SetDataSet(&orders);
  items.SetIndexName("ByOrder");
  items.SetMasterSource(&source);
  items.SetMasterFields("ID");
  EXPECT_EQ(items.MasterSource(), &source);
  auto lines = [&] {
    std::vector<int> all;
    for (items.First(); !items.Eof(); items.Next()) all.push_back(items.FieldByName("LINE")->AsInteger());
    return all;
  };
  orders.First();
  items.Open();
  EXPECT_EQ(lines(), (std::vector<int>{3, 6}));
  orders.Next();
  EXPECT_EQ(lines(), (std::vector<int>{1, 4}));

  // A new detail record takes the master's key.
  items.Append();
  items.FieldByName("LINE")->SetAsInteger(7);
  EXPECT_EQ(items.FieldByName("ORDERID")->AsInteger(), 2);
  items.Post();
  EXPECT_EQ(lines(), (std::vector<int>{1, 4, 7}));

  std::vector<platform::TField*> masterFields;
  std::vector<platform::TField*> detailFields;
  items.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], orders.FieldByName("ID"));
  ASSERT_EQ(detailFields.size(), 2u);
  EXPECT_EQ(detailFields[0], items.FieldByName("ORDERID"));

  // The master cannot follow its own detail.
  platform::TDataSource itemsSource(nullptr);
  itemsSource.SetDataSet(&items);
  EXPECT_EQ(ErrorOf([&] { orders.SetMasterSource(&itemsSource); }), "Circular data links are not allowed.");
  EXPECT_EQ(orders.MasterSource(), nullptr);

  // The master closes: the detail shows every record.
  orders.Close();
  EXPECT_EQ(lines().size(), 7u);
  items.Close();
  items.SetMasterSource(nullptr);
}

}  // namespace
}  // namespace vt::tables
