// Whether another process is still running.
#pragma once

#include <cstdint>

namespace vt::platform {

// This process's id.
int32_t CurrentProcessId();

// True while a process with id `pid` exists (also one of another user, which
// may not be signalled); false for ids of 0 or below. A process id can be
// reused once its process has ended, so a true answer may name another
// program. Thread-safe.
bool ProcessIsAlive(int32_t pid);

// The id of the process that started `pid` (its parent now: 1 or a
// subreaper once that one has ended), or 0 when `pid` does not exist or
// cannot be read. Thread-safe.
int32_t ParentProcessId(int32_t pid);

}  // namespace vt::platform
