// The record cache, the free-slot chain and the record locks of TDataFile.
#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "tables/expr/field_keys.h"
#include "tables/storage/data_file.h"
#include "tables/storage/storage_io.h"

namespace vt::tables {
namespace {

constexpr size_t kCapacityStep = 64;

}  // namespace

// ---------------------------------------------------------------------------
// The cache

// A clean image numbered n, not yet in the cache: a spare while the cache
// has room, else the least recently used clean, unpinned image.
std::unique_ptr<TRecord> TDataFile::ObtainEntry(int32_t n) {
  bool missing = false;
  // Changed images of an open transaction or of a write under way reach the
  // file only with the table's flush, all of that write's changes together.
  const bool mayFlush = !Owner().TransactionLocked() && !Owner().WriteLocked();
  std::unique_ptr<TRecord> record = cache_.Reclaim(
      mayFlush, [this] { FlushRecords(); }, kCapacityStep, missing);
  if (missing) RaiseError(VTDB_FILECORRUPT);
  if (!record) record = stack_.Pop();
  record->DataFile = this;
  record->SetSize(header_.RecordSize);
  record->RecordNumber = n;
  record->MarkClean();
  record->ClearPins();
  record->Clear(false);
  return record;
}

// ---------------------------------------------------------------------------
// Reading and writing records

bool TDataFile::GetRecord(TStorageCursor* cursor, int32_t n, TReadDirection direction, bool readAhead,
                          TRecord*& record) {
  return GetRecordRun(cursor, n, direction, readAhead ? recordsPerBuffer_ : 1, record);
}

bool TDataFile::GetRecordRun(TStorageCursor* cursor, int32_t n, TReadDirection direction, int32_t run,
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
    cache_.Insert(std::move(added));
    header_.NextRecordNumber += 1;
    header_.HeaderChanged = 1;
    return true;
  }
  // A slot beyond the end is no slot of this file.
  if (n > header_.NextRecordNumber) RaiseError(VTDB_FILECORRUPT);
  if (TRecord* hit = cache_.Find(n)) {
    cache_.MoveToNewest(hit);
    hit->Pin();
    record = hit;
    return true;
  }
  if (TakeFromReadAhead(n, record)) return true;
  if (cursor != nullptr && cursor->TableChanged()) return false;
  const int32_t available = direction == TReadDirection::kForward ? header_.NextRecordNumber - n : n;
  if (run > recordsPerBuffer_) {
    FillReadAhead(n, direction, std::min({run, ReadAheadSlots(), available}));
    if (TakeFromReadAhead(n, record)) return true;
  }
  const int32_t count = std::max(1, std::min({run, recordsPerBuffer_, available}));
  ReadRecords(n, count, direction);
  TRecord* read = cache_.Find(n);
  if (read == nullptr) RaiseError(VTDB_FILECORRUPT);
  cache_.MoveToNewest(read);
  read->Pin();
  record = read;
  return true;
}

bool TDataFile::ReadAheadRun(TStorageCursor* cursor, int32_t n, TReadDirection direction, int32_t run) {
  if (header_.RecordSize < kRecordFieldsOffset || run <= recordsPerBuffer_) return true;
  if (n < 1 || n >= header_.NextRecordNumber || IsCached(n)) return true;
  if (cursor != nullptr && cursor->TableChanged()) return false;
  const int32_t available = direction == TReadDirection::kForward ? header_.NextRecordNumber - n : n;
  FillReadAhead(n, direction, std::min({run, ReadAheadSlots(), available}));
  return true;
}

