#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/message_loop.h"
#include "platform/sync.h"

namespace vt::platform {
namespace {

constexpr std::uint32_t kMsgAdd = WM_USER + 1;
constexpr std::uint32_t kMsgQuit = WM_USER + 2;
constexpr std::uint32_t kMsgAsk = WM_USER + 3;

TEST(WindowTest, SendFromWorkerBlocksUntilHandledOnOwningThread) {
  const std::thread::id mainId = std::this_thread::get_id();
  std::atomic<bool> handled{false};
  bool ranOnMain = false;
  const TWindowHandle window = CreateMessageWindow([&](TMessage& message) {
    if (message.Msg == kMsgAdd) {
      ranOnMain = std::this_thread::get_id() == mainId;
      message.Result = static_cast<TLResult>(message.WParam) + message.LParam;
      handled = true;
    } else if (message.Msg == kMsgQuit) {
      PostQuitMessage(0);
    }
  });
  std::optional<TLResult> result;
  bool handledWhenReturned = false;
  std::thread worker([&] {
    result = SendMessage(window, kMsgAdd, 20, 22);
    handledWhenReturned = handled;
    PostMessage(window, kMsgQuit);
  });
  TMessageLoop::Current().Run();
  worker.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  EXPECT_TRUE(handledWhenReturned);
  EXPECT_TRUE(ranOnMain);
  // On the owning thread a send runs at once.
  EXPECT_EQ(SendMessage(window, kMsgAdd, 1, 2), std::optional<TLResult>(3));
  EXPECT_TRUE(DestroyWindow(window));
}

TEST(WindowTest, DestroyedWindowRefusesPostsAndSends) {
  int calls = 0;
  const TWindowHandle window = CreateMessageWindow([&](TMessage&) { ++calls; });
  ASSERT_TRUE(IsWindow(window));
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_FALSE(PostMessage(window, WM_USER));
  EXPECT_FALSE(SendMessage(window, WM_USER).has_value());
  EXPECT_FALSE(SetTimer(window, 1, 10));
  std::optional<TLResult> fromWorker = 1;
  std::thread worker([&] { fromWorker = SendMessage(window, WM_USER); });
  worker.join();
  EXPECT_FALSE(fromWorker.has_value());
  EXPECT_FALSE(PostMessage(kNoWindow, WM_USER));
  EXPECT_EQ(calls, 0);
}

TEST(WindowTest, SendWaitingWhileWindowIsDestroyedFails) {
  TMessageLoop& loop = TMessageLoop::Current();
  int calls = 0;
  const TWindowHandle window = CreateMessageWindow([&](TMessage&) { ++calls; });
  std::optional<TLResult> result = 1;
  std::thread worker([&] { result = SendMessage(window, WM_USER); });
  // Queued work shows as a zero wait: the send has arrived but is not handled.
  while (loop.MillisecondsToNextTimer() != 0) std::this_thread::yield();
  ASSERT_TRUE(DestroyWindow(window));
  worker.join();
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(calls, 0);
}

TEST(WindowTest, MessagesQueuedForADestroyedWindowAreDropped) {
  int calls = 0;
  TWindowHandle window = kNoWindow;
  window = CreateMessageWindow([&](TMessage&) {
    ++calls;
    DestroyWindow(window);  // from inside its own handler
  });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessage(window, WM_USER));
  ASSERT_TRUE(SetTimer(window, 1, 10));
  ProcessMessages();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(IsWindow(window));
}

TEST(WindowTest, ThreadsSendingToEachOtherDoNotDeadlock) {
  TWindowHandle mainWindow = CreateMessageWindow([](TMessage& message) {
    if (message.Msg == kMsgAsk) message.Result = 100;
  });
  TEvent workerReady(true);
  TWindowHandle workerWindow = kNoWindow;
  TMessageLoop* workerLoop = nullptr;
  std::thread worker([&] {
    // Its handler sends back to the main thread, which is itself inside a send to here.
    workerWindow = CreateMessageWindow([&](TMessage& message) {
      if (message.Msg == kMsgAsk) message.Result = SendMessage(mainWindow, kMsgAsk).value_or(-1) + 1;
    });
    workerLoop = &TMessageLoop::Current();
    workerReady.Set();
    workerLoop->Run();
    DestroyWindow(workerWindow);
  });
  workerReady.WaitFor();
  EXPECT_EQ(SendMessage(workerWindow, kMsgAsk), std::optional<TLResult>(101));
  workerLoop->Quit();
  worker.join();
  DestroyWindow(mainWindow);
}

TEST(WindowTest, WindowsDieWithTheirThread) {
  TWindowHandle window = kNoWindow;
  std::thread worker([&] { window = CreateMessageWindow([](TMessage&) {}); });
  worker.join();
  EXPECT_NE(window, kNoWindow);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PostMessage(window, WM_USER));
}

