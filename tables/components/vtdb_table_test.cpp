/*
 * Exercises a table component against real files in a folder made for each test. Most tests create
 * a table through one component, close it, then open it again or through a second component, so
 * that what they read back comes from storage and not from the state of the writer. The order of
 * calls matters: names, index choice and access flags are set while the table is closed, and
 * opening is where they are resolved or refused. Several tests also check that Database() is null
 * after a question or a failed open, so a closed table holds on to nothing.
 */
#include "tables/components/vtdb_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tables/components/vtdb_database.h"
#include "tables/components/vtdb_table_test_support.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/stream.h"

namespace vt::tables {
namespace {

using platform::TBlobField;
using platform::TBlobStreamMode;
using platform::TDataSet;
using platform::TFieldType;
using platform::TVariant;
using testing::ErrorOf;
using testing::kOpenDataSet;

// Exposes the lookup cursor the searching layer asks for.
class TLookupTable : public TVTDBTable {
 public:
  TLookupTable() : TVTDBTable(nullptr) {}
  using TVTDBTable::GetLookupCursor;
};

// Adds a wide table definition and sortable row names to the shared fixture, whose Table() hands
// out tables by reference and whose Home() is the folder they live in.
class VTDBTableTest : public testing::TableTest {
 protected:
  // Fields of every type the dataset maps, the primary key on NAME.
  TVTDBTable& EveryTypeTable() {
    TVTDBTable& table = Table("Every");
    platform::TFieldDefs& defs = table.FieldDefs();
    defs.Add("ID", TFieldType::ftAutoInc);
    defs.Add("NAME", TFieldType::ftString, 20);
    defs.Add("N", TFieldType::ftInteger);
    defs.Add("SMALL", TFieldType::ftSmallint);
    defs.Add("W", TFieldType::ftWord);
    defs.Add("BIG", TFieldType::ftLargeint);
    defs.Add("F", TFieldType::ftFloat);
    defs.Add("M", TFieldType::ftCurrency);
    defs.Add("B", TFieldType::ftBoolean);
    defs.Add("D", TFieldType::ftDate);
    defs.Add("T", TFieldType::ftTime);
    defs.Add("TS", TFieldType::ftDateTime);
    defs.Add("BCD", TFieldType::ftBCD, 2);
    // The two byte fields are exactly as wide as the values stored in them below, 4 and 6 bytes,
    // so the comparison after reading never meets padding.
    defs.Add("BY", TFieldType::ftBytes, 4);
    defs.Add("VB", TFieldType::ftVarBytes, 6);
    defs.Add("MEMO", TFieldType::ftMemo);
    defs.Add("PIC", TFieldType::ftBlob);
    // With NAME as the key, First, Next and Last walk by name and not in the order of appending.
    table.IndexDefs().Add("", "NAME", platform::ixPrimary);
    table.CreateTable();
    return table;
  }

