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
    TCapturedWrite& write = NewWrite(file, offset, static_cast<size_t>(std::max<int64_t>(count, 0)));
    // Bytes of any kind: nothing is known of the room's pages any more.
    pages_.back().zeros.clear();
    if (count > 0) fill(write.bytes.data());
    Added(static_cast<size_t>(std::max<int64_t>(count, 0)));
  }
  // Adds a write of `pages` pages of `pageSize` (at most 65535) bytes that
  // `fill(to, zeros)` puts down in place, where zeros[k] tells where the
  // trailing zero bytes of page k of the room begin (`pageSize` when that
  // is not known); the fill leaves there where they begin once its page is
  // down. A page filler that zeroes its page's tail only up to there saves
  // clearing the whole tail of room it had before.
  template <typename TFill>
  void AddPages(uint8_t file, int64_t offset, size_t pageSize, size_t pages, TFill&& fill) {
    const size_t count = pageSize * pages;
    // Room that held these pages before is the likeliest to end in zeros
    // where they end now.
    auto room = std::find_if(spare_.begin(), spare_.end(), [&](const TRoom& spare) {
      return spare.pages.offset == offset && spare.pages.file == file && spare.bytes.capacity() >= count &&
             !spare.pages.zeros.empty();
    });
    if (room == spare_.end()) room = RoomFor(count);
    const bool fresh = room == spare_.end() || room->bytes.capacity() < count;
    NewWrite(file, offset, count, room);
    TPageMarks& marks = pages_.back();
    if (fresh || marks.pageSize != pageSize) marks.zeros.clear();
    marks.pageSize = pageSize;
    marks.file = file;
    marks.offset = offset;
    // Known pages past this write stay known for a later one.
    if (marks.zeros.size() < pages) marks.zeros.resize(pages, static_cast<uint16_t>(pageSize));
    if (count > 0) fill(writes_.back().bytes.data(), marks.zeros.data());
    Added(count);
  }
  const std::vector<TCapturedWrite>& Writes() const { return writes_; }
  size_t ByteCount() const { return size_; }
  bool Empty() const { return writes_.empty(); }
  void Clear() {
    // The room of the writes is kept for later ones, up to kSpareRooms
    // rooms and kSpareBytes in all, with what is known of its pages. Room
    // of a large write (a transaction's run) is let go: it would take the
    // place of the rooms of many of the usual small groups.
    for (size_t i = 0; i < writes_.size(); ++i) {
      TCapturedWrite& write = writes_[i];
      const size_t room = write.bytes.capacity();
      if (room == 0 || room > kLargestSpare || spareBytes_ + room > kSpareBytes || spare_.size() >= kSpareRooms)
        continue;
      spareBytes_ += room;
      write.bytes.clear();
      spare_.push_back({std::move(write.bytes), std::move(pages_[i])});
    }
    writes_.clear();
    pages_.clear();
    size_ = 0;
  }
  // Lets the kept room go.
  void Release() {
    Clear();
    std::vector<TRoom>().swap(spare_);
    spareBytes_ = 0;
  }

 private:
  // Where the pages of a room end in zeros, as the last paged fill (of the
  // file and offset given) left them: no entries when nothing is known.
  struct TPageMarks {
    size_t pageSize = 0;
    std::vector<uint16_t> zeros;
    uint8_t file = 0;
    int64_t offset = 0;
  };
  struct TRoom {
    TCapturedBytes bytes;
    TPageMarks pages;
  };

  // The smallest kept room that holds `count` bytes, else the largest (to
  // grow), else none. The few rooms are looked at one by one.
  std::vector<TRoom>::iterator RoomFor(size_t count) {
    auto best = spare_.end();
    for (auto room = spare_.begin(); room != spare_.end(); ++room) {
      const size_t capacity = room->bytes.capacity();
      if (best == spare_.end()) {
        best = room;
      } else if (best->bytes.capacity() < count ? capacity > best->bytes.capacity()
                                                : capacity >= count && capacity < best->bytes.capacity()) {
        best = room;
      }
    }
    return best;
  }
  // A new write of `count` bytes in kept room, `room` or else the one
  // RoomFor finds (with its page marks beside it in pages_), cut when
  // `count` is 0.
  TCapturedWrite& NewWrite(uint8_t file, int64_t offset, size_t count) {
    return NewWrite(file, offset, count, count == 0 ? spare_.end() : RoomFor(count));
  }
  TCapturedWrite& NewWrite(uint8_t file, int64_t offset, size_t count, std::vector<TRoom>::iterator room) {
    TCapturedWrite& write = writes_.emplace_back();
    TPageMarks& marks = pages_.emplace_back();
    write.file = file;
    write.offset = offset;
    write.cut = count == 0;
    if (count == 0) return write;
    if (room != spare_.end()) {
      spareBytes_ -= room->bytes.capacity();
      write.bytes = std::move(room->bytes);
      marks = std::move(room->pages);
      // The last room takes the place of the one taken.
      if (room != spare_.end() - 1) *room = std::move(spare_.back());
      spare_.pop_back();
    }
    write.bytes.resize(count);
    return write;
  }
  void Added(size_t count) {
    size_ += count;
    if (spill_ && size_ > limit_) {
      spill_(writes_);
      Clear();
    }
  }

  std::vector<TCapturedWrite> writes_;
  // Beside each write, what is known of its room's pages.
  std::vector<TPageMarks> pages_;
  // Room of earlier writes for later ones, in no order, and its capacity
  // in all.
  static constexpr size_t kSpareBytes = 256 * 1024;
  static constexpr size_t kSpareRooms = 32;
  static constexpr size_t kLargestSpare = kSpareBytes / 8;
  std::vector<TRoom> spare_;
  size_t spareBytes_ = 0;
  size_t size_ = 0;
  size_t limit_ = 0;
  TSpill spill_;
};

}  // namespace vt::tables
