// A file kept in heap memory for the in-memory database: it lives in the
// open-file list from its creation until it is deleted or the process ends,
// with or without handles. Each handle has its own position.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "tables/files/abstract_file.h"

namespace vt::tables {

class TMemoryFile : public TAbstractFile {
 public:
  TMemoryFile() = default;
  ~TMemoryFile() override;

  bool IsInMemory() const override { return true; }
  // Empties the file (frees the buffer) before the new handle.
  int32_t CreateNew() override;
  int64_t Read(int32_t id, void* buffer, int64_t count) override;
  // Grows the buffer in steps of 4,096 bytes (never shrinking it; gaps read
  // as zero); a count of 0 cuts the file at the handle's position. -1 when
  // the file would pass the 32-bit capacity.
  int64_t Write(int32_t id, const void* buffer, int64_t count) override;

 private:
  // False when the size cannot be held.
  bool GrowBuffer(int64_t size);

  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
};

}  // namespace vt::tables
