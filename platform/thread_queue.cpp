#include "platform/thread_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace vt::platform {

namespace detail {
namespace {

constexpr std::uint32_t kMinTimerMs = 10;

struct TMainThread {
  std::thread::id Id = std::this_thread::get_id();
  std::mutex Mutex;
  std::weak_ptr<TThreadQueue> Queue;
  std::vector<std::function<void()>> AtEnd;  // run when the main thread ends
  bool Ended = false;
};
TMainThread& MainThread() {
  static auto* main = new TMainThread;  // never freed: used until the process ends
  return *main;
}

// Runs the calls registered with AtMainThreadEnd, newest first, including
// calls they register themselves.
void RunMainThreadEndCalls() {
  TMainThread& main = MainThread();
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(main.Mutex);
      if (main.AtEnd.empty()) {
        main.Ended = true;
        return;
      }
      call = std::move(main.AtEnd.back());
      main.AtEnd.pop_back();
    }
    call();
  }
}

// Set once the thread's own queue is closed; trivially destructible, so it
// can be read to the thread's very end.
thread_local bool tQueueClosed = false;

// Closes the thread's queue when the thread ends, so that windows it still
// owns are destroyed and threads waiting on it are released. The main
// thread ends here too (it returned from main or called exit): static
// objects are destroyed only after this, so the calls registered to run at
// its end find them alive, and its queue still serves their Synchronize.
struct TQueueHolder {
  std::shared_ptr<TThreadQueue> Queue;
  ~TQueueHolder() {
    if (MainThread().Id == std::this_thread::get_id()) RunMainThreadEndCalls();
    if (Queue) Queue->Close();
    tQueueClosed = true;
  }
};
thread_local TQueueHolder tHolder;

// The queue of every thread whose own queue is closed and gone. Such a
// thread may still wait for a thread or send a call, from a destructor that
// runs after the thread's own objects (a static object destroyed at the
// process's exit, say). This queue is closed from the start, so nothing can
// be posted or sent to it; it only serves waits, of any number of threads.
const std::shared_ptr<TThreadQueue>& ClosedThreadsQueue() {
  static auto* queue = [] {
    auto* made = new std::shared_ptr<TThreadQueue>(std::make_shared<TThreadQueue>());
    (*made)->Close();
    return made;
  }();  // never freed: used until the process ends
  return *queue;
}

// Static initialisation runs on the main thread: note it and give it its queue,
// so that Synchronize from a worker always has somewhere to go.
const bool kMainQueueReady = (TThreadQueue::ForCurrentThread(), true);

}  // namespace

const std::shared_ptr<TThreadQueue>& TThreadQueue::ForCurrentThread() {
  // The holder itself is destroyed by then: never touch it again.
  if (tQueueClosed) return ClosedThreadsQueue();
  if (!tHolder.Queue) {
    tHolder.Queue = std::make_shared<TThreadQueue>();
    TMainThread& main = MainThread();
    if (main.Id == std::this_thread::get_id()) {
      std::lock_guard lock(main.Mutex);
      main.Queue = tHolder.Queue;
    }
  }
  return tHolder.Queue;
}

std::shared_ptr<TThreadQueue> TThreadQueue::ForMainThread() {
  TMainThread& main = MainThread();
  std::lock_guard lock(main.Mutex);
  return main.Queue.lock();
}

TThreadQueue::TThreadQueue() : threadId_(std::this_thread::get_id()), loop_(this) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TThreadQueue::~TThreadQueue() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

// Called under `mutex_`, in the same hold that queued the work: once the lock
// is let go the owner may take the work, answer it and end, destroying this
// queue, so nothing of it may be touched after that.
void TThreadQueue::Wake() {
  const std::uint64_t one = 1;
  // A full counter (never in practice) still leaves the descriptor readable.
  [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
  cond_.notify_all();
}

bool TThreadQueue::AddOwnWindow(TWindowHandle window) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ownWindows_.push_back(window);
  return true;
}

bool TThreadQueue::Post(const TWindowRef& target, std::uint32_t msg, TWParam wParam, TLParam lParam) {
  bool wasEmpty;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    wasEmpty = posted_.empty() && sent_.empty();
    posted_.push_back(TPosted{target, TMessage{msg, wParam, lParam, 0}});
    // A loop that saw work waiting never sleeps, so only the first post after
    // an empty queue has to wake it.
    if (wasEmpty && !IsOwnThread()) Wake();
  }
  return true;
}

void TThreadQueue::PostQuit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    posted_.push_back(TPosted{nullptr, TMessage{WM_QUIT, static_cast<TWParam>(code), 0, 0}});
    if (!IsOwnThread()) Wake();
  }
}

int TThreadQueue::TakeQuit() {
  quitRequested_ = false;
  return quitCode_;
}

bool TThreadQueue::EnqueueSend(const TSentRef& item) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    sent_.push_back(item);
    Wake();
  }
  return true;
}

