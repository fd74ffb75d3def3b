// The table layer's locks between processes, laid over the data, index and
// BLOB files by the lock map (tables/base/lock_map.h), with the retries and
// engine errors that go with each kind.
//
// The operating system refuses a range that overlaps a locked one whoever
// asks, also through the same handle, so two cursors of one process exclude
// each other just as two processes do. Which locks a table holds is the
// caller's bookkeeping. Thread-safe as far as the file is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tables/base/lock_map.h"

namespace vt::platform {
class TFile;
}

namespace vt::tables {

// Something whose byte ranges can be locked: a file on disk, or (in the file
// layer) an in-memory file with its own lock list. Lock and unlock do not
// wait and report success.
class TLockableFile {
 public:
  virtual ~TLockableFile() = default;
  virtual bool LockRange(uint64_t offset, uint64_t length) = 0;
  virtual bool UnlockRange(uint64_t offset, uint64_t length) = 0;
};

// Locks through an open platform file.
class TDiskLockableFile : public TLockableFile {
 public:
  explicit TDiskLockableFile(platform::TFile& file) : file_(file) {}
  bool LockRange(uint64_t offset, uint64_t length) override;
  bool UnlockRange(uint64_t offset, uint64_t length) override;

 private:
  platform::TFile& file_;
};

// Names the table in the engine errors that a failed lock raises.
struct TLockOwner {
  std::string_view databaseName;
  std::string_view tableName;
};

// Record N's byte in the data file, tried under `rule` (RecordLockRule of
// the session's settings); `beforeRetry` runs before each retry (the table
// layer releases its reader slots there). Raises VTDB_RECLOCKFAILED.
void LockRecord(TLockableFile& dataFile, uint32_t recordNumber, const TLockRetryRule& rule, const TLockOwner& owner,
                const std::function<void()>& beforeRetry = {});
// Raises VTDB_UNLOCKFAILED.
void UnlockRecord(TLockableFile& dataFile, uint32_t recordNumber, const TLockOwner& owner);

// The data file's table byte (the table lock, and a writer's share of the
// data file). Tried under kFileLockRule; raises VTDB_LOCKTIMEOUT.
void LockTableByte(TLockableFile& dataFile, const TLockOwner& owner, const TLockRetryRule& rule = kFileLockRule);
void UnlockTableByte(TLockableFile& dataFile, const TLockOwner& owner);

// The writer range of an index or BLOB file: excludes readers and other
// writers. Raises VTDB_LOCKTIMEOUT on failure to lock or unlock.
void LockWriterRange(TLockableFile& file, const TLockOwner& owner, const TLockRetryRule& rule = kFileLockRule);
void UnlockWriterRange(TLockableFile& file, const TLockOwner& owner);

// A reader slot of an index or BLOB file, drawing a new slot before each
// attempt; returns the slot, which the release needs. Raises VTDB_LOCKTIMEOUT;
// the release raises VTDB_UNLOCKFAILED.
uint16_t LockReaderSlot(TLockableFile& file, const TLockOwner& owner, const TLockRetryRule& rule = kFileLockRule);
void UnlockReaderSlot(TLockableFile& file, uint16_t slot, const TLockOwner& owner);

}  // namespace vt::tables
