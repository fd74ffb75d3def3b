// The message loop of a thread: posted and sent messages, timers and socket
// notices of the windows that thread owns.
//
// Every thread has one loop, created on first use. The loop waits in poll()
// over a wake-up eventfd and the watched sockets, with the next timer as the
// time-out. It can be driven three ways: Run() until Quit(), ProcessMessages()
// inside a long operation, or the step interface (Watches, MillisecondsToNextTimer,
// DispatchReady) by a toolkit that owns the real wait.
//
// In one dispatch pass, calls waiting from other threads (sends, Synchronize)
// are handled first, then the posted messages that were queued when the pass
// began, in order, then the timers that are due. Socket notices are posted
// messages.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vt::platform {

namespace detail {
class TThreadQueue;
}

class TMessageLoop {
 public:
  // The calling thread's loop. The reference stays valid until the thread ends.
  static TMessageLoop& Current();

  TMessageLoop(const TMessageLoop&) = delete;
  TMessageLoop& operator=(const TMessageLoop&) = delete;

  // Dispatches until Quit() and returns its code; the quit request is then
  // consumed. Only on the loop's own thread.
  int Run();

  // Asks Run() to return `code` once the messages posted before this call are
  // handled. Any thread.
  void Quit(int code = 0);

  // True when a Quit() has been dispatched and no Run() has consumed it yet
  // (so a long operation that calls ProcessMessages can see it). Own thread.
  bool QuitRequested() const;

  // Dispatches what is pending now, without waiting, pass after pass until a
  // pass finds nothing (or a quit is dispatched). Own thread.
  void ProcessMessages();

  // Waits up to `timeoutMs` (-1: until something arrives) for work and runs
  // one dispatch pass. True when anything was dispatched. Own thread.
  bool WaitAndDispatch(int timeoutMs);

  // Step interface. Descriptors to watch with the events of interest; the
  // first is the wake-up descriptor. The set changes as sockets are watched,
  // so ask again after each DispatchReady(). Own thread.
  std::vector<pollfd> Watches() const;
  // Watches() into `fds`, and into `generations` one number a descriptor
  // that changes whenever the descriptor is watched anew (the number may
  // stand for another socket then); the wake-up descriptor's is 0. Returns
  // the WatchesVersion they are of. Own thread.
  std::uint64_t Watches(std::vector<pollfd>& fds, std::vector<std::uint64_t>& generations) const;
  // Changes whenever a watch may have been added, changed or removed: a
  // toolkit that mirrors the watches asks for them again only then. Own thread.
  std::uint64_t WatchesVersion() const;
  // Milliseconds until the next timer is due or queued work is waiting
  // (0 when it is now), -1 when there is nothing to wait for. Own thread.
  int MillisecondsToNextTimer() const;
  // Polls the watches without waiting and runs one dispatch pass. Call it when
  // a watched descriptor is ready or the timer time has come. Own thread.
  void DispatchReady();

 private:
  friend class detail::TThreadQueue;
  explicit TMessageLoop(detail::TThreadQueue* queue) : queue_(queue) {}
  detail::TThreadQueue* queue_;
};

// Shorthand for TMessageLoop::Current().ProcessMessages().
void ProcessMessages();

// Ask the calling thread's loop to quit with `code`.
void PostQuitMessage(int code = 0);

// True on the process's main thread (the one that ran static initialisation).
bool IsMainThread();

}  // namespace vt::platform
