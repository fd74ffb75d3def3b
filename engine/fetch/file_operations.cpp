#include "engine/fetch/file_operations.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/model/params.h"
#include "engine/project/engine_threads.h"
#include "engine/scheduler/engine_temp_files.h"
#include "engine/storage/overflow_folders.h"
#include "foundation/containers/gzip.h"
#include "foundation/files/data_folder.h"
#include "foundation/system/shell_routines.h"
#include "foundation/text/string_scan.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/path_parts.h"
#include "platform/process_alive.h"
#include "platform/thread.h"
#include "platform/url_cache.h"

namespace vt::engine {

namespace {

// One worker by default: saved files mostly come as a stream of small
// bodies, often into one folder, and workers placing them side by side
// contend for that folder and the description file's lock, which cost more
// processor time than they save; one worker keeps up with the stream.
constexpr int32_t kDefaultWorkerLimit = 1;
// How long a worker with nothing to do waits for the next operation before
// it ends.
constexpr std::chrono::seconds kWorkerLinger{2};
constexpr size_t kChunkSize = 65536;
// The prefix of a file that is being written beside its target.
constexpr char kPlacingPrefix[] = "%&";
constexpr char kPrimarySuffix[] = ".primary";
constexpr platform::TFileTime kFileTimeDay = 864000000000ULL;
constexpr platform::TFileTime kCacheLifetime = 100 * kFileTimeDay;
// Entry type of a cached copy: a normal entry that the cache keeps until it expires.
constexpr uint32_t kCacheEntryType = 5;
constexpr char kCacheStatusLine[] = "HTTP/1.0 200 OK\r\n";

bool IsFile(const std::string& path) {
  platform::TFileInfo info;
  return platform::GetFileInfo(path, &info) && (info.attributes & platform::kFileAttributeDirectory) == 0;
}

// Removes a file left by a failed step without losing that step's error,
// which the operation reports.
void DropKeepingError(const std::string& path) {
  const uint32_t error = platform::GetLastError();
  platform::DeleteFile(path);
  platform::SetLastError(error);
}

// When this process began: a placing file written before it cannot be one
// of this process's own.
const int64_t kProcessStartNanos =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();

// Removes, once per folder and process, the placing files that a killed run
// left in `folder`: named for a process that no longer runs and written
// before this one began (a page's temporary name, "%&" before any name, may
// look alike, but is this process's own and newer).
void RemoveDeadPlacingFiles(const std::string& folder) {
  static std::mutex lock;
  static std::set<std::string> cleared;
  // A stream of files into one folder asks about it once: the folder this
  // thread cleared or found cleared last is in the set.
  static thread_local std::string lastCleared;
  if (folder == lastCleared) return;
  lastCleared = folder;
  {
    std::lock_guard guard(lock);
    if (!cleared.insert(folder).second) return;
  }
  std::vector<platform::TFileInfo> entries;
  if (!platform::ListFolder(folder, &entries)) return;
  for (const platform::TFileInfo& entry : entries) {
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) continue;
    const std::optional<int32_t> owner = EngineTempFileOwner(entry.name, kPlacingPrefix);
    if (!owner || *owner == platform::CurrentProcessId() || platform::ProcessIsAlive(*owner)) continue;
    if (entry.lastWriteUnixNanos >= kProcessStartNanos) continue;
    platform::DeleteFile(folder + platform::kPathDelim + entry.name);
  }
}

// Appends the unique part of a placing file's name: the process id in
// decimal, "-", the random draw as eight hexadecimal digits and the counter
// in hexadecimal ("1234-00c0ffee1f").
void AppendPlacingId(std::string& name, int processId, uint32_t draw, uint32_t count) {
  char text[48];
  char* const end = text + sizeof text;
  char* at = std::to_chars(text, end, processId).ptr;
  *at++ = '-';
  char hex[8];
  const size_t digits = static_cast<size_t>(std::to_chars(hex, hex + sizeof hex, draw, 16).ptr - hex);
  at = std::fill_n(at, sizeof hex - digits, '0');
  at = std::copy_n(hex, digits, at);
  at = std::to_chars(at, end, count, 16).ptr;
  name.append(text, static_cast<size_t>(at - text));
}

// A new empty file beside `target` that no download name can hold, open
// for writing, and its name in `path`; null when none could be made. The
// name carries this process's id ("%&" id "-" hex ".tmp"), so that a later
// run can tell the leftovers of a killed one from live files.
std::unique_ptr<platform::TFile> OpenPlacingFile(const std::string& target, std::string& path) {
  static std::atomic<uint32_t> counter{0};
  static thread_local std::mt19937 random{std::random_device{}()};
  // Asked once: the system is otherwise asked for it at every saved file.
  static const int processId = static_cast<int>(platform::CurrentProcessId());
  const std::string folder = platform::FolderToOpen(target);
  RemoveDeadPlacingFiles(folder);
  for (int attempt = 0; attempt < 20; ++attempt) {
    path.assign(folder).append(1, platform::kPathDelim).append(kPlacingPrefix);
    AppendPlacingId(path, processId, static_cast<uint32_t>(random()), ++counter);
    path.append(".tmp");
    // Nobody else opens a placing file: the exclusive open needs no lock
    // that other processes would see.
    auto file = platform::TFile::Open(path, platform::kGenericWrite, 0, platform::TCreation::kCreateNew,
                                      platform::kFileAttributeNormal | platform::kFileFlagProcessShareOnly);
    if (file != nullptr) return file;
    // A name that is free but cannot be made: the open's error is the
    // operation's, not the look that found the name free.
    const uint32_t error = platform::GetLastError();
    if (platform::GetFileAttributes(path) != platform::kInvalidFileAttributes) continue;
    // The folder taken for there a moment ago may have gone: made again once.
    if (attempt > 0 || platform::GetFileAttributes(folder) != platform::kInvalidFileAttributes) {
      platform::SetLastError(error);
      break;
    }
    ForgetFolder(folder);
    ForceFileFolder(target);
    platform::SetLastError(error);
  }
  path.clear();
  return nullptr;
}

// The name of a new empty placing file beside `target`, closed; empty when
// none could be made.
std::string NewPlacingFile(const std::string& target) {
  std::string path;
  OpenPlacingFile(target, path);
  return path;
}

// Writes `length` bytes to the open `file`.
bool WriteAll(platform::TFile& file, const char* data, int64_t length) {
  for (int64_t done = 0; done < length;) {
    const size_t part = static_cast<size_t>(std::min<int64_t>(length - done, kChunkSize));
    if (file.Write(data + done, part) != static_cast<int64_t>(part)) return false;
    done += static_cast<int64_t>(part);
  }
  return true;
}

// Writes `length` bytes to `path` (created or emptied). Not synced: the file
// reaches its final name only by a rename once it is whole, so a killed
// process never leaves a part of it there; syncing every file made saving
// wait for the disk each time (the program syncs once when a run ends).
bool WriteWhole(const std::string& path, const char* data, int64_t length) {
  auto file = platform::TFile::Open(path, platform::kGenericWrite, platform::kFileShareRead,
                                    platform::TCreation::kCreateAlways);
  return file != nullptr && WriteAll(*file, data, length);
}

// Copies `source` into `path` (created or emptied); not synced, as above.
bool CopyWhole(const std::string& source, const std::string& path) {
  auto in = platform::TFile::Open(source, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                                  platform::TCreation::kOpenExisting, platform::kFileFlagSequentialScan);
  if (in == nullptr) return false;
  auto out = platform::TFile::Open(path, platform::kGenericWrite, platform::kFileShareRead,
                                   platform::TCreation::kCreateAlways);
  if (out == nullptr) return false;
  auto chunk = std::make_unique<char[]>(kChunkSize);
  for (;;) {
    const int64_t got = in->Read(chunk.get(), kChunkSize);
    if (got < 0) return false;
    if (got == 0) break;
    if (out->Write(chunk.get(), static_cast<size_t>(got)) != got) return false;
  }
  return true;
}

// How a body written without a name fared.
enum class TUnnamedPlacement {
  kPlaced,   // `target` holds it
  kFailed,   // it could not be written: the operation fails with that error
  kRefused,  // no unnamed file here, or its name was taken: a placing file it is
};

// Places `length` bytes at a new `target` in one step: written to a file
// without a name in its folder and linked there only once whole, so a killed
// process leaves nothing, and no placing file is made, renamed or dropped.
// Refused where the file system has no unnamed files and where the name is
// taken (a placing file replaces an existing one by a rename).
TUnnamedPlacement PlaceUnnamed(const std::string& target, const char* data, int64_t length) {
  std::unique_ptr<platform::TUnnamedFile> file = platform::TUnnamedFile::OpenBeside(target);
  if (file == nullptr) return TUnnamedPlacement::kRefused;
  // Left behind by a killed run: gone at the first placement in a folder,
  // whichever way it goes.
  RemoveDeadPlacingFiles(platform::FolderToOpen(target));
  if (!file->Write(data, static_cast<size_t>(length))) return TUnnamedPlacement::kFailed;
  return file->Link(target) ? TUnnamedPlacement::kPlaced : TUnnamedPlacement::kRefused;
}

// Puts the finished `placing` file in the place of `target`; on failure it is
// removed and `target` stays as it was.
bool CommitPlacing(const std::string& placing, const std::string& target) {
  if (platform::MoveFile(placing, target, true)) return true;
  DropKeepingError(placing);
  return false;
}

bool DefaultMove(const std::string& from, const std::string& to) {
  return platform::MoveFile(from, to, true);
}

}  // namespace

