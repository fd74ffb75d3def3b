// Files written whole (WriteFileWhole) on a thread of the writer's own, so
// that whoever hands the bytes over never waits for the disk.
//
// Writes of one path keep their order and only the latest one asked for is
// sure to reach the file: a write still waiting when a newer one of the same
// path arrives is dropped. Every file is whole, as WriteFileWhole leaves it.
// The thread starts with the first write and is joined by the destructor,
// after everything queued has been written.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vt::platform {

class TWholeFileWriter {
 public:
  // Called on the writer's thread with the path and the reason of a write
  // that failed (WriteFileWhole's reason).
  using TFailure = std::function<void(const std::string& path, const std::string& reason)>;

  explicit TWholeFileWriter(TFailure failure = {});
  ~TWholeFileWriter();
  TWholeFileWriter(const TWholeFileWriter&) = delete;
  TWholeFileWriter& operator=(const TWholeFileWriter&) = delete;

  // Queues `bytes` for `path` and returns at once.
  void Write(std::string path, std::string bytes);

  // True while a write of `path` is queued or under way.
  bool Pending(const std::string& path) const;

  // Returns when every write queued before the call is done (written or
  // failed), so the files can be read, moved or deleted.
  void Settle();

 private:
  struct TJob {
    std::string Path;
    std::string Bytes;
  };

  void Run();

  const TFailure failure_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<TJob> queue_;
  // The path being written; empty while the thread waits.
  std::string writing_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vt::platform
