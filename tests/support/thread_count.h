// The number of threads the test process runs now, read from /proc: tests
// that stop threads check that none is left behind.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace vt::testing {

inline int ProcessThreadCount() {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer starts a helper thread of its own with the process's
  // first thread: start it before the first count, so that a count taken
  // before any thread ran is not one short of every later count.
  [[maybe_unused]] static const bool helperStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
#endif
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

// The thread count once the kernel has caught up with the joins: a joined
// thread's join returns when the thread has let go of the process's memory,
// a moment before the kernel takes it out of /proc/self/task. Polls until the
// count is `expected` (or 30 s have gone by) and returns the last count.
inline int ThreadCountOnceSettled(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int count = ProcessThreadCount();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ProcessThreadCount();
  }
  return count;
}

}  // namespace vt::testing
