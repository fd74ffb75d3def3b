/*
 * Runs a cursor against small tables to pin down how it stores values in record images, finds
 * definitions, builds and compares bookmarks, takes locks and flushes. The value tests keep one
 * raw record in memory, write to it through the cursor, and check both what the cursor reads back
 * and the bytes at the field's offset. The lock tests open their own cursors and compare each
 * cursor's state with that of the table behind it. The remote test queues replies first, then
 * checks the requests that the cursor sent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/cursor/cursor_test_support.h"

namespace vt::tables {
namespace {

using namespace testing;

// Holds one record image that is never posted to the table. It starts as zeros, so each field with
// a has-value byte begins as null.
class FieldValuesTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    Create("V");
    cursor_ = OpenCursor("V");
    // The size comes from the open cursor, because field offsets are applied to this buffer
    // without a bounds check.
    record_.assign(cursor_->RecordBufferSize(), 0);
  }
  // The stored bytes of a string field, up to its terminator, or "<null>".
  std::string StoredText(uint16_t field) {
    bool isNull = false;
    // GetFieldValue copies the field's whole PhysicalSize without knowing the room given, so the
    // buffer must take the longest string, 250 bytes and its terminator.
    std::vector<char> value(251, 0);
    cursor_->GetFieldValue(field, record_.data(), isNull, value.data());
    // A null string also copies out as empty text, so only the flag tells the two apart.
    return isNull ? "<null>" : std::string(value.data());
  }

  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
};

// All cases write to the same record, so leftovers of a longer value would show: "ab" stored over
// "AbC" would read "abC" if the rest of the field were not zeroed.
TEST_F(FieldValuesTest, StringsAreTrimmedCaseMappedAndCutOnCharacterBoundaries) {
  // The sharp s literal is split in two because a hex escape takes in every hex digit after it,
  // and the "e" would be one.
  struct TCase {
    uint16_t field;
    const char* value;
    const char* stored;
  } cases[] = {
      {kName, "abc   ", "abc"},
      {kName, "", "<null>"},
      {kName, "     ", "<null>"},
      {kName, "AbC", "AbC"},          // no case setting: unchanged
      {kName, "ab        cd", "ab"},  // cut to 10 bytes first, then trimmed
      {kLower, "ABC", "abc"},
      {kUpper, "abc", "ABC"},
      {kUpper,
       "stra\xC3\x9F"
       "e",
       "STRASSE"},                     // sharp s upper-cases to SS
      {kLower, "abc\xC3\xA9", "abc"},  // a 4-byte field would split the e-acute
      // Lower-casing the dotted capital I takes a byte more: the e-acute that
      // fitted before no longer does, and none of its bytes is kept.
      {kLower, "\xC4\xB0\xC3\xA9", "i\xCC\x87"},
  };
  for (const TCase& c : cases) {
    // The two flags have no effect here: empty counts for BLOB references only, and force for
    // computed fields only.
    cursor_->SetFieldValue(c.field, record_.data(), false, false, c.value);
    EXPECT_EQ(StoredText(c.field), c.stored) << c.value;
  }
}

// The has-value byte at a field's offset is set differently for booleans, auto-increment values,
// BLOB references and plain values, so each gets its own check.
TEST_F(FieldValuesTest, EachKindIsStoredByItsOwnRule) {
  const TFieldDefinition body = cursor_->GetFieldDefinition(kBody).definition;
  const TFieldDefinition flag = cursor_->GetFieldDefinition(kFlag).definition;

  // Must be 16 bits wide, since the boolean branch reads two bytes. Anything but 0 is stored as 1,
  // so 5 reads back as 1.
  const uint16_t five = 5;
  cursor_->SetFieldValue(kFlag, record_.data(), false, false, &five);
  uint16_t read = 0;
  bool isNull = true;
  cursor_->GetFieldValue(kFlag, record_.data(), isNull, &read);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(record_[flag.Offset], 1);

  // The auto-increment value sits in the record's own bytes 5-8 and is never
  // null, not even when set to null.
  const int32_t id = 77;
  cursor_->SetFieldValue(kId, record_.data(), false, false, &id);
  // The auto-increment branch returns before the general null handling, so a null pointer leaves
  // the 77 in place.
  cursor_->SetFieldValue(kId, record_.data(), false, false, nullptr);
  int32_t readId = 0;
  cursor_->GetFieldValue(kId, record_.data(), isNull, &readId);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(readId, 77);
  // With no has-value byte in front, the number starts at the field's offset itself and not one
  // byte later.
  EXPECT_EQ(platform::ReadLittleEndian32(&record_[5]), 77u);

  // BLOB references: a block number has a value unless 0; an open buffer's
  // negated handle has one unless the caller marks it empty. Null clears
  // the reference and keeps the sequence number after it.
  platform::WriteLittleEndian32(&record_[body.Offset + 5], 99);
  struct TBlobCase {
    int32_t reference;
    bool empty;
    uint8_t hasValue;
  } blobCases[] = {{12, false, 1}, {0, false, 0}, {-3, false, 1}, {-3, true, 0}};
  for (const TBlobCase& c : blobCases) {
    cursor_->SetFieldValue(kBody, record_.data(), c.empty, false, &c.reference);
    EXPECT_EQ(record_[body.Offset], c.hasValue) << c.reference;
    // The reference is copied whatever the has-value byte becomes: -3 marked empty is null, yet
    // still reads back as -3.
    EXPECT_EQ(static_cast<int32_t>(platform::ReadLittleEndian32(&record_[body.Offset + 1])), c.reference);
  }
  // Null zeroes the has-value byte and the four bytes after it. Clearing any further would reach
  // the 99 at offset 5.
  cursor_->SetFieldValue(kBody, record_.data(), false, false, nullptr);
  EXPECT_EQ(record_[body.Offset], 0);
  EXPECT_EQ(platform::ReadLittleEndian32(&record_[body.Offset + 1]), 0u);
  EXPECT_EQ(platform::ReadLittleEndian32(&record_[body.Offset + 5]), 99u);

  const double price = 2.5;
  cursor_->SetFieldValue(kPrice, record_.data(), false, false, &price);
  cursor_->SetFieldValue(kPrice, record_.data(), false, false, nullptr);
  // Starts at 1 so that the 0.0 below proves two things: null zeroed the stored bytes, and a read
  // copies them out even for a null field.
  double readPrice = 1;
  cursor_->GetFieldValue(kPrice, record_.data(), isNull, &readPrice);
  EXPECT_TRUE(isNull);
  EXPECT_EQ(readPrice, 0.0);
}

TEST_F(FieldValuesTest, AComputedFieldChangesOnlyWhenForced) {
  std::vector<TCursorField> fields = cursor_->Fields();
  // Field numbers start at 1 and the list at 0, hence the subtraction.
  fields[kName - 1].definition.Calculated = 1;  // no expression: never computed
  cursor_->SetFieldDefinitions(fields);
  record_.assign(cursor_->RecordBufferSize(), 0);
  // The whole record is compared, so a stray write outside the field would fail the test too.
  const std::vector<uint8_t> before = record_;
  cursor_->SetFieldValue(kName, record_.data(), false, false, "abc");
  EXPECT_EQ(record_, before);
  // A forced store into a computed field does not start a computation afterwards, so the given
  // text stays.
  cursor_->SetFieldValue(kName, record_.data(), false, true, "abc");
  EXPECT_EQ(StoredText(kName), "abc");
}

// Positions start at 1, so 0 has to be refused before 1 is subtracted: the unsigned result would
// wrap to a huge index.
TEST_F(FieldValuesTest, LookupsThatFindNothingRaiseOutOfRange) {
  const std::vector<std::function<void()>> misses = {
      [&] { cursor_->GetFieldDefinition(0); },
      [&] { cursor_->GetFieldDefinition(9); },
      [&] { cursor_->GetFieldDefinitionByPosition(9); },
      [&] { cursor_->GetFieldDefinitionByNumber(40); },
      [&] { cursor_->FindFieldDefinitionByName("MISSING"); },
      // The table's list is bounded too: nothing is read past its end.
      [&] { cursor_->GetTableFieldDefinition(0); },
      [&] { cursor_->GetTableFieldDefinition(9); },
      [&] {
        // The lookup raises before the record is read, so the null value pointer plays no part.
        bool isNull = false;
        cursor_->GetTableFieldValue(200, record_.data(), isNull, nullptr);
      },
      [&] { cursor_->SetTableFieldValue(9, record_.data(), false, nullptr); },
      [&] { cursor_->SetTableFieldDefinition(9, TFieldDefinition{}); },
  };
  for (size_t i = 0; i < misses.size(); ++i) EXPECT_EQ(CodeOf(misses[i]), VTDB_OUTOFRANGE) << i;
  // Index slots are refused with a code of their own, so a caller can tell a bad index from a bad
  // field.
  EXPECT_EQ(CodeOf([&] { cursor_->GetIndexDefinition(33); }), VTDB_INVALIDINDEXNAME);
}

TEST_F(FieldValuesTest, DefinitionsAreFoundByPositionNumberAndNameWithoutCase) {
  // The search compares normalised names, so neither case nor the blanks around the name matter.
  TFieldDefinitionCopy byName = cursor_->FindFieldDefinitionByName(" upper ");
  EXPECT_EQ(byName.position, kUpper);
  EXPECT_EQ(byName.sourceFieldNumber, kUpper);
  EXPECT_EQ(cursor_->GetFieldNumber("Price"), kPrice);
  EXPECT_EQ(cursor_->GetFieldNumber("Nothing"), 0);
  TFieldDefinitionCopy untouched;
  // A marker value: a failed search must return before it writes to the output.
  untouched.position = 42;
  EXPECT_FALSE(cursor_->FindFieldDefinition("Nothing", untouched));
  EXPECT_EQ(untouched.position, 42);
  ASSERT_TRUE(cursor_->FindFieldDefinition("flag", untouched));
  EXPECT_EQ(untouched.definition.DataType, kFieldTypeBoolean);

  // A result column renamed in the cursor's list still answers for the
  // table field it stems from.
  std::vector<TCursorField> fields = cursor_->Fields();
  fields[kName - 1].definition.FieldName = "ALIAS";
  // Source number 0 marks a column with no table field behind it. The name PRICE is still found in
  // the list, but the search then gives false.
  fields[kPrice - 1].sourceFieldNumber = 0;
  cursor_->SetFieldDefinitions(fields);
  TFieldDefinitionCopy source;
  ASSERT_TRUE(cursor_->FindSourceFieldDefinition("alias", source));
  // The alias only selects the list entry. The definition comes from the table by source number,
  // so it carries the table's own name.
  EXPECT_EQ(source.definition.FieldName, "NAME");
  EXPECT_FALSE(cursor_->FindSourceFieldDefinition("PRICE", source));

  TFieldDefinition changed = cursor_->GetTableFieldDefinition(kName).definition;
  changed.FieldDescription = "the name";
  changed.DefaultValue = "none";
  changed.Size = 99;  // not descriptive: stays
  cursor_->SetTableFieldDefinition(kName, changed);
  TFieldDefinition stored = cursor_->GetTableFieldDefinition(kName).definition;
  EXPECT_EQ(stored.FieldDescription, "the name");
  EXPECT_EQ(stored.DefaultValue, "none");
  EXPECT_EQ(stored.Size, 10);
  // Physical order has no key, so an empty definition is returned before the slot range is
  // checked.
  EXPECT_EQ(cursor_->GetIndexDefinition(kPhysicalOrderIndex).KeySize, 0);
  EXPECT_EQ(cursor_->GetIndexDefinition(kDeletedIndex).IndexName, "Sys Deleted");
}

class BookmarkTest : public CursorTest {};

TEST_F(BookmarkTest, PhysicalBookmarksAreSignedRecordNumbers) {
  Create("P");
  auto cursor = OpenCursor("P", false, true);
  EXPECT_EQ(cursor->GetBookmark().size(), 4u);
  auto number = [](int32_t n) {
    std::string bookmark(4, '\0');
    platform::WriteLittleEndian32(reinterpret_cast<uint8_t*>(bookmark.data()), static_cast<uint32_t>(n));
    return bookmark;
  };
  EXPECT_EQ(cursor->CompareBookmarks(number(2), number(10)), -1);
  EXPECT_EQ(cursor->CompareBookmarks(number(10), number(10)), 0);
  // Stored as bytes, -1 is FF FF FF FF and would sort last if compared unsigned. Decoding to a
  // signed number puts it before 1.
  EXPECT_EQ(cursor->CompareBookmarks(number(1), number(-1)), 1);
  // A record buffer's bookmark room: the bookmark, zeros past it; a smaller
  // room takes its first bytes and nothing past the room is written.
  std::vector<uint8_t> room(10, 0xEE);
  // Of the ten bytes the cursor may use eight: four take the number, four are zeroed and the last
  // two keep 0xEE.
  cursor->CopyBookmark(room.data(), 8);
  const std::string mark = cursor->GetBookmark();
  EXPECT_EQ(std::string(room.begin(), room.begin() + 4), mark);
  EXPECT_EQ(std::vector<uint8_t>(room.begin() + 4, room.end()), (std::vector<uint8_t>{0, 0, 0, 0, 0xEE, 0xEE}));
  std::fill(room.begin(), room.end(), 0xEE);
  cursor->CopyBookmark(room.data(), 2);
  EXPECT_EQ(std::string(room.begin(), room.begin() + 2), mark.substr(0, 2));
  EXPECT_EQ(room[2], 0xEE);
}

TEST_F(BookmarkTest, KeyBookmarksFollowTheIndexOrder) {
  // A table with a locale: keys of a text index compare by collation, where
  // "apple" comes before "Banana" although 'a' is the greater byte.
  for (uint16_t language : {uint16_t{0}, uint16_t{1033}}) {
    const std::string name = "K" + std::to_string(language);
    Create(name, language);
    auto cursor = OpenCursor(name, true);
    TIndexDefinition primary;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = kName;
    // One has-value byte and the name field's 11 bytes, which are ten of text and a terminator.
    primary.KeySize = 12;
    cursor->Table()->IndexFile().SetPrimaryIndex(primary, ValueFields());
    // The current key is padded with zeros to the key size, so a cursor not yet placed on a key
    // gives twelve zeros.
    EXPECT_EQ(cursor->GetBookmark(), std::string(12, '\0'));
    auto key = [](const std::string& text) {
      std::string key(12, '\0');
      key[0] = 1;
      // Replaces as many bytes as it inserts, so the key stays 12 bytes long for text of up to 11.
      key.replace(1, text.size(), text);
      return key;
    };
    const int expected = language == 0 ? 1 : -1;
    EXPECT_EQ(cursor->CompareBookmarks(key("apple"), key("Banana")), expected) << language;
    // Swapping the arguments must flip the sign, or sorting by bookmark would be inconsistent.
    EXPECT_EQ(cursor->CompareBookmarks(key("Banana"), key("apple")), -expected) << language;
    EXPECT_EQ(cursor->CompareBookmarks(key("apple"), key("apple")), 0);
    // A null key sorts first under both orders.
    EXPECT_EQ(cursor->CompareBookmarks(std::string(12, '\0'), key("apple")), -1);
    cursor->SetCurrentKey(key("apple"));
    EXPECT_EQ(cursor->GetBookmark(), key("apple"));
    std::vector<uint8_t> room(18, 0xEE);
    cursor->CopyBookmark(room.data(), 16);
    EXPECT_EQ(std::string(room.begin(), room.begin() + 12), key("apple"));
    EXPECT_EQ(std::vector<uint8_t>(room.begin() + 12, room.end()), (std::vector<uint8_t>{0, 0, 0, 0, 0xEE, 0xEE}));
    std::fill(room.begin(), room.end(), 0xEE);
    // Five bytes take the has-value byte and "appl". The cut is made by bytes alone.
    cursor->CopyBookmark(room.data(), 5);
    EXPECT_EQ(std::string(room.begin(), room.begin() + 5), key("apple").substr(0, 5));
    EXPECT_EQ(room[5], 0xEE);
  }
}

class CursorLockTest : public CursorTest {};

// Both cursors work on the same table's lock marks. The second is refused by the mark before it
// asks for a file lock, so it does not wait on its own process.
TEST_F(CursorLockTest, ARecordHeldByAnotherCursorOfTheProcessIsRefused) {
  Create("L");
  auto first = OpenCursor("L");
  auto second = OpenCursor("L");
  first->WriteLockRecord(3);
  EXPECT_EQ(first->LockedRecordNumber(), 3);
  EXPECT_TRUE(first->Table()->IsProcessLocked(3));
  EXPECT_EQ(CodeOf([&] { second->WriteLockRecord(3); }), VTDB_RECLOCKFAILED);
  EXPECT_EQ(second->LockedRecordNumber(), 0);
  second->WriteLockRecord(4);
  first->WriteUnlockRecord(3);
  // Unlocking clears the remembered number only when it is the record being unlocked.
  EXPECT_EQ(first->LockedRecordNumber(), 0);
  EXPECT_FALSE(first->Table()->IsProcessLocked(3));
  // The cursor remembers just its latest lock. Record 4 was not unlocked, but the number now
  // reported is 3.
  second->WriteLockRecord(3);
  EXPECT_EQ(second->LockedRecordNumber(), 3);
  // A record beyond the slots this process has seen (another process may
  // have appended it) is locked and refused all the same.
  first->WriteLockRecord(500000);
  EXPECT_EQ(CodeOf([&] { second->WriteLockRecord(500000); }), VTDB_RECLOCKFAILED);
  first->WriteUnlockRecord(500000);
  EXPECT_FALSE(first->Table()->IsProcessLocked(500000));
}

TEST_F(CursorLockTest, AnExclusiveCursorTakesNoLocksAndFlushesOnlyWhenForced) {
  Create("X");
  auto cursor = OpenCursor("X", true);
  cursor->WriteLockRecord(1);
  EXPECT_EQ(cursor->LockedRecordNumber(), 0);
  cursor->WriteLockTable();
  EXPECT_FALSE(cursor->Table()->WriteLocked());

  const std::vector<uint8_t> before = FileBytes(Path("X.DAT"));
  // Writes back an unchanged definition, because the call also marks the header as changed and so
  // gives the flush something to write.
  cursor->SetTableFieldDefinition(kName, cursor->GetTableFieldDefinition(kName).definition);
  // Without force, an exclusive cursor only marks the header and leaves the file alone.
  cursor->FlushBuffers(false, false, true, false, false);
  EXPECT_EQ(FileBytes(Path("X.DAT")), before);
  cursor->FlushBuffers(true, true, true, false, false);
  EXPECT_NE(FileBytes(Path("X.DAT")), before);
  // A flush ends by saving the change counters, so the cursor does not take its own write for
  // someone else's.
  EXPECT_FALSE(cursor->TableChanged());
}

TEST_F(CursorLockTest, TableLocksOfASharedCursorReachTheTable) {
  Create("S");
  auto cursor = OpenCursor("S");
  cursor->WriteLockTable();
  EXPECT_TRUE(cursor->Table()->WriteLocked());
  cursor->WriteUnlockTable();
  EXPECT_FALSE(cursor->Table()->WriteLocked());
  cursor->ReadLockTable();
  EXPECT_TRUE(cursor->Table()->ReadLocked());
  cursor->ReadUnlockTable();
  EXPECT_FALSE(cursor->Table()->ReadLocked());
}

using RemoteLockTest = RemoteCursorTest;

TEST_F(RemoteLockTest, FlushesAndRecordUnlocksAreSentToTheServer) {
  OpenRemote(30800);
  cursor_->WriteLockRecord(7);  // kept in the table's bitmaps only
  EXPECT_TRUE(exchange_.requests.empty());
  EXPECT_TRUE(cursor_->Table()->IsProcessLocked(7));
  // One reply for each of the two requests below, queued before the calls that use them up. The
  // record lock above sends nothing and needs none.
  exchange_.replies = {ReplyOf(0, {}), ReplyOf(0, {})};
  cursor_->WriteUnlockRecord(7);
  cursor_->FlushBuffers(true, false, true, false, true);
  ASSERT_EQ(exchange_.requests.size(), 2u);
  const std::string one(1, '\1');
  const std::string zero(1, '\0');
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), REQUEST_WRITEUNLOCKRECORD);
  // The record number comes last, after the cursor's position parameters.
  EXPECT_EQ(Params(exchange_.requests[0]), (std::vector<std::string>{Int32(9), Int32(1), zero, zero, Int32(7)}));
  EXPECT_EQ(CodeOfRequest(exchange_.requests[1]), REQUEST_FLUSHBUFFERS);
  // After the leading number that both requests share, the five flags follow as single bytes in
  // the order of the arguments.
  EXPECT_EQ(Params(exchange_.requests[1]), (std::vector<std::string>{Int32(9), one, zero, one, zero, one}));
  // The unlock also drops the local mark, besides telling the server.
  EXPECT_FALSE(cursor_->Table()->IsProcessLocked(7));
}

}  // namespace
}  // namespace vt::tables
