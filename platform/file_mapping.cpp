/*
 * Maps whole files into memory and keeps a process-wide registry of the views, keyed by file id.
 * Map checks access and size before it creates a view; the constructor registers the view and the
 * destructor unmaps it and takes it out again. IsFileMapped answers from that registry, so it
 * knows only views made through this class.
 */
#include "platform/file_mapping.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/file_registry.h"
#include "platform/files.h"
#include "platform/last_error.h"

namespace vt::platform {

namespace {

// Every view of this process, by file.
TFileRegistry<const TFileMapping*>& MappedViews() {
  static TFileRegistry<const TFileMapping*> registry;
  return registry;
}

}  // namespace

bool IsFileMapped(const TFileId& id) {
  return MappedViews().Contains(id);
}

TFileMapping::TFileMapping(char* data, size_t size, bool writable, TFileId id)
    : data_(data), size_(size), writable_(writable), id_(id) {
  // The registry holds the object's address, so the object must stay where it is until its
  // destructor runs.
  MappedViews().Edit(id_, [this](std::vector<const TFileMapping*>& views) { views.push_back(this); });
}

std::unique_ptr<TFileMapping> TFileMapping::Map(TFile& file, bool writable) {
  if (writable && (file.Access() & kGenericWrite) == 0) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  const int64_t size = file.Size();
  if (size < 0) return nullptr;
  // mmap refuses a length of zero, so an empty file gets its own error code here.
  if (size == 0) {
    SetLastError(kErrorFileInvalid);
    return nullptr;
  }
  // Can only be true where size_t is narrower than 64 bits; the cast below would then cut the
  // size.
  if (static_cast<uint64_t>(size) > SIZE_MAX) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  const int protection = PROT_READ | (writable ? PROT_WRITE : 0);
  // MAP_SHARED makes writes to the view reach the file and other views of it.
  void* view = mmap(nullptr, static_cast<size_t>(size), protection, MAP_SHARED, file.Descriptor(), 0);
  if (view == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  SetLastError(kErrorSuccess);
  return std::unique_ptr<TFileMapping>(
      new TFileMapping(static_cast<char*>(view), static_cast<size_t>(size), writable, file.Id()));
}

TFileMapping::~TFileMapping() {
  munmap(data_, size_);
  // Several views may share one file id, so the entry is matched by address. It goes after the
  // unmapping, so the file still counts as mapped until then.
  MappedViews().EraseIf(id_, [this](const TFileMapping* view) { return view == this; });
}

bool TFileMapping::Flush() {
  // MS_SYNC waits until the changed pages are written, so a write error shows up here.
  if (msync(data_, size_, MS_SYNC) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace vt::platform
