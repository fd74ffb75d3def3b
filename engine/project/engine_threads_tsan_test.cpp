// Start-up, busy projects and teardown across threads. This program is also
// built alone under ThreadSanitizer (VT_TSAN), where any race between the
// counters, the change thread, the deliveries on this thread and teardown
// stops it.
#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/model/params.h"
#include "engine/model/project.h"
#include "engine/project/engine_context.h"
#include "engine/project/engine_threads.h"
#include "engine/project/project_test_support.h"
#include "engine/project/run_state.h"
#include "platform/message_loop.h"
#include "platform/thread.h"
#include "tests/support/temp_folder.h"

namespace vt::engine {
namespace {

class EngineThreadsTsanTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InitParams();
    // The clean-up of start-up and teardown works in this test's folder only.
    Params().TempDir = Path("tmp") + "/";
  }
  void TearDown() override {
    while (EngineInitialized()) TeardownEngine();
    TempFolderTest::TearDown();
  }
};

constexpr int kProjects = 3;
constexpr int kRoundsPerThread = 3000;

// One project's share of a worker's round: queue and parse records in and
// out, and count a file now and then.
void ChangeCounters(TDClass& project, int round) {
  project.QueueAdded();
  project.ParseAdded();
  if (round % 7 == 0) project.AddFiles(1);
  project.ParseRemoved(1);
  project.QueueRemoved();
}

// Stands for a parser thread still working at teardown: it keeps changing a
// project's counters until told to end.
class TParserLike : public platform::TThread {
 public:
  explicit TParserLike(TDClass& project) : project_(project) {}
  ~TParserLike() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override {
    for (int round = 0; !Terminated(); ++round) ChangeCounters(project_, round);
  }

 private:
  TDClass& project_;
};

void RunOnce() {
  InitEngine();
  std::array<std::unique_ptr<TDClass>, kProjects> projects;
  std::array<int, kProjects> changeEvents{};
  std::array<int, kProjects> finishEvents{};
  for (int i = 0; i < kProjects; ++i) {
    projects[i] = std::make_unique<TDClass>();
    projects[i]->ResetDefaults();
    projects[i]->IID = NextIID++;
    projects[i]->OnStateChange = [&, i](TDClass&, int32_t kind, int32_t) {
      // Kind 1 arrives through the change thread, kind 2 through the
      // finish: both on this thread.
      ASSERT_TRUE(platform::IsMainThread());
      if (kind == 1) ++changeEvents[i];
      if (kind == 2) ++finishEvents[i];
    };
  }
  // The first project runs and finishes when its counters reach 0 in a
  // worker; the others keep one record queued.
  projects[0]->Running = true;
  for (int i = 1; i < kProjects; ++i) projects[i]->QueueAdded();
  projects[0]->QueueAdded();

  ASSERT_TRUE(EngineThreads(TEngineThreadKind::kParser).Start(std::make_unique<TParserLike>(*projects[2])));

  std::atomic<int> finishedWorkers{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < kRoundsPerThread; ++round) {
        ChangeCounters(*projects[static_cast<size_t>((round + w) % kProjects)], round);
      }
      if (w == 0) projects[0]->QueueRemoved();  // the first project's run ends here
      ++finishedWorkers;
    });
  }
  ASSERT_TRUE(testing::PumpUntil([&] { return finishedWorkers.load() == 2; }));
  for (std::thread& worker : workers) worker.join();
  ASSERT_TRUE(testing::PumpUntil([&] { return changeEvents[1] > 0 && finishEvents[0] > 0; }));

  TeardownEngine();
  EXPECT_FALSE(EngineInitialized());
  EXPECT_EQ(EngineThreads(TEngineThreadKind::kParser).Count(), 0u);
  EXPECT_FALSE(PendingChangesExist());
  EXPECT_EQ(finishEvents[0], 1);
  EXPECT_FALSE(projects[0]->Running);
  for (int i = 1; i < kProjects; ++i) EXPECT_EQ(projects[i]->QueueCount, 1);
}

TEST_F(EngineThreadsTsanTest, InitAndTeardownTwiceWithBusyProjects) {
  RunOnce();
  RunOnce();
}

// Ends at once.
class TEndsAtOnce : public platform::TThread {
 protected:
  void Execute() override {}
};

// Reaping ended threads, by itself or before a start, runs no call that
// another thread is waiting on: a thread is started in the middle of the
// caller's work, where such a call could come back into it.
TEST_F(EngineThreadsTsanTest, ReapingRunsNoCallOfAnotherThread) {
  ASSERT_TRUE(platform::IsMainThread());
  platform::TMessageLoop& loop = platform::TMessageLoop::Current();
  TEngineThreadList list;
  for (const bool byStart : {false, true}) {
    SCOPED_TRACE(byStart ? "Start" : "Reap");
    auto ended = std::make_unique<TEndsAtOnce>();
    const platform::TThread& first = *ended;
    ASSERT_TRUE(list.Start(std::move(ended)));
    ASSERT_TRUE(testing::PumpUntil([&] { return first.Finished(); }));
    loop.DispatchReady();  // nothing waits: the wake-up descriptor is read
    std::atomic<bool> inside{false}, ran{false}, ranInside{false};
    std::thread caller([&] {
      EXPECT_TRUE(platform::Synchronize([&] {
        ranInside = inside.load();
        ran = true;
      }));
    });
    // Until the call waits for this thread.
    pollfd wake = loop.Watches().front();
    ASSERT_EQ(poll(&wake, 1, 20000), 1);
    inside = true;
    if (byStart) {
      EXPECT_TRUE(list.Start(std::make_unique<TEndsAtOnce>()));
    } else {
      list.Reap();
    }
    inside = false;
    EXPECT_FALSE(ranInside);
    EXPECT_TRUE(testing::PumpUntil([&] { return ran.load(); }));
    caller.join();
    list.EndAll();
    EXPECT_EQ(list.Count(), 0u);
  }
}

}  // namespace
}  // namespace vt::engine
