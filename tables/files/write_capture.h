// Writes held back from their files: while a file handler has a capture,
// its writes land here (with the offset they were meant for) instead of in
// the file, so that a group of writes over several files can first be made
// durable as one unit and only then be applied.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "foundation/containers/unset_allocator.h"

namespace vt::tables {

using TCapturedBytes = std::vector<uint8_t, foundation::TUnsetAllocator<uint8_t>>;

struct TCapturedWrite {
  uint8_t file = 0;  // the capturing handler's number
  bool cut = false;  // the file is cut at `offset` (a write of 0 bytes)
  int64_t offset = 0;
  TCapturedBytes bytes;
};

class TWriteCapture {
 public:
  // Whenever more than `limit` bytes are held, they go to `spill` (which
  // keeps them elsewhere) and are let go here, so that a large group does
  // not sit in memory whole.
  using TSpill = std::function<void(const std::vector<TCapturedWrite>& writes)>;
  void SetSpill(size_t limit, TSpill spill) {
    limit_ = limit;
    spill_ = std::move(spill);
  }

  void Add(uint8_t file, int64_t offset, const void* bytes, int64_t count) {
    AddFilled(file, offset, count, [&](uint8_t* to) {
      if (count > 0) std::memcpy(to, bytes, static_cast<size_t>(count));
    });
  }
  // Adds a write of `count` bytes that `fill` puts down in place (given
  // where they go, whose earlier content is undefined), so that a caller
  // that builds its bytes anyway needs no buffer of its own and no copy.
  template <typename TFill>
  void AddFilled(uint8_t file, int64_t offset, int64_t count, TFill&& fill) {
    TCapturedWrite& write = writes_.emplace_back();
    write.file = file;
    write.offset = offset;
    write.cut = count == 0;
    if (count > 0) {
      write.bytes = TakeRoom(static_cast<size_t>(count));
      write.bytes.resize(static_cast<size_t>(count));
      fill(write.bytes.data());
    }
    size_ += static_cast<size_t>(count);
    if (spill_ && size_ > limit_) {
      spill_(writes_);
      Clear();
    }
  }
  const std::vector<TCapturedWrite>& Writes() const { return writes_; }
  size_t ByteCount() const { return size_; }
  bool Empty() const { return writes_.empty(); }
  void Clear() {
    // The room of the writes is kept for later ones, up to kSpareRooms
    // rooms and kSpareBytes in all.
    for (TCapturedWrite& write : writes_) {
      const size_t room = write.bytes.capacity();
      if (room == 0 || spareBytes_ + room > kSpareBytes || spare_.size() >= kSpareRooms) continue;
      spareBytes_ += room;
      write.bytes.clear();
      spare_.insert(std::upper_bound(spare_.begin(), spare_.end(), room,
                                     [](size_t bytes, const TCapturedBytes& kept) { return bytes < kept.capacity(); }),
                    std::move(write.bytes));
    }
    writes_.clear();
    size_ = 0;
  }
  // Lets the kept room go.
  void Release() {
    Clear();
    std::vector<TCapturedBytes>().swap(spare_);
    spareBytes_ = 0;
  }

 private:
  // The smallest kept room that holds `count` bytes, else the largest (to
  // grow), else none.
  TCapturedBytes TakeRoom(size_t count) {
    if (spare_.empty()) return {};
    auto room = std::lower_bound(spare_.begin(), spare_.end(), count,
                                 [](const TCapturedBytes& kept, size_t bytes) { return kept.capacity() < bytes; });
    if (room == spare_.end()) --room;
    TCapturedBytes taken = std::move(*room);
    spare_.erase(room);
    spareBytes_ -= taken.capacity();
    return taken;
  }

  std::vector<TCapturedWrite> writes_;
  // Room of earlier writes for later ones, by ascending capacity, and that
  // capacity in all.
  static constexpr size_t kSpareBytes = 256 * 1024;
  static constexpr size_t kSpareRooms = 64;
  std::vector<TCapturedBytes> spare_;
  size_t spareBytes_ = 0;
  size_t size_ = 0;
  size_t limit_ = 0;
  TSpill spill_;
};

}  // namespace vt::tables
