// A cursor opened before another cursor (of this process or of another)
// writes sees the change at its next step: its count, its keys, its scans in
// every order and its range, and it stays on the record it stood on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tables/cursor/cursor_test_support.h"
#include "tests/support/child_process.h"

namespace vt::tables::testing {
namespace {

// ID auto-increment, N integer (primary key), NAME string 10 (secondary
// "ByName", not unique). Names run against N, so the two orders differ.
enum : uint16_t { kChangeId = 1, kChangeN, kChangeName };

TTableDefinition ChangeDefinition() {
  TTableDefinition definition;
  definition.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("N", kFieldTypeInteger),
                              Field("NAME", kFieldTypeString, 10)});
  definition.indexes.primary.KeyFields[0] = kChangeN;
  TIndexDefinition byName;
  byName.IndexName = "ByName";
  byName.KeyFields[0] = kChangeName;
  definition.indexes.secondaries.push_back(byName);
  return definition;
}

std::string NameOf(int32_t n) {
  return std::string(1, static_cast<char>('z' - n / 5));
}

int32_t NOf(TDataCursor& cursor, const uint8_t* record) {
  int32_t n = 0;
  bool isNull = false;
  cursor.GetTableFieldValue(kChangeN, record, isNull, &n);
  return n;
}

std::vector<uint8_t> RowOf(TDataCursor& cursor, int32_t n) {
  std::vector<uint8_t> buffer(cursor.RecordBufferSize(), 0);
  cursor.InitRecordBuffer(buffer.data());
  cursor.SetTableFieldValue(kChangeN, buffer.data(), false, &n);
  cursor.SetTableFieldValue(kChangeName, buffer.data(), false, NameOf(n).c_str());
  return buffer;
}

// The writer's side: `cursor` walks the primary index.
bool GoToN(TDataCursor& cursor, int32_t n, std::vector<uint8_t>& buffer) {
  buffer = RowOf(cursor, n);
  if (!cursor.FindKey(false, buffer.data(), nullptr, 0, false, 0)) return false;
  return cursor.GetCurrentRecord(buffer.data(), false) == VTDB_NONE;
}

void AppendN(TDataCursor& cursor, int32_t n) {
  std::vector<uint8_t> buffer = RowOf(cursor, n);
  cursor.AppendRecord(buffer.data(), false);
}

void DeleteN(TDataCursor& cursor, int32_t n) {
  std::vector<uint8_t> buffer;
  ASSERT_TRUE(GoToN(cursor, n, buffer));
  cursor.DeleteRecord(buffer.data(), false);
}

// Gives the record N = `from` the key and name of `to`.
void RenumberN(TDataCursor& cursor, int32_t from, int32_t to) {
  std::vector<uint8_t> buffer;
  ASSERT_TRUE(GoToN(cursor, from, buffer));
  ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), true), VTDB_NONE);
  cursor.SetTableFieldValue(kChangeN, buffer.data(), false, &to);
  cursor.SetTableFieldValue(kChangeName, buffer.data(), false, NameOf(to).c_str());
  cursor.ModifyRecord(buffer.data(), true, false);
}

// One change by the writer, with the rows (N in physical order) after it.
struct TChange {
  const char* name;
  std::function<void(TDataCursor&)> apply;
  std::vector<int32_t> physicalAfter;
  int32_t added;    // a key the change brings, 0 for none
  int32_t removed;  // a key the change takes away, 0 for none
};

// The table starts as N = 10, 20, 30, 40, 50; the reader stands on 40,
// which no change touches.
std::vector<TChange> Changes() {
  return {
      {"append", [](TDataCursor& c) { AppendN(c, 25); }, {10, 20, 30, 40, 50, 25}, 25, 0},
      {"delete", [](TDataCursor& c) { DeleteN(c, 20); }, {10, 30, 40, 50}, 0, 20},
      {"modify", [](TDataCursor& c) { RenumberN(c, 10, 45); }, {45, 20, 30, 40, 50}, 45, 10},
  };
}

enum class TOrder { kPrimary, kByName, kPhysical };

const char* OrderName(TOrder order) {
  return order == TOrder::kPrimary ? "primary" : order == TOrder::kByName ? "ByName" : "physical";
}

