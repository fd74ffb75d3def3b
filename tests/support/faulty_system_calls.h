// A stand-in for the operating-system calls that fails the ones a test names:
// "the 3rd write from now fails with ENOSPC", "every send after the 2nd fails
// with ECONNRESET". All other calls go to the real ones.
//
// It installs itself for its lifetime (platform::InstallSystemCalls) and
// restores what was in force before, so one test's faults never reach the
// next. Counting covers every call of the process made through the platform
// layer, from any thread: name faults for what the test itself does. Safe to
// call from several threads.
#pragma once

#include <array>
#include <cerrno>
#include <mutex>

#include "platform/system_calls.h"

namespace vt::testing {

class TFaultySystemCalls final : public platform::TSystemCalls {
 public:
  enum class TCall { kOpen, kRead, kWrite, kSync, kTruncate, kReceive, kSend, kCount };

  TFaultySystemCalls();
  ~TFaultySystemCalls() override;
  TFaultySystemCalls(const TFaultySystemCalls&) = delete;
  TFaultySystemCalls& operator=(const TFaultySystemCalls&) = delete;

  // The `n`-th call of `call` from now on (1: the next one) fails with errno
  // `error`; with `andLater`, every one after it too. Replaces an earlier
  // plan for `call` and starts its count again.
  void FailNth(TCall call, int n, int error = ENOSPC, bool andLater = false);
  // Calls of `call` since installation or since its last FailNth.
  int Calls(TCall call) const;

  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, size_t count, off_t offset) override;
  ssize_t Write(int fd, const void* buffer, size_t count, off_t offset) override;
  int Sync(int fd) override;
  int Truncate(int fd, off_t length) override;
  ssize_t Receive(int socket, void* buffer, size_t count, int flags) override;
  ssize_t Send(int socket, const void* buffer, size_t count, int flags) override;

 private:
  struct TPlan {
    int calls = 0;
    int failAt = 0;  // 0: no fault planned
    int error = 0;
    bool andLater = false;
  };

  // Counts the call; true (with errno set) when it is to fail.
  bool Fails(TCall call);

  mutable std::mutex mutex_;
  std::array<TPlan, static_cast<size_t>(TCall::kCount)> plans_{};
  platform::TSystemCalls* previous_ = nullptr;
};

}  // namespace vt::testing
