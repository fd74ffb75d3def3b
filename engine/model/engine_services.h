// What the data model asks of the engine's later parts: local file names,
// project maps, queue descriptions, the queue manager (connections, queues,
// suspend, start and stop) and file searches.
//
// The model calls these through one process-wide object. Until those parts
// exist the default object stands in for them: it names nothing, saves only
// the project map and has no queue manager; its file searches are the
// engine's (engine/finder/file_finder.h). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/containers/object_stream.h"

namespace vt::engine {

class TDClass;

// One connection of the queue manager, as automation reports it.
struct TChannelInfo {
  std::string URL;
  std::string Status;  // the last status text
  int64_t Length = 0;  // total size of the transfer
  int64_t Read = 0;    // bytes received so far
};

class TEngineServices {
 public:
  virtual ~TEngineServices() = default;

  // The local file name of `url` in `project` (empty: none).
  virtual std::string LocalName(TDClass& project, const std::string& url, int32_t flag, bool relativeLinks,
                                const std::string& substitutions, int32_t extra, const std::string& folder);
  // Saves the project's map file (by default TDClass::SaveMap).
  virtual void SaveProjectMap(TDClass& project);

  // A new queue description for a file stream's type 3 block (null: none).
  virtual std::unique_ptr<foundation::TClass> CreateQueueDesc();
  // Whether `object` is a queue description (written as type 3).
  virtual bool IsQueueDesc(const foundation::TClass& object);

  // The queue manager.
  virtual bool QueueManagerExists();
  virtual void SetConnectionCount(int32_t count);
  virtual void SuspendProjectToFile(TDClass& project, const std::string& fileName);
  virtual void StartDownload(TDClass& project, bool resume);
  // Stops the project's transfers, finalising streams.
  virtual void StopProject(TDClass& project);
  // Records waiting in the project's queue; nothing without a queue.
  virtual std::optional<int32_t> QueuedCount(TDClass& project);
  // The pause flag of the project's queue; nothing without a queue.
  virtual std::optional<bool> QueuePaused(TDClass& project);
  // Sets it; false without a queue.
  virtual bool SetQueuePaused(TDClass& project, bool paused);
  // Starts records on every idle connection.
  virtual void StartIdleConnections();
  // The queue manager's connections: their number, and one of them (nothing
  // for an index out of range).
  virtual int32_t ChannelCount();
  virtual std::optional<TChannelInfo> Channel(int32_t index);

  // File searches of a project: a new search's number; its progress (0 to
  // 100, 101 when done), result count and result lines. Nothing for a search
  // number or line out of range.
  virtual int32_t StartSearch(TDClass& project, const std::string& text);
  virtual std::optional<int32_t> SearchProgress(TDClass& project, int32_t search);
  virtual std::optional<int32_t> SearchResultCount(TDClass& project, int32_t search);
  virtual std::optional<std::string> SearchResult(TDClass& project, int32_t search, int32_t line);
};

// The object in force; never null.
TEngineServices& EngineServices();
// Puts `services` in force (null: the stand-in). The caller keeps it alive
// while it is in force.
void SetEngineServices(TEngineServices* services);

}  // namespace vt::engine