  // The zero padding makes text order equal number order: row00002 sorts before row00010, which
  // "row2" and "row10" would not. Five digits are enough for the 10000 rows used here.
  static std::string RowName(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "row%05d", n);
    return name;
  }
};

TEST_F(VTDBTableTest, TenThousandRowsAreWalkedAndEdited) {
  TVTDBTable& table = EveryTypeTable();
  table.Open();
  constexpr int kRows = 10000;
  for (int i = 1; i <= kRows; ++i) {
    table.Append();
    table.FieldByName("NAME")->SetAsString(RowName(i));
    table.FieldByName("N")->SetAsInteger(i);
    table.Post();
  }
  // Reopening makes the walk and the record count below work on the stored rows.
  table.Close();
  table.Open();
  int count = 0;
  for (table.First(); !table.Eof(); table.Next()) ++count;
  EXPECT_EQ(count, kRows);
  EXPECT_EQ(table.RecordCount(), kRows);

  // The handlers are attached only after the bulk load; otherwise its 10000 appends would fill the
  // log before the steps that are checked.
  std::vector<std::string> log;
  // Builds a handler that appends its own name to the log. The name is kept as a pointer, so pass
  // string literals, which outlive the handlers.
  auto note = [&log](const char* name) { return [&log, name](TDataSet&) { log.emplace_back(name); }; };
  table.BeforeInsert = note("BeforeInsert");
  table.AfterInsert = note("AfterInsert");
  table.BeforePost = note("BeforePost");
  table.AfterPost = note("AfterPost");
  table.BeforeCancel = note("BeforeCancel");
  table.AfterCancel = note("AfterCancel");
  table.BeforeEdit = note("BeforeEdit");
  table.BeforeDelete = note("BeforeDelete");
  table.AfterDelete = note("AfterDelete");
  using TSteps = std::vector<std::string>;

  // Number 0 is still free and sorts before row00001, so the new row must become the first one
  // wherever the insert was made.
  table.Insert();
  table.FieldByName("NAME")->SetAsString("row00000");
  table.Post();
  // A cancelled append must log no post events and leave no row: the count grows by one for the
  // two inserts, to 10001.
  table.Append();
  table.FieldByName("NAME")->SetAsString("zzz");
  table.Cancel();
  EXPECT_EQ(log, (TSteps{"BeforeInsert", "AfterInsert", "BeforePost", "AfterPost", "BeforeInsert", "AfterInsert",
                         "BeforeCancel", "AfterCancel"}));
  EXPECT_EQ(table.RecordCount(), kRows + 1);
  table.First();
  EXPECT_EQ(table.FieldByName("NAME")->AsString(), "row00000");

  log.clear();
  // The current record is row00000, and it is edited and then deleted. AfterEdit has no handler,
  // so the expected log does not list it.
  table.Edit();
  table.FieldByName("N")->SetAsInteger(-1);
  table.Post();
  table.Delete();
  EXPECT_EQ(log, (TSteps{"BeforeEdit", "BeforePost", "AfterPost", "BeforeDelete", "AfterDelete"}));
  // After a delete the dataset stands on the record that followed, here row00001.
  EXPECT_EQ(table.FieldByName("NAME")->AsString(), RowName(1));
  EXPECT_EQ(table.RecordCount(), kRows);
  table.Last();
  // The last key is row10000, whose N is 10000, so the edit to -1 touched no other end of the
  // table.
  EXPECT_EQ(table.FieldByName("N")->AsInteger(), kRows);
}

TEST_F(VTDBTableTest, FieldsOfEveryTypeAndBlobStreams) {
  TVTDBTable& table = EveryTypeTable();
  table.Open();
  // One field's name, the type it must report after reopening, and the value written to it and
  // expected back.
  struct TCase {
    const char* name;
    TFieldType type;
    TVariant value;
  };
  // A date-time counts whole days, with the time of day as the fraction: 45000 is a date, 0.5 is
  // noon, and their sum 45000.5 fills the field that holds both.
  const platform::TDateTime day = 45000;
  const platform::TDateTime noon = 0.5;
  // The values probe the widths: 65000 fits 16 bits only without a sign, -300 needs more than one
  // byte, and -9000000000000 more than 32 bits. The byte field holds a zero in the middle, which
  // would cut the value short if it were handled as a C string.
  const std::vector<TCase> cases = {
      {"NAME", TFieldType::ftString, TVariant(std::string("every"))},
      {"N", TFieldType::ftInteger, TVariant(int64_t{-123456})},
      {"SMALL", TFieldType::ftSmallint, TVariant(int64_t{-300})},
      {"W", TFieldType::ftWord, TVariant(int64_t{65000})},
      {"BIG", TFieldType::ftLargeint, TVariant(int64_t{-9000000000000})},
      {"F", TFieldType::ftFloat, TVariant(2.5)},
      {"M", TFieldType::ftCurrency, TVariant(19.99)},
      {"B", TFieldType::ftBoolean, TVariant(true)},
      {"D", TFieldType::ftDate, TVariant::FromDateTime(day)},
      {"T", TFieldType::ftTime, TVariant::FromDateTime(noon)},
      {"TS", TFieldType::ftDateTime, TVariant::FromDateTime(day + noon)},
      {"BCD", TFieldType::ftBCD, TVariant(-12.25)},
      {"BY", TFieldType::ftBytes, TVariant(platform::TBytes{1, 0, 255, 7})},
      {"VB", TFieldType::ftVarBytes, TVariant(platform::TBytes{9, 8, 7, 6, 5, 4})},
      {"MEMO", TFieldType::ftMemo, TVariant(std::string(100, 'm'))},
      {"PIC", TFieldType::ftBlob, TVariant(platform::TBytes(300, 0xAB))},
  };
  // ID is left out of the cases on purpose: nothing assigns it, and the first row must come back
  // with 1.
  table.Append();
  for (const TCase& c : cases) table.FieldByName(c.name)->SetValue(c.value);
  table.Post();
  table.Close();
  table.Open();
  EXPECT_EQ(table.FieldByName("ID")->DataType(), TFieldType::ftAutoInc);
  EXPECT_EQ(table.FieldByName("ID")->AsInteger(), 1);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TField* field = table.FieldByName(c.name);
    EXPECT_EQ(field->DataType(), c.type);
    // Both sides are compared as text, so a field may return another variant type than the one
    // written as long as the value reads the same.
    EXPECT_EQ(field->Value().AsString(), c.value.AsString());
  }

