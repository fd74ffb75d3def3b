// The run state of projects shared by the whole engine: the pending-change
// list that coalesces kind-1 state events, and the replaceable step of a
// run's end that belongs to the full-text index.
//
// The pending list exists between CreatePendingChanges and FreePendingChanges
// (the engine context); without it kind-1 events are delivered at once. It is
// touched only under the project-change lock, which is never held while an
// event handler runs.
#pragma once

#include <cstdint>
#include <functional>

namespace vt::engine {

class TDClass;

// --- The pending-change list ---
void CreatePendingChanges();
// Frees the list; a change thread still running then finds none.
void FreePendingChanges();
bool PendingChangesExist();
// Entries waiting (0 without a list).
int32_t PendingChangeCount();
// Takes the first project off the list and makes it the one being delivered
// to; null when the list is empty or missing.
TDClass* TakeFirstPendingChange();
// Delivers the kind-1 event to the project taken last, unless it was freed
// meanwhile. Main thread.
void DeliverTakenChange();
// Removes a project that is being freed from the list (and from delivery).
void ForgetPendingChange(const TDClass* project);

// --- The full-text index's part in a run's end ---
struct TFinishHooks {
  // Whether the index is active, and asking it to flush its queue; the
  // flush is asked only when both are set and the index is active.
  std::function<bool()> FullTextIndexActive;
  std::function<void()> FlushFullTextIndex;
};

// The hooks in force (empty members: the step is skipped). Main thread.
TFinishHooks& FinishHooks();

}  // namespace vt::engine
