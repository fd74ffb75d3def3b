// The engine's view of operating-system errors: the thread's last error
// values (recorded with every engine error) and their mapping to engine codes.
#pragma once

#include <cstdint>

#include "tables/errors/engine_error.h"

namespace vt::tables {

// The calling thread's last operating-system error, in the platform's
// Windows numbering (platform/last_error.h); read it right after the failing
// call.
int32_t LastOSError();

// The calling thread's last socket error; the platform keeps one last error
// for files and sockets alike, so this is the same value as LastOSError.
int32_t LastSocketError();

// The engine code for an operating-system error: file or path not found (2,
// 3) VTDB_OSENOENT, too many open files (4) VTDB_OSEMFILE, access denied or
// sharing violation (5, 32, 65) VTDB_OSEACCES, invalid handle (6)
// VTDB_OSEBADF, no memory (8) VTDB_OSENOMEM, invalid drive (15)
// VTDB_OSENODEV, not the same device (17) VTDB_OSENOTSAM, else VTDB_OSUNKNOWN.
TErrorCode OSErrorToEngineError(int32_t osError);
TErrorCode OSErrorToEngineError();  // of LastOSError()

}  // namespace vt::tables