std::string DownloadTempFolder() {
  std::string folder = Params().TempDir;
  while (folder.size() > 1 && folder.back() == platform::kPathDelim) folder.pop_back();
  if (folder.empty()) folder = platform::TempFolder();
  platform::EnsureFolder(folder);
  return folder;
}

// The queue of operations and the workers that carry them out.
class TFileOperationPool {
 public:
  static TFileOperationPool& Get() {
    // Never destroyed: workers of a process that ends without the engine's
    // teardown may still reach it.
    static auto* pool = new TFileOperationPool;
    return *pool;
  }

  void Queue(std::shared_ptr<TDFileOperation> operation, bool wake) {
    bool startWorker = false;
    {
      std::lock_guard lock(mutex_);
      tags_.insert(operation->Tag);
      queue_.push_back(std::move(operation));
      // Waiting workers take what they can; a new one only for the rest.
      if (queue_.size() > static_cast<size_t>(idle_) && active_ < limit_) {
        ++active_;
        peak_ = std::max(peak_, active_);
        startWorker = true;
      }
    }
    if (wake) work_.notify_one();
    if (!startWorker) return;
    if (EngineThreads(TEngineThreadKind::kFileOperation).Start(std::make_unique<TWorker>())) return;
    // No thread to be had: the caller carries the queue out itself.
    RunQueued(nullptr);
  }

