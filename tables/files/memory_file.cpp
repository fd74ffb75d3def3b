/*
 * Keeps a file's bytes in one heap buffer, while the base class keeps the handles, their positions
 * and the file's size. A read lets the base class settle the count before copying; a write secures
 * room first, so that a refused growth leaves size and position alone. The section is held
 * throughout, because growing may move the buffer.
 */
#include "tables/files/memory_file.h"

#include <cstring>
#include <limits>

namespace vt::tables {
namespace {

constexpr int64_t kGrowthStep = 4096;
// Rounded down to whole steps (4,294,963,200), so that a rounded-up size that passes the check
// still fits the 32-bit capacity_.
constexpr int64_t kMaxCapacity = int64_t{std::numeric_limits<uint32_t>::max()} / kGrowthStep * kGrowthStep;

}  // namespace

TMemoryFile::~TMemoryFile() {
  std::free(data_);
}

bool TMemoryFile::GrowBuffer(int64_t size) {
  if (size < 1) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    return true;
  }
  int64_t rounded = (size + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  if (rounded > kMaxCapacity) return false;
  if (capacity_ >= rounded) return true;
  // A failed realloc leaves the old block allocated, so data_ is replaced only after the null
  // check.
  auto* grown = static_cast<uint8_t*>(std::realloc(data_, static_cast<size_t>(rounded)));
  if (grown == nullptr) return false;
  std::memset(grown + capacity_, 0, static_cast<size_t>(rounded - capacity_));
  data_ = grown;
  capacity_ = static_cast<uint32_t>(rounded);
  return true;
}

int32_t TMemoryFile::CreateNew() {
  TSectionGuard guard(section_);
  GrowBuffer(0);
  return TAbstractFile::CreateNew();
}

int64_t TMemoryFile::Read(int32_t id, void* buffer, int64_t count) {
  TSectionGuard guard(section_);
  int64_t read = TAbstractFile::Read(id, buffer, count);
  if (read > 0) {
    // The base class has already moved the position, so the bytes start at end - read: 2 bytes
    // read from offset 2 leave it at 4.
    int64_t end = handles_[static_cast<size_t>(FindHandle(id))].position;
    std::memcpy(buffer, data_ + (end - read), static_cast<size_t>(read));
  }
  return read;
}

int64_t TMemoryFile::Write(int32_t id, const void* buffer, int64_t count) {
  TSectionGuard guard(section_);
  int index = FindHandle(id);
  if (index < 0 || count < 0) return -1;
  const int64_t position = handles_[static_cast<size_t>(index)].position;
  if (position < 0) return -1;
  if (count == 0) {
    // The cut-off bytes are cleared, so that a later write beyond the new
    // end shows zeros in the gap, as a disk file does.
    if (position < size_ && position > 0) {
      std::memset(data_ + position, 0, static_cast<size_t>(size_ - position));
    }
    // At position 0 this frees the whole buffer, which is why the clearing above leaves that case
    // out.
    if (!GrowBuffer(position)) return -1;
    return TAbstractFile::Write(id, buffer, 0);
  }
  const int64_t end = position + count;
  if (end > kMaxCapacity) return -1;
  if (size_ < end && !GrowBuffer(end)) return -1;
  TAbstractFile::Write(id, buffer, count);
  std::memcpy(data_ + position, buffer, static_cast<size_t>(count));
  return count;
}

}  // namespace vt::tables
