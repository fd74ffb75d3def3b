/*
 * Exercises adding, deleting, renaming and replacing the indexes of a table, and the rebuilding of
 * an index file that is gone. Most tests start from a fixture table of 500 generated records whose
 * field values follow from the record's number, so a lookup through a new index can be checked
 * against values computed afresh. Many then close the cursor and run the table check, which
 * compares the indexes with the records. The last tests drive a remote cursor against prepared
 * replies and look at the requests it sends.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/index_slot_keys.h"
#include "tables/storage/record.h"

namespace vt::tables::index_management {
namespace {

using namespace testing;

// ID auto-increment, CODE string 10 (primary key), NAME string 12, QTY
// integer, BIG and MORE strings of 250, MEMO memo.
enum : uint16_t { kIdField = 1, kCodeField, kNameField, kQtyField, kBigField, kMoreField, kMemoField };

// Several expectations rest on 500. It passes 255, so integer keys reach into a second byte. It
// stays below 9999, so the four-digit texts sort as the numbers do. It also divides evenly by 4
// and 20, which gives progress reports every 125 or 25 records.
constexpr int32_t kRecords = 500;
// 500 is 71 * 7 + 3, so QTY values 1 to 3 occur 72 times and the others 71 times. An index on QTY
// alone therefore has many equal keys.
constexpr int kQtyValues = 7;

// With uniqueName the secondary index is part of the table from its creation, which is a different
// path from adding it later with AddSecondaryIndex. KeyFields holds field numbers counted from 1,
// in key order.
TTableDefinition StockDefinition(bool uniqueName = false) {
  TTableDefinition definition;
  definition.fields =
      LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("CODE", kFieldTypeString, 10),
              Field("NAME", kFieldTypeString, 12), Field("QTY", kFieldTypeInteger), Field("BIG", kFieldTypeString, 250),
              Field("MORE", kFieldTypeString, 250), Field("MEMO", kFieldTypeBlob, 0, kSubTypeMemo)});
  definition.indexes.primary.KeyFields[0] = kCodeField;
  if (uniqueName) {
    TIndexDefinition byName;
    byName.IndexName = "ByName";
    byName.Unique = 1;
    byName.KeyFields[0] = kNameField;
    definition.indexes.secondaries.push_back(byName);
  }
  return definition;
}

// Only name, uniqueness and key fields are filled in. KeySize and KeyFieldCount are left for the
// engine to work out, so a test that passes a definition to SetIndexDefinition sets them itself.
// The list must fit the KeyFields array, as the copy checks no limit.
TIndexDefinition IndexOn(const std::string& name, std::vector<uint16_t> fields, bool unique) {
  TIndexDefinition index;
  index.IndexName = name;
  index.Unique = unique ? 1 : 0;
  for (size_t i = 0; i < fields.size(); ++i) index.KeyFields[i] = fields[i];
  return index;
}

// Zero padding makes text order equal number order: "C0009" sorts before "C0010", where "C9" would
// sort after "C10". The tests that expect records in CODE order depend on this.
std::string Numbered(const char* prefix, int32_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%04d", prefix, i);
  return text;
}

// Holds one open cursor on table "S". Tests may close and reopen it through cursor_, but the
// helpers below work on whatever cursor_ is at that moment, so it must be open when they are
// called.
class IndexManagementTest : public CursorTest {
 protected:
  // Appends records 1 to 500 to an empty table in order, so record i gets ID i and lies in
  // physical slot i. Record leaves the ID unset because the append assigns it.
  void SetUp() override {
    CursorTest::SetUp();
    Cursor("S")->CreateTable(StockDefinition(), nullptr, {}, {}, false);
    cursor_ = Open("S");
    for (int32_t i = 1; i <= kRecords; ++i) {
      std::vector<uint8_t> record = Record(i);
      cursor_->AppendRecord(record.data(), false);
    }
  }

  // Record i: CODE "C<i>", NAME "N<i>", QTY i mod 7.
  std::vector<uint8_t> Record(int32_t i) {
    std::vector<uint8_t> record(cursor_->RecordBufferSize(), 0);
    // The buffer needs its initial state before any field is set, and Record relies on that for
    // both appended records and search records.
    cursor_->InitRecordBuffer(record.data());
    const std::string code = Numbered("C", i);
    const std::string name = Numbered("N", i);
    // Record 3 gets 3, record 7 gets 0 and record 10 gets 3 again.
    const int32_t qty = i % kQtyValues;
    cursor_->SetTableFieldValue(kCodeField, record.data(), false, code.c_str());
    cursor_->SetTableFieldValue(kNameField, record.data(), false, name.c_str());
    cursor_->SetTableFieldValue(kQtyField, record.data(), false, &qty);
    return record;
  }
  int32_t IdOf(const std::vector<uint8_t>& record) {
    bool isNull = false;
    int32_t id = 0;
    cursor_->GetTableFieldValue(kIdField, record.data(), isNull, &id);
    return id;
  }
  std::string CodeText(const std::vector<uint8_t>& record) {
    bool isNull = false;
    // Ten characters of CODE and the terminating zero.
    char text[11] = {};
    cursor_->GetTableFieldValue(kCodeField, record.data(), isNull, text);
    return text;
  }
  // Finds record i through the active index by the value of `field`.
  bool FindBy(uint16_t field, int32_t i, std::vector<uint8_t>& found) {
    // The search record is a complete record i, so the same buffer serves whichever field the
    // active index is on. The caller must have made the index on `field` active first, since
    // `field` itself does not choose one.
    std::vector<uint8_t> search = Record(i);
    // The auto-increment value is kept in the record's header and not among the field values, so
    // the ID searched for is written straight to that place.
    if (field == kIdField) std::memcpy(search.data() + kRecordAutoIncOffset, &i, 4);
    found.assign(cursor_->RecordBufferSize(), 0);
    return cursor_->FindKey(false, search.data(), found.data(), 0, false, 1);
  }
  TIndexFile& IndexFile() { return cursor_->Table()->IndexFile(); }
  // The pages on index slot `slot`'s free chain.
  int FreeChainLength(int slot) {
    // Page number 0 ends the chain, so an index with no free pages gives 0.
    int count = 0;
    for (int32_t number = IndexFile().GetFreePage(slot); number != 0; ++count) {
      TPage* page = nullptr;
      EXPECT_TRUE(IndexFile().GetPage(nullptr, slot, number, false, page));
      EXPECT_TRUE(page->Free);
      // The link is read before the page is released, because the page may not be touched
      // afterwards.
      number = page->NextPage;
      IndexFile().ReleasePage(page);
      // Stops the walk if the links form a circle, so that a damaged chain fails the test instead
      // of hanging it.
      if (count > kRecords) break;
    }
    return count;
  }

  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(IndexManagementTest, AddedIndexFindsEveryRecordWithProgressAtTheSessionStep) {
  // Four steps over 500 records give a report after each 125 records, hence 25, 50, 75 and 100
  // percent.
  session_.SetProgressSteps(4);
  std::vector<int> reported;
  cursor_->SetIndexProgressCallback([&](int percent) { reported.push_back(percent); });
  cursor_->AddSecondaryIndex(IndexOn("ByName", {kNameField}, true));
  EXPECT_EQ(reported, (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(cursor_->GetSecondaryIndexCount(), 1);
  // The 12 characters of NAME take two bytes more in the key, 14 in all.
  EXPECT_EQ(cursor_->GetIndexDefinition(1).KeySize, 14);  // unique: no suffix
  EXPECT_EQ(cursor_->GetTableRecordCount(), kRecords);

  cursor_->SetIndexName("byname");
  EXPECT_EQ(cursor_->GetRecordCount(), kRecords);
  std::vector<uint8_t> found;
  for (int32_t i = 1; i <= kRecords; ++i) {
    ASSERT_TRUE(FindBy(kNameField, i, found)) << i;
    EXPECT_EQ(CodeText(found), Numbered("C", i));
  }

  // A non-unique index keeps every record; the default step is 5 percent.
  session_.SetProgressSteps(20);
  reported.clear();
  cursor_->AddSecondaryIndex(IndexOn("ByQty", {kQtyField}, false));
  ASSERT_EQ(reported.size(), 20u);
  EXPECT_EQ(reported.front(), 5);
  EXPECT_EQ(reported.back(), 100);
  // An integer takes 5 bytes in a key, a null marker and four bytes of value. The other 4 are the
  // suffix that keeps equal values apart in a non-unique index.
  EXPECT_EQ(cursor_->GetIndexDefinition(2).KeySize, 5 + 4);
  cursor_->SetIndexName("ByQty");
  EXPECT_EQ(cursor_->GetRecordCount(), kRecords);
  // Records 3, 10, 17 and so on share QTY 3. The search must land on the lowest of them, which
  // shows that equal values are ordered by record.
  ASSERT_TRUE(FindBy(kQtyField, 3, found));
  EXPECT_EQ(CodeText(found), Numbered("C", 3));  // the first with QTY 3
}

TEST_F(IndexManagementTest, AutoIncrementKeyFieldKeysTheRecordsOwnValue) {
  cursor_->AddSecondaryIndex(IndexOn("ById", {kIdField}, true));
  cursor_->SetIndexName("ById");
  std::vector<uint8_t> found;
  // 255 and 256 lie on either side of a carry into the next byte, where a key with its bytes in
  // the wrong order would sort wrongly.
  for (int32_t i : {1, 2, 255, 256, kRecords}) {
    ASSERT_TRUE(FindBy(kIdField, i, found)) << i;
    EXPECT_EQ(IdOf(found), i);
    EXPECT_EQ(CodeText(found), Numbered("C", i));
  }
}

TEST_F(IndexManagementTest, UniqueIndexOverDuplicatesKeepsTheFirstRecordOfEachKey) {
  cursor_->AddSecondaryIndex(IndexOn("OneQty", {kQtyField}, true));
  // Building a unique index deletes the records whose key is already in it, so 493 of the 500 go
  // and one per QTY value remains.
  EXPECT_EQ(cursor_->GetTableRecordCount(), kQtyValues);
  // Records 1-7 carry the seven QTY values first in physical order.
  std::vector<uint8_t> record(cursor_->RecordBufferSize(), 0);
  // Reading starts at the first record without an explicit move, so the build has to leave the
  // cursor before it.
  std::vector<std::string> left;
  while (cursor_->GetNextRecord(record.data()) == VTDB_NONE) left.push_back(CodeText(record));
  std::vector<std::string> expected;
  for (int32_t i = 1; i <= kQtyValues; ++i) expected.push_back(Numbered("C", i));
  EXPECT_EQ(left, expected);
  // The dropped records left the primary index and the table.
  std::vector<uint8_t> found;
  // Record 8 is the first one dropped: 8 mod 7 is 1, the value record 1 already holds.
  EXPECT_FALSE(FindBy(kCodeField, 8, found));
  // Dropped records stay behind as deleted slots, so the physical count does not fall.
  EXPECT_EQ(cursor_->GetPhysicalRecordCount(), kRecords);
  // Every index agrees with the records.
  cursor_->Close();
  EXPECT_TRUE(Cursor("S")->RepairTable(true, false, false, false, false));
}

TEST_F(IndexManagementTest, RefusedIndexesLeaveTheTableAsItWas) {
  cursor_->AddSecondaryIndex(IndexOn("ByName", {kNameField}, true));
  // The sizes behind the two length cases: BIG and MORE take 252 bytes each, NAME 14, CODE 12 and
  // QTY 5. "Long" comes to 504 + 14 + 5 = 523, one byte too many without any suffix. "Suffix"
  // comes to 504 + 12 + 5 = 521, which fits until the 4 suffix bytes make it 525. " BYNAME " is
  // refused because names are compared without regard to case or surrounding blanks.
  struct {
    const char* what;
    TIndexDefinition index;
    TErrorCode code;
  } cases[] = {
      {"no key fields", IndexOn("Empty", {}, true), VTDB_INVALIDKEY},
      {"key above 522 bytes", IndexOn("Long", {kBigField, kMoreField, kNameField, kQtyField}, true), VTDB_INVALIDKEY},
      {"suffix passes 522 bytes", IndexOn("Suffix", {kBigField, kMoreField, kCodeField, kQtyField}, false),
       VTDB_INVALIDKEY},
      {"field outside the table", IndexOn("Far", {40}, true), VTDB_INVALIDKEY},
      {"name in use", IndexOn(" BYNAME ", {kQtyField}, false), VTDB_INDEXEXISTS},
      {"no name", IndexOn("  ", {kQtyField}, false), VTDB_INDEXNAMEREQUIRED},
      {"BLOB key field", IndexOn("ByMemo", {kMemoField}, false), VTDB_SEARCHCOLREQD},
  };
  // Taken after ByName is built, so any page a refused index had claimed would show up as a
  // difference after the loop.
  const int32_t pages = IndexFile().GetPageCount();
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf([&] { cursor_->AddSecondaryIndex(c.index); }), c.code) << c.what;
    EXPECT_EQ(cursor_->GetSecondaryIndexCount(), 1) << c.what;
  }
  EXPECT_EQ(IndexFile().GetPageCount(), pages);

  cursor_->Close();
  // Permanent changes to the indexes need the table opened exclusively; a shared cursor is refused
  // both for adding and for deleting.
  auto shared = Open("S", false);
  EXPECT_EQ(CodeOf([&] { shared->AddSecondaryIndex(IndexOn("ByQty", {kQtyField}, false)); }), VTDB_NEEDEXCLACCESS);
  EXPECT_EQ(CodeOf([&] { shared->DeleteIndex("ByName", true); }), VTDB_NEEDEXCLACCESS);
  shared->Close();
  auto reader = Cursor("S");
  reader->SetReadOnly(true);
  reader->Open();
  EXPECT_EQ(CodeOf([&] { reader->AddSecondaryIndex(IndexOn("ByQty", {kQtyField}, false)); }), VTDB_OSEACCES);
  EXPECT_EQ(CodeOf([&] { reader->DeleteIndex("ByName", true); }), VTDB_OSEACCES);
  EXPECT_EQ(reader->GetSecondaryIndexCount(), 1);
}

TEST_F(IndexManagementTest, TemporaryIndexNeedsNoExclusiveTableAndEndsWithIt) {
  cursor_->Close();
  cursor_ = Open("S", false);
  TIndexDefinition index = IndexOn("ByName", {kNameField}, true);
  // This flag is what lets the shared cursor add the index, where a permanent one gives
  // VTDB_NEEDEXCLACCESS.
  index.TemporaryIndex = 1;
  cursor_->AddSecondaryIndex(index);
  const int32_t pages = IndexFile().GetPageCount();
  cursor_->SetIndexName("ByName");
  std::vector<uint8_t> found;
  for (int32_t i = 1; i <= kRecords; i += 41) EXPECT_TRUE(FindBy(kNameField, i, found)) << i;
  EXPECT_EQ(IndexFile().GetPageCount(), pages);  // its pages are in a file of its own
  cursor_->Close();
  cursor_ = Open("S", false);
  EXPECT_EQ(cursor_->GetSecondaryIndexCount(), 0);
  cursor_->Close();
  EXPECT_TRUE(Cursor("S")->RepairTable(true, false, false, false, false));
}

TEST_F(IndexManagementTest, FailedBuildTakesTheNewIndexOutAgain) {
  // The build fails on a record whose key cannot go in: a later record
  // refused by the write path's fault seam while it is being dropped.
  cursor_->SetWriteFaultHook([](int step) {
    // Step 2 is first reached when record 8 is dropped as a duplicate of record 1, by which time
    // the new tree already holds keys.
    if (step == 2) throw EVTDBEngineError(VTDB_WRITEERR);
  });
  cursor_->SetIndexName("");
  EXPECT_EQ(CodeOf([&] { cursor_->AddSecondaryIndex(IndexOn("OneQty", {kQtyField}, true)); }), VTDB_WRITEERR);
  // The hook has to go before the checks, or later writes through this cursor would fail as well.
  cursor_->SetWriteFaultHook(nullptr);
  EXPECT_EQ(cursor_->GetSecondaryIndexCount(), 0);
  EXPECT_FALSE(cursor_->IndexNameExists("OneQty"));
  // Record 8 must still be there: the delete that failed halfway may not count as done.
  EXPECT_EQ(cursor_->GetTableRecordCount(), kRecords);
  // The pages the partial tree had are on its slot's free chain.
  EXPECT_GT(FreeChainLength(1), 0);
  cursor_->Close();
  EXPECT_TRUE(Cursor("S")->RepairTable(true, false, false, false, false));
}

TEST_F(IndexManagementTest, DeletedIndexFreesItsPagesAndItsName) {
  const int32_t before = IndexFile().GetPageCount();
  cursor_->AddSecondaryIndex(IndexOn("ByName", {kNameField}, true));
  cursor_->AddSecondaryIndex(IndexOn("ByQty", {kQtyField}, false));
  const int32_t withBoth = IndexFile().GetPageCount();
  // The pages of both trees together, the amount that must turn up on the free chains once both
  // are deleted.
  const int32_t treePages = withBoth - before;
  ASSERT_GT(treePages, 2);
  cursor_->SetIndexName("ByQty");

  cursor_->DeleteIndex(" byNAME", true);
  EXPECT_EQ(cursor_->GetSecondaryIndexCount(), 1);
  // ByQty was active as index 2. Deleting index 1 shifts the numbers, and the cursor goes back to
  // the primary index instead of following ByQty to its new place.
  EXPECT_EQ(cursor_->IndexNumber(), 0);
  EXPECT_EQ(cursor_->GetIndexDefinition(1).IndexName, "ByQty");  // moved down
  EXPECT_EQ(CodeOf([&] { cursor_->SetIndexName("ByName"); }), VTDB_INVALIDINDEXNAME);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteIndex("ByName", true); }), VTDB_INVALIDINDEXNAME);
  // The removed definition keeps its free chain just after the last index,
  // where the next new index takes it over.
  EXPECT_GT(FreeChainLength(2), 0);
  cursor_->DeleteIndex("ByQty", true);
  EXPECT_EQ(cursor_->GetSecondaryIndexCount(), 0);
  // Slot 1 now has the pages of ByQty and slot 2 those of ByName, and none may be lost between the
  // two deletes.
  EXPECT_EQ(FreeChainLength(1) + FreeChainLength(2), treePages);

  // New indexes take their pages from the free chains.
  cursor_->AddSecondaryIndex(IndexOn("ByQty", {kQtyField}, false));
  // The order is the reverse of the first build on purpose of the chains: ByQty goes into slot 1
  // and ByName into slot 2, so each finds as many free pages as its tree needs and the file does
  // not grow.
  cursor_->AddSecondaryIndex(IndexOn("ByName", {kNameField}, true));
  EXPECT_EQ(IndexFile().GetPageCount(), withBoth);
  cursor_->SetIndexName("ByName");
  std::vector<uint8_t> found;
  for (int32_t i = 1; i <= kRecords; i += 37) EXPECT_TRUE(FindBy(kNameField, i, found)) << i;
  cursor_->Close();
  EXPECT_TRUE(Cursor("S")->RepairTable(true, false, false, false, false));
}

// A write keys each index as the index is defined at that write, also in a
// slot whose index was dropped and defined again since the cursor's last
// write: an append, a change and a delete before and after each change of
// definition leave every index agreeing with the records.
TEST_F(IndexManagementTest, WritesKeyEachIndexAsItIsDefinedAtTheWrite) {
  // Each pair reuses the name ByX and slot 1. In the second pair both keys are 9 bytes long, so
  // the size alone does not reveal that the definition changed; in the third only the suffix
  // differs, 19 bytes against 23.
  struct {
    const char* what;
    TIndexDefinition before;
    TIndexDefinition after;
  } cases[] = {
      {"other field", IndexOn("ByX", {kNameField}, true), IndexOn("ByX", {kQtyField}, false)},
      {"other field of the same size", IndexOn("ByX", {kQtyField}, false), IndexOn("ByX", {kIdField}, false)},
      {"unique, then not", IndexOn("ByX", {kQtyField, kNameField}, true),
       IndexOn("ByX", {kQtyField, kNameField}, false)},
      {"a second field", IndexOn("ByX", {kNameField}, false), IndexOn("ByX", {kNameField, kCodeField}, false)},
  };
  // Goes on across all cases. Twelve writes append records 501 to 512 and delete 401 to 412, so no
  // record is needed twice.
  int32_t next = kRecords;
  auto write = [&] {
    std::vector<uint8_t> record = Record(++next);
    cursor_->AppendRecord(record.data(), false);
    // The lookups by CODE need the primary index, which the empty name selects.
    cursor_->SetIndexName("");
    std::vector<uint8_t> found;
    ASSERT_TRUE(FindBy(kCodeField, next, found));
    // Changing both fields forces the old key out of the index and a new one in. Record 501 goes
    // from "N0501" and 4 to "M0501" and 1503.
    const std::string name = Numbered("M", next);
    const int32_t qty = next * 3;
    cursor_->SetTableFieldValue(kNameField, found.data(), false, name.c_str());
    cursor_->SetTableFieldValue(kQtyField, found.data(), false, &qty);
    cursor_->ModifyRecord(found.data(), true, false);
    ASSERT_TRUE(FindBy(kCodeField, next - 100, found));
    cursor_->DeleteRecord(found.data(), false);
  };
  for (const auto& c : cases) {
    cursor_->AddSecondaryIndex(c.before);
    write();
    // The cursor stays open from the first write through the change of definition to the next
    // write; reopening it here would lose the very situation being tested.
    cursor_->DeleteIndex("ByX", true);
    cursor_->AddSecondaryIndex(c.after);
    write();
    write();
    cursor_->Close();
    EXPECT_TRUE(Cursor("S")->RepairTable(true, false, false, false, false)) << c.what;
    cursor_ = Open("S");
    // Leaves the table without secondary indexes, so the next case gets slot 1 again.
    cursor_->DeleteIndex("ByX", true);
  }
}

TEST_F(IndexManagementTest, DeleteByNumberWithoutRemovingKeepsAnEmptyIndex) {
  cursor_->AddSecondaryIndex(IndexOn("ByName", {kNameField}, true));
  cursor_->SetIndexName("ByName");
  cursor_->DeleteIndexByNumber(1, false);
  EXPECT_EQ(cursor_->GetSecondaryIndexCount(), 1);
  // Root page 0 means an empty tree. The definition stays, while the pages go to the slot's free
  // chain.
  EXPECT_EQ(IndexFile().GetRootPageNumber(1), 0);
  EXPECT_GT(FreeChainLength(1), 0);
  EXPECT_EQ(cursor_->IndexNumber(), 1);
  // The emptied index is still active, so the cursor sees no records although the table has them
  // all.
  EXPECT_EQ(cursor_->GetRecordCount(), 0);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteIndexByNumber(2, true); }), VTDB_INVALIDINDEXNAME);
  // The primary index by its empty name: records go on in engine order.
  cursor_->DeleteIndex("", true);
  EXPECT_TRUE(cursor_->IsPrimaryIndexDefault());
  EXPECT_EQ(cursor_->GetRecordCount(), kRecords);
}

TEST_F(IndexManagementTest, DefinitionsAreReplacedOnlyForIndexesThatExist) {
  cursor_->AddSecondaryIndex(IndexOn("ByName", {kNameField}, true));
  TIndexDefinition renamed = IndexOn("Names", {kNameField}, false);
  cursor_->RenameIndexDefinition(1, renamed);
  EXPECT_EQ(cursor_->GetIndexDefinition(1).IndexName, "Names");
  // The definition passed in says not unique, yet the index stays unique and keeps its tree.
  EXPECT_EQ(cursor_->GetIndexDefinition(1).Unique, 1);  // only name and fields
  EXPECT_NE(IndexFile().GetRootPageNumber(1), 0);

  TIndexDefinition byQty = IndexOn("ByQty", {kQtyField}, false);
  // 5 bytes for the integer and 4 for the suffix of a non-unique index.
  byQty.KeySize = 9;
  byQty.KeyFieldCount = 1;
  cursor_->SetIndexDefinition(1, byQty);
  EXPECT_EQ(cursor_->GetIndexDefinition(1).IndexName, "ByQty");
  EXPECT_EQ(cursor_->GetIndexDefinition(1).KeySize, 9);
  // Replacing the whole definition empties the tree, because keys built from NAME mean nothing to
  // an index on QTY.
  EXPECT_EQ(IndexFile().GetRootPageNumber(1), 0);
  cursor_->SetIndexName("ByQty");
  EXPECT_EQ(cursor_->GetRecordCount(), 0);

  // 2 is the first number after the only secondary index and 255 the largest the type can hold.
  // The number is printed as an int, since a uint8_t would come out as a character.
  for (uint8_t number : {2, 31, 33, 255}) {
    EXPECT_EQ(CodeOf([&] { cursor_->SetIndexDefinition(number, byQty); }), VTDB_INVALIDINDEXNAME) << int{number};
    EXPECT_EQ(CodeOf([&] { cursor_->RenameIndexDefinition(number, byQty); }), VTDB_INVALIDINDEXNAME) << int{number};
  }
}

TEST_F(IndexManagementTest, ReCreatedIndexFileIsRebuiltAtOpen) {
  // A few deleted slots among the live ones.
  cursor_->Close();
  cursor_ = Open("S");
  std::vector<uint8_t> found;
  // These lookups need the primary index on CODE, so they come before the index file is removed.
  for (int32_t i : {3, 100, 499}) {
    ASSERT_TRUE(FindBy(kCodeField, i, found));
    cursor_->DeleteRecord(found.data(), false);
  }
  cursor_->Close();
  // With the file still in place the next open would simply use the old indexes, so a failed
  // removal ends the test.
  ASSERT_EQ(std::remove(PathOf("S.IDX").c_str()), 0);

  cursor_ = Open("S", false);
  EXPECT_FALSE(cursor_->Table()->IndexFileRecreated());
  // The index definitions were lost with the file, so the primary index on CODE is not restored
  // and the default one takes its place.
  EXPECT_TRUE(cursor_->IsPrimaryIndexDefault());
  EXPECT_EQ(cursor_->GetTableRecordCount(), kRecords - 3);
  EXPECT_EQ(cursor_->GetRecordCount(), kRecords - 3);
  TDataFile& data = cursor_->Table()->DataFile();
  std::vector<TFieldDefinition> fields;
  for (int i = 1; i <= data.GetFieldCount(); ++i) fields.push_back(data.GetFieldDefinition(i));
  TIndexSlotKeys deleted(IndexFile(), kDeletedIndex, 0, 0, fields, "S");
  // Covers live and deleted slots alike: the rebuilt index must hold an entry for each of them
  // under its own slot number.
  for (int32_t n = 1; n <= data.GetSlotCount(); ++n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(data.GetRecord(nullptr, n, TReadDirection::kForward, false, record));
    EXPECT_TRUE(deleted.Tree().KeyExistsForRecord(deleted.KeyOf(record->GetImage()), n)) << n;
    data.ReleaseRecord(record);
  }
  // A second cursor of the open table builds nothing twice.
  auto second = Open("S", false);
  // Building again for the second cursor could enter records twice, which this count would show.
  EXPECT_EQ(second->GetTableRecordCount(), kRecords - 3);
  second->Close();
  cursor_->Close();
  EXPECT_TRUE(Cursor("S")->RepairTable(true, false, false, false, false));
}

// A unique secondary index made with the table has the key size the header
// check expects.
TEST_F(CursorTest, UniqueSecondaryIndexOfANewTableIsSound) {
  Cursor("U")->CreateTable(StockDefinition(true), nullptr, {}, {}, false);
  auto cursor = Open("U");
  // The same size AddSecondaryIndex gives a unique index on NAME.
  EXPECT_EQ(cursor->GetIndexDefinition(1).KeySize, 14);
  cursor->Close();
  EXPECT_TRUE(Cursor("U")->RepairTable(true, false, false, false, false));
}

class RemoteIndexManagementTest : public RemoteCursorTest {};

TEST_F(RemoteIndexManagementTest, AddAndDeleteAreRequestsWithTheBuiltDefinition) {
  OpenRemote(31100, true);
  // The reply has to be in place before the call that consumes it.
  exchange_.replies = {ReplyOf(0, {})};
  cursor_->AddSecondaryIndex(IndexOn("ByName", {kName}, true), 7);
  ASSERT_EQ(exchange_.requests.size(), 1u);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), 58);
  std::vector<std::string> params = Params(exchange_.requests[0]);
  ASSERT_EQ(params.size(), 3u);
  ASSERT_EQ(params[1].size(), kIndexDefinitionSize);
  const TIndexDefinition sent = TIndexDefinition::Decode(reinterpret_cast<const uint8_t*>(params[1].data()));
  EXPECT_EQ(sent.IndexName, "ByName");
  // IndexOn left the size and the field count unset, so the cursor completed the definition before
  // sending it.
  EXPECT_EQ(sent.KeySize, 12);
  EXPECT_EQ(sent.KeyFieldCount, 1);
  // The second argument of AddSecondaryIndex travels as a single byte.
  EXPECT_EQ(params[2], std::string(1, '\x07'));
  EXPECT_TRUE(cursor_->IndexNameExists("BYNAME"));

  // Cleared so that the count below covers the delete alone.
  exchange_.requests.clear();
  exchange_.replies = {ReplyOf(0, {std::string(1, '\0'), Int32(1), Int32(4), Int32(9), Int32(2), Int32(3),
                                   std::string(4, '\0'), std::string(1, '\1'), std::string(1, '\0')})};
  cursor_->DeleteIndex("ByName", true);
  ASSERT_EQ(exchange_.requests.size(), 1u);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), 59);
  params = Params(exchange_.requests[0]);
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[1], "ByName");
  EXPECT_EQ(params[2], std::string(1, '\x01'));
  EXPECT_EQ(cursor_->IndexNumber(), 0);
  // The reply to a delete carries the cursor's new position, which the cursor takes over: the 4
  // sent above comes back as its record number.
  EXPECT_EQ(cursor_->PhysicalRecordNumber(), 4);
  EXPECT_TRUE(cursor_->AtBeginning());
  EXPECT_FALSE(cursor_->IndexNameExists("ByName"));
}

TEST_F(RemoteIndexManagementTest, RefusedDefinitionSendsNothing) {
  OpenRemote(31100, false);
  EXPECT_EQ(CodeOf([&] { cursor_->AddSecondaryIndex(IndexOn("ByName", {kName}, true)); }), VTDB_NEEDEXCLACCESS);
  // The cursor refuses by itself, without asking the server.
  EXPECT_TRUE(exchange_.requests.empty());
}

}  // namespace
}  // namespace vt::tables::index_management
