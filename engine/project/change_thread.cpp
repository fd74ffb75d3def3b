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
    // is never held while a handler runs on the main thread.
    while (!Terminated() && TakeFirstPendingChange() != nullptr) {
      if (!platform::Synchronize(DeliverTakenChange)) return;  // the main thread has ended
    }
    wake_.WaitFor(kIntervalMs);
  }
}

}  // namespace vt::engine