  // Carries out queued operations until the queue is empty, then gives up
  // its place as a worker. A `worker` not told to end waits up to
  // kWorkerLinger for more first; a caller (null) never waits. Each turn
  // takes the queue whole, or an even share of it while other workers run.
  void RunQueued(const platform::TThread* worker) {
    std::vector<std::shared_ptr<TDFileOperation>> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty() && worker != nullptr && !worker->Terminated()) {
        ++idle_;
        work_.wait_for(lock, kWorkerLinger, [&] { return !queue_.empty() || worker->Terminated(); });
        --idle_;
      }
      if (queue_.empty()) {
        --active_;
        return;
      }
      const size_t share = std::max<size_t>(1, queue_.size() / static_cast<size_t>(std::max(active_ - idle_, 1)));
      const auto taken = queue_.begin() + static_cast<ptrdiff_t>(share);
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(taken));
      queue_.erase(queue_.begin(), taken);
      lock.unlock();
      CarryBatch(batch);
      lock.lock();
    }
  }

  // Wakes a waiting worker for operations queued without a wake.
  void WakeForQueued() {
    int32_t idle = 0;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      idle = idle_;
    }
    if (idle > 1) {
      work_.notify_all();
    } else if (idle == 1) {
      work_.notify_one();
    }
  }

  // Carries out one operation on the calling thread, listed as running
  // meanwhile like a queued one.
  void RunHere(TDFileOperation& operation) {
    {
      std::lock_guard lock(mutex_);
      tags_.insert(operation.Tag);
    }
    Carry(operation);
    if (operation.Replies != nullptr) operation.Replies->EndBurst();
  }

  // Wakes the waiting workers: one of them was told to end.
  void WakeWorkers() {
    { std::lock_guard lock(mutex_); }
    work_.notify_all();
  }

  uint64_t EndedCount() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  bool WaitForEnd(uint64_t seen, uint32_t ms) {
    std::unique_lock lock(mutex_);
    return endedSignal_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ended_ != seen; });
  }

  bool Running(int32_t tag) {
    std::lock_guard lock(mutex_);
    return tags_.count(tag) != 0;
  }

  int32_t Count() {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(tags_.size());
  }

  int32_t SetLimit(int32_t limit) {
    std::lock_guard lock(mutex_);
    return std::exchange(limit_, std::max(limit, 1));
  }

  int32_t Peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

  void ResetPeak() {
    std::lock_guard lock(mutex_);
    peak_ = active_;
  }

  void SetMover(TFileOperationMover mover) {
    std::lock_guard lock(mutex_);
    mover_ = std::move(mover);
  }

  bool MoveFile(const std::string& from, const std::string& to) {
    TFileOperationMover mover;
    {
      std::lock_guard lock(mutex_);
      mover = mover_;
    }
    return mover ? mover(from, to) : DefaultMove(from, to);
  }

 private:
  void Ended(int32_t tag) {
    {
      std::lock_guard lock(mutex_);
      tags_.erase(tags_.find(tag));
      ++ended_;
    }
    endedSignal_.notify_all();
  }

  // Carries out a listed operation and ends it.
  void Carry(TDFileOperation& operation) {
    platform::SetLastError(platform::kErrorSuccess);
    const TFileOperationStatus status = operation.Execute();
    const uint32_t error = status == TFileOperationStatus::kFailed ? platform::GetLastError() : 0;
    if (status != TFileOperationStatus::kFailed && operation.AfterPlaced) operation.AfterPlaced();
    Ended(operation.Tag);
    operation.Finish(status, error);
    if (operation.WhenDone) operation.WhenDone();
    if (operation.Replies != nullptr) operation.Replies->Add(operation.ReplyNumber);
  }

  // Carries out a burst of operations taken together, then announces their
  // replies, once for each set of them; empties `batch`.
  void CarryBatch(std::vector<std::shared_ptr<TDFileOperation>>& batch) {
    for (const auto& operation : batch) Carry(*operation);
    std::vector<TFileOperationReplies*> announced;
    for (const auto& operation : batch) {
      TFileOperationReplies* replies = operation->Replies.get();
      if (replies == nullptr || std::find(announced.begin(), announced.end(), replies) != announced.end()) continue;
      announced.push_back(replies);
      replies->EndBurst();
    }
    batch.clear();
  }

  class TWorker final : public platform::TThread {
   public:
    ~TWorker() override {
      Terminate();
      WaitFor();
    }

   protected:
    // Told to end or not, a worker leaves only when the queue is empty, so
    // the engine's teardown waits for every queued operation.
    void Execute() override { Get().RunQueued(this); }
    // The request to end reaches a worker waiting for operations.
    void Terminating() override { Get().WakeWorkers(); }
  };

  std::mutex mutex_;
  std::deque<std::shared_ptr<TDFileOperation>> queue_;
  std::multiset<int32_t> tags_;  // of queued and running operations
  uint64_t ended_ = 0;           // operations ended so far
  std::condition_variable endedSignal_;
  std::condition_variable work_;  // an operation queued, or a worker told to end
  int32_t active_ = 0;            // workers, and callers running the queue themselves
  int32_t idle_ = 0;              // workers waiting for an operation
  int32_t limit_ = kDefaultWorkerLimit;
  int32_t peak_ = 0;
  TFileOperationMover mover_;
};