// The run is read as CopyRecords reads slots: nothing enters the cache, and
// a short read keeps the whole slots that came (a slot it misses is read
// by ReadRecords, which judges the short read).
void TDataFile::FillReadAhead(int32_t n, TReadDirection direction, int32_t count) {
  const size_t size = header_.RecordSize;
  if (count < 1 || size < kRecordFieldsOffset) return;
  const int32_t first = direction == TReadDirection::kForward ? n : n - count + 1;
  uint8_t* bytes = ahead_.Prepare(first, count);
  ++recordReads_;
  int64_t got;
  {
    TFileSection section(*this);
    Seek(0, SlotOffset(first));
    got = ReadBuffer(bytes, static_cast<int64_t>(size) * count, true);
  }
  const auto whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / static_cast<int64_t>(size));
  if (IsEncrypted()) {
    for (int32_t i = 0; i < whole; ++i) UnscrambleImage(bytes + static_cast<size_t>(i) * size, size);
  }
  ahead_.Hold(whole);
}

bool TDataFile::TakeFromReadAhead(int32_t n, TRecord*& record) {
  if (!ahead_.Holds(n)) return false;
  std::unique_ptr<TRecord> entry = ObtainEntry(n);
  // Making room may have flushed, which drops the run.
  const uint8_t* image = ahead_.Find(n);
  if (image == nullptr) {
    stack_.Push(entry);
    return false;
  }
  entry->LoadImage(image);
  entry->Pin();
  record = entry.get();
  cache_.Insert(std::move(entry));
  return true;
}

const uint8_t* TDataFile::ImageAtHand(int32_t n) const {
  if (const TRecord* record = cache_.Find(n)) {
    const bool whole = record->ImageSize >= header_.RecordSize && record->Image.size() >= header_.RecordSize;
    return whole ? record->Image.data() : nullptr;
  }
  return ahead_.Find(n);
}

size_t TDataFile::CopyReadAheadImage(int32_t n, uint8_t* out, size_t size) const {
  if (!ahead_.Holds(n) || cache_.Find(n) != nullptr) return 0;
  return CopyRunImage(n, out, size);
}

size_t TDataFile::CopyRunImage(int32_t n, uint8_t* out, size_t size) const {
  const uint8_t* image = ahead_.Find(n);
  if (image == nullptr || header_.RecordSize < kRecordFieldsOffset) return 0;
  const size_t length = std::min<size_t>(size, header_.RecordSize);
  std::memcpy(out, image, length);
  // As TRecord::LoadImage makes the image of a live record: it carries its
  // own slot number.
  if (image[kRecordDeletedOffset] == 0 && length >= kRecordNextFreeOffset + 4)
    platform::WriteLittleEndian32(out + kRecordNextFreeOffset, static_cast<uint32_t>(n));
  return length;
}

size_t TDataFile::CopyImageAtHand(int32_t n, uint8_t* out, size_t size) {
  if (header_.RecordSize < kRecordFieldsOffset) return 0;
  TRecord* hit = cache_.Find(n);
  if (hit == nullptr) return CopyRunImage(n, out, size);
  return CopyCachedImage(hit, n, out, size);
}

size_t TDataFile::CopyCachedImage(TRecord* hit, int32_t n, uint8_t* out, size_t size) {
  if (header_.RecordSize < kRecordFieldsOffset) return 0;
  // A slot outside the file is GetRecord's to judge.
  if (n <= 0 || n >= header_.NextRecordNumber) return 0;
  cache_.MoveToNewest(hit);
  const size_t length = std::min({hit->Image.size(), size_t{header_.RecordSize}, size});
  std::memcpy(out, hit->Image.data(), length);
  return length;
}

void TDataFile::WillWrite() {
  ahead_.Drop();
}

