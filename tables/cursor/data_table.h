// The one open instance of a table within a database directory, shared by
// every cursor of that directory that opens the table.
//
// It owns the data, index and BLOB files, counts its cursors, and carries
// out everything agreed with other sessions and processes: record locks,
// the change and statement read locks (a reader slot of the index file),
// the write lock (the data file's writer byte and the index file's writer
// range),
// the transaction lock, and the detection of changes others made. Cursors
// never touch lock bytes themselves.
//
// Every session has its own TDataTable; sessions meet in the file layer's
// shared file objects and in the same lock bytes. Not thread-safe: used by
// the threads of one session only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/cursor/table_definition.h"
#include "tables/expr/records_bitmap.h"
#include "tables/storage/blob_file.h"
#include "tables/storage/data_file.h"
#include "tables/storage/index_file.h"
#include "tables/storage/storage_owner.h"
#include "tables/storage/table_journal.h"

namespace vt::tables {

class TDataDirectory;
class TDataSession;

inline constexpr std::string_view kDataBackupExtension = ".DBK";
inline constexpr std::string_view kIndexBackupExtension = ".IBK";
inline constexpr std::string_view kBlobBackupExtension = ".BBK";

class TDataTable : public TStorageOwner {
 public:
  explicit TDataTable(TDataDirectory& directory, TFileList* list = nullptr);
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  void SetName(std::string name) { tableName_ = std::move(name); }
  void SetExclusive(bool value) { exclusive_ = value; }
  void SetInMemory(bool value) { inMemory_ = value; }
  void SetTemporary(bool value) { temporary_ = value; }

  // One cursor more; opens the files for the first. A missing index file is
  // created empty (IndexFileRecreated); a missing data file raises 11010.
  // A failed open leaves the table closed. Inside a TRepairOpen on the
  // calling thread the data file opens in repair mode: its header is taken
  // as it stands, for the repair to check and mend.
  void Open();
  // Marks the opens of the calling thread as repair opens while it lives.
  class TRepairOpen {
   public:
    TRepairOpen();
    ~TRepairOpen();
    TRepairOpen(const TRepairOpen&) = delete;
    TRepairOpen& operator=(const TRepairOpen&) = delete;

   private:
    bool previous_;
  };
  // One cursor less; the last one (outside a transaction) closes the files.
  void Close(bool destroying);
  // One cursor more; creates the files of a new table with its indexes
  // (checked by the cursor before).
  void CreateFiles(const TDataFileLayout& layout, const TTableIndexes& indexes);
  void DeleteFiles();
  // To `newName` (in the directory unless it has a path), or to the backup
  // extensions; each existing file is renamed.
  void RenameFiles(const std::string& newName, bool toBackup);
  void EmptyFiles();
  void EmptyIndexFile();
  // A copy of the index file as ".IBK" beside it (in memory for an
  // in-memory table), replacing an older one; restoring copies it back over
  // the index file, cut to the backup's size, and may delete the backup.
  // The caller drops the cached pages and re-reads the header afterwards.
  void BackupIndexFile();
  void RestoreIndexFile(bool skipCopy, bool deleteBackup);
  // The same for the data file (".DBK") and the BLOB file (".BBK", when the
  // table has one).
  void BackupDataFiles();
  void RestoreDataFiles(bool skipCopy, bool deleteBackup);
  // Version and consistency of the three headers. Keys of a table with a
  // locale that were built under another collation version (or none
  // recorded) are not read in that stale order: shared, 8965 (the crawl
  // engine answers with a repair); exclusive, IndexesNeedRebuild.
  void CheckHeaders();

