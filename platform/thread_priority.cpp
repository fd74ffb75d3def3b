/*
 * Lowers the calling thread through the system's scheduling calls: two levels add to its nice
 * value, while the idle level switches its policy and leaves nice alone.
 */
#include "platform/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vt::platform {

namespace {

constexpr int kMaxNice = 19;
constexpr int kLowerSteps = 5;
constexpr int kLowestSteps = 10;

// Nice values belong to each thread on this system: the thread's own id
// addresses them.
bool AddNice(int steps) {
  const pid_t self = gettid();
  // A return of -1 is also a valid nice value, so errno, cleared first, tells failure apart.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(self));
  if (now == -1 && errno != 0) return false;
  // Steps count from the present value, so repeated calls add up: 0, 5, 10. From 12, ten steps
  // stop at 19.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(self), std::min(now + steps, kMaxNice)) == 0;
}

}  // namespace

bool SetCurrentThreadPriority(TThreadPriority priority) {
  switch (priority) {
    case TThreadPriority::kLower:
      return AddNice(kLowerSteps);
    case TThreadPriority::kLowest:
      return AddNice(kLowestSteps);
    case TThreadPriority::kIdle: {
      // SCHED_IDLE accepts only static priority 0, which the empty braces give.
      const sched_param param{};
      return sched_setscheduler(0, SCHED_IDLE, &param) == 0;
    }
    case TThreadPriority::kNormal:
      break;
  }
  return true;
}

int32_t CurrentThreadNice() {
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno != 0 ? 0 : value;
}

bool CurrentThreadIdle() {
  return sched_getscheduler(0) == SCHED_IDLE;
}

uint64_t CurrentThreadId() {
  return static_cast<uint64_t>(gettid());
}

}  // namespace vt::platform
