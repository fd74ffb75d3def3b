#include "foundation/containers/gzip_output.h"

#include <algorithm>
#include <cstring>

namespace vt::foundation {

TGunzipOutput::TGunzipOutput(int64_t capacity)
    : bytes_(std::make_unique_for_overwrite<char[]>(static_cast<size_t>(std::max<int64_t>(capacity, 0)) + 1)),
      capacity_(std::max<int64_t>(capacity, 0)) {}

void TGunzipOutput::Append(const char* chunk, int64_t count) {
  if (count <= 0) return;
  if (count > capacity_ - length_) {
    // Doubling keeps the total copy work linear in the output; a fixed step
    // would copy the whole output again for every few chunks.
    const int64_t newCapacity = std::max(capacity_ * 2, length_ + count);
    auto grown = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(newCapacity) + 1);
    std::memcpy(grown.get(), bytes_.get(), static_cast<size_t>(length_));
    copied_ += length_;
    bytes_ = std::move(grown);
    capacity_ = newCapacity;
  }
  std::memcpy(bytes_.get() + length_, chunk, static_cast<size_t>(count));
  length_ += count;
  bytes_[static_cast<size_t>(length_)] = '\0';
}

std::unique_ptr<char[]> TGunzipOutput::Take() {
  capacity_ = length_ = 0;
  return std::move(bytes_);
}

}  // namespace vt::foundation
