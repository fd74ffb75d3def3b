#include "tables/cursor/data_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tables/cursor/data_directory.h"
#include "tables/errors/engine_error.h"
#include "tables/errors/engine_error_test_support.h"
#include "tables/files/file_list.h"
#include "tables/session/data_session.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/faulty_system_calls.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

using testing::FiveFields;

constexpr TLockRetryRule kQuickRule{3, 0};

using testing::CodeOf;

// One engine session with the test folder as its database.
struct TSessionTable {
  TSessionTable(const std::string& folder, TFileList& list, const std::string& name = "URL2s")
      : directory(session.OpenDataDirectory("db", folder)), table(directory, &list) {
    session.SetLockWaitTime(0);
    table.SetName(name);
    table.SetFileLockRule(kQuickRule);
  }
  TDataSession session;
  TDataDirectory& directory;
  TDataTable table;
};

class DataTableTest : public vt::testing::TempFolderTest {
 protected:
  // Creates the table with `records` appended and closes it.
  void CreateTable(int32_t records) {
    TSessionTable creator(Home(), list_);
    TDataFileLayout layout;
    layout.fields = FiveFields();
    creator.table.CreateFiles(layout, {});
    AppendRecords(creator.table, records);
    creator.table.Close(false);
  }
  static void AppendRecords(TDataTable& table, int32_t records) {
    TDataFile& data = table.DataFile();
    for (int32_t i = 0; i < records; ++i) {
      TRecord* record = nullptr;
      ASSERT_TRUE(data.GetRecord(nullptr, data.GetSlotCount() + 1, TReadDirection::kForward, false, record));
      record->Clear(true);
      record->MarkChanged();
      data.ReleaseRecord(record);
    }
    table.FlushBuffers(false, true, false, false, false);
  }
  TFileList list_;
};

TEST_F(DataTableTest, MissingIndexIsRecreatedAndMissingDataIsAnError) {
  CreateTable(2);
  ASSERT_EQ(unlink(Path("URL2s.IDX").c_str()), 0);
  // Names differ in case and extension: still one table.
  TSessionTable opener(Home(), list_, "url2s.dat");
  opener.table.Open();
  EXPECT_TRUE(opener.table.IndexFileRecreated());
  EXPECT_EQ(opener.table.DataFile().GetSlotCount(), 2);
  opener.table.Close(false);
  EXPECT_FALSE(opener.table.IsOpen());

  TSessionTable missing(Home(), list_, "Nothing");
  EXPECT_EQ(CodeOf([&] { missing.table.Open(); }), VTDB_OSENOENT);
  EXPECT_FALSE(missing.table.IsOpen());
}

TEST_F(DataTableTest, TwoSessionsConflictOnTheSameRecordAndLockBytes) {
  CreateTable(3);
  TSessionTable first(Home(), list_);
  TSessionTable second(Home(), list_);
  first.table.Open();
  second.table.Open();
  first.session.SetLockRetryCount(2);
  second.session.SetLockRetryCount(2);

  EXPECT_FALSE(first.table.LockRecord(2));
  // Nothing changed since the open: the record lock needed no change lock.
  EXPECT_FALSE(first.table.ChangeLocked());
  EXPECT_TRUE(first.table.IsProcessLocked(2));
  EXPECT_EQ(CodeOf([&] { second.table.LockRecord(2); }), VTDB_RECLOCKFAILED);
  EXPECT_FALSE(second.table.ChangeLocked());
  EXPECT_FALSE(second.table.LockRecord(3));
  first.table.UnlockRecord(2);
  second.table.ChangeUnlock();
  EXPECT_FALSE(second.table.LockRecord(2));
  second.table.ChangeUnlock();

  // The writer range and the reader slots exclude each other.
  EXPECT_FALSE(first.table.WriteLock());
  EXPECT_EQ(CodeOf([&] { second.table.ReadLock(); }), VTDB_LOCKTIMEOUT);
  EXPECT_FALSE(second.table.ReadLocked());
  first.table.WriteUnlock();
  second.table.ReadLock();
  EXPECT_EQ(CodeOf([&] { first.table.WriteLock(); }), VTDB_LOCKTIMEOUT);
  EXPECT_FALSE(first.table.WriteLocked());
  // The failed write lock gave its writer byte back: another session's
  // transaction takes it.
  EXPECT_NO_THROW(second.table.TransactionLock());
  second.table.TransactionUnlock();
  second.table.ReadUnlock();
  EXPECT_NO_THROW(first.table.WriteLock());
  first.table.WriteUnlock();
  EXPECT_EQ(CodeOf([&] { first.table.LockRecord(0); }), VTDB_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { first.table.UnlockRecord(3); }), VTDB_UNLOCKFAILED);
}

