// The engine's view of operating-system errors: the thread's last error
// values (recorded with every engine error) and their mapping to engine codes.
#pragma once

#include <cstdint>

#include "tables/errors/engine_error.h"

namespace vt::tables {

// The calling thread's last operating-system error (an errno value); read it
// right after the failing call.
int32_t LastOSError();

// The calling thread's last socket error; sockets report through errno here,
// so this is the same value as LastOSError.
int32_t LastSocketError();

// The engine code for an operating-system error: missing file or path
// VTDB_OSENOENT, too many open files VTDB_OSEMFILE, access or sharing refused
// VTDB_OSEACCES, bad handle VTDB_OSEBADF, no memory VTDB_OSENOMEM, no such
// device VTDB_OSENODEV, across devices VTDB_OSENOTSAM, else VTDB_OSUNKNOWN.
TErrorCode OSErrorToEngineError(int32_t osError);
TErrorCode OSErrorToEngineError();  // of LastOSError()

}  // namespace vt::tables
