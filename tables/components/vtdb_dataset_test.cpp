/*
 * Checks a dataset through its public calls: navigation and bookmarks, editing with its events,
 * values read back after a reopen, BLOB streams, and the layout of the record buffer. The fixture
 * makes table "R" and opens a dataset on it; another Table("R") is a second dataset on the same
 * data, used to see what was posted or to change it from outside. A change runs through Append,
 * Insert or Edit, then the field setters, then Post or Cancel, and writes outside that sequence
 * are refused. Layout sums and type codes are also tested directly, by calling their functions
 * with plain numbers.
 */
#include "tables/components/vtdb_dataset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/components/vtdb_blob_stream.h"
#include "tables/components/vtdb_database.h"
#include "tables/components/vtdb_dataset_test_support.h"
#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/data_cursor.h"
#include "tables/dataset/database_error.h"
#include "tables/dataset/native_data.h"
#include "tests/support/temp_folder.h"

namespace vt::tables::vtdb_dataset {
namespace {

using platform::TBlobField;
using platform::TBlobStreamMode;
using platform::TBookmark;
using platform::TDataSet;
using platform::TFieldType;
using platform::TStreamOrigin;
using platform::TVariant;
using testing::Field;
using testing::LayOut;

using testing::ErrorOf;
using TTestTable = testing::TFolderDataSet;

// Fields of every kind the dataset maps, NAME the primary key.
enum : uint16_t {
  // The numbers start at 1 and follow the field list below, so the vector element of a field is
  // its constant minus 1.
  kId = 1,
  kName,
  kN,
  kSmall,
  kWord,
  kUnsigned,
  kBig,
  kFloat,
  kMoney,
  kFlag,
  kDay,
  kTime,
  kStamp,
  kBcd,
  kBytes,
  kVarBytes,
  kMemo,
  kPicture
};

// Lists eighteen fields in the order of the enum. Adding or moving one means changing both places,
// or the constants point at the wrong field.
TTableDefinition EveryTypeDefinition() {
  TTableDefinition definition;
  definition.fields =
      LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("NAME", kFieldTypeString, 20),
              Field("N", kFieldTypeInteger), Field("SMALL", kFieldTypeSmallInt), Field("W", kFieldTypeWord),
              Field("U", kFieldTypeUnsigned), Field("BIG", kFieldTypeLargeInt), Field("F", kFieldTypeFloat),
              Field("M", kFieldTypeFloat, 0, kSubTypeMoney), Field("B", kFieldTypeBoolean), Field("D", kFieldTypeDate),
              Field("T", kFieldTypeTime), Field("TS", kFieldTypeTimestamp), Field("BCD", kFieldTypeBcd),
              Field("BY", kFieldTypeBytes, 4), Field("VB", kFieldTypeVarBytes, 6),
              Field("MEMO", kFieldTypeBlob, 0, kSubTypeMemo), Field("PIC", kFieldTypeBlob, 0, kSubTypeBinary)});
  // kBcd is 14 and so means element 13. These decimals come back as the Size of the field
  // definition.
  definition.fields[kBcd - 1].Decimals = 2;
  // As the primary key, NAME decides the order of the rows and makes a second row of the same name
  // fail on Post.
  definition.indexes.primary.KeyFields[0] = kName;
  return definition;
}

class DataSetTest : public testing::FolderTablesTest<TTestTable> {
 protected:
  // The table "R" with `count` rows named "row0001", ... and N = number.
  TTestTable& Rows(int count) {
    // The dataset is left on the row appended last, so a test that begins at the top has to call
    // First itself.
    CreateTable("R", EveryTypeDefinition());
    TTestTable& table = Table("R");
    table.Open();
    for (int i = 1; i <= count; ++i) {
      table.Append();
      // Leading zeros make text order equal to number order up to 9999: "row0010" sorts after
      // "row0009", as it should.
      char name[16];
      std::snprintf(name, sizeof name, "row%04d", i);
      table.FieldByName("NAME")->SetAsString(name);
      table.FieldByName("N")->SetAsInteger(i);
      table.Post();
    }
    return table;
  }
};

