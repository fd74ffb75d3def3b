// The output buffer of GunzipBuffer: unpacked bytes followed by a NUL, grown
// as chunks arrive.
//
// Growth doubles the capacity (at least by one chunk), so appending n bytes
// copies fewer than 2n bytes in all: a body that unpacks to hundreds of
// megabytes costs linear time, and a bomb reaches its cap promptly. Not for
// several threads.
#pragma once

#include <cstdint>
#include <memory>

namespace vt::foundation {

class TGunzipOutput {
 public:
  // Room for `capacity` bytes and the NUL.
  explicit TGunzipOutput(int64_t capacity);
  TGunzipOutput(const TGunzipOutput&) = delete;
  TGunzipOutput& operator=(const TGunzipOutput&) = delete;

  void Append(const char* chunk, int64_t count);

  int64_t Length() const { return length_; }
  // The bytes, NUL-terminated; the output is empty afterwards.
  std::unique_ptr<char[]> Take();
  // Bytes moved to a larger buffer so far: the work that growth cost.
  int64_t CopiedBytes() const { return copied_; }

 private:
  std::unique_ptr<char[]> bytes_;
  int64_t capacity_ = 0;
  int64_t length_ = 0;
  int64_t copied_ = 0;
};

}  // namespace vt::foundation