  // --- locks; each returns whether another process changed the table ---
  bool LockRecord(int32_t n);
  void UnlockRecord(int32_t n);
  void UnlockRecords(bool deferredOnly);
  void MarkCursorLock(int32_t n);
  void UnmarkCursorLock(int32_t n);
  bool IsCursorLocked(int32_t n);
  bool IsProcessLocked(int32_t n);
  bool ChangeLock();
  // Leaves a held change lock taken (see HoldChangeLock).
  void ChangeUnlock();
  // Takes the change lock (when not taken yet) and keeps it through every
  // ChangeUnlock until the matching ReleaseChangeHold: no writer of any
  // process or session commits between the operations in between.
  bool HoldChangeLock();
  void ReleaseChangeHold();
  bool ReadLock();
  void ReadUnlock();
  bool WriteLock();
  void WriteUnlock();
  // The write lock around one row change. Inside a transaction the change
  // reaches the files only with the commit, and the transaction's writer
  // byte keeps every other writer out, so the ranges that stop readers are
  // left alone until the commit takes them.
  bool RowWriteLock();
  // A record appended under the write lock is seen by no other session or
  // process before it is whole, and so needs no lock of its own: outside a
  // transaction the lock holds the writer byte and range, and no one reads
  // or writes the table until WriteUnlock (each first takes a reader slot,
  // or the writer byte and range); inside one, the changes reach the files
  // only with the commit. A record lock reads nothing: one that another
  // takes on the record's number meanwhile finds the record only once it
  // is whole.
  bool AppendsUnseen() const { return writeLocked_ && !LocksOff(); }
  void TransactionLock();
  void TransactionUnlock();
  // Compares the stored change counters with the cached headers and drops
  // what went stale.
  bool RefreshIfChanged();
  // True when every stored change counter is the one the cached headers
  // hold, seen through the files' shared header views without a lock or a
  // system call; false when one moved or cannot be seen so.
  bool StoredCountsSame();

  // --- transactions ---
  void StartTransaction();
  void LockForCommit();
  void CommitBuffers(bool release, bool flush);
  void EndTransaction(bool final);
  void Rollback();

  // Writes the BLOB file first, then the data file, then the index file, so
  // that a crash in between never leaves records or keys pointing at blocks
  // that were not written.
  // The writes of one flush reach the files as one unit through the
  // table's journal (see TTableJournal).
  void FlushBuffers(bool release, bool dataChanged, bool indexChanged, bool blobChanged, bool forceFlush);
  void DiscardBuffers(bool trim, bool reread);

  // Remote sessions: the table's marks and the three header images from the
  // reply to a cursor open; the data and index change counters from the
  // reply to any request that can move a cursor.
  void ReceiveState();
  void ReceiveCounters();

  TDataDirectory& Directory() const { return directory_; }
  TDataSession& Session() const;
  TDataFile& DataFile() { return *dataFile_; }
  TIndexFile& IndexFile() { return *indexFile_; }
  TBlobFile& BlobFile() { return *blobFile_; }
  const std::string& Name() const { return tableName_; }
  uint16_t UseCount() const { return useCount_; }
  // Cursors whose SQL-result and SQL-source marks agree (remote cursors).
  uint16_t SameModeCount() const { return sameModeCount_; }
  void IncSameModeCount() { ++sameModeCount_; }
  void DecSameModeCount() {
    if (sameModeCount_ > 0) --sameModeCount_;
  }
  bool Temporary() const { return temporary_; }
  bool IsOpen() const { return isOpen_; }
  bool ReadOnly() const { return readOnly_; }
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  bool InMemory() const { return inMemory_; }
  bool InTransaction() const { return inTransaction_; }
  // Flushes go through the journal (a table of files, not a temporary one).
  bool Journalled() const { return JournalsWrites(); }
  bool IndexFileRecreated() const { return indexFileRecreated_; }
  // The cursor that opened the table first has built the keys of the
  // re-created index file.
  void IndexFileRebuilt() { indexFileRecreated_ = false; }
  // The keys must be built again before the indexes are used: the index
  // file was re-created, or (found by CheckHeaders on an exclusive open) its
  // keys follow another collation version than the table's locale has now.
  bool IndexesNeedRebuild() const { return indexFileRecreated_ || staleCollation_; }
  bool ReadLocked() const { return readLocked_; }
  bool ChangeLocked() const { return changeLocked_; }
  // The attempts at table-wide locks (default: 32767, 3 ms apart); callers
  // that must not wait that long shorten them.
  void SetFileLockRule(TLockRetryRule rule) {
    fileLockRule_ = rule;
    settings_.fileLockRule = rule;
  }
  // The BLOB file takes part in locks and flushes.
  bool BlobsTakePart() const;

