/*
 * Counts a project's queued and parsing work and ends its run when both counts are zero. Most
 * counter changes go through StateStep, which raises a change event and calls Finish once the
 * project is idle. While the pending list exists, change events are not delivered at once but
 * collected there, one entry a project, until TakeFirstPendingChange and DeliverTakenChange pass
 * them on. Finish clears Running first and then has the closing steps run on the main thread.
 */
#include "engine/project/run_state.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/model/engine_locks.h"
#include "engine/model/project.h"
#include "engine/project/dll_filter.h"
#include "engine/scheduler/queue.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/thread.h"

namespace vt::engine {

namespace {

// Guarded by the project-change lock.
std::unique_ptr<std::vector<TDClass*>> pendingChanges;
// Holds the project between taking and delivering, under the same lock as the list. Because it is
// kept here, a project that ends or is freed in between can still be withdrawn.
TDClass* takenChange = nullptr;

TFinishHooks finishHooks;

// The steps of a run's end after Running was cleared, in their order.
void FinishSteps(TDClass& project) {
  // RunMode has to be tested before the next line resets it; a run in mode 7 leaves LastEnd
  // unchanged.
  if (project.RunMode != 7) project.LastEnd = platform::Now();
  project.RunMode = -1;
  {
    std::lock_guard lock(EngineLocks().VisitedSet);
    project.Visited.reset();
  }
  project.Realms.reset();
  project.FreeCompiledFilters();
  // Both hooks are tested first because calling an empty std::function throws.
  if (finishHooks.FlushFullTextIndex && finishHooks.FullTextIndexActive && finishHooks.FullTextIndexActive()) {
    finishHooks.FlushFullTextIndex();
  }
  UnloadDllFilter(project);
  // The queue may free itself here; the project's pointer is cleared by the
  // queue's release.
  if (project.Queue != nullptr && project.Queue->Stopped == 0) project.Queue->ReleaseIfEmpty();
  project.SaveMap();
  // The handler runs before SSuccDowns is raised and SavedNames is dropped, so it still sees both
  // as the run left them.
  project.RaiseStateChange(2, 0);
  if (!project.Stopped) ++project.SSuccDowns;
  project.SavedNames.reset();
  std::lock_guard lock(EngineLocks().FileName);
  project.FullFolders.Clear();
}

}  // namespace

// --- The pending-change list ---

void CreatePendingChanges() {
  std::lock_guard lock(EngineLocks().ProjectChange);
  // A second call keeps the existing list and its entries.
  if (!pendingChanges) pendingChanges = std::make_unique<std::vector<TDClass*>>();
}

void FreePendingChanges() {
  std::lock_guard lock(EngineLocks().ProjectChange);
  pendingChanges.reset();
  takenChange = nullptr;
}

bool PendingChangesExist() {
  std::lock_guard lock(EngineLocks().ProjectChange);
  return pendingChanges != nullptr;
}

int32_t PendingChangeCount() {
  std::lock_guard lock(EngineLocks().ProjectChange);
  return pendingChanges ? static_cast<int32_t>(pendingChanges->size()) : 0;
}

TDClass* TakeFirstPendingChange() {
  std::lock_guard lock(EngineLocks().ProjectChange);
  if (!pendingChanges || pendingChanges->empty()) return nullptr;
  takenChange = pendingChanges->front();
  pendingChanges->erase(pendingChanges->begin());
  return takenChange;
}

void DeliverTakenChange() {
  TDClass* project;
  {
    std::lock_guard lock(EngineLocks().ProjectChange);
    project = takenChange;
    // Cleared before the handler runs, so a taken change is delivered at most once.
    takenChange = nullptr;
  }
  if (project != nullptr && project->OnStateChange) project->OnStateChange(*project, 1, 0);
}

void ForgetPendingChange(const TDClass* project) {
  std::lock_guard lock(EngineLocks().ProjectChange);
  if (takenChange == project) takenChange = nullptr;
  if (pendingChanges) std::erase(*pendingChanges, project);
}

TFinishHooks& FinishHooks() {
  return finishHooks;
}

// --- TDClass run state ---

void TDClass::QueueAdded() {
  {
    std::lock_guard lock(EngineLocks().ProjectCounter);
    ++QueueCount;
  }
  bool finished = false;
  StateStep(finished);
}

// True means that both counts were zero after the removal.
bool TDClass::QueueRemoved() {
  {
    std::lock_guard lock(EngineLocks().ProjectCounter);
    if (QueueCount > 0) --QueueCount;
  }
  bool finished = false;
  StateStep(finished);
  return finished;
}

void TDClass::ResetCounters(bool alsoParse) {
  {
    std::lock_guard lock(EngineLocks().ProjectCounter);
    QueueCount = 0;
    // Without alsoParse, parsing still counted keeps the run from ending here.
    if (alsoParse) ParseCount = 0;
  }
  bool finished = false;
  StateStep(finished);
}

void TDClass::ParseAdded() {
  std::lock_guard lock(EngineLocks().ProjectCounter);
  ++ParseCount;
}

// Lowers the count without a state step, so it neither raises an event nor ends the run itself.
void TDClass::ParseRemoved(int32_t n) {
  if (n < 0) return;
  std::lock_guard lock(EngineLocks().ProjectCounter);
  // Never drops below zero: with a count of 2, removing 5 gives 0 and removing 1 gives 1.
  ParseCount = n >= ParseCount ? 0 : ParseCount - n;
}

void TDClass::AddFiles(int32_t n) {
  {
    std::lock_guard lock(EngineLocks().ProjectCounter);
    LFiles += n;
  }
  bool finished = false;
  StateStep(finished);
}

// Reads the counters under the lock but acts after releasing it, as Finish takes the same lock.
// Starting holds back only the event; the idle check still applies.
void TDClass::StateStep(bool& finished) {
  bool idle;
  bool starting;
  {
    std::lock_guard lock(EngineLocks().ProjectCounter);
    idle = QueueCount == 0 && ParseCount == 0;
    starting = Starting;
  }
  if (!starting) RaiseStateChange(1, 0);
  if (idle) {
    Finish();
    finished = true;
  }
}

void TDClass::RaiseStateChange(int32_t kind, int32_t value) {
  if (!OnStateChange) return;
  if (kind == 1) {
    {
      std::lock_guard lock(EngineLocks().ProjectChange);
      if (pendingChanges) {
        // Three changes before a delivery leave one entry and so one event. The value is not
        // stored; the delivery passes 0.
        if (std::find(pendingChanges->begin(), pendingChanges->end(), this) == pendingChanges->end()) {
          pendingChanges->push_back(this);
        }
        return;
      }
    }
    OnStateChange(*this, 1, value);
    return;
  }
  // Withdraws a change still waiting, so that it is not delivered after the end event.
  if (kind == 2) {
    std::lock_guard lock(EngineLocks().ProjectChange);
    if (pendingChanges) std::erase(*pendingChanges, this);
    if (takenChange == this) takenChange = nullptr;
  }
  OnStateChange(*this, kind, value);
}

void TDClass::Finish() {
  {
    std::lock_guard lock(EngineLocks().ProjectCounter);
    // Testing and clearing Running under one lock lets only one of several callers go on to the
    // closing steps.
    if (!Running) return;
    Running = false;
  }
  // The end touches what the main thread owns (the map, the queue, the
  // owner's handlers): from another thread it runs there, in the same order.
  // When the main thread has already ended nothing else runs, so the steps
  // run here.
  if (platform::IsMainThread() || !platform::Synchronize([this] { FinishSteps(*this); })) FinishSteps(*this);
}

}  // namespace vt::engine
