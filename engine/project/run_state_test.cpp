/*
 * Checks how a project's run moves from running to finished and how it reports this to its
 * handler. Counters of queued and parsing work keep a run alive; Finish releases what the run
 * held, and state events tell the handler. The fixture records events in a list unless a test
 * installs its own handler. Changes (kind 1) go through a pending list shared by the projects once
 * CreatePendingChanges has made it, and delivery then takes two calls, TakeFirstPendingChange and
 * DeliverTakenChange.
 */
#include "engine/project/run_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/model/engine_test_support.h"
#include "engine/model/project.h"
#include "engine/project/change_thread.h"
#include "engine/project/dll_filter.h"
#include "engine/project/project_test_support.h"
#include "platform/message_loop.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

struct TEvent {
  int32_t kind;
  int32_t value;
};

class RunStateTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project.ResetDefaults();
    project.OnStateChange = [this](TDClass&, int32_t kind, int32_t value) { events.push_back({kind, value}); };
  }

  void TearDown() override {
    // The pending list is shared and not part of the fixture, so a test that created it must not
    // leave it to the next one.
    FreePendingChanges();
    EngineTest::TearDown();
  }

  int Count(int32_t kind) const {
    int n = 0;
    for (const TEvent& e : events) n += e.kind == kind ? 1 : 0;
    return n;
  }

  TDClass project;
  std::vector<TEvent> events;
};

TEST_F(RunStateTest, QueueCountersFinishTheRunWhenBothReachZero) {
  project.Running = true;
  project.QueueAdded();
  project.QueueAdded();
  project.ParseAdded();
  EXPECT_EQ(project.QueueCount, 2);
  // QueueRemoved answers true only when no work is left. Here one parse is still counted after
  // both queue items are gone, so both calls answer false.
  EXPECT_FALSE(project.QueueRemoved());
  EXPECT_FALSE(project.QueueRemoved());  // parsing still counts
  EXPECT_TRUE(project.Running);
  project.ParseRemoved(1);
  bool finished = false;
  project.StateStep(finished);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(project.Running);
  EXPECT_EQ(Count(2), 1);
}

TEST_F(RunStateTest, CountersNeverGoBelowZero) {
  EXPECT_TRUE(project.QueueRemoved());
  EXPECT_EQ(project.QueueCount, 0);
  project.ParseAdded();
  project.ParseAdded();
  // A negative amount must not raise the count, so it stays 2. Taking 5 from 2 then stops at 0
  // instead of reaching -3.
  project.ParseRemoved(-1);
  EXPECT_EQ(project.ParseCount, 2);
  project.ParseRemoved(5);
  EXPECT_EQ(project.ParseCount, 0);
}

TEST_F(RunStateTest, ResetCountersClearsParseOnlyWhenAsked) {
  project.Running = true;
  project.QueueAdded();
  project.ParseAdded();
  // Only the queue count drops to 0 here. The remaining parse keeps the run going until the second
  // call clears that too.
  project.ResetCounters(false);
  EXPECT_EQ(project.QueueCount, 0);
  EXPECT_EQ(project.ParseCount, 1);
  EXPECT_TRUE(project.Running);
  project.ResetCounters(true);
  EXPECT_EQ(project.ParseCount, 0);
  EXPECT_FALSE(project.Running);
}

TEST_F(RunStateTest, AddFilesCountsAndRaisesAChange) {
  project.QueueAdded();
  // Drops whatever the setup raised, so that the count below belongs to AddFiles alone.
  events.clear();
  project.AddFiles(3);
  EXPECT_EQ(project.LFiles, 3);
  EXPECT_EQ(Count(1), 1);
}

TEST_F(RunStateTest, SecondFinishRaisesNoEvent) {
  project.Running = true;
  project.Stopped = false;
  project.RunMode = 2;
  project.Finish();
  // Finish may be called twice for one run. The repeat must neither raise a second event nor count
  // a second success.
  project.Finish();
  EXPECT_EQ(Count(2), 1);
  EXPECT_EQ(project.SSuccDowns, 1);
  EXPECT_EQ(project.RunMode, -1);
  EXPECT_GT(project.LastEnd, 0);
}

