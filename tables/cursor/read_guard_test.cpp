// The read guard beside a writer in another process that never pauses:
// every scan completes, no header is met half-written, and the records that
// existed when the scan began come back exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tests/support/child_process.h"

namespace vt::tables::testing::read_guard {
namespace {

// ID auto-increment, N integer (secondary "ByN", unique), NAME string 20.
enum : uint16_t { kGuardId = 1, kGuardN, kGuardName };

TTableDefinition GuardDefinition() {
  TTableDefinition definition;
  definition.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("N", kFieldTypeInteger),
                              Field("NAME", kFieldTypeString, 20)});
  TIndexDefinition byN;
  byN.IndexName = "ByN";
  byN.Unique = 1;
  byN.KeyFields[0] = kGuardN;
  definition.indexes.secondaries.push_back(byN);
  return definition;
}

// Appends the record with N = `n` through `cursor`.
void AppendN(TDataCursor& cursor, int32_t n) {
  std::vector<uint8_t> buffer(cursor.RecordBufferSize(), 0);
  cursor.InitRecordBuffer(buffer.data());
  cursor.SetTableFieldValue(kGuardN, buffer.data(), false, &n);
  cursor.SetTableFieldValue(kGuardName, buffer.data(), false, "new");
  cursor.AppendRecord(buffer.data(), false);
}

int32_t NOf(TDataCursor& cursor, const uint8_t* record) {
  int32_t n = 0;
  bool isNull = false;
  cursor.GetTableFieldValue(kGuardN, record, isNull, &n);
  return n;
}

class ReadGuardTest : public CursorTest {};

// The child appends records N = start, start + 1, … and, between appends,
// renames a random existing record (a change of data only), without pause
// until the parent says stop. N stays dense: at any moment the table holds
// exactly N = 0 … count − 1.
int NonstopWriter(vt::testing::TChildProcess& self, const std::string& home, int32_t start) {
  TFileList list;
  TDataSession session;
  TDataDirectory& directory = session.OpenDataDirectory("db", home);
  directory.SetFileList(&list);
  TDataCursor cursor(directory);
  cursor.SetTableName("G");
  cursor.Open();
  cursor.SetIndexName("ByN");
  std::minstd_rand random(7);
  std::vector<uint8_t> buffer(cursor.RecordBufferSize(), 0);
  int32_t next = start;
  self.Send('w');
  for (int64_t step = 0; self.Receive(0) == 0; ++step) {
    if (step % 2 == 0) {
      AppendN(cursor, next++);
    } else {
      if (!cursor.SetToSequenceNumber(1 + static_cast<int32_t>(random() % static_cast<uint32_t>(next)))) return 2;
      if (cursor.GetCurrentRecord(buffer.data(), false) != VTDB_NONE) return 3;
      const std::string name = "m" + std::to_string(step);
      if (cursor.GetCurrentRecord(buffer.data(), true) != VTDB_NONE) return 4;
      cursor.SetTableFieldValue(kGuardName, buffer.data(), false, name.c_str());
      cursor.ModifyRecord(buffer.data(), true, false);
    }
  }
  return 0;
}

TEST_F(ReadGuardTest, ScansCompleteBesideAWriterThatNeverPauses) {
  constexpr int32_t kStart = 3000;
  constexpr int kScans = 20;
  Cursor("G")->CreateTable(GuardDefinition(), nullptr, {}, {}, false);
  {
    auto loader = Open("G");
    for (int32_t n = 0; n < kStart; ++n) AppendN(*loader, n);
  }
  const std::string home = Home();
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) { return NonstopWriter(self, home, kStart); }));
  ASSERT_EQ(child.Receive(), 'w');
  std::vector<TErrorCode> failures;
  int restarts = 0;
  int longest = 0;
  auto count = [&](TDataCursor& cursor) {
    restarts += cursor.LastRestarts();
    longest = std::max(longest, cursor.LastRestarts());
  };
  for (int scan = 0; scan < kScans; ++scan) {
    // Each scan opens the table anew (the files are opened and their headers
    // checked while the writer runs) and walks the index or physical order.
    const bool physical = scan % 2 == 1;
    const TErrorCode code = CodeOf([&] {
      auto cursor = OpenCursor("G", false, physical);
      if (!physical) cursor->SetIndexName("ByN");
      cursor->SetToEnd();
      count(*cursor);
      // Only appends change the count, so N < existed were all there when
      // the scan began.
      const int32_t existed = cursor->GetSequenceNumber();
      ASSERT_GE(existed, kStart);
      cursor->SetToBegin();
      count(*cursor);
      std::vector<uint8_t> buffer(cursor->RecordBufferSize(), 0);
      std::map<int32_t, int> seen;
      while (cursor->GetNextRecord(buffer.data()) == VTDB_NONE) {
        ++seen[NOf(*cursor, buffer.data())];
        count(*cursor);
      }
      for (int32_t n = 0; n < existed; ++n) ASSERT_EQ(seen[n], 1) << "scan " << scan << " N " << n;
      for (const auto& [n, times] : seen) ASSERT_EQ(times, 1) << "scan " << scan << " N " << n;
    });
    if (code != VTDB_NONE) failures.push_back(code);
  }
  ASSERT_TRUE(child.Send('x'));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(failures.empty()) << "first failure " << failures.front();
  // The writer's changes were met while reading: walks started again, but
  // none more than the free restarts before the one under the change lock.
  EXPECT_GT(restarts, 0);
  EXPECT_LE(longest, 3);
}

// Keys inserted before a reader's position move its key to another slot
// (and leaf) and its sequence number up: the next step starts from where the
// key is now.
TEST_F(ReadGuardTest, AStepAfterInsertsBeforeThePositionContinuesFromTheKey) {
  Cursor("G")->CreateTable(GuardDefinition(), nullptr, {}, {}, false);
  auto writer = OpenCursor("G");
  for (int32_t n = 0; n < 400; n += 2) AppendN(*writer, n);
  auto reader = OpenCursor("G");
  reader->SetIndexName("ByN");
  reader->SetToBegin();
  std::vector<uint8_t> buffer(reader->RecordBufferSize(), 0);
  for (int32_t n = 0; n < 200; n += 2) ASSERT_EQ(reader->GetNextRecord(buffer.data()), VTDB_NONE);
  ASSERT_EQ(NOf(*reader, buffer.data()), 198);
  for (int32_t n = 1; n < 198; n += 2) AppendN(*writer, n);
  for (int32_t n = 200; n < 400; n += 2) {
    ASSERT_EQ(reader->GetNextRecord(buffer.data()), VTDB_NONE);
    ASSERT_EQ(NOf(*reader, buffer.data()), n);
    // The 99 odd keys below 198 now come before it.
    ASSERT_EQ(reader->GetSequenceNumber(), 99 + n / 2 + 1);
  }
  EXPECT_EQ(reader->GetNextRecord(buffer.data()), VTDB_EOF);
  EXPECT_EQ(reader->GetPriorRecord(buffer.data()), VTDB_NONE);
  EXPECT_EQ(NOf(*reader, buffer.data()), 398);
}

}  // namespace
}  // namespace vt::tables::testing::read_guard
