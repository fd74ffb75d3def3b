#include "platform/thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/message_loop.h"
#include "platform/sync.h"

namespace vt::platform {
namespace {

// Counts until terminated, stopping at CheckPaused while paused.
class TCounter : public TThread {
 public:
  ~TCounter() override {
    Terminate();
    WaitFor();
  }
  std::atomic<int> Count{0};
  TEvent Counted{false};

 protected:
  void Execute() override {
    while (CheckPaused()) {
      ++Count;
      Counted.Set();
    }
    ReturnValue = 5;
  }
};

TEST(ThreadTest, TerminateEndsExecuteAndWaitForGivesTheResult) {
  TCounter counter;
  EXPECT_EQ(counter.WaitFor(), 0);  // never started
  ASSERT_TRUE(counter.Start());
  EXPECT_FALSE(counter.Start());
  counter.Counted.WaitFor();
  counter.Terminate();
  EXPECT_TRUE(counter.Terminated());
  EXPECT_EQ(counter.WaitFor(), 5);
  EXPECT_TRUE(counter.Finished());
}

TEST(ThreadTest, PausedThreadStopsAtCheckPausedAndTerminateReleasesIt) {
  TCounter counter;
  counter.SetPaused(true);
  counter.Start();
  EXPECT_EQ(counter.Counted.WaitFor(50), TWaitResult::kTimeout);
  EXPECT_EQ(counter.Count, 0);
  counter.SetPaused(false);
  counter.Counted.WaitFor();
  counter.SetPaused(true);
  counter.Terminate();  // a paused thread still ends
  EXPECT_EQ(counter.WaitFor(), 5);
}

// Frees itself; reports through an event that outlives it.
class TSelfFreeing : public TThread {
 public:
  TSelfFreeing(std::atomic<int>* destroyed, TEvent* gone) : destroyed_(destroyed), gone_(gone) {}
  ~TSelfFreeing() override {
    ++*destroyed_;
    gone_->Set();
  }

 protected:
  void Execute() override {}

 private:
  std::atomic<int>* destroyed_;
  TEvent* gone_;
};

TEST(ThreadTest, FreeOnTerminateDeletesTheObject) {
  std::atomic<int> destroyed{0};
  TEvent gone(true);
  auto* thread = new TSelfFreeing(&destroyed, &gone);
  thread->SetFreeOnTerminate(true);
  thread->Start();
  gone.WaitFor();
  EXPECT_EQ(destroyed, 1);  // AddressSanitizer reports a leak or a double free otherwise
}

// Synchronizes with the main thread, which sits in WaitFor meanwhile.
class TSynchronizer : public TThread {
 public:
  bool RanOnMain = false;
  bool Delivered = false;

 protected:
  void Execute() override {
    Delivered = Synchronize([this] { RanOnMain = IsMainThread(); });
  }
};

TEST(ThreadTest, SynchronizeRunsOnTheMainThreadWhileItWaits) {
  ASSERT_TRUE(IsMainThread());
  TSynchronizer thread;
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(thread.Delivered);
  EXPECT_TRUE(thread.RanOnMain);
  bool direct = false;
  EXPECT_TRUE(Synchronize([&] { direct = true; }));
  EXPECT_TRUE(direct);
}

// Ends at once with its result.
class TQuick : public TThread {
 protected:
  void Execute() override { ReturnValue = 7; }
};

// Join, unlike WaitFor, leaves a call that another thread is waiting on for
// the loop: joining an ended thread runs nothing of anyone else's.
TEST(ThreadTest, JoinRunsNoCallOfAnotherThreadWhileWaitForDoes) {
  ASSERT_TRUE(IsMainThread());
  TMessageLoop& loop = TMessageLoop::Current();
  for (const bool join : {true, false}) {
    SCOPED_TRACE(join ? "Join" : "WaitFor");
    TQuick quick;
    EXPECT_EQ(quick.Join(), 0);  // never started
    ASSERT_TRUE(quick.Start());
    loop.DispatchReady();  // nothing waits: the wake-up descriptor is read
    bool inside = false, ran = false, ranInside = false;
    std::thread caller([&] {
      EXPECT_TRUE(Synchronize([&] {
        ran = true;
        ranInside = inside;
      }));
    });
    // Until the call waits for this thread.
    pollfd wake = loop.Watches().front();
    ASSERT_EQ(poll(&wake, 1, 20000), 1);
    inside = true;
    EXPECT_EQ(join ? quick.Join() : quick.WaitFor(), 7);
    inside = false;
    EXPECT_EQ(ranInside, !join);
    while (!ran) loop.WaitAndDispatch(-1);
    caller.join();
    EXPECT_EQ(quick.Join(), 7);  // joined already
  }
}

// Waits (paused) until it is terminated, then asks the main thread for a
// call and says on stderr whether it was served.
class TLeftRunning : public TThread {
 public:
  explicit TLeftRunning(const char* name) : name_(name) { SetPaused(true); }
  ~TLeftRunning() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override {
    CheckPaused();
    const bool served = Synchronize([] {});
    std::fprintf(stderr, "%s %s;", name_, served ? "served" : "refused");
  }

 private:
  const char* name_;
};

// A program that exits with threads still running: calls registered to run
// at the main thread's end run newest first, while the main thread still
// serves its workers; a thread owned by a static object is joined when that
// object is destroyed, after the main thread's queue is gone (its call is
// refused, not left waiting), and the queue is freed only once.
TEST(ThreadTest, ThreadsLeftRunningAtExitAreJoinedByTheirOwners) {
  EXPECT_EXIT(
      {
        static TLeftRunning owned("static");
        owned.Start();
        auto* early = new TLeftRunning("ended");
        early->Start();
        AtMainThreadEnd([] { std::fprintf(stderr, "older call;"); });
        AtMainThreadEnd([early] { delete early; });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "ended served;older call;static refused;");
}

}  // namespace
}  // namespace vt::platform
