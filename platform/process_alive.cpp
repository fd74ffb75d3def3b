#include "platform/process_alive.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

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

int32_t ParentProcessId(int32_t pid) {
  if (pid <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses,
  // so the fields are counted from the last ")".
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return 0;
  std::istringstream fields(line.substr(nameEnd + 1));
  std::string state;
  int32_t parent = 0;
  if (!(fields >> state >> parent)) return 0;
  return parent;
}

}  // namespace vt::platform
