// Top-level windows that other processes can find by class and caption, ask
// to come to the front, and hand a copy-data block.
//
// A named window is an ordinary window (platform/window.h) that is also
// announced in RuntimeFolder()/windows as a Unix socket with a small file
// naming its class and caption. A listener thread per window takes requests
// from that socket and sends them to the window on its own thread, so the
// handler sees them as:
//   WM_COPYDATA  first parameter 0, second a `const TCopyData*` valid during
//                the call; the handler's Result goes back to the caller;
//   WM_ACTIVATE  first parameter WA_ACTIVE: the window is asked to come to
//                the front.
// A window stops being findable when it is destroyed or its process ends
// (announcements of dead processes are removed by the next search).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

namespace vt::platform {

// The block a WM_COPYDATA message points to. The sender's process and user
// are what the system says of the connecting socket (its effective user when
// it connected), so a handler can tell who asks without trusting the request.
struct TCopyData {
  std::uintptr_t Data = 0;  // the caller's number (kind of request)
  std::uint32_t Size = 0;   // bytes at Buffer
  const void* Buffer = nullptr;
  pid_t SenderPid = 0;                       // 0 when the system did not say
  uid_t SenderUid = static_cast<uid_t>(-1);  // -1 when the system did not say
};

// Largest copy-data block accepted; larger requests are refused unread.
inline constexpr std::uint32_t kMaxCopyDataSize = 64u << 20;

// Creates a window owned by the calling thread, like CreateMessageWindow, and
// announces it under `className` and `caption`. kNoWindow when it cannot be
// announced (runtime folder not writable, socket path too long). Any thread;
// the window's messages are handled by that thread's loop.
TWindowHandle CreateNamedWindow(const std::string& className, const std::string& caption, TWindowProc proc);

// Changes the announced caption. False when `window` is not a named window of
// this process or the announcement cannot be rewritten. Any thread.
bool SetNamedWindowCaption(TWindowHandle window, const std::string& caption);

// A window found in any process.
struct TFoundWindow {
  std::string Address;  // path of its socket
  pid_t Pid = 0;
  std::string ClassName;
  std::string Caption;
};

// The first live window whose class (and caption, when given) equal the
// arguments, compared without regard to ASCII case. Nothing when none
// answers. Any thread.
std::optional<TFoundWindow> FindNamedWindow(std::string_view className,
                                            std::optional<std::string_view> caption = std::nullopt);

// Every live window (at most `limit`) matching as FindNamedWindow does, in
// the order FindNamedWindow looks at them. Any thread.
std::vector<TFoundWindow> FindNamedWindows(std::string_view className,
                                           std::optional<std::string_view> caption = std::nullopt,
                                           size_t limit = SIZE_MAX);

// Delivers WM_COPYDATA with `data` and a copy of `bytes` and returns the
// handler's result. Blocks until the window's thread handled it; nothing
// when the window is gone, the block is too large, or no answer came within
// `timeoutMs`. Any thread.
std::optional<TLResult> SendCopyData(const TFoundWindow& window, std::uintptr_t data, std::string_view bytes,
                                     int timeoutMs = 30000);

// Asks the window to come to the front (WM_ACTIVATE). False when it did not
// receive the request within `timeoutMs`. Any thread.
bool BringNamedWindowToFront(const TFoundWindow& window, int timeoutMs = 30000);

}  // namespace vt::platform