TEST_F(RunStateTest, FinishReleasesWhatTheRunHeld) {
  project.Running = true;
  project.MarkVisited("http://h.example/");
  project.Realms = std::make_unique<std::vector<std::string>>();
  project.SavedNames = std::make_unique<foundation::THashStrings>(16);
  project.FullFolders.Add("/dl/full");
  ApplyDllFilterLine(project, vt::testing::BuiltFile("vt_test_filter_complete") + ",x");
  // Without a loaded library the null checks after Finish would pass without proving a release, so
  // the test ends here if loading failed.
  ASSERT_NE(project.FilterLibrary, nullptr);
  project.Finish();
  EXPECT_EQ(project.Visited, nullptr);
  EXPECT_EQ(project.Realms, nullptr);
  EXPECT_FALSE(project.HasSettings());
  EXPECT_EQ(project.SavedNames, nullptr);
  EXPECT_EQ(project.FullFolders.Count(), 0u);
  EXPECT_EQ(project.FilterLibrary, nullptr);
  EXPECT_EQ(project.FilterShutdown, nullptr);
}

TEST_F(RunStateTest, FinishStampsAndCountsByModeAndStop) {
  struct TCase {
    int32_t runMode;
    bool stopped;
    bool stamped;
    int32_t successes;
  };
  // Mode and stop act separately: mode 7 leaves LastEnd unstamped yet counts a success, while a
  // stopped run in mode 0 is stamped but not counted.
  for (const TCase& c : {TCase{2, false, true, 1}, TCase{7, false, false, 1}, TCase{0, true, true, 0}}) {
    TDClass p;
    p.ResetDefaults();
    p.Running = true;
    p.RunMode = c.runMode;
    p.Stopped = c.stopped;
    p.Finish();
    EXPECT_EQ(p.LastEnd > 0, c.stamped) << c.runMode;
    EXPECT_EQ(p.SSuccDowns, c.successes) << c.runMode;
    EXPECT_EQ(p.RunMode, -1);
  }
}

TEST_F(RunStateTest, StartingSuppressesChangesButTheRunStillFinishes) {
  project.Running = true;
  project.Starting = true;
  project.QueueAdded();
  project.AddFiles(1);
  // The only queue item goes and nothing is parsing, so this call ends the run. Starting holds
  // back kind 1 but must let kind 2 through.
  EXPECT_TRUE(project.QueueRemoved());
  EXPECT_EQ(Count(1), 0);
  EXPECT_EQ(Count(2), 1);
  EXPECT_FALSE(project.Running);
}

TEST_F(RunStateTest, WithoutAHandlerNothingIsRaised) {
  project.OnStateChange = nullptr;
  // With the list in place, a change raised without a handler would show up in the count below.
  CreatePendingChanges();
  project.RaiseStateChange(1, 0);
  EXPECT_EQ(PendingChangeCount(), 0);
}

TEST_F(RunStateTest, OtherKindsAreDeliveredAtOnceWithTheirValue) {
  CreatePendingChanges();
  project.RaiseStateChange(4, 1234);
  project.RaiseStateChange(5, 0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, 4);
  EXPECT_EQ(events[0].value, 1234);
  EXPECT_EQ(events[1].kind, 5);
  EXPECT_EQ(PendingChangeCount(), 0);
}

TEST_F(RunStateTest, ChangesWaitInThePendingListOncePerProject) {
  CreatePendingChanges();
  TDClass other;
  std::vector<TDClass*> order;
  project.OnStateChange = [&](TDClass& p, int32_t, int32_t) { order.push_back(&p); };
  other.OnStateChange = project.OnStateChange;
  project.RaiseStateChange(1, 0);
  other.RaiseStateChange(1, 0);
  // The project is already waiting, so this third raise adds no entry and the project keeps its
  // place ahead of the other one.
  project.RaiseStateChange(1, 0);
  EXPECT_EQ(PendingChangeCount(), 2);
  EXPECT_TRUE(order.empty());
  while (TakeFirstPendingChange() != nullptr) DeliverTakenChange();
  EXPECT_EQ(order, (std::vector<TDClass*>{&project, &other}));
}

