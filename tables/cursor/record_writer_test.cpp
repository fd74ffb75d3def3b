/*
 * Tests how a cursor appends, modifies and deletes records in a small table with a unique primary
 * key on CODE and a unique secondary key on NAME. A test builds a record image, passes it to the
 * cursor, then reads the index trees back directly and compares their keys with the record counts.
 * Refused or interrupted writes must leave those counts, and in one test the bytes of the files,
 * as they were. The fixture creates the table anew for every test and holds one open cursor, which
 * the helpers share, so many steps depend on where the previous write left it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/base/value_text.h"
#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/index_keys.h"
#include "tables/storage/index_test_support.h"
#include "tables/storage/index_tree_keys.h"
#include "tables/storage/storage_test_support.h"

namespace vt::tables::record_writer {
namespace {

using namespace testing;

// ID auto-increment, CODE string 10 (primary key), NAME string 20 (unique
// secondary "ByName"), QTY integer (minimum 1), NOTE string 20 (required),
// MADE timestamp (default CURRENT_TIMESTAMP).
enum : uint16_t { kIdField = 1, kCodeField, kNameField, kQtyField, kNoteField, kMadeField };

// Builds the table whose rules the tests provoke: a minimum on QTY, a required NOTE, a timestamp
// default and two unique keys. CODE and NAME are the only indexed fields, so a change to NOTE must
// leave both of these indexes untouched.
TTableDefinition ItemsDefinition() {
  TTableDefinition definition;
  definition.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("CODE", kFieldTypeString, 10),
                              Field("NAME", kFieldTypeString, 20), Field("QTY", kFieldTypeInteger),
                              Field("NOTE", kFieldTypeString, 20), Field("MADE", kFieldTypeTimestamp)});
  // Field numbers start at 1 and the vector at 0, hence the subtraction: QTY is field 4 and sits
  // at position 3. Key fields below take the field number as it is.
  definition.fields[kQtyField - 1].MinValue = "1";
  definition.fields[kNoteField - 1].Required = 1;
  definition.fields[kMadeField - 1].DefaultValue = "CURRENT_TIMESTAMP";
  definition.indexes.primary.KeyFields[0] = kCodeField;
  TIndexDefinition byName;
  byName.IndexName = "ByName";
  byName.Unique = 1;
  byName.KeyFields[0] = kNameField;
  definition.indexes.secondaries.push_back(byName);
  return definition;
}

class RecordWriterTest : public CursorTest {
 public:
  void SetUp() override {
    CursorTest::SetUp();
    Cursor("T")->CreateTable(ItemsDefinition(), nullptr, {}, {}, false);
    cursor_ = Open("T");
  }

  // Returns an image that passes every check by default, so a test spoils just the value it is
  // about. A null `note` stores NOTE as null, which breaks the required rule.
  std::vector<uint8_t> NewRecord(const std::string& code, const std::string& name, int32_t qty = 1,
                                 const char* note = "n") {
    std::vector<uint8_t> record(cursor_->RecordBufferSize(), 0);
    // Must come before the fields are set: it fills in the defaults, among them the timestamp of
    // MADE, which no helper sets.
    cursor_->InitRecordBuffer(record.data());
    cursor_->SetTableFieldValue(kCodeField, record.data(), false, code.c_str());
    cursor_->SetTableFieldValue(kNameField, record.data(), false, name.c_str());
    cursor_->SetTableFieldValue(kQtyField, record.data(), false, &qty);
    cursor_->SetTableFieldValue(kNoteField, record.data(), note == nullptr, note);
    return record;
  }
  // Gives back the slot the new record went to. This relies on the `true` passed to AppendRecord,
  // which leaves the cursor on the record just written.
  int32_t Append(const std::string& code, const std::string& name) {
    std::vector<uint8_t> record = NewRecord(code, name);
    cursor_->AppendRecord(record.data(), true);
    return cursor_->PhysicalRecordNumber();
  }
  std::string Code(const std::vector<uint8_t>& record) {
    bool isNull = false;
    // Ten characters of CODE and a terminating zero.
    char text[11] = {};
    cursor_->GetTableFieldValue(kCodeField, record.data(), isNull, text);
    return text;
  }
  int32_t AutoInc(const std::vector<uint8_t>& record) {
    return LoadStoredValue<int32_t>(&record[kRecordAutoIncOffset]);
  }
  // Keys of an index slot: (key bytes, record number) of every entry.
  std::vector<TKey> Keys(int slot) {
    TIndexTreeCursor tree(cursor_->Table()->IndexFile(), slot);
    TTreeChecker checker(tree);
    checker.checkAllPages = false;
    return checker.Check();
  }
  // The table is whole: one key per live record in the primary and
  // secondary index, one deleted-index entry per slot, and the record
  // count that of the live slots.
  void ExpectWhole(int live) {
    EXPECT_EQ(cursor_->GetRecordCount(), live);
    EXPECT_EQ(Keys(0).size(), static_cast<size_t>(live));
    EXPECT_EQ(Keys(1).size(), static_cast<size_t>(live));
    // Slot 31 keeps an entry for deleted slots too, so its size follows the physical count and not
    // `live`. After three appends and one delete, `live` is 2 while this index still holds 3
    // entries.
    EXPECT_EQ(Keys(31).size(), static_cast<size_t>(cursor_->GetPhysicalRecordCount()));
  }

  std::unique_ptr<TDataCursor> cursor_;
};

// Runs the cases one after another on the same table, emptied before each, so a case may count
// records from zero. The bodies reach the cursor through the fixture, and so use the one reopened
// for them.
TEST_F(RecordWriterTest, WriteCases) {
  struct TCase {
    const char* name;
    std::function<void(RecordWriterTest&)> body;
  };
  const std::vector<TCase> cases = {
      {"consecutive auto-increment values; a modify keeps the value",
       [](RecordWriterTest& t) {
         t.Append("a", "A");
         t.Append("b", "B");
         EXPECT_EQ(t.AutoInc(t.cursor_->CurrentRecord()), 2);
         std::vector<uint8_t> record = t.cursor_->CurrentRecord();
         int32_t forced = 77;
         // Puts 77 over the stored value 2 in the image itself. The modify must ignore it and keep
         // 2, since suppression is off here.
         std::memcpy(&record[kRecordAutoIncOffset], &forced, 4);
         t.cursor_->ModifyRecord(record.data(), true, true);
         EXPECT_EQ(t.AutoInc(t.cursor_->CurrentRecord()), 2);
         t.ExpectWhole(2);
       }},
      {"a deleted slot is reused and its deleted-index entry becomes live",
       [](RecordWriterTest& t) {
         t.Append("a", "A");
         const int32_t second = t.Append("b", "B");
         t.Append("c", "C");
         // The last append left the cursor on "c", so it has to be moved back to the slot of "b"
         // before the delete.
         t.cursor_->LoadCurrentRecord(second);
         t.cursor_->DeleteRecord(t.cursor_->CurrentRecord().data(), true);
         t.ExpectWhole(2);
         EXPECT_EQ(t.Append("d", "D"), second);
         EXPECT_EQ(t.cursor_->GetPhysicalRecordCount(), 3);
         // The first byte of a key in this index tells the state of the slot: 0 is live. An entry
         // left with another value would mean the reused slot still counts as deleted.
         for (const TKey& key : t.Keys(31)) EXPECT_EQ(key[0], 0) << "every slot live again";
         t.ExpectWhole(3);
       }},
      {"SuppressAutoInc keeps the given value, raises the last one, refuses a used one",
       [](RecordWriterTest& t) {
         t.Append("a", "A");
         t.cursor_->SetSuppressAutoInc(true);
         std::vector<uint8_t> record = t.NewRecord("b", "B");
         int32_t value = 50;
         std::memcpy(&record[kRecordAutoIncOffset], &value, 4);
         t.cursor_->AppendRecord(record.data(), true);
         EXPECT_EQ(t.AutoInc(t.cursor_->CurrentRecord()), 50);
         EXPECT_EQ(t.cursor_->GetLastAutoIncValue(), 50);
         std::vector<uint8_t> again = t.NewRecord("c", "C");
         std::memcpy(&again[kRecordAutoIncOffset], &value, 4);
         // CODE "c" and NAME "C" are both new, so the refusal can come only from the repeated
         // value 50.
         EXPECT_EQ(CodeOf([&] { t.cursor_->AppendRecord(again.data(), true); }), VTDB_KEYVIOL);
         t.cursor_->SetSuppressAutoInc(false);
         t.Append("d", "D");
         // Numbering goes on from the raised last value: 50 gives 51. The refused append in
         // between has used up no number.
         EXPECT_EQ(t.AutoInc(t.cursor_->CurrentRecord()), 51);
         t.ExpectWhole(3);
       }},
      {"a modify moves the keys whose field bytes changed, a value made null included",
       [](RecordWriterTest& t) {
         t.Append("a", "A");
         t.Append("b", "B");
         std::vector<uint8_t> record = t.cursor_->CurrentRecord();
         // A key starts with a byte that is 0 for a null value and 1 for a present one. Making the
         // name of "b" null therefore moves its key ahead of "A", which the checks on `names`
         // show.
         t.cursor_->SetTableFieldValue(kNameField, record.data(), true, nullptr);
         t.cursor_->ModifyRecord(record.data(), true, true);
         const std::vector<TKey> names = t.Keys(1);
         ASSERT_EQ(names.size(), 2u);
         EXPECT_EQ(names[0][0], 0) << "the null name sorts first";
         EXPECT_EQ(names[1][0], 1);
         const std::vector<TKey> codes = t.Keys(0);
         record = t.cursor_->CurrentRecord();
         t.cursor_->SetTableFieldValue(kNoteField, record.data(), false, "changed");
         t.cursor_->ModifyRecord(record.data(), true, true);
         // NOTE is in neither index, so both lists must be equal byte for byte, record numbers
         // included.
         EXPECT_EQ(t.Keys(0), codes);
         EXPECT_EQ(t.Keys(1), names);
         record = t.cursor_->CurrentRecord();
         t.cursor_->SetTableFieldValue(kCodeField, record.data(), false, "c");
         t.cursor_->ModifyRecord(record.data(), true, true);
         EXPECT_NE(t.Keys(0), codes);
         t.ExpectWhole(2);
       }},
      {"a required field left null gives 9732",
       [](RecordWriterTest& t) {
         std::vector<uint8_t> record = t.NewRecord("a", "A", 1, nullptr);
         EXPECT_EQ(CodeOf([&] { t.cursor_->AppendRecord(record.data(), true); }), VTDB_REQDERR);
         // Counts of zero in both indexes and as many entries in slot 31 as physical records show
         // that the refused append left no partial record.
         t.ExpectWhole(0);
       }},
      {"a null integer with minimum 1 gives 9730",
       [](RecordWriterTest& t) {
         std::vector<uint8_t> record = t.NewRecord("a", "A");
         // Null is treated as below the minimum, not as exempt from it. QTY is not a required
         // field, so the minimum is the rule that refuses it.
         t.cursor_->SetTableFieldValue(kQtyField, record.data(), true, nullptr);
         EXPECT_EQ(CodeOf([&] { t.cursor_->AppendRecord(record.data(), true); }), VTDB_MINVALERR);
         t.ExpectWhole(0);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    cursor_->EmptyTable();
    // Opened afresh: the emptied table's counts are read at the open.
    cursor_.reset();
    cursor_ = Open("T");
    c.body(*this);
  }
}

// Brackets the making of the record between two clock readings and expects the default to lie
// within them, then checks that the append does not take the time again.
TEST_F(RecordWriterTest, CurrentTimestampIsTakenAtInit) {
  const auto before = std::time(nullptr);
  std::vector<uint8_t> record = NewRecord("a", "A");
  const auto after = std::time(nullptr);
  bool isNull = true;
  double stamp = 0;
  cursor_->GetTableFieldValue(kMadeField, record.data(), isNull, &stamp);
  EXPECT_FALSE(isNull);
  // Turns a clock reading into the form MADE is stored in: milliseconds, counted as whole days
  // shifted by kDateDelta plus the local time of day. For 01:02:03 the second part is ((1 * 60 +
  // 2) * 60 + 3) * 1000 = 3723000. Both bounds are whole seconds, so the stamp may carry no
  // fraction beyond `after`.
  auto toMs = [](std::time_t when) {
    std::tm parts{};
    localtime_r(&when, &parts);
    TDateTime date = 0;
    // The C library counts years from 1900 and months from 0, while the encoder is given the
    // calendar year and month.
    TryEncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, date);
    return (std::floor(date) + kDateDelta) * 86400000.0 +
           ((parts.tm_hour * 60.0 + parts.tm_min) * 60.0 + parts.tm_sec) * 1000.0;
  };
  EXPECT_GE(stamp, toMs(before));
  EXPECT_LE(stamp, toMs(after));
  cursor_->AppendRecord(record.data(), true);
  double stored = 0;
  cursor_->GetTableFieldValue(kMadeField, cursor_->CurrentRecord().data(), isNull, &stored);
  EXPECT_EQ(stored, stamp) << "the post keeps the value of the init";
}

TEST_F(RecordWriterTest, DuplicateKeyNamesTheIndexAndLeavesTheFilesAlone) {
  // A shared cursor writes each change through, so the files show it.
  cursor_->Close();
  cursor_ = Open("T", false);
  Append("a", "Same");
  const std::vector<std::string> files = {PathOf("T.DAT"), PathOf("T.IDX"), PathOf("T.BLB")};
  std::vector<std::vector<uint8_t>> before;
  for (const std::string& file : files) before.push_back(FileBytes(file));
  // Each pair breaks one index only. "b" with "Same" has a free primary key and fails on ByName,
  // so a primary key inserted before that check would show in the files; "a" with "Other" fails on
  // the primary.
  for (const auto& [code, name, index] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"b", "Same", "ByName"}, {"a", "Other", "Primary"}}) {
    std::vector<uint8_t> record = NewRecord(code, name);
    try {
      cursor_->AppendRecord(record.data(), true);
      ADD_FAILURE() << "no key violation for " << code;
    } catch (const EVTDBEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), VTDB_KEYVIOL);
      EXPECT_NE(std::string(error.what()).find("'" + index + "'"), std::string::npos) << error.what();
    }
  }
  // Comparing inside EXPECT_TRUE keeps a failure message to the file name instead of printing the
  // contents of two files.
  for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(FileBytes(files[i]) == before[i]) << files[i];
  ExpectWhole(1);
}

// A failure at each step of the change itself (after the checks) leaves the
// table as it was before the operation.
TEST_F(RecordWriterTest, FailedChangeIsUndone) {
  Append("a", "A");
  const int32_t second = Append("b", "B");
  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    // The hook is called with the number of the step reached and throws at the chosen one, so each
    // round breaks the change off at a different point. It stays set for the append, the modify
    // and the delete of the round.
    cursor_->SetWriteFaultHook([step](int at) {
      if (at == step) RaiseEngineError(VTDB_TABLEFULL);
    });
    std::vector<uint8_t> record = NewRecord("c", "C");
    EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(record.data(), true); }), VTDB_TABLEFULL);
    ExpectWhole(2);

    // The append has just failed, so the cursor is put on "b" explicitly before its image is taken
    // for the modify.
    cursor_->LoadCurrentRecord(second);
    std::vector<uint8_t> changed = cursor_->CurrentRecord();
    // Both indexed fields change, so the modify has a key to move in each index and an undo must
    // restore both.
    cursor_->SetTableFieldValue(kCodeField, changed.data(), false, "z");
    cursor_->SetTableFieldValue(kNameField, changed.data(), false, "Z");
    EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(changed.data(), true, true); }), VTDB_TABLEFULL);
    ExpectWhole(2);
    EXPECT_EQ(Code(cursor_->CurrentRecord()), "b");

    // The delete is expected to fail at steps 1 and 2 only. A delete that got past the hook would
    // remove "b", which the next round and the final counts need.
    if (step <= 2) {
      EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(cursor_->CurrentRecord().data(), true); }), VTDB_TABLEFULL);
      ExpectWhole(2);
    }
    cursor_->SetWriteFaultHook({});
  }
  // Afterwards the writes work and the slot the failed appends took is free.
  EXPECT_EQ(Append("c", "C"), 3);
  ExpectWhole(3);
}

// Deletes a record whose ByName key is already gone. The delete must report the damage and change
// nothing: the primary key, the record count and the live mark all stay.
TEST_F(RecordWriterTest, DeleteWithMissingKeyLeavesRecordWhole) {
  const int32_t first = Append("a", "A");
  // Remove the record's secondary key behind the writer's back.
  {
    TIndexKeys keys(cursor_->GetLanguageId(), cursor_->GetSortId());
    std::vector<TFieldDefinition> fields;
    // Field numbers run from 1 up to and including the count, and `fields` must be in that order
    // for the key definition to find them.
    for (uint16_t i = 1; i <= cursor_->GetFieldCount(); ++i)
      fields.push_back(cursor_->GetTableFieldDefinition(i).definition);
    keys.Load(1, cursor_->Table()->IndexFile().GetIndexDefinition(1), fields);
    TIndexTreeCursor tree(cursor_->Table()->IndexFile(), 1);
    // The tree has to compare keys by the table's language and sort order to find the entry. It
    // holds a plain pointer to `keys`, which therefore must outlive it; declaring `keys` first
    // ensures that.
    tree.SetCompare([](void* context, const uint8_t* a, const uint8_t* b,
                       size_t size) { return static_cast<TIndexKeys*>(context)->CompareKeys(a, b, size); },
                    &keys);
    TIndexKeyTree keyTree(tree);
    std::vector<uint8_t> key(kMaxKeyBytes, 0);
    // The cursor still stands on the only record, so its image gives exactly the key the append
    // stored.
    keys.BuildKey(cursor_->CurrentRecord().data(), key.data());
    keyTree.DeleteKey(key.data());
  }
  cursor_->LoadCurrentRecord(first);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(cursor_->CurrentRecord().data(), true); }), VTDB_INDEXCORRUPT);
  EXPECT_EQ(Keys(0).size(), 1u) << "the primary key stays";
  EXPECT_EQ(cursor_->Table()->IndexFile().GetRecordCount(), 1);
  EXPECT_EQ(Keys(31)[0][0], 0) << "still live in the deleted-record index";
}

TEST_F(RecordWriterTest, BlobBlocksForLength) {
  // The bytes of text one block takes, as the cases show: `data` fits in one block and one byte
  // more needs a second. With blocks of 128 bytes this would be 110, so 111 bytes take 2 blocks
  // and 330 take 3. An empty text takes none.
  const int32_t data = cursor_->GetBlobBlockSize() - 18;
  for (const auto& [length, blocks] :
       std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 1}, {data, 1}, {data + 1, 2}, {3 * data, 3}})
    EXPECT_EQ(cursor_->BlobBlocksForLength(length), blocks) << length;
}

}  // namespace
}  // namespace vt::tables::record_writer