bool TDataFile::PrefetchRecords(TStorageCursor* cursor, const std::vector<int32_t>& wanted) {
  if (header_.RecordSize < kRecordFieldsOffset) return true;
  const size_t limit = std::max<size_t>(1, cache_.Capacity() / 4);
  std::vector<int32_t>& numbers = prefetchSlots_;
  numbers.clear();
  for (int32_t n : wanted) {
    if (numbers.size() == limit) break;
    if (n >= 1 && n < header_.NextRecordNumber && !IsCached(n)) numbers.push_back(n);
  }
  if (numbers.empty()) return true;
  if (cursor != nullptr && cursor->TableChanged()) return false;
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  // Runs of consecutive slots (a buffer's worth at most), each one piece of
  // a single batch of reads: scattered records cost one system call
  // together, not one each.
  const size_t size = header_.RecordSize;
  std::vector<TReadPiece>& pieces = prefetchPieces_;
  pieces.clear();
  size_t total = 0;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i + 1;
    while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1 && static_cast<int32_t>(j - i) < recordsPerBuffer_)
      ++j;
    TReadPiece& piece = pieces.emplace_back();
    piece.offset = SlotOffset(numbers[i]);
    piece.count = size * (j - i);
    total += piece.count;
    i = j;
  }
  if (pieces.size() == 1) {
    ReadRecords(numbers.front(), static_cast<int32_t>(pieces.front().count / size), TReadDirection::kForward);
    return true;
  }
  GrowIoBuffer(readBuffer_, total);
  size_t at = 0;
  for (TReadPiece& piece : pieces) {
    piece.buffer = readBuffer_.data() + at;
    at += piece.count;
  }
  // Every slot the batch read stays unwritten until all are merged (see
  // ReadRecords): the window spans them all.
  struct TWindow {
    TDataFile& file;
    ~TWindow() { file.windowOffset_ = file.windowLength_ = 0; }
  } window{*this};
  windowOffset_ = pieces.front().offset;
  windowLength_ = pieces.back().offset + static_cast<int64_t>(pieces.back().count) - windowOffset_;
  recordReads_ += static_cast<int64_t>(pieces.size());
  ReadPieces(pieces);
  for (const TReadPiece& piece : pieces) {
    const auto first = static_cast<int32_t>((piece.offset - DataOffset()) / static_cast<int64_t>(size)) + 1;
    MergeRecords(first, 0, static_cast<uint8_t*>(piece.buffer), piece.got, piece.count);
  }
  return true;
}

void TDataFile::CachedBlobHeads(const std::vector<int32_t>& numbers, std::vector<int32_t>& heads) {
  heads.clear();
  if (header_.BlobFieldCount == 0) return;
  // A BLOB field holds a has-value byte, then the first block's number.
  std::vector<size_t>& offsets = blobOffsets_;
  offsets.clear();
  // Only the type and offset of each definition are read: a walk that reads
  // memos asks at every batch, and a whole decode copies every text.
  for (const TDefinitionBlock& block : definitions_) {
    if (FieldDataTypeOf(block.data()) == kFieldTypeBlob) offsets.push_back(size_t{FieldOffsetOf(block.data())} + 1);
  }
  const size_t size = header_.RecordSize;
  for (int32_t n : numbers) {
    const uint8_t* image = ImageAtHand(n);
    if (image == nullptr || image[kRecordDeletedOffset] != 0) continue;
    for (size_t offset : offsets) {
      if (offset + 4 > size) continue;
      const auto first = static_cast<int32_t>(platform::ReadLittleEndian32(image + offset));
      if (first > 0) heads.push_back(first);
    }
  }
}

