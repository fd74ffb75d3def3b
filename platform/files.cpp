#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/byte_range_lock.h"
#include "platform/file_mapping.h"
#include "platform/file_registry.h"
#include "platform/file_stamp.h"
#include "platform/last_error.h"
#include "platform/path_parts.h"
#include "platform/system_calls.h"

namespace vt::platform {

namespace {

constexpr uint32_t kShareReadWrite = kFileShareRead | kFileShareWrite;

// Every open handle of this process, by file, so that share modes are checked
// among handles of one process as Windows checks them; flock alone only tells
// exclusive from shared.
struct TOpenEntry {
  const TFile* file;
  uint32_t access;
  uint32_t share;
};

TFileRegistry<TOpenEntry>& OpenFiles() {
  static TFileRegistry<TOpenEntry> registry;
  return registry;
}

bool SharingAllows(uint32_t access, uint32_t share, const TOpenEntry& other) {
  if ((access & kGenericRead) != 0 && (other.share & kFileShareRead) == 0) return false;
  if ((access & kGenericWrite) != 0 && (other.share & kFileShareWrite) == 0) return false;
  if ((other.access & kGenericRead) != 0 && (share & kFileShareRead) == 0) return false;
  if ((other.access & kGenericWrite) != 0 && (share & kFileShareWrite) == 0) return false;
  return true;
}

// ENOENT means a missing file when the folder is there, else a missing path.
void SetOpenError(int errnoValue, const std::string& path) {
  if (errnoValue == ENOENT) {
    SetLastErrorNotFound(path);
    return;
  }
  SetLastErrorFromErrno(errnoValue);
}

int OpenRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = SystemCalls().Open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Byte-range locks must be exclusive whatever the access (a reader's slot
// excludes other readers' writers), and Linux grants write locks only on
// descriptors open for writing. So a handle that only reads still opens the
// descriptor for reading and writing when the permissions allow; our Write()
// enforces the requested access. Only a file we may not write falls back to a
// read-only descriptor.
int OpenDescriptor(const std::string& path, uint32_t access, int createFlags, mode_t mode, bool* writable) {
  const bool wantsWrite = (access & kGenericWrite) != 0;
  int fd = OpenRetrying(path, O_RDWR | createFlags, mode);
  if (fd >= 0 || wantsWrite) {
    *writable = fd >= 0;
    return fd;
  }
  if (errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY && errno != EISDIR) return -1;
  *writable = false;
  return OpenRetrying(path, O_RDONLY | createFlags, mode);
}

TFileStamp StampOf(const struct stat& st) {
  return {
      {st.st_dev, st.st_ino}, st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

bool StampOfPath(const std::string& path, TFileStamp& stamp) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp = StampOf(st);
  return true;
}

bool LiesInFileSystemRoot(const std::string& path) {
  if (path.empty()) return false;
  const std::string_view parent = FolderToOpenView(path);
  // A folder found not to be the root a moment ago is not asked again: a
  // file saved is opened and then renamed in its folder, and a thousand
  // files go into one folder, so each thread remembers the last such folder
  // for a second (links and folders are not swapped for the root meanwhile).
  struct TNotRoot {
    std::string Folder;
    std::chrono::steady_clock::time_point Seen;
  };
  static thread_local TNotRoot lastNotRoot;
  constexpr auto kNotRootMemory = std::chrono::seconds(1);
  const auto now = std::chrono::steady_clock::now();
  if (!lastNotRoot.Folder.empty() && lastNotRoot.Folder == parent && now - lastNotRoot.Seen < kNotRootMemory) {
    return false;
  }
  // The parent is the root when it is the root's own folder entry, links
  // followed: one query, where resolving the path's text asked for every
  // component of it (this runs for every file opened for writing). The
  // root's identity is asked once: "/" is the same folder for the whole run.
  static thread_local std::string parentText;  // the parent NUL-terminated, in kept room
  parentText.assign(parent);
  struct stat parentInfo {};
  if (stat(parentText.c_str(), &parentInfo) != 0) return false;
  const auto remember = [&](bool inRoot) {
    if (!inRoot) {
      lastNotRoot.Folder.assign(parent);
      lastNotRoot.Seen = now;
    }
    return inRoot;
  };
  static const std::optional<TFileId> root = []() -> std::optional<TFileId> {
    struct stat rootInfo {};
    if (stat("/", &rootInfo) != 0) return std::nullopt;
    return TFileId{rootInfo.st_dev, rootInfo.st_ino};
  }();
  if (root.has_value()) return remember(TFileId{parentInfo.st_dev, parentInfo.st_ino} == *root);
  struct stat rootInfo {};
  if (stat("/", &rootInfo) != 0) return false;
  return remember(parentInfo.st_dev == rootInfo.st_dev && parentInfo.st_ino == rootInfo.st_ino);
}

std::unique_ptr<TFile> TFile::Open(const std::string& path, uint32_t access, uint32_t share, TCreation creation,
                                   uint32_t flags) {
  if (path.empty()) {
    SetLastError(kErrorPathNotFound);
    return nullptr;
  }
  const auto creationValue = static_cast<uint32_t>(creation);
  if (creationValue < 1 || creationValue > 5 ||
      (creation == TCreation::kTruncateExisting && (access & kGenericWrite) == 0)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  const bool changesFile = (access & kGenericWrite) != 0 || creation != TCreation::kOpenExisting;
  if (changesFile && LiesInFileSystemRoot(path)) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }

  const mode_t mode = (flags & kFileAttributeReadOnly) != 0 ? 0444 : 0666;
  bool writable = false;
  bool existed = true;
  int fd = -1;
  switch (creation) {
    case TCreation::kCreateNew:
      fd = OpenDescriptor(path, access, O_CREAT | O_EXCL, mode, &writable);
      existed = false;
      break;
    case TCreation::kOpenExisting:
    case TCreation::kTruncateExisting:
      fd = OpenDescriptor(path, access, 0, mode, &writable);
      break;
    case TCreation::kCreateAlways:
    case TCreation::kOpenAlways:
      // Two steps, so that the "already exists" remark is exact; a file made
      // by someone else in between is simply opened on the next round.
      for (int round = 0; round < 100 && fd < 0; ++round) {
        fd = OpenDescriptor(path, access, 0, mode, &writable);
        if (fd >= 0 || errno != ENOENT) break;
        fd = OpenDescriptor(path, access, O_CREAT | O_EXCL, mode, &writable);
        existed = fd < 0;
        if (fd < 0 && errno != EEXIST) break;
      }
      break;
  }
  if (fd < 0) {
    SetOpenError(errno, path);
    return nullptr;
  }

  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int error = errno;
    close(fd);
    SetLastError(S_ISDIR(st.st_mode) ? kErrorAccessDenied : ErrorFromErrno(error));
    return nullptr;
  }
  const TFileId id{st.st_dev, st.st_ino};

  std::unique_ptr<TFile> file;
  const bool admitted = OpenFiles().Edit(id, [&](std::vector<TOpenEntry>& opens) {
    for (const TOpenEntry& other : opens) {
      if (!SharingAllows(access, share, other)) {
        close(fd);
        SetLastError(kErrorSharingViolation);
        return false;
      }
    }
    const int lockKind = (share & kShareReadWrite) == 0 ? LOCK_EX : LOCK_SH;
    if ((flags & kFileFlagProcessShareOnly) == 0 && flock(fd, lockKind | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      SetLastError(error == EWOULDBLOCK ? kErrorSharingViolation : ErrorFromErrno(error));
      return false;
    }
    // Emptying waits until sharing is settled, so a refused open changes nothing.
    const bool empties = creation == TCreation::kTruncateExisting || (creation == TCreation::kCreateAlways && existed);
    if (empties && SystemCalls().Truncate(fd, 0) != 0) {
      const int error = errno;
      close(fd);
      SetLastErrorFromErrno(error);
      return false;
    }
    file.reset(new TFile(fd, path, access, (flags & kFileFlagDeleteOnClose) != 0, writable, id));
    opens.push_back(TOpenEntry{file.get(), access, share});
    return true;
  });
  if (!admitted) return nullptr;
  const bool remark = existed && (creation == TCreation::kCreateAlways || creation == TCreation::kOpenAlways);
  SetLastError(remark ? kErrorAlreadyExists : kErrorSuccess);
  return file;
}

std::unique_ptr<TUnnamedFile> TUnnamedFile::OpenBeside(const std::string& path) {
  if (path.empty()) {
    SetLastError(kErrorPathNotFound);
    return nullptr;
  }
  if (LiesInFileSystemRoot(path)) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  static thread_local std::string folder;  // NUL-terminated, in kept room
  folder.assign(FolderToOpenView(path));
  const int fd = OpenRetrying(folder, O_TMPFILE | O_WRONLY, 0666);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  SetLastError(kErrorSuccess);
  return std::unique_ptr<TUnnamedFile>(new TUnnamedFile(fd));
}

TUnnamedFile::~TUnnamedFile() {
  close(fd_);
}

bool TUnnamedFile::Write(const void* buffer, size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t put = SystemCalls().Write(fd_, bytes + done, count - done, static_cast<off_t>(written_));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      SetLastErrorFromErrno(put < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(put);
    written_ += put;
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool TUnnamedFile::Link(const std::string& path) {
  // Linking the descriptor itself (AT_EMPTY_PATH) needs a privilege that a
  // user's process lacks; its entry under /proc links the same file.
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  if (linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

TFile::TFile(int fd, std::string path, uint32_t access, bool deleteOnClose, bool descriptorWritable, TFileId id)
    : fd_(fd),
      path_(std::move(path)),
      access_(access),
      deleteOnClose_(deleteOnClose),
      descriptorWritable_(descriptorWritable),
      id_(id) {}

TFile::~TFile() {
  ReleaseFileLocks(*this);
  OpenFiles().EraseIf(id_, [this](const TOpenEntry& entry) { return entry.file == this; });
  if (deleteOnClose_) {
    // Only when the name still leads to this file: it may have been replaced.
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && st.st_dev == id_.device && st.st_ino == id_.inode) unlink(path_.c_str());
  }
  close(fd_);
}

int64_t TFile::Read(void* buffer, size_t count) {
  if ((access_ & kGenericRead) == 0) {
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t got = SystemCalls().Read(fd_, bytes + done, count - done, static_cast<off_t>(position_ + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      position_ += static_cast<int64_t>(done);
      SetLastErrorFromErrno(errno);
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  position_ += static_cast<int64_t>(done);
  SetLastError(kErrorSuccess);
  return static_cast<int64_t>(done);
}

int64_t TFile::Write(const void* buffer, size_t count) {
  if ((access_ & kGenericWrite) == 0) {
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t put = SystemCalls().Write(fd_, bytes + done, count - done, static_cast<off_t>(position_ + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // What went out stays written, and the position stays after it.
      position_ += static_cast<int64_t>(done);
      SetLastErrorFromErrno(put < 0 ? errno : ENOSPC);
      return -1;
    }
    done += static_cast<size_t>(put);
  }
  position_ += static_cast<int64_t>(done);
  SetLastError(kErrorSuccess);
  return static_cast<int64_t>(done);
}

int64_t TFile::Seek(int64_t offset, TSeekOrigin origin) {
  // The position lives here, not in the descriptor: each transfer passes it
  // to pread/pwrite, so a seek and its read or write cost one system call.
  int64_t base = 0;
  if (origin == TSeekOrigin::kCurrent) base = position_;
  if (origin == TSeekOrigin::kEnd) {
    base = Size();
    if (base < 0) return -1;
  }
  int64_t position = 0;
  if (__builtin_add_overflow(base, offset, &position) || position < 0) {
    SetLastError(kErrorNegativeSeek);
    return -1;
  }
  position_ = position;
  return position;
}

int64_t TFile::Size() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  return st.st_size;
}

bool StampOfFile(const TFile& file, TFileStamp& stamp) {
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  stamp = StampOf(st);
  return true;
}

bool TFile::SetEnd() {
  if ((access_ & kGenericWrite) == 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  const int64_t position = position_;
  if (position < Size() && IsFileMapped(id_)) {
    SetLastError(kErrorUserMappedFile);
    return false;
  }
  if (SystemCalls().Truncate(fd_, static_cast<off_t>(position)) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool TFile::Flush() {
  if (SystemCalls().Sync(fd_) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace vt::platform
