// A fixture for scheduler tests: its own VISTREL_HOME and options, four
// projects (IIDs 1 to 4) that record reads can find, and a queue manager whose
// connections are fakes started by the fake fetch.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/model/engine_test_support.h"
#include "engine/scheduler/connection_test_support.h"
#include "engine/scheduler/queue_manager.h"
#include "platform/message_loop.h"

namespace vt::engine::testing {

class SchedulerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    folder_ = &AddRootFolder({1, 2, 3, 4});
  }
  void TearDown() override {
    manager_.reset();
    platform::ProcessMessages();
    EngineTest::TearDown();
  }

  // Makes the manager with `connections` fake connections and the fake fetch.
  TQueueManager& MakeManager(int32_t connections) {
    manager_ = std::make_unique<TQueueManager>(connections, FakeConnectionFactory());
    UseFakeFetch(*manager_, &fetched_);
    return *manager_;
  }
  TDClass& Project(size_t i) { return ProjectAt(*folder_, i); }
  static std::unique_ptr<TGetRec> Rec(TDClass& project, const std::string& url) {
    auto record = std::make_unique<TGetRec>();
    record->Project = &project;
    record->URL = url;
    return record;
  }
  // Queues a record through the manager without posting a start.
  bool Queue(TDClass& project, const std::string& url) {
    auto record = Rec(project, url);
    return manager_->AddToQueue(record, false, false, false);
  }

  TDContainer* folder_ = nullptr;
  std::unique_ptr<TQueueManager> manager_;
  std::vector<std::string> fetched_;
};

}  // namespace vt::engine::testing
