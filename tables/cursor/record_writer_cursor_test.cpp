// The writing cursor's own view: its record count, key searches and walks
// follow every append, modify and delete, in index and in physical record
// order, with and without a range; the record locks a modify releases; and
// a new table with a unique secondary index verifying sound.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tables/cursor/writer_workload_test_support.h"

namespace vt::tables {
namespace {

using namespace testing;

class RecordWriterCursorTest : public CursorTest {};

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