TFileOperationStatus TDFileOperation::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

TFileOperationStatus TDFileOperation::Wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return status_ != TFileOperationStatus::kPending; });
  return status_;
}

uint32_t TDFileOperation::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void TDFileOperation::Finish(TFileOperationStatus status, uint32_t error) {
  {
    std::lock_guard lock(mutex_);
    status_ = status;
    error_ = error;
  }
  done_.notify_all();
}

TFileOperationStatus TDFileOperation::Execute() {
  try {
    return Place();
  } catch (...) {
    Body.reset();
    return TFileOperationStatus::kFailed;
  }
}

TFileOperationStatus TDFileOperation::Place() {
  bool ownSource = false;  // Source is a temporary file made here
  if (Body != nullptr) {
    const std::unique_ptr<char[]> body = std::move(Body);
    if (!Unpack) {
      // The body is the file: placed directly, and cached from its place.
      if (Destination.empty()) return TFileOperationStatus::kFailed;
      ForceFileFolder(Destination);
      const TUnnamedPlacement unnamed = PlaceUnnamed(Destination, body.get(), BodyLength);
      if (unnamed == TUnnamedPlacement::kFailed) return TFileOperationStatus::kFailed;
      if (unnamed == TUnnamedPlacement::kPlaced) {
        if (UrlCache) CommitToUrlCache(URL, Destination, ResponseHeader);
        return TFileOperationStatus::kPlaced;
      }
      // Written through the handle that made the file: one open, not two.
      std::string placing;
      std::unique_ptr<platform::TFile> file = OpenPlacingFile(Destination, placing);
      if (file == nullptr) return TFileOperationStatus::kFailed;
      const bool written = WriteAll(*file, body.get(), BodyLength);
      file.reset();  // closed before the rename
      if (!written) {
        DropKeepingError(placing);
        return TFileOperationStatus::kFailed;
      }
      if (!CommitPlacing(placing, Destination)) return TFileOperationStatus::kFailed;
      if (UrlCache) CommitToUrlCache(URL, Destination, ResponseHeader);
      return TFileOperationStatus::kPlaced;
    }
    // A gzip body is unpacked from a file.
    if (Source.empty()) {
      Source = NewEngineTempFile(DownloadTempFolder(), kDownloadTempPrefix);
      if (Source.empty()) return TFileOperationStatus::kFailed;
      Move = true;
      ownSource = true;
    }
    if (!WriteWhole(Source, body.get(), BodyLength)) {
      if (ownSource) DropKeepingError(Source);
      return TFileOperationStatus::kFailed;
    }
  }
  if (Source.empty()) return TFileOperationStatus::kFailed;

  TFileOperationStatus status = TFileOperationStatus::kFailed;
  if (!Destination.empty()) {
    ForceFileFolder(Destination);
    bool unpacked = false, bomb = false;
    if (Unpack) {
      const std::string placing = NewPlacingFile(Destination);
      if (!placing.empty()) {
        const int32_t result = foundation::GunzipFile(Source, placing);
        if (result == foundation::kGunzipDone) {
          unpacked = true;
          status = CommitPlacing(placing, Destination) ? TFileOperationStatus::kPlaced : TFileOperationStatus::kFailed;
        } else {
          platform::DeleteFile(placing);
          // Data that unpacks past the cap is not placed raw: its bytes
          // are not the file.
          bomb = result == foundation::kGunzipTooLarge;
        }
      }
    }
    if (!unpacked && !bomb) {
      bool placed = Source == Destination;  // already in place
      if (!placed) {
        const std::string placing = NewPlacingFile(Destination);
        if (!placing.empty()) {
          const bool moved = Move && TFileOperationPool::Get().MoveFile(Source, placing);
          if (moved || CopyWhole(Source, placing)) {
            placed = platform::MoveFile(placing, Destination, true);
            // A moved source goes back where it was; a copy is dropped.
            if (!placed) {
              const uint32_t error = platform::GetLastError();
              if (!(moved && platform::MoveFile(placing, Source, true))) platform::DeleteFile(placing);
              platform::SetLastError(error);
            }
          } else {
            DropKeepingError(placing);
          }
        }
      }
      if (placed) status = Unpack ? TFileOperationStatus::kPlacedRaw : TFileOperationStatus::kPlaced;
    }
    if (status != TFileOperationStatus::kFailed && UrlCache) CommitToUrlCache(URL, Destination, ResponseHeader);
  }

  // The source goes once its data is placed; a caller's source whose data
  // could not be placed is kept, a temporary one of ours never is.
  const bool placed = status != TFileOperationStatus::kFailed;
  if (Move && (placed || ownSource) && Source != Destination) {
    if (!platform::DeleteFile(Source) && IsFile(Source)) foundation::MoveFileAtReboot(Source, "nul");
  }
  return status;
}

