// The scheduling priority of the calling thread.
//
// Priorities only ever go down from the thread's start: a thread may lower
// its own priority without privileges, while raising it again needs rights a
// desktop program does not have. Each thread starts with the priority of the
// thread that created it.
#pragma once

#include <cstdint>

namespace vt::platform {

enum class TThreadPriority : int32_t {
  kNormal,  // as created
  kLower,   // five nice steps below the thread's start
  kLowest,  // ten nice steps below the thread's start
  kIdle,    // runs only when nothing else wants the processor
};

// Sets the calling thread's priority. kNormal changes nothing. False when
// the system refused the change (the thread then runs as before).
bool SetCurrentThreadPriority(TThreadPriority priority);

// The calling thread's nice value (-20 to 19; higher runs less often).
int32_t CurrentThreadNice();
// Whether the calling thread runs in the idle class.
bool CurrentThreadIdle();

// The system's id of the calling thread (not the process id).
uint64_t CurrentThreadId();

}  // namespace vt::platform