TEST_F(RunStateTest, FinishedEventCancelsAWaitingChange) {
  CreatePendingChanges();
  project.RaiseStateChange(1, 0);
  project.RaiseStateChange(2, 0);
  EXPECT_EQ(PendingChangeCount(), 0);
  // Also when the change was already taken for delivery.
  project.RaiseStateChange(1, 0);
  // A taken change has left the list, so clearing the list is not enough: the finished event must
  // also cancel what DeliverTakenChange would deliver next.
  ASSERT_EQ(TakeFirstPendingChange(), &project);
  project.RaiseStateChange(2, 0);
  DeliverTakenChange();
  EXPECT_EQ(Count(1), 0);
  EXPECT_EQ(Count(2), 2);
}

TEST_F(RunStateTest, FreedProjectLeavesThePendingList) {
  CreatePendingChanges();
  int delivered = 0;
  auto freed = std::make_unique<TDClass>();
  freed->OnStateChange = [&](TDClass&, int32_t, int32_t) { ++delivered; };
  freed->RaiseStateChange(1, 0);
  project.RaiseStateChange(1, 0);
  // Destroying a project must remove its entry, or the list would hold a dangling pointer. The
  // count falls from 2 to 1.
  freed.reset();
  EXPECT_EQ(PendingChangeCount(), 1);

  freed = std::make_unique<TDClass>();
  freed->OnStateChange = [&](TDClass&, int32_t, int32_t) { ++delivered; };
  freed->RaiseStateChange(1, 0);
  ASSERT_EQ(TakeFirstPendingChange(), &project);
  DeliverTakenChange();
  // The new project is now taken but not delivered, the second place from which its destruction
  // has to remove it.
  ASSERT_EQ(TakeFirstPendingChange(), freed.get());
  freed.reset();
  DeliverTakenChange();  // must not reach the freed project
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(Count(1), 1);
}

TEST_F(RunStateTest, TheChangeThreadGivesABusyProjectOneEventPerPassNotOnePerChange) {
  CreatePendingChanges();
  project.Running = true;
  // Puts the first change into the list. After that the handler's own AddFiles refills it on each
  // delivery.
  project.QueueAdded();
  // Every event finds the project changed again, as a busy run does.
  int delivered = 0;
  project.OnStateChange = [&](TDClass& p, int32_t kind, int32_t) {
    if (kind != 1) return;
    ++delivered;
    p.AddFiles(1);
  };
  constexpr int kPasses = 10;
  {
    // The thread object ends with this block, before the counts are read.
    TDClassChangeThread thread;
    thread.Start();
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kPasses * TDClassChangeThread::kIntervalMs);
    testing::PumpUntil([&] { return std::chrono::steady_clock::now() >= end; });
  }
  // A pass or two more than the time holds, for a late start or end.
  EXPECT_GE(delivered, 1);
  // If a pass also took changes raised during that pass, the handler would feed it endlessly and
  // the count would go far beyond 12.
  EXPECT_LE(delivered, kPasses + 2);
  // The last delivery called AddFiles again, and that change is still waiting.
  EXPECT_EQ(PendingChangeCount(), 1);
}

TEST_F(RunStateTest, FinishFromAWorkerThreadRunsOnTheMainThreadInOrder) {
  project.Running = true;
  // Marks the map as modified, so a cleared flag inside the handler shows that the map was saved
  // before the event.
  project.AddToMap("site\\a.html");
  bool onMain = false;
  bool mapSavedFirst = false;
  project.OnStateChange = [&](TDClass& p, int32_t kind, int32_t) {
    if (kind != 2) return;
    onMain = platform::IsMainThread();
    mapSavedFirst = !p.MapModified;
  };
  std::atomic<bool> done{false};
  std::thread worker([&] {
    project.Finish();
    done = true;
  });
  // The main thread has to keep pumping here, because the worker's Finish runs its work on it.
  // Joining first would leave both threads waiting for each other.
  EXPECT_TRUE(testing::PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(mapSavedFirst);
  EXPECT_FALSE(project.Running);
  EXPECT_EQ(project.SSuccDowns, 1);
}

}  // namespace
}  // namespace vt::engine
