// File operations: placing a downloaded body in its final file off the main
// thread. One operation copies or moves a file, or writes a body kept in
// memory, unpacks a gzip body on the way, and may register the result in the
// URL cache under its URL.
//
// Operations run on a small pool of worker threads fed from one queue; the
// workers are started through the engine's file-operation thread list
// (engine/project/engine_threads.h), so the engine's teardown ends them, and
// a worker that is told to end still carries out every queued operation
// first. A worker takes the queue whole (its share of it when several run)
// and carries it out before it looks again, so a burst of operations costs
// one hand-over and, with replies (TFileOperationReplies), one answer. A worker whose queue is empty waits a while for
// the next operation before it ends: a stream of small files would otherwise start a thread for nearly every file. Each
// operation's tag (its project's IID) is in the list of file operations from the moment it is queued until it is done,
// so "does the project still have file operations" stays true while it waits.
//
// A file appears whole. A body kept in memory for a name not yet taken is
// written to a file without a name in the target's folder and linked under
// the target once whole (a killed process leaves nothing of it); everything
// else, and that too where the file system has no unnamed files, is written
// to a temporary file beside the target whose name begins with "%&" (no name
// the engine gives a download does) and then renamed over the target. A placement that fails leaves the target as
// it was and is reported in the operation's status; a move that fails falls
// back to a copy, and a body that does not unpack is placed as it arrived.
//
// Threads: every routine may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vt::engine {

class TFileOperationReplies;

// What became of an operation.
enum class TFileOperationStatus : int32_t {
  kPending = 0,    // queued or running
  kPlaced = 1,     // the destination holds the data (unpacked when asked)
  kPlacedRaw = 2,  // unpacking failed; the destination holds the data as it arrived
  kFailed = 3,     // nothing was placed; an earlier destination file is unchanged
};

// One operation. Fields as StartFileOperation fills them; the operation owns
// them while it is pending, afterwards only Status and Wait may be used.
class TDFileOperation {
 public:
  std::string Source;       // file to copy or move; empty when a memory body is written
  std::string Destination;  // the final file name
  bool Move = false;        // the source goes afterwards
  std::string ResponseHeader;
  std::string URL;
  bool UrlCache = false;  // commit the result to the URL cache
  bool Unpack = false;    // the data is gzip-encoded
  int32_t Tag = 0;        // the project's IID
  std::unique_ptr<char[]> Body;
  int32_t BodyLength = 0;
  // Called once the destination holds the data (never after a failure),
  // before the operation counts as ended, on the thread that carries it out:
  // the work that must follow the file onto the disk, such as its
  // description. Must not throw and touches only what it holds itself.
  std::function<void()> AfterPlaced;
  // Called once the operation has ended (its status set, its tag gone), on
  // the thread that carried it out: a worker's, or the caller's for
  // RunFileOperation. Must not throw; typically posts to the main thread.
  std::function<void()> WhenDone;
  // When set, `ReplyNumber` joins these replies once the operation has ended
  // (after WhenDone), and the worker announces them after the burst of
  // operations it took together.
  std::shared_ptr<TFileOperationReplies> Replies;
  uint64_t ReplyNumber = 0;

  TFileOperationStatus Status() const;
  // Waits until the operation is done and returns how it ended.
  TFileOperationStatus Wait();
  // The system error (platform/last_error.h numbers) of a failed operation;
  // 0 while pending, after success, or when the failure had none.
  uint32_t Error() const;

 private:
  friend class TFileOperationPool;
  // Carries the operation out on the calling thread; never raises.
  TFileOperationStatus Execute();
  TFileOperationStatus Place();
  void Finish(TFileOperationStatus status, uint32_t error);

  mutable std::mutex mutex_;
  std::condition_variable done_;
  TFileOperationStatus status_ = TFileOperationStatus::kPending;
  uint32_t error_ = 0;
};

// The ends of operations carried out on workers, gathered for the thread
// that started them and announced once a burst: a worker adds the number of
// each operation it ends and, once it has carried out what it took from the
// queue together, calls `announce` when numbers were added that no earlier
// announcement covers (none while one is outstanding, that is until the
// owner takes the numbers). `announce` runs on the worker with no lock held;
// typically it posts one message to the owner's thread, and says false when
// that failed (the announcement is then taken back: the next burst is
// announced again). Any thread.
class TFileOperationReplies {
 public:
  explicit TFileOperationReplies(std::function<bool()> announce) : announce_(std::move(announce)) {}
  // Every number added since the last call, in the order the operations
  // ended; the next addition is announced again.
  std::vector<uint64_t> Take();

