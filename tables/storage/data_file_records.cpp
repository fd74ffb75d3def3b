// The record cache, the free-slot chain and the record locks of TDataFile.
#include <algorithm>
#include <cstring>

#include "tables/expr/field_keys.h"
#include "tables/storage/data_file.h"
#include "tables/storage/storage_io.h"

namespace vt::tables {
namespace {

constexpr size_t kRecentTries = 4;
constexpr size_t kCapacityStep = 64;

}  // namespace

// ---------------------------------------------------------------------------
// The most-recently-used chain and the sorted list

void TDataFile::LinkNewest(TRecord* record) {
  record->Older = newest_;
  record->Newer = nullptr;
  if (newest_ != nullptr) newest_->Newer = record;
  newest_ = record;
  if (oldest_ == nullptr) oldest_ = record;
}

void TDataFile::Unlink(TRecord* record) {
  if (record->Newer != nullptr) record->Newer->Older = record->Older;
  if (record->Older != nullptr) record->Older->Newer = record->Newer;
  if (newest_ == record) newest_ = record->Older;
  if (oldest_ == record) oldest_ = record->Newer;
  record->Newer = nullptr;
  record->Older = nullptr;
}

void TDataFile::MoveToNewest(TRecord* record) {
  if (newest_ == record) return;
  Unlink(record);
  LinkNewest(record);
}

size_t TDataFile::SortedPosition(int32_t n) const {
  // Slots read in order sit at their distance from the lowest cached one.
  if (!cache_.empty()) {
    int64_t guess = int64_t{n} - cache_.front()->RecordNumber;
    if (guess >= 0 && guess < static_cast<int64_t>(cache_.size()) &&
        cache_[static_cast<size_t>(guess)]->RecordNumber == n) {
      return static_cast<size_t>(guess);
    }
  }
  auto at =
      std::lower_bound(cache_.begin(), cache_.end(), n, [](const std::unique_ptr<TRecord>& cached, int32_t number) {
        return CompareBufferNumber(cached.get(), number) < 0;
      });
  return static_cast<size_t>(at - cache_.begin());
}

TRecord* TDataFile::FindCached(int32_t n) {
  TRecord* recent = newest_;
  for (size_t i = 0; i < kRecentTries && recent != nullptr; ++i, recent = recent->Older) {
    if (recent->RecordNumber == n) return recent;
  }
  size_t at = SortedPosition(n);
  return at < cache_.size() && cache_[at]->RecordNumber == n ? cache_[at].get() : nullptr;
}

void TDataFile::InsertCached(std::unique_ptr<TRecord> record) {
  TRecord* raw = record.get();
  cache_.insert(cache_.begin() + static_cast<std::ptrdiff_t>(SortedPosition(raw->RecordNumber)), std::move(record));
  LinkNewest(raw);
}

std::unique_ptr<TRecord> TDataFile::TakeFromCache(TRecord* record) {
  size_t at = SortedPosition(record->RecordNumber);
  if (at >= cache_.size() || cache_[at].get() != record) RaiseError(VTDB_FILECORRUPT);
  std::unique_ptr<TRecord> taken = std::move(cache_[at]);
  cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(at));
  Unlink(record);
  return taken;
}

TRecord* TDataFile::Evictable() {
  for (TRecord* record = oldest_; record != nullptr; record = record->Newer) {
    if (!record->Changed && record->PinCount == 0) return record;
  }
  return nullptr;
}

// A clean image numbered n, not yet in the cache: a spare while the cache
// has room, else the least recently used clean, unpinned image.
std::unique_ptr<TRecord> TDataFile::ObtainEntry(int32_t n) {
  std::unique_ptr<TRecord> record;
  if (cache_.size() >= capacity_) {
    TRecord* victim = Evictable();
    if (victim == nullptr && !Owner().TransactionLocked()) {
      FlushRecords();
      victim = Evictable();
    }
    if (victim != nullptr) {
      record = TakeFromCache(victim);
    } else {
      capacity_ += kCapacityStep;
    }
  }
  if (!record) record = stack_.Pop();
  record->DataFile = this;
  record->SetSize(header_.RecordSize);
  record->RecordNumber = n;
  record->Changed = false;
  record->ClearPins();
  record->Clear(false);
  return record;
}

// ---------------------------------------------------------------------------
// Reading and writing records

