// Two processes writing one table under both record-locking protocols.
#include <gtest/gtest.h>

#include <string>

#include "tables/cursor/record_writer_test_support.h"
#include "tests/support/child_process.h"

namespace vt::tables {
namespace {

using namespace testing;
using vt::testing::TChildProcess;

class RecordWriterProcessTest : public RowsTest {
 protected:
  // Starts a second process with its own session on the table, running
  // `body` on a cursor of it; then fills the table from this process.
  void StartChild(TLockProtocol protocol, const std::function<int(TChildProcess&, TDataCursor&)>& body) {
    const std::string home = Home();
    ASSERT_TRUE(child_.Start([home, protocol, body](TChildProcess& self) {
      TFileList list;
      TDataSession session;
      session.SetLockProtocol(protocol);
      TDataDirectory& directory = session.OpenDataDirectory("db", home);
      directory.SetFileList(&list);
      if (self.Receive() != 'g') return 2;
      TDataCursor cursor(directory);
      cursor.SetTableName("R");
      cursor.Open();
      return body(self, cursor);
    }));
    session_.SetLockProtocol(protocol);
    auto cursor = Open("R", false);
    for (int i = 1; i <= 3; ++i)
      AppendRow(*cursor, {"c" + std::to_string(i), "name" + std::to_string(i), i, BodyText("b", i)});
    ASSERT_TRUE(child_.Send('g'));
  }

  TChildProcess child_;
};

TEST_F(RecordWriterProcessTest, OptimisticConflictIsStickyUntilCancel) {
  StartChild(TLockProtocol::lpOptimistic, [](TChildProcess& self, TDataCursor& cursor) {
    if (self.Receive() != 'm') return 3;
    GoTo(cursor, "c1");
    std::vector<uint8_t> record = cursor.CurrentRecord();
    cursor.SetTableFieldValue(kRowName, record.data(), false, "by the child");
    cursor.ModifyRecord(record.data(), true, true);
    self.Send('d');
    return 0;
  });
  auto cursor = Open("R", false);
  GoTo(*cursor, "c1");
  std::vector<uint8_t> edit = cursor->CurrentRecord();
  // The other process changes the record after this edit read it.
  ASSERT_TRUE(child_.Send('m'));
  ASSERT_EQ(child_.Receive(), 'd');
  EXPECT_EQ(child_.Wait(), 0);

  cursor->SetTableFieldValue(kRowName, edit.data(), false, "by the parent");
  EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(edit.data(), true, true); }), VTDB_KEYORRECDELETED);
  EXPECT_TRUE(cursor->OptimisticConflict());
  // Read afresh, the record matches the file, yet the edit stays refused.
  GoTo(*cursor, "c1");
  edit = cursor->CurrentRecord();
  cursor->SetTableFieldValue(kRowName, edit.data(), false, "by the parent");
  EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(edit.data(), true, true); }), VTDB_KEYORRECDELETED);

  cursor->CancelRecord();
  EXPECT_FALSE(cursor->OptimisticConflict());
  GoTo(*cursor, "c1");
  edit = cursor->CurrentRecord();
  cursor->SetTableFieldValue(kRowName, edit.data(), false, "by the parent");
  EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(edit.data(), true, true); }), VTDB_NONE);
  cursor.reset();
  cursor = Open("R", false);
  EXPECT_EQ(ReadRows(*cursor)["c1"].name, "by the parent");
}

TEST_F(RecordWriterProcessTest, PessimisticLockOfAnotherCursorOrProcessIsRefused) {
  StartChild(TLockProtocol::lpPessimistic, [](TChildProcess& self, TDataCursor& cursor) {
    GoTo(cursor, "c2");
    std::vector<uint8_t> record = cursor.CurrentRecord();
    if (cursor.GetCurrentRecord(record.data(), true) != VTDB_NONE) return 3;
    self.Send('l');
    if (self.Receive() != 'u') return 4;
    cursor.CancelRecord();
    self.Send('u');
    return self.Receive() == 'q' ? 0 : 5;
  });
  ASSERT_EQ(child_.Receive(), 'l');
  session_.SetLockRetryCount(2);
  session_.SetLockWaitTime(1);
  auto cursor = Open("R", false);
  GoTo(*cursor, "c2");
  std::vector<uint8_t> record = cursor->CurrentRecord();
  EXPECT_EQ(CodeOf([&] { cursor->GetCurrentRecord(record.data(), true); }), VTDB_RECLOCKFAILED)
      << "held by the other process";
  EXPECT_EQ(cursor->LockedRecordNumber(), 0);

  // Another cursor of this process: refused at once, without waiting for
  // the retries (these would take minutes).
  session_.SetLockRetryCount(200);
  session_.SetLockWaitTime(1000);
  auto holder = Open("R", false);
  GoTo(*holder, "c3");
  std::vector<uint8_t> held = holder->CurrentRecord();
  ASSERT_EQ(holder->GetCurrentRecord(held.data(), true), VTDB_NONE);
  GoTo(*cursor, "c3");
  record = cursor->CurrentRecord();
  EXPECT_EQ(CodeOf([&] { cursor->GetCurrentRecord(record.data(), true); }), VTDB_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { cursor->DeleteRecord(record.data(), true); }), VTDB_RECLOCKFAILED);
  EXPECT_NE(holder->LockedRecordNumber(), 0) << "the holder keeps its lock";
  holder->CancelRecord();
  EXPECT_EQ(cursor->GetCurrentRecord(record.data(), true), VTDB_NONE);
  cursor->CancelRecord();

  // Released by the other process, the record can be edited.
  session_.SetLockRetryCount(2);
  session_.SetLockWaitTime(1);
  ASSERT_TRUE(child_.Send('u'));
  ASSERT_EQ(child_.Receive(), 'u');
  GoTo(*cursor, "c2");
  record = cursor->CurrentRecord();
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), VTDB_NONE);
  cursor->SetTableFieldValue(kRowName, record.data(), false, "edited");
  cursor->ModifyRecord(record.data(), true, true);
  EXPECT_EQ(cursor->LockedRecordNumber(), 0);
  child_.Send('q');
  EXPECT_EQ(child_.Wait(), 0);
}

