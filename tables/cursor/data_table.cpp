#include "tables/cursor/data_table.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "tables/base/lock_map.h"
#include "tables/base/path_helpers.h"
#include "tables/cursor/data_directory.h"
#include "tables/errors/engine_error.h"
#include "tables/session/data_session.h"
#include "tables/storage/storage_io.h"

namespace vt::tables {

namespace {

constexpr TCurrency kReadOnlyMarkServerVersion = 30800;

}  // namespace

namespace {

constexpr int32_t kInitialBitmapRecords = 8192;

// The least the index caches hold (see LoadSettings): 256 pages per index
// (the setting counts 8 KB a page). Inner pages of long keys hold few of
// them (about 15 of 250 bytes), so a tree of tens of thousands of keys has
// more pages than 64; with fewer, nearly every random lookup of such a
// table missed a page, and on a shared table each miss is a locked read
// and a fresh parse of the page.
constexpr uint32_t kMinIndexCacheBytes = 256 * 8192;

// The bytes the index pages of one table may hold, counted as they really
// are (a leaf read from the file holds its 4 KB image, the list of its
// entries' places and at most two blocks of unpacked entries: about 9 KB
// for keys of 250 bytes). A crawler's table of 200,000 URLs has a URL index
// of about 4,700 pages: 16 MB keeps its inner pages and many of its leaves,
// and the images of the leaves given up last (see TPageImages) many more,
// so that one lookup in seven reads its leaf instead of three in four. The
// pages no longer hold an unpacked copy of every entry a search passed, so
// the process peaks lower than with 256 pages per index did (49 MB instead
// of 58 at 200,000 URLs, 75 instead of 85 at 1,000,000, whose index of
// 100 MB no bounded cache holds); 24 MB would save a further sixth of the
// leaf reads but peak 11 MB higher in a transaction of 1,000 writes, whose
// changed pages stay cached beside the budget. The caches fill on use only.
constexpr uint64_t kIndexCacheBytes = uint64_t{16} << 20;

// The least the record cache holds. With the session's 16 KB, lookups and
// walks in key order of a table of a few thousand rows read nearly every
// record from the file again: records stored in append order are scattered
// in any other order. A flush writes the records it was told of, not every
// cached one, and the cache fills on use only.
constexpr uint32_t kMinRecordCacheBytes = 2 << 20;

}  // namespace

TDataTable::TDataTable(TDataDirectory& directory, TFileList* list)
    : directory_(directory),
      fileList_(list),
      dataFile_(std::make_unique<TDataFile>(this, list)),
      indexFile_(std::make_unique<TIndexFile>(this, list)),
      blobFile_(std::make_unique<TBlobFile>(this, list)) {
  for (TRecordsBitmap* bitmap : {&processRecordLocks_, &cursorRecordLocks_, &deferredUnlocks_}) {
    bitmap->SetRecordCount(kInitialBitmapRecords);
    bitmap->ClearAll();
  }
  LoadSettings();
}

TDataTable::~TDataTable() {
  try {
    Close(true);
  } catch (...) {
    // A destructor cannot report; the files close with their handlers.
  }
}

TDataSession& TDataTable::Session() const {
  return directory_.Session();
}

void TDataTable::ReceiveState() {
  TDataSession& session = Session();
  // Older servers do not send the read-only mark.
  if (session.ServerVersion() >= kReadOnlyMarkServerVersion) readOnly_ = session.ReadReplyValue<uint8_t>() != 0;
  readOnlyAttribute_ = session.ReadReplyValue<uint8_t>() != 0;
  if (readOnlyAttribute_) readOnly_ = true;
  const TReplyParamReader next = [&session] { return session.ReadReplyParam(); };
  dataFile_->ReceiveHeader(next);
  indexFile_->ReceiveHeader(next);
  blobFile_->ReceiveHeader(next);
}

void TDataTable::ReceiveCounters() {
  TDataSession& session = Session();
  dataFile_->ReceiveChangeCount(session.ReadReplyValue<int32_t>());
  indexFile_->ReceiveChangeCount(session.ReadReplyValue<int32_t>());
}

bool TDataTable::Remote() const {
  return Session().Remote();
}

std::string TDataTable::DirectoryName() const {
  return directory_.Path();
}

void TDataTable::LoadSettings() {
  const TDataSession& session = Session();
  const auto& sizes = session.BufferSizes();
  // The session's sizes date from machines with little memory: two index
  // pages per index miss on nearly every descent of a tree three or four
  // levels deep, and on a shared table each miss costs a round of the change
  // lock besides the read. The caches fill on use only, so a table that is
  // read little takes little.
  auto atLeast = [](int32_t size, uint32_t least) { return std::max(static_cast<uint32_t>(std::max(size, 0)), least); };
  settings_.dataBufferMemory = atLeast(sizes[0], kMinRecordCacheBytes);
  settings_.dataBufferCount = static_cast<uint32_t>(sizes[1]);
  settings_.indexBufferMemory = atLeast(sizes[2], kMinIndexCacheBytes);
  settings_.indexCacheBytes = std::max<uint64_t>(kIndexCacheBytes, static_cast<uint32_t>(std::max(sizes[2], 0)));
  // The BLOB cache keeps the session's size: the first-block runs a walk
  // reads ahead of the memos it visits are bounded by it.
  settings_.blobBufferMemory = static_cast<uint32_t>(sizes[3]);
  settings_.blobBufferCount = static_cast<uint32_t>(sizes[4]);
  settings_.privateDirectory = session.GetPrivateDir();
  settings_.forceBufferFlush = session.ForceBufferFlush();
  settings_.strictChangeDetection = session.StrictChangeDetection();
  settings_.fileLockRule = fileLockRule_;
}

void TDataTable::Raise(TErrorCode code) const {
  RaiseEngineError(code, {}, {}, DirectoryName(), tableName_);
}

bool TDataTable::BlobsTakePart() const {
  return dataFile_->GetBlobFieldCount() > 0 && blobFile_->open;
}

// A record number may lie beyond the slots this process has seen (a record
// another process appended since, or a remote table's): the lock bitmaps
// grow to cover every number asked about and never shrink below a lock
// they hold.
void TDataTable::SizeBitmap(TRecordsBitmap& bitmap, int32_t n) {
  bitmap.SetRecordCount(std::max({dataFile_->GetSlotCount() + 1, n, bitmap.RecordCount}));
}

void TDataTable::SetFileNames(const std::string& baseName) {
  std::string base = RemoveFileExt(baseName, kDataFileExtension);
  if (!inMemory_ && !ContainsPath(base)) base = directory_.Path() + base;
  dataFile_->fileName = base + std::string(kDataFileExtension);
  indexFile_->fileName = base + std::string(kIndexFileExtension);
  blobFile_->fileName = base + std::string(kBlobFileExtension);
  journal_.SetNames(inMemory_ ? std::string() : base + std::string(kJournalFileExtension), directory_.Path(),
                    tableName_);
  for (TFileHandler* file : {static_cast<TFileHandler*>(dataFile_.get()), static_cast<TFileHandler*>(indexFile_.get()),
                             static_cast<TFileHandler*>(blobFile_.get())}) {
    file->exclusive = exclusive_;
    file->inMemory = inMemory_;
    file->temporary = temporary_;
  }
}

namespace {

// Tables are used by one thread at a time: the repair mark of an open
// belongs to the thread that opens.
thread_local bool repairOpenActive = false;

}  // namespace

TDataTable::TRepairOpen::TRepairOpen() : previous_(repairOpenActive) {
  repairOpenActive = true;
}

TDataTable::TRepairOpen::~TRepairOpen() {
  repairOpenActive = previous_;
}

void TDataTable::Open() {
  ++useCount_;
  if (isOpen_) return;
  if (Remote()) {
    isOpen_ = true;
    return;
  }
  LoadSettings();
  indexFileRecreated_ = false;
  isOpen_ = true;
  SetFileNames(tableName_);
  try {
    dataFile_->repairOpen = repairOpenActive;
    OpenFiles();
  } catch (...) {
    Close(true);
    throw;
  }
  bool blobs = blobFile_->open;
  readOnly_ = dataFile_->readOnly || indexFile_->readOnly || (blobs && blobFile_->readOnly);
  readOnlyAttribute_ =
      dataFile_->readOnlyAttribute || indexFile_->readOnlyAttribute || (blobs && blobFile_->readOnlyAttribute);
  if (readOnlyAttribute_) readOnly_ = true;
  readLockSlotIndex_ = changeLockSlotIndex_ = 0;
}

// A writer of another process lengthens the data file before it writes the
// header that counts the new slots, and a header read can meet a header
// write half-way. A shared open therefore reads and checks the three headers
// under a reader slot of the index file, taken through a handle of its own:
// writers wait for it, as they wait for the change lock. (The table's own
// locks need its open index file, which is what is being opened.)
void TDataTable::OpenFiles() {
  TIndexFile gate(this, fileList_);
  int32_t slot = 0;
  if (!exclusive_ && !inMemory_) {
    gate.fileName = indexFile_->fileName;
    try {
      if (gate.FileExists()) gate.TFileHandler::OpenFile();
    } catch (const EVTDBEngineError&) {
      // The open below reports what keeps the file from being opened.
    }
    if (gate.open && !gate.ReadLock(slot)) Raise(VTDB_LOCKTIMEOUT);
  }
  struct TGateRelease {
    TIndexFile& gate;
    int32_t slot;
    ~TGateRelease() {
      if (gate.open && slot != 0) gate.ReadUnlock(slot);
    }
  } release{gate, slot};
  RecoverJournalBeforeOpen();
  dataFile_->OpenFile();
  indexFile_->encrypted = dataFile_->IsEncrypted();
  indexFile_->languageId = dataFile_->GetLanguageId();
  indexFile_->sortId = dataFile_->GetSortId();
  try {
    indexFile_->OpenFile();
  } catch (const EVTDBEngineError& error) {
    if (error.ErrorCode() != VTDB_OSENOENT) throw;
    // The keys can be rebuilt from the records: an empty index file lets
    // the first cursor do that.
    indexFileRecreated_ = true;
    indexFile_->CreateFile();
    indexFile_->WriteHeader(true);
    indexFile_->CloseFile();
    indexFile_->OpenFile();
  }
  if (dataFile_->GetBlobFieldCount() > 0) {
    blobFile_->blockSize = dataFile_->GetBlobBlockSize();
    blobFile_->encrypted = dataFile_->IsEncrypted();
    blobFile_->OpenFile();
  }
}

void TDataTable::RecoverJournalBeforeOpen() {
  if (inMemory_ || temporary_ || !journal_.Pending()) return;
  TFileHandler data(fileList_);
  TFileHandler index(fileList_);
  TFileHandler blob(fileList_);
  TFileHandler* files[] = {&data, &index, &blob};
  data.fileName = dataFile_->fileName;
  index.fileName = indexFile_->fileName;
  blob.fileName = blobFile_->fileName;
  for (TFileHandler* file : files) {
    file->exclusive = exclusive_;
    try {
      if (file->FileExists()) file->OpenFile();
    } catch (const EVTDBEngineError&) {
      // Read-only or missing: the journal waits for an open that can write.
      return;
    }
  }
  journal_.Recover(files, 3);
}

void TDataTable::ReleaseJournal() {
  if (!journal_.Kept()) return;
  if (LocksOff() || !indexFile_->open) return journal_.Release(LocksOff());
  // The emptied journal stays while the table is open, re-used by each
  // write group; at the close it goes, under a reader slot, which keeps
  // out any writer of another process that may be re-using the same file.
  int32_t slot = 0;
  bool locked = false;
  try {
    locked = indexFile_->ReadLock(slot);
  } catch (const EVTDBEngineError&) {
    locked = false;
  }
  journal_.Release(locked);
  if (locked) indexFile_->ReadUnlock(slot);
}

bool TDataTable::RecoverJournal(bool writeLocked) {
  if (!JournalsWrites() || !journal_.Pending(writeLocked)) return false;
  TFileHandler* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
  if (!journal_.Recover(files, 3)) return false;
  // What the cache holds may predate the replayed writes.
  dataFile_->DropCache();
  indexFile_->DropPages(false);
  blobFile_->DropCache();
  return true;
}

void TDataTable::Close(bool destroying) {
  if (!isOpen_) return;
  if (useCount_ > 0) --useCount_;
  if (inTransaction_ || useCount_ > 0) return;
  if (Remote()) {
    UnlockRecords(false);
    cursorRecordLocks_.ClearAll();
    isOpen_ = false;
    return;
  }
  if (exclusive_ && !readOnly_ && dataFile_->open) {
    if (destroying && temporary_)
      DiscardBuffers(true, false);
    else
      FlushBuffers(true, false, false, false, false);
  }
  if (dataFile_->open) UnlockRecords(false);
  cursorRecordLocks_.ClearAll();
  changeHolds_ = 0;
  if (changeLocked_) ChangeUnlock();
  if (writeLocked_) WriteUnlock();
  ReleaseJournal();
  capture_.Release();
  readLockSlotIndex_ = changeLockSlotIndex_ = 0;
  indexFile_->CloseFile();
  blobFile_->CloseFile();
  dataFile_->CloseFile();
  indexFileRecreated_ = false;
  staleCollation_ = false;
  written_ = false;
  isOpen_ = false;
}

void TDataTable::CreateFiles(const TDataFileLayout& layout, const TTableIndexes& indexes) {
  ++useCount_;
  isOpen_ = true;
  if (Remote()) return;
  LoadSettings();
  SetFileNames(tableName_);
  try {
    dataFile_->CreateFile(layout);
    indexFile_->encrypted = layout.encrypted;
    indexFile_->languageId = layout.languageId;
    indexFile_->sortId = layout.sortId;
    indexFile_->CreateFile();
    // Without primary-key fields the table keys its records internally.
    indexFile_->SetPrimaryIndex(indexes.primary, layout.fields);
    for (const TIndexDefinition& index : indexes.secondaries) indexFile_->AddIndex(index, layout.fields);
    if (indexes.text.KeyFieldCount > 0) {
      // The slot keeps its fixed form; only the indexed fields are given.
      TIndexDefinition text = indexFile_->GetIndexDefinition(kTextIndex);
      text.KeyFieldCount = indexes.text.KeyFieldCount;
      text.KeyFields = indexes.text.KeyFields;
      text.KeyFieldDescending = indexes.text.KeyFieldDescending;
      indexFile_->SetIndexDefinition(kTextIndex, text);
    }
    if (dataFile_->GetBlobFieldCount() > 0) {
      blobFile_->blockSize = dataFile_->GetBlobBlockSize();
      blobFile_->encrypted = layout.encrypted;
      blobFile_->CreateFile();
    }
    FlushBuffers(false, true, true, true, false);
    dataFile_->WriteFieldDefinitions();
  } catch (...) {
    Close(true);
    throw;
  }
}

void TDataTable::DeleteFiles() {
  if (Remote()) return;
  SetFileNames(tableName_);
  dataFile_->DeleteFile();
  indexFile_->DeleteFile();
  journal_.Delete();
  if (blobFile_->FileExists()) blobFile_->DeleteFile();
}

void TDataTable::RenameFiles(const std::string& newName, bool toBackup) {
  if (!isOpen_) SetFileNames(tableName_);
  std::string target = (ContainsPath(newName) || inMemory_) ? newName : directory_.Path() + newName;
  target = RemoveFileExt(target, kDataFileExtension);
  struct TTarget {
    TFileHandler* file;
    std::string_view extension;
  };
  TTarget targets[] = {
      {dataFile_.get(), toBackup ? kDataBackupExtension : kDataFileExtension},
      {indexFile_.get(), toBackup ? kIndexBackupExtension : kIndexFileExtension},
      {blobFile_.get(), toBackup ? kBlobBackupExtension : kBlobFileExtension},
  };
  for (const TTarget& t : targets) {
    std::string name = target + std::string(t.extension);
    if (toBackup) {
      TFileHandler old(nullptr);
      old.fileName = name;
      old.inMemory = inMemory_;
      if (old.FileExists()) old.DeleteFile();
    }
    if (t.file->FileExists()) t.file->RenameFile(name);
  }
  // The journal is empty between writes; it follows the table's new name.
  journal_.Delete();
  if (!toBackup && !inMemory_) {
    journal_.SetNames(target + std::string(kJournalFileExtension), directory_.Path(), tableName_);
  }
}

void TDataTable::EmptyFiles() {
  dataFile_->Empty();
  indexFile_->Empty();
  if (blobFile_->open) blobFile_->Empty();
  DiscardBuffers(true, false);
}

void TDataTable::EmptyIndexFile() {
  indexFile_->Empty();
  indexFile_->DropPages(false);
}

namespace {

// The backup of a table file: its name with the backup extension, in the
// same place (in memory for an in-memory table).
std::string BackupName(const TFileHandler& file, std::string_view extension) {
  return RemoveFileExt(file.fileName) + std::string(extension);
}

void DeleteIfPresent(TFileList* list, const std::string& name, bool inMemory) {
  TFileHandler old(list);
  old.fileName = name;
  old.inMemory = inMemory;
  if (old.FileExists()) old.DeleteFile();
}

}  // namespace

void TDataTable::BackupFile(TFileHandler& file, std::string_view extension) {
  FlushBuffers(false, false, false, false, false);
  file.CopyToFile(BackupName(file, extension), false, 0, {});
}

void TDataTable::RestoreFile(TFileHandler& file, std::string_view extension, bool skipCopy, bool deleteBackup) {
  const std::string backup = BackupName(file, extension);
  if (!skipCopy) {
    int64_t size = 0;
    {
      TFileHandler source(fileList_);
      source.fileName = backup;
      source.inMemory = file.inMemory;
      source.OpenFile();
      size = source.GetFileSize();
      source.CloseFile();
    }
    file.CopyFromFile(backup, false, 0, {});
    // The copy keeps whatever the file had grown beyond the backup.
    TFileSection section(file);
    file.Seek(0, size);
    file.WriteBuffer(nullptr, 0);
  }
  if (deleteBackup) DeleteIfPresent(fileList_, backup, file.inMemory);
}

void TDataTable::BackupIndexFile() {
  BackupFile(*indexFile_, kIndexBackupExtension);
}

void TDataTable::RestoreIndexFile(bool skipCopy, bool deleteBackup) {
  // The backup is the whole earlier state: a journal of later writes must
  // not be replayed over it.
  journal_.Delete();
  RestoreFile(*indexFile_, kIndexBackupExtension, skipCopy, deleteBackup);
}

void TDataTable::BackupDataFiles() {
  BackupFile(*dataFile_, kDataBackupExtension);
  if (blobFile_->open) BackupFile(*blobFile_, kBlobBackupExtension);
}

void TDataTable::RestoreDataFiles(bool skipCopy, bool deleteBackup) {
  journal_.Delete();
  RestoreFile(*dataFile_, kDataBackupExtension, skipCopy, deleteBackup);
  if (blobFile_->open) RestoreFile(*blobFile_, kBlobBackupExtension, skipCopy, deleteBackup);
}

void TDataTable::CheckHeaders() {
  dataFile_->CheckHeader();
  if (!indexFileRecreated_) {
    std::vector<TFieldDefinition> fields;
    for (int i = 1; i <= dataFile_->GetFieldCount(); ++i) fields.push_back(dataFile_->GetFieldDefinition(i));
    indexFile_->CheckHeader(fields);
    uint16_t language = dataFile_->GetLanguageId();
    if (language != 0 && !indexFile_->CollationVersionMatches(language, dataFile_->GetSortId())) {
      if (!exclusive_) Raise(VTDB_INDEXCORRUPT);
      staleCollation_ = true;
    }
  }
  if (blobFile_->open) blobFile_->CheckHeader();
}

// ---------------------------------------------------------------------------
// Record locks

bool TDataTable::LockRecord(int32_t n) {
  if (LocksOff()) return false;
  if (n <= 0) Raise(VTDB_RECLOCKFAILED);
  SizeBitmap(processRecordLocks_, n);
  SizeBitmap(deferredUnlocks_, n);
  // Inside a transaction an unlocked record keeps its byte until the end.
  if (transactionLocked_ && processRecordLocks_.IsSet(n)) return false;
  if (Remote()) {
    processRecordLocks_.Include(n);
    deferredUnlocks_.Exclude(n);
    return false;
  }
  const TDataSession& session = Session();
  // Strict detection holds the change lock through an operation that found
  // the table changed; one that found it as cached holds none yet.
  bool strict = session.StrictChangeDetection() && changeLocked_;
  // The change lock around a record lock reads nothing but the headers, to
  // tell whether others changed the table. While every stored change count
  // is the one the caches hold, no writer began a group since they were
  // read (a group changes a header first): a record lock granted at once
  // needs no more. One refused waits below as ever, writers first.
  if (!strict && StoredCountsSame() && dataFile_->LockRecord(n)) {
    processRecordLocks_.Include(n);
    deferredUnlocks_.Exclude(n);
    return false;
  }
  bool changed = strict ? false : ChangeLock();
  uint32_t failures = 0;
  while (!dataFile_->LockRecord(n)) {
    if (!strict) ChangeUnlock();
    if (++failures > session.LockRetryCount()) Raise(VTDB_RECLOCKFAILED);
    std::this_thread::sleep_for(std::chrono::milliseconds(session.LockWaitTime()));
    if (!strict) changed = ChangeLock() || changed;
  }
  processRecordLocks_.Include(n);
  deferredUnlocks_.Exclude(n);
  return changed;
}

void TDataTable::UnlockRecord(int32_t n) {
  if (LocksOff()) return;
  if (n <= 0) Raise(VTDB_UNLOCKFAILED);
  SizeBitmap(processRecordLocks_, n);
  SizeBitmap(deferredUnlocks_, n);
  if (transactionLocked_) {
    deferredUnlocks_.Include(n);
    return;
  }
  if (!processRecordLocks_.IsSet(n)) Raise(VTDB_UNLOCKFAILED);
  if (!Remote() && !dataFile_->UnlockRecord(n)) Raise(VTDB_UNLOCKFAILED);
  processRecordLocks_.Exclude(n);
}

void TDataTable::UnlockRecords(bool deferredOnly) {
  SizeBitmap(processRecordLocks_);
  SizeBitmap(deferredUnlocks_, processRecordLocks_.RecordCount);
  int32_t count = processRecordLocks_.RecordCount + 1;
  for (int32_t n = 1; n < count; ++n) {
    if (!processRecordLocks_.IsSet(n) || (deferredOnly && !deferredUnlocks_.IsSet(n))) continue;
    if (!Remote() && !LocksOff() && !dataFile_->UnlockRecord(n)) Raise(VTDB_UNLOCKFAILED);
    processRecordLocks_.Exclude(n);
    deferredUnlocks_.Exclude(n);
  }
}

void TDataTable::MarkCursorLock(int32_t n) {
  if (n <= 0) return;
  SizeBitmap(cursorRecordLocks_, n);
  cursorRecordLocks_.Include(n);
}

void TDataTable::UnmarkCursorLock(int32_t n) {
  if (n <= 0) return;
  SizeBitmap(cursorRecordLocks_, n);
  cursorRecordLocks_.Exclude(n);
}

bool TDataTable::IsCursorLocked(int32_t n) {
  if (n <= 0) return false;
  SizeBitmap(cursorRecordLocks_, n);
  return cursorRecordLocks_.IsSet(n);
}

bool TDataTable::IsProcessLocked(int32_t n) {
  if (n <= 0) return false;
  SizeBitmap(processRecordLocks_, n);
  return processRecordLocks_.IsSet(n);
}

// ---------------------------------------------------------------------------
// Table-wide locks

bool TDataTable::TakeReaderLock(const TReaderLock& lock) {
  if (readLocked_ || changeLocked_ || transactionLocked_ || writeLocked_ || LocksOff()) return false;
  // One reader slot of the index file keeps every writer out: a writer takes
  // the index file's whole write range (after the writer byte) before it
  // writes any of the three files, BLOB file included.
  if (!indexFile_->ReadLock(*lock.indexSlot)) Raise(VTDB_LOCKTIMEOUT);
  *lock.held = true;
  try {
    // The slot keeps writers out: a journal found now is a killed writer's.
    // A group reaches the files header first, so one that a kill cut short
    // left a changed header; with every header as this table last read it,
    // no group began since and there is no journal to look for (a complete
    // journal of a group that never reached the files waits for the next
    // writer, and the files are whole meanwhile).
    if (!RefreshIfChanged()) return false;
    if (RecoverJournal()) RefreshIfChanged();
    return true;
  } catch (...) {
    // A reader slot left behind would keep every writer waiting.
    try {
      ReleaseReaderLock(lock);
    } catch (...) {
    }
    throw;
  }
}

void TDataTable::ReleaseReaderLock(const TReaderLock& lock) {
  if (!*lock.held) return;
  const bool released = indexFile_->ReadUnlock(*lock.indexSlot);
  *lock.held = false;
  if (!released) Raise(VTDB_UNLOCKFAILED);
}

bool TDataTable::ChangeLock() {
  return TakeReaderLock({&changeLocked_, &changeLockSlotIndex_});
}
void TDataTable::ChangeUnlock() {
  if (changeHolds_ > 0) return;
  ReleaseReaderLock({&changeLocked_, &changeLockSlotIndex_});
}
bool TDataTable::HoldChangeLock() {
  const bool changed = ChangeLock();
  ++changeHolds_;
  return changed;
}
void TDataTable::ReleaseChangeHold() {
  if (changeHolds_ == 0 || --changeHolds_ > 0) return;
  ChangeUnlock();
}
bool TDataTable::ReadLock() {
  return TakeReaderLock({&readLocked_, &readLockSlotIndex_});
}
void TDataTable::ReadUnlock() {
  ReleaseReaderLock({&readLocked_, &readLockSlotIndex_});
}

bool TDataTable::WriteLock() {
  if (writeLocked_ || LocksOff()) return false;
  // The transaction lock already owns the writer byte.
  bool tookByte = false;
  if (!transactionLocked_) {
    if (!dataFile_->WriteLock()) Raise(VTDB_LOCKTIMEOUT);
    tookByte = true;
  }
  // What was taken is given back before a failure is raised. The index
  // file's range alone stands for the BLOB file's too: every reader takes
  // an index slot (a reader that also takes a BLOB slot takes the index slot
  // first), and every writer takes the writer byte and this range, so the
  // BLOB file's range would exclude no one these do not already exclude.
  if (!indexFile_->WriteLock()) {
    if (tookByte) dataFile_->WriteUnlock();
    Raise(VTDB_LOCKTIMEOUT);
  }
  writeLocked_ = true;
  try {
    // A killed writer's journal is replayed before anything is written.
    const bool recovered = RecoverJournal(true);
    if (transactionLocked_) return false;
    return RefreshIfChanged() || recovered;
  } catch (...) {
    // Reading the changed headers failed: the locks go back, or every
    // writer of every process waits for them.
    try {
      WriteUnlock();
    } catch (...) {
    }
    throw;
  }
}

bool TDataTable::RowWriteLock() {
  // An exclusive table has no ranges to take; the mark alone keeps the
  // caches from writing a change before its flush.
  // The transaction's first row change takes the ranges (and so replays a
  // killed writer's journal); the writer byte it holds since then keeps
  // every other writer, and so every new journal, out.
  const bool marksOnly =
      (exclusive_ && !readOnlyAttribute_) || (transactionLocked_ && inTransaction_ && !LocksOff() && rowLockTaken_);
  if (writeLocked_ || Remote() || !marksOnly) {
    const bool changed = WriteLock();
    if (transactionLocked_ && inTransaction_ && writeLocked_) rowLockTaken_ = true;
    return changed;
  }
  writeLocked_ = true;
  rowLockOnly_ = true;
  return false;
}

void TDataTable::WriteUnlock() {
  if (!writeLocked_) return;
  if (rowLockOnly_) {
    writeLocked_ = rowLockOnly_ = false;
    return;
  }
  // Every range is released even when one release fails: a range left held
  // stops every other writer.
  writeLocked_ = false;
  journal_.Unlocked();
  bool released = indexFile_->WriteUnlock();
  if (!transactionLocked_) released = dataFile_->WriteUnlock() && released;
  if (!released) Raise(VTDB_LOCKTIMEOUT);
}

void TDataTable::TransactionLock() {
  if (transactionLocked_ || readOnlyAttribute_) return;
  bool local = !Remote() && !exclusive_;
  if (local && !dataFile_->WriteLock()) Raise(VTDB_LOCKTIMEOUT);
  transactionLocked_ = true;
  rowLockTaken_ = false;
  if (local) RefreshIfChanged();
}

void TDataTable::TransactionUnlock() {
  if (!transactionLocked_) return;
  // A row change's lock without ranges ends with the transaction.
  if (rowLockOnly_) writeLocked_ = rowLockOnly_ = false;
  if (!Remote() && !exclusive_ && !dataFile_->WriteUnlock()) Raise(VTDB_LOCKTIMEOUT);
  transactionLocked_ = false;
  if (!exclusive_) UnlockRecords(true);
}

bool TDataTable::StoredCountsSame() {
  return indexFile_->StoredCount() == TStoredCount::kSame && dataFile_->StoredCount() == TStoredCount::kSame &&
         (!BlobsTakePart() || blobFile_->StoredCount() == TStoredCount::kSame);
}

bool TDataTable::RefreshIfChanged() {
  bool changed = false;
  if (indexFile_->HeaderChanged()) {
    indexFile_->DropPages(false);
    dataFile_->ReadHeader();
    dataFile_->DropCache();
    changed = true;
  } else if (dataFile_->HeaderChanged()) {
    dataFile_->DropCache();
    changed = true;
  }
  if (BlobsTakePart() && blobFile_->HeaderChanged()) {
    blobFile_->DropCache();
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Buffers and transactions

void TDataTable::FlushBuffers(bool release, bool dataChanged, bool indexChanged, bool blobChanged, bool forceFlush) {
  bool blobs = blobFile_->open;
  if (inTransaction_) {
    if (dataChanged && dataFile_->open) dataFile_->MarkHeaderChanged();
    if (indexChanged && indexFile_->open) indexFile_->MarkHeaderChanged();
    if (blobChanged && blobs) blobFile_->MarkHeaderChanged();
    return;
  }
  const bool osFlush = forceFlush || Session().ForceBufferFlush();
  if (!JournalsWrites()) return WriteFlushes(release, dataChanged, indexChanged, blobChanged, osFlush);
  // A large group goes to the journal in pieces as it is captured, so that
  // its bytes are not held twice (caches and capture) in memory whole.
  journal_.Begin();
  journal_.SetSole(exclusive_);
  // One capture serves every flush of the table, so that its room is
  // reused; a group that failed half-way is let go first.
  TWriteCapture& capture = capture_;
  capture.Clear();
  capture.SetSpill(TTableJournal::PieceBytes(),
                   [this](const std::vector<TCapturedWrite>& writes) { journal_.Spill(writes); });
  TFileHandler* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
  for (uint8_t i = 0; i < 3; ++i) {
    files[i]->capture = &capture;
    files[i]->captureId = i;
  }
  auto endCapture = [&] {
    for (TFileHandler* file : files) file->capture = nullptr;
  };
  try {
    WriteFlushes(false, dataChanged, indexChanged, blobChanged, false);
    endCapture();
  } catch (...) {
    // The buffers stay changed, to be written by the next flush.
    endCapture();
    capture.Clear();
    journal_.Abandon();
    throw;
  }
  journal_.Apply(capture.Writes(), files, 3, osFlush);
  capture.Clear();
  if (blobFile_->open) blobFile_->MarkFlushed();
  if (dataFile_->open) dataFile_->MarkFlushed();
  if (indexFile_->open) indexFile_->MarkFlushed();
  if (release) {
    if (blobFile_->open) blobFile_->TrimCache();
    if (dataFile_->open) dataFile_->TrimCache();
    if (indexFile_->open) indexFile_->TrimCache();
  } else if (blobFile_->open) {
    blobFile_->ShrinkCache();
  }
}

void TDataTable::WriteFlushes(bool release, bool dataChanged, bool indexChanged, bool blobChanged, bool osFlush) {
  const bool blobs = blobFile_->open;
  // BLOB blocks first, then the records that point at them, then the keys
  // that point at the records.
  if (blobs) {
    bool wrote = blobFile_->FlushBlocks();
    wrote = blobFile_->WriteHeader(blobChanged) || wrote;
    if (wrote && osFlush) blobFile_->TFileHandler::FlushBuffers();
    if (release) {
      blobFile_->TrimCache();
    } else if (!JournalsWrites()) {
      blobFile_->ShrinkCache();
    }
  }
  if (dataFile_->open) {
    bool wrote = dataFile_->FlushRecords();
    wrote = dataFile_->WriteHeader(dataChanged) || wrote;
    if (wrote && osFlush) dataFile_->TFileHandler::FlushBuffers();
    if (release) dataFile_->TrimCache();
  }
  if (indexFile_->open) {
    bool wrote = indexFile_->FlushPages(false);
    wrote = indexFile_->WriteHeader(indexChanged) || wrote;
    if (wrote && osFlush) indexFile_->TFileHandler::FlushBuffers();
    if (release) indexFile_->TrimCache();
  }
}

void TDataTable::DiscardBuffers(bool trim, bool reread) {
  if (dataFile_->open) {
    dataFile_->DropCache();
    if (trim) dataFile_->TrimCache();
    if (reread) dataFile_->ReadHeader();
  }
  if (indexFile_->open) {
    indexFile_->DropPages(false);
    if (trim) indexFile_->TrimCache();
    if (reread) indexFile_->ReadHeader();
  }
  if (blobFile_->open) {
    blobFile_->DropCache();
    if (trim) blobFile_->TrimCache();
    if (reread) blobFile_->ReadHeader();
  }
}

void TDataTable::StartTransaction() {
  if (readOnly_ || inTransaction_) return;
  if (!Remote()) {
    if (exclusive_) FlushBuffers(false, false, false, false, false);
    indexFile_->FlushPages(true);
  }
  inTransaction_ = true;
  TransactionLock();
}

void TDataTable::LockForCommit() {
  if (Remote() || readOnly_ || !inTransaction_) return;
  // The commit writes the files: it takes the ranges a row change left alone.
  if (rowLockOnly_) writeLocked_ = rowLockOnly_ = false;
  WriteLock();
}

void TDataTable::CommitBuffers(bool release, bool flush) {
  if (Remote() || readOnly_ || !inTransaction_) return;
  inTransaction_ = false;
  try {
    FlushBuffers(release, false, false, false, flush);
    indexFile_->FlushPages(true);
  } catch (...) {
    inTransaction_ = true;
    throw;
  }
  inTransaction_ = true;
}

void TDataTable::EndTransaction(bool final) {
  if (final) {
    if (!Remote()) WriteUnlock();
    TransactionUnlock();
    inTransaction_ = false;
    return;
  }
  inTransaction_ = false;
  transactionLocked_ = false;
  try {
    UnlockRecords(true);
  } catch (...) {
    inTransaction_ = transactionLocked_ = true;
    throw;
  }
  inTransaction_ = transactionLocked_ = true;
  if (!Remote()) WriteUnlock();
}

void TDataTable::Rollback() {
  if (!inTransaction_ || readOnly_) return;
  inTransaction_ = false;
  if (!Remote()) {
    DiscardBuffers(true, true);
    indexFile_->DropPages(true);
  }
  TransactionUnlock();
}

}  // namespace vt::tables