// A record lock takes the change lock only when a stored change count moved:
// beside a writer that holds the write lock but wrote nothing yet it is
// granted at once and reports no change; once the writer's group is in the
// files, the next one reports it.
TEST_F(DataTableTest, ARecordLockWaitsForAWriterOnlyWhenTheTableChanged) {
  CreateTable(3);
  TSessionTable writer(Home(), list_);
  TSessionTable other(Home(), list_);
  writer.table.Open();
  other.table.Open();
  writer.session.SetLockRetryCount(0);
  other.session.SetLockRetryCount(0);
  writer.table.WriteLock();
  EXPECT_FALSE(other.table.LockRecord(2));
  EXPECT_FALSE(other.table.ChangeLocked());
  EXPECT_EQ(CodeOf([&] { other.table.ReadLock(); }), VTDB_LOCKTIMEOUT) << "readers still wait";
  EXPECT_EQ(CodeOf([&] { writer.table.LockRecord(2); }), VTDB_RECLOCKFAILED);
  AppendRecords(writer.table, 1);
  EXPECT_EQ(CodeOf([&] { other.table.LockRecord(3); }), VTDB_LOCKTIMEOUT) << "the change is read under the lock";
  writer.table.WriteUnlock();
  EXPECT_TRUE(other.table.LockRecord(3));
  EXPECT_EQ(other.table.DataFile().GetSlotCount(), 4);
  other.table.ChangeUnlock();
  other.table.UnlockRecord(2);
  other.table.UnlockRecord(3);
  EXPECT_FALSE(writer.table.LockRecord(2));
}

// A reader takes one slot of the index file and nothing of the BLOB file:
// every writer takes the index file's range before it writes any file, so
// the slot alone keeps writers out, memos included.
TEST_F(DataTableTest, AReadLockTakesOneIndexSlotThatKeepsEveryWriterOut) {
  CreateTable(1);
  TSessionTable writer(Home(), list_);
  TSessionTable reader(Home(), list_);
  writer.table.Open();
  reader.table.Open();
  reader.table.ReadLock();
  ASSERT_TRUE(reader.table.ReadLocked());
  EXPECT_TRUE(writer.table.BlobFile().WriteLock()) << "the BLOB file is not locked by the reader";
  writer.table.BlobFile().WriteUnlock();
  EXPECT_EQ(CodeOf([&] { writer.table.WriteLock(); }), VTDB_LOCKTIMEOUT);
  EXPECT_FALSE(writer.table.WriteLocked());
  // The failed writer gave every range back.
  EXPECT_TRUE(reader.table.BlobFile().WriteLock());
  reader.table.BlobFile().WriteUnlock();
  reader.table.ReadUnlock();
  EXPECT_NO_THROW(writer.table.WriteLock());
  writer.table.WriteUnlock();
}

