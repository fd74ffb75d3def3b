// One cached block of a BLOB file, and the stack of spare blocks.
//
// Block image (B bytes, little-endian), the one place that reads and writes it:
//   0   int32   previous block of the same BLOB (0 in the first)
//   4   int32   next block of the BLOB (0 in the last); in a free block the
//               next free block (0 at the end of the free chain)
//   8   uint16  data bytes used in this block
//   10  int32   owner: the sequence number of the BLOB
//   14  int32   total length of the BLOB, in its first block; else 0
//   18  B - 18  data
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/byte_order.h"

namespace vt::tables {

class TBlobFile;

inline constexpr size_t kBlockHeaderSize = 18;
// Where the header's fields lie in a block image.
inline constexpr size_t kBlockPreviousAt = 0;
inline constexpr size_t kBlockNextAt = 4;
inline constexpr size_t kBlockUsedAt = 8;
inline constexpr size_t kBlockOwnerAt = 10;
inline constexpr size_t kBlockTotalLengthAt = 14;

// A cached block. Its BLOB file owns it; callers borrow it pinned, and a
// pinned or dirty block is never evicted. Not thread-safe.
class TBlock {
 public:
  explicit TBlock(TBlobFile* file);
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;

  // Takes an 18 + capacity byte image; clean afterwards.
  void Unpack(const uint8_t* image);
  // Writes the fields into the 18-byte header and copies header and data
  // out; clean afterwards.
  void Pack(uint8_t* image);
  // Zero header, data and fields; clean.
  void Reset();
  // Bytes copied; raises 10029 when the range lies beyond the block's data.
  int ReadData(int offset, int count, uint8_t* destination) const;
  int WriteData(int offset, int count, const uint8_t* source);
  // Each marks the block dirty only when the value changes.
  void SetTotalLength(int32_t value);
  void SetOwner(int32_t value);
  void SetPrevious(int32_t value);
  void SetNext(int32_t value);
  void SetUsed(uint16_t value);
  void Pin() { ++PinCount; }
  void Unpin() {
    if (PinCount > 0) --PinCount;
  }
  void ClearPins() { PinCount = 0; }
  // Every change of a block goes through here: the file's flush writes the
  // blocks it was told of, not every cached one.
  void MarkDirty() {
    if (!Dirty) NoteDirty();
  }
  // Sizes the data buffer to the file's capacity.
  void Resize();

  TBlobFile* File;
  bool Dirty = false;
  uint16_t PinCount = 0;
  int32_t BlockNumber = 0;
  std::array<uint8_t, kBlockHeaderSize> HeaderImage{};
  std::vector<uint8_t> Data;
  uint16_t Used = 0;
  int32_t Owner = 0;
  int32_t TotalLength = 0;
  int32_t Previous = 0;
  int32_t Next = 0;
  TBlock* Newer = nullptr;  // most-recently-used chain of the file
  TBlock* Older = nullptr;

 private:
  void NoteDirty();
};

// What a reader needs of a block, from a cached block or straight from a
// block image (unscrambled) that never entered the cache.
struct TBlockView {
  static TBlockView Of(const TBlock& block);
  // Inline: a chain walk parses every block it reads in place.
  static TBlockView OfImage(const uint8_t* image, size_t blockSize) {
    TBlockView view;
    view.Next = static_cast<int32_t>(platform::ReadLittleEndian32(image + kBlockNextAt));
    view.Used = static_cast<uint16_t>(platform::ReadLittleEndian16(image + kBlockUsedAt));
    view.Owner = static_cast<int32_t>(platform::ReadLittleEndian32(image + kBlockOwnerAt));
    view.TotalLength = static_cast<int32_t>(platform::ReadLittleEndian32(image + kBlockTotalLengthAt));
    view.Data = image + kBlockHeaderSize;
    view.Capacity = blockSize > kBlockHeaderSize ? blockSize - kBlockHeaderSize : 0;
    return view;
  }
  int32_t Next = 0;
  uint16_t Used = 0;
  int32_t Owner = 0;
  int32_t TotalLength = 0;
  const uint8_t* Data = nullptr;
  size_t Capacity = 0;  // data bytes the block holds
};

inline int32_t BufferNumber(const TBlock& block) {
  return block.BlockNumber;
}

inline bool BufferDirty(const TBlock& block) {
  return block.Dirty;
}

// Spare blocks kept for re-use: 32, or as many as 1 MiB holds. A commit
// trims the thousands of blocks a transaction cached, and the next
// transaction needs as many again: keeping them saves a free and two
// allocations a block, for memory the transaction held already.
class TBlockStack {
 public:
  static constexpr size_t kCapacity = 32;
  static constexpr size_t kSpareBytes = size_t{1} << 20;

  explicit TBlockStack(TBlobFile* file) : file_(file) {}
  TBlockStack(const TBlockStack&) = delete;
  TBlockStack& operator=(const TBlockStack&) = delete;

  // A spare (reset, unpinned, sized) or a new block.
  std::unique_ptr<TBlock> Pop();
  // Keeps the block while fewer than the stack's bound are held, else
  // destroys it; the caller's pointer is emptied either way.
  void Push(std::unique_ptr<TBlock>& block);
  size_t Count() const { return spares_.size(); }

 private:
  TBlobFile* file_;
  std::vector<std::unique_ptr<TBlock>> spares_;
};

}  // namespace vt::tables
