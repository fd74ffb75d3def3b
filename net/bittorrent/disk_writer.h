// The disk work of one torrent: a single thread that writes the blocks the
// peers receive and reads the blocks they serve, with the torrent's files
// kept open between blocks.
//
// Threads: any thread queues work; only the writer's own thread touches the
// files. Work runs in the order it was queued, so a read queued after a
// write sees that write's bytes. The queue has its own lock and the writer
// never takes the torrent lock: a thread may queue work while it holds the
// torrent lock, and no thread waits for the disk while it holds it (Read,
// Drain and WaitForRoom are called without the torrent lock).
//
// Ownership: the torrent owns its writer. The thread starts with the first
// work queued and ends in Close, which the owner calls once its peer threads
// are joined; work queued later starts a new thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::net {

class TDiskWriter {
 public:
  // One file's share of a block: the file's number in the torrent, its
  // path, the position in the file and the byte count.
  struct TPart {
    int32_t File = 0;
    std::string Path;
    int64_t Offset = 0;
    size_t Length = 0;
  };
  // Called on the writer's thread the first time a file is opened for
  // writing, with its path.
  using TFirstWrite = std::function<void(const std::string& path)>;

  explicit TDiskWriter(TFirstWrite onFirstWrite);
  // Closes (below).
  ~TDiskWriter();
  TDiskWriter(const TDiskWriter&) = delete;
  TDiskWriter& operator=(const TDiskWriter&) = delete;

  // Queues a write of `data` at `part` (whose Length is the data's size) and
  // returns at once. A write that fails is kept and tried again by
  // RetryPending.
  void Write(const TPart& part, std::string data);
  // Queues reads of `parts` into consecutive bytes of `buffer` and waits for
  // them; false when a file cannot be opened or a part cannot be read whole
  // (the buffer's content is then undefined).
  bool Read(const std::vector<TPart>& parts, char* buffer);
  // Queues a new attempt at every write kept after a failure.
  void RetryPending();
  // Waits until the work queued before the call is done.
  void Drain();
  // Waits while more than the queue's limit of written bytes waits: a peer
  // that receives faster than the disk writes is held back, alone.
  void WaitForRoom();
  // Writes kept after a failure (as of the work done so far).
  size_t PendingCount();
  // The errno of the last write that failed (0 while none has).
  int LastWriteError();
  // Does the queued work, closes the files and ends the thread. Not from
  // the writer's thread, nor while another thread queues work.
  void Close();

  // Bytes that may wait in the queue before WaitForRoom holds a peer back.
  static constexpr size_t kMaxQueuedBytes = size_t{32} << 20;

 private:
  enum class TKind { kWrite, kRead, kRetry };
  struct TReadRequest {
    const std::vector<TPart>* Parts = nullptr;
    char* Buffer = nullptr;
    bool Ok = false;
  };
  struct TJob {
    TKind Kind = TKind::kWrite;
    TPart Part;
    std::string Data;
    TReadRequest* Read = nullptr;
    uint64_t Number = 0;
  };
  struct TOpenFile {
    std::string Path;
    int Fd = -1;
    bool Writable = false;
    bool Announced = false;  // the first-write call was made for Path
  };

  // Queues `job` (lock_ held) and starts the thread when none runs.
  uint64_t Queue(std::unique_lock<std::mutex>& lock, TJob job);
  void Run();
  void Do(TJob& job);
  bool WritePart(const TPart& part, const std::string& data);
  bool ReadPart(const TPart& part, char* buffer);
  // The open descriptor of `part`'s file (opened for writing when
  // `forWrite`, creating it and its folders), or -1.
  int FileOf(const TPart& part, bool forWrite);
  void CloseFiles();

  TFirstWrite onFirstWrite_;
  std::mutex lock_;
  std::condition_variable work_;  // the thread waits for work
  std::condition_variable done_;  // callers wait for their work
  std::deque<TJob> queue_;
  size_t queuedBytes_ = 0;
  uint64_t queued_ = 0;    // numbers of the jobs queued so far
  uint64_t finished_ = 0;  // every job up to this number is done
  bool closing_ = false;
  std::thread thread_;
  // The writer thread's own state.
  std::vector<TOpenFile> files_;
  std::vector<std::pair<TPart, std::string>> pending_;
  size_t pendingCount_ = 0;  // pending_.size(), published under lock_
  int writeError_ = 0;       // the writer thread's last write errno
  int lastWriteError_ = 0;   // writeError_, published under lock_
};

}  // namespace vt::net