  // The memo through the stream: 10 bytes over 100 leave 10; a second
  // stream sees them before they are posted; past the end reads nothing.
  auto* memo = dynamic_cast<TBlobField*>(table.FieldByName("MEMO"));
  ASSERT_NE(memo, nullptr);
  table.Edit();
  {
    // The block ends the write stream's life before the read stream is created, so the two never
    // overlap.
    std::unique_ptr<platform::TStream> write = table.CreateBlobStream(*memo, TBlobStreamMode::bmWrite);
    write->WriteBuffer("0123456789", 10);
  }
  {
    std::unique_ptr<platform::TStream> read = table.CreateBlobStream(*memo, TBlobStreamMode::bmRead);
    // The buffer is larger than the memo, so a count of 10 shows where the memo ends and not where
    // the buffer does.
    char bytes[32] = {};
    EXPECT_EQ(read->Read(bytes, sizeof bytes), 10);
    EXPECT_EQ(std::string(bytes, 10), "0123456789");
    EXPECT_EQ(read->Read(bytes, sizeof bytes), 0);
  }
  table.Post();
  table.Close();
  table.Open();
  EXPECT_EQ(table.FieldByName("MEMO")->AsString(), "0123456789");
  // Posting the memo change must leave the record's other BLOB as it was.
  EXPECT_EQ(table.FieldByName("PIC")->AsBytes(), platform::TBytes(300, 0xAB));
}

