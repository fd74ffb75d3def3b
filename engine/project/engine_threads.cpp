#include "engine/project/engine_threads.h"

#include <utility>

namespace vt::engine {

bool TEngineThreadList::Start(std::unique_ptr<platform::TThread> thread) {
  Reap();
  if (!thread->Start()) return false;
  std::lock_guard lock(mutex_);
  threads_.push_back(std::move(thread));
  return true;
}

void TEngineThreadList::Reap() {
  std::vector<std::unique_ptr<platform::TThread>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if ((*it)->Finished()) {
        ended.push_back(std::move(*it));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Outside the lock. An ended thread synchronizes no more, so it is joined
  // without handling anyone's call meanwhile.
  for (auto& thread : ended) thread->Join();
}

size_t TEngineThreadList::Count() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void TEngineThreadList::EndAll() {
  for (;;) {
    std::vector<std::unique_ptr<platform::TThread>> running;
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) return;
      running.swap(threads_);
    }
    for (auto& thread : running) thread->Terminate();
    // Not under the lock: a thread may start another of its kind before it
    // sees the request; the next round ends that one too.
    for (auto& thread : running) thread->WaitFor();
  }
}

TEngineThreadList::~TEngineThreadList() {
  EndAll();
}

TEngineThreadList& EngineThreads(TEngineThreadKind kind) {
  static std::array<TEngineThreadList, kEngineThreadKindCount> lists;
  // A program that ends without the engine's teardown (a failure path that
  // calls exit, a test that leaves a worker running) still ends and joins
  // its workers while everything they use is alive: at the main thread's
  // end, before static objects are destroyed. Should the main thread have
  // ended already, the lists' destructors do it.
  static const bool kEndedWithTheMainThread = platform::AtMainThreadEnd(EndAllEngineThreads);
  static_cast<void>(kEndedWithTheMainThread);
  return lists[static_cast<size_t>(kind)];
}

void EndAllEngineThreads() {
  for (size_t kind = 0; kind < kEngineThreadKindCount; ++kind) {
    EngineThreads(static_cast<TEngineThreadKind>(kind)).EndAll();
  }
}

}  // namespace vt::engine
