/*
 * Holds each thread's last error in thread-local state, so no lock is needed. A failure is kept
 * either as a finished number or as a path still to be judged, and while the pending flag is set
 * it outranks the number. GetLastError settles such a path by looking at its folder; the other
 * setters drop it.
 */
#include "platform/last_error.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/path_parts.h"

namespace vt::platform {

namespace {

thread_local uint32_t tLastError = kErrorSuccess;
// A not-found whose kind waits for GetLastError: the path that was missing.
thread_local bool tNotFoundPending = false;
thread_local std::string tNotFoundPath;

struct TErrnoMapping {
  int errnoValue;
  uint32_t error;
};

constexpr TErrnoMapping kErrnoMap[] = {
    {0, kErrorSuccess},
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {ELOOP, kErrorPathNotFound},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EXDEV, kErrorNotSameDevice},
    {ETXTBSY, kErrorSharingViolation},
    {EAGAIN, kErrorLockViolation},
    {EEXIST, kErrorFileExists},
    {EINVAL, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {EFBIG, kErrorDiskFull},
    {ENAMETOOLONG, kErrorFilenameExcedRange},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EBUSY, kErrorBusy},
    {EIO, kErrorIoDevice},
};

}  // namespace

uint32_t GetLastError() {
  if (tNotFoundPending) {
    // Cleared so that the answer sticks: a second call returns the same number even if the folder
    // has appeared since.
    tNotFoundPending = false;
    const std::string folder = FolderToOpen(tNotFoundPath);
    struct stat st {};
    // A stat that fails for another reason, such as a denied parent folder, also counts as a
    // missing folder.
    const bool folderThere = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    tLastError = folderThere ? kErrorFileNotFound : kErrorPathNotFound;
  }
  return tLastError;
}

void SetLastError(uint32_t error) {
  // Otherwise the next GetLastError would replace this number with the verdict on an older path.
  tNotFoundPending = false;
  tLastError = error;
}

void SetLastErrorNotFound(const std::string& path) {
  tNotFoundPath = path;
  tNotFoundPending = true;
}

uint32_t ErrorFromErrno(int errnoValue) {
  for (const TErrnoMapping& entry : kErrnoMap) {
    if (entry.errnoValue == errnoValue) return entry.error;
  }
  // Reached for values outside the table, such as EPIPE.
  return kErrorGenFailure;
}

uint32_t SetLastErrorFromErrno(int errnoValue) {
  tNotFoundPending = false;
  tLastError = ErrorFromErrno(errnoValue);
  return tLastError;
}

}  // namespace vt::platform
