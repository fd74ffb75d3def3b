#include "platform/byte_range_lock.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/file_registry.h"
#include "platform/files.h"
#include "platform/last_error.h"

namespace vt::platform {

namespace {

constexpr uint64_t kLargestEnd = static_cast<uint64_t>(INT64_MAX);

struct THeldRange {
  const TFile* holder;
  uint64_t offset;
  uint64_t length;
};

// Open-file-description locks never conflict with themselves, so a second
// lock through the same handle, or an overlapping one, would silently merge;
// and an unlock of a part would split a range. This table, by file, keeps the
// Windows rules inside the process.
TFileRegistry<THeldRange>& HeldRanges() {
  static TFileRegistry<THeldRange> registry;
  return registry;
}

// Each file's ranges are kept in the order of their offsets (a transaction
// may hold thousands of record locks), so a lock or an unlock looks at its
// neighbours only.
std::vector<THeldRange>::iterator FirstAtOrAfter(std::vector<THeldRange>& held, uint64_t offset) {
  return std::lower_bound(held.begin(), held.end(), offset,
                          [](const THeldRange& range, uint64_t at) { return range.offset < at; });
}

// True when [offset, offset + length) meets a held range of some length.
// Held ranges never overlap, so of those starting below `offset` only the
// last of some length can reach into it.
bool OverlapsHeld(std::vector<THeldRange>& held, std::vector<THeldRange>::iterator at, uint64_t offset,
                  uint64_t length) {
  if (length == 0) return false;
  for (auto before = at; before != held.begin();) {
    --before;
    if (before->length == 0) continue;
    if (before->offset + before->length > offset) return true;
    break;
  }
  for (auto after = at; after != held.end() && after->offset < offset + length; ++after) {
    if (after->length != 0) return true;
  }
  return false;
}

// F_OFD_SETLK over [offset, offset + length). A descriptor opened only for
// reading can hold only read locks; such a handle belongs to a file this
// process may not write (see TFile::Open), where readers need not exclude
// each other.
bool SetSystemLock(const TFile& file, short type, uint64_t offset, uint64_t length) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = static_cast<off_t>(offset);
  request.l_len = static_cast<off_t>(length);
  request.l_pid = 0;
  if (type == F_WRLCK && !file.DescriptorWritable()) request.l_type = F_RDLCK;
  while (fcntl(file.Descriptor(), F_OFD_SETLK, &request) != 0) {
    if (errno == EINTR) continue;
    SetLastError(errno == EAGAIN || errno == EACCES ? kErrorLockViolation : ErrorFromErrno(errno));
    return false;
  }
  return true;
}

}  // namespace

bool LockFile(TFile& file, uint64_t offset, uint64_t length) {
  if (offset > kLargestEnd || length > kLargestEnd - offset) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return HeldRanges().Edit(file.Id(), [&](std::vector<THeldRange>& held) {
    const auto at = FirstAtOrAfter(held, offset);
    if (OverlapsHeld(held, at, offset, length)) {
      SetLastError(kErrorLockViolation);
      return false;
    }
    if (length > 0 && !SetSystemLock(file, F_WRLCK, offset, length)) return false;
    held.insert(at, THeldRange{&file, offset, length});
    SetLastError(kErrorSuccess);
    return true;
  });
}

bool UnlockFile(TFile& file, uint64_t offset, uint64_t length) {
  return HeldRanges().Edit(file.Id(), [&](std::vector<THeldRange>& held) {
    for (auto it = FirstAtOrAfter(held, offset); it != held.end() && it->offset == offset; ++it) {
      if (it->holder != &file || it->length != length) continue;
      if (length > 0 && !SetSystemLock(file, F_UNLCK, offset, length)) return false;
      held.erase(it);
      SetLastError(kErrorSuccess);
      return true;
    }
    SetLastError(kErrorNotLocked);
    return false;
  });
}

void ReleaseFileLocks(const TFile& file) {
  HeldRanges().EraseIf(file.Id(), [&file](const THeldRange& range) { return range.holder == &file; });
}

}  // namespace vt::platform
