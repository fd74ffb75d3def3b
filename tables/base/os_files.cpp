#include "tables/base/os_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/byte_range_lock.h"
#include "platform/environment.h"
#include "platform/last_error.h"

namespace vt::tables {
namespace {

constexpr size_t kShortStringMax = 255;
constexpr size_t kMachineNameMax = 15;
constexpr int32_t kPlatformFamily = 2;

// A zero-terminated copy of a short-string name; false (with the last error)
// for a name the engine could not have stored.
bool NameOf(std::string_view name, std::string& path) {
  if (name.size() > kShortStringMax || name.find('\0') != std::string_view::npos) {
    platform::SetLastError(name.size() > kShortStringMax ? platform::kErrorFilenameExcedRange
                                                         : platform::kErrorInvalidName);
    return false;
  }
  path.assign(name);
  return true;
}

uint32_t ShareOf(uint8_t mode) {
  switch (mode >> 4) {
    case 2:
      return platform::kFileShareRead;
    case 3:
      return platform::kFileShareWrite;
    case 4:
      return platform::kFileShareRead | platform::kFileShareWrite;
    default:
      return 0;
  }
}

uint32_t AccessOf(uint8_t mode) {
  switch (mode & 3) {
    case 0:
      return platform::kGenericRead;
    case 1:
      return platform::kGenericWrite;
    default:
      return platform::kGenericRead | platform::kGenericWrite;
  }
}

bool Failed() {
  platform::SetLastErrorFromErrno(errno);
  return false;
}

// Refuses to change anything directly in "/", as the platform's files do.
bool InRoot(const std::string& path) {
  if (!platform::LiesInFileSystemRoot(path)) return false;
  platform::SetLastError(platform::kErrorAccessDenied);
  return true;
}

}  // namespace

std::string GetCurrentDir() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  std::string dir = buffer;
  return dir.size() <= kShortStringMax ? dir : std::string();
}

std::string GetTempDir() {
  std::string dir = platform::EnvOr("TMPDIR", "/tmp");
  if (dir.back() != platform::kPathDelim) dir += platform::kPathDelim;
  return dir.size() <= kShortStringMax ? dir : std::string();
}

std::string GetMachineName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return std::string(buffer).substr(0, kMachineNameMax);
}

int32_t GetAttributes(std::string_view name) {
  std::string path;
  struct stat info;
  if (!NameOf(name, path)) return -1;
  if (stat(path.c_str(), &info) != 0) return Failed(), -1;
  uint32_t attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= platform::kFileAttributeDirectory;
  // Without any write permission bit the file is read-only for everyone,
  // also for a privileged process that access() would let through.
  const bool noWriteBits = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (noWriteBits || access(path.c_str(), W_OK) != 0) attributes |= platform::kFileAttributeReadOnly;
  if (attributes == 0) attributes = platform::kFileAttributeNormal;
  return static_cast<int32_t>(attributes);
}

int32_t GetFileAge(std::string_view name) {
  std::string path;
  struct stat info;
  if (!NameOf(name, path)) return -1;
  if (stat(path.c_str(), &info) != 0) return Failed(), -1;
  if (S_ISDIR(info.st_mode)) {
    platform::SetLastError(platform::kErrorFileNotFound);
    return -1;
  }
  struct tm local;
  if (localtime_r(&info.st_mtime, &local) == nullptr) return -1;
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  uint32_t time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return static_cast<int32_t>((date << 16) | time);
}

bool FileAgeExists(std::string_view name) {
  return GetFileAge(name) != -1;
}

TFileHandle OpenExisting(std::string_view name, uint8_t mode, bool temporary) {
  std::string path;
  if (!NameOf(name, path)) return nullptr;
  uint32_t flags = platform::kFileFlagSequentialScan |
                   (temporary ? platform::kFileAttributeTemporary | platform::kFileFlagDeleteOnClose
                              : platform::kFileAttributeNormal);
  return platform::TFile::Open(path, AccessOf(mode), ShareOf(mode), platform::TCreation::kOpenExisting, flags);
}

TFileHandle CreateAlways(std::string_view name, bool temporary) {
  std::string path;
  if (!NameOf(name, path)) return nullptr;
  uint32_t flags = platform::kFileFlagSequentialScan |
                   (temporary ? platform::kFileAttributeTemporary : platform::kFileAttributeNormal);
  return platform::TFile::Open(path, platform::kGenericRead | platform::kGenericWrite, 0,
                               platform::TCreation::kCreateAlways, flags);
}

bool CloseFileHandle(TFileHandle& handle) {
  if (!handle) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return false;
  }
  handle.reset();
  return true;
}

bool DeleteByName(std::string_view name) {
  std::string path;
  if (!NameOf(name, path) || InRoot(path)) return false;
  return unlink(path.c_str()) == 0 || Failed();
}

bool MoveByName(std::string_view oldName, std::string_view newName) {
  std::string from, to;
  if (!NameOf(oldName, from) || !NameOf(newName, to) || InRoot(from) || InRoot(to)) return false;
  // A move never replaces a file that is already there.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    platform::SetLastError(platform::kErrorAlreadyExists);
    return false;
  }
  return Failed();
}

bool LockBytes(platform::TFile& handle, uint64_t offset, uint64_t length) {
  return platform::LockFile(handle, offset, length);
}

bool UnlockBytes(platform::TFile& handle, uint64_t offset, uint64_t length) {
  return platform::UnlockFile(handle, offset, length);
}

int64_t SeekHandle(platform::TFile& handle, int origin, int64_t offset) {
  if (origin < 0 || origin > 2) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return -1;
  }
  return handle.Seek(offset, static_cast<platform::TSeekOrigin>(origin));
}

int64_t ReadHandle(platform::TFile& handle, void* buffer, size_t count) {
  return handle.Read(buffer, count);
}

int64_t WriteHandle(platform::TFile& handle, const void* buffer, size_t count) {
  return handle.Write(buffer, count);
}

bool SetEndOfHandle(platform::TFile& handle) {
  return handle.SetEnd();
}

bool OverwritesInPlace(int descriptor) {
  struct statfs facts {};
  if (::fstatfs(descriptor, &facts) != 0) return false;
  switch (static_cast<unsigned long>(facts.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

bool FlushHandle(platform::TFile& handle) {
  return handle.Flush();
}

TCurrency GetOSVersion() {
  struct utsname names;
  if (uname(&names) != 0) return 0;
  // "6.1.0-18-amd64": major 6, minor 1; written "6.1" and read as a number,
  // so minor 10 reads as .1 just as the version text would.
  std::string release = names.release;
  size_t dot = release.find('.');
  std::string major = release.substr(0, dot);
  std::string minor;
  if (dot != std::string::npos) {
    for (size_t i = dot + 1; i < release.size() && release[i] >= '0' && release[i] <= '9'; ++i) {
      minor += release[i];
    }
  }
  try {
    return SqlTextToCurrency(major + (minor.empty() ? "" : "." + minor));
  } catch (const EConvertError&) {
    return 0;
  }
}

int32_t GetOSPlatform() {
  return kPlatformFamily;
}

}  // namespace vt::tables
