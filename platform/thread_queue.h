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
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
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
  void Clear() { watches_.clear(); }

 private:
  std::unordered_map<int, TWatch> watches_;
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
  struct TTimer {
    TWindowRef Target;
    std::uint32_t IntervalMs;
    TSteadyTime Due;
    std::uint64_t Sequence;
  };
  using TTimerKey = std::pair<TWindowHandle, std::uintptr_t>;
  using TDueKey = std::tuple<TSteadyTime, std::uint64_t, TWindowHandle, std::uintptr_t>;

  bool DispatchSent();
  bool DispatchPosted();
  bool DispatchTimers();
  void BuildPollSet(std::vector<pollfd>& fds, std::vector<std::uint64_t>& generations);
  int TimeoutLocked(int timeoutMs) const;
  static void Deliver(const TWindowRef& target, TMessage& message);

  std::thread::id threadId_;
  TMessageLoop loop_;
  int wakeFd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  bool closed_ = false;
  std::deque<TPosted> posted_;
  std::deque<TSentRef> sent_;
  std::map<TTimerKey, TTimer> timers_;
  std::set<TDueKey> due_;
  std::uint64_t timerSequence_ = 0;
  TSocketWatches sockets_;
  std::atomic<bool> quitRequested_{false};
  int quitCode_ = 0;
  std::vector<TWindowHandle> ownWindows_;
};

// The record of a live window, or null. Any thread.
TWindowRef FindWindowRecord(TWindowHandle window);
// Destroys a window from its owning thread (used by DestroyWindow and Close).
void DestroyWindowRecord(const TWindowRef& record);

}  // namespace vt::platform::detail
