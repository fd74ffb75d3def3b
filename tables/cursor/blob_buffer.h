// One open BLOB of a table cursor: the whole BLOB held in memory, loaded
// from its chain of blocks in the table's BLOB file and written back as a
// chain when its record is posted.
//
// Reads, writes, truncation and size queries work on the copy; only a
// modified buffer is written. Every block of a stored BLOB carries the
// BLOB's sequence number as its owner, which tells a stale record image
// (whose BLOB another writer has replaced since) from a current one. Used by
// its cursor's thread only, under the table locks its caller holds.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/base/byte_room.h"
#include "tables/storage/blob_file.h"

namespace vt::tables {

inline constexpr uint8_t kBlobOpenRead = 1;
inline constexpr uint8_t kBlobOpenReadWrite = 2;

class TBlobBuffer {
 public:
  // `file` is null for a buffer of a remote cursor, which never loads or
  // saves blocks itself.
  TBlobBuffer(TBlobFile* file, int32_t handle) : file_(file), handle_(handle) {}
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;
  // As a new buffer of `file` with `handle`, keeping only the memory of
  // its data for the next value (a scan opens and frees a memo per row).
  void Renew(TBlobFile* file, int32_t handle);

  // The positive number its cursor knows it by; the record holds its
  // negation while the buffer is open.
  int32_t Handle() const { return handle_; }
  int32_t Size() const { return static_cast<int32_t>(data_.size()); }
  // Resizes to exactly n bytes (leading bytes kept, new bytes zero) and
  // marks the buffer modified; nothing when the size is n already.
  void SetSize(int32_t n);
  void AddRef() { ++RefCount; }
  void Release() {
    if (RefCount > 0) --RefCount;
  }
  uint8_t* GetData() { return data_.data(); }
  // Bytes of memory the buffer holds, used or not.
  size_t Capacity() const { return data_.capacity() + loadedCopy_.capacity(); }
  const std::vector<uint8_t>& GetLoadedCopy() const { return loadedCopy_; }
  void KeepLoadedCopy() { loadedCopy_ = data_; }

  // Reads the chain from FirstBlock. 8708 when a block belongs to another
  // BLOB than SequenceNumber names (the record image is stale); 8963 for a
  // length that the file's blocks cannot hold, a block pinned elsewhere, a
  // next number outside the file, a block met twice or a chain longer than
  // the length needs, each found before memory for the length is taken or
  // more blocks are read; 8711 when the chain holds fewer bytes than its
  // length. Clears the modified mark. A block read from disk is preceded
  // by `changeCheck` (when given); when it finds the table changed by
  // another process, the load starts again from the first block.
  void Load(TStorageCursor* changeCheck = nullptr);
  // Load's reading and checks for a stored chain from `first` owned by
  // `owner`, straight into the memory `room(length)` gives, without a
  // buffer: a reader that only wants the value copies it once. `room` may
  // be asked again when the load starts over; 8711 when the chain holds
  // fewer bytes than its length.
  static void LoadInto(TBlobFile& file, TStorageCursor* changeCheck, int32_t first, int32_t owner, TByteRoom room);
  // Writes the data (at least one byte) as the chain from FirstBlock,
  // re-using the blocks of the old chain and allocating more as needed,
  // every block owned by SequenceNumber; releases the old chain's surplus.
  // The old chain is walked (at most as far as its length reaches) and
  // checked before any block is written: a next number outside the file or
  // a block met twice gives 8963; after TakeEmptied a head of another BLOB
  // gives 8708 and another of its blocks 8963; the file is untouched then.
  // Clears the modified mark.
  void Save();
  // Takes the stored BLOB as emptied without reading it, so that saving
  // releases its chain or writes over it. Nothing is read now: the head
  // block is checked when the chain is released or written over, 8708 when
  // it belongs to another BLOB than SequenceNumber named here (the record
  // image is stale). A release checks the other blocks as it walks them:
  // one owned by another BLOB, a next number outside the file or a block
  // met twice gives 8963 and frees nothing.
  void TakeEmptied();
  // An emptied BLOB: releases its chain (owners re-marked, unless its data
  // was never read) and sets FirstBlock to 0.
  void FreeBlocks();

  bool Modified = false;
  int32_t SequenceNumber = 0;
  int32_t RecordNumber = 0;
  uint16_t FieldNumber = 0;
  int32_t FirstBlock = 0;
  uint8_t OpenMode = kBlobOpenRead;
  int16_t RefCount = 0;
  bool ReleaseAfterPost = false;
  int32_t RemoteHandle = 0;

 private:
  TBlobFile& File() const { return *file_; }
  bool LoadChain(TStorageCursor* changeCheck);
  // 8708 when the buffer was taken emptied and `head`, the first block of
  // its old chain, belongs to another BLOB.
  void CheckUnreadHead(const TBlock& head) const;
  int64_t BlocksFor(int64_t length) const;

  TBlobFile* file_;
  int32_t handle_;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> loadedCopy_;
  // Taken emptied: the chain was never checked by a load (until a save
  // writes over it).
  bool unread_ = false;
  int32_t unreadOwner_ = 0;
};

}  // namespace vt::tables
