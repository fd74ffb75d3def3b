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

// A walk keeps the leaf it stands on from one step to the next; whatever
// happens between two steps must still show at the second: a write by
// another cursor (in a transaction or not), the reader's own write, and
// another cursor emptying the page cache and filling it with other pages.
// The table spans several leaves (N = 10 .. 4000 by 10); the reader walks
// the primary index, in a range or not, and stands on N = 2000.
TEST_F(CursorChangeTest, StepAfterAChangeBetweenStepsSeesIt) {
  struct TBetween {
    const char* name;
    bool ranged;  // the range N = 1500 .. 2100
    std::function<void(TDataCursor& reader, TDataCursor& writer, TDataDirectory& directory)> apply;
    std::vector<int32_t> next;  // the steps after the change, to the end
  };
  auto tail = [](std::vector<int32_t> head, int32_t from, int32_t to) {
    for (int32_t n = from; n <= to; n += 10) head.push_back(n);
    return head;
  };
  const std::vector<TBetween> cases = {
      {"another cursor appends the next key", false,
       [](TDataCursor&, TDataCursor& w, TDataDirectory&) { AppendN(w, 2005); }, tail({2005}, 2010, 4000)},
      {"another cursor deletes the next key", false,
       [](TDataCursor&, TDataCursor& w, TDataDirectory&) { DeleteN(w, 2010); }, tail({}, 2020, 4000)},
      {"another cursor appends in a transaction", false,
       [](TDataCursor&, TDataCursor& w, TDataDirectory& d) {
         d.StartTransaction();
         AppendN(w, 2005);
         DeleteN(w, 2020);
       },
       tail({2005, 2010}, 2030, 4000)},
      {"the reader appends", false, [](TDataCursor& r, TDataCursor&, TDataDirectory&) { AppendN(r, 2005); },
       tail({2005}, 2010, 4000)},
      {"another cursor empties the page cache and reads other pages", false,
       [](TDataCursor&, TDataCursor& w, TDataDirectory&) {
         w.DiscardBuffers();
         std::vector<uint8_t> buffer(w.RecordBufferSize(), 0);
         w.SetToEnd();
         while (w.GetPriorRecord(buffer.data()) == VTDB_NONE) {
         }
       },
       tail({}, 2010, 4000)},
      {"in a range, another cursor changes its end", true,
       [](TDataCursor&, TDataCursor& w, TDataDirectory&) {
         AppendN(w, 2095);
         DeleteN(w, 2100);
         DeleteN(w, 2010);
       },
       tail({2020, 2030, 2040, 2050, 2060, 2070, 2080, 2090}, 2095, 2095)},
      {"in a range, the reader appends inside it", true,
       [](TDataCursor& r, TDataCursor&, TDataDirectory&) { AppendN(r, 2015); }, tail({2010, 2015}, 2020, 2100)},
  };
  for (const TBetween& c : cases) {
    SCOPED_TRACE(c.name);
    table_ = "S" + std::to_string(++tables_);
    Cursor(table_)->CreateTable(ChangeDefinition(), nullptr, {}, {}, false);
    {
      auto loader = Open(table_);
      for (int32_t n = 10; n <= 4000; n += 10) AppendN(*loader, n);
    }
    auto reader = OpenCursor(table_);
    if (c.ranged) {
      std::vector<uint8_t> low = RowOf(*reader, 1500);
      std::vector<uint8_t> high = RowOf(*reader, 2100);
      reader->SetRange(false, low.data(), 0, high.data(), 0);
    }
    std::vector<uint8_t> buffer(reader->RecordBufferSize(), 0);
    reader->SetToBegin();
    while (reader->GetNextRecord(buffer.data()) == VTDB_NONE && NOf(*reader, buffer.data()) != 2000) {
    }
    ASSERT_EQ(NOf(*reader, buffer.data()), 2000);
    auto writer = OpenCursor(table_);
    c.apply(*reader, *writer, *directory_);
    std::vector<int32_t> seen;
    while (reader->GetNextRecord(buffer.data()) == VTDB_NONE) seen.push_back(NOf(*reader, buffer.data()));
    EXPECT_EQ(seen, c.next);
    if (directory_->InTransaction()) directory_->Commit(true, true);
  }
}

// The leaf a walk keeps between steps is no longer its leaf once it left
// the page cache, though nothing was written: another cursor drops the
// cached pages and reads others, which take over the dropped pages' memory.
// Keys of 200 bytes put about twenty on a leaf; the other cursor reads leaves
// away from the reader's.
TEST_F(CursorChangeTest, StepAfterItsLeafLeftTheCacheReadsTheLeafAgain) {
  enum : uint16_t { kWideId = 1, kWideKey };
  TTableDefinition definition;
  definition.fields = LayOut({Field("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), Field("K", kFieldTypeString, 200)});
  definition.indexes.primary.KeyFields[0] = kWideKey;
  Cursor("W")->CreateTable(definition, nullptr, {}, {}, false);
  auto keyOf = [](int i) {
    std::string key = std::to_string(1000 + i);
    return key + std::string(190, 'x');
  };
  auto rowOf = [&](TDataCursor& cursor, int i) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize(), 0);
    cursor.InitRecordBuffer(buffer.data());
    cursor.SetTableFieldValue(kWideKey, buffer.data(), false, keyOf(i).c_str());
    return buffer;
  };
  auto indexOf = [](TDataCursor& cursor, const std::vector<uint8_t>& buffer) {
    std::string key(201, '\0');
    bool isNull = false;
    cursor.GetTableFieldValue(kWideKey, buffer.data(), isNull, key.data());
    return std::stoi(key.substr(0, 4)) - 1000;
  };
  constexpr int kRows = 150;
  {
    auto loader = Open("W");
    for (int i = 0; i < kRows; ++i) {
      std::vector<uint8_t> buffer = rowOf(*loader, i);
      loader->AppendRecord(buffer.data(), false);
    }
  }
  auto reader = OpenCursor("W");
  std::vector<uint8_t> buffer(reader->RecordBufferSize(), 0);
  reader->SetToBegin();
  while (reader->GetNextRecord(buffer.data()) == VTDB_NONE && indexOf(*reader, buffer) != 75) {
  }
  ASSERT_EQ(indexOf(*reader, buffer), 75);
  auto other = OpenCursor("W");
  other->DiscardBuffers();
  for (int i : {0, 10, 20, 30, 40, 110, 120, 130, 140, 149}) {
    std::vector<uint8_t> key = rowOf(*other, i);
    ASSERT_TRUE(other->FindKey(false, key.data(), nullptr, 0, false, 0));
  }
  std::vector<int> seen;
  while (reader->GetNextRecord(buffer.data()) == VTDB_NONE) seen.push_back(indexOf(*reader, buffer));
  std::vector<int> expected;
  for (int i = 76; i < kRows; ++i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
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
