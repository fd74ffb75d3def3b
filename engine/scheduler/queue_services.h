// The engine services that the queue manager answers: whether it exists, the
// pool size, project stops, queue length and pause, idle starts, connections
// for automation, and queue descriptions in file streams. The suspend and
// start code derive from this class to add their own answers. Each call acts
// on QueueManager and answers as the stand-in does while there is none.
// Main thread only.
#pragma once

#include "engine/model/engine_services.h"

namespace vt::engine {

class TQueueServices : public TEngineServices {
 public:
  std::unique_ptr<foundation::TClass> CreateQueueDesc() override;
  bool IsQueueDesc(const foundation::TClass& object) override;
  bool QueueManagerExists() override;
  void SetConnectionCount(int32_t count) override;
  void StopProject(TDClass& project) override;
  // Suspends the project to `fileName` and stops it (suspend_resume.cpp).
  void SuspendProjectToFile(TDClass& project, const std::string& fileName) override;
  std::optional<int32_t> QueuedCount(TDClass& project) override;
  std::optional<bool> QueuePaused(TDClass& project) override;
  bool SetQueuePaused(TDClass& project, bool paused) override;
  void StartIdleConnections() override;
  int32_t ChannelCount() override;
  std::optional<TChannelInfo> Channel(int32_t index) override;
  // TDClass::StartDownload with `resume` as its Automatic flag (defined
  // beside it).
  void StartDownload(TDClass& project, bool resume) override;
};

}  // namespace vt::engine