TEST_F(VTDBTableTest, IndexFieldNamesPickTheIndexOfTheirFields) {
  TVTDBTable& created = FileMapTable();
  created.CreateTable();
  created.Open();
  // Row "a" gets the path "/p/z", so the two indexes disagree: by URL the rows run a, b, c, by
  // path b, c, a. The first record therefore tells which index is in use.
  for (const char* name : {"c", "a", "b"})
    created.AppendRecord(
        {TVariant(std::string("http://h/") + name), TVariant(std::string("/p/") + (name[0] == 'a' ? "z" : name))});
  created.Close();

  TVTDBTable& table = Table("FileMap");
  table.SetIndexFieldNames("URLField");
  // Choosing an index by its fields leaves the index name empty; the index itself is found on
  // opening and shows on the cursor.
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.IndexFieldNames(), "URLField");
  table.Open();
  EXPECT_EQ(table.Cursor()->IndexName(), "ByURL");
  std::vector<std::string> urls;
  for (table.First(); !table.Eof(); table.Next()) urls.push_back(table.FieldByName("URLField")->AsString());
  EXPECT_EQ(urls, (std::vector<std::string>{"http://h/a", "http://h/b", "http://h/c"}));
  // Without a primary key only the two secondaries are listed.
  ASSERT_EQ(table.IndexDefs().Count(), 2);
  EXPECT_EQ(table.IndexDefs()[0].Name(), "ByURL");
  EXPECT_EQ(table.IndexDefs()[1].Fields(), "PathField");
  table.Close();

  // The name and the field list exclude each other, so setting one clears the other.
  table.SetIndexName("ByPath");
  EXPECT_EQ(table.IndexFieldNames(), "");
  table.Open();
  table.First();
  EXPECT_EQ(table.FieldByName("PathField")->AsString(), "/p/b");
  table.Close();

  // A closed table takes any field list. The error comes only from Open, which must then leave the
  // table inactive and without a database.
  table.SetIndexFieldNames("MIMEField");
  EXPECT_EQ(ErrorOf([&] { table.Open(); }), "No index for fields 'MIMEField'");
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.Database(), nullptr);
}

TEST_F(VTDBTableTest, LookupCursorsFollowTheIndexOfTheFields) {
  FileMapTable().CreateTable();
  TLookupTable table;
  table.SetDatabaseName(Home());
  table.SetTableName("FileMap");
  EXPECT_EQ(table.GetLookupCursor("URLField", false), nullptr) << "closed";
  table.Open();
  table.AppendRecord({TVariant(std::string("u1")), TVariant(std::string("p1"))});
  // The lookup cursor is separate from the table's own, so a search on it need not move the
  // dataset's record.
  TDataCursor* byUrl = table.GetLookupCursor("URLField", false);
  ASSERT_NE(byUrl, nullptr);
  EXPECT_NE(byUrl, table.Cursor());
  EXPECT_EQ(byUrl->IndexName(), "ByURL");
  EXPECT_EQ(table.GetLookupCursor("URLField", false), byUrl) << "kept for the same question";
  EXPECT_EQ(table.GetLookupCursor("urlfield", true), nullptr) << "ByURL is case-sensitive";
  // Field names match whatever their case; the second argument concerns the case of the values,
  // which is why the question before this one gets no cursor.
  TDataCursor* byPath = table.GetLookupCursor("PATHFIELD", false);
  ASSERT_NE(byPath, nullptr);
  EXPECT_EQ(byPath->IndexName(), "ByPath");
  EXPECT_EQ(table.GetLookupCursor("SizeField", false), nullptr);
  table.Refresh();
  table.Close();
}

TEST_F(VTDBTableTest, TableNameWithAFolderSetsTheDatabase) {
  const std::string folder = Home() + "/crawl";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  TVTDBTable& table = Table("");
  // The path is cut after its last slash: the folder, slash included, becomes the database name
  // and the rest the table name.
  table.SetTableName(folder + "/URL2s.dat");
  EXPECT_EQ(table.DatabaseName(), folder + "/");
  EXPECT_EQ(table.TableName(), "URL2s.dat");
  table.FieldDefs().Add("FN", TFieldType::ftString, 250);
  table.CreateTable();
  table.Open();
  // The cursor reports the table without its extension, while the component keeps the name as it
  // was given.
  EXPECT_EQ(table.Cursor()->TableName(), "URL2s");
  // These properties decide how the files are opened, so each setter refuses while the table is
  // open.
  EXPECT_EQ(ErrorOf([&] { table.SetTableName("other"); }), kOpenDataSet);
  EXPECT_EQ(ErrorOf([&] { table.SetExclusive(true); }), kOpenDataSet);
  EXPECT_EQ(ErrorOf([&] { table.SetReadOnly(true); }), kOpenDataSet);
  table.Close();

  // A plain name keeps the database; in memory a folder stays in the name.
  table.SetTableName("plain.dat");
  EXPECT_EQ(table.DatabaseName(), folder + "/");
  table.SetDatabaseName("memory");
  EXPECT_TRUE(table.InMemory());
  table.SetTableName("a/b");
  EXPECT_EQ(table.DatabaseName(), "memory");
  EXPECT_EQ(table.TableName(), "a/b");
  EXPECT_EQ(table.EngineVersion(), "3.26");
}

