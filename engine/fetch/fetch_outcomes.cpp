/*
 * Each way out discards the body first, then lowers the project's parse count, and requeues or
 * frees the record; TakeFromQueue yields the owned pointer the other two consume.
 */
#include <memory>
#include <mutex>

#include "engine/fetch/fetch.h"
#include "engine/model/engine_locks.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/scheduler/queue_manager.h"
#include "platform/file_system.h"

namespace vt::engine {

void DiscardBody(TGetRec& record) {
  // Closed before the delete, since Windows can refuse to delete an open file.
  if (record.FileHandle) record.FileHandle.reset();
  if (!record.Temp.empty()) {
    platform::DeleteFile(record.Temp);
    record.Temp.clear();
  }
  record.Buffer.reset();
  record.BufferEnd = nullptr;
  record.BufferLimit = nullptr;
}

void RetryRecord(std::unique_ptr<TGetRec>& record) {
  if (!record) return;
  DiscardBody(*record);
  TDClass* project = record->Project;
  if (project != nullptr) project->ParseRemoved(1);
  if (QueueManager != nullptr && project != nullptr) {
    QueueManager->AddToQueue(record, false, false, true);
  }
  // No manager or no project: nothing can fetch it again.
  record.reset();
}

void DropRecord(std::unique_ptr<TGetRec>& record) {
  if (!record) return;
  DiscardBody(*record);
  TDClass* project = record->Project;
  record.reset();
  if (project == nullptr) return;
  // Must precede the check: with an empty queue and ParseCount 1, this brings it to 0 and
  // StateStep runs.
  project->ParseRemoved(1);
  bool idle;
  {
    // One lock covers both reads, so the counts match; it is released before StateStep.
    std::lock_guard lock(EngineLocks().ProjectCounter);
    idle = project->QueueCount == 0 && project->ParseCount == 0;
  }
  if (idle) {
    bool finished = false;
    project->StateStep(finished);
  }
}

std::unique_ptr<TGetRec> TakeFromQueue(TGetRec& record) {
  if (QueueManager == nullptr || record.Project == nullptr) return nullptr;
  return QueueManager->RemoveRecord(record);
}

}  // namespace vt::engine
