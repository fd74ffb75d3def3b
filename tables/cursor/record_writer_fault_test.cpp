// Writes that fail in the file layer: whatever write call fails, the table
// holds the operation whole or not at all, verifies sound, and no lock of
// the failed operation stays behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tables/cursor/record_writer_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/faulty_system_calls.h"

namespace vt::tables {
namespace {

using namespace testing;
using vt::testing::TChildProcess;
using vt::testing::TFaultySystemCalls;

class RecordWriterFaultTest : public RowsTest {
 protected:
  // Append, modify and delete, each run again and again with the n-th call
  // of `call` failing, n = 1, 2, ... until the operation gets through.
  void FailEveryCall(TFaultySystemCalls::TCall call, TErrorCode expected);
};

TEST_F(RecordWriterFaultTest, AWriteFailingAtAnyCallLeavesTheOperationWholeOrUndone) {
  FailEveryCall(TFaultySystemCalls::TCall::kWrite, VTDB_WRITEERR);
}

TEST_F(RecordWriterFaultTest, AReadFailingAtAnyCallLeavesTheOperationWholeOrUndone) {
  FailEveryCall(TFaultySystemCalls::TCall::kRead, VTDB_READERR);
}

void RecordWriterFaultTest::FailEveryCall(TFaultySystemCalls::TCall call, TErrorCode expected) {
  // A second process that takes the table's write lock on request, giving
  // up quickly: a lock left behind by a failed write shows as 'n'.
  TChildProcess child;
  const std::string home = Home();
  ASSERT_TRUE(child.Start([home](TChildProcess& self) {
    TFileList list;
    TDataSession session;
    TDataDirectory& directory = session.OpenDataDirectory("db", home);
    directory.SetFileList(&list);
    for (char asked = self.Receive(); asked == 'w'; asked = self.Receive()) {
      TDataCursor cursor(directory);
      cursor.SetTableName("R");
      cursor.Open();
      cursor.Table()->SetFileLockRule({20, 5});
      const bool free = CodeOf([&] {
                          cursor.WriteLockTable();
                          cursor.WriteUnlockTable();
                        }) == VTDB_NONE;
      cursor.Close();
      self.Send(free ? 'y' : 'n');
    }
    return 0;
  }));

  TRows rows;
  {
    auto cursor = Open("R", false);
    for (int i = 1; i <= 3; ++i) {
      const TRow row{"c" + std::to_string(i), "name" + std::to_string(i) + " n" + std::to_string(i), i % 2,
                     BodyText("b" + std::to_string(i), 40 * i)};
      AppendRow(*cursor, row);
      rows[row.code] = row;
    }
  }
  const TRow added{"c4", "name4 fresh", 1, BodyText("b4", 50)};
  const TRow changed{"c0", "renamed two", 7, BodyText("m2", 120)};
  // Each operation prepares its record buffer before the faults start and
  // posts it under them.
  struct TOperation {
    const char* name;
    std::function<std::vector<uint8_t>(TDataCursor&)> prepare;
    std::function<void(TDataCursor&, std::vector<uint8_t>&)> post;
    std::function<void(TRows&)> apply;
  };
  const std::vector<TOperation> operations = {
      {"append", [&](TDataCursor& cursor) { return NewRecord(cursor, added); },
       [](TDataCursor& cursor, std::vector<uint8_t>& record) { cursor.AppendRecord(record.data(), true); },
       [&](TRows& r) { r[added.code] = added; }},
      {"modify with every key, a word and the memo growing",
       [&](TDataCursor& cursor) {
         GoTo(cursor, "c2");
         std::vector<uint8_t> record = cursor.CurrentRecord();
         FillRecord(cursor, record, changed);
         return record;
       },
       [](TDataCursor& cursor, std::vector<uint8_t>& record) { cursor.ModifyRecord(record.data(), true, true); },
       [&](TRows& r) {
         r.erase("c2");
         r[changed.code] = changed;
       }},
      {"modify with the memo shrinking",
       [&](TDataCursor& cursor) {
         GoTo(cursor, "c3");
         std::vector<uint8_t> record = cursor.CurrentRecord();
         PutBody(cursor, record, BodyText("s3", 3));
         return record;
       },
       [](TDataCursor& cursor, std::vector<uint8_t>& record) { cursor.ModifyRecord(record.data(), true, true); },
       [&](TRows& r) { r["c3"].body = BodyText("s3", 3); }},
      {"delete",
       [&](TDataCursor& cursor) {
         GoTo(cursor, "c1");
         return cursor.CurrentRecord();
       },
       [](TDataCursor& cursor, std::vector<uint8_t>& record) { cursor.DeleteRecord(record.data(), true); },
       [&](TRows& r) { r.erase("c1"); }},
  };
  for (const TOperation& operation : operations) {
    TRows after = rows;
    operation.apply(after);
    bool done = false;
    int failures = 0;
    for (int n = 1; !done && n <= 200; ++n) {
      SCOPED_TRACE(std::string(operation.name) + ", call " + std::to_string(n));
      auto cursor = Open("R", false);
      std::vector<uint8_t> record = operation.prepare(*cursor);
      TErrorCode code = VTDB_NONE;
      {
        TFaultySystemCalls faults;
        faults.FailNth(call, n);
        code = CodeOf([&] { operation.post(*cursor, record); });
      }
      done = code == VTDB_NONE;
      if (!done) {
        EXPECT_EQ(code, expected);
        ++failures;
      }
      EXPECT_FALSE(cursor->Table()->WriteLocked());
      EXPECT_EQ(cursor->LockedRecordNumber(), 0);
      ASSERT_TRUE(child.Send('w'));
      EXPECT_EQ(child.Receive(), 'y') << "the table's write lock stayed behind";
      cursor.reset();
      EXPECT_TRUE(VerifyTable());
      // What reached the files.
      cursor = Open("R", false);
      EXPECT_EQ(ReadRows(*cursor), done ? after : rows);
      ExpectIndexesMatch(*cursor, done ? after : rows);
    }
    EXPECT_TRUE(done) << operation.name << " never got through";
    // The header checks at the locks read no file; the operation's own
    // reads and writes remain.
    EXPECT_GT(failures, 1) << operation.name << ": the faults missed its calls";
    rows = after;
  }
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

using namespace testing;
using vt::testing::TFaultySystemCalls;

class RecordWriterReleaseUndoTest : public RowsTest {};

// A delete whose write fails after its memo's chain went onto the free
// chain puts the chain back as it was, whether the memo's data was read
// (its words indexed) or only its chain walked: the free chain is as
// before, the memo reads back whole, and the table verifies.
TEST_F(RecordWriterReleaseUndoTest, ADeleteFailingAfterItsMemoWasReleasedPutsTheChainBack) {
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "memo words indexed" : "memo words not indexed");
    const std::string table = indexed ? "DI" : "DN";
    TTableDefinition definition = RowsDefinition();
    if (!indexed) definition.indexes.text.KeyFields[1] = 0;
    Cursor(table)->CreateTable(definition, nullptr, {}, {}, false);
    TRows rows;
    {
      auto cursor = Open(table, false);
      for (int i = 1; i <= 3; ++i) {
        const TRow row{"c" + std::to_string(i), "n" + std::to_string(i), i, BodyText("b" + std::to_string(i), 60)};
        AppendRow(*cursor, row);
        rows[row.code] = row;
      }
    }
    int failures = 0;
    bool done = false;
    for (int n = 1; !done && n <= 100; ++n) {
      SCOPED_TRACE("write call " + std::to_string(n));
      auto cursor = Open(table, false);
      const int32_t freeBefore = FreeBlocks(*cursor);
      GoTo(*cursor, "c2");
      std::vector<uint8_t> record = cursor->CurrentRecord();
      TErrorCode code = VTDB_NONE;
      {
        TFaultySystemCalls faults;
        faults.FailNth(TFaultySystemCalls::TCall::kWrite, n);
        code = CodeOf([&] { cursor->DeleteRecord(record.data(), true); });
      }
      done = code == VTDB_NONE;
      if (done) {
        rows.erase("c2");
      } else {
        ++failures;
        EXPECT_EQ(code, VTDB_WRITEERR);
        EXPECT_EQ(FreeBlocks(*cursor), freeBefore);
      }
      cursor.reset();
      auto verify = Cursor(table);
      std::string log;
      verify->SetRepairLogCallback([&log](std::string_view line) { log += std::string(line) + "\n"; });
      EXPECT_TRUE(verify->RepairTable(true, false, false, false, false)) << log;
      cursor = Open(table, false);
      EXPECT_EQ(ReadRows(*cursor), rows);
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, 0);
  }
}

// A modify whose memo grows past its old chain takes blocks from the free
// chain: a write that fails after that gives them back, so that the free
// chain is as before, the memo reads back as it was, and the table
// verifies.
TEST_F(RecordWriterReleaseUndoTest, AModifyFailingAfterItsMemoTookFreeBlocksGivesThemBack) {
  Cursor("G")->CreateTable(RowsDefinition(), nullptr, {}, {}, false);
  TRows rows;
  {
    auto cursor = Open("G", false);
    for (int i = 1; i <= 3; ++i) {
      const TRow row{"c" + std::to_string(i), "n" + std::to_string(i), i, BodyText("b" + std::to_string(i), 20)};
      AppendRow(*cursor, row);
      rows[row.code] = row;
    }
    // A long memo let go leaves a free chain of many blocks.
    AppendRow(*cursor, {"c9", "n9", 9, BodyText("long", 600)});
    GoTo(*cursor, "c9");
    std::vector<uint8_t> record = cursor->CurrentRecord();
    cursor->DeleteRecord(record.data(), true);
    ASSERT_GT(FreeBlocks(*cursor), 4);
  }
  const std::string grown = BodyText("g2", 300);
  int failures = 0;
  bool done = false;
  for (int n = 1; !done && n <= 100; ++n) {
    SCOPED_TRACE("write call " + std::to_string(n));
    auto cursor = Open("G", false);
    const int32_t freeBefore = FreeBlocks(*cursor);
    GoTo(*cursor, "c2");
    std::vector<uint8_t> record = cursor->CurrentRecord();
    PutBody(*cursor, record, grown);
    TErrorCode code = VTDB_NONE;
    {
      TFaultySystemCalls faults;
      faults.FailNth(TFaultySystemCalls::TCall::kWrite, n);
      code = CodeOf([&] { cursor->ModifyRecord(record.data(), true, true); });
    }
    done = code == VTDB_NONE;
    if (done) {
      rows["c2"].body = grown;
      EXPECT_LT(FreeBlocks(*cursor), freeBefore);
    } else {
      ++failures;
      EXPECT_EQ(code, VTDB_WRITEERR);
      EXPECT_EQ(FreeBlocks(*cursor), freeBefore);
    }
    cursor.reset();
    auto verify = Cursor("G");
    std::string log;
    verify->SetRepairLogCallback([&log](std::string_view line) { log += std::string(line) + "\n"; });
    EXPECT_TRUE(verify->RepairTable(true, false, false, false, false)) << log;
    cursor = Open("G", false);
    EXPECT_EQ(ReadRows(*cursor), rows);
  }
  EXPECT_TRUE(done);
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace vt::tables