 private:
  friend class TFileOperationPool;
  void Add(uint64_t number);
  // Announces what was added unless an announcement is outstanding.
  void EndBurst();

  std::mutex mutex_;
  std::vector<uint64_t> ended_;
  bool announced_ = false;  // an announcement of ended_ is outstanding
  const std::function<bool()> announce_;
};

// An operation with these fields, not queued yet (see QueueFileOperation);
// `body`, `bodyLength` bytes, passes to it.
std::shared_ptr<TDFileOperation> NewFileOperation(const std::string& source, const std::string& destination, bool move,
                                                  int32_t bodyLength, std::unique_ptr<char[]> body, int32_t tag,
                                                  bool unpack, bool urlCache, const std::string& responseHeader,
                                                  const std::string& url);
// Queues an operation made by NewFileOperation; its tag is entered in the
// list of file operations at once. A worker that waits for work is woken
// now when `wake`, else only by the next WakeFileOperationWorkers: a thread
// that queues a burst of operations wakes a worker once, after the last.
// A worker busy meanwhile takes them with the rest; one that is not woken
// looks again within a few seconds all the same.
void QueueFileOperation(std::shared_ptr<TDFileOperation> operation, bool wake);
// Wakes a waiting worker when operations are queued that no worker has
// taken yet.
void WakeFileOperationWorkers();

// Queues an operation with these fields (`body`, `bodyLength` bytes, passes
// to it) and returns it; the caller may keep it to read its status later or
// drop it. The tag is entered in the list of file operations at once.
// `whenDone` becomes the operation's WhenDone,
// `afterPlaced` becomes the operation's AfterPlaced.
std::shared_ptr<TDFileOperation> StartFileOperation(const std::string& source, const std::string& destination,
                                                    bool move, int32_t bodyLength, std::unique_ptr<char[]> body,
                                                    int32_t tag, bool unpack, bool urlCache,
                                                    const std::string& responseHeader, const std::string& url,
                                                    std::function<void()> whenDone = {},
                                                    std::function<void()> afterPlaced = {});
// The same operation carried out on the calling thread, finished on return:
// for small bodies, where handing the work to a worker and waiting for it
// costs more than the work itself.
std::shared_ptr<TDFileOperation> RunFileOperation(const std::string& source, const std::string& destination, bool move,
                                                  int32_t bodyLength, std::unique_ptr<char[]> body, int32_t tag,
                                                  bool unpack, bool urlCache, const std::string& responseHeader,
                                                  const std::string& url);

// Registers `file` as the URL cache's entry of `url` (the cache in the data
// folder's "UrlCache" folder), with a copy of the file, an expiry 100 days
// from now and the header "HTTP/1.0 200 OK" plus the response's Content-Type.
// False when the file is missing or the entry cannot be made.
bool CommitToUrlCache(const std::string& url, const std::string& file, const std::string& responseHeader);

// The folder of the URL cache: the data folder's "UrlCache".
std::string UrlCacheFolder();

// The engine's folder of temporary download files (the options' TempDir,
// else the system's temporary folder), created when missing; ends without a
// separator.
std::string DownloadTempFolder();

// Whether an operation of `tag` is queued or running.
bool FileOperationsRunning(int32_t tag);
// Operations queued or running, of every tag.
int32_t FileOperationCount();
// How many operations have ended since the process began, and a wait of
// at most `ms` until that count differs from `seen` (true when it does):
// a thread waiting for an operation's effect reads the count, checks, and
// waits, and so misses no end.
uint64_t FileOperationsEnded();
bool WaitForFileOperationEnd(uint64_t seen, uint32_t ms);

// The most workers that run at once (default 1; at least 1). Returns the
// previous bound. Workers already running are not stopped.
int32_t SetFileOperationWorkerLimit(int32_t limit);
// The most workers seen running at once since the last reset.
int32_t FileOperationWorkersPeak();
void ResetFileOperationWorkersPeak();

// How an operation moves a file: true when `from` is now at `to`. Tests
// install their own; null restores the default (a rename, or a copy and
// delete across file systems).
using TFileOperationMover = std::function<bool(const std::string& from, const std::string& to)>;
void SetFileOperationMover(TFileOperationMover mover);

}  // namespace vt::engine
