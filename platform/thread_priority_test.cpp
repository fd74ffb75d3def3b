/*
 * Checks that a priority change lands on the calling thread alone: each case runs on a new thread
 * that reads its own state back, and the creating thread is compared with its starting values at
 * the end.
 */
#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace vt::platform {
namespace {

struct TSeen {
  bool set = false;
  int nice = 0;
  int policy = 0;
  uint64_t id = 0;
};

// Sets `priority` on a new thread and reads it back there with the system's
// own calls.
TSeen OnNewThread(TThreadPriority priority) {
  TSeen seen;
  std::thread thread([&] {
    seen.set = SetCurrentThreadPriority(priority);
    seen.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    seen.policy = sched_getscheduler(0);
    seen.id = CurrentThreadId();
  });
  // The lambda writes to this frame's `seen`, so the thread must end before the result is read and
  // returned.
  thread.join();
  return seen;
}

TEST(ThreadPriorityTest, EachPriorityReadsBackOnItsOwnThreadOnly) {
  const int start = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  const int policy = sched_getscheduler(0);
  struct TCase {
    TThreadPriority priority;
    int nice;
    bool idle;
  };
  // Expected nice values count from the test's own: started at 0 they are 0, 5, 10 and 0, since
  // idle changes only the policy.
  const TCase cases[] = {{TThreadPriority::kNormal, start, false},
                         {TThreadPriority::kLower, std::min(start + 5, 19), false},
                         {TThreadPriority::kLowest, std::min(start + 10, 19), false},
                         {TThreadPriority::kIdle, start, true}};
  for (const TCase& c : cases) {
    const TSeen seen = OnNewThread(c.priority);
    EXPECT_TRUE(seen.set) << static_cast<int>(c.priority);
    EXPECT_EQ(seen.nice, c.nice) << static_cast<int>(c.priority);
    EXPECT_EQ(seen.policy == SCHED_IDLE, c.idle) << static_cast<int>(c.priority);
    // The creating thread is still alive, so its id cannot have been reused for the new one.
    EXPECT_NE(seen.id, CurrentThreadId());
  }
  // The creating thread is untouched.
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), start);
  EXPECT_EQ(sched_getscheduler(0), policy);
  EXPECT_EQ(CurrentThreadNice(), start);
  EXPECT_FALSE(CurrentThreadIdle());
}

}  // namespace
}  // namespace vt::platform
