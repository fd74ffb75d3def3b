// Locks and events shared between threads of one process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vt::platform {

// Wait without a time limit.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// A recursive lock: the thread that holds it may enter again and must leave as
// often as it entered. Usable with std::lock_guard / std::unique_lock. Not copyable.
class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  // True when the lock was taken (it is then held once more).
  bool TryEnter() { return mutex_.try_lock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

enum class TWaitResult { kSignaled, kTimeout };

// An event with manual or automatic reset. A manual-reset event stays set
// and releases every waiter until Reset(); an auto-reset event releases one
// waiter and clears itself. All members are thread-safe. Not copyable.
class TEvent {
 public:
  explicit TEvent(bool manualReset, bool initiallySet = false) : manualReset_(manualReset), set_(initiallySet) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Set();
  void Reset();
  // Waits until the event is set or `timeoutMs` (kInfinite: no limit) passed.
  TWaitResult WaitFor(std::uint32_t timeoutMs = kInfinite);
  // True when set now (an auto-reset event is not consumed by this).
  bool IsSet() const;

 private:
  const bool manualReset_;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  bool set_;
};

}  // namespace vt::platform
