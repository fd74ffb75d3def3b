// TDClassChangeThread: delivers the coalesced kind-1 state events of
// projects. Every 50 ms it empties the pending-change list (run_state.h),
// handing each project in the order it entered the list to the main thread,
// where its OnStateChange receives (project, 1, 0). So a project whose
// counters changed any number of times within 50 ms gets one event.
//
// The engine context owns the one thread, starts it at start-up and at
// teardown stops it and waits for it (the main thread serves its pending
// deliveries meanwhile).
#pragma once

#include "platform/sync.h"
#include "platform/thread.h"

namespace vt::engine {

class TDClassChangeThread : public platform::TThread {
 public:
  // Time between two passes over the pending list.
  static constexpr uint32_t kIntervalMs = 50;

  TDClassChangeThread() = default;
  // Stops the thread and waits for it.
  ~TDClassChangeThread() override;

  // Asks the thread to end and wakes it from its pause. Any thread.
  void Stop();

 protected:
  void Execute() override;

 private:
  platform::TEvent wake_{true};
};

}  // namespace vt::engine
