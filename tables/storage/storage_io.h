// Small helpers shared by the storage files' readers and writers.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/files/file_handler.h"

namespace vt::tables {

// Holds a file's critical section across a seek and its transfer.
class TFileSection {
 public:
  explicit TFileSection(TFileHandler& file) : file_(file) { file_.EnterFileLock(); }
  ~TFileSection() { file_.LeaveFileLock(); }
  TFileSection(const TFileSection&) = delete;
  TFileSection& operator=(const TFileSection&) = delete;

 private:
  TFileHandler& file_;
};

// Grows an I/O buffer to at least `size` bytes in steps of 4096; never
// shrinks it.
inline void GrowIoBuffer(std::vector<uint8_t>& buffer, size_t size) {
  constexpr size_t kStep = 4096;
  if (buffer.size() < size) buffer.resize((size + kStep - 1) / kStep * kStep);
}

}  // namespace vt::tables