bool TDataFile::GetRecord(TStorageCursor* cursor, int32_t n, TReadDirection direction, bool readAhead,
                          TRecord*& record) {
  record = nullptr;
  if (n <= 0) RaiseError(VTDB_FILECORRUPT);
  if (header_.RecordSize < kRecordFieldsOffset) RaiseError(VTDB_HEADERCORRUPT);
  if (n == header_.NextRecordNumber) {
    if (n > kMaxRecordSlots || DataOffset() + int64_t{n} * header_.RecordSize > kMaxTableFileBytes) {
      RaiseError(VTDB_TABLEFULL);
    }
    std::unique_ptr<TRecord> added = ObtainEntry(n);
    added->Pin();
    record = added.get();
    InsertCached(std::move(added));
    header_.NextRecordNumber += 1;
    header_.HeaderChanged = 1;
    return true;
  }
  // A slot beyond the end is no slot of this file.
  if (n > header_.NextRecordNumber) RaiseError(VTDB_FILECORRUPT);
  if (TRecord* hit = FindCached(n)) {
    MoveToNewest(hit);
    hit->Pin();
    record = hit;
    return true;
  }
  if (!Owner().Settings().strictChangeDetection && cursor != nullptr && cursor->TableChanged()) return false;
  int32_t count = 1;
  if (readAhead) {
    int32_t available = direction == TReadDirection::kForward ? header_.NextRecordNumber - n : n;
    count = std::min(recordsPerBuffer_, available);
  }
  ReadRecords(n, count, direction);
  TRecord* read = FindCached(n);
  if (read == nullptr) RaiseError(VTDB_FILECORRUPT);
  MoveToNewest(read);
  read->Pin();
  record = read;
  return true;
}

void TDataFile::ReleaseRecord(TRecord* record) {
  if (record != nullptr) record->Unpin();
}

void TDataFile::ReadRecords(int32_t n, int32_t k, TReadDirection direction) {
  const size_t size = header_.RecordSize;
  const int32_t first = direction == TReadDirection::kForward ? n : n - k + 1;
  const int64_t offset = SlotOffset(first);
  const size_t length = size * static_cast<size_t>(k);
  GrowIoBuffer(readBuffer_, length);
  struct TWindow {
    TDataFile& file;
    ~TWindow() { file.windowOffset_ = file.windowLength_ = 0; }
  } window{*this};
  windowOffset_ = offset;
  windowLength_ = static_cast<int64_t>(length);
  int64_t got;
  {
    TFileSection section(*this);
    Seek(0, offset);
    got = ReadBuffer(readBuffer_.data(), static_cast<int64_t>(length), true);
  }
  if (got < static_cast<int64_t>(length)) {
    // Slots appended since the last flush may still live only in the cache.
    bool accepted = (temporary || Owner().TransactionLocked()) && Owner().Written();
    if (!accepted) RaiseError(VTDB_READERR);
  }
  const int32_t whole = static_cast<int32_t>(got / static_cast<int64_t>(size));
  // Merged in record order, so that each new entry lands at the end of the
  // sorted list. The asked record stays pinned meanwhile: a cache smaller
  // than the block must not evict it; the caller makes it the most recent.
  TRecord* asked = nullptr;
  for (int32_t i = 0; i < whole; ++i) {
    int32_t number = first + i;
    uint8_t* bytes = &readBuffer_[static_cast<size_t>(i) * size];
    TRecord* merged = FindCached(number);
    if (merged != nullptr) {
      if (!merged->Changed && merged->PinCount == 0) merged->Load(bytes);
      MoveToNewest(merged);
    } else {
      std::unique_ptr<TRecord> entry = ObtainEntry(number);
      entry->Load(bytes);
      merged = entry.get();
      InsertCached(std::move(entry));
    }
    if (number == n) {
      asked = merged;
      asked->Pin();
    }
  }
  if (asked != nullptr) asked->Unpin();
}

bool TDataFile::FlushRecords() {
  const size_t size = header_.RecordSize;
  bool wrote = false;
  size_t i = 0;
  auto writable = [&](const TRecord& record) {
    if (!record.Changed || record.PinCount != 0) return false;
    int64_t at = SlotOffset(record.RecordNumber);
    return at + static_cast<int64_t>(size) <= windowOffset_ || at >= windowOffset_ + windowLength_;
  };
  while (i < cache_.size()) {
    if (!writable(*cache_[i])) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < cache_.size() && writable(*cache_[end]) &&
           cache_[end]->RecordNumber == cache_[end - 1]->RecordNumber + 1) {
      ++end;
    }
    GrowIoBuffer(writeBuffer_, (end - i) * size);
    for (size_t j = i; j < end; ++j) cache_[j]->Store(&writeBuffer_[(j - i) * size]);
    {
      TFileSection section(*this);
      Seek(0, SlotOffset(cache_[i]->RecordNumber));
      WriteBuffer(writeBuffer_.data(), static_cast<int64_t>((end - i) * size));
    }
    // Clean only once written: a failed write keeps the images to retry.
    for (size_t j = i; j < end; ++j) cache_[j]->Changed = false;
    Owner().MarkWritten();
    wrote = true;
    i = end;
  }
  return wrote;
}

