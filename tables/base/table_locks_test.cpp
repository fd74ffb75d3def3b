/*
 * Proves which locks exclude each other, between processes and between handles of one process. A
 * child process takes a lock, reports it with a message and holds it until told to go on, while
 * the parent tries its own locks and compares the error codes. Further tests cover unlocking a
 * range that is not held, the number of retries, and locks left by a killed process. The retry
 * rule is kept short because many attempts are meant to fail.
 */
#include "tables/base/table_locks.h"

#include <gtest/gtest.h>

#include <csignal>

#include "tables/base/os_files.h"
#include "tables/errors/engine_error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

using vt::testing::TChildProcess;

// Short retries so that a refused lock fails quickly.
constexpr TLockRetryRule kQuick{3, 1};
// Code compares the table name of each error it catches with "URLs", so the two must change
// together.
const TLockOwner kOwner{"/db", "URLs"};

class TableLocksTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The files can stay empty, since a lock covers byte offsets whether or not the file has bytes
    // there.
    WriteFile("t.dat", "");
    WriteFile("t.idx", "");
  }
  TFileHandle Open(const char* name) {
    TFileHandle file = OpenExisting(Path(name), kOpenReadWriteShared, false);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one.
    EXPECT_TRUE(file) << name;
    return file;
  }
};

// The code of the engine error that `body` raises, 0 when it raises none.
template <typename F>
TErrorCode Code(F body) {
  try {
    body();
  } catch (const EVTDBEngineError& e) {
    EXPECT_EQ(e.ContextTable(), "URLs");
    return e.ErrorCode();
  }
  return 0;
}

// One step of the other process: what it locks, and the code our attempt
// then gets for each kind of lock.
enum TStep : char { kRecord = 'r', kTable = 't', kWriter = 'w', kReader = 'd' };

void TakeInChild(TChildProcess& self, TStep step, TLockableFile& data, TLockableFile& index) {
  switch (step) {
    case kRecord:
      LockRecord(data, 1, kQuick, kOwner);
      break;
    case kTable:
      LockTableByte(data, kOwner, kQuick);
      break;
    case kWriter:
      LockWriterRange(index, kOwner, kQuick);
      break;
    case kReader:
      LockReaderSlot(index, kOwner, kQuick);
      break;
  }
  // Sent only once the lock is held; if locking raised, this line is not reached.
  self.Send('L');
}

TEST_F(TableLocksTest, LocksConflictAcrossProcesses) {
  struct {
    TStep held;
    TErrorCode record1, record2, table, writer, reader;
  } cases[] = {
      {kRecord, VTDB_RECLOCKFAILED, 0, 0, 0, 0},
      {kTable, 0, 0, VTDB_LOCKTIMEOUT, 0, 0},
      {kWriter, 0, 0, 0, VTDB_LOCKTIMEOUT, VTDB_LOCKTIMEOUT},
      {kReader, 0, 0, 0, VTDB_LOCKTIMEOUT, 0},
  };
  for (const auto& c : cases) {
    TChildProcess child;
    ASSERT_TRUE(child.Start([&](TChildProcess& self) {
      // Opened inside the child, so that the lock belongs to that process and not to the parent.
      TFileHandle data = Open("t.dat"), index = Open("t.idx");
      TDiskLockableFile dataLocks(*data), indexLocks(*index);
      TakeInChild(self, c.held, dataLocks, indexLocks);
      // Keeps the handles open, and with them the lock, until the parent has made all its
      // attempts.
      self.Receive();
      return 0;
    }));
    // Without this wait the parent could try its locks before the child holds anything.
    ASSERT_EQ(child.Receive(), 'L');
    // These handles last for one pass, so locks granted to the parent do not stand in the way of
    // the next child.
    TFileHandle data = Open("t.dat"), index = Open("t.idx");
    TDiskLockableFile dataLocks(*data), indexLocks(*index);
    EXPECT_EQ(Code([&] { LockRecord(dataLocks, 1, kQuick, kOwner); }), c.record1) << c.held;
    EXPECT_EQ(Code([&] { LockRecord(dataLocks, 2, kQuick, kOwner); }), c.record2) << c.held;
    EXPECT_EQ(Code([&] { LockTableByte(dataLocks, kOwner, kQuick); }), c.table) << c.held;
    uint16_t slot = 0;
    EXPECT_EQ(Code([&] { slot = LockReaderSlot(indexLocks, kOwner, kQuick); }), c.reader) << c.held;
    // The parent's own slot would make the writer attempt below fail, whatever the child holds.
    // The slot is still 0 when the reader lock was refused, and then there is nothing to release.
    if (slot != 0) UnlockReaderSlot(indexLocks, slot, kOwner);
    EXPECT_EQ(Code([&] { LockWriterRange(indexLocks, kOwner, kQuick); }), c.writer) << c.held;
    child.Send('x');
    EXPECT_EQ(child.Wait(), 0);
  }
}

