#include "platform/sync.h"

#include <chrono>

namespace vt::platform {

void TEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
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