bool TDataFile::CopyRecords(TStorageCursor* cursor, int32_t first, int32_t count, std::vector<uint8_t>& images) {
  if (first <= 0 || count < 1 || int64_t{first} + count > header_.NextRecordNumber) RaiseError(VTDB_FILECORRUPT);
  if (header_.RecordSize < kRecordFieldsOffset) RaiseError(VTDB_HEADERCORRUPT);
  const size_t size = header_.RecordSize;
  const int32_t last = first + count - 1;
  images.resize(size * static_cast<size_t>(count));
  int32_t cached = 0;
  cache_.ForEachInRange(first, last, [&](const TRecord&) { ++cached; });
  int32_t whole = count;
  if (cached < count) {
    if (cursor != nullptr && cursor->TableChanged()) return false;
    ++recordReads_;
    int64_t got;
    {
      TFileSection section(*this);
      Seek(0, SlotOffset(first));
      got = ReadBuffer(images.data(), static_cast<int64_t>(images.size()), true);
    }
    // A short read is accepted as ReadRecords accepts it; the slots it
    // misses must then be cached.
    if (got < static_cast<int64_t>(images.size())) {
      bool accepted = (temporary || Owner().TransactionLocked() || Owner().Exclusive() || Owner().WriteLocked()) &&
                      Owner().Written();
      if (!accepted) RaiseError(VTDB_READERR);
    }
    whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / static_cast<int64_t>(size));
    for (int32_t i = 0; i < whole; ++i) {
      uint8_t* bytes = &images[static_cast<size_t>(i) * size];
      // As TRecord::Load makes an image of the bytes read.
      if (IsEncrypted()) UnscrambleImage(bytes, size);
      if (bytes[kRecordDeletedOffset] == 0)
        platform::WriteLittleEndian32(bytes + kRecordNextFreeOffset, static_cast<uint32_t>(first + i));
    }
  }
  int32_t covered = whole;
  cache_.ForEachInRange(first, last, [&](const TRecord& record) {
    const int32_t i = record.RecordNumber - first;
    std::memcpy(&images[static_cast<size_t>(i) * size], record.Image.data(), std::min<size_t>(size, record.ImageSize));
    if (i >= whole) ++covered;
  });
  if (covered < count) RaiseError(VTDB_FILECORRUPT);
  return true;
}

void TDataFile::ReleaseRecord(TRecord* record) {
  if (record != nullptr) record->Unpin();
}

void TDataFile::ReadRecords(int32_t n, int32_t k, TReadDirection direction) {
  ++recordReads_;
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
  MergeRecords(first, n, readBuffer_.data(), got, length);
}

void TDataFile::MergeRecords(int32_t first, int32_t asked, uint8_t* bytes, int64_t got, size_t length) {
  const size_t size = header_.RecordSize;
  if (got < static_cast<int64_t>(length)) {
    // Slots appended since the last flush may still live only in the cache:
    // of a temporary file, inside a transaction, and of a table open
    // exclusively or write-locked here, whose read-ahead may pass the slots
    // written so far (as the BLOB file's does).
    bool accepted =
        (temporary || Owner().TransactionLocked() || Owner().Exclusive() || Owner().WriteLocked()) && Owner().Written();
    if (!accepted) RaiseError(VTDB_READERR);
  }
  const int32_t whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / static_cast<int64_t>(size));
  // Merged in record order, so that each new entry lands at the end of the
  // sorted list. The asked record stays pinned meanwhile: a cache smaller
  // than the block must not evict it; the caller makes it the most recent.
  TRecord* pinned = nullptr;
  for (int32_t i = 0; i < whole; ++i) {
    int32_t number = first + i;
    uint8_t* image = bytes + static_cast<size_t>(i) * size;
    TRecord* merged = cache_.Find(number);
    if (merged != nullptr) {
      if (!merged->IsChanged() && merged->PinCount == 0) merged->Load(image);
      cache_.MoveToNewest(merged);
    } else {
      std::unique_ptr<TRecord> entry = ObtainEntry(number);
      entry->Load(image);
      merged = entry.get();
      cache_.Insert(std::move(entry));
    }
    if (number == asked) {
      pinned = merged;
      pinned->Pin();
    }
  }
  if (pinned != nullptr) pinned->Unpin();
}