TEST_F(DataTableTest, AnUnlockInsideATransactionIsDeferred) {
  CreateTable(3);
  TSessionTable first(Home(), list_);
  TSessionTable second(Home(), list_);
  first.table.Open();
  second.table.Open();
  second.session.SetLockRetryCount(0);
  first.table.StartTransaction();
  EXPECT_TRUE(first.table.InTransaction());
  first.table.LockRecord(1);
  first.table.ChangeUnlock();
  first.table.UnlockRecord(1);
  EXPECT_TRUE(first.table.IsProcessLocked(1));
  EXPECT_FALSE(first.table.LockRecord(1));  // kept: succeeds at once
  EXPECT_EQ(CodeOf([&] { second.table.LockRecord(1); }), VTDB_RECLOCKFAILED);
  first.table.LockForCommit();
  first.table.CommitBuffers(true, false);
  first.table.EndTransaction(true);
  EXPECT_FALSE(first.table.IsProcessLocked(1));
  EXPECT_FALSE(second.table.LockRecord(1));
}

TEST_F(DataTableTest, AnotherProcessHoldingARecordOrAppendingIsSeen) {
  CreateTable(3);
  vt::testing::TChildProcess child;
  std::string home = Home();
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
    TFileList list;
    TSessionTable holder(home, list);
    holder.table.Open();
    holder.table.LockRecord(2);
    holder.table.ChangeUnlock();
    self.Send('l');
    if (self.Receive() != 'a') return 2;
    holder.table.WriteLock();
    AppendRecords(holder.table, 1);
    holder.table.WriteUnlock();
    self.Send('w');
    self.Receive();  // hold until killed
    return 0;
  }));
  ASSERT_EQ(child.Receive(), 'l');

  TSessionTable parent(Home(), list_);
  parent.session.SetLockRetryCount(2);
  parent.table.Open();
  TRecord* record = nullptr;
  ASSERT_TRUE(parent.table.DataFile().GetRecord(nullptr, 1, TReadDirection::kForward, false, record));
  parent.table.DataFile().ReleaseRecord(record);
  EXPECT_GT(parent.table.DataFile().CachedCount(), 0u);
  EXPECT_EQ(CodeOf([&] { parent.table.LockRecord(2); }), VTDB_RECLOCKFAILED);
  EXPECT_FALSE(parent.table.ChangeLocked());

  ASSERT_TRUE(child.Send('a'));
  ASSERT_EQ(child.Receive(), 'w');
  EXPECT_TRUE(parent.table.LockRecord(3));  // the child's header write is seen
  EXPECT_EQ(parent.table.DataFile().GetSlotCount(), 4);
  EXPECT_EQ(parent.table.DataFile().CachedCount(), 0u);
  parent.table.ChangeUnlock();

  child.Kill(SIGKILL);
  child.Wait();
  EXPECT_FALSE(parent.table.LockRecord(2));  // the killed holder's lock is gone
  parent.table.ChangeUnlock();
}

// The lock another process holds on exactly [start, start + length), seen
// through a description of our own; F_UNLCK when none.
short LockAt(const std::string& path, uint64_t start, uint64_t length) {
  int fd = open(path.c_str(), O_RDWR);
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(start);
  probe.l_len = static_cast<off_t>(length);
  bool found = fd >= 0 && fcntl(fd, F_OFD_GETLK, &probe) == 0;
  if (fd >= 0) close(fd);
  if (!found || probe.l_type == F_UNLCK) return F_UNLCK;
  bool exact = static_cast<uint64_t>(probe.l_start) == start && static_cast<uint64_t>(probe.l_len) == length;
  return exact ? probe.l_type : -1;
}

