#include "platform/last_error.h"

#include <cerrno>

namespace vt::platform {

namespace {

thread_local uint32_t tLastError = kErrorSuccess;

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
  return tLastError;
}

void SetLastError(uint32_t error) {
  tLastError = error;
}

uint32_t ErrorFromErrno(int errnoValue) {
  for (const TErrnoMapping& entry : kErrnoMap) {
    if (entry.errnoValue == errnoValue) return entry.error;
  }
  return kErrorGenFailure;
}

uint32_t SetLastErrorFromErrno(int errnoValue) {
  tLastError = ErrorFromErrno(errnoValue);
  return tLastError;
}

}  // namespace vt::platform
