/*
 * Reads a path's timestamps with one statx call and converts them to 100-nanosecond units since
 * 1601. The path query and outside callers share the same conversion. The query fills its output
 * only on success.
 */
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/last_error.h"

namespace vt::platform {

namespace {

// Seconds from 1 January 1601 to 1 January 1970.
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;

uint64_t FromStatx(const struct statx_timestamp& stamp) {
  return FileTimeFromUnix(stamp.tv_sec, stamp.tv_nsec);
}

}  // namespace

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  const int64_t since1601 = seconds + kUnixEpochInFileTimeSeconds;
  // A negative sum cast to unsigned would wrap to a time far in the future.
  if (since1601 < 0) return 0;
  return static_cast<uint64_t>(since1601) * kFileTimeUnitsPerSecond + nanoseconds / 100;
}

bool GetFileTimes(const std::string& path, TFileTimes& times) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    // errno is copied before another call can change it.
    const int error = errno;
    SetLastError(error == ENOENT || error == ENOTDIR ? kErrorFileNotFound : ErrorFromErrno(error));
    return false;
  }
  times.lastWrite = FromStatx(info.stx_mtime);
  times.lastAccess = FromStatx(info.stx_atime);
  // Must follow the lastWrite assignment, whose value it may reuse.
  times.creation = (info.stx_mask & STATX_BTIME) != 0 ? FromStatx(info.stx_btime) : times.lastWrite;
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace vt::platform
