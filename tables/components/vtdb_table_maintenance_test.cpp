/*
 * Runs the table's create, alter, repair, upgrade, empty and delete operations on real files in a
 * test folder. Results are checked by opening the table again, by reading its definitions back, or
 * by looking at the folder's files. Tests that alter a table first fill its restructure lists with
 * DefineUrl2s and then start the operation with AlterToUrl2s, so the order of the two matters.
 * Refusal tests check that no file appeared or changed, and several also check that the table let
 * go of its database.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tables/components/restructure_defs.h"
#include "tables/components/vtdb_table.h"
#include "tables/components/vtdb_table_test_support.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/database_error.h"
#include "tables/errors/engine_error.h"
#include "tables/errors/engine_error_test_support.h"
#include "tests/support/old_table_writer.h"

namespace vt::tables {
namespace {

using platform::TFieldType;
using platform::TVariant;
using testing::ErrorOf;
using testing::kOpenDataSet;

using testing::CodeOf;

class TableMaintenanceTest : public testing::TableTest {
 protected:
  // Every file of the folder with its bytes.
  std::map<std::string, std::string> Files() const {
    // The bytes are read as well as the names, so comparing two results shows a change inside a
    // file and not just a new or missing one.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Home()))
      files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
  }

  // The FN values in the order of the primary index.
  static std::vector<std::string> Keys(TVTDBTable& table) {
    // Opens and closes the table itself, so it is left closed, as most maintenance calls require.
    std::vector<std::string> keys;
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) keys.push_back(table.FieldByName("FN")->AsString());
    table.Close();
    return keys;
  }
};

// Takes one table through its life: created, filled, altered, damaged, repaired and altered again.
// The same 300 keys must come back after each step.
TEST_F(TableMaintenanceTest, TheUrlTableIsCreatedAlteredAndRepaired) {
  TVTDBTable& table = UrlTable();
  EXPECT_FALSE(table.Exists());
  table.CreateTable();
  table.Open();
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    // 7919 shares no factor with 1000, so the 300 remainders all differ while arriving unsorted: i
    // = 0, 1, 2 give file1000, file1919, file1838. The names have equal length, so sorting them as
    // text gives the order of their numbers.
    const std::string fn = "file" + std::to_string(1000 + (i * 7919) % 1000);
    table.AppendRecord({TVariant(fn), TVariant("http://host/" + fn)});
    expected.push_back(fn);
  }
  std::sort(expected.begin(), expected.end());
  table.Close();
  EXPECT_EQ(Keys(table), expected) << "created";
  table.Open();
  {
    // The primary key ignores letter case: the same name in capitals is a
    // duplicate.
    table.Append();
    // The row with i = 0 stored "file1000", so this differs from an existing key by case alone.
    table.FieldByName("FN")->SetAsString("FILE1000");
    EXPECT_EQ(CodeOf([&] { table.Post(); }), VTDB_KEYVIOL);
    // Drops the record whose post was refused before the table is closed.
    table.Cancel();
  }
  table.Close();

  std::vector<int> progress;
  table.OnRestructureProgress = [&](TVTDBDataSet&, uint16_t percent) { progress.push_back(percent); };
  DefineUrl2s(table);
  AlterToUrl2s(table);
  // Stops the test here when no progress was reported, because back() on an empty vector is
  // undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(Keys(table), expected);
  table.Open();
  EXPECT_EQ(table.Cursor()->GetLanguageId(), 1033);
  EXPECT_EQ(table.Cursor()->GetBlobBlockSize(), 64);
  EXPECT_EQ(table.Cursor()->GetIndexDefinition(0).Compression, 3);
  EXPECT_EQ(table.Cursor()->GetUserMajorVersion(), 1);
  // The last record in key order must still carry the URL written with it, which shows that values
  // moved along with their keys.
  table.Last();
  EXPECT_EQ(table.FieldByName("URL")->AsString(), "http://host/" + expected.back());
  table.Close();
  EXPECT_EQ(Files().count("URL2s.DBK"), 1u) << "the copy keeps the old files";

  // The crawl engine's answer to 8965: the index file goes, a repair brings
  // every key back.
  bool deleted = false;
  // Files() returns a finished copy that lives as long as the loop, so removing a file inside it
  // does not disturb the iteration.
  for (const auto& [name, bytes] : Files()) {
    // Compared in lower case, so the test does not depend on how the engine spells the file name
    // on disk.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "url2s.idx") deleted = std::filesystem::remove(Path(name));
  }
  ASSERT_TRUE(deleted);
  std::vector<std::string> log;
  std::vector<std::string> steps;
  table.OnRepairLog = [&](TVTDBTable& sender, const std::string& line) {
    EXPECT_EQ(&sender, &table);
    log.push_back(line);
  };
  table.OnRepairProgress = [&](TVTDBTable&, const std::string& step, uint16_t) { steps.push_back(step); };
  // False here means damage was found, not that the repair failed; the second run returns true
  // because there is nothing left to mend.
  EXPECT_FALSE(table.RepairTable(false));
  EXPECT_FALSE(log.empty());
  EXPECT_FALSE(steps.empty());
  EXPECT_TRUE(table.RepairTable(false)) << "sound now";
  EXPECT_EQ(table.Database(), nullptr);
  // The new index file knows only the engine's own record order: every
  // record is there, and the next start's AlterTable brings the key back.
  std::vector<std::string> keys = Keys(table);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, expected);
  DefineUrl2s(table);
  AlterToUrl2s(table);
  // Compared without sorting this time: the order itself shows that the primary key is back.
  EXPECT_EQ(Keys(table), expected);
}

// Writes a table in the old format with the test's own writer, since the engine creates new ones
// in its current format. It must refuse to open before the upgrade and open with all its rows
// after it.
TEST_F(TableMaintenanceTest, AVersionFourTableIsUpgraded) {
  vt::testing::TOldTableLayout old;
  old.version = 4;
  old.blobBlockSize = 128;
  old.fields.resize(2);
  old.fields[0].name = "FN";
  old.fields[0].size = 250;
  old.fields[1].name = "URL";
  old.fields[1].type = 3;
  old.fields[1].subType = 22;
  vt::testing::TOldIndexLayout primary;
  primary.fields = {1};
  primary.unique = true;
  primary.caseInsensitive = true;
  old.indexes = {primary};
  // The keys run from old101 to old112. With equal lengths their text order matches k, so the
  // first key is old101 and the last record is k = 12.
  for (int k = 1; k <= 12; ++k) {
    vt::testing::TOldRow row;
    row.autoInc = k;
    row.cells = {"old" + std::to_string(100 + k), "http://old/" + std::to_string(k)};
    old.rows.push_back(row);
  }
  vt::testing::WriteOldTable(Home(), "URL2s", old);

  TVTDBTable& table = Table("URL2s.dat");
  table.SetExclusive(true);
  EXPECT_NE(CodeOf([&] { table.Open(); }), VTDB_NONE) << "an old version does not open";
  EXPECT_FALSE(table.Active());
  std::vector<std::string> log;
  int progressCalls = 0;
  table.OnUpgradeLog = [&](TVTDBTable&, const std::string& line) { log.push_back(line); };
  table.OnUpgradeProgress = [&](TVTDBTable&, const std::string&, uint16_t) { ++progressCalls; };
  table.UpgradeTable();
  EXPECT_FALSE(log.empty());
  EXPECT_GT(progressCalls, 0);
  // The upgrade leaves a file of this name beside the table.
  EXPECT_EQ(Files().count("URL2s.DUP"), 1u);
  const std::vector<std::string> keys = Keys(table);
  ASSERT_EQ(keys.size(), 12u);
  EXPECT_EQ(keys.front(), "old101");
  table.Open();
  // Last follows the primary index, so it lands on old112, whose URL was written as number 12.
  table.Last();
  EXPECT_EQ(table.FieldByName("URL")->AsString(), "http://old/12");
}

// Covers both routes of EmptyTable, the temporary cursor for a closed table and the table's own
// cursor for an open one, and then DeleteTable.
TEST_F(TableMaintenanceTest, TheMainWindowsTablesAreCreatedAndEmptied) {
  TVTDBTable& fileMap = FileMapTable();
  ASSERT_FALSE(fileMap.Exists());
  fileMap.CreateTable();
  EXPECT_TRUE(fileMap.Exists());
  TVTDBTable& cache = PathCacheTable();
  ASSERT_FALSE(cache.Exists());
  cache.CreateTable();

  fileMap.Open();
  EXPECT_TRUE(fileMap.Cursor()->IsPrimaryIndexDefault()) << "no primary: the engine's record order";
  EXPECT_EQ(fileMap.Cursor()->GetSecondaryIndexCount(), 2);
  // Slot 0 belongs to the engine's record order, so the first listed index is found in slot 1.
  EXPECT_EQ(fileMap.Cursor()->GetIndexDefinition(1).IndexName, "ByURL");
  for (int i = 0; i < 5; ++i) fileMap.AppendRecord({TVariant("u" + std::to_string(i)), TVariant(std::string("p"))});
  fileMap.Close();
  cache.Open();
  // A path of 250 characters is the longest a string field accepts; it must come back uncut.
  for (int i = 0; i < 5; ++i)
    cache.AppendRecord({TVariant(std::string(250, 'p')), TVariant(std::string("n")), TVariant(int64_t{i})});
  EXPECT_EQ(cache.FieldByName("Path")->AsString().size(), 250u);
  cache.Close();

  // Emptied closed, and open through the table's own exclusive cursor.
  fileMap.EmptyTable();
  fileMap.Open();
  EXPECT_TRUE(fileMap.IsEmpty());
  fileMap.Close();
  // Emptying through the open cursor needs exclusive access, so it is set before the table is
  // opened.
  cache.SetExclusive(true);
  cache.Open();
  cache.EmptyTable();
  EXPECT_TRUE(cache.IsEmpty());
  EXPECT_EQ(cache.RecordCount(), 0);
  // The emptied table stays open and must still take new records.
  cache.AppendRecord({TVariant(std::string("again")), TVariant(std::string("n")), TVariant(int64_t{1})});
  EXPECT_EQ(cache.RecordCount(), 1);
  cache.Close();

  // A path cache declared 1000 long is refused before any file is made.
  fileMap.DeleteTable();
  EXPECT_FALSE(fileMap.Exists());
  cache.DeleteTable();
  EXPECT_TRUE(Files().empty());
  TVTDBTable& wide = PathCacheTable(1000);
  // Without the check, 1000 would be cut to its low 8 bits and give a field of 232. The refusal
  // comes while the definition is built, so no database is held afterwards.
  EXPECT_EQ(ErrorOf([&] { wide.CreateTable(); }), "Invalid field size");
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(wide.Database(), nullptr);
}

// Follows index definitions from the component's list to the engine's slots, and from the file
// back to the list.
TEST_F(TableMaintenanceTest, IndexOrderAndDefaultPrimary) {
  // A second primary moves first; the others keep their order.
  TVTDBTable& table = FileMapTable("Moved");
  // Added as the third entry, so CreateTable has to move it past two others. It rewrites the
  // table's own list too, which is why the new order shows in IndexDefs.
  table.IndexDefs().Add("Key", "PathField;URLField", platform::ixPrimary | platform::ixUnique);
  table.CreateTable();
  ASSERT_EQ(table.IndexDefs().Count(), 3);
  EXPECT_EQ(table.IndexDefs()[0].Name(), "Key");
  EXPECT_EQ(table.IndexDefs()[1].Name(), "ByURL");
  EXPECT_EQ(table.IndexDefs()[2].Name(), "ByPath");
  table.Open();
  EXPECT_FALSE(table.Cursor()->IsPrimaryIndexDefault());
  const TIndexDefinition primary = table.Cursor()->GetIndexDefinition(0);
  EXPECT_EQ(primary.KeyFieldCount, 2);
  // PathField is the second field and URLField the first, so the key holds 2, 1 as the index names
  // them.
  EXPECT_EQ(primary.KeyFields[0], 2);
  EXPECT_EQ(primary.KeyFields[1], 1);
  EXPECT_EQ(table.Cursor()->GetSecondaryIndexCount(), 2);
  table.Close();

  // Options reach the engine's definition.
  TVTDBTable& options = Table("Options");
  options.FieldDefs().Add("A", TFieldType::ftString, 10);
  options.FieldDefs().Add("B", TFieldType::ftInteger);
  options.IndexDefs().Add("Down", "B;A", platform::ixDescending | platform::ixUnique | platform::ixCaseInsensitive);
  options.CreateTable();
  options.Open();
  EXPECT_TRUE(options.Cursor()->IsPrimaryIndexDefault());
  const TIndexDefinition down = options.Cursor()->GetIndexDefinition(1);
  EXPECT_EQ(down.Descending, 1);
  EXPECT_EQ(down.Unique, 1);
  EXPECT_EQ(down.CaseInsensitive, 1);
  EXPECT_EQ(down.KeyFieldDescending[0], 1);
  EXPECT_EQ(down.KeyFields[0], 2);
  options.Close();
  // Marks the list as out of date, so that Update reads it from the table and does not keep the
  // entries added above.
  options.IndexDefs().SetUpdated(false);
  options.IndexDefs().Update();
  ASSERT_EQ(options.IndexDefs().Count(), 1) << "the engine's own primary order is not listed";
  EXPECT_EQ(options.IndexDefs()[0].Options(),
            platform::ixDescending | platform::ixUnique | platform::ixCaseInsensitive);
}

// Each case fails while the definition is built, so the folder stays empty and no database is
// held.
TEST_F(TableMaintenanceTest, DefinitionsAreRefusedBeforeAnyFileIsMade) {
  struct TCase {
    const char* what;
    std::function<void(TVTDBTable&)> define;
    std::string error;
    // Tells the two kinds of error apart: with VTDB_NONE the text in error is compared, otherwise
    // this engine code is.
    TErrorCode code;
  };
  const std::vector<TCase> cases = {
      {"1025 fields",
       [](TVTDBTable& t) {
         for (int i = 0; i < 1025; ++i) t.FieldDefs().Add("F" + std::to_string(i), TFieldType::ftInteger);
       },
       "", VTDB_FLDLIMIT},
      {"31 secondary indexes",
       [](TVTDBTable& t) {
         t.FieldDefs().Add("A", TFieldType::ftInteger);
         // None of these is primary, so all 31 count as secondaries, one more than fit.
         for (int i = 0; i < 31; ++i) t.IndexDefs().Add("I" + std::to_string(i), "A", 0);
       },
       "", VTDB_INDEXLIMIT},
      {"an unknown index field",
       [](TVTDBTable& t) {
         t.FieldDefs().Add("A", TFieldType::ftInteger);
         // A resolves and B does not, so the error comes from translating the second key name.
         t.IndexDefs().Add("I", "A;B", 0);
       },
       "Field 'B' not found", VTDB_NONE},
      {"a string of 251", [](TVTDBTable& t) { t.FieldDefs().Add("S", TFieldType::ftString, 251); },
       "Invalid field size", VTDB_NONE},
      {"bytes of 256", [](TVTDBTable& t) { t.FieldDefs().Add("S", TFieldType::ftBytes, 256); }, "Invalid field size",
       VTDB_NONE},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TVTDBTable& table = Table("T");
    c.define(table);
    if (c.code != VTDB_NONE)
      EXPECT_EQ(CodeOf([&] { table.CreateTable(); }), c.code);
    else
      EXPECT_EQ(ErrorOf([&] { table.CreateTable(); }), c.error);
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(table.Database(), nullptr);
  }

  // 30 secondary indexes after a primary fit; an existing table is 13060.
  TVTDBTable& most = Table("Most");
  most.FieldDefs().Add("A", TFieldType::ftInteger);
  // With this primary in front the list has 31 entries, of which 30 count against the limit.
  most.IndexDefs().Add("", "A", platform::ixPrimary);
  for (int i = 0; i < 30; ++i) most.IndexDefs().Add("I" + std::to_string(i), "A", 0);
  most.CreateTable();
  // The same definition passes its checks again, so this error comes from the table already being
  // there.
  EXPECT_EQ(CodeOf([&] { most.CreateTable(); }), VTDB_TABLEEXISTS);
}

// With no field definitions given, CreateTable derives them from the table's field objects.
TEST_F(TableMaintenanceTest, PersistentDataFieldsDefineTheTable) {
  TVTDBTable& table = Table("Persistent");
  auto name = std::make_unique<platform::TStringField>(40);
  name->SetFieldName("NAME");
  table.Fields().Add(std::move(name));
  auto count = std::make_unique<platform::TIntegerField>();
  count->SetFieldName("COUNT");
  table.Fields().Add(std::move(count));
  auto calculated = std::make_unique<platform::TStringField>(10);
  calculated->SetFieldName("SHOWN");
  // A calculated field is not stored, so two of the three fields become definitions.
  calculated->SetFieldKind(platform::TFieldKind::fkCalculated);
  table.Fields().Add(std::move(calculated));
  table.CreateTable();
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  TVTDBTable& reader = Table("Persistent");
  // Reads the definitions back from the created table, which shows that the names, sizes and types
  // reached the file.
  reader.FieldDefs().Update();
  ASSERT_EQ(reader.FieldDefs().Count(), 2);
  EXPECT_EQ(reader.FieldDefs()[0].Name(), "NAME");
  EXPECT_EQ(reader.FieldDefs()[0].Size(), 40);
  EXPECT_EQ(reader.FieldDefs()[1].DataType(), TFieldType::ftInteger);
}

// Checks the errors the restructure lists raise while they are being filled, before any table is
// involved.
TEST_F(TableMaintenanceTest, RestructureListErrors) {
  struct TCase {
    const char* what;
    std::function<void(TRestructureFieldDefs&, TRestructureIndexDefs&)> call;
    std::string error;
  };
  // Numbers each new field one past the current count, so accepted fields get 1, 2, 3 and a
  // refused one uses up no number.
  auto field = [](TRestructureFieldDefs& f, const std::string& name, TFieldType type, uint16_t size) {
    f.AddFieldDef(name, type, size, false, "", "", "", "", 0, f.Count() + 1);
  };
  const std::vector<TCase> cases = {
      {"empty name", [&](auto& f, auto&) { field(f, "", TFieldType::ftInteger, 0); }, "Field name missing"},
      {"duplicate name", [&](auto& f, auto&) { field(f, "name", TFieldType::ftInteger, 0); },
       "Duplicate field name 'name'"},
      {"integer with a size", [&](auto& f, auto&) { field(f, "I", TFieldType::ftInteger, 4); }, "Invalid field size"},
      {"string of 250", [&](auto& f, auto&) { field(f, "S", TFieldType::ftString, 250); }, ""},
      {"string of 251", [&](auto& f, auto&) { field(f, "S2", TFieldType::ftString, 251); }, "Invalid field size"},
      {"string of 0", [&](auto& f, auto&) { field(f, "S3", TFieldType::ftString, 0); }, "Invalid field size"},
      {"BCD of 32", [&](auto& f, auto&) { field(f, "D", TFieldType::ftBCD, 32); }, ""},
      {"BCD of 33", [&](auto& f, auto&) { field(f, "D2", TFieldType::ftBCD, 33); }, "Invalid field size"},
      {"unnamed index", [](auto&, auto& i) { i.AddIndexDef("", "NAME", platform::ixPrimary, 0); }, ""},
      {"second unnamed index", [](auto&, auto& i) { i.AddIndexDef("", "S", 0, 0); }, "Duplicate index name ''"},
      {"duplicate index",
       [](auto&, auto& i) {
         // The first call succeeds and its entry stays; the second fails because names are
         // compared without regard to case.
         i.AddIndexDef("ByS", "S", 0, 0);
         i.AddIndexDef("bys", "S", 0, 0);
       },
       "Duplicate index name 'bys'"},
      {"unknown field", [](auto& f, auto&) { f.FieldByName("Nope"); }, "Field 'Nope' not found"},
  };
  TRestructureFieldDefs fields;
  TRestructureIndexDefs indexes;
  field(fields, "NAME", TFieldType::ftString, 20);
  // The cases share both lists and run in order, so later ones build on what earlier ones added.
  // The duplicate name needs NAME, and the second unnamed index needs the first.
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf([&] { c.call(fields, indexes); }), c.error) << c.what;
  // NAME, S and D were accepted. The lookups below use the other letter case on purpose.
  EXPECT_EQ(fields.Count(), 3);
  EXPECT_EQ(fields.IndexOf("d"), 2);
  EXPECT_EQ(fields.FieldByName("s").Size, 250);
  EXPECT_EQ(indexes.Count(), 2);

  // Assign copies in order; Delete and Clear remove.
  TRestructureIndexDefs copy;
  copy.Assign(indexes);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(1).Name, "ByS");
  copy.Delete(0);
  EXPECT_EQ(copy.IndexOf("ByS"), 0);
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
  // Clearing the copy must leave the source as it was, so Assign copied the entries.
  EXPECT_EQ(indexes.Count(), 2);
}

// Five of the operations begin with CheckInactive and must fail on an open table without changing
// a file.
TEST_F(TableMaintenanceTest, AnOpenTableRefusesEveryMaintenanceCall) {
  TVTDBTable& table = UrlTable();
  table.CreateTable();
  table.Open();
  table.AppendRecord({TVariant(std::string("one")), TVariant(std::string("u"))});
  table.Close();
  table.Open();
  DefineUrl2s(table);
  // Taken after the table was opened, so the comparison covers nothing but what the refused calls
  // do.
  const auto before = Files();
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"CreateTable", [&] { table.CreateTable(); }},     {"DeleteTable", [&] { table.DeleteTable(); }},
      {"RepairTable", [&] { table.RepairTable(true); }}, {"UpgradeTable", [&] { table.UpgradeTable(); }},
      {"AlterTable", [&] { AlterToUrl2s(table); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(ErrorOf(call), kOpenDataSet) << name;
  EXPECT_EQ(Files(), before);
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.RecordCount(), 1);
  // Emptying an open table needs it exclusively.
  EXPECT_EQ(CodeOf([&] { table.EmptyTable(); }), VTDB_NEEDEXCLACCESS);
  EXPECT_EQ(table.RecordCount(), 1);
}

// Removes a field that holds data and lets the event decide, first against going on and then for
// it.
TEST_F(TableMaintenanceTest, DataLossIsPutToTheEvent) {
  TVTDBTable& table = UrlTable("Loss");
  // The restructure lists from DefineUrl2s do not name this field, so altering the table would
  // delete it together with its value 5.
  table.FieldDefs().Add("EXTRA", TFieldType::ftInteger);
  table.CreateTable();
  table.Open();
  table.AppendRecord({TVariant(std::string("a")), TVariant(std::string("u")), TVariant(int64_t{5})});
  table.Close();
  DefineUrl2s(table);

  std::vector<TDataLossCause> causes;
  table.OnDataLost = [&](TVTDBTable&, TDataLossCause cause, const std::string&, bool& go, bool&) {
    causes.push_back(cause);
    // Answering false gives the restructure up without an exception; the call returns normally and
    // all three fields remain.
    go = false;
  };
  AlterToUrl2s(table);
  ASSERT_FALSE(causes.empty());
  EXPECT_EQ(causes.front(), dlFieldDeletion);
  table.FieldDefs().SetUpdated(false);
  table.FieldDefs().Update();
  EXPECT_EQ(table.FieldDefs().Count(), 3) << "given up: the table stays as it was";

  table.OnDataLost = [&](TVTDBTable&, TDataLossCause, const std::string&, bool& go, bool& stop) {
    go = true;
    stop = true;
  };
  // The lists filled before the first attempt still serve here, since AlterTable does not clear
  // them.
  AlterToUrl2s(table);
  table.FieldDefs().SetUpdated(false);
  table.FieldDefs().Update();
  EXPECT_EQ(table.FieldDefs().Count(), 2);
  // The record itself survives; what it loses is the deleted field.
  EXPECT_EQ(Keys(table), std::vector<std::string>{"a"});
}

TEST_F(TableMaintenanceTest, AFieldNumberBeyondSixteenBitsIsRefused) {
  TVTDBTable& table = UrlTable("Numbers");
  table.CreateTable();
  const auto before = Files();
  DefineUrl2s(table);
  table.RestructureFieldDefs().AddFieldDef("EXTRA", TFieldType::ftInteger, 0, false, "", "", "", "", 0, 65536 + 1);
  // Cut to 16 bits it would be field 1 and take over FN's values.
  EXPECT_EQ(CodeOf([&] { AlterToUrl2s(table); }), VTDB_INVALIDFLDTYPE);
  // The number is checked while the definition is built, before the database is taken into use, so
  // the files are unchanged and no database is held.
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(table.Database(), nullptr);
}

}  // namespace
}  // namespace vt::tables