void TDataFile::DropCache() {
  for (std::unique_ptr<TRecord>& record : cache_) stack_.Push(record);
  cache_.clear();
  newest_ = oldest_ = nullptr;
}

void TDataFile::TrimCache() {
  const TStorageSettings& settings = Owner().Settings();
  size_t limit = settings.dataBufferCount;
  if (header_.RecordSize != 0) limit = std::min<size_t>(settings.dataBufferMemory / header_.RecordSize, limit);
  while (cache_.size() > limit) {
    TRecord* victim = Evictable();
    if (victim == nullptr) {
      FlushRecords();
      victim = Evictable();
      if (victim == nullptr) break;
    }
    std::unique_ptr<TRecord> taken = TakeFromCache(victim);
    stack_.Push(taken);
  }
  capacity_ = std::max(cache_.size(), std::max<size_t>(limit, 1));
}

// ---------------------------------------------------------------------------
// Free slots

int32_t TDataFile::NextAllocation() const {
  if (header_.FirstFreeRecord != 0 && !Owner().InternalPrimary()) return header_.FirstFreeRecord;
  return header_.NextRecordNumber;
}

TRecord* TDataFile::AllocateRecord(TStorageCursor* cursor) {
  const int32_t n = NextAllocation();
  const bool fromChain = n != header_.NextRecordNumber;
  // A chain head outside the slots would read past the end or append.
  if (fromChain && (n < 1 || n >= header_.NextRecordNumber)) RaiseError(VTDB_FILECORRUPT);
  TRecord* record = nullptr;
  if (!GetRecord(cursor, n, TReadDirection::kForward, false, record)) return nullptr;
  if (record->IsDeleted() != 0) {
    SetFirstFree(record->GetNextFree());
  } else if (fromChain) {
    // A live record at the head of the free chain: handing it out would
    // overwrite its data.
    ReleaseRecord(record);
    RaiseError(VTDB_FILECORRUPT);
  } else {
    SetFirstFree(0);
  }
  return record;
}

void TDataFile::FreeRecord(TRecord* record) {
  record->SetDeleted(1);
  int32_t next = NextAllocation();
  record->SetNextFree(next == header_.NextRecordNumber ? 0 : next);
  header_.FirstFreeRecord = record->RecordNumber;
  header_.HeaderChanged = 1;
}

void TDataFile::SetFirstFree(int32_t recordNumber) {
  if (header_.FirstFreeRecord == recordNumber) return;
  header_.FirstFreeRecord = recordNumber;
  header_.HeaderChanged = 1;
}

// ---------------------------------------------------------------------------
// Locks

bool TDataFile::WriteLock() {
  return RetryLock(Owner().Settings().fileLockRule,
                   [&] { return LockRange(true, static_cast<int64_t>(kTableLockOffset), 1); });
}

bool TDataFile::WriteUnlock() {
  return LockRange(false, static_cast<int64_t>(kTableLockOffset), 1);
}

bool TDataFile::LockRecord(int32_t n) {
  if (n < 1) return false;
  if (!LockRange(true, static_cast<int64_t>(RecordLockOffset(static_cast<uint32_t>(n))), 1)) return false;
  lockedRecords_.insert(n);
  return true;
}

bool TDataFile::UnlockRecord(int32_t n) {
  if (n < 1) return false;
  if (!LockRange(false, static_cast<int64_t>(RecordLockOffset(static_cast<uint32_t>(n))), 1)) return false;
  lockedRecords_.erase(n);
  return true;
}

// Unlocks exactly the ranges that were locked: one wide unlock over all
// record bytes would match no lock and free nothing.
bool TDataFile::UnlockAllRecords() {
  bool all = true;
  for (auto it = lockedRecords_.begin(); it != lockedRecords_.end();) {
    if (LockRange(false, static_cast<int64_t>(RecordLockOffset(static_cast<uint32_t>(*it))), 1)) {
      it = lockedRecords_.erase(it);
    } else {
      all = false;
      ++it;
    }
  }
  return all;
}

}  // namespace vt::tables
