// File operations started from several threads at once while others ask
// after them and teardown ends the workers. This program is also built alone
// under ThreadSanitizer (VT_TSAN), where any race between the queue, the tag
// list, the workers and teardown stops it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/fetch/file_operations.h"
#include "engine/fetch/file_operations_test_support.h"
#include "engine/project/engine_threads.h"
#include "platform/file_system.h"
#include "platform/message_loop.h"
#include "platform/thread.h"
#include "platform/window.h"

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
                                                static_cast<int32_t>(text.size()), std::move(body), t, false, false, "",
                                                "http://example.test/"));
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

// An operation's end reaches the main thread as a message posted by its
// WhenDone: by then its status is final and its tag gone, whichever worker
// carried it out.
TEST_F(FileOperationsTsanTest, EachEndComesBackAsAMessageWithItsStatusFinal) {
  constexpr int kOperations = 40;
  SetFileOperationWorkerLimit(3);
  std::vector<std::shared_ptr<TDFileOperation>> started;
  std::vector<TFileOperationStatus> seen(kOperations, TFileOperationStatus::kPending);
  std::vector<bool> runningAtEnd(kOperations, true);
  int ended = 0;
  const platform::TWindowHandle window = platform::CreateMessageWindow([&](platform::TMessage& message) {
    if (message.Msg != platform::WM_APP) return;
    const auto i = static_cast<size_t>(message.LParam);
    seen[i] = started[i]->Status();
    runningAtEnd[i] = FileOperationsRunning(static_cast<int32_t>(100 + i));
    ++ended;
  });
  for (int i = 0; i < kOperations; ++i) {
    const std::string text = "end " + std::to_string(i);
    auto body = std::make_unique<char[]>(text.size());
    std::memcpy(body.get(), text.data(), text.size());
    started.push_back(StartFileOperation(
        "", Path("ends/" + std::to_string(i)), false, static_cast<int32_t>(text.size()), std::move(body), 100 + i,
        false, false, "", "http://example.test/",
        [window, i] { platform::PostMessage(window, platform::WM_APP, 0, static_cast<platform::TLParam>(i)); }));
  }
  for (int step = 0; ended < kOperations && step < 600; ++step) {
    platform::TMessageLoop::Current().WaitAndDispatch(100);
  }
  platform::DestroyWindow(window);
  ASSERT_EQ(ended, kOperations);
  for (int i = 0; i < kOperations; ++i) {
    EXPECT_EQ(seen[static_cast<size_t>(i)], TFileOperationStatus::kPlaced) << i;
    EXPECT_FALSE(runningAtEnd[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(ReadFile(Path("ends/" + std::to_string(i))), "end " + std::to_string(i));
  }
}

// A program that exits while a save worker is busy ends and joins that
// worker before anything it uses is destroyed: the file is placed, the
// worker's call to the main thread is served, and the program ends cleanly
// (a sanitizer's report would change its exit status).
TEST_F(FileOperationsTsanTest, AWorkerBusyWhenTheProgramExitsFinishesFirst) {
  WriteFile("source", "saved body");
  const std::string source = Path("source");
  const std::string placed = Path("out/placed");
  const std::string served = Path("served");
  EXPECT_EXIT(
      {
        SetFileOperationMover([&](const std::string& from, const std::string& to) {
          // The main thread serves calls again only once it is exiting.
          if (platform::Synchronize([] {})) WriteFile("served", "yes");
          return platform::MoveFile(from, to, true);
        });
        StartFileOperation(source, placed, true, 0, nullptr, 1, false, false, "", "http://example.test/");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(placed), "saved body");
  EXPECT_EQ(ReadFile(served), "yes");
}

}  // namespace
}  // namespace vt::engine
