// File operations started from several threads at once while others ask
// after them and teardown ends the workers. This program is also built alone
// under ThreadSanitizer (VT_TSAN), where any race between the queue, the tag
// list, the workers and teardown stops it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/fetch/file_operations.h"
#include "engine/fetch/file_operations_test_support.h"
#include "engine/project/engine_threads.h"

namespace vt::engine {
namespace {

using FileOperationsTsanTest = testing::FileOperationFixture;

TEST_F(FileOperationsTsanTest, OperationsFromSeveralThreadsAllCompleteAcrossTeardowns) {
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  SetFileOperationWorkerLimit(3);
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    while (!stop) {
      for (int32_t tag = 0; tag < kThreads; ++tag) (void)FileOperationsRunning(tag);
      (void)FileOperationCount();
      std::this_thread::yield();
    }
  });
  std::vector<std::vector<std::shared_ptr<TDFileOperation>>> started(kThreads);
  std::vector<std::thread> starters;
  for (int t = 0; t < kThreads; ++t) {
    starters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string text = "body " + std::to_string(t) + " " + std::to_string(i);
        auto body = std::make_unique<char[]>(text.size());
        std::memcpy(body.get(), text.data(), text.size());
        started[t].push_back(StartFileOperation("", Path("out/" + std::to_string(t) + "/" + std::to_string(i)), false,
                                                static_cast<int32_t>(text.size()), std::move(body), t, false, false,
                                                "", "http://example.test/"));
        // Teardown now and then, while others keep starting operations.
        if (t == 0 && i % 10 == 9) EndAllEngineThreads();
      }
    });
  }
  for (auto& thread : starters) thread.join();
  EndAllEngineThreads();
  stop = true;
  watcher.join();

  EXPECT_EQ(FileOperationCount(), 0);
  EXPECT_LE(FileOperationWorkersPeak(), 4);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_FALSE(FileOperationsRunning(t));
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(started[t][i]->Status(), TFileOperationStatus::kPlaced);
      EXPECT_EQ(ReadFile(Path("out/" + std::to_string(t) + "/" + std::to_string(i))),
                "body " + std::to_string(t) + " " + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace vt::engine