void TFileOperationReplies::Add(uint64_t number) {
  std::lock_guard lock(mutex_);
  ended_.push_back(number);
}

void TFileOperationReplies::EndBurst() {
  {
    std::lock_guard lock(mutex_);
    if (announced_ || ended_.empty() || !announce_) return;
    announced_ = true;
  }
  if (announce_()) return;
  std::lock_guard lock(mutex_);
  announced_ = false;
}

std::vector<uint64_t> TFileOperationReplies::Take() {
  std::vector<uint64_t> taken;
  std::lock_guard lock(mutex_);
  taken.swap(ended_);
  announced_ = false;
  return taken;
}

std::shared_ptr<TDFileOperation> NewFileOperation(const std::string& source, const std::string& destination, bool move,
                                                  int32_t bodyLength, std::unique_ptr<char[]> body, int32_t tag,
                                                  bool unpack, bool urlCache, const std::string& responseHeader,
                                                  const std::string& url) {
  auto operation = std::make_shared<TDFileOperation>();
  operation->Source = source;
  operation->Destination = destination;
  operation->Move = move;
  operation->ResponseHeader = responseHeader;
  operation->URL = url;
  operation->UrlCache = urlCache;
  operation->Unpack = unpack;
  operation->Tag = tag;
  operation->Body = std::move(body);
  operation->BodyLength = operation->Body != nullptr ? std::max(bodyLength, 0) : 0;
  return operation;
}

