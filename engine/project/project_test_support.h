// Helpers of the project run tests: serving the main thread's messages
// while other threads work.
#pragma once

#include <chrono>
#include <functional>

#include "platform/message_loop.h"

namespace vt::engine::testing {

// Serves the main thread's messages (and Synchronize calls) until `done`
// answers true; false when it has not after `seconds` (a generous bound
// for a loaded machine, never a timing assertion).
inline bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::TMessageLoop::Current().WaitAndDispatch(10);
  }
  return true;
}

}  // namespace vt::engine::testing