  // --- TStorageOwner ---
  const TStorageSettings& Settings() const override { return settings_; }
  std::string TableName() const override { return tableName_; }
  std::string DirectoryName() const override;
  void MarkWritten() override { written_ = true; }
  bool Written() const override { return written_; }
  bool Exclusive() const override { return exclusive_; }
  bool WriteLocked() const override { return writeLocked_; }
  bool TransactionLocked() const override { return transactionLocked_; }
  bool InternalPrimary() const override { return false; }

 private:
  struct TReaderLock {
    bool* held;
    int32_t* indexSlot;
  };
  bool TakeReaderLock(const TReaderLock& lock);
  // Closes the journal kept for write groups, removing its empty file.
  void ReleaseJournal();
  void ReleaseReaderLock(const TReaderLock& lock);
  bool LocksOff() const { return exclusive_ || readOnlyAttribute_; }
  bool Remote() const;
  void SetFileNames(const std::string& baseName);
  void SizeBitmap(TRecordsBitmap& bitmap, int32_t n = 0);
  [[noreturn]] void Raise(TErrorCode code) const;
  void LoadSettings();
  void OpenFiles();
  void BackupFile(TFileHandler& file, std::string_view extension);
  bool JournalsWrites() const { return !inMemory_ && !temporary_ && !readOnly_ && !Remote(); }
  void WriteFlushes(bool release, bool dataChanged, bool indexChanged, bool blobChanged, bool osFlush);
  // Replays the journal a killed writer left (the caller holds a lock that
  // excludes writers, or the files exclusively); true when it did. Before
  // the open the files are reached through handlers of their own. With
  // `writeLocked` under the write lock, which WriteUnlock gives up.
  bool RecoverJournal(bool writeLocked = false);
  void RecoverJournalBeforeOpen();
  void RestoreFile(TFileHandler& file, std::string_view extension, bool skipCopy, bool deleteBackup);

  TDataDirectory& directory_;
  TFileList* fileList_ = nullptr;
  uint16_t useCount_ = 0;
  uint16_t sameModeCount_ = 0;
  std::string tableName_;
  bool isOpen_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyAttribute_ = false;
  bool inMemory_ = false;
  bool temporary_ = false;
  // Before the files, which are built with this table as their owner.
  TStorageSettings settings_;
  std::unique_ptr<TDataFile> dataFile_;
  std::unique_ptr<TIndexFile> indexFile_;
  std::unique_ptr<TBlobFile> blobFile_;
  TTableJournal journal_;
  // The journalled flushes' capture (empty between flushes).
  TWriteCapture capture_;
  bool indexFileRecreated_ = false;
  bool staleCollation_ = false;
  TRecordsBitmap processRecordLocks_;
  TRecordsBitmap cursorRecordLocks_;
  TRecordsBitmap deferredUnlocks_;
  bool readLocked_ = false;
  int32_t readLockSlotIndex_ = 0;
  bool changeLocked_ = false;
  int32_t changeLockSlotIndex_ = 0;
  int32_t changeHolds_ = 0;
  bool writeLocked_ = false;
  // writeLocked_ stands for a row change inside a transaction: no range is
  // held for it.
  bool rowLockOnly_ = false;
  // A row change of the open transaction took the ranges once.
  bool rowLockTaken_ = false;
  bool transactionLocked_ = false;
  bool inTransaction_ = false;
  bool written_ = false;
  TLockRetryRule fileLockRule_ = kFileLockRule;
};

}  // namespace vt::tables
