/*
 * Hands jobs from calling threads to one background thread through a queue guarded by lock_. Write
 * fills the queue and Run empties it from the front, naming the job in hand in writing_ so that
 * Pending and Settle still count it. One condition variable wakes Run for new work or stopping,
 * and Settle after a finished job.
 */
#include "platform/whole_file_writer.h"

#include <algorithm>

#include "platform/whole_file.h"

namespace vt::platform {

TWholeFileWriter::TWholeFileWriter(TFailure failure) : failure_(std::move(failure)) {}

TWholeFileWriter::~TWholeFileWriter() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TWholeFileWriter::Write(std::string path, std::string bytes) {
  {
    std::lock_guard guard(lock_);
    // An older write of the path that has not started would only be
    // overwritten: the newer bytes take its place in the queue.
    auto older = std::find_if(queue_.begin(), queue_.end(), [&](const TJob& job) { return job.Path == path; });
    if (older != queue_.end()) {
      // The job keeps its place: with a and b queued, a newer a is still written before b.
      older->Bytes = std::move(bytes);
    } else {
      queue_.push_back({std::move(path), std::move(bytes)});
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  changed_.notify_all();
}

bool TWholeFileWriter::Pending(const std::string& path) const {
  std::lock_guard guard(lock_);
  return writing_ == path ||
         std::any_of(queue_.begin(), queue_.end(), [&](const TJob& job) { return job.Path == path; });
}

void TWholeFileWriter::Settle() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return queue_.empty() && writing_.empty(); });
}

void TWholeFileWriter::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    // What is queued is written before the thread ends.
    changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    TJob job = std::move(queue_.front());
    queue_.pop_front();
    writing_ = job.Path;
    // The disk write and the failure hook run unlocked, so the hook may call Write or Pending, but
    // not Settle, which waits for writing_ to clear.
    guard.unlock();
    std::string reason;
    const bool written = WriteFileWhole(job.Path, job.Bytes, &reason);
    if (!written && failure_) failure_(job.Path, reason);
    guard.lock();
    writing_.clear();
    changed_.notify_all();
  }
}

}  // namespace vt::platform