void TThreadQueue::Answer(TSentItem& item, int state) {
  const std::shared_ptr<TThreadQueue> sender = item.Sender;
  if (!sender) {
    item.State = state;
    return;
  }
  {
    // Under the sender's lock, so that its wait cannot miss the change, and
    // the notice too: once the lock is let go the sender may see the answer,
    // return and end its thread, destroying its queue.
    std::lock_guard lock(sender->mutex_);
    item.State = state;
    sender->cond_.notify_all();
  }
}

void TThreadQueue::WaitForAnswer(const TSentItem& item) {
  WaitWhileHandlingSends([&] { return item.State != TSentItem::kPending; });
}

void TThreadQueue::WaitWhileHandlingSends(const std::function<bool()>& done) {
  for (;;) {
    DispatchSent();
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [&] { return done() || !sent_.empty(); });
    if (done()) return;
  }
}

void TThreadQueue::Notify() {
  std::lock_guard lock(mutex_);
  cond_.notify_all();
}

void TThreadQueue::Deliver(const TWindowRef& target, TMessage& message) {
  // `target` is held by the caller, so the handler outlives a DestroyWindow
  // made from inside it.
  if (target->Alive) target->Proc(message);
}

bool TThreadQueue::DispatchSent() {
  bool any = false;
  for (;;) {
    TSentRef item;
    {
      std::lock_guard lock(mutex_);
      if (sent_.empty()) break;
      item = std::move(sent_.front());
      sent_.pop_front();
    }
    any = true;
    if (item->Target) {
      if (!item->Target->Alive) {
        Answer(*item, TSentItem::kFailed);
        continue;
      }
      TMessage message = item->Message;
      item->Target->Proc(message);
      item->Message.Result = message.Result;
    } else if (item->Call) {
      item->Call();
    }
    Answer(*item, TSentItem::kDone);
  }
  return any;
}

bool TThreadQueue::DispatchPosted() {
  std::vector<TPosted> batch;
  batch.swap(spareBatch_);
  {
    std::lock_guard lock(mutex_);
    batch.swap(posted_);
  }
  bool any = false;
  for (size_t i = 0; i < batch.size(); ++i) {
    any = true;
    TPosted item = std::move(batch[i]);
    if (!item.Target) {
      quitCode_ = static_cast<int>(item.Message.WParam);
      quitRequested_ = true;
      // What was posted after the quit stays queued for a later loop.
      std::lock_guard lock(mutex_);
      posted_.insert(posted_.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                     std::make_move_iterator(batch.end()));
      break;
    }
    Deliver(item.Target, item.Message);
  }
  batch.clear();
  if (batch.capacity() > spareBatch_.capacity()) spareBatch_.swap(batch);
  return any;
}

TThreadQueue::TTimer* TThreadQueue::FindTimer(TWindowHandle window, std::uintptr_t id) {
  for (TTimer& timer : timers_) {
    if (timer.Target && timer.Id == id && timer.Target->Handle == window) return &timer;
  }
  return nullptr;
}

std::size_t TThreadQueue::FirstDue() const {
  std::size_t first = timers_.size();
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    const TTimer& timer = timers_[i];
    if (!timer.Target) continue;
    if (first == timers_.size() || timer.Due < timers_[first].Due ||
        (timer.Due == timers_[first].Due && timer.Sequence < timers_[first].Sequence))
      first = i;
  }
  return first;
}

bool TThreadQueue::SetTimer(const TWindowRef& target, std::uintptr_t id, std::uint32_t intervalMs) {
  const std::uint32_t interval = std::max(intervalMs, kMinTimerMs);
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !target->Alive) return false;
    TTimer* timer = FindTimer(target->Handle, id);
    if (timer == nullptr) {
      auto free = std::find_if(timers_.begin(), timers_.end(), [](const TTimer& slot) { return !slot.Target; });
      timer = free != timers_.end() ? &*free : &timers_.emplace_back();
      timer->Id = id;
    }
    timer->Target = target;
    timer->IntervalMs = interval;
    timer->Due = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
    timer->Sequence = ++timerSequence_;
    if (!IsOwnThread()) Wake();
  }
  return true;
}

bool TThreadQueue::KillTimer(TWindowHandle window, std::uintptr_t id) {
  std::lock_guard lock(mutex_);
  TTimer* timer = FindTimer(window, id);
  if (timer == nullptr) return false;
  timer->Target.reset();
  return true;
}

bool TThreadQueue::DispatchTimers() {
  const TSteadyTime now = std::chrono::steady_clock::now();
  bool any = false;
  for (;;) {
    TWindowRef target;
    std::uintptr_t id;
    {
      std::lock_guard lock(mutex_);
      // Slots are not kept across the unlocked delivery: a handler may set
      // or stop timers, which can move them.
      const std::size_t first = FirstDue();
      if (first == timers_.size() || timers_[first].Due > now) break;
      TTimer* timer = &timers_[first];
      id = timer->Id;
      // Rescheduled from `now`, so a slow handler cannot keep this pass going.
      timer->Due = now + std::chrono::milliseconds(timer->IntervalMs);
      timer->Sequence = ++timerSequence_;
      target = timer->Target;
    }
    any = true;
    TMessage message{WM_TIMER, id, 0, 0};
    Deliver(target, message);
  }
  return any;
}

