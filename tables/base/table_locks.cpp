/*
 * Lays the table layer's locks on byte ranges and turns refusals into engine errors that name the
 * table. Each lock function gives RetryLock a closure that makes one attempt, and raises once the
 * rule allows no more; the unlock functions try just once. Nothing here records what is held, so
 * the caller must release exactly what it locked.
 */
#include "tables/base/table_locks.h"

#include "platform/byte_range_lock.h"
#include "tables/errors/engine_error.h"

namespace vt::tables {
namespace {

[[noreturn]] void Raise(TErrorCode code, const TLockOwner& owner) {
  RaiseEngineError(code, "", "", owner.databaseName, owner.tableName);
}

}  // namespace

bool TDiskLockableFile::LockRange(uint64_t offset, uint64_t length) {
  return platform::LockFile(file_, offset, length);
}

bool TDiskLockableFile::UnlockRange(uint64_t offset, uint64_t length) {
  return platform::UnlockFile(file_, offset, length);
}

void LockRecord(TLockableFile& dataFile, uint32_t recordNumber, const TLockRetryRule& rule, const TLockOwner& owner,
                const std::function<void()>& beforeRetry) {
  uint64_t offset = RecordLockOffset(recordNumber);
  // Returning normally means that the record's byte is held; a refusal leaves only as an
  // exception, so there is no result to check.
  if (!RetryLock(
          rule, [&] { return dataFile.LockRange(offset, 1); }, beforeRetry)) {
    Raise(VTDB_RECLOCKFAILED, owner);
  }
}

void UnlockRecord(TLockableFile& dataFile, uint32_t recordNumber, const TLockOwner& owner) {
  if (!dataFile.UnlockRange(RecordLockOffset(recordNumber), 1)) Raise(VTDB_UNLOCKFAILED, owner);
}

void LockTableByte(TLockableFile& dataFile, const TLockOwner& owner, const TLockRetryRule& rule) {
  if (!RetryLock(rule, [&] { return dataFile.LockRange(kTableLockOffset, 1); })) {
    Raise(VTDB_LOCKTIMEOUT, owner);
  }
}

void UnlockTableByte(TLockableFile& dataFile, const TLockOwner& owner) {
  if (!dataFile.UnlockRange(kTableLockOffset, 1)) Raise(VTDB_LOCKTIMEOUT, owner);
}

void LockWriterRange(TLockableFile& file, const TLockOwner& owner, const TLockRetryRule& rule) {
  if (!RetryLock(rule, [&] { return file.LockRange(kWriterRangeOffset, kWriterRangeLength); })) {
    Raise(VTDB_LOCKTIMEOUT, owner);
  }
}

void UnlockWriterRange(TLockableFile& file, const TLockOwner& owner) {
  // Raises the same code as a failed lock, so a handler cannot tell the two apart by the code.
  if (!file.UnlockRange(kWriterRangeOffset, kWriterRangeLength)) Raise(VTDB_LOCKTIMEOUT, owner);
}

uint16_t LockReaderSlot(TLockableFile& file, const TLockOwner& owner, const TLockRetryRule& rule) {
  uint16_t slot = 0;
  bool granted = RetryLock(rule, [&] {
    // Drawn inside the attempt, so a slot that another reader holds is not simply tried again. The
    // variable keeps the last draw, which is the granted one when RetryLock succeeds.
    slot = DrawReaderSlot();
    return file.LockRange(ReaderSlotOffset(slot), 1);
  });
  if (!granted) Raise(VTDB_LOCKTIMEOUT, owner);
  return slot;
}

void UnlockReaderSlot(TLockableFile& file, uint16_t slot, const TLockOwner& owner) {
  if (!file.UnlockRange(ReaderSlotOffset(slot), 1)) Raise(VTDB_UNLOCKFAILED, owner);
}

}  // namespace vt::tables
