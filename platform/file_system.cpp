/*
 * Carries out file and folder operations by path with POSIX calls and reports them the Windows
 * way, as a result plus the thread's last error. Calls that change a path first ask RefuseInRoot,
 * then make the system call and turn a failing errno into an error number, mostly through Fail. A
 * move falls back to the copy loop behind CopyFile when the target lies on another file system.
 * Since errno is the only source of the reason, it is saved before any clean-up that could
 * overwrite it.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/folder_kinds.h"
#include "platform/last_error.h"
#include "platform/path_parts.h"

namespace vt::platform {

namespace {

constexpr size_t kCopyChunk = 1 << 16;

// Trailing delimiters go first, so "/a/b/" gives "b" and not an empty name. The root itself keeps
// its one delimiter and gives "".
std::string NameOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == kPathDelim) trimmed.pop_back();
  const auto cut = trimmed.find_last_of(kPathDelim);
  return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// ENOENT is a missing file when its folder exists, else a missing path.
bool Fail(int errnoValue, const std::string& path) {
  // Tested before errno, so an empty path gives kErrorPathNotFound whatever the system call said.
  if (path.empty()) {
    SetLastError(kErrorPathNotFound);
  } else if (errnoValue == ENOENT) {
    SetLastErrorNotFound(path);
  } else {
    SetLastErrorFromErrno(errnoValue);
  }
  return false;
}

// True means refused, with the last error already set, so callers return false at once without
// calling Fail.
bool RefuseInRoot(const std::string& path) {
  if (!LiesInFileSystemRoot(path)) return false;
  SetLastError(kErrorAccessDenied);
  return true;
}

// Looks at the mode bits alone, not at what this process may do. `name` must be the bare entry
// name, since its first character decides hidden: ".x" with mode 0444 gives archive, read-only and
// hidden.
uint32_t AttributesOf(const std::string& name, const struct stat& st) {
  uint32_t attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kFileAttributeReadOnly;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= kFileAttributeHidden;
  return attributes;
}

void FillInfo(const std::string& name, const struct stat& st, TFileInfo* info) {
  info->name = name;
  info->attributes = AttributesOf(name, st);
  info->size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  // Widened before multiplying so the product is 64-bit: 2 s and 5 ns give 2000000005.
  info->lastWriteUnixNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// One write may take only part of the bytes, so it goes on from where the last one stopped until
// none are left. On false, errno holds the reason.
bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t put = write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for the caller to report.
      if (put == 0) errno = ENOSPC;
      return false;
    }
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

// The copy itself; the caller has settled whether the target may be replaced.
bool CopyContent(const std::string& from, const std::string& to, bool exclusive) {
  const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return Fail(errno, from);
  struct stat st {};
  if (fstat(source, &st) != 0 || S_ISDIR(st.st_mode)) {
    // `st` starts zeroed, so after a failed fstat it is no folder and errno is taken. This happens
    // before close can change errno.
    const int error = S_ISDIR(st.st_mode) ? EACCES : errno;
    close(source);
    return Fail(error, from);
  }
  struct stat existing {};
  // Device and inode together identify a file, so hard links and symbolic links to the source are
  // caught too. This must come before the open below, whose O_TRUNC would empty the source.
  if (stat(to.c_str(), &existing) == 0 && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) {
    close(source);
    SetLastError(kErrorSharingViolation);
    return false;
  }
  // O_EXCL makes the existence test and the creation one step, so a target that appears just
  // before the open is still not overwritten.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int target = open(to.c_str(), flags, st.st_mode & 07777);
  if (target < 0) {
    const int error = errno;
    close(source);
    if (error == EEXIST) {
      SetLastError(kErrorFileExists);
      return false;
    }
    return Fail(error, to);
  }
  std::vector<char> buffer(kCopyChunk);
  bool ok = true;
  for (;;) {
    const ssize_t got = read(source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || (got > 0 && !WriteAll(target, buffer.data(), static_cast<size_t>(got)))) {
      ok = false;
      break;
    }
    if (got == 0) break;
  }
  // Saved before the closes below; it is used only when the loop failed.
  const int error = errno;
  close(source);
  // The mode given to open is cut by the umask and ignored for an existing target, so the source's
  // permissions are set again here.
  if (ok) fchmod(target, st.st_mode & 07777);
  // Some file systems report a failed write only at close, so this counts as a failed copy. An
  // earlier error takes precedence.
  if (close(target) != 0 && ok) return Fail(errno, to);
  if (!ok) return Fail(error, to);
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace

uint32_t GetFileAttributes(const std::string& path) {
  struct stat st {};
  // stat follows links: the bits describe the link's target, while hidden goes by the name in the
  // path.
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    Fail(path.empty() ? ENOENT : errno, path);
    return kInvalidFileAttributes;
  }
  return AttributesOf(NameOf(path), st);
}

bool SetFileAttributes(const std::string& path, uint32_t attributes) {
  if (RefuseInRoot(path)) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Fail(errno, path);
  // Keeps the permission, set-id and sticky bits and drops the file type, which chmod does not
  // take.
  mode_t mode = st.st_mode & 07777;
  if ((attributes & kFileAttributeReadOnly) != 0) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    // Reached only when no write bit is left: 0444 becomes 0644, while a mode such as 0664 stays
    // as it is.
    mode |= S_IWUSR;
  }
  if (chmod(path.c_str(), mode) != 0) return Fail(errno, path);
  SetLastError(kErrorSuccess);
  return true;
}

bool DeleteFile(const std::string& path) {
  if (RefuseInRoot(path)) return false;
  // unlink never removes a folder: the kind is asked only when it fails
  // (EISDIR here, EPERM where the system answers so).
  if (unlink(path.c_str()) != 0) {
    const int error = errno;
    struct stat st {};
    // lstat, so that a link to a folder does not count as a folder.
    if ((error == EISDIR || error == EPERM) && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      SetLastError(kErrorAccessDenied);
      return false;
    }
    return Fail(error, path);
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool CreateDirectory(const std::string& path) {
  if (RefuseInRoot(path)) return false;
  if (mkdir(path.c_str(), 0777) != 0) {
    if (errno == EEXIST) {
      SetLastError(kErrorAlreadyExists);
      return false;
    }
    return Fail(errno, path);
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool RemoveDirectory(const std::string& path) {
  if (RefuseInRoot(path)) return false;
  // POSIX lets rmdir report a folder with entries as either EEXIST or ENOTEMPTY; both become the
  // same error.
  if (rmdir(path.c_str()) != 0) return Fail(errno == EEXIST ? ENOTEMPTY : errno, path);
  SetLastError(kErrorSuccess);
  return true;
}

bool MoveFile(const std::string& from, const std::string& to, bool replaceExisting) {
  // A rename within one folder (a file written beside its final name) asks
  // about that folder once.
  if (RefuseInRoot(to) || (FolderToOpenView(from) != FolderToOpenView(to) && RefuseInRoot(from))) return false;
  // RENAME_NOREPLACE has the kernel test for the target and rename in one step.
  const unsigned flags = replaceExisting ? 0 : RENAME_NOREPLACE;
  int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
  if (result != 0 && errno == EINVAL && !replaceExisting) {
    // A file system without no-replace renames: test, then rename.
    struct stat st {};
    // Set in advance for the case where lstat finds a target: `result` stays nonzero and the
    // EEXIST branch below reports it. Otherwise rename decides both the result and errno.
    errno = EEXIST;
    if (lstat(to.c_str(), &st) != 0) result = rename(from.c_str(), to.c_str());
  }
  if (result == 0) {
    SetLastError(kErrorSuccess);
    return true;
  }
  if (errno == EEXIST) {
    SetLastError(kErrorAlreadyExists);
    return false;
  }
  if (errno == ENOENT) {
    struct stat st {};
    // ENOENT does not tell which side is missing. If the source is there, the target's folder must
    // be the missing part, so the error is worked out from `to`.
    return Fail(ENOENT, lstat(from.c_str(), &st) == 0 ? to : from);
  }
  if (errno != EXDEV) return Fail(errno, to);
  // Another file system: files are copied, then the source goes.
  struct stat st {};
  if (stat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    SetLastError(kErrorNotSameDevice);
    return false;
  }
  if (!CopyContent(from, to, !replaceExisting)) {
    // CopyFile and MoveFile name an existing target by different error numbers, so the copy's
    // number is translated.
    if (GetLastError() == kErrorFileExists) SetLastError(kErrorAlreadyExists);
    return false;
  }
  // The source goes only after the whole copy succeeded, so a failed copy never costs the
  // original.
  if (unlink(from.c_str()) != 0) return Fail(errno, from);
  SetLastError(kErrorSuccess);
  return true;
}

// Only the target is guarded, since the source is just read; a file in the root may be copied
// from.
bool CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
  if (RefuseInRoot(to)) return false;
  return CopyContent(from, to, failIfExists);
}

bool GetFileInfo(const std::string& path, TFileInfo* info) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return Fail(path.empty() ? ENOENT : errno, path);
  FillInfo(NameOf(path), st, info);
  SetLastError(kErrorSuccess);
  return true;
}

// The list is cleared before the folder is opened, so it is empty after a failure.
bool ListFolder(const std::string& folder, std::vector<TFileInfo>* entries) {
  entries->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return Fail(errno, folder);
  // This descriptor belongs to `dir` and is closed by closedir, so it must not be closed
  // separately.
  const int dirFd = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Links are followed (flags 0), so a link is listed with its target's details and a dangling
    // one is left out.
    struct stat st {};
    // An entry that vanished meanwhile is simply not listed.
    if (fstatat(dirFd, entry->d_name, &st, 0) != 0) continue;
    TFileInfo info;
    FillInfo(name, st, &info);
    entries->push_back(std::move(info));
  }
  closedir(dir);
  SetLastError(kErrorSuccess);
  return true;
}

// No entry is examined, so dangling links are included here, unlike in ListFolder.
bool ListFolderNames(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return Fail(errno, folder);
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  closedir(dir);
  SetLastError(kErrorSuccess);
  return true;
}

bool VisitFolderKinds(const std::string& folder, const TFolderEntryVisit& visit) {
  // The system's entry blocks are read directly, a block of many entries a
  // call: counting a folder of a thousand files costs a few instructions an
  // entry beyond the visit, without the directory stream's lock and copy.
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Fail(errno, folder);
  // Aligned because the records are read in place as dirent64, which has 64-bit fields.
  alignas(8) char block[32768];
  for (;;) {
    const long filled = syscall(SYS_getdents64, dirFd, block, sizeof block);
    if (filled <= 0) break;  // the end, or a read error: what was read stands, as with a listing cut short
    for (long offset = 0; offset < filled;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(block + offset);
      // Records vary in length, so each gives the step to the next. The step is taken before any
      // `continue`, or a skipped entry would be read forever.
      offset += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool isFolder = entry->d_type == DT_DIR;
      // Some file systems give no kind, and a link's own type says nothing of its target, so only
      // these entries cost a stat.
      if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        struct stat st {};
        if (fstatat(dirFd, entry->d_name, &st, 0) != 0) continue;
        isFolder = S_ISDIR(st.st_mode);
      }
      // `name` points into `block`, which the next read overwrites, so a visitor that keeps it
      // must copy it, as ListFolderKinds does.
      visit(name, isFolder);
    }
  }
  close(dirFd);
  SetLastError(kErrorSuccess);
  return true;
}

bool ListFolderKinds(const std::string& folder, std::vector<TFolderEntryKind>* entries) {
  entries->clear();
  return VisitFolderKinds(folder, [entries](std::string_view name, bool isFolder) {
    entries->push_back({std::string(name), isFolder});
  });
}

bool SyncFileSystemOf(const std::string& path) {
  // syncfs takes any descriptor on the file system, so opening for reading is enough, for a folder
  // as well.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(errno, path);
  const bool synced = syncfs(fd) == 0;
  const int error = errno;
  close(fd);
  if (!synced) return Fail(error, path);
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace vt::platform
