// A forked child process for tests that need a second process.
//
// The child runs a body and exits with its result through _exit, so nothing of
// the test framework runs twice. Parent and child talk through one-byte
// messages on two pipes, which is how a test orders the steps of both sides.
// The child starts with only its standard streams and its pipes open, as a
// freshly started process would, and opens its own files and objects. Start
// the child before the parent takes the objects under test: the child's memory
// is a copy of the parent's, in-process lock tables included.
#pragma once

#include <sys/types.h>

#include <functional>

namespace vt::testing {

class TChildProcess {
 public:
  TChildProcess() = default;
  // Kills (SIGKILL) and reaps a child that is still running.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Forks; the child runs `body(*this)` and exits with its result. False
  // (with a test failure) when fork fails. Call from the parent only, once.
  bool Start(const std::function<int(TChildProcess&)>& body);

  // Sends one byte to the other side. False when the other side is gone.
  bool Send(char message);
  // The next byte from the other side, or 0 when it is gone or nothing comes
  // within `timeoutMs` (a guard against hanging, not a measurement).
  char Receive(int timeoutMs = 30000);

  // Waits for the child: its exit status, or 128 + the signal that ended it.
  int Wait();
  void Kill(int signal);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool isChild_ = false;
  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
};

}  // namespace vt::testing