// Walks the same rows singly and then in blocks; both walks must visit each row once.
TEST_F(DataSetTest, WalksAThousandRowsInKeyOrder) {
  TTestTable& table = Rows(1000);
  EXPECT_EQ(table.RecordCount(), 1000);
  table.First();
  EXPECT_EQ(table.RecNo(), 1);
  int count = 0;
  int previous = 0;
  // One flag gathers the result of all steps, so a wrong order shows as a single failure after the
  // loop.
  bool ordered = true;
  while (!table.Eof()) {
    ++count;
    const int n = table.FieldByName("N")->AsInteger();
    ordered = ordered && n == previous + 1;
    previous = n;
    table.Next();
  }
  EXPECT_EQ(count, 1000);
  EXPECT_TRUE(ordered);
  table.Last();
  EXPECT_EQ(table.FieldByName("NAME")->AsString(), "row1000");
  EXPECT_EQ(table.RecNo(), 1000);
  // Record numbers start at 1 and follow the key order, so 500 is "row0500".
  table.SetRecNo(500);
  EXPECT_EQ(table.FieldByName("N")->AsInteger(), 500);
  // A bookmark leads back to its record.
  TBookmark mark = table.GetBookmark();
  // Leaves row 500, so that the jump by bookmark has a distance to cover.
  table.First();
  table.GotoBookmark(mark);
  EXPECT_EQ(table.FieldByName("N")->AsInteger(), 500);
  table.Next();
  // The sign gives the order of the two records: row 500 lies before 501, hence -1, and 1 the
  // other way round.
  EXPECT_EQ(table.CompareBookmarks(mark, table.GetBookmark()), -1);
  EXPECT_EQ(table.CompareBookmarks(table.GetBookmark(), mark), 1);
  EXPECT_EQ(table.CompareBookmarks(mark, mark), 0);
  EXPECT_TRUE(table.FieldByName("NAME")->IsIndexField());
  EXPECT_FALSE(table.FieldByName("N")->IsIndexField());

  // Block reading walks the same rows in blocks of 64.
  table.First();
  // The loop itself does not change. 1000 is no multiple of 64: 15 blocks make 960 rows and leave
  // 40, so the walk also covers a last block that is not full.
  table.SetBlockReadSizeValue(64);
  int blockCount = 0;
  int sum = 0;
  while (!table.Eof()) {
    ++blockCount;
    sum += table.FieldByName("N")->AsInteger();
    table.Next();
  }
  table.SetBlockReadSizeValue(0);
  EXPECT_EQ(blockCount, 1000);
  // The sum, 500500, catches a row read twice in place of another, which the count alone would
  // miss.
  EXPECT_EQ(sum, 1000 * 1001 / 2);
}

