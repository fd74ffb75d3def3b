/*
 * Reads one path with statx and translates the result into Windows-style attributes,
 * 100-nanosecond file times and a last-error code. The attributes come from the file type, the
 * owner's write bit and the last component of the path.
 */
#include "platform/file_entry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/last_error.h"

namespace vt::platform {

namespace {

// Seconds from 1 January 1601 to 1 January 1970.
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;

uint64_t FromStatx(const struct statx_timestamp& stamp) { return FileTimeFromUnix(stamp.tv_sec, stamp.tv_nsec); }

// The last component of a path, without one trailing "/".
std::string LastComponent(const std::string& path) {
  // For "/a/b/" the end is 4, the slash before it is at 2, and the result is "b". For "/" alone
  // the result is empty.
  const size_t end = path.size() > 1 && path.back() == '/' ? path.size() - 1 : path.size();
  const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end - start);
}

}  // namespace

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  const int64_t since1601 = seconds + kUnixEpochInFileTimeSeconds;
  // A moment before 1601 gives 0; the cast to unsigned would otherwise turn it into a huge time.
  if (since1601 < 0) return 0;
  return static_cast<uint64_t>(since1601) * kFileTimeUnitsPerSecond + nanoseconds / 100;
}

bool GetFileEntry(const std::string& path, TFileEntry& entry) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    const int error = errno;
    // ENOTDIR means that a component on the way is not a folder, so the path cannot exist either.
    SetLastError(error == ENOENT || error == ENOTDIR ? kErrorFileNotFound : ErrorFromErrno(error));
    return false;
  }
  entry.isDirectory = S_ISDIR(info.stx_mode);
  entry.attributes = entry.isDirectory ? kFileAttributeDirectory
                     : S_ISREG(info.stx_mode) ? kFileAttributeArchive
                                              : kFileAttributeSystem;
  if ((info.stx_mode & S_IWUSR) == 0) entry.attributes |= kFileAttributeReadOnly;
  const std::string name = LastComponent(path);
  // The length test and the comparison keep "." and ".." from counting as hidden.
  if (name.size() > 1 && name[0] == '.' && name != "..") entry.attributes |= kFileAttributeHidden;
  entry.size = entry.isDirectory ? 0 : static_cast<int64_t>(info.stx_size);
  entry.lastWrite = FromStatx(info.stx_mtime);
  entry.lastAccess = FromStatx(info.stx_atime);
  // stx_mask tells which fields were really filled in; a file system without birth times leaves
  // the bit clear.
  entry.creation = (info.stx_mask & STATX_BTIME) != 0 ? FromStatx(info.stx_btime) : entry.lastWrite;
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace vt::platform