// The rows in the order the reader walks.
std::vector<int32_t> Ordered(std::vector<int32_t> rows, TOrder order) {
  if (order == TOrder::kPrimary) std::sort(rows.begin(), rows.end());
  if (order == TOrder::kByName) {
    std::sort(rows.begin(), rows.end(), [](int32_t a, int32_t b) { return NameOf(a) < NameOf(b); });
  }
  return rows;
}

class CursorChangeTest : public CursorTest {
 protected:
  // A new table of N = 10, 20, 30, 40, 50 for each case.
  std::string NewTable() {
    table_ = "C" + std::to_string(++tables_);
    Cursor(table_)->CreateTable(ChangeDefinition(), nullptr, {}, {}, false);
    auto loader = Open(table_);
    for (int32_t n : {10, 20, 30, 40, 50}) AppendN(*loader, n);
    return table_;
  }

  std::unique_ptr<TDataCursor> Reader(TOrder order) {
    auto reader = OpenCursor(NewTable());
    if (order == TOrder::kByName) reader->SetIndexName("ByName");
    if (order == TOrder::kPhysical) reader->SetIndexNumber(kPhysicalOrderIndex);
    return reader;
  }

  static std::vector<int32_t> Scan(TDataCursor& cursor) {
    std::vector<int32_t> seen;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == VTDB_NONE) seen.push_back(NOf(cursor, buffer.data()));
    return seen;
  }

  // Puts the reader on N = 40 by stepping (every order).
  static void StandOn40(TDataCursor& reader) {
    std::vector<uint8_t> buffer(reader.RecordBufferSize(), 0);
    reader.SetToBegin();
    while (reader.GetNextRecord(buffer.data()) == VTDB_NONE && NOf(reader, buffer.data()) != 40) {
    }
    ASSERT_EQ(NOf(reader, buffer.data()), 40);
  }

  static bool FindN(TDataCursor& reader, TOrder order, int32_t n) {
    std::vector<uint8_t> key = RowOf(reader, n);
    if (!reader.FindKey(false, key.data(), nullptr, 0, false, 0)) return false;
    std::vector<uint8_t> buffer(reader.RecordBufferSize(), 0);
    // A search of the name index ends on the nearest name.
    return reader.GetCurrentRecord(buffer.data(), false) == VTDB_NONE &&
           (order == TOrder::kPrimary || NOf(reader, buffer.data()) == n);
  }

  // What the reader must see after the change: the count, the current
  // record and its rank, the step after it, the keys and a whole scan.
  void ExpectSeen(TDataCursor& reader, TOrder order, const TChange& change) {
    const std::vector<int32_t> expected = Ordered(change.physicalAfter, order);
    std::vector<uint8_t> buffer(reader.RecordBufferSize(), 0);
    ASSERT_EQ(reader.GetCurrentRecord(buffer.data(), false), VTDB_NONE);
    EXPECT_EQ(NOf(reader, buffer.data()), 40);
    const auto at = std::find(expected.begin(), expected.end(), 40);
    EXPECT_EQ(reader.GetSequenceNumber(), at - expected.begin() + 1);
    ASSERT_EQ(reader.GetNextRecord(buffer.data()), at + 1 == expected.end() ? VTDB_EOF : VTDB_NONE);
    if (at + 1 != expected.end()) {
      EXPECT_EQ(NOf(reader, buffer.data()), *(at + 1));
    }
    EXPECT_EQ(reader.GetRecordCount(), static_cast<int32_t>(expected.size()));
    if (order != TOrder::kPhysical) {
      if (change.added != 0) {
        EXPECT_TRUE(FindN(reader, order, change.added));
      }
      if (change.removed != 0) {
        EXPECT_FALSE(FindN(reader, order, change.removed));
      }
    }
    EXPECT_EQ(Scan(reader), expected);
  }

  std::string table_;
  int tables_ = 0;
};

TEST_F(CursorChangeTest, ReaderSeesAnotherCursorsChangeInEveryOrder) {
  for (TOrder order : {TOrder::kPrimary, TOrder::kByName, TOrder::kPhysical}) {
    for (const TChange& change : Changes()) {
      SCOPED_TRACE(std::string(OrderName(order)) + " / " + change.name);
      auto reader = Reader(order);
      ASSERT_EQ(reader->GetRecordCount(), 5);
      StandOn40(*reader);
      auto writer = OpenCursor(table_);
      change.apply(*writer);
      ExpectSeen(*reader, order, change);
    }
  }
}