// The post of an appended row puts the dataset on it wherever the cursor
// stood; an append given up (cancelled, or after a refused post) leaves
// the dataset on the last row.
TEST_F(DataSetTest, AnAppendEndsOnItsRowOrOnTheLastRow) {
  TTestTable& table = Rows(5);
  struct TCase {
    const char* name;
    const char* key;
    bool post;
    bool refused;
    const char* expected;
  };
  // The order of the cases matters. "row0009", posted by the third, is the last row by the time
  // the two abandoned appends have to return to it.
  const TCase cases[] = {
      {"posted between rows", "row0002a", true, false, "row0002a"},
      {"posted before every row", "row0000", true, false, "row0000"},
      {"posted after every row", "row0009", true, false, "row0009"},
      {"cancelled", "row0003a", false, false, "row0009"},
      {"refused as a duplicate, then cancelled", "row0004", true, true, "row0009"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    table.First();
    table.Append();
    table.FieldByName("NAME")->SetAsString(c.key);
    if (c.post && !c.refused) {
      table.Post();
    } else {
      if (c.refused) {
        // A refused Post leaves the append pending, so the Cancel below is still needed to get out
        // of it.
        EXPECT_NE(ErrorOf([&] { table.Post(); }), "");
      }
      table.Cancel();
    }
    EXPECT_EQ(table.FieldByName("NAME")->AsString(), c.expected);
    // One more step shows that the dataset really stands on the expected row: only after "row0009"
    // is there nothing left.
    table.Next();
    EXPECT_EQ(table.Eof(), std::string(c.expected) == "row0009");
  }
  // Five rows and the three posted ones; the cancelled and the refused append added nothing.
  EXPECT_EQ(table.RecordCount(), 8);
}

// The handlers write their names to `log`, which is cleared before each part so that a comparison
// sees only the events of the calls since then.
TEST_F(DataSetTest, EditingRunsItsEventsAndReachesTheTable) {
  TTestTable& table = Rows(3);
  std::vector<std::string> log;
  // Makes a handler that logs a fixed name. The log is captured by reference, so all handlers
  // write to the same list in the order they run.
  auto note = [&log](const char* name) { return [&log, name](TDataSet&) { log.emplace_back(name); }; };
  table.BeforeInsert = note("BeforeInsert");
  table.AfterInsert = note("AfterInsert");
  table.BeforeEdit = note("BeforeEdit");
  table.AfterEdit = note("AfterEdit");
  table.BeforePost = note("BeforePost");
  table.AfterPost = note("AfterPost");
  table.BeforeCancel = note("BeforeCancel");
  table.AfterCancel = note("AfterCancel");
  table.BeforeDelete = note("BeforeDelete");
  table.AfterDelete = note("AfterDelete");
  table.BeforeScroll = note("BeforeScroll");
  table.AfterScroll = note("AfterScroll");
  // What this handler assigns becomes part of the new record: N 77 is read back after the post.
  table.OnNewRecord = [&](TDataSet& dataSet) {
    log.emplace_back("OnNewRecord");
    dataSet.FieldByName("N")->SetAsInteger(77);
  };
  using TSteps = std::vector<std::string>;

  table.First();
  log.clear();
  table.Insert();
  EXPECT_EQ(table.RecNo(), -1) << "a new record has no number yet";
  // OnNewRecord runs before AfterInsert, so a handler of the latter already finds the default
  // values in place.
  EXPECT_EQ(log, (TSteps{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}));
  table.FieldByName("NAME")->SetAsString("added");
  log.clear();
  table.Post();
  EXPECT_EQ(log, (TSteps{"BeforePost", "AfterPost"}));
  EXPECT_EQ(table.RecordCount(), 4);

  log.clear();
  table.Append();
  table.FieldByName("NAME")->SetAsString("zz");
  table.Cancel();
  // Giving up the append adds its two cancel events but no further scroll events.
  EXPECT_EQ(log, (TSteps{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
                         "AfterCancel"}));
  EXPECT_EQ(table.RecordCount(), 4);

  // The key "added" sorts before "row0001", so the inserted row is now the first.
  table.First();  // "added"
  ASSERT_EQ(table.FieldByName("NAME")->AsString(), "added");
  EXPECT_EQ(table.FieldByName("N")->AsInteger(), 77);
  log.clear();
  table.Edit();
  table.FieldByName("N")->SetAsInteger(5);
  // While the edit is open the field holds 5 and OldValue still gives 77, the value that Cancel
  // brings back.
  EXPECT_EQ(table.FieldByName("N")->OldValue().AsInteger(), 77);
  table.Cancel();
  EXPECT_EQ(table.FieldByName("N")->AsInteger(), 77);
  table.Edit();
  table.FieldByName("N")->SetAsInteger(6);
  table.Post();
  EXPECT_EQ(log, (TSteps{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeEdit", "AfterEdit",
                         "BeforePost", "AfterPost"}));

  log.clear();
  table.Delete();
  // Deleting changes the current record, hence the scroll events around AfterDelete. The dataset
  // lands on "row0001", the key that followed "added".
  EXPECT_EQ(log, (TSteps{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(table.FieldByName("NAME")->AsString(), "row0001");
  // A deleted record's place goes to the one after it.
  table.Next();
  ASSERT_EQ(table.FieldByName("NAME")->AsString(), "row0002");
  table.Delete();
  EXPECT_EQ(table.FieldByName("NAME")->AsString(), "row0003");
  table.Delete();
  EXPECT_EQ(table.FieldByName("NAME")->AsString(), "row0001") << "the last one gone: the one before";
  EXPECT_EQ(table.RecordCount(), 1);

  // What was posted is in the table for a second dataset.
  TTestTable& other = Table("R");
  other.Open();
  EXPECT_EQ(other.RecordCount(), 1);
  other.First();
  EXPECT_EQ(other.FieldByName("NAME")->AsString(), "row0001");
}

// Writes a single row, then closes and reopens the dataset, so the values compared come from the
// table and not from a buffer still in memory.
TEST_F(DataSetTest, FieldsOfEveryTypeKeepTheirValues) {
  CreateTable("R", EveryTypeDefinition());
  TTestTable& table = Table("R");
  table.Open();
  struct TCase {
    const char* name;
    TFieldType type;
    TVariant value;
  };
  const platform::TDateTime day = 45000;  // a day number without time
  // A fraction is a share of the day, so day + noon, 45000.5, is twelve o'clock on that day.
  const platform::TDateTime noon = 0.5;
  // 65000 fits a word but no signed 16-bit number, -9000000000000 needs 64 bits, and the byte
  // values contain 0 and 255. ID has no value because the table numbers the row itself.
  const std::vector<TCase> cases = {
      {"ID", TFieldType::ftAutoInc, TVariant()},
      {"NAME", TFieldType::ftString, TVariant(std::string("every"))},
      {"N", TFieldType::ftInteger, TVariant(int64_t{-123456})},
      {"SMALL", TFieldType::ftSmallint, TVariant(int64_t{-300})},
      {"W", TFieldType::ftWord, TVariant(int64_t{65000})},
      {"U", TFieldType::ftInteger, TVariant(int64_t{2000000000})},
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
      {"MEMO", TFieldType::ftMemo, TVariant(std::string("a memo"))},
      {"PIC", TFieldType::ftBlob, TVariant(platform::TBytes{0, 1, 2, 200})},
  };
  table.Append();
  for (const TCase& c : cases)
    if (!c.value.IsNull()) table.FieldByName(c.name)->SetValue(c.value);
  table.Post();
  table.Close();
  table.Open();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TField* field = table.FieldByName(c.name);
    EXPECT_EQ(field->DataType(), c.type);
    if (c.value.IsNull()) {
      EXPECT_EQ(field->AsInteger(), 1);  // the first auto-increment value
      continue;
    }
    EXPECT_FALSE(field->IsNull());
    // Compared as text, so the variant read need not be of the same kind as the one written.
    EXPECT_EQ(field->Value().AsString(), c.value.AsString());
  }
  EXPECT_EQ(table.FieldDefs()[kBcd - 1].Precision(), 32);
  // Size means decimals for a BCD field and characters for a string field.
  EXPECT_EQ(table.FieldDefs()[kBcd - 1].Size(), 2);
  EXPECT_EQ(table.FieldDefs()[kName - 1].Size(), 20);
}

TEST_F(DataSetTest, BlobStreamsReadAndWriteTheRecordsBlob) {
  TTestTable& table = Rows(1);
  table.First();
  auto* memo = dynamic_cast<TBlobField*>(table.FieldByName("MEMO"));
  // Stops the test here if the field is of another class, since `memo` is used without a check
  // from now on.
  ASSERT_NE(memo, nullptr);
  table.Edit();
  memo->SetAsString(std::string(100, 'x'));
  table.Post();
  EXPECT_EQ(memo->BlobSize(), 100);

  table.Edit();
  {
    // Writing in this mode replaces the old content, so 100 characters become 10. The inner block
    // ends the stream before the next one is opened.
    std::unique_ptr<platform::TStream> write = table.CreateBlobStream(*memo, TBlobStreamMode::bmWrite);
    write->WriteBuffer("0123456789", 10);
  }
  // The change is not posted, yet a second stream reads it.
  {
    std::unique_ptr<platform::TStream> read = table.CreateBlobStream(*memo, TBlobStreamMode::bmRead);
    char bytes[32] = {};
    EXPECT_EQ(read->Size(), 10);
    // A request for 32 bytes yields the 10 there are, so a caller has to go by the returned count.
    EXPECT_EQ(read->Read(bytes, sizeof bytes), 10);
    EXPECT_EQ(std::string(bytes, 10), "0123456789");
    EXPECT_EQ(read->Read(bytes, sizeof bytes), 0) << "past the end";
    // Seeking past the end is no error; from position 50 of a 10-byte BLOB there is simply nothing
    // to read.
    read->Seek(50, TStreamOrigin::soBeginning);
    EXPECT_EQ(read->Read(bytes, 4), 0) << "beyond the end";
  }
  table.Post();
  EXPECT_EQ(memo->AsString(), "0123456789");

  // A position before the start reads and writes nothing.
  table.Edit();
  {
    std::unique_ptr<platform::TStream> stream = table.CreateBlobStream(*memo, TBlobStreamMode::bmReadWrite);
    // The negative position is accepted as it is. Only the access tells: Read returns 0, Write
    // raises an error, and the size stays 10.
    stream->Seek(-5, TStreamOrigin::soBeginning);
    char bytes[8] = {};
    EXPECT_EQ(stream->Read(bytes, sizeof bytes), 0);
    EXPECT_EQ(stream->Position(), -5);
    EXPECT_EQ(testing::CodeOf([&] { stream->Write("abc", 3); }), VTDB_INVALIDBLOBOFFSET);
    EXPECT_EQ(stream->Size(), 10);
  }
  table.Cancel();
  EXPECT_EQ(memo->AsString(), "0123456789");

  // Write modes need edit or insert mode.
  EXPECT_EQ(ErrorOf([&] { table.CreateBlobStream(*memo, TBlobStreamMode::bmWrite); }),
            "Table is not in edit or insert mode.");
  // A cancelled change leaves the posted bytes.
  table.Edit();
  memo->SetAsString("short");
  table.Cancel();
  EXPECT_EQ(memo->AsString(), "0123456789");
  // The binary BLOB the same way.
  auto* picture = dynamic_cast<TBlobField*>(table.FieldByName("PIC"));
  table.Edit();
  picture->SetAsBytes(platform::TBytes(300, 0xAB));
  table.Post();
  EXPECT_EQ(picture->AsBytes(), platform::TBytes(300, 0xAB));
}

// A memo read whole (as text and as bytes) gives what a read stream gives,
// whether the record's BLOB is opened for the read or was opened before by
// an unposted change.
TEST_F(DataSetTest, AMemoReadWholeIsWhatAReadStreamGives) {
  // The first row gets the posted memo; the second stays without one for the last case.
  TTestTable& table = Rows(2);
  table.First();
  auto* memo = dynamic_cast<TBlobField*>(table.FieldByName("MEMO"));
  ASSERT_NE(memo, nullptr);
  table.Edit();
  memo->SetAsString(std::string(300, 'p'));
  table.Post();
  // Takes the length from Size and then cuts the string to what Read returned, so a read that
  // falls short shows up as a difference in the text.
  auto streamed = [&] {
    std::unique_ptr<platform::TStream> read = table.CreateBlobStream(*memo, TBlobStreamMode::bmRead);
    std::string bytes(static_cast<size_t>(read->Size()), '\0');
    bytes.resize(static_cast<size_t>(read->Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
    return bytes;
  };
  struct TCase {
    const char* what;
    std::function<void()> change;
    std::string expected;
  };
  // The edits stay open while the memo is read, so the reads have to find the unposted BLOB. Each
  // is cancelled afterwards, so the cut to 120 starts from the posted letters p and not from the
  // text of the case before.
  const std::vector<TCase> cases = {
      {"posted", [] {}, std::string(300, 'p')},
      {"set shorter, not posted",
       [&] {
         table.Edit();
         memo->SetAsString("changed");
       },
       "changed"},
      {"written longer through a stream, not posted",
       [&] {
         table.Edit();
         // The stream is a temporary and is destroyed at the end of this statement, before the
         // memo is read.
         table.CreateBlobStream(*memo, TBlobStreamMode::bmWrite)->WriteBuffer(std::string(500, 'w').data(), 500);
       },
       std::string(500, 'w')},
      {"cut through a stream, not posted",
       [&] {
         table.Edit();
         // Shrinking keeps the beginning, here the first 120 of 300 bytes.
         table.CreateBlobStream(*memo, TBlobStreamMode::bmReadWrite)->SetSize(120);
       },
       std::string(120, 'p')},
      {"emptied, not posted",
       [&] {
         table.Edit();
         memo->Clear();
       },
       ""},
      {"a record without a memo", [&] { table.Next(); }, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    table.First();
    c.change();
    EXPECT_EQ(memo->AsString(), c.expected);
    EXPECT_EQ(memo->AsBytes(), platform::TBytes(c.expected.begin(), c.expected.end()));
    EXPECT_EQ(streamed(), c.expected);
    // The first and the last case make no edit and are still browsing, so there is nothing to
    // cancel for them.
    if (table.State() == platform::TDataSetState::dsEdit) table.Cancel();
  }
  table.First();
  EXPECT_EQ(memo->AsString(), std::string(300, 'p')) << "nothing was posted";
}

TEST_F(DataSetTest, ABlobChangedByAnotherDataSetIsReadAfresh) {
  TTestTable& table = Rows(2);
  table.First();
  auto* memo = dynamic_cast<TBlobField*>(table.FieldByName("MEMO"));
  table.Edit();
  memo->SetAsString("first text");
  table.Post();
  // Has a record of its own, so its post changes the table while `table` goes on holding the older
  // state of the row.
  TTestTable& other = Table("R");
  other.Open();
  other.First();
  other.Edit();
  other.FieldByName("MEMO")->SetAsString("second text, longer");
  other.Post();
  // `table` still holds the record as it was: the read finds it stale,
  // refreshes once and reads the new BLOB.
  EXPECT_EQ(memo->AsString(), "second text, longer");
  // The refresh must not move the dataset: it still stands on the row whose memo was asked for.
  EXPECT_EQ(table.FieldByName("NAME")->AsString(), "row0001");
}

TEST_F(DataSetTest, CopyOnAppendStartsFromTheCurrentRecord) {
  TTestTable& table = Rows(2);
  table.First();
  table.Edit();
  table.FieldByName("MEMO")->SetAsString("copied memo");
  table.Post();
  // From here on an appended record begins with the values of the current one, its BLOB included.
  table.SetCopyOnAppend(true);
  table.Append();
  EXPECT_EQ(table.FieldByName("N")->AsInteger(), 1);
  EXPECT_EQ(table.FieldByName("MEMO")->AsString(), "copied memo");
  // The old value of the new record is the copied one too, not null, although nothing has been
  // posted.
  EXPECT_EQ(table.FieldByName("N")->OldValue().AsInteger(), 1);
  // The copied NAME has to be replaced, because the primary key takes no second "row0001".
  table.FieldByName("NAME")->SetAsString("row9999");
  table.Post();
  EXPECT_EQ(table.FieldByName("MEMO")->AsString(), "copied memo");
  EXPECT_NE(table.FieldByName("ID")->AsInteger(), 1) << "a new auto-increment value";
  table.First();
  EXPECT_EQ(table.FieldByName("MEMO")->AsString(), "copied memo") << "the source keeps its own BLOB";
  EXPECT_EQ(table.RecordCount(), 3);
}

TEST_F(DataSetTest, ATableWithoutKeyFieldsWorksInRecordOrder) {
  TTableDefinition definition;
  definition.fields = LayOut({Field("NAME", kFieldTypeString, 10), Field("N", kFieldTypeInteger)});
  CreateTable("P", definition);
  TTestTable& table = Table("P");
  table.Open();
  // AppendRecord takes the values in the order of the fields and posts the row itself.
  for (int i = 1; i <= 3; ++i) table.AppendRecord({TVariant(std::string("p") + std::to_string(i)), TVariant(i)});
  EXPECT_EQ(table.RecordCount(), 3);
  table.First();
  table.Next();
  // Without a key the bookmark is the record's number, so it still finds the row after its fields
  // were edited.
  const TBookmark second = table.GetBookmark();
  EXPECT_EQ(second.size(), 4u) << "a record number";
  table.Edit();
  table.FieldByName("N")->SetAsInteger(20);
  table.Post();
  table.Last();
  table.GotoBookmark(second);
  EXPECT_EQ(table.FieldByName("N")->AsInteger(), 20);
  table.Delete();
  // The row after the deleted one becomes current, just as in a table with a key.
  EXPECT_EQ(table.FieldByName("NAME")->AsString(), "p3");
  std::vector<std::string> names;
  for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldByName("NAME")->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"p1", "p3"}));
}

TEST_F(DataSetTest, ASessionThatStopsClosesItsDataSets) {
  TTestTable& table = Rows(2);
  ASSERT_TRUE(table.Active());
  // Stopping the session closes the dataset and detaches it from its database. Open alone is then
  // enough to go on, without a call that starts the session again.
  DefaultSession().SetActive(false);
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.Database(), nullptr);
  table.Open();
  EXPECT_EQ(table.RecordCount(), 2);
}

TEST_F(DataSetTest, EdgeCases) {
  CreateTable("R", EveryTypeDefinition());
  TTestTable& table = Table("R");
  table.Open();
  // An empty table.
  EXPECT_TRUE(table.Eof());
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(table.RecordCount(), 0);
  // Made as large as the layout says, the size of a whole record buffer. With no current record
  // the call reports false.
  std::vector<uint8_t> buffer(table.Layout().bufferSize);
  EXPECT_FALSE(table.GetCurrentRecord(buffer.data()));
  table.First();
  EXPECT_TRUE(table.Eof());
  // Bookmark comparisons with empty bookmarks.
  const TBookmark some = {1, 2, 3, 4};
  // An empty bookmark equals another empty one and comes before one that has bytes.
  EXPECT_EQ(table.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(table.CompareBookmarks({}, some), -1);
  EXPECT_EQ(table.CompareBookmarks(some, {}), 1);
  // Bytes above 127 pass unchanged.
  const char high[] = "\xC3\xA9\xFF\x80z";
  // sizeof counts the closing zero, so there is room for the 5 characters and their end.
  char out[sizeof high] = {};
  EXPECT_EQ(table.Translate(high, out, true), 5);
  EXPECT_EQ(std::string(out), std::string(high));
  // Writing outside edit mode, and to a field not in the index.
  table.Append();
  table.FieldByName("NAME")->SetAsString("a");
  table.Post();
  EXPECT_EQ(ErrorOf([&] { table.FieldByName("N")->SetAsInteger(1); }), "Table is not in edit or insert mode.");
  // The database can be changed only while the dataset is closed, even when no edit is pending.
  EXPECT_EQ(ErrorOf([&] { table.SetDatabaseName("elsewhere"); }), "Cannot perform this operation on an open dataset");
  table.Close();
  EXPECT_EQ(table.Database(), nullptr) << "closing gave the database back";

  // A hidden definition gets no field.
  TTestTable& hiding = Table("R");
  // Set before Open, because the fields are created during Open. W is marked hidden, and its
  // neighbour U must still get a field.
  hiding.editFields = [](std::vector<TCursorField>& fields) { fields[kWord - 1].definition.Hidden = 1; };
  hiding.Open();
  EXPECT_EQ(hiding.FindField("W"), nullptr);
  EXPECT_NE(hiding.FindField("U"), nullptr);
  EXPECT_EQ(hiding.FieldCount(), static_cast<int>(EveryTypeDefinition().fields.size()) - 1);

  // Two names differing only in letter case give two definitions.
  platform::TFieldDefs defs(nullptr);
  // Names are compared without regard to case, so "name" clashes with "NAME" and gets "_1". Once
  // "name_1" is taken too, "Name" moves on to "_2" and keeps its own letters. A name without a
  // clash comes back unchanged.
  defs.Add("NAME", TFieldType::ftString, 10);
  EXPECT_EQ(UniqueFieldDefName(defs, "name"), "name_1");
  defs.Add("name_1", TFieldType::ftString, 10);
  EXPECT_EQ(UniqueFieldDefName(defs, "Name"), "Name_2");
  EXPECT_EQ(UniqueFieldDefName(defs, "Other"), "Other");
}

TEST_F(DataSetTest, CursorlessAndOversizedLayoutsAreRefused) {
  TRecordLayout layout;
  // The first two sizes add up to the offset of the record info, 65000 + 100 = 65100. The info
  // takes 8 bytes, and the 4-byte bookmark after it brings the buffer to 65112.
  EXPECT_TRUE(ComputeRecordLayout(65000, 100, 4, layout));
  EXPECT_EQ(layout.recordInfoOffset, 65100);
  EXPECT_EQ(layout.bookmarkOffset, 65108);
  EXPECT_EQ(layout.bufferSize, 65112);
  // 65523 + 8 + 4 is exactly 65535, the largest buffer allowed; one byte more is refused.
  EXPECT_TRUE(ComputeRecordLayout(65535 - 12, 0, 4, layout));
  EXPECT_FALSE(ComputeRecordLayout(65535 - 11, 0, 4, layout));
  // The sum here is 65541. Cut to 16 bits it would read as 5 and seem to fit, so the limit has to
  // be tested on the full sum.
  EXPECT_FALSE(ComputeRecordLayout(65529, 0, 4, layout));

  // A table whose record with a calculated field and the bookmark would
  // pass 65535 bytes.
  TTableDefinition wide;
  std::vector<TFieldDefinition> fields;
  for (int i = 0; i < 259; ++i) fields.push_back(Field("S" + std::to_string(i), kFieldTypeString, 250));
  wide.fields = LayOut(fields);
  CreateTable("WIDE", wide);
  TTestTable& table = Table("WIDE");
  table.Open();
  EXPECT_GT(table.Layout().bufferSize, 65000);
  table.Close();
  // The stored fields leave too little room for 250 more characters: 65277 + 8 + 4 is 65289, and
  // only 246 bytes remain up to 65535.
  auto calculated = std::make_unique<platform::TStringField>(250);
  calculated->SetFieldName("EXTRA");
  calculated->SetFieldKind(platform::TFieldKind::fkCalculated);
  TTestTable& withCalc = Table("WIDE");
  withCalc.Fields().Add(std::move(calculated));
  // With one field added by hand the dataset no longer creates the others itself, so the stored
  // fields are added as well.
  for (int i = 0; i < 259; ++i) {
    auto field = std::make_unique<platform::TStringField>(250);
    field->SetFieldName("S" + std::to_string(i));
    withCalc.Fields().Add(std::move(field));
  }
  EXPECT_EQ(ErrorOf([&] { withCalc.Open(); }), "Error creating table handle.");
  EXPECT_FALSE(withCalc.Active());
  // A failed open must undo its first steps: the dataset ends closed and holds no database.
  EXPECT_EQ(withCalc.Database(), nullptr);

  // Without a cursor the open fails the same way.
  TTestTable& missing = Table("NOPE");
  missing.SetDatabaseName("");
  // Only the presence of an error is checked, not its text.
  EXPECT_NE(ErrorOf([&] { missing.Open(); }), "");
  EXPECT_FALSE(missing.Active());
}

// Turns the engine's pair of type and subtype into a framework type and back. The way back is no
// exact inverse: 18 and 19 both become ftLargeint. Numbers without a counterpart, such as 14, 16
// and 24, give ftUnknown.
TEST(DataSetTypes, MapsBothWays) {
  struct TCase {
    // Both are turned into int for the failure message, since a stream would print a uint8_t as a
    // character.
    uint8_t dataType, subType;
    TFieldType type;
  };
  for (const TCase& c : std::vector<TCase>{{1, 0, TFieldType::ftString},
                                           {1, 31, TFieldType::ftFixedChar},
                                           {3, 22, TFieldType::ftMemo},
                                           {3, 23, TFieldType::ftBlob},
                                           {3, 26, TFieldType::ftGraphic},
                                           {6, 29, TFieldType::ftAutoInc},
                                           {7, 21, TFieldType::ftCurrency},
                                           {13, 0, TFieldType::ftInteger},
                                           {15, 0, TFieldType::ftVarBytes},
                                           {18, 0, TFieldType::ftLargeint},
                                           {19, 0, TFieldType::ftLargeint},
                                           {14, 0, TFieldType::ftUnknown},
                                           {16, 0, TFieldType::ftUnknown},
                                           {24, 0, TFieldType::ftUnknown}})
    EXPECT_EQ(FrameworkFieldType(c.dataType, c.subType), c.type) << int{c.dataType} << "/" << int{c.subType};
  // 22 is the subtype that led to ftMemo in the table above, so a memo survives the way there and
  // back.
  EXPECT_EQ(EngineFieldType(TFieldType::ftMemo).subType, 22);
  EXPECT_EQ(EngineFieldType(TFieldType::ftWideString).subType, 32);
  EXPECT_EQ(EngineFieldType(TFieldType::ftCursor).dataType, 17);
  EXPECT_EQ(EngineFieldType(TFieldType::ftVariant).dataType, 0);
}

}  // namespace
}  // namespace vt::tables::vtdb_dataset