TEST_F(DataTableTest, AnotherProcessSeesEveryLockAtItsExactBytes) {
  CreateTable(6);
  std::string home = Home();
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
    TFileList list;
    TSessionTable holder(home, list);
    holder.table.Open();
    holder.table.LockRecord(5);
    holder.table.ChangeUnlock();
    holder.table.WriteLock();
    self.Send('h');
    if (self.Receive() != 'r') return 2;
    holder.table.WriteUnlock();
    holder.table.UnlockRecord(5);
    self.Send('u');
    self.Receive();
    return 0;
  }));
  ASSERT_EQ(child.Receive(), 'h');
  struct TCase {
    const char* file;
    uint64_t start;
    uint64_t length;
  };
  const TCase held[] = {
      {"URL2s.DAT", 0xFFFFFFFEull - 5, 1},  // record 5
      {"URL2s.DAT", 0xFFFFFFFFull, 1},      // writer byte
      {"URL2s.IDX", 0xFFFEFFFFull, 65536},  // writer range
  };
  for (const TCase& c : held) EXPECT_EQ(LockAt(Path(c.file), c.start, c.length), F_WRLCK) << c.file << " " << c.start;
  // The index file's range keeps readers out of the BLOB file too: its own
  // range stays free, one lock call pair less a write.
  EXPECT_EQ(LockAt(Path("URL2s.BLB"), 0xFFFEFFFFull, 65536), F_UNLCK);
  ASSERT_TRUE(child.Send('r'));
  ASSERT_EQ(child.Receive(), 'u');
  for (const TCase& c : held) EXPECT_EQ(LockAt(Path(c.file), c.start, c.length), F_UNLCK) << c.file << " " << c.start;
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DataTableTest, AFlushCutShortNeverLeavesRecordsBeforeTheirBlobBlocks) {
  // Whichever write fails (a crash at that point), the data file holds the
  // new record only when the BLOB file already holds its blocks.
  for (int failAt = 1; failAt <= 6; ++failAt) {
    std::string name = "Cut" + std::to_string(failAt);
    TSessionTable t(Home(), list_, name);
    TDataFileLayout layout;
    layout.fields = FiveFields();
    t.table.CreateFiles(layout, {});
    const size_t dataBefore = testing::FileBytes(Path(name + ".DAT")).size();
    const size_t blobBefore = testing::FileBytes(Path(name + ".BLB")).size();
    TRecord* record = nullptr;
    ASSERT_TRUE(t.table.DataFile().GetRecord(nullptr, 1, TReadDirection::kForward, false, record));
    record->Clear(true);
    record->MarkChanged();
    testing::StoreBlob(t.table.BlobFile(), std::string(2000, 'b'), 1);
    t.table.DataFile().ReleaseRecord(record);
    {
      vt::testing::TFaultySystemCalls faults;
      faults.FailNth(vt::testing::TFaultySystemCalls::TCall::kWrite, failAt, ENOSPC, true);
      try {
        t.table.FlushBuffers(false, true, true, true, false);
      } catch (const EVTDBEngineError&) {
      }
    }
    bool recordWritten = testing::FileBytes(Path(name + ".DAT")).size() > dataBefore;
    bool blocksWritten = testing::FileBytes(Path(name + ".BLB")).size() > blobBefore;
    EXPECT_TRUE(!recordWritten || blocksWritten) << "write " << failAt;
    t.table.DiscardBuffers(true, false);
  }
}

TEST_F(DataTableTest, ExclusiveTablesTakeNoLocks) {
  CreateTable(2);
  TSessionTable owner(Home(), list_);
  owner.table.SetExclusive(true);
  owner.table.Open();
  EXPECT_FALSE(owner.table.LockRecord(1));
  EXPECT_FALSE(owner.table.IsProcessLocked(1));
  EXPECT_FALSE(owner.table.WriteLock());
  TSessionTable other(Home(), list_);
  EXPECT_EQ(CodeOf([&] { other.table.Open(); }), VTDB_OSEACCES);
}

TEST_F(DataTableTest, RenameToBackupAndBack) {
  CreateTable(1);
  TSessionTable t(Home(), list_);
  t.table.RenameFiles("Old", true);
  EXPECT_EQ(access(Path("Old.DBK").c_str(), F_OK), 0);
  EXPECT_EQ(access(Path("Old.IBK").c_str(), F_OK), 0);
  EXPECT_EQ(access(Path("Old.BBK").c_str(), F_OK), 0);
  EXPECT_NE(access(Path("URL2s.DAT").c_str(), F_OK), 0);
  CreateTable(1);
  TSessionTable again(Home(), list_);
  again.table.RenameFiles("New", false);
  for (const char* name : {"New.DAT", "New.IDX", "New.BLB"}) EXPECT_EQ(access(Path(name).c_str(), F_OK), 0) << name;
}

}  // namespace
}  // namespace vt::tables
