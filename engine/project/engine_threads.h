// The engine's short- and long-lived worker threads that teardown must end
// and wait for before it releases what they use: parser threads, file
// operations, finders, the hand-off feeder and the index feeder, one list
// per kind.
//
// A list owns its threads: a thread is started through it and freed by it
// after it has ended, so it must not be set to free itself. Finished threads
// are reaped (waited for and freed) whenever a thread is started and on
// Reap. All members are thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/thread.h"

namespace vt::engine {

enum class TEngineThreadKind : int32_t { kParser, kFileOperation, kFinder, kHandOff, kIndex };
inline constexpr size_t kEngineThreadKindCount = 5;

class TEngineThreadList {
 public:
  TEngineThreadList() = default;
  // Ends and joins the threads still in the list.
  ~TEngineThreadList();
  TEngineThreadList(const TEngineThreadList&) = delete;
  TEngineThreadList& operator=(const TEngineThreadList&) = delete;

  // Starts `thread` and keeps it until it has ended; false (the thread
  // freed) when it could not start.
  bool Start(std::unique_ptr<platform::TThread> thread);
  // Waits for and frees the threads that have ended, handling no call of
  // another thread meanwhile (a Synchronize, a send): Start reaps too, and
  // its callers are in the middle of their work (a record half handed on, a
  // lock held), where a call run on the spot could come back into it.
  void Reap();
  // Threads started and not reaped yet.
  size_t Count();
  // Tells every thread to end and waits for each, including threads started
  // meanwhile; the list is then empty. On the main thread, calls the threads
  // make through Synchronize are served while waiting.
  void EndAll();

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<platform::TThread>> threads_;
};

// The process's list of threads of `kind`. The threads still in the lists
// when the main thread ends (it returns from main or calls exit) are ended
// and joined then, before static objects are destroyed.
TEngineThreadList& EngineThreads(TEngineThreadKind kind);

// EndAll on every kind (engine teardown).
void EndAllEngineThreads();

}  // namespace vt::engine