// An append outside a transaction takes no lock of its own record: the
// writer range it holds keeps every other process from reading the table
// until the record is whole, and a record lock another process takes
// meanwhile (a lock reads nothing), even on the new record's number, does
// not stop the append.
TEST_F(RecordWriterProcessTest, AnAppendHalfWayIsOutOfReachOfOtherProcesses) {
  StartChild(TLockProtocol::lpPessimistic, [](TChildProcess& self, TDataCursor& cursor) {
    if (self.Receive() != 'a') return 3;
    cursor.SetWriteFaultHook([&self](int step) {
      if (step != 2) return;
      self.Send('h');
      self.Receive();
    });
    AppendRow(cursor, {"c4", "name4", 4, BodyText("b", 4)});
    cursor.SetWriteFaultHook({});
    self.Send('d');
    return self.Receive() == 'q' ? 0 : 4;
  });
  auto cursor = Open("R", false);
  cursor->Table()->SetFileLockRule({1, 0});
  session_.SetLockRetryCount(0);
  ASSERT_TRUE(child_.Send('a'));
  ASSERT_EQ(child_.Receive(), 'h');
  EXPECT_EQ(CodeOf([&] { cursor->Table()->ReadLock(); }), VTDB_LOCKTIMEOUT);
  EXPECT_EQ(cursor->Table()->DataFile().GetSlotCount(), 3);
  EXPECT_FALSE(cursor->Table()->LockRecord(4));

  ASSERT_TRUE(child_.Send('c'));
  ASSERT_EQ(child_.Receive(), 'd');
  EXPECT_EQ(ReadRows(*cursor)["c4"].body, BodyText("b", 4));
  cursor->Table()->UnlockRecord(4);
  child_.Send('q');
  EXPECT_EQ(child_.Wait(), 0);
}

// Inside a transaction an appended record needs no lock either: nobody else
// sees it before the commit. A lock another process holds on its number
// stops neither the append nor the commit, and the row is seen after it.
TEST_F(RecordWriterProcessTest, AnAppendInATransactionIsSeenByOthersOnlyAfterTheCommit) {
  StartChild(TLockProtocol::lpPessimistic, [](TChildProcess& self, TDataCursor& cursor) {
    if (self.Receive() != 'a') return 3;
    cursor.Directory().StartTransaction();
    AppendRow(cursor, {"c4", "name4", 4, BodyText("b", 4)});
    self.Send('w');
    if (self.Receive() != 'c') return 4;
    cursor.Directory().Commit(true, false);
    self.Send('d');
    return self.Receive() == 'q' ? 0 : 5;
  });
  auto cursor = Open("R", false);
  session_.SetLockRetryCount(0);
  EXPECT_FALSE(cursor->Table()->LockRecord(4));
  ASSERT_TRUE(child_.Send('a'));
  ASSERT_EQ(child_.Receive(), 'w');
  EXPECT_EQ(ReadRows(*cursor).count("c4"), 0u);
  ASSERT_TRUE(child_.Send('c'));
  ASSERT_EQ(child_.Receive(), 'd');
  cursor->Refresh();  // the pages read before the commit are cached
  EXPECT_EQ(ReadRows(*cursor)["c4"].body, BodyText("b", 4));
  cursor->Table()->UnlockRecord(4);
  child_.Send('q');
  EXPECT_EQ(child_.Wait(), 0);
}

}  // namespace
}  // namespace vt::tables
