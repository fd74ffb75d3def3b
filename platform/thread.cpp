/*
 * Runs Execute on its own thread and lets other threads pause, terminate or await it, with the
 * flags guarded by one mutex. Synchronize hands a call to the main thread's queue and blocks until
 * it is answered.
 */
#include "platform/thread.h"

#include "platform/message_loop.h"
#include "platform/thread_queue.h"

namespace vt::platform {

TThread::~TThread() {
  if (thread_.joinable()) {
    Terminate();
    WaitFor();
  }
}

bool TThread::Start() {
  std::lock_guard lock(mutex_);
  if (started_) return false;
  started_ = true;
  thread_ = std::thread(&TThread::Run, this);
  // The new thread waits for this, so that a FreeOnTerminate thread cannot
  // detach itself before `thread_` holds it. The notice goes out under the
  // lock: once it is let go such a thread may run to its end and delete itself.
  handleReady_ = true;
  cond_.notify_all();
  return true;
}

void TThread::Run() {
  {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [&] { return handleReady_; });
  }
  Execute();
  // Detaching first leaves the handle non-joinable, so the destructor does not wait for the very
  // thread it runs on. No member may be touched after the delete.
  if (freeOnTerminate_) {
    thread_.detach();
    delete this;
    return;
  }
  std::shared_ptr<detail::TThreadQueue> waiter;
  {
    // WaitFor stores its queue under this lock before testing finished_, so either the queue is
    // seen here and notified, or the waiter finds finished_ already true.
    std::lock_guard lock(mutex_);
    finished_ = true;
    waiter = waiter_;
  }
  if (waiter) waiter->Notify();
}

void TThread::Terminate() {
  {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    cond_.notify_all();
  }
  Terminating();
}

void TThread::SetPaused(bool paused) {
  std::lock_guard lock(mutex_);
  paused_ = paused;
  cond_.notify_all();
}

bool TThread::CheckPaused() {
  std::unique_lock lock(mutex_);
  // Termination ends a pause, so a paused thread can still be stopped.
  cond_.wait(lock, [&] { return !paused_ || terminated_; });
  return !terminated_;
}

int TThread::WaitFor() {
  if (!thread_.joinable()) return ReturnValue;
  const std::shared_ptr<detail::TThreadQueue>& queue = detail::TThreadQueue::ForCurrentThread();
  {
    std::lock_guard lock(mutex_);
    waiter_ = queue;
  }
  queue->WaitWhileHandlingSends([&] { return finished_.load(); });
  thread_.join();
  {
    std::lock_guard lock(mutex_);
    waiter_.reset();
  }
  return ReturnValue;
}

// Unlike WaitFor, this handles no sent calls while blocked: joining on the main thread deadlocks
// if the thread is inside Synchronize.
int TThread::Join() {
  if (thread_.joinable()) thread_.join();
  return ReturnValue;
}

bool Synchronize(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return true;
  }
  std::shared_ptr<detail::TThreadQueue> main = detail::TThreadQueue::ForMainThread();
  if (!main) return false;
  auto item = std::make_shared<detail::TSentItem>();
  item->Call = call;
  item->Sender = detail::TThreadQueue::ForCurrentThread();
  if (!main->EnqueueSend(item)) return false;
  item->Sender->WaitForAnswer(*item);
  return item->State == detail::TSentItem::kDone;
}

}  // namespace vt::platform