// The count is the first thing a dataset asks after another cursor wrote.
TEST_F(CursorChangeTest, CountAloneSeesTheChange) {
  for (TOrder order : {TOrder::kPrimary, TOrder::kByName, TOrder::kPhysical}) {
    SCOPED_TRACE(OrderName(order));
    auto reader = Reader(order);
    auto writer = OpenCursor(table_);
    AppendN(*writer, 25);
    EXPECT_EQ(reader->GetRecordCount(), 6);
    DeleteN(*writer, 10);
    DeleteN(*writer, 50);
    EXPECT_EQ(reader->GetRecordCount(), 4);
  }
}

TEST_F(CursorChangeTest, RangeStaysRightAfterAnotherCursorsChange) {
  auto reader = Reader(TOrder::kPrimary);
  std::vector<uint8_t> low = RowOf(*reader, 20);
  std::vector<uint8_t> high = RowOf(*reader, 40);
  reader->SetRange(false, low.data(), 0, high.data(), 0);
  ASSERT_EQ(reader->GetRecordCount(), 3);
  auto writer = OpenCursor(table_);
  AppendN(*writer, 35);
  AppendN(*writer, 45);
  AppendN(*writer, 5);
  DeleteN(*writer, 20);
  EXPECT_EQ(reader->GetRecordCount(), 3);
  EXPECT_EQ(Scan(*reader), (std::vector<int32_t>{30, 35, 40}));
  std::vector<uint8_t> buffer(reader->RecordBufferSize(), 0);
  reader->SetToEnd();
  ASSERT_EQ(reader->GetPriorRecord(buffer.data()), VTDB_NONE);
  EXPECT_EQ(NOf(*reader, buffer.data()), 40);
  EXPECT_EQ(reader->GetSequenceNumber(), 3);
  EXPECT_TRUE(FindN(*reader, TOrder::kPrimary, 35));
  EXPECT_FALSE(FindN(*reader, TOrder::kPrimary, 45));
}

// A lock the cursor takes (here the statement read lock) that finds the
// table changed leaves it on the same record, with the new counts.
TEST_F(CursorChangeTest, LockThatFindsAChangeKeepsTheRecord) {
  for (TOrder order : {TOrder::kPrimary, TOrder::kPhysical}) {
    SCOPED_TRACE(OrderName(order));
    auto reader = Reader(order);
    StandOn40(*reader);
    auto writer = OpenCursor(table_);
    AppendN(*writer, 35);
    DeleteN(*writer, 10);
    reader->ReadLockTable();
    std::vector<uint8_t> buffer(reader->RecordBufferSize(), 0);
    EXPECT_EQ(reader->GetCurrentRecord(buffer.data(), false), VTDB_NONE);
    EXPECT_EQ(NOf(*reader, buffer.data()), 40);
    EXPECT_EQ(reader->GetSequenceNumber(), order == TOrder::kPrimary ? 4 : 3);
    EXPECT_EQ(reader->GetRecordCount(), 5);
    reader->ReadUnlockTable();
  }
}

// The writer is another process. With strict change detection every step
// sees it; without, a lock the cursor takes does.
TEST_F(CursorChangeTest, ReaderSeesAnotherProcesssChange) {
  const std::string home = Home();
  for (bool strict : {true, false}) {
    for (TOrder order : {TOrder::kPrimary, TOrder::kByName, TOrder::kPhysical}) {
      for (const TChange& change : Changes()) {
        SCOPED_TRACE(std::string(strict ? "strict / " : "lock / ") + OrderName(order) + " / " + change.name);
        session_.SetStrictChangeDetection(strict);
        auto reader = Reader(order);
        StandOn40(*reader);
        vt::testing::TChildProcess child;
        const std::string name = change.name;
        const std::string table = table_;
        ASSERT_TRUE(child.Start([home, name, table](vt::testing::TChildProcess&) {
          TFileList list;
          TDataSession session;
          TDataDirectory& directory = session.OpenDataDirectory("db", home);
          directory.SetFileList(&list);
          TDataCursor writer(directory);
          writer.SetTableName(table);
          writer.Open();
          for (const TChange& c : Changes()) {
            if (name == c.name) c.apply(writer);
          }
          writer.Close();
          return 0;
        }));
        ASSERT_EQ(child.Wait(), 0);
        if (!strict) {
          reader->ReadLockTable();
          reader->ReadUnlockTable();
        }
        ExpectSeen(*reader, order, change);
      }
    }
  }
}

}  // namespace
}  // namespace vt::tables::testing
