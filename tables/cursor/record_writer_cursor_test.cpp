// The writing cursor's own view: its record count, key searches and walks
// follow every append, modify and delete, in index and in physical record
// order, with and without a range; the record locks a modify releases; and
// a new table with a unique secondary index verifying sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/writer_workload_test_support.h"

namespace vt::tables {
namespace {

using namespace testing;

class RecordWriterCursorTest : public CursorTest {
 protected:
  // The cursor's walk in its order reads exactly `expected`, and the other
  // cursor finds every one of them.
  static void ExpectRowsInOrder(TDataCursor& cursor, TWorkWriter& rows, TWorkWriter& others,
                                const std::set<std::string>& expected) {
    std::vector<std::string> walked;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == VTDB_NONE) walked.push_back(rows.Read(buffer).code);
    EXPECT_EQ(walked, std::vector<std::string>(expected.begin(), expected.end()));
    for (const std::string& code : expected) EXPECT_TRUE(others.Find(code)) << code;
  }
  void ExpectVerifiesSound(const std::string& table) {
    auto verify = Cursor(table);
    std::string log;
    verify->SetRepairLogCallback([&log](std::string_view line) { log += std::string(line) + "\n"; });
    EXPECT_TRUE(verify->RepairTable(true, false, false, false, false)) << log;
  }
};

TEST_F(RecordWriterCursorTest, TheWritingCursorSeesItsOwnWrites) {
  struct TCase {
    bool exclusive;
    const char* order;  // index name, or "" for physical record order
  };
  for (const TCase& c : {TCase{true, "ByName"}, TCase{false, "ByName"}, TCase{true, ""}, TCase{false, ""}}) {
    SCOPED_TRACE(std::string(c.exclusive ? "exclusive " : "shared ") + (*c.order ? c.order : "physical order"));
    const std::string table = std::string(c.exclusive ? "X" : "S") + (*c.order ? "i" : "p");
    CreateWorkloadTable(*Cursor(table));
    auto cursor = Open(table, c.exclusive);
    if (*c.order)
      cursor->SetIndexName(c.order);
    else
      cursor->SetIndexNumber(kPhysicalOrderIndex);
    TWorkWriter rows(*cursor);
    std::mt19937 random(3);
    std::set<std::string> live;
    auto walked = [&] {
      std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
      std::set<std::string> codes;
      cursor->SetToBegin();
      while (cursor->GetNextRecord(buffer.data()) == VTDB_NONE) codes.insert(rows.Read(buffer).code);
      return codes;
    };
    std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
    // Deletes the first record of the cursor's order (its range, if any).
    auto deleteFirst = [&] {
      cursor->SetToBegin();
      ASSERT_EQ(cursor->GetNextRecord(buffer.data()), VTDB_NONE);
      live.erase(rows.Read(buffer).code);
      cursor->DeleteRecord(cursor->CurrentRecord().data(), false);
    };
    for (int k = 1; k <= 30; ++k) {
      rows.Append({WorkCode(k), "name" + std::to_string(k % 4), k, WorkMemo(random)});
      live.insert(WorkCode(k));
      ASSERT_EQ(cursor->GetRecordCount(), k);
    }
    EXPECT_EQ(walked(), live);
    for (int i = 0; i < 10; ++i) {
      deleteFirst();
      EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(live.size()));
    }
    EXPECT_EQ(walked(), live);
    if (!*c.order) continue;
    // A range over one name counts the rows that come into it and leave it.
    std::vector<uint8_t> bound(cursor->RecordBufferSize(), 0);
    cursor->SetTableFieldValue(kWorkName, bound.data(), false, "name1");
    cursor->SetRange(false, bound.data(), 0, bound.data(), 0);
    const int32_t inRange = cursor->GetRecordCount();
    ASSERT_GT(inRange, 1);
    rows.Append({WorkCode(40), "name1", 40, "new"});
    rows.Append({WorkCode(41), "name2", 41, "new"});
    EXPECT_EQ(cursor->GetRecordCount(), inRange + 1);
    deleteFirst();
    EXPECT_EQ(cursor->GetRecordCount(), inRange);
    // A modify moves a row out of the range.
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), VTDB_NONE);
    TWorkRow row = rows.Read(buffer);
    row.name = "name3";
    cursor->SetTableFieldValue(kWorkName, buffer.data(), false, row.name.c_str());
    cursor->ModifyRecord(buffer.data(), true, false);
    EXPECT_EQ(cursor->GetRecordCount(), inRange - 1);
  }
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

