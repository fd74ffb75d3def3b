#include "tables/files/physical_file.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/system_calls.h"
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
// The store mapping of a file shared with other processes covers the
// header page only; that of an exclusive file, or of one that others
// sharing it never cut, at least this much, and
// twice what it covered before when the file outgrows it, so that a
// growing file is mapped anew a few times only.
constexpr size_t kHeaderPageBytes = 4096;
constexpr size_t kLeastStoreView = size_t{1} << 20;
// A page's first store through a mapping costs a few writes, and far more
// when the page was written lately (the file system settles it first);
// later stores cost next to nothing. So a page is stored to once it was
// written over kStoreAfter times in a row, each at most kRecentWrites writes
// over held bytes of the file after the one before (headers, upper index
// pages); pages written now and then (records, leaf pages, BLOB blocks)
// are written.
constexpr size_t kPageBytes = 4096;
constexpr uint32_t kRecentWrites = 256;
constexpr uint8_t kStoreAfter = 4;

}  // namespace

TPhysicalFile::~TPhysicalFile() {
  DropView();
  DropStoreView();
}

void TPhysicalFile::DropStoreView() {
  if (storeView_ != nullptr) munmap(storeView_, storeViewBytes_);
  storeView_ = nullptr;
  storeViewBytes_ = 0;
  storeRefused_ = false;
  knownSize_ = -1;
  std::vector<TPageWrites>().swap(pageWrites_);
  writesOver_ = 0;
}

uint8_t* TPhysicalFile::StoreView(size_t bytes) {
  if (storeView_ != nullptr && storeViewBytes_ >= bytes) return storeView_;
  if (storeRefused_ || !handle_ || !handle_->DescriptorWritable() || !OverwritesInPlace(handle_->Descriptor())) {
    storeRefused_ = true;
    return nullptr;
  }
  const size_t want = exclusive || keptWhileShared ? std::max({bytes + bytes / 2, 2 * storeViewBytes_, kLeastStoreView})
                                                   : kHeaderPageBytes;
  // A mapping may reach past the file's end; only pages the file holds are
  // ever touched (see Store).
  void* view = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, handle_->Descriptor(), 0);
  if (view == MAP_FAILED) {
    storeRefused_ = true;
    return nullptr;
  }
  if (storeView_ != nullptr) munmap(storeView_, storeViewBytes_);
  storeView_ = static_cast<uint8_t*>(view);
  storeViewBytes_ = want;
  return storeView_;
}

bool TPhysicalFile::Store(int64_t offset, const void* buffer, int64_t count) {
  // A test's stand-in for the system calls sees every write as a call, to
  // fail the ones it names.
  if (count <= 0 || offset < 0 || storeRefused_ || (handle_->Access() & platform::kGenericWrite) == 0 ||
      &platform::SystemCalls() != &platform::RealSystemCalls())
    return false;
  const int64_t end = offset + count;
  // Another process sharing the file keeps its header, and nothing else is
  // sure to be there unless it never cuts the file: a store past the file's
  // end would end the process.
  if (!exclusive && !keptWhileShared && (offset != 0 || end > static_cast<int64_t>(kHeaderPageBytes))) return false;
  if (knownSize_ < 0) knownSize_ = handle_->Size();
  // Not into the page that holds the file's end either: each write that
  // grows the file takes that page from the mapping again, and the next
  // store there costs far more than a write.
  if (end > knownSize_ / static_cast<int64_t>(kPageBytes) * static_cast<int64_t>(kPageBytes)) return false;
  const auto firstPage = static_cast<size_t>(offset) / kPageBytes;
  const auto lastPage = static_cast<size_t>(end - 1) / kPageBytes;
  if (pageWrites_.size() <= lastPage) pageWrites_.resize(lastPage + 1 + pageWrites_.size() / 2);
  // Counted from 1, so that 0 stands for a page not written over yet. A
  // count that wraps round only makes a few stores writes or the reverse.
  if (++writesOver_ == 0) writesOver_ = 1;
  bool often = true;
  for (size_t page = firstPage; page <= lastPage; ++page) {
    TPageWrites& writes = pageWrites_[page];
    const bool recent = writes.last != 0 && writesOver_ - writes.last <= kRecentWrites;
    writes.streak = recent ? static_cast<uint8_t>(std::min<int>(writes.streak + 1, kStoreAfter)) : 1;
    writes.last = writesOver_;
    often = often && writes.streak >= kStoreAfter;
  }
  if (!often) return false;
  uint8_t* view = StoreView(static_cast<size_t>(end));
  if (view == nullptr) return false;
  std::memcpy(view + offset, buffer, static_cast<size_t>(count));
  return true;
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
  DropStoreView();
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
    DropStoreView();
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
  const int64_t at = SeekHandle(*handle_, 1, 0);
  if (count == 0) {
    if (!SetEndOfHandle(*handle_)) {
      knownSize_ = -1;
      return -1;
    }
    knownSize_ = at;
    return 0;
  }
  if (Store(at, buffer, count)) {
    SeekHandle(*handle_, 0, at + count);
    return count;
  }
  const int64_t written = WriteHandle(*handle_, buffer, static_cast<size_t>(count));
  // A failed write may have grown the file in part.
  if (written != count) knownSize_ = -1;
  if (written == count && knownSize_ >= 0) knownSize_ = std::max(knownSize_, at + count);
  return written;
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
