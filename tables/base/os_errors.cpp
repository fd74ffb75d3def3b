#include "tables/base/os_errors.h"

#include <cerrno>

namespace vt::tables {

int32_t LastOSError() { return errno; }

int32_t LastSocketError() { return errno; }

TErrorCode OSErrorToEngineError(int32_t osError) {
  switch (osError) {
    case ENOENT:
    case ENOTDIR:
      return VTDB_OSENOENT;
    case EMFILE:
    case ENFILE:
      return VTDB_OSEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EWOULDBLOCK:  // an exclusive open or lock held by another holder
      return VTDB_OSEACCES;
    case EBADF:
      return VTDB_OSEBADF;
    case ENOMEM:
      return VTDB_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return VTDB_OSENODEV;
    case EXDEV:
      return VTDB_OSENOTSAM;
    default:
      return VTDB_OSUNKNOWN;
  }
}

TErrorCode OSErrorToEngineError() { return OSErrorToEngineError(LastOSError()); }

}  // namespace vt::tables
