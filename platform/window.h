// Windows as handles bound to a handler, and the messages sent and posted to them.
//
// A window belongs to the thread that created it: its handler runs only on that
// thread, inside that thread's message loop (platform/message_loop.h), or
// directly for a send made on the owning thread. Handles are never reused, so a
// handle kept after its window was destroyed names nothing: posts to it are
// dropped and sends to it fail.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vt::platform {

// Message numbers are plain integers with their customary values.
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_ACTIVATE = 0x0006;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_COPYDATA = 0x004A;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_USER = 1024;
inline constexpr std::uint32_t WM_APP = 32768;

// First parameter of WM_ACTIVATE when a window is asked to come to the front.
inline constexpr std::uintptr_t WA_ACTIVE = 1;

using TWParam = std::uintptr_t;
using TLParam = std::intptr_t;
using TLResult = std::intptr_t;

// 0 is never a window.
using TWindowHandle = std::uint64_t;
inline constexpr TWindowHandle kNoWindow = 0;

// One message as the handler sees it. Result starts at 0; what the handler
// leaves there is what SendMessage returns.
struct TMessage {
  std::uint32_t Msg = 0;
  TWParam WParam = 0;
  TLParam LParam = 0;
  TLResult Result = 0;
};

// A window's handler. It may create and destroy windows (its own included),
// post, send and run nested loops (ProcessMessages). It must not throw.
using TWindowProc = std::function<void(TMessage&)>;

// Creates a window owned by the calling thread and bound to `proc` (which must
// not be empty). Never fails. Any thread.
TWindowHandle CreateMessageWindow(TWindowProc proc);

// Destroys a window: its timers stop, its socket notices are cancelled, messages
// still queued for it are dropped, and sends waiting for it fail. The handler is
// never called again (a call in progress, e.g. the one doing the destroy, runs
// to its end). Only on the owning thread; false for another thread or for a
// handle that is not a live window.
bool DestroyWindow(TWindowHandle window);

// True while `window` exists. Any thread.
bool IsWindow(TWindowHandle window);

// Queues a message for `window`; it is handled later on the owning thread, in
// the order posted (per posting thread). False, and nothing queued, when the
// window does not exist or its thread has ended. Any thread.
bool PostMessage(TWindowHandle window, std::uint32_t msg, TWParam wParam = 0, TLParam lParam = 0);

// Runs the handler of `window` and returns its result. On the owning thread the
// handler runs at once. From another thread the call blocks until the owning
// thread has run it; while blocked, the caller handles sends made to its own
// windows (and Synchronize calls, when it is the main thread), so two threads
// sending to each other do not deadlock. Returns nothing (no value) when the
// window does not exist, or is destroyed or its thread ends before the handler
// ran. Any thread.
std::optional<TLResult> SendMessage(TWindowHandle window, std::uint32_t msg, TWParam wParam = 0, TLParam lParam = 0);

// Starts or restarts timer `id` of `window`: WM_TIMER (first parameter `id`,
// second 0) reaches the handler every `intervalMs` milliseconds (10 at least)
// until KillTimer. Setting an id that runs replaces its interval and restarts
// its count. Ticks do not pile up: a late timer fires once. False when the
// window does not exist. Any thread.
bool SetTimer(TWindowHandle window, std::uintptr_t id, std::uint32_t intervalMs);

// Stops timer `id` of `window`; no WM_TIMER of it is handled afterwards. False
// when there was no such timer. Any thread.
bool KillTimer(TWindowHandle window, std::uintptr_t id);

}  // namespace vt::platform
