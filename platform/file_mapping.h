// A whole file mapped into memory.
//
// The view covers the file as long as it was when mapped. A writable view
// writes through to the file, so other handles and processes see the changes.
// As on Windows, an empty file cannot be mapped. The view stays valid after
// the file's handle is closed. While a view exists the file cannot be made
// shorter through this process's handles (kErrorUserMappedFile).
#pragma once

#include <cstddef>
#include <memory>

#include "platform/files.h"

namespace vt::platform {

class TFileMapping {
 public:
  // Maps all of `file` for reading, or for reading and writing when
  // `writable` (the handle needs write access: kErrorAccessDenied otherwise).
  // Null on failure: kErrorFileInvalid for an empty file. Thread-safe.
  static std::unique_ptr<TFileMapping> Map(TFile& file, bool writable);

  // Unmaps the view.
  ~TFileMapping();
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;

  char* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool Writable() const { return writable_; }

  // Writes changed pages to the file now.
  bool Flush();

 private:
  TFileMapping(char* data, size_t size, bool writable, TFileId id);

  char* data_;
  size_t size_;
  bool writable_;
  TFileId id_{};
};

// True while some view of this process maps the file. A mapped file may not be
// shortened (TFile::SetEnd refuses), since touching a page past the new end
// would kill the process.
bool IsFileMapped(const TFileId& id);

}  // namespace vt::platform