bool TDataFile::FlushRecords() {
  if (capture == nullptr) cache_.BuffersCleaned();
  const size_t size = header_.RecordSize;
  // The records to write, in ascending order, and in `kept` what stays
  // changed once the writes are done: records not written now, and
  // captured records until MarkFlushed (or the next flush, should the
  // capture fail).
  // The lists' room serves every flush (a row written through flushes once
  // a row); it is taken out while in use.
  std::vector<TRecord*> records = std::move(flushList_);
  records.clear();
  std::vector<int32_t> kept = std::move(spareNumbers_);
  kept.clear();
  auto take = [&](TRecord& record) {
    const int64_t at = SlotOffset(record.RecordNumber);
    // Slots being read stay changed, so the stale read cannot overwrite them.
    const bool writable = record.PinCount == 0 &&
                          (at + static_cast<int64_t>(size) <= windowOffset_ || at >= windowOffset_ + windowLength_);
    if (!writable || capture != nullptr) kept.push_back(record.RecordNumber);
    return writable;
  };
  if (changedRecords_.size() * 4 < cache_.Count()) {
    std::sort(changedRecords_.begin(), changedRecords_.end());
    changedRecords_.erase(std::unique(changedRecords_.begin(), changedRecords_.end()), changedRecords_.end());
    for (int32_t number : changedRecords_) {
      TRecord* record = cache_.Find(number);
      if (record != nullptr && record->IsChanged() && take(*record)) records.push_back(record);
    }
  } else {
    // Most cached records are changed (a transaction's): a walk over the
    // cache costs less than looking up each noted one.
    records = cache_.SortedWhere([&](TRecord& record) { return record.IsChanged() && take(record); });
  }
  const bool wrote = TBufferCache<TRecord>::WriteRuns(records, [&](const std::vector<TRecord*>& run) {
    GrowIoBuffer(writeBuffer_, run.size() * size);
    {
      TFileSection section(*this);
      Seek(0, SlotOffset(run.front()->RecordNumber));
      WriteFilled(writeBuffer_.data(), static_cast<int64_t>(run.size() * size), [&](uint8_t* images) {
        for (size_t j = 0; j < run.size(); ++j) run[j]->Store(images + j * size);
      });
    }
    // Clean only once written: a failed write keeps the images to retry.
    // Captured writes are written later; MarkFlushed cleans them then.
    if (capture == nullptr) {
      for (TRecord* record : run) record->MarkClean();
    } else {
      for (TRecord* record : run) capturedRecords_.push_back(record->RecordNumber);
    }
    Owner().MarkWritten();
  });
  changedRecords_.swap(kept);
  sweepAt_ = std::max<size_t>(kSweepMinimum, changedRecords_.size() * 2);
  flushList_ = std::move(records);
  spareNumbers_ = std::move(kept);
  return wrote;
}

void TDataFile::NoteChangedRecord(int32_t number) {
  changedRecords_.push_back(number);
  if (changedRecords_.size() < sweepAt_) return;
  // Without repeats the list holds no more than the cache (a transaction's
  // records all stay cached and changed): only a longer one is swept.
  if (changedRecords_.size() <= cache_.Count()) {
    sweepAt_ = std::max(sweepAt_, 2 * cache_.Count());
    return;
  }
  SweepChangedRecords();
}

void TDataFile::SweepChangedRecords() {
  std::erase_if(changedRecords_, [this](int32_t number) {
    const TRecord* record = cache_.Find(number);
    return record == nullptr || !record->IsChanged();
  });
  // Records written early by a full cache and changed again are noted
  // again: a sweep keeps the list near the count of changed records.
  sweepAt_ = std::max<size_t>(kSweepMinimum, changedRecords_.size() * 2);
}

void TDataFile::MarkFlushed() {
  // The records the captured flushes wrote, found by number instead of by a
  // walk over the whole cache. Nothing changes a record between its capture
  // and this call, so every changed, unpinned record of the list was captured.
  for (int32_t number : capturedRecords_) {
    TRecord* record = cache_.Find(number);
    if (record != nullptr && record->IsChanged() && record->PinCount == 0) record->MarkClean();
  }
  capturedRecords_.clear();
  cache_.BuffersCleaned();
  header_.HeaderChanged = 0;
}

void TDataFile::DropCache() {
  capturedRecords_.clear();
  changedRecords_.clear();
  sweepAt_ = kSweepMinimum;
  ahead_.Drop();
  cache_.Clear([this](std::unique_ptr<TRecord>& record) { stack_.Push(record); });
}

void TDataFile::TrimCache() {
  bool sound = cache_.TrimTo(
      CacheLimit(), [this] { FlushRecords(); }, [this](std::unique_ptr<TRecord>& record) { stack_.Push(record); });
  if (!sound) RaiseError(VTDB_FILECORRUPT);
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
