// Inside of the message loop, shared by window.cpp, message_loop.cpp,
// socket_notices.cpp, thread.cpp and named_windows.cpp. Not for use above platform/.
//
// Each thread has one TThreadQueue (created on first use, closed when the
// thread ends). Its mutex guards the posted queue, the incoming sends, the
// timers and the socket watches. Lock order: the window table's lock and the
// socket owner map's lock are never held while a queue's lock is taken, and no
// lock is held while a handler runs.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "platform/window.h"

namespace vt::platform::detail {

class TThreadQueue;
using TSteadyTime = std::chrono::steady_clock::time_point;

struct TWindowRecord {
  TWindowHandle Handle = kNoWindow;
  TWindowProc Proc;
  std::shared_ptr<TThreadQueue> Owner;
  std::atomic<bool> Alive{true};
  // Run once when the window is destroyed, on the owning thread (named windows
  // stop their listener here).
  std::function<void()> OnDestroy;
};
using TWindowRef = std::shared_ptr<TWindowRecord>;

// A send or a Synchronize call waiting for the owning thread.
struct TSentItem {
  enum : int { kPending = 0, kDone = 1, kFailed = 2 };
  TWindowRef Target;           // a window send, or
  std::function<void()> Call;  // a call to run (Synchronize)
  TMessage Message;
  std::shared_ptr<TThreadQueue> Sender;
  std::atomic<int> State{kPending};
};
using TSentRef = std::shared_ptr<TSentItem>;

// The watched sockets of one thread. Guarded by the owning queue's mutex.
class TSocketWatches {
 public:
  struct TWatch {
    TWindowRef Target;
    std::uint32_t Msg = 0;
    int Events = 0;
    std::uint64_t Generation = 0;
    bool Connecting = false;
    bool Connected = false;
    bool Listening = false;
    bool ReadArmed = true;
    bool WriteArmed = true;
    bool AcceptArmed = true;
    bool HangUpSeen = false;  // the peer closed while unread data waits
    bool Finished = false;    // close (or failed connect) reported, or end of stream seen
  };
  // One notice to post once the poll results are read.
  struct TNotice {
    TWindowRef Target;
    std::uint32_t Msg;
    int Socket;
    TLParam LParam;
  };

  void Set(int socket, TWatch watch);
  void Remove(int socket);
  void RemoveWindow(TWindowHandle window);
  TWatch* Find(int socket);
  // Appends the descriptors to poll; `generations` gets one entry per descriptor.
  void AppendPollFds(std::vector<pollfd>& fds, std::vector<std::uint64_t>& generations) const;
  // Turns one poll result into notices.
  void HandleReady(const pollfd& fd, std::uint64_t generation, std::vector<TNotice>& notices);
  void Clear();

 private:
  struct TEntry {
    int Socket = -1;
    TWatch Watch;
  };
  // The watches packed together, and for each descriptor the index of its
  // watch (-1: none). Sockets come and go with every connection: once the
  // tables have grown to the thread's busiest moment, adding and removing a
  // watch allocates nothing.
  std::vector<TEntry> entries_;
  std::vector<int> index_;
};

class TThreadQueue : public std::enable_shared_from_this<TThreadQueue> {
 public:
  // The calling thread's queue; created on first use.
  static const std::shared_ptr<TThreadQueue>& ForCurrentThread();
  // The main thread's queue (null after it ended).
  static std::shared_ptr<TThreadQueue> ForMainThread();

  TThreadQueue();
  ~TThreadQueue();
  TThreadQueue(const TThreadQueue&) = delete;
  TThreadQueue& operator=(const TThreadQueue&) = delete;

  bool IsOwnThread() const { return std::this_thread::get_id() == threadId_; }
  TMessageLoop& Loop() { return loop_; }

