/*
 * Tests that a payload posted to a TPayloadWindow is freed exactly once, whichever way its message
 * ends. Payloads are TCounted objects whose live count must return to zero after being taken, left
 * behind, dropped with the window, or posted to a window that is gone. Posts only queue messages,
 * so handlers run when WaitFor or ProcessPendingEvents turns the loop.
 */
#include "ui/desktop/owned_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/ui/desktop_fixture.h"
#include "ui/desktop/desktop_application.h"
#include "ui/desktop/loop_bridge.h"

namespace vt::ui {
namespace {

using platform::TMessage;
using platform::WM_USER;

// A payload that counts the live instances of its kind.
struct TCounted {
  // Atomic because a worker creates payloads while the main thread frees others.
  static std::atomic<int> Live;
  explicit TCounted(int value) : Value(value) { ++Live; }
  ~TCounted() { --Live; }
  int Value;
};
std::atomic<int> TCounted::Live{0};

class OwnedMessagesTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    // The count is static, so a leak in one test would otherwise upset the next.
    TCounted::Live = 0;
  }
};

TEST_F(OwnedMessagesTest, TheHandlerTakesItsPayloadAndWhatItLeavesIsFreedAfterIt) {
  std::vector<int> taken;
  // Declared before it is assigned, because the handler refers to the variable to take payloads
  // from the window.
  std::unique_ptr<TPayloadWindow> window;
  window = std::make_unique<TPayloadWindow>([&](TMessage& message) {
    if (message.Msg == WM_USER + 1) {
      std::unique_ptr<TCounted> payload = window->TakePayload<TCounted>(message);
      ASSERT_NE(payload, nullptr);
      taken.push_back(payload->Value);
      // A second take of the same message finds nothing.
      EXPECT_EQ(window->TakePayload<TCounted>(message), nullptr);
    }
    // WM_USER + 2 leaves its payload; a payload of another type is no TCounted.
    if (message.Msg == WM_USER + 3) {
      // The take removes the string from the store before its type is checked, so it is freed here
      // although the caller gets null.
      EXPECT_EQ(window->TakePayload<TCounted>(message), nullptr);
    }
  });
  ASSERT_TRUE(window->PostOwned(WM_USER + 1, std::make_unique<TCounted>(1)));
  ASSERT_TRUE(window->PostOwned(WM_USER + 2, std::make_unique<TCounted>(2)));
  ASSERT_TRUE(window->PostOwned(WM_USER + 3, std::make_unique<std::string>("text")));
  ASSERT_TRUE(window->PostOwned(WM_USER + 1, std::make_unique<TCounted>(3), 42));
  // Three of the four payloads are TCounted; the string shows only in PendingPayloads.
  EXPECT_EQ(TCounted::Live, 3);
  EXPECT_EQ(window->PendingPayloads(), 4u);

  EXPECT_TRUE(WaitFor([&] { return taken.size() == 2 && window->PendingPayloads() == 0; }));
  EXPECT_EQ(taken, (std::vector<int>{1, 3}));
  EXPECT_EQ(TCounted::Live, 0);
}

TEST_F(OwnedMessagesTest, AWindowDestroyedWithPendingPayloadsFreesThemAll) {
  int handled = 0;
  auto window = std::make_unique<TPayloadWindow>([&](TMessage&) { ++handled; });
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(window->PostOwned(WM_USER + 5, std::make_unique<TCounted>(i)));
  const platform::TWindowHandle handle = window->Handle();
  EXPECT_EQ(TCounted::Live, 1000);

  // The destructor clears the store itself, so the count reaches zero before the loop runs again.
  window.reset();
  EXPECT_EQ(TCounted::Live, 0);
  // The queued messages die unhandled, and a post to the dead window frees
  // its payload at once.
  EXPECT_FALSE(PostOwned(handle, WM_USER + 5, std::make_unique<TCounted>(0)));
  EXPECT_EQ(TCounted::Live, 0);
  ProcessPendingEvents();
  EXPECT_EQ(handled, 0);
}

TEST_F(OwnedMessagesTest, PostsFromAWorkerRacingTheWindowsEndLeakNothing) {
  std::atomic<int> handled{0};
  auto window = std::make_unique<TPayloadWindow>([&](TMessage& message) {
    if (message.WParam % 2 == 0) ++handled;  // takes nothing: freed after the handler
  });
  const platform::TWindowHandle handle = window->Handle();
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int i = 0; !stop && i < 200000; ++i) PostOwned(handle, WM_USER + 9, std::make_unique<TCounted>(i));
  });
  // Makes sure traffic is flowing before the window goes. Keys count up from an even number and
  // only even ones are counted, so more than 200 means at least 401 messages handled.
  WaitFor([&] { return handled > 200; });
  // Destroyed before `stop` is set, so the worker may still be in the middle of a post.
  window.reset();
  stop = true;
  worker.join();
  ProcessPendingEvents();
  EXPECT_EQ(TCounted::Live, 0);
}

TEST_F(OwnedMessagesTest, AnExceptionInTheHandlerReachesTheHookAndTheNextMessageStillArrives) {
  std::vector<std::string> errors;
  TDesktopApplication::Instance()->SetExceptionHook(
      [&](std::exception_ptr error) { errors.push_back(ExceptionText(error)); });
  std::vector<int> values;
  std::unique_ptr<TPayloadWindow> window;
  window = std::make_unique<TPayloadWindow>([&](TMessage& message) {
    // The temporary pointer frees the payload at the end of this statement, before the throw.
    const int value = window->TakePayload<TCounted>(message)->Value;
    if (value == 1) throw std::runtime_error("handler failed");
    values.push_back(value);
  });
  window->PostOwned(WM_USER, std::make_unique<TCounted>(1));
  window->PostOwned(WM_USER, std::make_unique<TCounted>(2));
  EXPECT_TRUE(WaitFor([&] { return values.size() == 1; }));
  // The hook refers to the local `errors`, so it must not outlive this test.
  TDesktopApplication::Instance()->SetExceptionHook({});
  EXPECT_EQ(errors, std::vector<std::string>{"handler failed"});
  EXPECT_EQ(values, std::vector<int>{2});
  EXPECT_EQ(TCounted::Live, 0);
}

}  // namespace
}  // namespace vt::ui