using namespace testing;

// Pessimistic protocol: a modify with unlock releases the lock of the
// edit's locking read; one without a locking read is written and reported
// done, and leaves another cursor's lock alone.
TEST_F(RecordWriterCursorTest, ModifyWithUnlockReleasesOnlyItsOwnLock) {
  CreateWorkloadTable(*Cursor("L"));
  auto cursor = Open("L", false);
  TWorkWriter rows(*cursor);
  rows.Append({WorkCode(1), "one", 1, "first"});
  rows.Append({WorkCode(2), "two", 2, "second"});
  auto other = Open("L", false);
  TWorkWriter others(*other);

  ASSERT_TRUE(rows.Find(WorkCode(1)));
  std::vector<uint8_t> record = cursor->CurrentRecord();
  cursor->SetTableFieldValue(kWorkName, record.data(), false, "uno");
  EXPECT_NO_THROW(cursor->ModifyRecord(record.data(), true, false)) << "no locking read before it";
  ASSERT_TRUE(others.Find(WorkCode(1)));
  EXPECT_EQ(others.Read(other->CurrentRecord()).name, "uno");

  // The other cursor holds record 2; a modify of it here keeps that lock.
  ASSERT_TRUE(others.Find(WorkCode(2)));
  std::vector<uint8_t> held = other->CurrentRecord();
  ASSERT_EQ(other->GetCurrentRecord(held.data(), true), VTDB_NONE);
  ASSERT_TRUE(rows.Find(WorkCode(2)));
  record = cursor->CurrentRecord();
  cursor->SetTableFieldValue(kWorkName, record.data(), false, "dos");
  cursor->ModifyRecord(record.data(), true, false);
  EXPECT_EQ(other->LockedRecordNumber(), held[1]) << "still held by the other cursor";
  EXPECT_EQ(CodeOf([&] { cursor->WriteLockRecord(other->LockedRecordNumber()); }), VTDB_RECLOCKFAILED);
  other->CancelRecord();

  // The edit's own lock goes with the modify.
  EXPECT_TRUE(rows.Modify({WorkCode(2), "zwei", 22, "changed"}));
  EXPECT_EQ(cursor->LockedRecordNumber(), 0);
  ASSERT_TRUE(others.Find(WorkCode(2)));
  held = other->CurrentRecord();
  EXPECT_EQ(other->GetCurrentRecord(held.data(), true), VTDB_NONE);
  other->CancelRecord();
  cursor->Close();
  other->Close();

  auto verify = Cursor("L");
  std::string log;
  verify->SetRepairLogCallback([&log](std::string_view line) { log += std::string(line) + "\n"; });
  EXPECT_TRUE(verify->RepairTable(true, false, false, false, false)) << log;
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

using namespace testing;

// A unique secondary index's keys carry no auto-increment suffix, in the
// definition the table is created with as in the keys and the header check.
TEST_F(RecordWriterCursorTest, ANewTableWithAUniqueSecondaryIndexVerifiesSound) {
  TTableDefinition definition = WorkloadDefinition();
  Cursor("U")->CreateTable(definition, nullptr, {}, {}, false);
  {
    auto cursor = Open("U");
    EXPECT_EQ(cursor->GetIndexDefinition(1).KeySize, 21 + 1 + 4) << "ByName, not unique";
    EXPECT_EQ(cursor->GetIndexDefinition(2).KeySize, 4 + 1) << "ByNum, unique";
  }
  auto verify = Cursor("U");
  std::string log;
  verify->SetRepairLogCallback([&log](std::string_view line) { log += std::string(line) + "\n"; });
  EXPECT_TRUE(verify->RepairTable(true, false, false, false, false)) << log;
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

using namespace testing;

// An exclusive cursor keeps its appends in the buffers: a search that
// reads an evicted record back, with read-ahead past the slots written so
// far, finds it.
TEST_F(RecordWriterCursorTest, AnExclusiveCursorReadsBackRecordsItsBuffersLetGo) {
  CreateWorkloadTable(*Cursor("B"));
  auto cursor = Open("B");
  TWorkWriter rows(*cursor);
  constexpr int kRows = 3000;
  for (int k = 1; k <= kRows; ++k) rows.Append({WorkCode(k), "n", k, "w"});
  for (int k = 1; k <= kRows; ++k) ASSERT_TRUE(rows.Find(WorkCode(k))) << k;
  EXPECT_EQ(rows.Read(cursor->CurrentRecord()).num, kRows);
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

using namespace testing;

// A modify that asks for the position leaves the cursor on the record it
// wrote, at its place in the cursor's order: its sequence number and its
// next record are those a fresh walk finds, also when another cursor
// changed the order after this one took its place, and when the modify
// moves the record in that order.
TEST_F(RecordWriterCursorTest, AModifyLeavesTheCursorOnItsRecordInItsOrder) {
  enum TOther { kNone, kAppendFirst, kDeleteNext };
  enum TChange { kMemo, kNum, kName };
  struct TCase {
    const char* name;
    const char* order;
    TOther other;
    TChange change;
    bool lockingRead;
  };
  const TCase cases[] = {
      {"memo, primary order", "", kNone, kMemo, true},
      {"memo, secondary order", "ByName", kNone, kMemo, false},
      {"memo after another cursor's append before it", "", kAppendFirst, kMemo, false},
      {"memo after another cursor's append, secondary order", "ByNum", kAppendFirst, kMemo, false},
      {"memo after another cursor deleted the next record", "ByName", kDeleteNext, kMemo, false},
      {"memo after another cursor's append and a locking read", "", kAppendFirst, kMemo, true},
      {"the key of another index", "", kAppendFirst, kNum, false},
      {"the key of the cursor's index", "ByNum", kNone, kNum, false},
      {"the key of the cursor's index after another cursor's append", "ByName", kAppendFirst, kName, false},
  };
  int tableNumber = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = "M" + std::to_string(++tableNumber);
    CreateWorkloadTable(*Cursor(table));
    auto cursor = Open(table, false);
    auto other = Open(table, false);
    TWorkWriter rows(*cursor), otherRows(*other);
    for (int k = 10; k <= 200; k += 10) rows.Append({WorkCode(k), "name" + std::to_string(k % 3), k, "memo"});
    std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
    // The codes in the order, walked afresh by the other cursor.
    auto walk = [&] {
      std::vector<std::string> codes;
      other->SetIndexName(c.order);
      other->SetToBegin();
      while (other->GetNextRecord(buffer.data()) == VTDB_NONE) codes.push_back(otherRows.Read(buffer).code);
      return codes;
    };
    cursor->SetIndexName(c.order);
    cursor->SetToBegin();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(cursor->GetNextRecord(buffer.data()), VTDB_NONE);
    TWorkRow row = rows.Read(buffer);
    if (c.other == kAppendFirst) otherRows.Append({WorkCode(1), "aaa", 1, "first"});
    if (c.other == kDeleteNext) {
      const std::vector<std::string> codes = walk();
      ASSERT_TRUE(otherRows.Delete(codes[5]));
    }
    std::vector<uint8_t> record = cursor->CurrentRecord();
    if (c.lockingRead) cursor->CheckResult(cursor->GetCurrentRecord(record.data(), true));
    if (c.change == kMemo) row.body = "changed memo";
    if (c.change == kNum) row.num += 1000;
    if (c.change == kName) row.name = "zzz";
    cursor->SetTableFieldValue(kWorkName, record.data(), false, row.name.c_str());
    cursor->SetTableFieldValue(kWorkNum, record.data(), false, &row.num);
    int32_t size = 0;
    cursor->CheckResult(cursor->OpenBlob(kWorkBody, record.data(), true, size, true, kBlobOpenReadWrite));
    cursor->CheckResult(cursor->TruncateBlob(kWorkBody, record.data(), true, 0));
    cursor->CheckResult(cursor->PutBlob(kWorkBody, record.data(), true, 0, static_cast<int32_t>(row.body.size()),
                                        reinterpret_cast<const uint8_t*>(row.body.data())));
    cursor->ModifyRecord(record.data(), true, true);

    const std::vector<std::string> codes = walk();
    const auto at = std::find(codes.begin(), codes.end(), row.code);
    ASSERT_NE(at, codes.end());
    EXPECT_EQ(rows.Read(cursor->CurrentRecord()), row);
    EXPECT_EQ(cursor->GetSequenceNumber(), at - codes.begin() + 1);
    if (at + 1 == codes.end()) {
      EXPECT_NE(cursor->GetNextRecord(buffer.data()), VTDB_NONE);
    } else {
      ASSERT_EQ(cursor->GetNextRecord(buffer.data()), VTDB_NONE);
      EXPECT_EQ(rows.Read(buffer).code, *(at + 1));
    }
  }
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

using namespace testing;

// A cursor that changes its order after another cursor wrote finds its
// record again in the new order (the old order's key, of another size, is
// never looked up there).
TEST_F(RecordWriterCursorTest, ANewOrderAfterAnotherCursorsWriteFindsTheRecordAgain) {
  struct TCase {
    const char* from;
    const char* to;
  };
  int tableNumber = 0;
  for (const TCase& c : {TCase{"", "ByName"}, TCase{"ByName", "ByNum"}, TCase{"ByNum", ""}}) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    const std::string table = "O" + std::to_string(++tableNumber);
    CreateWorkloadTable(*Cursor(table));
    auto cursor = Open(table, false);
    auto other = Open(table, false);
    TWorkWriter rows(*cursor), otherRows(*other);
    for (int k = 10; k <= 200; k += 10) rows.Append({WorkCode(k), "name" + std::to_string(k % 3), k, "memo"});
    std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
    cursor->SetIndexName(c.from);
    cursor->SetToBegin();
    for (int i = 0; i < 7; ++i) ASSERT_EQ(cursor->GetNextRecord(buffer.data()), VTDB_NONE);
    const std::string code = rows.Read(buffer).code;
    otherRows.Append({WorkCode(1), "aaa", 1, "first"});
    cursor->SetIndexName(c.to);
    EXPECT_EQ(rows.Read(cursor->CurrentRecord()).code, code);
    std::vector<std::string> codes;
    other->SetIndexName(c.to);
    other->SetToBegin();
    while (other->GetNextRecord(buffer.data()) == VTDB_NONE) codes.push_back(otherRows.Read(buffer).code);
    EXPECT_EQ(cursor->GetSequenceNumber(), std::find(codes.begin(), codes.end(), code) - codes.begin() + 1);
  }
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

using namespace testing;

// An append that asks for the position leaves the cursor on the new record
// at its place in the cursor's order, whether the key went into a leaf with
// room or split it: its sequence number and its neighbours are those a
// fresh walk finds.
TEST_F(RecordWriterCursorTest, AnAppendLeavesTheCursorOnItsRecordInItsOrder) {
  struct TCase {
    bool exclusive;
    const char* order;
  };
  int tableNumber = 0;
  for (const TCase& c : {TCase{false, ""}, TCase{true, "ByNum"}, TCase{false, "ByName"}}) {
    SCOPED_TRACE(std::string(c.exclusive ? "exclusive " : "shared ") + (*c.order ? c.order : "primary"));
    const std::string table = "A" + std::to_string(++tableNumber);
    CreateWorkloadTable(*Cursor(table));
    auto cursor = Open(table, c.exclusive);
    cursor->SetIndexName(c.order);
    TWorkWriter rows(*cursor);
    std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
    std::mt19937 random(11);
    std::set<int> used;
    for (int n = 0; n < 400; ++n) {
      int k = 0;
      do k = 1 + static_cast<int>(random() % 100000);
      while (!used.insert(k).second);
      // Long names fill leaves quickly, so that appends split them.
      const TWorkRow row{WorkCode(k), "name" + std::to_string(k % 7) + std::string(12, 'x'), k, "memo"};
      std::vector<uint8_t> record(cursor->RecordBufferSize(), 0);
      cursor->InitRecordBuffer(record.data());
      cursor->SetTableFieldValue(kWorkCode, record.data(), false, row.code.c_str());
      cursor->SetTableFieldValue(kWorkName, record.data(), false, row.name.c_str());
      cursor->SetTableFieldValue(kWorkNum, record.data(), false, &row.num);
      cursor->AppendRecord(record.data(), true);
      ASSERT_EQ(rows.Read(cursor->CurrentRecord()).code, row.code);
      if (n % 20 != 0 && n < 390) continue;
      // Every so often the place is compared with a fresh walk.
      std::vector<std::string> codes;
      // An exclusive table has no second cursor: the writing one walks last.
      std::unique_ptr<TDataCursor> walker = c.exclusive ? nullptr : Open(table, false);
      TDataCursor& walk = walker ? *walker : *cursor;
      const int32_t sequence = cursor->GetSequenceNumber();
      std::vector<uint8_t> next(cursor->RecordBufferSize(), 0);
      const bool hasNext = cursor->GetNextRecord(next.data()) == VTDB_NONE;
      walk.SetIndexName(c.order);
      walk.SetToBegin();
      while (walk.GetNextRecord(buffer.data()) == VTDB_NONE) codes.push_back(rows.Read(buffer).code);
      const auto at = std::find(codes.begin(), codes.end(), row.code);
      ASSERT_NE(at, codes.end());
      EXPECT_EQ(sequence, at - codes.begin() + 1);
      ASSERT_EQ(hasNext, at + 1 != codes.end());
      if (hasNext) {
        EXPECT_EQ(rows.Read(next).code, *(at + 1));
      }
    }
  }
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

using namespace testing;

// A delete that asks for the position leaves the cursor on the record that
// followed the deleted one in the cursor's order (on the last record when
// the deleted one was last), with that record's sequence number, whether
// the leaf kept its other keys or borrowed or merged.
TEST_F(RecordWriterCursorTest, ADeleteLeavesTheCursorOnTheNextRecord) {
  struct TCase {
    bool exclusive;
    const char* order;
  };
  int tableNumber = 0;
  for (const TCase& c : {TCase{false, ""}, TCase{true, "ByNum"}, TCase{false, "ByName"}}) {
    SCOPED_TRACE(std::string(c.exclusive ? "exclusive " : "shared ") + (*c.order ? c.order : "primary"));
    const std::string table = "D" + std::to_string(++tableNumber);
    CreateWorkloadTable(*Cursor(table));
    auto cursor = Open(table, c.exclusive);
    TWorkWriter rows(*cursor);
    std::mt19937 random(13);
    for (int k = 1; k <= 400; ++k)
      rows.Append({WorkCode(k), "name" + std::to_string(k % 7) + std::string(12, 'x'), (k * 7919) % 100003, "m"});
    std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
    cursor->SetIndexName(c.order);
    // The order as walked; each delete takes its record out of it.
    std::vector<std::string> codes;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == VTDB_NONE) codes.push_back(rows.Read(buffer).code);
    ASSERT_EQ(codes.size(), 400u);
    for (int n = 0; n < 380; ++n) {
      // Mostly from the middle, sometimes the first or the last.
      const size_t at = n % 10 == 0 ? 0 : n % 10 == 1 ? codes.size() - 1 : random() % codes.size();
      cursor->SetToBegin();
      for (size_t i = 0; i <= at; ++i) ASSERT_EQ(cursor->GetNextRecord(buffer.data()), VTDB_NONE);
      ASSERT_EQ(rows.Read(buffer).code, codes[at]);
      cursor->DeleteRecord(cursor->CurrentRecord().data(), true);
      codes.erase(codes.begin() + static_cast<std::ptrdiff_t>(at));
      const size_t expected = std::min(at, codes.size() - 1);
      ASSERT_EQ(rows.Read(cursor->CurrentRecord()).code, codes[expected]);
      ASSERT_EQ(cursor->GetSequenceNumber(), static_cast<int32_t>(expected + 1));
    }
    std::vector<std::string> walked;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == VTDB_NONE) walked.push_back(rows.Read(buffer).code);
    EXPECT_EQ(walked, codes);
  }
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

using namespace testing;

// An append of a key the appending cursor's lookup has just missed goes in
// where that lookup found its place, unless the index changed in between:
// another cursor's append of the same key is refused as a duplicate, keys
// that split or empty the leaf move the place, and a rolled-back
// transaction followed by one more write (which brings the change count
// back to the one the lookup saw, over other pages) does too. Every key
// ends in order, and the table verifies.
TEST_F(RecordWriterCursorTest, AnAppendAfterAMissedLookupMeetsEveryChangeSince) {
  enum TBetween { kNothing, kSameKey, kSplittingKeys, kEmptiedLeaf, kRolledBackThenOne };
  constexpr int kTarget = 301;
  // Keys between WorkCode(300) and WorkCode(301).
  auto near = [](int i) { return WorkCode(300) + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26); };
  for (TBetween between : {kNothing, kSameKey, kSplittingKeys, kEmptiedLeaf, kRolledBackThenOne}) {
    SCOPED_TRACE(between);
    const std::string table = "M" + std::to_string(between);
    CreateWorkloadTable(*Cursor(table));
    std::set<std::string> expected;
    {
      auto cursor = Open(table, false);
      auto other = Open(table, false);
      TWorkWriter rows(*cursor);
      TWorkWriter others(*other);
      int num = 0;
      auto append = [&](TWorkWriter& writer, const std::string& code) {
        writer.Append({code, "n", ++num, "w"});
        expected.insert(code);
      };
      for (int k = 2; k <= 600; k += 2) append(rows, WorkCode(k));
      if (between == kEmptiedLeaf)
        for (int i = 0; i < 400; ++i) append(rows, near(i));
      if (between == kRolledBackThenOne) {
        directory_->StartTransaction();
        others.Append({WorkCode(kTarget - 2), "n", ++num, "w"});
      }
      ASSERT_FALSE(rows.Find(WorkCode(kTarget)));
      switch (between) {
        case kNothing:
          break;
        case kSameKey:
          append(others, WorkCode(kTarget));
          break;
        case kSplittingKeys:
          for (int i = 0; i < 400; ++i) append(others, near(i));
          break;
        case kEmptiedLeaf:
          for (int i = 0; i < 400; ++i) {
            ASSERT_TRUE(others.Delete(near(i)));
            expected.erase(near(i));
          }
          break;
        case kRolledBackThenOne:
          directory_->Rollback();
          append(others, WorkCode(kTarget + 2));
          break;
      }
      if (between == kSameKey) {
        EXPECT_EQ(CodeOf([&] { rows.Append({WorkCode(kTarget), "n", ++num, "w"}); }), VTDB_KEYVIOL);
      } else {
        append(rows, WorkCode(kTarget));
      }
      ExpectRowsInOrder(*cursor, rows, others, expected);
    }
    ExpectVerifiesSound(table);
  }
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

using namespace testing;

// A delete of the record a lookup just found removes its key at the place
// that lookup found, unless the index changed in between: keys another
// cursor put before it in its leaf, or that split or emptied the leaf, move
// the place; the record deleted and its key put back (in the same slot)
// leaves the found record gone; a rolled-back transaction followed by one
// more write brings the change count back over other pages. Every other
// key stays, in order, and the table verifies.
TEST_F(RecordWriterCursorTest, ADeleteAfterAFoundLookupMeetsEveryChangeSince) {
  enum TBetween { kNothing, kKeysBefore, kSplittingKeys, kEmptiedLeaf, kDeletedAndAgain, kRolledBackThenOne };
  constexpr int kTarget = 300;
  // Keys between WorkCode(298) and WorkCode(300).
  auto near = [](int i) { return WorkCode(298) + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26); };
  for (TBetween between : {kNothing, kKeysBefore, kSplittingKeys, kEmptiedLeaf, kDeletedAndAgain, kRolledBackThenOne}) {
    for (bool transaction : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "case " << between << ", transaction " << transaction);
      const std::string table = "D" + std::to_string(between) + (transaction ? "t" : "");
      CreateWorkloadTable(*Cursor(table));
      std::set<std::string> expected;
      {
        auto cursor = Open(table, false);
        auto other = Open(table, false);
        TWorkWriter rows(*cursor);
        TWorkWriter others(*other);
        int num = 0;
        auto append = [&](TWorkWriter& writer, const std::string& code) {
          writer.Append({code, "n", ++num, "w"});
          expected.insert(code);
        };
        for (int k = 2; k <= 600; k += 2) append(rows, WorkCode(k));
        if (between == kEmptiedLeaf)
          for (int i = 0; i < 400; ++i) append(rows, near(i));
        if (transaction || between == kRolledBackThenOne) directory_->StartTransaction();
        if (between == kRolledBackThenOne) others.Append({WorkCode(kTarget - 1), "n", ++num, "w"});
        ASSERT_TRUE(rows.Find(WorkCode(kTarget)));
        switch (between) {
          case kNothing:
            break;
          case kKeysBefore:
            for (int i = 0; i < 3; ++i) append(others, near(i));
            break;
          case kSplittingKeys:
            for (int i = 0; i < 400; ++i) append(others, near(i));
            break;
          case kEmptiedLeaf:
            for (int i = 0; i < 400; ++i) {
              ASSERT_TRUE(others.Delete(near(i)));
              expected.erase(near(i));
            }
            break;
          case kDeletedAndAgain:
            ASSERT_TRUE(others.Delete(WorkCode(kTarget)));
            others.Append({WorkCode(kTarget), "again", ++num, "w"});
            break;
          case kRolledBackThenOne:
            directory_->Rollback();
            if (transaction) directory_->StartTransaction();
            append(others, WorkCode(kTarget + 3));
            break;
        }
        if (between == kDeletedAndAgain) {
          EXPECT_EQ(CodeOf([&] { cursor->DeleteRecord(cursor->CurrentRecord().data(), false); }), VTDB_KEYORRECDELETED);
        } else {
          cursor->DeleteRecord(cursor->CurrentRecord().data(), false);
          expected.erase(WorkCode(kTarget));
        }
        if (transaction) directory_->Commit(true, false);
        ExpectRowsInOrder(*cursor, rows, others, expected);
      }
      ExpectVerifiesSound(table);
    }
  }
}

}  // namespace
}  // namespace vt::tables
