/*
 * Exercises moving a cursor by bookmark or to another cursor's record, cloning and emptying, and
 * walking an index whose pages have been damaged. Most local tests load rows with predictable
 * codes and repeat the same steps in physical, primary and secondary order, because each order
 * finds its records by a different kind of key. The damage tests change one index page at a time
 * in place and mend it before the next case. The remote tests queue replies first, then compare
 * the requests sent and the cursor state taken from the replies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/cursor/cursor_test_support.h"
#include "tables/storage/record.h"

namespace vt::tables::testing::cursor_moves {
namespace {

// ID auto-increment, CODE string 10 (primary key), N integer (index "ByN",
// not unique), BODY memo.
enum : uint16_t { kIdField = 1, kCodeField, kNField, kBodyField };

// Field numbers count from 1 in the order of this list, so it has to stay in step with the enum
// above. The primary index is number 0 and "ByN" number 1, which is how the tests select them.
TTableDefinition MovesDefinition() {
  TTableDefinition definition;
  definition.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("CODE", kFieldTypeString, 10),
                              Field("N", kFieldTypeInteger), Field("BODY", kFieldTypeBlob, 0, kSubTypeMemo)});
  definition.indexes.primary.KeyFields[0] = kCodeField;
  TIndexDefinition byN;
  byN.IndexName = "ByN";
  byN.KeyFields[0] = kNField;
  definition.indexes.secondaries.push_back(byN);
  return definition;
}

// Pads to four digits so that text order equals number order up to 9999: 7 gives "C0007" and 1234
// gives "C1234". The min keeps the unsigned subtraction from wrapping for longer numbers, so 12345
// gives "C12345".
std::string RowCode(int i) {
  std::string code = std::to_string(i);
  return "C" + std::string(4 - std::min<size_t>(code.size(), 4), '0') + code;
}

class CursorMovesTest : public CursorTest {
 protected:
  // Rows CODE "C0000".., N = i / 2 (pairs share a value), BODY `body` for
  // row 0; the loading cursor is closed again.
  void Load(const std::string& table, int rows, const std::string& body = {}) {
    Cursor(table)->CreateTable(MovesDefinition(), nullptr, {}, {}, false);
    auto cursor = Open(table);
    for (int i = 0; i < rows; ++i) Append(*cursor, RowCode(i), i / 2, i == 0 ? body : std::string());
  }
  // The memo is written into the record buffer before AppendRecord, which then posts row and memo
  // together. ID is left alone here. The assertions leave only this helper when they fail, not the
  // test that called it.
  static void Append(TDataCursor& cursor, const std::string& code, int32_t n, const std::string& body = {}) {
    std::vector<uint8_t> record(cursor.RecordBufferSize(), 0);
    cursor.InitRecordBuffer(record.data());
    cursor.SetTableFieldValue(kCodeField, record.data(), false, code.c_str());
    cursor.SetTableFieldValue(kNField, record.data(), false, &n);
    if (!body.empty()) {
      int32_t size = 0;
      ASSERT_EQ(cursor.OpenBlob(kBodyField, record.data(), true, size, true, kBlobOpenReadWrite), VTDB_NONE);
      ASSERT_EQ(cursor.PutBlob(kBodyField, record.data(), true, 0, static_cast<int32_t>(body.size()),
                               reinterpret_cast<const uint8_t*>(body.data())),
                VTDB_NONE);
    }
    cursor.AppendRecord(record.data(), false);
  }
  // The array has room for the ten characters of CODE and a terminator, and starts zeroed.
  static std::string Code(TDataCursor& cursor, const uint8_t* record) {
    bool isNull = false;
    char text[11] = {};
    cursor.GetTableFieldValue(kCodeField, record, isNull, text);
    return text;
  }
  // Opening tells the size, which the read then needs, and the BLOB is freed again so that the
  // helper adds nothing to OpenBlobCount. It uses EXPECT because the ASSERT macros can't be used
  // in a function that returns a value.
  static std::string Body(TDataCursor& cursor, uint8_t* record) {
    int32_t size = 0;
    EXPECT_EQ(cursor.OpenBlob(kBodyField, record, true, size), VTDB_NONE);
    std::string bytes(static_cast<size_t>(size), '\0');
    int32_t got = 0;
    EXPECT_EQ(cursor.GetBlob(kBodyField, record, true, 0, size, reinterpret_cast<uint8_t*>(bytes.data()), got),
              VTDB_NONE);
    EXPECT_EQ(cursor.FreeBlob(kBodyField, record, true), VTDB_NONE);
    return bytes;
  }
  // Opens a shared cursor in `order`: 255 physical record order, else the
  // index number.
  std::unique_ptr<TDataCursor> InOrder(const std::string& table, uint8_t order) {
    // Physical order is chosen when the cursor is opened, so the index number is set only for the
    // real indexes.
    auto cursor = OpenCursor(table, false, order == kPhysicalOrderIndex);
    if (order != kPhysicalOrderIndex) cursor->SetIndexNumber(order);
    return cursor;
  }
};

const uint8_t kOrders[] = {kPhysicalOrderIndex, 0, 1};

TEST_F(CursorMovesTest, BookmarksLeadBackToTheirRecordsInEveryOrder) {
  // Nine rows give N the values 0, 0, 1, 1, 2, 2, 3, 3, 4. In the "ByN" order a bookmark must
  // therefore tell apart two records with the same value.
  Load("B", 9);
  for (uint8_t order : kOrders) {
    SCOPED_TRACE(int{order});
    auto cursor = InOrder("B", order);
    std::vector<std::string> bookmarks;
    std::vector<std::string> codes;
    std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
    while (cursor->GetNextRecord(buffer.data()) == VTDB_NONE) {
      bookmarks.push_back(cursor->GetBookmark());
      codes.push_back(Code(*cursor, buffer.data()));
    }
    ASSERT_EQ(bookmarks.size(), 9u);
    // Each order has its own bookmark size. In physical order it is the four bytes of a record
    // number; SetToBookmark cuts or zero-fills a bookmark to the size of its own order.
    EXPECT_EQ(bookmarks[0].size(), order == kPhysicalOrderIndex ? 4u : order == 0 ? 12u : 9u);
    // Goes back from the last bookmark, so no jump can succeed just by stepping forward. The test
    // happens before the decrement, which gives 8 down to 0 without wrapping the unsigned index.
    for (size_t i = bookmarks.size(); i-- > 0;) {
      ASSERT_TRUE(cursor->SetToBookmark(bookmarks[i], false)) << i;
      EXPECT_EQ(Code(*cursor, cursor->GetCurrentRecordBuffer()), codes[i]);
      ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), VTDB_NONE);
      EXPECT_EQ(Code(*cursor, buffer.data()), codes[i]);
      // The order of the walk is the order of the bookmarks.
      if (i + 1 < bookmarks.size()) {
        EXPECT_EQ(cursor->CompareBookmarks(bookmarks[i], bookmarks[i + 1]), -1);
        EXPECT_EQ(cursor->CompareBookmarks(bookmarks[i + 1], bookmarks[i]), 1);
      }
      EXPECT_EQ(cursor->CompareBookmarks(bookmarks[i], bookmarks[i]), 0);
    }
  }
}

TEST_F(CursorMovesTest, TheEnginesOwnPrimaryOrderHasRecordNumberBookmarks) {
  // No key fields: the primary index is the physical record order.
  TTableDefinition definition = MovesDefinition();
  // Clearing the primary definition removes CODE as key, and with it the secondary index goes too,
  // so no index with key fields is left.
  definition.indexes.primary = {};
  definition.indexes.secondaries.clear();
  Cursor("P")->CreateTable(definition, nullptr, {}, {}, false);
  {
    auto writer = Open("P");
    for (int i = 0; i < 3; ++i) Append(*writer, RowCode(i), i);
  }
  auto cursor = OpenCursor("P");
  ASSERT_TRUE(cursor->IsPrimaryIndexDefault());
  std::vector<std::string> bookmarks;
  while (cursor->GetNextRecord(nullptr) == VTDB_NONE) bookmarks.push_back(cursor->GetBookmark());
  ASSERT_EQ(bookmarks.size(), 3u);
  for (size_t i = 0; i < bookmarks.size(); ++i) {
    ASSERT_EQ(bookmarks[i].size(), 4u);
    // Record numbers start at 1, so the three bookmarks read 1, 2 and 3 for "C0000" to "C0002".
    // SetToBookmark refuses a number of 0 or less.
    EXPECT_EQ(platform::ReadLittleEndian32(reinterpret_cast<const uint8_t*>(bookmarks[i].data())), i + 1);
    EXPECT_TRUE(cursor->SetToBookmark(bookmarks[i], false));
    EXPECT_EQ(Code(*cursor, cursor->GetCurrentRecordBuffer()), RowCode(static_cast<int>(i)));
  }
  EXPECT_EQ(cursor->CompareBookmarks(bookmarks[0], bookmarks[2]), -1);
  EXPECT_EQ(cursor->CompareBookmarks(bookmarks[2], bookmarks[1]), 1);
}

TEST_F(CursorMovesTest, ABookmarkOfADeletedRecordFindsOnlyTheNearest) {
  for (uint8_t order : kOrders) {
    SCOPED_TRACE(int{order});
    // Every pass deletes a record, so each order gets a table of its own: "D255", "D0" and "D1".
    const std::string table = "D" + std::to_string(order);
    Load(table, 6);
    std::string bookmark;
    {
      auto writer = InOrder(table, order);
      // N runs 0, 0, 1, 1, 2, 2 over the six rows, so the third record is "C0002" in all three
      // orders and the one after it is "C0003". That is why one expected result serves every
      // order.
      ASSERT_TRUE(writer->SetToSequenceNumber(3));
      ASSERT_EQ(Code(*writer, writer->GetCurrentRecordBuffer()), RowCode(2));
      bookmark = writer->GetBookmark();
      writer->DeleteRecord(writer->GetCurrentRecordBuffer(), false);
    }
    auto cursor = InOrder(table, order);
    // Puts the reader on the first record, away from the gap, so that the nearest match has to
    // come from the bookmark.
    ASSERT_TRUE(cursor->SetToSequenceNumber(1));
    // An exact move fails because the bookmark of the record reached, if there is one, differs
    // from the wanted one. With nearest set, being on a record is enough.
    EXPECT_FALSE(cursor->SetToBookmark(bookmark, false));
    EXPECT_TRUE(cursor->SetToBookmark(bookmark, true));
    EXPECT_EQ(Code(*cursor, cursor->GetCurrentRecordBuffer()), RowCode(3));
  }
}

TEST_F(CursorMovesTest, SetToCursorGoesToTheOtherCursorsRecord) {
  Load("S", 8);
  Load("T", 8);
  auto source = InOrder("S", 1);
  // Fifth in "ByN" order is a record with N = 2. The target cursors below use other orders as
  // well, so a position can't simply be copied across.
  ASSERT_TRUE(source->SetToSequenceNumber(5));
  const std::string wanted = Code(*source, source->GetCurrentRecordBuffer());
  for (uint8_t order : kOrders) {
    SCOPED_TRACE(int{order});
    auto cursor = InOrder("S", order);
    EXPECT_EQ(cursor->SetToCursor(*source), VTDB_NONE);
    EXPECT_EQ(Code(*cursor, cursor->GetCurrentRecordBuffer()), wanted);
    EXPECT_FALSE(cursor->AtBeginning() || cursor->AtEnd());
  }

  auto cursor = InOrder("S", 0);
  // Table "T" holds the same rows as "S", so the refusal must come from the table being another
  // one and not from a code that can't be found.
  auto other = InOrder("T", 1);
  ASSERT_TRUE(other->SetToSequenceNumber(5));
  auto nowhere = InOrder("S", 0);
  std::vector<uint8_t> low(kMaxKeyBytes, 0);
  std::vector<uint8_t> high(kMaxKeyBytes, 0);
  // In these keys a leading byte of 1 stands before the text, so the text starts at index 1.
  low[0] = high[0] = 1;
  std::memcpy(&low[1], "Z", 1);
  std::memcpy(&high[1], "ZZ", 2);
  // The codes all start with "C", so the range from "Z" to "ZZ" holds no row and the cursor is at
  // the beginning and the end at once.
  nowhere->SetRangeKeys(low.data(), high.data());
  ASSERT_TRUE(nowhere->AtBeginning() && nowhere->AtEnd());
  auto outside = InOrder("S", 0);
  // Reuses the two buffers for a range from an empty text up to "C0001". It holds only "C0000" and
  // "C0001", while the source cursor stands on a row with N = 2, far behind them.
  std::memcpy(&high[1], "C0001", 5);
  std::fill(low.begin() + 1, low.end(), 0);
  outside->SetRangeKeys(low.data(), high.data());
  struct TCase {
    const char* what;
    TDataCursor* target;
    TDataCursor* from;
  } cases[] = {
      {"a cursor of another table", cursor.get(), other.get()},
      {"a cursor on no record", cursor.get(), nowhere.get()},
      {"a record outside this cursor's range", outside.get(), source.get()},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.target->SetToCursor(*c.from), VTDB_RECNOTFOUND) << c.what;
  }
}

TEST_F(CursorMovesTest, CloneCopiesValuesAndBlobContentsButNotTheAutoIncValue) {
  // Three blocks of a 512-byte block size.
  std::string body(1400, '\0');
  // The letters repeat every 26 bytes, which does not divide the block size, so blocks that are
  // swapped or shifted show up in the comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  Load("C", 3, body);
  auto cursor = Open("C");
  // Filled with 0xAA so that bytes the clone fails to set can't pass for zeros.
  std::vector<uint8_t> clone(cursor->RecordBufferSize(), 0xAA);
  ASSERT_TRUE(cursor->SetToSequenceNumber(1));
  // A copy and not a pointer, because the comparisons further down come after the cursor has done
  // more work.
  const std::vector<uint8_t> original(cursor->GetCurrentRecordBuffer(),
                                      cursor->GetCurrentRecordBuffer() + cursor->RecordBufferSize());
  ASSERT_EQ(cursor->CloneCurrentRecord(clone.data()), VTDB_NONE);
  EXPECT_EQ(Code(*cursor, clone.data()), RowCode(0));
  EXPECT_EQ(LoadStoredValue<int32_t>(&clone[kRecordAutoIncOffset]), 0);
  EXPECT_EQ(Body(*cursor, clone.data()), body);
  const TFieldDefinition bodyField = cursor->GetTableFieldDefinition(kBodyField).definition;
  // The BLOB's number sits one byte into the field. It is negative while the clone's BLOB is open
  // and not yet posted; after AppendRecord it must differ from the original's.
  EXPECT_LT(static_cast<int32_t>(platform::ReadLittleEndian32(&clone[bodyField.Offset + 1])), 0);

  // Posted under a new key, the copy has a chain of its own and the
  // original keeps its chain.
  cursor->SetTableFieldValue(kCodeField, clone.data(), false, "X1");
  cursor->AppendRecord(clone.data(), false);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  EXPECT_NE(platform::ReadLittleEndian32(&clone[bodyField.Offset + 1]),
            platform::ReadLittleEndian32(&original[bodyField.Offset + 1]));
  EXPECT_EQ(Body(*cursor, clone.data()), body);
  // Body opens a BLOB on the record it is given and so needs one it may change; original is const
  // and stays as it was read.
  std::vector<uint8_t> again = original;
  EXPECT_EQ(Body(*cursor, again.data()), body);

  cursor->SetSuppressAutoInc(true);
  ASSERT_EQ(cursor->CloneCurrentRecord(clone.data()), VTDB_NONE);
  // Without this check the next comparison could pass with both values at 0.
  EXPECT_NE(LoadStoredValue<int32_t>(&original[kRecordAutoIncOffset]), 0);
  EXPECT_EQ(LoadStoredValue<int32_t>(&clone[kRecordAutoIncOffset]),
            LoadStoredValue<int32_t>(&original[kRecordAutoIncOffset]));
  // This second clone is never posted, so nothing else closes the BLOB that was opened for it.
  cursor->FreeOpenBlobs(clone.data());
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);

  // No current record: 8709 and a zeroed buffer.
  std::vector<uint8_t> low(kMaxKeyBytes, 0);
  std::vector<uint8_t> high(kMaxKeyBytes, 0);
  high[0] = low[0] = 1;
  low[1] = high[1] = 'Z';
  // No code equals "Z", so the range is empty and both end flags are set. CloneCurrentRecord tests
  // for exactly that first and returns before it reads a record.
  cursor->SetRangeKeys(low.data(), high.data());
  std::fill(clone.begin(), clone.end(), 0xAA);
  EXPECT_EQ(cursor->CloneCurrentRecord(clone.data()), VTDB_NOCURRREC);
  EXPECT_EQ(std::count(clone.begin(), clone.end(), 0), static_cast<ptrdiff_t>(clone.size()));
}

TEST_F(CursorMovesTest, AFailedCloneLeavesNoBlobOpen) {
  // Two memos: the first copies, the second's chain points past the file.
  Create("F");
  auto cursor = Open("F");
  std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
  cursor->InitRecordBuffer(record.data());
  // Both memos get the same four bytes, and the row is posted whole before one of them is damaged.
  for (uint16_t field : {uint16_t{kBody}, uint16_t{kNotes}}) {
    int32_t size = 0;
    ASSERT_EQ(cursor->OpenBlob(field, record.data(), true, size, true, kBlobOpenReadWrite), VTDB_NONE);
    ASSERT_EQ(cursor->PutBlob(field, record.data(), true, 0, 4, reinterpret_cast<const uint8_t*>("text")), VTDB_NONE);
  }
  cursor->AppendRecord(record.data(), false);
  cursor->Close();
  cursor->Open();
  const TFieldDefinition notes = cursor->GetTableFieldDefinition(kNotes).definition;
  TDataFile& data = cursor->Table()->DataFile();
  TRecord* stored = nullptr;
  ASSERT_TRUE(data.GetRecord(nullptr, 1, TReadDirection::kForward, false, stored));
  // Overwrites the stored start of the second memo's chain, one byte into the field, with a block
  // number far behind the end of this small file. The record is marked as changed before it is
  // released, so the new value counts.
  platform::WriteLittleEndian32(stored->GetImage() + notes.Offset + 1, 999999);
  stored->MarkChanged();
  data.ReleaseRecord(stored);

  ASSERT_TRUE(cursor->SetToSequenceNumber(1));
  std::vector<uint8_t> clone(cursor->RecordBufferSize(), 0xAA);
  EXPECT_EQ(CodeOf([&] { cursor->CloneCurrentRecord(clone.data()); }), VTDB_MEMOCORRUPT);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  EXPECT_EQ(std::count(clone.begin(), clone.end(), 0), static_cast<ptrdiff_t>(clone.size()));
}

TEST_F(CursorMovesTest, EmptyTableLeavesNothingToReadAndTakesNewRecords) {
  for (uint8_t order : kOrders) {
    SCOPED_TRACE(int{order});
    const std::string table = "E" + std::to_string(order);
    // Each order empties a table of its own, filled with 40 rows, and the cursor is put in the
    // middle first so that EmptyTable has a real position to reset.
    Load(table, 40);
    auto cursor = Open(table);
    cursor->SetIndexNumber(order);
    ASSERT_EQ(cursor->GetRecordCount(), 40);
    ASSERT_TRUE(cursor->SetToSequenceNumber(20));
    cursor->EmptyTable();
    EXPECT_TRUE(cursor->AtBeginning() && cursor->AtEnd());
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0xAA);
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), VTDB_EOF);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), static_cast<ptrdiff_t>(buffer.size()));
    EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), VTDB_BOF);
    EXPECT_FALSE(cursor->SetToSequenceNumber(1));

    // The first row has the higher N, so "ByN" returns "NEW2" (3) before "NEW1" (7), while the
    // other two orders keep the order of appending. Only "NEW1" has a memo, which is why it is
    // looked up at sequence 2 in "ByN" and at 1 otherwise.
    Append(*cursor, "NEW1", 7, "after");
    Append(*cursor, "NEW2", 3);
    cursor->Close();
    cursor->Open();
    // After reopening, the test relies on the cursor starting in the primary order, so only the
    // other orders are set.
    if (order != 0) cursor->SetIndexNumber(order);
    EXPECT_EQ(cursor->GetRecordCount(), 2);
    std::vector<std::string> codes;
    while (cursor->GetNextRecord(buffer.data()) == VTDB_NONE) codes.push_back(Code(*cursor, buffer.data()));
    const std::vector<std::string> expected =
        order == 1 ? std::vector<std::string>{"NEW2", "NEW1"} : std::vector<std::string>{"NEW1", "NEW2"};
    EXPECT_EQ(codes, expected);
    ASSERT_TRUE(cursor->SetToSequenceNumber(order == 1 ? 2 : 1));
    std::vector<uint8_t> record(cursor->GetCurrentRecordBuffer(),
                                cursor->GetCurrentRecordBuffer() + cursor->RecordBufferSize());
    EXPECT_EQ(Body(*cursor, record.data()), "after");
  }
}

// Damaged index files: every walk ends with 8965 within a bounded number
// of reads, whatever the links and counts say.
class DamagedWalkTest : public CursorMovesTest {
 protected:
  // Builds one table per test and records the page numbers the damage cases need: the root of the
  // primary index and all its leaves in chain order.
  void SetUp() override {
    CursorMovesTest::SetUp();
    // Rows appended from the last code down: every leaf split in halves
    // stays half full, so that a walk crosses many leaves for its reads.
    Cursor("W")->CreateTable(MovesDefinition(), nullptr, {}, {}, false);
    cursor_ = Open("W");
    for (int i = kRows; i-- > 0;) Append(*cursor_, RowCode(i), i / 2);
    root_ = cursor_->Table()->IndexFile().GetRootPageNumber(0);
    // The leaves in chain order, from the leftmost one.
    int32_t number = root_;
    // Follows the first child of each node down from the root. The loop stops on the leaf without
    // changing number, which then starts the walk along the chain.
    for (bool leaf = false; !leaf;) {
      WithPage(number, [&](TPage& page) {
        leaf = page.IsLeaf();
        if (!leaf) number = page.GetValue(1);
      });
    }
    // A next link of 0 ends the chain.
    while (number != 0) {
      leaves_.push_back(number);
      WithPage(number, [&](TPage& page) { number = page.NextPage; });
    }
    // With at least four leaves the middle one is neither the first nor the last, so the cases
    // damage different pages.
    ASSERT_GE(leaves_.size(), 4u);
  }
  // Lends one page to body and releases it afterwards, so changes are made to the page the index
  // itself works with. If the page can't be had, body does not run.
  void WithPage(int32_t number, const std::function<void(TPage&)>& body) {
    TIndexFile& index = cursor_->Table()->IndexFile();
    TPage* page = nullptr;
    ASSERT_TRUE(index.GetPage(nullptr, 0, number, false, page));
    body(*page);
    index.ReleasePage(page);
  }
  // Reads in `forward` direction until something other than a record
  // comes back, at most `limit` times; the code that ended it.
  TErrorCode Scan(bool forward, int limit) {
    std::vector<uint8_t> buffer(cursor_->RecordBufferSize(), 0);
    // An error may be raised or returned, and both end the scan with its code. VTDB_NONE therefore
    // means that the limit ran out with records still coming, so an endless walk fails the test
    // instead of hanging it.
    for (int reads = 0; reads < limit; ++reads) {
      TErrorCode code = VTDB_NONE;
      const TErrorCode raised = CodeOf(
          [&] { code = forward ? cursor_->GetNextRecord(buffer.data()) : cursor_->GetPriorRecord(buffer.data()); });
      if (raised != VTDB_NONE) return raised;
      if (code != VTDB_NONE) return code;
    }
    return VTDB_NONE;
  }

  static constexpr int kRows = 1500;
  std::unique_ptr<TDataCursor> cursor_;
  int32_t root_ = 0;
  std::vector<int32_t> leaves_;
};

TEST_F(DamagedWalkTest, EveryWalkEndsWithIndexCorrupt) {
  TIndexFile& index = cursor_->Table()->IndexFile();
  const int32_t pages = index.GetNextPageNumber(0);
  const int32_t middle = leaves_[leaves_.size() / 2];
  const int32_t last = leaves_.back();
  // The key just above the middle leaf's last key: a search for it must
  // cross to the next leaf.
  std::vector<uint8_t> between(kMaxKeyBytes, 0);
  WithPage(middle, [&](TPage& page) {
    // Entries count from 1, so the one at KeyCount is the last key of the leaf.
    std::memcpy(between.data(), page.EntryAt(page.KeyCount), cursor_->ActiveKeys()->KeySize());
  });
  // Adding 1 to the last byte gives the next higher key of the same length; a byte of 0xFF would
  // wrap to 0 instead.
  between[cursor_->ActiveKeys()->KeySize() - 1] += 1;
  std::vector<uint8_t> top(kMaxKeyBytes, 0xFF);
  // These three return the damage as a function that holds its link by value, so it can be stored
  // in the table of cases and run later on whichever page the case names.
  const auto setNext = [](int32_t link) { return [link](TPage& page) { page.NextPage = link; }; };
  const auto setPrev = [](int32_t link) { return [link](TPage& page) { page.PrevPage = link; }; };
  const auto setChild = [](int32_t child) { return [child](TPage& page) { page.SetValue(1, child); }; };
  // An undamaged walk takes 1500 reads. Three times that leaves room to enter a cycle, yet still
  // bounds the scan.
  const auto scanForward = [&] { return Scan(true, 3 * kRows); };
  struct TCase {
    const char* what;
    int32_t page;
    std::function<void(TPage&)> damage;
    std::function<TErrorCode()> walk;
  } cases[] = {
      {"a leaf linked forward to a node", middle, setNext(root_), scanForward},
      {"a leaf linked forward to itself", middle, setNext(middle), scanForward},
      {"a leaf linked past the file's pages", middle, setNext(pages + 5), scanForward},
      {"a leaf linked backward into a cycle", leaves_.front(), setPrev(last),
       [&] {
         // Starts at the end, so the walk passes every leaf before it follows the damaged link of
         // the first one back to the last.
         cursor_->SetToEnd();
         return Scan(false, 3 * kRows);
       }},
      {"a cycle under counts that claim a billion keys", last, setNext(leaves_.front()),
       [&] {
         // The inflated weight makes the root claim far more keys than a cycle could use up within
         // the limit, so the walk can't count on the total to stop it. It is taken back here
         // because the loop below mends only the page named by the case, which is the last leaf.
         WithPage(root_, [](TPage& page) { page.SetWeight(1, page.GetWeight(1) + 1000000000); });
         cursor_->SetToBegin();
         const TErrorCode code = Scan(true, 3 * kRows);
         WithPage(root_, [](TPage& page) { page.SetWeight(1, page.GetWeight(1) - 1000000000); });
         return code;
       }},
      {"a root child past the file's pages", root_, setChild(pages),
       [&] { return CodeOf([&] { cursor_->SetToBegin(); }); }},
      {"a root child that is the root", root_, setChild(root_),
       [&] {
         return CodeOf([&] {
           // Moves away from the first record, where the loop has just put the cursor, before
           // going back to it. Either move may raise the error.
           cursor_->SetToEnd();
           cursor_->SetToBegin();
         });
       }},
      {"a range start between leaves whose link is broken", middle, setNext(root_),
       [&] { return CodeOf([&] { cursor_->SetRangeKeys(between.data(), top.data()); }); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case can leave a range set and the cursor anywhere, so both are reset while the
    // index is still whole.
    cursor_->ResetRange();
    cursor_->SetToBegin();
    // Keep the page as it was, damage it, walk, and mend it again.
    std::vector<uint8_t> saved(kPageSize, 0);
    WithPage(c.page, [&](TPage& page) { page.Pack(saved.data(), false); });
    WithPage(c.page, c.damage);
    // Uses EXPECT so that a failed case still reaches the mending below and the next one starts
    // from a sound index.
    EXPECT_EQ(c.walk(), VTDB_INDEXCORRUPT);
    WithPage(c.page, [&](TPage& page) {
      page.Unpack(saved.data(), false);
      page.MarkChanged();
    });
  }
  // Mended, the index reads whole again.
  cursor_->ResetRange();
  cursor_->SetToBegin();
  int reads = 0;
  std::vector<uint8_t> buffer(cursor_->RecordBufferSize(), 0);
  while (cursor_->GetNextRecord(buffer.data()) == VTDB_NONE) ++reads;
  // Reading exactly 1500 records shows that no case left damage behind.
  EXPECT_EQ(reads, kRows);
}

}  // namespace
}  // namespace vt::tables::testing::cursor_moves

namespace vt::tables::testing::cursor_moves {
namespace {

class RemoteMovesTest : public RemoteCursorTest {
 protected:
  // The cursor state a reply ends with.
  std::vector<std::string> State(int32_t sequence, int32_t record, const std::string& key) {
    // The strings stand in the order in which the cursor reads them. The tests vary only sequence
    // number, record number and key; the key and the two zero bytes return in later requests as
    // the cursor's position.
    return {Int32(sequence),      Int32(record),       Int32(10), Int32(2), Int32(2), key,
            std::string(1, '\0'), std::string(1, '\0')};
  }
  // Takes head by value, so the list being extended is the function's own.
  static std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }
};

TEST_F(RemoteMovesTest, MovesAreRequestsThatEndWithTheCursorState) {
  OpenRemote(31100);
  const std::string zero(1, '\0');
  const std::string one(1, '\1');
  const std::string key = cursor_->GetBookmark();
  // The key has four bytes, so the made-up keys "WXYZ" and "ABCD" fit it exactly.
  ASSERT_EQ(key.size(), 4u);

  // SetToBookmark reads the found byte first and the cursor state after it, so the reply must be
  // put together in that order.
  exchange_.replies = {ReplyOf(0, Join({one}, State(3, 7, "WXYZ")))};
  EXPECT_TRUE(cursor_->SetToBookmark("abcdefg", true));
  EXPECT_EQ(CodeOfRequest(exchange_.requests[0]), REQUEST_SETTOBOOKMARK);
  EXPECT_EQ(Params(exchange_.requests[0]), (std::vector<std::string>{Int32(9), "abcd", one, zero}));
  EXPECT_EQ(cursor_->SequenceNumber(), 3);
  EXPECT_EQ(cursor_->PhysicalRecordNumber(), 7);
  EXPECT_EQ(cursor_->GetBookmark(), "WXYZ");

  // The two bytes are a little-endian code, 0x2206 or 8710, which the call hands back as
  // VTDB_RECNOTFOUND. The state follows even when the move fails.
  exchange_.replies = {ReplyOf(0, Join({std::string("\x06\x22", 2)}, State(3, 7, "WXYZ")))};
  EXPECT_EQ(cursor_->SetToCursor(*cursor_), VTDB_RECNOTFOUND);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[1]), REQUEST_SETTOCURSOR);
  // The request carries the position of both cursors; here the cursor is its own source, so the
  // same four values appear twice.
  EXPECT_EQ(Params(exchange_.requests[1]),
            (std::vector<std::string>{Int32(9), "WXYZ", zero, zero, Int32(9), "WXYZ", zero, zero}));

  // A server that leaves BLOBs to the client sends the clone's BLOB along:
  // it is read on the client from then on.
  exchange_.replies = {
      ReplyOf(0, Join({std::string(2, '\0'), ServerRecord(-44), Int32(5), "hello"}, State(4, 8, "ABCD")))};
  std::vector<uint8_t> clone(cursor_->RecordBufferSize(), 0xAA);
  ASSERT_EQ(cursor_->CloneCurrentRecord(clone.data()), VTDB_NONE);
  EXPECT_EQ(CodeOfRequest(exchange_.requests[2]), 25);
  EXPECT_EQ(Params(exchange_.requests[2]), (std::vector<std::string>{Int32(9), "WXYZ", zero, zero}));
  EXPECT_EQ(std::string(clone.begin(), clone.end()), ServerRecord(-44));
  EXPECT_TRUE(cursor_->IsOpenBlobHandle(44));
  uint8_t bytes[5] = {};
  int32_t read = 0;
  EXPECT_EQ(cursor_->GetBlob(kBody, clone.data(), false, 0, 5, bytes, read), VTDB_NONE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "hello");
  EXPECT_EQ(exchange_.requests.size(), 3u);
  EXPECT_EQ(cursor_->GetBookmark(), "ABCD");
}

}  // namespace
}  // namespace vt::tables::testing::cursor_moves
