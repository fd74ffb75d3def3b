/*
 * Reads the last error kept by the platform layer and translates it to an engine code. The
 * overload without an argument joins the two steps, so it reports whatever error is current when
 * it is called.
 */
#include "tables/base/os_errors.h"

#include "platform/last_error.h"

namespace vt::tables {
namespace {

// Windows numbers of the errors that have an engine code of their own.
constexpr int32_t kErrorNetworkAccessDenied = 65;
constexpr int32_t kErrorInvalidDrive = 15;

}  // namespace

int32_t LastOSError() {
  return static_cast<int32_t>(platform::GetLastError());
}

int32_t LastSocketError() {
  return static_cast<int32_t>(platform::GetLastError());
}

TErrorCode OSErrorToEngineError(int32_t osError) {
  switch (osError) {
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
      return VTDB_OSENOENT;
    case platform::kErrorTooManyOpenFiles:
      return VTDB_OSEMFILE;
    case platform::kErrorAccessDenied:
    case platform::kErrorSharingViolation:
    // Three numbers share one code here, so the number cannot be recovered from the engine code.
    case kErrorNetworkAccessDenied:
      return VTDB_OSEACCES;
    case platform::kErrorInvalidHandle:
      return VTDB_OSEBADF;
    case platform::kErrorNotEnoughMemory:
      return VTDB_OSENOMEM;
    case kErrorInvalidDrive:
      return VTDB_OSENODEV;
    case platform::kErrorNotSameDevice:
      return VTDB_OSENOTSAM;
    // Any number not listed ends here, 33 for example, and so does 0.
    default:
      return VTDB_OSUNKNOWN;
  }
}

TErrorCode OSErrorToEngineError() {
  return OSErrorToEngineError(LastOSError());
}

}  // namespace vt::tables
