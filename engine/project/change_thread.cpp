#include "engine/project/change_thread.h"

#include "engine/project/run_state.h"

namespace vt::engine {

TDClassChangeThread::~TDClassChangeThread() {
  Stop();
  WaitFor();
}

void TDClassChangeThread::Stop() {
  Terminate();
  wake_.Set();
}

void TDClassChangeThread::Execute() {
  while (!Terminated()) {
    // The list is read and taken from under the project-change lock, which
    // is never held while a handler runs on the main thread. A pass hands
    // over the projects listed when it began: one listed again while its
    // event runs (a busy run changes its counters all the time) waits for
    // the next pass, so it gets one event per interval, not one per change.
    for (int32_t listed = PendingChangeCount(); listed > 0 && !Terminated(); --listed) {
      if (TakeFirstPendingChange() == nullptr) break;
      if (!platform::Synchronize(DeliverTakenChange)) return;  // the main thread has ended
    }
    wake_.WaitFor(kIntervalMs);
  }
}

}  // namespace vt::engine