void TThreadQueue::ForgetWindow(TWindowHandle window) {
  std::vector<TSentRef> failed;
  {
    std::lock_guard lock(mutex_);
    for (TTimer& timer : timers_) {
      if (timer.Target && timer.Target->Handle == window) timer.Target.reset();
    }
    sockets_.RemoveWindow(window);
    ++watchesVersion_;
    for (auto it = sent_.begin(); it != sent_.end();) {
      if ((*it)->Target && (*it)->Target->Handle == window) {
        failed.push_back(std::move(*it));
        it = sent_.erase(it);
      } else {
        ++it;
      }
    }
    std::erase(ownWindows_, window);
  }
  for (const TSentRef& item : failed) Answer(*item, TSentItem::kFailed);
}

void TThreadQueue::EditSockets(const std::function<void(TSocketWatches&)>& edit) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    edit(sockets_);
    ++watchesVersion_;
    if (!IsOwnThread()) Wake();
  }
}

void TThreadQueue::BuildPollSet(std::vector<pollfd>& fds, std::vector<std::uint64_t>& generations) {
  fds.push_back(pollfd{wakeFd_, POLLIN, 0});
  sockets_.AppendPollFds(fds, generations);
}

std::vector<pollfd> TThreadQueue::Watches() {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> generations;
  std::lock_guard lock(mutex_);
  BuildPollSet(fds, generations);
  return fds;
}

std::uint64_t TThreadQueue::Watches(std::vector<pollfd>& fds, std::vector<std::uint64_t>& generations) {
  fds.clear();
  generations.clear();
  generations.push_back(0);
  std::lock_guard lock(mutex_);
  BuildPollSet(fds, generations);
  return watchesVersion_;
}

std::uint64_t TThreadQueue::WatchesVersion() {
  std::lock_guard lock(mutex_);
  return watchesVersion_;
}

int TThreadQueue::TimeoutLocked(int timeoutMs) const {
  if (!posted_.empty() || !sent_.empty()) return 0;
  int wait = timeoutMs;
  if (const std::size_t first = FirstDue(); first < timers_.size()) {
    const auto left = timers_[first].Due - std::chrono::steady_clock::now();
    // Rounded up, so the loop does not wake a moment early and spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int timerWait = static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
    wait = wait < 0 ? timerWait : std::min(wait, timerWait);
  }
  return wait;
}

int TThreadQueue::MillisecondsToNextTimer() {
  std::lock_guard lock(mutex_);
  return TimeoutLocked(-1);
}

bool TThreadQueue::Step(int timeoutMs) {
  std::vector<pollfd>& fds = pollFds_;
  std::vector<std::uint64_t>& generations = pollGenerations_;
  fds.clear();
  generations.clear();
  int wait;
  {
    std::lock_guard lock(mutex_);
    BuildPollSet(fds, generations);
    wait = TimeoutLocked(timeoutMs);
  }
  const int ready = poll(fds.data(), fds.size(), wait);
  if (ready > 0) {
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t got = read(wakeFd_, &count, sizeof count);
    }
    std::lock_guard lock(mutex_);
    // Notices disarm their watches; a closed descriptor loses its watch. A
    // wake-up alone (another thread's post) changes no watch: a toolkit
    // mirroring them is spared a look at every one.
    bool socketReady = false;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      socketReady = true;
      sockets_.HandleReady(fds[i], generations[i - 1], notices_);
    }
    if (socketReady) ++watchesVersion_;
    for (TSocketWatches::TNotice& notice : notices_) {
      posted_.push_back(TPosted{std::move(notice.Target),
                                TMessage{notice.Msg, static_cast<TWParam>(notice.Socket), notice.LParam, 0}});
    }
    notices_.clear();
  }
  bool any = DispatchSent();
  if (quitRequested_) return any;
  any = DispatchPosted() || any;
  if (quitRequested_) return any;
  any = DispatchTimers() || any;
  return any;
}

void TThreadQueue::Close() {
  std::vector<TWindowHandle> windows;
  {
    std::lock_guard lock(mutex_);
    windows = ownWindows_;
  }
  for (TWindowHandle window : windows) {
    if (TWindowRef record = FindWindowRecord(window)) DestroyWindowRecord(record);
  }
  std::deque<TSentRef> failed;
  std::vector<TPosted> dropped;
  std::vector<TTimer> timers;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    failed.swap(sent_);
    dropped.swap(posted_);
    timers.swap(timers_);
    sockets_.Clear();
    ++watchesVersion_;
  }
  for (const TSentRef& item : failed) Answer(*item, TSentItem::kFailed);
}

}  // namespace detail

bool IsMainThread() {
  return detail::MainThread().Id == std::this_thread::get_id();
}

bool AtMainThreadEnd(std::function<void()> call) {
  detail::TMainThread& main = detail::MainThread();
  std::lock_guard lock(main.Mutex);
  if (main.Ended) return false;
  main.AtEnd.push_back(std::move(call));
  return true;
}

}  // namespace vt::platform
