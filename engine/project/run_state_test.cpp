#include "engine/project/run_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/model/engine_test_support.h"
#include "engine/model/project.h"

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
  project.ParseRemoved(-1);
  EXPECT_EQ(project.ParseCount, 2);
  project.ParseRemoved(5);
  EXPECT_EQ(project.ParseCount, 0);
}

TEST_F(RunStateTest, ResetCountersClearsParseOnlyWhenAsked) {
  project.Running = true;
  project.QueueAdded();
  project.ParseAdded();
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
  project.Finish();
  EXPECT_EQ(Count(2), 1);
  EXPECT_EQ(project.SSuccDowns, 1);
  EXPECT_EQ(project.RunMode, -1);
  EXPECT_GT(project.LastEnd, 0);
}

}  // namespace
}  // namespace vt::engine
