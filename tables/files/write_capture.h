// Writes held back from their files: while a file handler has a capture,
// its writes land here (with the offset they were meant for) instead of in
// the file, so that a group of writes over several files can first be made
// durable as one unit and only then be applied.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vt::tables {

struct TCapturedWrite {
  uint8_t file = 0;  // the capturing handler's number
  bool cut = false;  // the file is cut at `offset` (a write of 0 bytes)
  int64_t offset = 0;
  std::vector<uint8_t> bytes;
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
    TCapturedWrite& write = writes_.emplace_back();
    write.file = file;
    write.offset = offset;
    write.cut = count == 0;
    const auto* first = static_cast<const uint8_t*>(bytes);
    if (count > 0) write.bytes.assign(first, first + count);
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
    writes_.clear();
    size_ = 0;
  }

 private:
  std::vector<TCapturedWrite> writes_;
  size_t size_ = 0;
  size_t limit_ = 0;
  TSpill spill_;
};

}  // namespace vt::tables
