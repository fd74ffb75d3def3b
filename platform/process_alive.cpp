#include "platform/process_alive.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vt::platform {

int32_t CurrentProcessId() {
  return static_cast<int32_t>(getpid());
}

bool ProcessIsAlive(int32_t pid) {
  if (pid <= 0) return false;
  // Signal 0 only checks: EPERM means the process exists but belongs to
  // someone we may not signal.
  if (kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace vt::platform
