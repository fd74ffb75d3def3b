// The calling thread's "last error", numbered as Windows code expects.
//
// Every platform routine that fails sets it (and routines that succeed with a
// remark, such as an open that found the file already there, set it too), so
// code written against the Windows services can test the same numbers. The
// value is per thread: read it right after the failing call.
#pragma once

#include <cstdint>
#include <string>

namespace vt::platform {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNotSameDevice = 17;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorLockViolation = 33;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorNegativeSeek = 131;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorNotLocked = 158;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorNotOwner = 288;
inline constexpr uint32_t kErrorFileInvalid = 1006;
inline constexpr uint32_t kErrorBadDb = 1009;
inline constexpr uint32_t kErrorIoDevice = 1117;
inline constexpr uint32_t kErrorUserMappedFile = 1224;

// The calling thread's last error; kErrorSuccess until something sets it.
uint32_t GetLastError();
void SetLastError(uint32_t error);
// Records that `path` was not found, leaving open whether the file or its
// folder is missing: the next GetLastError on this thread looks once at the
// folder (kErrorFileNotFound when it is there, else kErrorPathNotFound). A
// failed existence check, the common case, so costs no second look at the
// disk.
void SetLastErrorNotFound(const std::string& path);

// The Windows number for an errno value. ENOENT maps to kErrorFileNotFound;
// callers that know the folder is missing use kErrorPathNotFound themselves.
uint32_t ErrorFromErrno(int errnoValue);

// Sets the last error from `errnoValue` and returns the number it set.
uint32_t SetLastErrorFromErrno(int errnoValue);

}  // namespace vt::platform
