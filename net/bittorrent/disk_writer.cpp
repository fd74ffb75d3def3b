/*
 * Turns each request into a numbered job under lock_; one thread takes the jobs in order, does the
 * file work with the lock released, then publishes the number in finished_ and wakes the waiters.
 * Waiting for a read or a drain therefore means waiting until finished_ reaches a number. Failed
 * writes move to pending_, which belongs to the thread; callers see its size and the last error as
 * copies made under the lock after each job.
 */
#include "net/bittorrent/disk_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/system_calls.h"

namespace vt::net {
namespace {

// An error here can be ignored because the open that follows then fails and reports it.
void CreateFoldersOfPath(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
}

int OpenFile(const std::string& path, int flags) {
  for (;;) {
    const int fd = platform::SystemCalls().Open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

TDiskWriter::TDiskWriter(TFirstWrite onFirstWrite) : onFirstWrite_(std::move(onFirstWrite)) {}

TDiskWriter::~TDiskWriter() {
  // Destroying a std::thread that is still joinable would end the program.
  Close();
}

uint64_t TDiskWriter::Queue(std::unique_lock<std::mutex>& lock, TJob job) {
  (void)lock;
  job.Number = ++queued_;
  queuedBytes_ += job.Data.size();
  queue_.push_back(std::move(job));
  // A new thread needs no notify: it blocks on lock_ until the caller lets go, then finds the
  // queue filled before it waits.
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { Run(); });
  } else {
    work_.notify_one();
  }
  return queued_;
}

void TDiskWriter::Write(const TPart& part, std::string data) {
  if (data.empty()) return;
  TJob job;
  job.Kind = TKind::kWrite;
  job.Part = part;
  job.Data = std::move(data);
  std::unique_lock lock(lock_);
  Queue(lock, std::move(job));
}

bool TDiskWriter::Read(const std::vector<TPart>& parts, char* buffer) {
  TReadRequest request{&parts, buffer, false};
  TJob job;
  job.Kind = TKind::kRead;
  // The job points at a request on this stack frame, so Read must not return before the thread is
  // done with it.
  job.Read = &request;
  std::unique_lock lock(lock_);
  const uint64_t number = Queue(lock, std::move(job));
  done_.wait(lock, [&] { return finished_ >= number; });
  return request.Ok;
}

void TDiskWriter::RetryPending() {
  TJob job;
  job.Kind = TKind::kRetry;
  std::unique_lock lock(lock_);
  Queue(lock, std::move(job));
}

void TDiskWriter::Drain() {
  std::unique_lock lock(lock_);
  const uint64_t number = queued_;
  done_.wait(lock, [&] { return finished_ >= number; });
}

void TDiskWriter::WaitForRoom() {
  std::unique_lock lock(lock_);
  done_.wait(lock, [&] { return queuedBytes_ <= kMaxQueuedBytes; });
}

size_t TDiskWriter::PendingCount() {
  std::lock_guard lock(lock_);
  return pendingCount_;
}

int TDiskWriter::LastWriteError() {
  std::lock_guard lock(lock_);
  return lastWriteError_;
}

void TDiskWriter::Close() {
  {
    // The lock is released before the join, since the thread needs it to finish its remaining
    // jobs.
    std::lock_guard lock(lock_);
    if (!thread_.joinable()) return;
    closing_ = true;
    work_.notify_one();
  }
  // The thread ends once the queue is empty; nothing else queues meanwhile.
  thread_.join();
  std::lock_guard lock(lock_);
  thread_ = std::thread();
  // Left true, this would make the next thread end at its first empty queue while thread_ still
  // looks joinable, and later jobs would never run.
  closing_ = false;
}

void TDiskWriter::Run() {
  std::unique_lock lock(lock_);
  for (;;) {
    work_.wait(lock, [&] { return !queue_.empty() || closing_; });
    // Closing alone does not end the loop; jobs still queued are done first.
    if (queue_.empty()) break;
    TJob job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Do(job);
    lock.lock();
    // Do must leave job.Data in place: its size has to equal what Queue added, or WaitForRoom
    // would count bytes that are gone.
    queuedBytes_ -= job.Data.size();
    finished_ = job.Number;
    pendingCount_ = pending_.size();
    lastWriteError_ = writeError_;
    done_.notify_all();
  }
  lock.unlock();
  CloseFiles();
}

void TDiskWriter::Do(TJob& job) {
  switch (job.Kind) {
    case TKind::kWrite:
      // The data is copied whole, even after a partial write; a retry starts again at the part's
      // first byte.
      if (!WritePart(job.Part, job.Data)) pending_.emplace_back(job.Part, job.Data);
      return;
    case TKind::kRead: {
      char* buffer = job.Read->Buffer;
      job.Read->Ok = true;
      for (const TPart& part : *job.Read->Parts) {
        if (!ReadPart(part, buffer)) {
          job.Read->Ok = false;
          return;
        }
        buffer += part.Length;
      }
      return;
    }
    case TKind::kRetry: {
      std::vector<std::pair<TPart, std::string>> kept;
      for (auto& [part, data] : pending_) {
        if (part.Offset < 0 || data.empty()) continue;
        // One failure does not stop the round, and what fails again keeps its order.
        if (!WritePart(part, data)) kept.emplace_back(std::move(part), std::move(data));
      }
      pending_ = std::move(kept);
      return;
    }
  }
}

int TDiskWriter::FileOf(const TPart& part, bool forWrite) {
  if (part.File < 0) return -1;
  if (files_.size() <= static_cast<size_t>(part.File)) files_.resize(static_cast<size_t>(part.File) + 1);
  TOpenFile& file = files_[static_cast<size_t>(part.File)];
  // Another path under the same file number starts a fresh entry, so its first write is announced
  // again.
  if (file.Path != part.Path) {
    if (file.Fd >= 0) ::close(file.Fd);
    file = TOpenFile{part.Path};
  }
  // A writable descriptor also serves reads; a read-only one is replaced when a write comes.
  if (file.Fd >= 0 && (file.Writable || !forWrite)) return file.Fd;
  int fd = -1;
  if (forWrite) {
    CreateFoldersOfPath(part.Path);
    fd = OpenFile(part.Path, O_RDWR | O_CREAT);
  } else {
    // Reading never creates a file or its folders.
    fd = OpenFile(part.Path, O_RDWR);
    // Read-write is tried first so that a later write can reuse the descriptor; read-only is the
    // fallback.
    if (fd < 0) fd = OpenFile(part.Path, O_RDONLY);
  }
  if (fd < 0) return -1;
  if (file.Fd >= 0) ::close(file.Fd);
  file.Fd = fd;
  file.Writable = forWrite || (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
  // The flag outlives CloseFiles, so reopening the same path after a Close makes no second call.
  if (forWrite && !file.Announced) {
    file.Announced = true;
    if (onFirstWrite_) onFirstWrite_(part.Path);
  }
  return fd;
}

bool TDiskWriter::WritePart(const TPart& part, const std::string& data) {
  const int fd = FileOf(part, true);
  if (fd < 0) {
    writeError_ = errno;
    return false;
  }
  const char* bytes = data.data();
  size_t left = data.size();
  int64_t at = part.Offset;
  while (left > 0) {
    // A write may take fewer bytes than asked: if 10000 of 16384 are taken, the next call writes
    // 6384 at an offset 10000 higher.
    const ssize_t wrote = platform::SystemCalls().Write(fd, bytes, left, static_cast<off_t>(at));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write of 0 bytes sets no errno, so it is recorded as a full disk.
      writeError_ = wrote < 0 ? errno : ENOSPC;
      return false;
    }
    bytes += wrote;
    left -= static_cast<size_t>(wrote);
    at += wrote;
  }
  return true;
}

bool TDiskWriter::ReadPart(const TPart& part, char* buffer) {
  const int fd = FileOf(part, false);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < part.Length) {
    const ssize_t got = platform::SystemCalls().Read(fd, buffer + done, part.Length - done,
                                                     static_cast<off_t>(part.Offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    // A short read would hand out zeros as verified data.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void TDiskWriter::CloseFiles() {
  for (TOpenFile& file : files_) {
    if (file.Fd >= 0) ::close(file.Fd);
    // The entry keeps its path, and -1 makes the next FileOf open the file again.
    file.Fd = -1;
    file.Writable = false;
  }
}

}  // namespace vt::net