void QueueFileOperation(std::shared_ptr<TDFileOperation> operation, bool wake) {
  TFileOperationPool::Get().Queue(std::move(operation), wake);
}

void WakeFileOperationWorkers() {
  TFileOperationPool::Get().WakeForQueued();
}

std::shared_ptr<TDFileOperation> StartFileOperation(const std::string& source, const std::string& destination,
                                                    bool move, int32_t bodyLength, std::unique_ptr<char[]> body,
                                                    int32_t tag, bool unpack, bool urlCache,
                                                    const std::string& responseHeader, const std::string& url,
                                                    std::function<void()> whenDone, std::function<void()> afterPlaced) {
  auto operation = NewFileOperation(source, destination, move, bodyLength, std::move(body), tag, unpack, urlCache,
                                    responseHeader, url);
  operation->WhenDone = std::move(whenDone);
  operation->AfterPlaced = std::move(afterPlaced);
  TFileOperationPool::Get().Queue(operation, true);
  return operation;
}

std::shared_ptr<TDFileOperation> RunFileOperation(const std::string& source, const std::string& destination, bool move,
                                                  int32_t bodyLength, std::unique_ptr<char[]> body, int32_t tag,
                                                  bool unpack, bool urlCache, const std::string& responseHeader,
                                                  const std::string& url) {
  auto operation = NewFileOperation(source, destination, move, bodyLength, std::move(body), tag, unpack, urlCache,
                                    responseHeader, url);
  TFileOperationPool::Get().RunHere(*operation);
  return operation;
}

std::string UrlCacheFolder() {
  return foundation::DataFolder() + platform::kPathDelim + platform::kUrlCacheFolderName;
}

bool CommitToUrlCache(const std::string& url, const std::string& file, const std::string& responseHeader) {
  platform::TFileInfo info;
  if (url.empty() || !platform::GetFileInfo(file, &info) ||
      (info.attributes & platform::kFileAttributeDirectory) != 0) {
    return false;
  }
  std::string header = kCacheStatusLine;
  const std::string type = foundation::GetKeywordValue(responseHeader, "content-type:");
  if (!type.empty()) header += "Content-Type: " + type + "\r\n";
  header += "\r\n";

  std::string name = platform::NameOf(file);
  if (foundation::StrEndsWithNoCase(name, kPrimarySuffix)) name.resize(name.size() - (sizeof kPrimarySuffix - 1));
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);

  const std::string folder = UrlCacheFolder();
  const std::string cacheFile = platform::CreateUrlCacheEntry(folder, url, info.size, ext);
  if (cacheFile.empty()) return false;
  const platform::TFileTime now = platform::GetSystemTimeAsFileTime();
  if (!platform::CopyFile(file, cacheFile, false) ||
      !platform::CommitUrlCacheEntry(folder, url, cacheFile, now + kCacheLifetime, now, kCacheEntryType, header)) {
    platform::DeleteFile(cacheFile);
    return false;
  }
  return true;
}

bool FileOperationsRunning(int32_t tag) {
  return TFileOperationPool::Get().Running(tag);
}

int32_t FileOperationCount() {
  return TFileOperationPool::Get().Count();
}

uint64_t FileOperationsEnded() {
  return TFileOperationPool::Get().EndedCount();
}

bool WaitForFileOperationEnd(uint64_t seen, uint32_t ms) {
  return TFileOperationPool::Get().WaitForEnd(seen, ms);
}

int32_t SetFileOperationWorkerLimit(int32_t limit) {
  return TFileOperationPool::Get().SetLimit(limit);
}

int32_t FileOperationWorkersPeak() {
  return TFileOperationPool::Get().Peak();
}

void ResetFileOperationWorkersPeak() {
  TFileOperationPool::Get().ResetPeak();
}

void SetFileOperationMover(TFileOperationMover mover) {
  TFileOperationPool::Get().SetMover(std::move(mover));
}

}  // namespace vt::engine
