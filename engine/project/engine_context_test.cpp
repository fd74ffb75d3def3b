#include "engine/project/engine_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/engine_test_support.h"
#include "engine/model/project.h"
#include "engine/project/engine_threads.h"
#include "engine/project/project_test_support.h"
#include "engine/project/run_state.h"
#include "engine/scheduler/queue_services.h"
#include "foundation/files/byte_path_files.h"
#include "platform/thread.h"

namespace vt::engine {
namespace {

class EngineContextTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The clean-up of start-up and teardown works in this test's folder only.
    Params().TempDir = Path("tmp") + "/";
  }
  void TearDown() override {
    while (EngineInitialized()) TeardownEngine();
    EngineContextHooks() = {};
    EngineTest::TearDown();
  }
};

TEST_F(EngineContextTest, StartUpSetsTheProcessWideState) {
  NextIID = 40;
  FolderList().push_back(nullptr);
  InitEngine();
  EXPECT_TRUE(EngineInitialized());
  EXPECT_EQ(NextIID, 1);
  EXPECT_TRUE(FolderList().empty());
  EXPECT_TRUE(PendingChangesExist());
  EXPECT_NE(EngineUrlTable(), nullptr);
  EXPECT_FALSE(Is64BitSystem());
  // The model reaches the scheduler through the services in force.
  EXPECT_NE(dynamic_cast<TQueueServices*>(&EngineServices()), nullptr);
  EXPECT_FALSE(EngineServices().QueueManagerExists());
  TeardownEngine();
  EXPECT_EQ(dynamic_cast<TQueueServices*>(&EngineServices()), nullptr);
}

TEST_F(EngineContextTest, RequestsNestAndOnlyTheLastTeardownTearsDown) {
  InitEngine();
  NextIID = 17;
  InitEngine();  // changes nothing
  EXPECT_EQ(NextIID, 17);
  TeardownEngine();
  EXPECT_TRUE(EngineInitialized());
  EXPECT_TRUE(PendingChangesExist());
  EXPECT_NE(EngineUrlTable(), nullptr);
  TeardownEngine();
  EXPECT_FALSE(EngineInitialized());
  EXPECT_FALSE(PendingChangesExist());
  EXPECT_EQ(EngineUrlTable(), nullptr);
  TeardownEngine();  // one too many does nothing
  EXPECT_FALSE(EngineInitialized());
}

TEST_F(EngineContextTest, OtherPartsStepsRunInTheirPlaces) {
  std::vector<std::string> steps;
  auto step = [&](const char* name) { return [&steps, name] { steps.push_back(name); }; };
  EngineContextHooks().InitParts = step("parts");
  EngineContextHooks().StopSearches = step("searches");
  EngineContextHooks().StopFullTextIndex = step("index");
  EngineContextHooks().UnloadDocumentLibrary = step("library");
  InitEngine();
  EXPECT_EQ(steps, (std::vector<std::string>{"parts"}));
  steps.clear();
  TeardownEngine();
  EXPECT_EQ(steps, (std::vector<std::string>{"searches", "index", "library"}));
}

TEST_F(EngineContextTest, StartUpAndTeardownRemoveStaleTemporaryFiles) {
  WriteFile("tmp/htt1.tmp", "x");
  InitEngine();
  EXPECT_FALSE(foundation::PathExists(Path("tmp/htt1.tmp")));
  WriteFile("tmp/htt2.tmp", "x");
  TeardownEngine();
  EXPECT_FALSE(foundation::PathExists(Path("tmp/htt2.tmp")));
}

// Runs until told to end, asking the main thread for a call now and then,
// as a file operation placing a file would.
class TBusyThread : public platform::TThread {
 public:
  explicit TBusyThread(std::atomic<int>& calls) : calls_(calls) {}
  ~TBusyThread() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      platform::Synchronize([this] { ++calls_; });
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::atomic<int>& calls_;
};

// A file-operation thread still running at teardown is ended and waited for
// (not left behind with its list), so nothing it uses is freed under it.
TEST_F(EngineContextTest, TeardownEndsAndWaitsForRegisteredThreads) {
  InitEngine();
  std::atomic<int> calls{0};
  auto thread = std::make_unique<TBusyThread>(calls);
  platform::TThread* raw = thread.get();
  ASSERT_TRUE(EngineThreads(TEngineThreadKind::kFileOperation).Start(std::move(thread)));
  ASSERT_TRUE(EngineThreads(TEngineThreadKind::kParser).Start(std::make_unique<TBusyThread>(calls)));
  EXPECT_TRUE(testing::PumpUntil([&] { return calls.load() > 2; }));
  EXPECT_FALSE(raw->Finished());
  TeardownEngine();
  EXPECT_EQ(EngineThreads(TEngineThreadKind::kFileOperation).Count(), 0u);
  EXPECT_EQ(EngineThreads(TEngineThreadKind::kParser).Count(), 0u);
}

TEST_F(EngineContextTest, EndedThreadsAreReaped) {
  class TShort : public platform::TThread {
   protected:
    void Execute() override {}
  };
  TEngineThreadList& list = EngineThreads(TEngineThreadKind::kFinder);
  ASSERT_TRUE(list.Start(std::make_unique<TShort>()));
  EXPECT_TRUE(testing::PumpUntil([&] {
    list.Reap();
    return list.Count() == 0;
  }));
}

// Counter changes from another thread as fast as it can, while this thread
// serves the deliveries: the owner hears of them in far fewer events.
TEST_F(EngineContextTest, BurstOfChangesIsCoalescedIntoFewEvents) {
  InitEngine();
  TDClass project;
  project.ResetDefaults();
  int events = 0;
  project.OnStateChange = [&](TDClass&, int32_t kind, int32_t) {
    EXPECT_TRUE(platform::IsMainThread());
    if (kind == 1) ++events;
  };
  project.QueueAdded();  // keeps the run from finishing
  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  std::thread worker([&] {
    const auto start = std::chrono::steady_clock::now();
    while (changes < 2000 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
      project.QueueAdded();
      project.QueueRemoved();
      changes += 2;
    }
    done = true;
  });
  EXPECT_TRUE(testing::PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(testing::PumpUntil([&] { return PendingChangeCount() == 0 && events > 0; }));
  EXPECT_GE(events, 1);
  EXPECT_LT(events * 10, changes.load()) << events << " events for " << changes.load() << " changes";
  EXPECT_EQ(project.QueueCount, 1);
}

}  // namespace
}  // namespace vt::engine