TEST_F(TableLocksTest, LocksConflictWithinOneProcess) {
  TFileHandle first = Open("t.dat"), second = Open("t.dat");
  TFileHandle index = Open("t.idx");
  TDiskLockableFile a(*first), b(*second), idx(*index);
  LockRecord(a, 7, kQuick, kOwner);
  // The same handle and another handle of the process are both refused.
  EXPECT_EQ(Code([&] { LockRecord(a, 7, kQuick, kOwner); }), VTDB_RECLOCKFAILED);
  EXPECT_EQ(Code([&] { LockRecord(b, 7, kQuick, kOwner); }), VTDB_RECLOCKFAILED);
  UnlockRecord(a, 7, kOwner);
  // Succeeds through the second handle as soon as the first has let go, so the refused attempts
  // left nothing locked.
  LockRecord(b, 7, kQuick, kOwner);

  uint16_t slot = LockReaderSlot(idx, kOwner, kQuick);
  uint16_t other = LockReaderSlot(idx, kOwner, kQuick);  // readers share
  // Even the handle that holds the reader slots is refused the writer range, so a reader must
  // release its slot before it can write.
  EXPECT_EQ(Code([&] { LockWriterRange(idx, kOwner, kQuick); }), VTDB_LOCKTIMEOUT);
  UnlockReaderSlot(idx, slot, kOwner);
  UnlockReaderSlot(idx, other, kOwner);
  LockWriterRange(idx, kOwner, kQuick);
  EXPECT_EQ(Code([&] { LockReaderSlot(idx, kOwner, kQuick); }), VTDB_LOCKTIMEOUT);
}

TEST_F(TableLocksTest, UnlockNeedsTheExactRange) {
  TFileHandle data = Open("t.dat"), index = Open("t.idx");
  TDiskLockableFile dataLocks(*data), indexLocks(*index);
  // Nothing is locked yet, so each of these three releases has to fail.
  EXPECT_EQ(Code([&] { UnlockRecord(dataLocks, 3, kOwner); }), VTDB_UNLOCKFAILED);
  EXPECT_EQ(Code([&] { UnlockTableByte(dataLocks, kOwner); }), VTDB_LOCKTIMEOUT);
  EXPECT_EQ(Code([&] { UnlockWriterRange(indexLocks, kOwner); }), VTDB_LOCKTIMEOUT);

  uint16_t slot = LockReaderSlot(indexLocks, kOwner, kQuick);
  // Picks a neighbouring slot without going below 1: slot 5 gives 4, slot 1 gives 2.
  uint16_t wrong = slot == 1 ? 2 : slot - 1;
  EXPECT_EQ(Code([&] { UnlockReaderSlot(indexLocks, wrong, kOwner); }), VTDB_UNLOCKFAILED);
  // Would raise if the failed release above had freed the real slot.
  UnlockReaderSlot(indexLocks, slot, kOwner);

  LockWriterRange(indexLocks, kOwner, kQuick);
  // Part of the writer range is not the range.
  EXPECT_FALSE(indexLocks.UnlockRange(kWriterRangeOffset, 1));
  // The refused partial release left the whole range locked, so this one still succeeds.
  UnlockWriterRange(indexLocks, kOwner);
}

TEST_F(TableLocksTest, RecordRetriesFollowTheSessionSettings) {
  TFileHandle holder = Open("t.dat"), waiter = Open("t.dat");
  TDiskLockableFile held(*holder), locks(*waiter);
  LockRecord(held, 1, kQuick, kOwner);
  struct {
    uint8_t retryCount;
    uint16_t waitMs;
    int retries;
  } cases[] = {{0, 100, 0}, {3, 0, 3}, {2, 2, 2}};
  for (const auto& c : cases) {
    int retries = 0;
    // The count covers retries, not attempts: a setting of 3 means one first try and three more,
    // with the callback run three times.
    EXPECT_EQ(Code([&] { LockRecord(locks, 1, RecordLockRule(c.retryCount, c.waitMs), kOwner, [&] { ++retries; }); }),
              VTDB_RECLOCKFAILED);
    EXPECT_EQ(retries, c.retries);
  }
  // Released between two retries: the next attempt gets it.
  int retries = 0;
  // The first attempt and the first retry fail; the second callback frees the record, so the
  // second retry gets it and three of the five retries stay unused.
  LockRecord(locks, 1, RecordLockRule(5, 1), kOwner, [&] {
    if (++retries == 2) UnlockRecord(held, 1, kOwner);
  });
  EXPECT_EQ(retries, 2);
}

TEST_F(TableLocksTest, LockOfAKilledProcessIsFree) {
  TChildProcess child;
  ASSERT_TRUE(child.Start([&](TChildProcess& self) {
    TFileHandle data = Open("t.dat"), index = Open("t.idx");
    TDiskLockableFile dataLocks(*data), indexLocks(*index);
    LockTableByte(dataLocks, kOwner, kQuick);
    LockWriterRange(indexLocks, kOwner, kQuick);
    self.Send('L');
    // The child is killed while it waits here, so its locks end with the process and not through
    // an unlock or a destructor.
    self.Receive();
    return 0;
  }));
  ASSERT_EQ(child.Receive(), 'L');
  TFileHandle data = Open("t.dat"), index = Open("t.idx");
  TDiskLockableFile dataLocks(*data), indexLocks(*index);
  // Shows that the lock was really held before the kill; otherwise the success below would prove
  // nothing.
  EXPECT_EQ(Code([&] { LockTableByte(dataLocks, kOwner, kQuick); }), VTDB_LOCKTIMEOUT);
  child.Kill(SIGKILL);
  // Waiting also makes sure the process is gone before its locks are tried. The expected value
  // follows the shell's convention of 128 plus the signal number.
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
  LockTableByte(dataLocks, kOwner, kQuick);
  LockWriterRange(indexLocks, kOwner, kQuick);
}

}  // namespace
}  // namespace vt::tables
