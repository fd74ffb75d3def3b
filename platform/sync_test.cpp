/*
 * Exercises the recursive lock and both kinds of event, with real threads where exclusion or
 * release must be seen across them. A wait of 0 ms polls an event's state.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vt::platform {
namespace {

TEST(SyncTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  TCriticalSection section;
  section.Enter();
  EXPECT_TRUE(section.TryEnter());  // the holder may enter again
  section.Leave();
  // Two entries and one leave keep the section held once, so the other thread's try must fail. The
  // flag starts true so that only a failed try can clear it.
  bool otherGotIt = true;
  std::thread other([&] { otherGotIt = section.TryEnter(); });
  other.join();
  EXPECT_FALSE(otherGotIt);
  section.Leave();

  // The total is a plain long: 4 threads times 10000 additions reach 40000 reliably only if the
  // lock excludes.
  long total = 0;
  std::vector<std::thread> adders;
  for (int t = 0; t < 4; ++t) {
    adders.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        std::lock_guard lock(section);
        std::lock_guard again(section);
        ++total;
      }
    });
  }
  for (auto& adder : adders) adder.join();
  EXPECT_EQ(total, 40000);
}

TEST(SyncTest, EventResetModes) {
  TEvent manual(true);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::kTimeout);
  manual.Set();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::kSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::kSignaled);  // stays set
  manual.Reset();
  EXPECT_EQ(manual.WaitFor(10), TWaitResult::kTimeout);

  TEvent automatic(false, true);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::kSignaled);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::kTimeout);  // consumed by the first wait
}

TEST(SyncTest, ManualResetEventReleasesEveryWaiter) {
  TEvent manual(true);
  std::vector<std::thread> all;
  std::atomic<int> through{0};
  // A waiter may arrive before or after Set; the event stays set, so both get through.
  for (int i = 0; i < 3; ++i) {
    all.emplace_back([&] {
      manual.WaitFor();
      ++through;
    });
  }
  manual.Set();  // one Set releases every waiter of a manual-reset event
  for (auto& waiter : all) waiter.join();
  EXPECT_EQ(through, 3);
}

}  // namespace
}  // namespace vt::platform
