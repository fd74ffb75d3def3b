/*
 * Tests how a table cursor positions itself, scans, counts, searches and locks, in physical order
 * and through two indexes. The fixture's Load writes rows directly into the data file and the
 * index trees, and the tests then open cursors of their own on the result. The larger tests draw
 * 100000 rows from fixed seeds and compare the cursor with std::map models sorted the way the
 * indexes are. Those models work because record numbers, auto-increment values and load positions
 * run in step, counted from 1. Other tests change a range between walks, append from a child
 * process during a scan, or bend a leaf chain into a cycle.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "tables/base/key_bytes.h"
#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/index_keys.h"
#include "tables/storage/index_tree_keys.h"
#include "tables/storage/record.h"
#include "tests/support/child_process.h"

namespace vt::tables::testing {
namespace {

// ID auto-increment, NAME string 10, N integer.
enum TRowField : uint16_t { kRowId = 1, kRowName, kRowN };

// The order of the entries must match TRowField, whose values serve as the field numbers: ID is 1,
// NAME 2, N 3.
std::vector<TFieldDefinition> RowFields() {
  return LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("NAME", kFieldTypeString, 10),
                 Field("N", kFieldTypeInteger)});
}

// Adapts the tree cursor's plain callback to TIndexKeys. The context must be the TIndexKeys of the
// same index the tree belongs to, and it has to outlive the tree cursor.
int CompareWith(void* context, const uint8_t* entryKey, const uint8_t* key, size_t size) {
  return static_cast<TIndexKeys*>(context)->CompareKeys(entryKey, key, size);
}

// What a test chooses for a row; the ID is not here because Load takes it from the data file's
// auto-increment counter.
struct TRow {
  std::string name;
  int32_t n = 0;
};

// The N key of a non-unique index: has-value byte, the value, then the
// auto-increment suffix (0x00 bytes for the first key of a value, 0xFF for
// the last).
std::vector<uint8_t> NKey(int32_t value, uint8_t suffix) {
  // The whole key starts out as suffix bytes, so the tail behind the value needs no further write.
  // With suffix 0x00 the key sorts at or before the stored keys of that value, with 0xFF at or
  // after them.
  std::vector<uint8_t> key(9, suffix);
  key[0] = 1;
  const auto bytes = EncodeInt32Key(value);
  std::copy(bytes.begin(), bytes.end(), key.begin() + 1);
  return key;
}

// Fixture for tests that need a filled table. Load bypasses the cursor's own append, so it also
// has to maintain what an append would: auto-increment, record count and the keys of both indexes.
class PositioningTest : public CursorTest {
 protected:
  // A table with index 1 "ByN" (N, not unique) and index 2 "ByName" (NAME,
  // unique) holding `rows` in physical order; returns the record images.
  std::vector<std::vector<uint8_t>> Load(const std::string& table, const std::vector<TRow>& rows) {
    Create(table, 0, RowFields());
    auto cursor = Open(table);
    TIndexFile& index = cursor->Table()->IndexFile();
    TDataFile& data = cursor->Table()->DataFile();
    std::vector<TFieldDefinition> fields;
    // Field numbers count from 1, while the vector they go into counts from 0.
    for (int i = 1; i <= data.GetFieldCount(); ++i) fields.push_back(data.GetFieldDefinition(i));
    TIndexDefinition byN;
    byN.IndexName = "ByN";
    byN.KeyFields[0] = kRowN;
    byN.KeySize = TIndexKeys::ComputeKeySize(byN, fields, byN.KeyFieldCount);
    // ByN has to be added before ByName: the tests address the indexes by number and expect ByN as
    // 1 and ByName as 2.
    index.AddIndex(byN, fields);
    TIndexDefinition byName;
    byName.IndexName = "ByName";
    byName.Unique = 1;
    byName.KeyFields[0] = kRowName;
    byName.KeySize = TIndexKeys::ComputeKeySize(byName, fields, byName.KeyFieldCount);
    index.AddIndex(byName, fields);
    // SetCompare is given a raw pointer to the key object, so each one is held by unique_ptr and
    // keeps its address when the vector grows. Declared before the trees, the keys are also
    // destroyed after them.
    std::vector<std::unique_ptr<TIndexKeys>> keys;
    std::vector<std::unique_ptr<TIndexTreeCursor>> trees;
    for (int slot = 1; slot <= 2; ++slot) {
      keys.push_back(std::make_unique<TIndexKeys>(0, 0));
      keys.back()->Load(slot, index.GetIndexDefinition(slot), fields, table);
      trees.push_back(std::make_unique<TIndexTreeCursor>(index, slot));
      trees.back()->SetCompare(CompareWith, keys.back().get());
    }
    std::vector<std::vector<uint8_t>> images;
    std::vector<uint8_t> image(cursor->RecordBufferSize(), 0);
    // One buffer serves both indexes, so it has the size of the largest key.
    std::vector<uint8_t> key(kMaxKeyBytes, 0);
    for (const TRow& row : rows) {
      // The image is reused from row to row; clearing it keeps bytes of a longer earlier name out
      // of the next record.
      std::fill(image.begin(), image.end(), 0);
      // The ID is stored by hand. In a new table it comes to 1, 2, 3 and so on, the same as the
      // record number, which RecordOf relies on.
      StoreStoredValue<int32_t>(image.data() + kRecordAutoIncOffset, data.NextAutoInc());
      cursor->SetTableFieldValue(kRowName, image.data(), false, row.name.c_str());
      cursor->SetTableFieldValue(kRowN, image.data(), false, &row.n);
      TRecord* record = data.AllocateRecord(nullptr);
      // Only the record's own size is copied, since the image was allocated with the cursor's
      // buffer size.
      std::memcpy(record->Image.data(), image.data(), data.GetRecordSize());
      record->MarkChanged();
      // The number is taken before the release, because the record pointer is not to be used after
      // it; the index keys need the number below.
      const int32_t number = record->RecordNumber;
      data.ReleaseRecord(record);
      index.IncRecordCount();
      // Each row needs an entry in both trees, pointing to the same record number, or the index
      // orders would disagree with the physical one.
      for (size_t i = 0; i < keys.size(); ++i) {
        keys[i]->BuildKey(image.data(), key.data());
        TIndexKeyTree(*trees[i]).InsertKey(key.data(), number);
      }
      images.push_back(image);
    }
    // Cursors opened later, and the child process of the append test, read the table for
    // themselves, so the rows and headers must be written out before Load returns.
    cursor->FlushBuffers(true, false, true, true, false);
    return images;
  }
};

// With no records, beginning and end coincide, so the cursor reports both at once, and reads in
// either direction fail the same way in physical order and in both indexes.
TEST_F(PositioningTest, EmptyTableAnswersInEveryOrder) {
  Load("E", {});
  for (uint8_t index : {uint8_t{kPhysicalOrderIndex}, uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(int{index});
    auto cursor = OpenCursor("E");
    cursor->SetIndexNumber(index);
    // Filled with 0xAA so that the zero count below proves the failed read cleared the whole
    // buffer; a buffer of zeros would prove nothing.
    std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0xAA);
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->AtBeginning() && cursor->AtEnd());
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), VTDB_EOF);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), static_cast<ptrdiff_t>(buffer.size()));
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    cursor->SetToEnd();
    EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), VTDB_BOF);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), static_cast<ptrdiff_t>(buffer.size()));
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), VTDB_NOCURRREC);
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    EXPECT_EQ(cursor->GetSequenceNumber(), 0);
    EXPECT_FALSE(cursor->SetToSequenceNumber(1));
  }
}

// A range walked again after the table changed under it: a key before its
// first, its first key gone, a key after its last; each walk and count
// sees the change.
TEST_F(PositioningTest, ARangeWalkedAgainSeesTheChangesMadeSince) {
  std::vector<TRow> rows;
  // N takes the even values 0 to 1198, which leaves odd gaps where the cases below can insert keys
  // exactly on the range's bounds.
  for (int32_t i = 0; i < 600; ++i) rows.push_back({"R" + std::to_string(1000 + i), 2 * i});
  Load("C", rows);
  auto cursor = OpenCursor("C");
  cursor->SetIndexNumber(1);
  std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
  const auto walk = [&] {
    std::vector<int32_t> seen;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == VTDB_NONE) {
      bool isNull = false;
      int32_t n = 0;
      cursor->GetTableFieldValue(kRowN, buffer.data(), isNull, &n);
      seen.push_back(n);
    }
    return seen;
  };
  // Goes through AppendRecord, unlike Load, so the cursor itself has to bring the indexes up to
  // date. The name starts with "A" to stay clear of the loaded "R" names in the unique index.
  const auto append = [&](int32_t n) {
    std::vector<uint8_t> row(cursor->RecordBufferSize(), 0);
    cursor->InitRecordBuffer(row.data());
    const std::string name = "A" + std::to_string(n);
    cursor->SetTableFieldValue(kRowName, row.data(), false, name.c_str());
    cursor->SetTableFieldValue(kRowN, row.data(), false, &n);
    cursor->AppendRecord(row.data(), false);
  };
  // Neither 301 nor 499 exists yet, so the range first holds 302 to 498, which is 99 keys.
  const std::vector<uint8_t> start = NKey(301, 0x00);
  const std::vector<uint8_t> end = NKey(499, 0xFF);
  cursor->SetRangeKeys(start.data(), end.data(), true);
  std::vector<int32_t> expected;
  for (int32_t n = 302; n <= 498; n += 2) expected.push_back(n);
  ASSERT_EQ(walk(), expected);
  // Each case builds on the table and the expected list left by the one before, so their order
  // matters: 99 keys become 100 with 301, 99 again when 301 is deleted, and 100 with 499.
  struct TCase {
    const char* what;
    std::function<void()> change;
    std::function<void()> expect;
  } cases[] = {
      {"a key before the first", [&] { append(301); }, [&] { expected.insert(expected.begin(), 301); }},
      {"the first key gone",
       [&] {
         cursor->SetToBegin();
         // This ASSERT leaves only the lambda, not the test; a failure here skips the delete and
         // goes on to the comparisons.
         ASSERT_EQ(cursor->GetNextRecord(buffer.data()), VTDB_NONE);
         cursor->DeleteRecord(buffer.data(), false);
       },
       [&] { expected.erase(expected.begin()); }},
      {"a key after the last", [&] { append(499); }, [&] { expected.push_back(499); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    c.expect();
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(walk(), expected);
    // The second walk starts from the state the first one left, past the end of the range, and
    // must give the same keys.
    EXPECT_EQ(walk(), expected);
  }
}

// Random rows against a model of each order: the sorted keys of each index
// and the physical order.
class PositioningModelTest : public PositioningTest {
 protected:
  void SetUp() override {
    PositioningTest::SetUp();
    std::mt19937 random(24);
    // A shuffled run of 0 to 99999 gives unique names whose order is unrelated to the physical
    // order.
    std::vector<int32_t> names(kRows);
    for (int32_t i = 0; i < kRows; ++i) names[static_cast<size_t>(i)] = i;
    std::shuffle(names.begin(), names.end(), random);
    std::vector<TRow> rows;
    for (int32_t i = 0; i < kRows; ++i) {
      char name[11];
      // Padding to seven digits makes string order equal number order: K0000009 sorts before
      // K0000010. The eight characters and the terminator fit in the 11 bytes.
      std::snprintf(name, sizeof name, "K%07d", names[static_cast<size_t>(i)]);
      // N falls in -12500 to 12499, about four rows to a value, so duplicates are common. The cast
      // comes before the subtraction because the generator's result is unsigned: a remainder of 7
      // gives -12493 rather than a wrapped value.
      rows.push_back({name, static_cast<int32_t>(random() % (kRows / 4)) - kRows / 8});
    }
    images_ = Load("M", rows);
    for (int32_t i = 0; i < kRows; ++i) {
      // The record number as second part of the key orders rows of equal N, as the auto-increment
      // suffix does in the index. Row i of the vector is record i + 1.
      byN_.emplace(std::make_pair(rows[static_cast<size_t>(i)].n, i + 1), i + 1);
      byName_.emplace(rows[static_cast<size_t>(i)].name, i + 1);
    }
    cursor_ = OpenCursor("M");
    buffer_.assign(cursor_->RecordBufferSize(), 0);
  }
  // The record number the buffer holds (its auto-increment value).
  int32_t RecordOf(const std::vector<uint8_t>& buffer) const {
    int32_t value = 0;
    std::memcpy(&value, buffer.data() + kRecordAutoIncOffset, 4);
    return value;
  }
  // Record numbers in an index's order.
  static std::vector<int32_t> Order(const std::map<std::pair<int32_t, int32_t>, int32_t>& model) {
    std::vector<int32_t> order;
    for (const auto& [key, record] : model) order.push_back(record);
    return order;
  }

  // Other figures derive from this one: the spread of N, the search values that miss, and the
  // number of read-ahead runs a scan needs. SequentialScansReadLongRunsAtATime asserts that it
  // exceeds four runs.
  static constexpr int32_t kRows = 100000;
  std::vector<std::vector<uint8_t>> images_;
  std::map<std::pair<int32_t, int32_t>, int32_t> byN_;
  std::map<std::string, int32_t> byName_;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> buffer_;
};

// Walks each order forward and back against its model. Running off an end must leave the cursor
// beyond the outermost record, not on it, so that turning round returns that record first.
TEST_F(PositioningModelTest, ScansEveryOrderBothWaysWithSequenceNumbers) {
  std::vector<int32_t> physical(kRows);
  for (int32_t i = 0; i < kRows; ++i) physical[static_cast<size_t>(i)] = i + 1;
  std::vector<int32_t> byName;
  for (const auto& [name, record] : byName_) byName.push_back(record);
  const std::vector<std::pair<uint8_t, std::vector<int32_t>>> orders = {
      {kPhysicalOrderIndex, physical}, {1, Order(byN_)}, {2, byName}};
  for (const auto& [index, expected] : orders) {
    SCOPED_TRACE(int{index});
    cursor_->SetIndexNumber(index);
    EXPECT_EQ(cursor_->GetRecordCount(), kRows);
    cursor_->SetToBegin();
    EXPECT_TRUE(cursor_->AtBeginning());
    std::vector<int32_t> seen;
    while (cursor_->GetNextRecord(buffer_.data()) == VTDB_NONE) {
      seen.push_back(RecordOf(buffer_));
      // Counted from 1 within the current order, so after the third read the sequence number is 3
      // whatever the record number is.
      ASSERT_EQ(cursor_->GetSequenceNumber(), static_cast<int32_t>(seen.size()));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(cursor_->AtEnd());
    EXPECT_EQ(std::count(buffer_.begin(), buffer_.end(), 0), static_cast<ptrdiff_t>(buffer_.size()));
    EXPECT_EQ(cursor_->GetNextRecord(buffer_.data()), VTDB_EOF);
    // The EOF reads before this must not have moved the cursor further: one step back gives the
    // last record, not the one before it.
    ASSERT_EQ(cursor_->GetPriorRecord(buffer_.data()), VTDB_NONE);
    EXPECT_EQ(RecordOf(buffer_), expected.back());
    cursor_->SetToEnd();
    std::vector<int32_t> backward;
    while (cursor_->GetPriorRecord(buffer_.data()) == VTDB_NONE) backward.push_back(RecordOf(buffer_));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);
    EXPECT_EQ(cursor_->GetPriorRecord(buffer_.data()), VTDB_BOF);
    // After running off the front, the current record is answered with BOF, whereas an empty table
    // answers VTDB_NOCURRREC.
    EXPECT_EQ(cursor_->GetCurrentRecord(buffer_.data()), VTDB_BOF);
  }
}

TEST_F(PositioningModelTest, SequenceNumbersPositionByTheCounts) {
  std::mt19937 random(7);
  const std::vector<int32_t> order = Order(byN_);
  for (uint8_t index : {uint8_t{kPhysicalOrderIndex}, uint8_t{1}}) {
    SCOPED_TRACE(int{index});
    cursor_->SetIndexNumber(index);
    for (int i = 0; i < 200; ++i) {
      // Gives 1 to kRows, the full span of valid sequence numbers.
      const int32_t n = static_cast<int32_t>(random() % kRows) + 1;
      ASSERT_TRUE(cursor_->SetToSequenceNumber(n));
      ASSERT_EQ(cursor_->GetCurrentRecord(buffer_.data()), VTDB_NONE);
      // Nothing has been deleted, so in physical order the sequence number is the record number
      // itself.
      ASSERT_EQ(RecordOf(buffer_), index == 1 ? order[static_cast<size_t>(n - 1)] : n);
      ASSERT_EQ(cursor_->GetSequenceNumber(), n);
    }
    // A number outside the valid span is refused, yet it still moves the cursor: 0 to the
    // beginning, kRows + 1 to the end. The reads that follow show that the outermost record is one
    // step away.
    EXPECT_FALSE(cursor_->SetToSequenceNumber(0));
    EXPECT_TRUE(cursor_->AtBeginning());
    ASSERT_EQ(cursor_->GetNextRecord(buffer_.data()), VTDB_NONE);
    EXPECT_EQ(RecordOf(buffer_), index == 1 ? order.front() : 1);
    EXPECT_FALSE(cursor_->SetToSequenceNumber(kRows + 1));
    EXPECT_TRUE(cursor_->AtEnd());
    ASSERT_EQ(cursor_->GetPriorRecord(buffer_.data()), VTDB_NONE);
    EXPECT_EQ(RecordOf(buffer_), index == 1 ? order.back() : kRows);
  }
}

TEST_F(PositioningModelTest, RangesCountAndWalkTheirKeysOnly) {
  std::mt19937 random(11);
  cursor_->SetIndexNumber(1);
  for (int i = 0; i < 40; ++i) {
    int32_t low = static_cast<int32_t>(random() % (kRows / 4)) - kRows / 8;
    // High lies between low - 3 and low + 16. With low 100 and a draw of 1 it is 98, and the range
    // is empty.
    int32_t high = low + static_cast<int32_t>(random() % 20) - 3;  // sometimes below low: empty
    const std::vector<uint8_t> start = NKey(low, 0x00);
    const std::vector<uint8_t> end = NKey(high, 0xFF);
    // Every other range leaves the cursor unpositioned, as for a caller
    // that moves to an end at once; the cursor stands on the last range's
    // record or past its end.
    const bool resync = i % 2 == 0;
    cursor_->SetRangeKeys(start.data(), end.data(), resync);
    if (!resync) {
      // An unpositioned cursor reports both ends at once, as it does on an empty table.
      EXPECT_TRUE(cursor_->AtBeginning() && cursor_->AtEnd()) << low << ".." << high;
    }
    std::vector<int32_t> expected;
    // Record numbers start at 1, so {low, 0} sorts before all rows with N equal to low. When high
    // is below low, the condition fails on the first entry and the list stays empty.
    for (auto it = byN_.lower_bound({low, 0}); it != byN_.end() && it->first.first <= high; ++it) {
      expected.push_back(it->second);
    }
    ASSERT_EQ(cursor_->GetRecordCount(), static_cast<int32_t>(expected.size())) << low << ".." << high;
    cursor_->SetToBegin();
    std::vector<int32_t> seen;
    while (cursor_->GetNextRecord(buffer_.data()) == VTDB_NONE) {
      seen.push_back(RecordOf(buffer_));
      ASSERT_EQ(cursor_->GetSequenceNumber(), static_cast<int32_t>(seen.size()));
    }
    ASSERT_EQ(seen, expected) << low << ".." << high;
    if (!expected.empty()) {
      // Sequence numbers are relative to the range, so the size of the range is the number of its
      // last record.
      ASSERT_TRUE(cursor_->SetToSequenceNumber(static_cast<int32_t>(expected.size())));
      ASSERT_EQ(cursor_->GetCurrentRecord(buffer_.data()), VTDB_NONE);
      EXPECT_EQ(RecordOf(buffer_), expected.back());
      // Taken for i = 1, 5, 9 and so on. The middle of five records is (5 + 1) / 2 = 3, and a
      // single record gives 1, so the number is valid whenever the range is not empty.
      if (i % 4 == 1) {
        // From the middle of the range, unpositioned, then to its end.
        ASSERT_TRUE(cursor_->SetToSequenceNumber(static_cast<int32_t>(expected.size() + 1) / 2));
        // Setting the same bounds again without resync drops the position, so SetToEnd has to find
        // the end from the range keys rather than from the record the cursor stood on.
        cursor_->SetRangeKeys(start.data(), end.data(), false);
        cursor_->SetToEnd();
        ASSERT_EQ(cursor_->GetPriorRecord(buffer_.data()), VTDB_NONE);
        EXPECT_EQ(RecordOf(buffer_), expected.back());
      }
    }
  }
  cursor_->ResetRange();
  EXPECT_EQ(cursor_->GetRecordCount(), kRows);
}

TEST_F(PositioningModelTest, FindKeyExactPartialAndNearest) {
  std::mt19937 random(5);
  // Both helpers below fill this one buffer and return a pointer into it, so a returned key lasts
  // only until the next call of either.
  std::vector<uint8_t> search(cursor_->RecordBufferSize(), 0);
  auto withName = [&](const std::string& name) {
    std::fill(search.begin(), search.end(), 0);
    cursor_->SetTableFieldValue(kRowName, search.data(), false, name.c_str());
    return search.data();
  };
  auto withN = [&](int32_t n) {
    std::fill(search.begin(), search.end(), 0);
    cursor_->SetTableFieldValue(kRowN, search.data(), false, &n);
    return search.data();
  };
  cursor_->SetIndexName("ByName");
  for (int i = 0; i < 200; ++i) {
    char name[11];
    // Draws up to 109999 while names stop at K0099999, so about one search in eleven looks for a
    // name above them all.
    std::snprintf(name, sizeof name, "K%07d", static_cast<int>(random() % (kRows + kRows / 10)));
    const auto hit = byName_.find(name);
    // Complete key, not nearest: a miss leaves the cursor where it was.
    ASSERT_TRUE(cursor_->SetToSequenceNumber(17));
    // Sequence number 17 is a marker set just before the search; still reading it after a miss
    // shows that the cursor did not move.
    const bool found = cursor_->FindKey(false, withName(name), buffer_.data(), 0, false, 0);
    ASSERT_EQ(found, hit != byName_.end()) << name;
    if (found) {
      EXPECT_EQ(RecordOf(buffer_), hit->second);
    } else {
      EXPECT_EQ(cursor_->GetSequenceNumber(), 17);
    }
    // Nearest: the first name not below it, the last record above them all.
    EXPECT_EQ(cursor_->FindKey(false, withName(name), buffer_.data(), 0, true, 0), found);
    const auto nearest = byName_.lower_bound(name);
    EXPECT_EQ(RecordOf(buffer_), nearest == byName_.end() ? byName_.rbegin()->second : nearest->second) << name;
    // Even a search above the largest name leaves the cursor on the last record, not behind it.
    EXPECT_FALSE(cursor_->AtEnd());
    // Partial, 3 characters.
    const std::string three = std::string(name).substr(0, 3);
    // The names all begin with K00, so K0012345 is cut to K00 and matches, with K0000000 as first
    // record. K0104321 is cut to K01, matches nothing, and the last record is expected.
    const auto first = byName_.lower_bound(three);
    const bool partialFound = first != byName_.end() && first->first.compare(0, 3, three) == 0;
    EXPECT_EQ(cursor_->FindKey(false, withName(three), buffer_.data(), 3, false, 0), partialFound) << three;
    EXPECT_EQ(RecordOf(buffer_), first == byName_.end() ? byName_.rbegin()->second : first->second) << three;
  }
  // The non-unique index: the first record of a value, also without nearest.
  cursor_->SetIndexName("ByN");
  for (int i = 0; i < 200; ++i) {
    // Gives -12505 to 12504, five values beyond the stored span on either side, so misses below
    // the first and above the last key can occur.
    const int32_t n = static_cast<int32_t>(random() % (kRows / 4 + 10)) - kRows / 8 - 5;
    const auto first = byN_.lower_bound({n, 0});
    const bool exists = first != byN_.end() && first->first.first == n;
    ASSERT_EQ(cursor_->FindKey(false, withN(n), buffer_.data(), 0, false, 0), exists) << n;
    // Unlike the unique index above, a miss here is expected to deliver the next higher value's
    // first record, or the last record if there is none.
    EXPECT_EQ(RecordOf(buffer_), first == byN_.end() ? byN_.rbegin()->second : first->second) << n;
  }
  // Ranges from record images of one value cover all its records.
  const int32_t value = byN_.begin()->first.first;
  // Copied out because the next withN call overwrites the shared search buffer, while this image
  // is still needed as a range bound and search key.
  std::vector<uint8_t> same(withN(value), withN(value) + search.size());
  cursor_->SetRange(false, same.data(), 0, same.data(), 0);
  EXPECT_EQ(cursor_->GetRecordCount(), static_cast<int32_t>(std::count_if(byN_.begin(), byN_.end(), [&](const auto& e) {
              return e.first.first == value;
            })));
  std::vector<uint8_t> above(withN(value + 1), withN(value + 1) + search.size());
  // The start lies above the end, which makes an empty range rather than an error. A nearest
  // search inside it finds nothing either, although the table has rows.
  cursor_->SetRange(false, above.data(), 0, same.data(), 0);
  EXPECT_EQ(cursor_->GetRecordCount(), 0);
  cursor_->SetToBegin();
  EXPECT_EQ(cursor_->GetNextRecord(buffer_.data()), VTDB_EOF);
  EXPECT_FALSE(cursor_->FindKey(false, same.data(), nullptr, 0, true, 0));
  cursor_->ResetRange();
  // Physical record order finds nothing.
  cursor_->SetIndexNumber(kPhysicalOrderIndex);
  EXPECT_FALSE(cursor_->FindKey(false, same.data(), nullptr, 0, true, 0));
}

TEST_F(PositioningModelTest, IndexNamesSelectTheIndexOrRaise10022) {
  cursor_->SetIndexName("byname");
  EXPECT_EQ(cursor_->IndexNumber(), 2);
  // The refused name must leave the earlier choice in place, which the two checks after it
  // confirm. The lower-case name above also shows that case is ignored, while IndexName gives the
  // stored spelling.
  EXPECT_EQ(CodeOf([&] { cursor_->SetIndexName("Nope"); }), VTDB_INVALIDINDEXNAME);
  EXPECT_EQ(cursor_->IndexNumber(), 2);
  EXPECT_EQ(cursor_->IndexName(), "ByName");
  cursor_->SetIndexName("");
  EXPECT_EQ(cursor_->IndexNumber(), 0);
}

// The position is a record, not a place in the order: after each change of index the same record
// is current, though its sequence number may differ.
TEST_F(PositioningModelTest, ChangingTheIndexKeepsTheCurrentRecord) {
  cursor_->SetIndexNumber(1);
  ASSERT_TRUE(cursor_->SetToSequenceNumber(kRows / 3));
  ASSERT_EQ(cursor_->GetCurrentRecord(buffer_.data()), VTDB_NONE);
  const int32_t record = RecordOf(buffer_);
  cursor_->SetIndexNumber(2);
  ASSERT_EQ(cursor_->GetCurrentRecord(buffer_.data()), VTDB_NONE);
  EXPECT_EQ(RecordOf(buffer_), record);
  cursor_->SetIndexNumber(kPhysicalOrderIndex);
  ASSERT_EQ(cursor_->GetCurrentRecord(buffer_.data()), VTDB_NONE);
  EXPECT_EQ(RecordOf(buffer_), record);
  // In physical order without deletions the sequence number equals the record number again, so it
  // must have been worked out anew after the change.
  EXPECT_EQ(cursor_->GetSequenceNumber(), record);
}

// A scan reads a buffer for its first record, then read-ahead runs of
// many buffers each.
TEST_F(PositioningModelTest, SequentialScansReadLongRunsAtATime) {
  TDataFile& data = cursor_->Table()->DataFile();
  const int64_t perRun = data.ReadAheadSlots();
  // These two conditions give the bounds below their meaning: a run must be longer than one
  // buffer, and the table must span several runs.
  ASSERT_GT(perRun, data.GetRecordsPerBuffer());
  ASSERT_GT(kRows, 4 * perRun);
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    cursor_->SetIndexNumber(kPhysicalOrderIndex);
    // Without this the second direction could be served from buffers filled by the first, and the
    // count of reads would come out too low.
    cursor_->DiscardBuffers();
    const int64_t before = data.RecordReads();
    if (forward) {
      cursor_->SetToBegin();
    } else {
      cursor_->SetToEnd();
    }
    int32_t count = 0;
    while ((forward ? cursor_->GetNextRecord(buffer_.data()) : cursor_->GetPriorRecord(buffer_.data())) == VTDB_NONE) {
      ++count;
    }
    ASSERT_EQ(count, kRows);
    const int64_t reads = data.RecordReads() - before;
    // The division rounds down. If a run held 1500 slots, 66 to 68 reads would pass: one for the
    // first buffer and up to 67 runs, the last one partly filled.
    EXPECT_GE(reads, kRows / perRun);
    EXPECT_LE(reads, kRows / perRun + 2);
  }
}

TEST_F(PositioningModelTest, ReadRecordBlockStopsAtTheEnd) {
  cursor_->SetIndexNumber(kPhysicalOrderIndex);
  // The block begins after the current record, so from kRows - 2 only two records remain of the
  // five asked for.
  ASSERT_TRUE(cursor_->SetToSequenceNumber(kRows - 2));
  std::vector<uint8_t> block(static_cast<size_t>(cursor_->RecordBufferSize()) * 5, 0xAA);
  int32_t count = 5;
  EXPECT_EQ(cursor_->ReadRecordBlock(count, block.data()), VTDB_EOF);
  EXPECT_EQ(count, 2);
  // The count goes in as the wish and comes back as the number read, so it has to be set again
  // before each call.
  count = 5;
  EXPECT_EQ(cursor_->ReadRecordBlock(count, block.data()), VTDB_EOF);
  EXPECT_EQ(count, 0);
}

// Appends one record through a shared cursor, as a writer in another
// process does: under the table's write lock, the headers written.
void AppendRow(TDataCursor& cursor, int32_t n) {
  TDataFile& data = cursor.Table()->DataFile();
  // The lock comes before the auto-increment value is taken and is held until the flush is done,
  // so another writer cannot draw the same number or see half-written headers.
  cursor.WriteLockTable();
  std::vector<uint8_t> image(cursor.RecordBufferSize(), 0);
  StoreStoredValue<int32_t>(image.data() + kRecordAutoIncOffset, data.NextAutoInc());
  cursor.SetTableFieldValue(kRowN, image.data(), false, &n);
  TRecord* record = data.AllocateRecord(nullptr);
  std::memcpy(record->Image.data(), image.data(), data.GetRecordSize());
  record->MarkChanged();
  data.ReleaseRecord(record);
  // Only the record count is raised. No keys are inserted into the index trees, so a walk by index
  // would not meet this row.
  cursor.Table()->IndexFile().IncRecordCount();
  cursor.FlushBuffers(true, false, true, true, false);
  cursor.WriteUnlockTable();
}

TEST_F(PositioningTest, AScanReturnsEveryRecordOnceWhileAnotherProcessAppends) {
  constexpr int32_t kStart = 6000;
  std::vector<TRow> rows;
  for (int32_t i = 0; i < kStart; ++i) rows.push_back({"", i});
  Load("A", rows);
  const std::string home = Home();
  vt::testing::TChildProcess child;
  // The child opens a session, directory and cursor of its own. The two sides then take turns by
  // single bytes: 'o' says the table is open, 'a' asks for one append, 'd' reports it done, and
  // another byte ends the loop.
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
    TFileList list;
    TDataSession session;
    TDataDirectory& directory = session.OpenDataDirectory("db", home);
    directory.SetFileList(&list);
    TDataCursor cursor(directory);
    cursor.SetTableName("A");
    cursor.Open();
    self.Send('o');
    // N continues from kStart, so each appended row has a value of its own and a record returned
    // twice shows up in the parent's tally.
    for (int32_t n = kStart; self.Receive() == 'a'; ++n) {
      AppendRow(cursor, n);
      self.Send('d');
    }
    return 0;
  }));
  ASSERT_EQ(child.Receive(), 'o');
  auto cursor = OpenCursor("A");
  cursor->DiscardBuffers();
  cursor->SetToBegin();
  std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
  std::map<int32_t, int> seen;
  int restarts = 0;
  for (int32_t step = 0; cursor->GetNextRecord(buffer.data()) == VTDB_NONE; ++step) {
    int32_t n = 0;
    bool isNull = false;
    cursor->GetTableFieldValue(kRowN, buffer.data(), isNull, &n);
    ++seen[n];
    restarts += cursor->LastRestarts();
    // Appends happen at steps 0, 50 and so on to 5950, 120 in all. The limit on step stops them,
    // so the scan can catch up with the end of the table.
    if (step % 50 == 0 && step < kStart) {
      ASSERT_TRUE(child.Send('a'));
      // Waiting for 'd' makes sure the append is finished and unlocked before the next read, so
      // the scan meets it at a known step.
      ASSERT_EQ(child.Receive(), 'd');
    }
  }
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
  // Indexing the map gives 0 for a value that was never read, so a skipped record fails here just
  // as a repeated one does.
  for (int32_t n = 0; n < kStart; ++n) ASSERT_EQ(seen[n], 1) << n;
  for (const auto& [n, times] : seen) EXPECT_EQ(times, 1) << n;
  // The appends were met while reading: the walk started again.
  EXPECT_GT(restarts, 0);
}

TEST_F(PositioningTest, LockingReadRefusesAChangedBuffer) {
  Load("L", {{"A", 1}, {"B", 2}});
  // The protocol is set before the cursor is opened. Both protocols must refuse an outdated
  // buffer, but only the pessimistic one holds a record lock after a successful read.
  for (TLockProtocol protocol : {TLockProtocol::lpPessimistic, TLockProtocol::lpOptimistic}) {
    session_.SetLockProtocol(protocol);
    auto cursor = OpenCursor("L");
    std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), VTDB_NONE);
    for (size_t at : {size_t{0}, size_t{kRecordAutoIncOffset}, buffer.size() - 1}) {
      // A fresh copy for each position leaves the original untouched for the successful read
      // below. One flipped bit in the first byte, the ID or the last byte must each be enough for
      // a refusal.
      std::vector<uint8_t> changed = buffer;
      changed[at] ^= 1;
      EXPECT_EQ(CodeOf([&] { cursor->GetCurrentRecord(changed.data(), true); }), VTDB_KEYORRECDELETED);
      // The refused read must not leave the record locked.
      EXPECT_EQ(cursor->LockedRecordNumber(), 0);
    }
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data(), true), VTDB_NONE);
    const bool pessimistic = protocol == TLockProtocol::lpPessimistic;
    EXPECT_EQ(cursor->LockedRecordNumber(), pessimistic ? 1 : 0);
    if (pessimistic) cursor->WriteUnlockRecord();
  }
}

TEST_F(PositioningTest, LeafChainWithACycleRaisesIndexCorrupt) {
  std::vector<TRow> rows;
  for (int32_t i = 0; i < 2000; ++i) rows.push_back({"R" + std::to_string(i), i});
  Load("C", rows);
  auto cursor = OpenCursor("C", true);
  cursor->SetIndexNumber(1);
  // The last leaf links back to the first one.
  TIndexFile& index = cursor->Table()->IndexFile();
  cursor->SetToEnd();
  int32_t first = 0;
  int32_t last = 0;
  // Looks through the pages of index 1 for the two ends of the leaf chain; a page number of 0 in
  // PrevPage or NextPage means there is no neighbour.
  for (int32_t number = 1; number < index.GetNextPageNumber(1); ++number) {
    TPage* page = nullptr;
    ASSERT_TRUE(index.GetPage(nullptr, 1, number, false, page));
    if (page->IsLeaf() && page->PrevPage == 0) first = number;
    if (page->IsLeaf() && page->NextPage == 0) last = number;
    index.ReleasePage(page);
  }
  // With a single leaf both would be the same page, and the test needs a cycle over several.
  ASSERT_NE(first, last);
  TPage* page = nullptr;
  ASSERT_TRUE(index.GetPage(nullptr, 1, last, false, page));
  page->SetNextPage(first);
  index.ReleasePage(page);
  cursor->SetToBegin();
  std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
  int32_t reads = 0;
  TErrorCode code = VTDB_NONE;
  // Bounded: the walk must stop within the keys the tree counts.
  while (reads <= 3 * static_cast<int32_t>(rows.size())) {
    // The lambda drops the returned code, so only a raised error ends the loop. A plain EOF would
    // count as a read and show up as too many of them.
    code = CodeOf([&] { cursor->GetNextRecord(buffer.data()); });
    if (code != VTDB_NONE) break;
    ++reads;
  }
  EXPECT_EQ(code, VTDB_INDEXCORRUPT);
  // All 2000 keys are delivered once, and the error comes on the read after them, when the chain
  // leads back to the first leaf.
  EXPECT_EQ(reads, static_cast<int32_t>(rows.size()));
}

}  // namespace
}  // namespace vt::tables::testing
