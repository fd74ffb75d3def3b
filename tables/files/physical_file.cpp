#include "tables/files/physical_file.h"

#include <sys/mman.h>

#include "platform/files.h"
#include "tables/base/os_errors.h"

namespace vt::tables {
namespace {

int32_t NegatedOSError() {
  return -static_cast<int32_t>(OSErrorToEngineError());
}

uint8_t OpenMode(bool readOnly, bool exclusive) {
  if (readOnly) return exclusive ? kOpenReadExclusive : kOpenReadShared;
  return exclusive ? kOpenReadWriteExclusive : kOpenReadWriteShared;
}

// The view's length: one page, which holds every header's change count.
constexpr size_t kViewBytes = 4096;

}  // namespace

TPhysicalFile::~TPhysicalFile() {
  DropView();
}

void TPhysicalFile::DropView() {
  if (view_ != nullptr) munmap(view_, kViewBytes);
  view_ = nullptr;
}

// Touching a mapped page wholly past the file's end kills the process; the
// page is only mapped over a file that reaches into it, and no table file
// is cut below its header while a handle is open (emptying one takes it
// exclusively, and every cut keeps the header).
const uint8_t* TPhysicalFile::HeaderView() {
  TSectionGuard guard(section_);
  if (view_ == nullptr && handle_ && handle_->Size() >= 4) {
    void* view = mmap(nullptr, kViewBytes, PROT_READ, MAP_SHARED, handle_->Descriptor(), 0);
    if (view != MAP_FAILED) view_ = view;
  }
  return static_cast<const uint8_t*>(view_);
}

int64_t TPhysicalFile::GetSize() {
  TSectionGuard guard(section_);
  if (!handle_) return 0;
  int64_t position = SeekHandle(*handle_, 1, 0);
  int64_t end = SeekHandle(*handle_, 2, 0);
  if (position >= 0) SeekHandle(*handle_, 0, position);
  return end;
}

int32_t TPhysicalFile::CreateNew() {
  TSectionGuard guard(section_);
  DropView();
  handle_.reset();
  handle_ = CreateAlways(fileName, temporary);
  if (!handle_) return NegatedOSError();
  return TAbstractFile::CreateNew();
}

int32_t TPhysicalFile::OpenHandle() {
  TSectionGuard guard(section_);
  if (handles_.empty()) {
    readOnlyAttribute = false;
    int32_t attributes = GetAttributes(fileName);
    if (attributes == -1) return NegatedOSError();
    if ((static_cast<uint32_t>(attributes) & platform::kFileAttributeReadOnly) != 0) {
      readOnly = true;
      readOnlyAttribute = true;
    }
    handle_ = OpenExisting(fileName, OpenMode(readOnly, exclusive), temporary);
    if (!handle_) {
      if (readOnly) return NegatedOSError();
      handle_ = OpenExisting(fileName, OpenMode(true, exclusive), temporary);
      if (!handle_) return NegatedOSError();
      readOnly = true;
    }
  }
  return TAbstractFile::OpenHandle();
}

void TPhysicalFile::ReleaseHandle(int32_t id) {
  TSectionGuard guard(section_);
  TAbstractFile::ReleaseHandle(id);
  if (handles_.empty()) {
    DropView();
    handle_.reset();
  }
}

int32_t TPhysicalFile::Rename(const std::string& newName) {
  TSectionGuard guard(section_);
  if (!MoveByName(fileName, newName)) return NegatedOSError();
  return TAbstractFile::Rename(newName);
}

int32_t TPhysicalFile::Delete() {
  TSectionGuard guard(section_);
  if (!DeleteByName(fileName)) return NegatedOSError();
  return TAbstractFile::Delete();
}

int64_t TPhysicalFile::Read(int32_t id, void* buffer, int64_t count) {
  TSectionGuard guard(section_);
  return TPhysicalFile::ReadHeld(id, buffer, count);
}

int64_t TPhysicalFile::ReadHeld(int32_t /*id*/, void* buffer, int64_t count) {
  if (!handle_ || count < 0) return -1;
  return ReadHandle(*handle_, buffer, static_cast<size_t>(count));
}

bool TPhysicalFile::ReadPiecesHeld(int32_t /*id*/, std::span<TReadPiece> pieces) {
  if (!handle_) return false;
  return ReadPieces(*handle_, pieces);
}

int64_t TPhysicalFile::Write(int32_t id, const void* buffer, int64_t count) {
  TSectionGuard guard(section_);
  return TPhysicalFile::WriteHeld(id, buffer, count);
}

int64_t TPhysicalFile::WriteHeld(int32_t /*id*/, const void* buffer, int64_t count) {
  if (!handle_ || count < 0) return -1;
  if (count == 0) return SetEndOfHandle(*handle_) ? 0 : -1;
  return WriteHandle(*handle_, buffer, static_cast<size_t>(count));
}

bool TPhysicalFile::Flush(int32_t /*id*/) {
  TSectionGuard guard(section_);
  return handle_ && FlushHandle(*handle_);
}

int64_t TPhysicalFile::Seek(int32_t id, int origin, int64_t offset) {
  TSectionGuard guard(section_);
  return TPhysicalFile::SeekHeld(id, origin, offset);
}

int64_t TPhysicalFile::SeekHeld(int32_t /*id*/, int origin, int64_t offset) {
  if (!handle_) return -1;
  return SeekHandle(*handle_, origin, offset);
}

bool TPhysicalFile::LockRange(uint64_t offset, uint64_t length) {
  TSectionGuard guard(section_);
  return handle_ && LockBytes(*handle_, offset, length);
}

bool TPhysicalFile::UnlockRange(uint64_t offset, uint64_t length) {
  TSectionGuard guard(section_);
  return handle_ && UnlockBytes(*handle_, offset, length);
}

}  // namespace vt::tables