TEST(WindowTest, TimersById) {
  int first = 0;
  int second = 0;
  const TWindowHandle window = CreateMessageWindow([&](TMessage& message) {
    if (message.Msg != WM_TIMER) return;
    if (message.WParam == 1) ++first;
    if (message.WParam == 2 && ++second == 3) PostQuitMessage(0);
  });
  ASSERT_TRUE(SetTimer(window, 1, 10));
  ASSERT_TRUE(SetTimer(window, 1, 10));  // replaces: one timer with id 1
  ASSERT_TRUE(KillTimer(window, 1));
  EXPECT_FALSE(KillTimer(window, 1));
  ASSERT_TRUE(SetTimer(window, 2, 10));
  TMessageLoop::Current().Run();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 3);

  DestroyWindow(window);

  // A timer that stops itself from its own tick fires once, though the run
  // lasts many of its intervals.
  int once = 0;
  TWindowHandle oneShot = kNoWindow;
  oneShot = CreateMessageWindow([&](TMessage& message) {
    if (message.Msg != WM_TIMER) return;
    if (message.WParam == 7) {
      KillTimer(oneShot, 7);
      ++once;
    } else {
      PostQuitMessage(0);
    }
  });
  SetTimer(oneShot, 7, 10);
  SetTimer(oneShot, 8, 80);
  TMessageLoop::Current().Run();
  EXPECT_EQ(once, 1);
  DestroyWindow(oneShot);
}

// Timers of two windows share one thread's timer list: each first tick comes
// in the order the timers were last set, a stopped timer leaves the other
// window's timer with the same id running, and a timer set again is due anew.
TEST(WindowTest, TimersTickInTheOrderTheyWereSetAcrossWindows) {
  const std::string expected = "b1b2b3a2a4";
  size_t wanted = expected.size();
  std::string order;
  TWindowHandle a = kNoWindow;
  TWindowHandle b = kNoWindow;
  auto ticks = [&](char name, TWindowHandle* self) {
    return [&, name, self](TMessage& message) {
      if (message.Msg != WM_TIMER) return;
      KillTimer(*self, message.WParam);
      if (message.WParam == 9) {
        PostQuitMessage(0);  // the safety limit: the order is checked below
        return;
      }
      order += name;
      order += static_cast<char>('0' + message.WParam);
      if (order.size() == wanted) PostQuitMessage(0);
    };
  };
  a = CreateMessageWindow(ticks('a', &a));
  b = CreateMessageWindow(ticks('b', &b));
  ASSERT_TRUE(SetTimer(a, 1, 30));
  ASSERT_TRUE(SetTimer(b, 1, 30));
  ASSERT_TRUE(SetTimer(a, 2, 30));
  ASSERT_TRUE(SetTimer(b, 2, 30));
  ASSERT_TRUE(KillTimer(a, 1));
  ASSERT_TRUE(SetTimer(b, 3, 30));
  ASSERT_TRUE(SetTimer(a, 2, 30));
  ASSERT_TRUE(SetTimer(a, 4, 30));
  ASSERT_TRUE(SetTimer(a, 9, 60000));
  TMessageLoop::Current().Run();
  EXPECT_EQ(order, expected);
  KillTimer(a, 9);

  // A destroyed window's timers go with it; the other window's keep ticking.
  order.clear();
  wanted = 2;
  ASSERT_TRUE(SetTimer(a, 1, 20));
  ASSERT_TRUE(SetTimer(b, 2, 40));
  DestroyWindow(a);
  ASSERT_TRUE(SetTimer(b, 9, 60000));
  TMessageLoop::Current().Run();
  EXPECT_EQ(order, "b2");
  DestroyWindow(b);
}

}  // namespace
}  // namespace vt::platform
