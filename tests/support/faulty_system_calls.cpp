/*
 * Every override first asks Fails, then either returns -1 with the planned errno or passes its
 * arguments to RealSystemCalls. Forwarding skips previous_, so while doubles are nested only the
 * innermost counts and fails calls. The plans sit in one array indexed by TCall and are read and
 * changed only under mutex_.
 */
#include "tests/support/faulty_system_calls.h"

namespace vt::testing {

using platform::RealSystemCalls;

TFaultySystemCalls::TFaultySystemCalls() : previous_(platform::InstallSystemCalls(this)) {}

// Doubles must end in reverse order of creation, or this reinstalls one already gone.
TFaultySystemCalls::~TFaultySystemCalls() {
  platform::InstallSystemCalls(previous_);
}

void TFaultySystemCalls::FailNth(TCall call, int n, int error, bool andLater) {
  std::lock_guard<std::mutex> hold(mutex_);
  plans_[static_cast<size_t>(call)] = TPlan{.calls = 0, .failAt = n, .error = error, .andLater = andLater};
}

int TFaultySystemCalls::Calls(TCall call) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return plans_[static_cast<size_t>(call)].calls;
}

bool TFaultySystemCalls::Fails(TCall call) {
  std::lock_guard<std::mutex> hold(mutex_);
  TPlan& plan = plans_[static_cast<size_t>(call)];
  ++plan.calls;
  // With failAt 2, call 1 passes, call 2 fails and call 3 passes unless andLater is set.
  const bool fails = plan.failAt > 0 && (plan.calls == plan.failAt || (plan.andLater && plan.calls > plan.failAt));
  if (fails) errno = plan.error;
  return fails;
}

int TFaultySystemCalls::Open(const char* path, int flags, mode_t mode) {
  return Fails(TCall::kOpen) ? -1 : RealSystemCalls().Open(path, flags, mode);
}

ssize_t TFaultySystemCalls::Read(int fd, void* buffer, size_t count, off_t offset) {
  return Fails(TCall::kRead) ? -1 : RealSystemCalls().Read(fd, buffer, count, offset);
}

ssize_t TFaultySystemCalls::Write(int fd, const void* buffer, size_t count, off_t offset) {
  return Fails(TCall::kWrite) ? -1 : RealSystemCalls().Write(fd, buffer, count, offset);
}

int TFaultySystemCalls::Sync(int fd) {
  return Fails(TCall::kSync) ? -1 : RealSystemCalls().Sync(fd);
}

int TFaultySystemCalls::Truncate(int fd, off_t length) {
  return Fails(TCall::kTruncate) ? -1 : RealSystemCalls().Truncate(fd, length);
}

// Fails has released mutex_ before the real call starts, so a receive that blocks does not hold up
// other threads.
ssize_t TFaultySystemCalls::Receive(int socket, void* buffer, size_t count, int flags) {
  return Fails(TCall::kReceive) ? -1 : RealSystemCalls().Receive(socket, buffer, count, flags);
}

ssize_t TFaultySystemCalls::Send(int socket, const void* buffer, size_t count, int flags) {
  return Fails(TCall::kSend) ? -1 : RealSystemCalls().Send(socket, buffer, count, flags);
}

}  // namespace vt::testing
