#include "platform/sync.h"

#include <chrono>

namespace vt::platform {

void TEvent::Set() {
  // The notice goes out under the lock: a waiter that sees the event set may
  // return and destroy it as soon as the lock is let go.
  std::lock_guard lock(mutex_);
  set_ = true;
  if (manualReset_) {
    cond_.notify_all();
  } else {
    cond_.notify_one();
  }
}

void TEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool TEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  auto isSet = [&] { return set_; };
  if (timeoutMs == kInfinite) {
    cond_.wait(lock, isSet);
  } else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
    return TWaitResult::kTimeout;
  }
  if (!manualReset_) set_ = false;
  return TWaitResult::kSignaled;
}

}  // namespace vt::platform
