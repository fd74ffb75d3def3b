/*
 * Answers scheduling questions by passing them on to the global QueueManager or to the project's
 * own Queue. Either pointer may be null, so the methods that use one test it first and fall back
 * to doing nothing or to an empty answer. No state is kept here, so an answer holds only for the
 * moment of the call.
 */
#include "engine/scheduler/queue_services.h"

#include "engine/model/project.h"
#include "engine/scheduler/queue_manager.h"

namespace vt::engine {

std::unique_ptr<foundation::TClass> TQueueServices::CreateQueueDesc() {
  return std::make_unique<TQueueDesc>();
}

bool TQueueServices::IsQueueDesc(const foundation::TClass& object) {
  return dynamic_cast<const TQueueDesc*>(&object) != nullptr;
}

bool TQueueServices::QueueManagerExists() {
  return QueueManager != nullptr;
}

void TQueueServices::SetConnectionCount(int32_t count) {
  if (QueueManager != nullptr) QueueManager->SetConnectionCount(count);
}

void TQueueServices::StopProject(TDClass& project) {
  if (QueueManager != nullptr) QueueManager->StopProject(project, true);
}

// An empty queue answers 0, while nullopt means that the project has no queue at all.
std::optional<int32_t> TQueueServices::QueuedCount(TDClass& project) {
  if (project.Queue == nullptr) return std::nullopt;
  return project.Queue->GetCount();
}

std::optional<bool> TQueueServices::QueuePaused(TDClass& project) {
  if (project.Queue == nullptr) return std::nullopt;
  return project.Queue->Paused;
}

// False tells the caller that the flag was not kept, since no queue is created to hold it.
bool TQueueServices::SetQueuePaused(TDClass& project, bool paused) {
  if (project.Queue == nullptr) return false;
  project.Queue->Paused = paused;
  return true;
}

void TQueueServices::StartIdleConnections() {
  if (QueueManager != nullptr) QueueManager->StartAllIdle(true);
}

int32_t TQueueServices::ChannelCount() {
  return QueueManager != nullptr ? static_cast<int32_t>(QueueManager->Connections.size()) : 0;
}

// A missing manager and an index without a connection both end in nullopt.
std::optional<TChannelInfo> TQueueServices::Channel(int32_t index) {
  TConnection* connection = QueueManager != nullptr ? QueueManager->Connection(index) : nullptr;
  if (connection == nullptr) return std::nullopt;
  TChannelInfo info;
  info.URL = connection->GetURL();
  info.Status = connection->StatusText();
  info.Length = connection->GetTotalSize();
  info.Read = connection->GetBytesReceived();
  return info;
}

}  // namespace vt::engine
