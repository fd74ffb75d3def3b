// A long run of a storage file's units (record slots, BLOB blocks) read in
// one go for a cursor that walks them in order, held beside the file's
// cache: a scan passes through it without evicting what the cache keeps
// for other work, and takes one change check and one read for the whole
// run instead of one for each cache-sized batch.
//
// It holds the units as the file held them when they were read, made
// ready for the cache (unscrambled). The file answers from its cache
// first, so a unit changed in the cache is never taken from here; the file
// drops the run whenever it drops its cache (another process changed the
// table) and before every write of its own, so nothing here is ever older
// than what the file holds. Not thread-safe: the owning file's callers
// serialise use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vt::tables {

class TReadAhead {
 public:
  // Units of `unitSize` bytes, numbered from 1.
  void SetUnitSize(size_t unitSize) {
    Drop();
    unitSize_ = unitSize;
  }
  // Units a run holds at most: `bytes` worth, one at least.
  int32_t UnitsFor(size_t bytes) const {
    return unitSize_ == 0 ? 1 : static_cast<int32_t>(std::max<size_t>(1, bytes / unitSize_));
  }

  // The held image of unit n, or null.
  const uint8_t* Find(int32_t n) const {
    if (n < first_ || n >= first_ + count_) return nullptr;
    return bytes_.data() + static_cast<size_t>(n - first_) * unitSize_;
  }
  bool Holds(int32_t n) const { return n >= first_ && n < first_ + count_; }
  // The first unit after the run (0 when nothing is held).
  int32_t End() const { return count_ > 0 ? first_ + count_ : 0; }

  // Room for `count` units from `first`; what was held is dropped. Hold
  // then says how many whole units arrived.
  uint8_t* Prepare(int32_t first, int32_t count) {
    Drop();
    const size_t length = static_cast<size_t>(std::max(count, 0)) * unitSize_;
    if (bytes_.size() < length) bytes_.resize(length);
    first_ = first;
    return bytes_.data();
  }
  void Hold(int32_t count) { count_ = std::max(count, 0); }

  void Drop() { count_ = 0; }
  // Drops the run and gives its memory back.
  void Release() {
    Drop();
    std::vector<uint8_t>().swap(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t unitSize_ = 0;
  int32_t first_ = 0;
  int32_t count_ = 0;
};

}  // namespace vt::tables