  // False when the thread has ended.
  bool Post(const TWindowRef& target, std::uint32_t msg, TWParam wParam, TLParam lParam);
  void PostQuit(int code);
  // Queues an incoming send; false when the thread has ended.
  bool EnqueueSend(const TSentRef& item);
  // On the sender's own queue: handles incoming sends until `item` is answered.
  void WaitForAnswer(const TSentItem& item);
  // On the own thread: handles incoming sends until `done()` holds. `done` is
  // checked under the queue's lock; whoever makes it true calls Notify() after.
  void WaitWhileHandlingSends(const std::function<bool()>& done);
  void Notify();
  // Marks a send answered and wakes its sender.
  static void Answer(TSentItem& item, int state);

  bool SetTimer(const TWindowRef& target, std::uintptr_t id, std::uint32_t intervalMs);
  bool KillTimer(TWindowHandle window, std::uintptr_t id);
  // Cleans up after a destroyed window: timers, sockets, waiting sends.
  void ForgetWindow(TWindowHandle window);

  // False when the thread has ended (the window must not be created then).
  bool AddOwnWindow(TWindowHandle window);

  // Socket watches: `edit` runs under the queue's lock, then the loop is woken.
  void EditSockets(const std::function<void(TSocketWatches&)>& edit);

  // Wakes the owner's loop; the caller holds the queue's lock (see the .cpp).
  void Wake();
  bool QuitRequested() const { return quitRequested_; }
  int TakeQuit();

  std::vector<pollfd> Watches();
  std::uint64_t Watches(std::vector<pollfd>& fds, std::vector<std::uint64_t>& generations);
  std::uint64_t WatchesVersion();
  int MillisecondsToNextTimer();
  // Polls up to `timeoutMs` (-1 without limit; shortened to the next timer)
  // and runs one dispatch pass. True when anything was dispatched.
  bool Step(int timeoutMs);

  // Called when the owning thread ends: destroys its windows and fails what waits.
  void Close();

 private:
  struct TPosted {
    TWindowRef Target;  // null for the quit request
    TMessage Message;
  };
  // A timer slot; a null Target marks a free slot, taken by the next new
  // timer. A thread runs few timers at once, so the slots are searched in
  // turn: setting and stopping a timer then costs no allocation.
  struct TTimer {
    TWindowRef Target;
    std::uintptr_t Id = 0;
    std::uint32_t IntervalMs = 0;
    TSteadyTime Due;
    std::uint64_t Sequence = 0;  // orders timers due at the same moment
  };

  bool DispatchSent();
  bool DispatchPosted();
  bool DispatchTimers();
  TTimer* FindTimer(TWindowHandle window, std::uintptr_t id);
  // The slot of the running timer due first; timers_.size() when none runs.
  std::size_t FirstDue() const;
  void BuildPollSet(std::vector<pollfd>& fds, std::vector<std::uint64_t>& generations);
  int TimeoutLocked(int timeoutMs) const;
  static void Deliver(const TWindowRef& target, TMessage& message);

  std::thread::id threadId_;
  TMessageLoop loop_;
  int wakeFd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  bool closed_ = false;
  std::vector<TPosted> posted_;
  std::deque<TSentRef> sent_;
  std::vector<TTimer> timers_;
  std::uint64_t timerSequence_ = 0;
  TSocketWatches sockets_;
  // Bumped under the lock with every change that may touch sockets_.
  std::uint64_t watchesVersion_ = 0;
  // Own thread only. The room of the last dispatched batch, handed to the
  // queue at the next dispatch, so that posting and dispatching reuse two
  // buffers; a nested dispatch (a handler running a loop) finds it taken and
  // starts with none.
  std::vector<TPosted> spareBatch_;
  // Own thread only: the poll set of a Step and the notices it turns into,
  // kept between steps (no handler runs while they are in use).
  std::vector<pollfd> pollFds_;
  std::vector<std::uint64_t> pollGenerations_;
  std::vector<TSocketWatches::TNotice> notices_;
  std::atomic<bool> quitRequested_{false};
  int quitCode_ = 0;
  std::vector<TWindowHandle> ownWindows_;
};

// The record of a live window, or null. Any thread.
TWindowRef FindWindowRecord(TWindowHandle window);
// Destroys a window from its owning thread (used by DestroyWindow and Close).
void DestroyWindowRecord(const TWindowRef& record);

}  // namespace vt::platform::detail
