// The number of threads the test process runs now, read from /proc: tests
// that stop threads check that none is left behind.
#pragma once

#include <dirent.h>

namespace vt::testing {

inline int ProcessThreadCount() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

}  // namespace vt::testing
