// Worker threads, and running a call on the main thread.
//
// A TThread runs Execute() on a thread of its own once Start() is called. The
// owner either keeps the object and waits for it (WaitFor, or the destructor),
// or sets FreeOnTerminate before Start(): the object then deletes itself when
// Execute() returns and nobody may touch it afterwards.
//
// Stopping is cooperative: Terminate() sets a flag that Execute() polls.
// Pausing is cooperative too: where the original design suspends a thread,
// SetPaused(true) makes the thread stop at its next CheckPaused().
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vt::platform {

namespace detail {
class TThreadQueue;
}

class TThread {
 public:
  TThread() = default;
  // Terminates a running thread and waits for it to end. By then the derived
  // part is gone, so a class whose Execute() uses its own members must do
  // Terminate(); WaitFor(); in its own destructor. Never delete a
  // FreeOnTerminate thread, and never from the thread itself.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts Execute() on a new thread. Only once; false when already started.
  bool Start();

  // Asks Execute() to stop; also ends a pause, then calls Terminating().
  // Any thread.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Set before Start(): the object deletes itself after Execute().
  void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }
  bool FreeOnTerminate() const { return freeOnTerminate_; }

  // Pauses or resumes the thread at its CheckPaused() points. Any thread.
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }

  // Waits until Execute() returned and gives ReturnValue. On the main thread,
  // Synchronize calls and sends to its windows are handled while waiting, so
  // a worker that synchronizes cannot deadlock the wait. Not for
  // FreeOnTerminate threads, nor from the thread itself. Returns at once
  // (ReturnValue) when the thread was never started.
  int WaitFor();

  // Waits until Execute() returned and gives ReturnValue, handling nothing
  // meanwhile: for a thread that never synchronizes with the waiting thread
  // nor sends to it, joined where a call of another thread run on the spot
  // would land in the middle of the caller's work (a lock held, a record
  // half handled). Otherwise as WaitFor.
  int Join();

  // True after Execute() returned.
  bool Finished() const { return finished_; }

 protected:
  // The thread's work. Exceptions must not escape it.
  virtual void Execute() = 0;

  // Blocks while paused; returns false when the thread was terminated meanwhile
  // (or before), true otherwise. Call only from Execute().
  bool CheckPaused();

  // Called by Terminate() once Terminated() is true, on the thread that
  // asks: an Execute() that waits on a condition of its own wakes itself
  // here. The base does nothing; the destructor's own Terminate() reaches
  // only the base.
  virtual void Terminating() {}

  int ReturnValue = 0;

 private:
  void Run();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool started_ = false;
  bool handleReady_ = false;
  std::atomic<bool> finished_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::shared_ptr<detail::TThreadQueue> waiter_;  // the loop waiting in WaitFor
};

// Runs `call` on the main thread and waits until it has run. On the main
// thread it runs at once. From another thread it runs when the main thread
// next dispatches messages (Run, ProcessMessages, the step interface, a send
// it is waiting for, or TThread::WaitFor); meanwhile the caller handles sends
// to its own windows. False when the main thread has ended and `call` never ran.
bool Synchronize(const std::function<void()>& call);

// Runs `call` on the main thread when it ends, by returning from main or by
// calling exit: before any static object is destroyed, while the main thread
// still serves Synchronize. Calls run newest first. Owners of threads that
// may outlive the main thread end and join them here. False (and `call`
// never runs) when the main thread has already ended.
bool AtMainThreadEnd(std::function<void()> call);

}  // namespace vt::platform
