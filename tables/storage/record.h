// A record image of a table's data file as it is held in memory, and the
// stack of spare images that the data file recycles.
//
// Image layout (RecordSize bytes):
//   0     Deleted       1 = free slot
//   1-4   NextFree      int32: the next free slot while free, else the
//                       slot's own number
//   5-8   AutoIncValue  int32
//   9..   the fields, each a has-value byte and its data at its Offset
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vt::tables {

class TDataFile;

inline constexpr size_t kRecordDeletedOffset = 0;
inline constexpr size_t kRecordNextFreeOffset = 1;
inline constexpr size_t kRecordAutoIncOffset = 5;
inline constexpr size_t kRecordFieldsOffset = 9;

// One record image. The data file owns it; a cursor borrows it pinned, and
// a pinned image is never evicted, re-used or written by the file's flush.
// Not thread-safe: its table's callers serialise access.
class TRecord {
 public:
  // Empty (number 0, unchanged, no pins, no links), sized to the file's
  // RecordSize.
  explicit TRecord(TDataFile* dataFile);
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;

  // Grows the image (steps of 64 bytes, new bytes zero, never shrunk) and
  // sets ImageSize when it differs.
  void SetSize(uint16_t size);
  void SetSortKeySize(uint16_t size);
  // Zero-fills the image; NextFree := RecordNumber; with `newAutoInc` the
  // image takes the file's next auto-increment value. Leaves Changed.
  void Clear(bool newAutoInc);
  // Takes ImageSize bytes from a slot read from the file (unscrambling them
  // in place first when the table is encrypted); a live slot's NextFree
  // becomes its RecordNumber whatever the file held. Leaves Changed.
  void Load(uint8_t* bytes);
  // The same from an image already unscrambled.
  void LoadImage(const uint8_t* image);
  // Copies the image out as it is stored (scrambled when encrypted).
  void Store(uint8_t* destination) const;

  uint8_t IsDeleted() const { return Image[kRecordDeletedOffset]; }
  void SetDeleted(uint8_t value);
  // The next free slot while the slot is deleted, else 0.
  int32_t GetNextFree() const;
  void SetNextFree(int32_t recordNumber);
  int32_t GetAutoIncValue() const;
  void SetAutoIncValue(int32_t value);
  // A live slot's NextFree follows the number; Changed is left alone.
  void SetRecordNumber(int32_t number);
  // Copies file, changed mark, number and the common image bytes.
  void Assign(const TRecord& other);
  bool SameAs(const uint8_t* bytes) const;
  // Copies the field bytes (9 to ImageSize - 1) of another image.
  void SetFieldData(const TRecord& other);
  uint8_t* GetImage() { return Image.data(); }
  uint8_t* GetSortKey() { return SortKey.data(); }

  void Pin() { ++PinCount; }
  void Unpin() {
    if (PinCount > 0) --PinCount;
  }
  void ClearPins() { PinCount = 0; }

  // Whether the image differs from its slot in the file. A record marked
  // changed is noted with its data file, whose flush then writes the noted
  // records instead of looking at every cached one.
  bool IsChanged() const { return changed_; }
  void MarkChanged();
  void MarkClean() { changed_ = false; }

  TDataFile* DataFile;
  uint16_t PinCount = 0;
  int32_t RecordNumber = 0;
  std::vector<uint8_t> Image;
  uint16_t ImageSize = 0;
  TRecord* Newer = nullptr;  // most-recently-used chain of the data file
  TRecord* Older = nullptr;
  // The record's key while the physical sort runs: per sort field its flag
  // byte and key form, then the AutoIncValue tail.
  std::vector<uint8_t> SortKey;
  uint16_t SortKeySize = 0;
  int32_t RunIndex = 0;

 private:
  bool changed_ = false;
};

// The number that orders the data file's record lists.
inline int32_t BufferNumber(const TRecord& record) {
  return record.RecordNumber;
}

// Whether the data file must write the image before re-using it.
inline bool BufferDirty(const TRecord& record) {
  return record.IsChanged();
}

// Spare images kept for re-use: 64, or as many as 1 MiB holds. A commit
// trims the images a transaction cached, and the next transaction needs as
// many again: keeping them saves a free and an allocation of the image and
// its buffer, for memory the transaction held already.
class TRecordStack {
 public:
  static constexpr size_t kCapacity = 64;
  static constexpr size_t kSpareBytes = size_t{1} << 20;

  explicit TRecordStack(TDataFile* dataFile) : dataFile_(dataFile) {}
  TRecordStack(const TRecordStack&) = delete;
  TRecordStack& operator=(const TRecordStack&) = delete;

  // The last spare, cleared and unpinned, or a new image.
  std::unique_ptr<TRecord> Pop();
  // Keeps the image while fewer than the stack's bound are held, else
  // destroys it; the caller's pointer is emptied either way.
  void Push(std::unique_ptr<TRecord>& record);
  // Destroys every spare, the last first.
  void Clear() {
    while (!spares_.empty()) spares_.pop_back();
  }
  size_t Count() const { return spares_.size(); }

 private:
  TDataFile* dataFile_;
  std::vector<std::unique_ptr<TRecord>> spares_;
};

}  // namespace vt::tables