TEST_F(VTDBTableTest, ExistsAnswersWithoutKeepingTheDatabase) {
  TVTDBTable& missing = Table("Missing");
  // Asking must neither create files nor raise an error, for a table that is not there or for an
  // empty name.
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(missing.Database(), nullptr) << "the flag of the question is cleared";
  EXPECT_TRUE(std::filesystem::is_empty(Home())) << "nothing made";
  EXPECT_FALSE(Table("").Exists());

  TVTDBTable& table = UrlTable();
  table.CreateTable();
  EXPECT_TRUE(table.Exists());
  table.Open();
  EXPECT_TRUE(table.Exists());
}

TEST_F(VTDBTableTest, DefinitionsOfAClosedTable) {
  UrlTable().CreateTable();
  TVTDBTable& table = Table("URL2s");
  // Update fills the list from the stored table while the component stays closed.
  table.FieldDefs().Update();
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  EXPECT_EQ(table.FieldDefs()[0].Name(), "FN");
  EXPECT_EQ(table.FieldDefs()[0].Size(), 250);
  EXPECT_EQ(table.FieldDefs()[1].DataType(), TFieldType::ftMemo);
  table.IndexDefs().Update();
  ASSERT_EQ(table.IndexDefs().Count(), 1);
  // The options are compared as a whole, so an extra flag fails the test as much as a missing one.
  EXPECT_EQ(table.IndexDefs()[0].Options(), platform::ixPrimary | platform::ixUnique | platform::ixCaseInsensitive);
  EXPECT_EQ(table.IndexDefs()[0].Fields(), "FN");
  EXPECT_EQ(table.Database(), nullptr) << "the flags of the questions are cleared";
  EXPECT_FALSE(table.StoreDefs()) << "filled by the table itself";
  // A definition added by hand exists only in the component, so from here on the definitions count
  // as worth storing.
  table.IndexDefs().Add("Second", "URL", 0);
  EXPECT_TRUE(table.StoreDefs());
  // Another table name: the list no longer describes the table.
  EXPECT_TRUE(table.IndexDefs().Updated());
  table.SetTableName("Other");
  EXPECT_FALSE(table.IndexDefs().Updated());

  TVTDBTable& unnamed = Table("");
  EXPECT_EQ(ErrorOf([&] { unnamed.FieldDefs().Update(); }), "Missing table name.");
  EXPECT_EQ(ErrorOf([&] { unnamed.Open(); }), "Missing table name.");
  EXPECT_EQ(unnamed.Database(), nullptr);
}

TEST_F(VTDBTableTest, ReadOnlyFilesMakeAReadOnlyTable) {
  UrlTable("Locked").CreateTable();
  // The probe skips files that the table does not have; those that exist lose their write
  // permission.
  for (const char* file : {"Locked.DAT", "Locked.IDX", "Locked.BLB"})
    if (FILE* probe = std::fopen(Path(file).c_str(), "rb")) {
      std::fclose(probe);
      ASSERT_EQ(chmod(Path(file).c_str(), 0444), 0);
    }
  TVTDBTable& table = Table("Locked");
  // ReadOnly is never set here: it turns true on opening, when the state of the files is found
  // out, and Append is then refused.
  EXPECT_FALSE(table.ReadOnly());
  table.Open();
  EXPECT_TRUE(table.ReadOnly());
  EXPECT_FALSE(table.CanModify());
  EXPECT_EQ(ErrorOf([&] { table.Append(); }), "Cannot modify a read-only dataset");
  table.Close();
}

}  // namespace
}  // namespace vt::tables
