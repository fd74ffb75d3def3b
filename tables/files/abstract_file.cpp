/*
 * Keeps the bookkeeping that the handles of one file object share: their positions, the file's
 * size and the locked byte ranges. No byte is moved here; Read and Write leave their buffers alone
 * and only work out counts, positions and the size. The operations find their entry by handle id
 * and run under section_, which is re-entrant, so one can call another while holding it.
 */
#include "tables/files/abstract_file.h"

#include <algorithm>

namespace vt::tables {

int TAbstractFile::FindHandle(int32_t id) {
  TSectionGuard guard(section_);
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// The pointer goes into handles_, so it holds only until an entry is added or erased; callers keep
// the section while they use it.
TAbstractFile::THandleEntry* TAbstractFile::Handle(int32_t id) {
  int index = FindHandle(id);
  return index < 0 ? nullptr : &handles_[static_cast<size_t>(index)];
}

int64_t TAbstractFile::GetSize() {
  TSectionGuard guard(section_);
  return size_;
}

int32_t TAbstractFile::AddHandle() {
  // The counter is raised before use, so the first id is 1 and 0 stays free to mean no handle.
  handles_.push_back(THandleEntry{++nextHandleId_, 0});
  return nextHandleId_;
}

int32_t TAbstractFile::CreateNew() {
  TSectionGuard guard(section_);
  size_ = 0;
  return AddHandle();
}

int32_t TAbstractFile::OpenHandle() {
  TSectionGuard guard(section_);
  return AddHandle();
}

void TAbstractFile::ReleaseHandle(int32_t id) {
  TSectionGuard guard(section_);
  int index = FindHandle(id);
  if (index >= 0) handles_.erase(handles_.begin() + index);
}

int32_t TAbstractFile::Rename(const std::string& newName) {
  TSectionGuard guard(section_);
  fileName = newName;
  return 0;
}

int32_t TAbstractFile::Delete() {
  return 0;
}

int64_t TAbstractFile::Read(int32_t id, void* /*buffer*/, int64_t count) {
  TSectionGuard guard(section_);
  THandleEntry* handle = Handle(id);
  if (handle == nullptr || handle->position < 0 || handle->position > size_ || count < 0) return 0;
  // With size 100 and position 60, a count of 100 becomes 40 and the position ends at 100.
  if (handle->position + count > size_) {
    count = size_ - handle->position;
    handle->position = size_;
  } else {
    handle->position += count;
  }
  return count;
}

int64_t TAbstractFile::Write(int32_t id, const void* /*buffer*/, int64_t count) {
  TSectionGuard guard(section_);
  THandleEntry* handle = Handle(id);
  if (handle == nullptr || handle->position < 0 || count < 0) return -1;
  if (count == 0) {
    size_ = handle->position;
    return 0;
  }
  // A write that starts past the end takes the gap into the size: size 100, position 150 and count
  // 10 give 160.
  if (handle->position + count > size_) size_ = handle->position + count;
  handle->position += count;
  return count;
}

bool TAbstractFile::Flush(int32_t /*id*/) {
  return true;
}

bool TAbstractFile::ReadPiecesHeld(int32_t id, std::span<TReadPiece> pieces) {
  bool sound = true;
  for (TReadPiece& piece : pieces) {
    SeekHeld(id, 0, piece.offset);
    piece.got = ReadHeld(id, piece.buffer, static_cast<int64_t>(piece.count));
    // A failed piece does not stop the later ones, and a short one still counts as sound.
    sound = sound && piece.got >= 0;
  }
  return sound;
}

int64_t TAbstractFile::Seek(int32_t id, int origin, int64_t offset) {
  TSectionGuard guard(section_);
  THandleEntry* handle = Handle(id);
  if (handle == nullptr) return 0;
  switch (origin) {
    case 0:
      handle->position = offset;
      break;
    case 1:
      handle->position += offset;
      break;
    case 2:
      // A negative offset counts back from the end: size 100 and offset -10 give 90.
      handle->position = size_ + offset;
      break;
    default:
      break;
  }
  return handle->position;
}

bool TAbstractFile::LockRange(uint64_t offset, uint64_t length) {
  TSectionGuard guard(section_);
  const auto first = static_cast<int64_t>(offset);
  const int64_t last = first + static_cast<int64_t>(length) - 1;
  for (const TLockedRange& locked : locks_) {
    // Two ranges overlap when either one starts inside the other: with 100 to 109 locked, a
    // request for 105 to 114 is refused.
    bool overlaps = (first >= locked.first && first <= locked.last) || (locked.first >= first && locked.first <= last);
    if (overlaps) return false;
  }
  locks_.push_back(TLockedRange{first, last, static_cast<int64_t>(length)});
  return true;
}

bool TAbstractFile::UnlockRange(uint64_t offset, uint64_t length) {
  TSectionGuard guard(section_);
  auto found = std::find_if(locks_.begin(), locks_.end(), [&](const TLockedRange& locked) {
    return locked.first == static_cast<int64_t>(offset) && locked.length == static_cast<int64_t>(length);
  });
  if (found == locks_.end()) return false;
  locks_.erase(found);
  return true;
}

}  // namespace vt::tables
