#include "platform/named_mutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/environment.h"
#include "platform/last_error.h"

namespace vt::platform {

namespace {

// Bytes of the lock file: a shared lock on kExistsByte per process with a
// handle, an exclusive lock on kOwnerByte by the owning process, and an
// exclusive lock on kGuardByte while a process tests for and announces its
// handle, so that of two processes creating at once exactly one sees "created".
constexpr off_t kExistsByte = 0;
constexpr off_t kOwnerByte = 1;
constexpr off_t kGuardByte = 2;
constexpr size_t kLongestFileName = 240;
constexpr const char* kFilePrefix = "mutex-";
constexpr auto kPollStep = std::chrono::milliseconds(5);

bool LockByte(int fd, off_t byte, short type, bool wait) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = byte;
  request.l_len = 1;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &request) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when some other open of the file holds a lock on `byte`.
bool OthersHold(int fd, off_t byte) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = byte;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

}  // namespace

struct TNamedMutex::TShared {
  std::string path;
  int fd = -1;
  int handles = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id owner;  // default: nobody in this process
  int depth = 0;
  bool trying = false;  // a thread is after the system lock; others wait for it
};

namespace {

// All names this process has open. A forked child's copy names descriptors
// that belong to its parent, so it is dropped unused.
struct TNameTable {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<TNamedMutex::TShared>> byPath;
  pid_t owner = getpid();
};

TNameTable& Names() {
  static TNameTable table;
  return table;
}

}  // namespace

std::string NamedMutexPath(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string file = kFilePrefix;
  for (unsigned char c : name) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (plain) {
      file.push_back(static_cast<char>(c));
    } else {
      file.push_back('%');
      file.push_back(kHex[c >> 4]);
      file.push_back(kHex[c & 15]);
    }
  }
  if (name.empty() || file.size() > kLongestFileName) return "";
  return RuntimeFolder() + kPathDelim + file;
}

std::unique_ptr<TNamedMutex> TNamedMutex::Create(const std::string& name, bool initialOwner) {
  return Get(name, true, initialOwner);
}

std::unique_ptr<TNamedMutex> TNamedMutex::Open(const std::string& name) {
  return Get(name, false, false);
}

std::unique_ptr<TNamedMutex> TNamedMutex::Get(const std::string& name, bool create, bool initialOwner) {
  if (name.empty()) {
    SetLastError(kErrorInvalidName);
    return nullptr;
  }
  const std::string path = NamedMutexPath(name);
  if (path.empty()) {
    SetLastError(kErrorFilenameExcedRange);
    return nullptr;
  }
  TNameTable& names = Names();
  std::lock_guard<std::mutex> guard(names.mutex);
  if (names.owner != getpid()) {
    for (auto& entry : names.byPath) {
      if (auto stale = entry.second.lock()) stale->fd = -1;
    }
    names.byPath.clear();
    names.owner = getpid();
  }
  if (auto shared = names.byPath[path].lock()) {
    ++shared->handles;
    SetLastError(kErrorAlreadyExists);
    return std::unique_ptr<TNamedMutex>(new TNamedMutex(shared));
  }

  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    names.byPath.erase(path);
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  auto shared = std::make_shared<TShared>();
  shared->path = path;
  shared->fd = fd;
  shared->handles = 1;
  if (!LockByte(fd, kGuardByte, F_WRLCK, true)) {
    const int error = errno;
    close(fd);
    names.byPath.erase(path);
    SetLastErrorFromErrno(error);
    return nullptr;
  }
  const bool existed = OthersHold(fd, kExistsByte);
  if (!existed && !create) {
    close(fd);
    names.byPath.erase(path);
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  LockByte(fd, kExistsByte, F_RDLCK, false);
  if (initialOwner && !existed && LockByte(fd, kOwnerByte, F_WRLCK, false)) {
    shared->owner = std::this_thread::get_id();
    shared->depth = 1;
  }
  LockByte(fd, kGuardByte, F_UNLCK, false);
  names.byPath[path] = shared;
  SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return std::unique_ptr<TNamedMutex>(new TNamedMutex(shared));
}

TNamedMutex::~TNamedMutex() {
  TNameTable& names = Names();
  std::lock_guard<std::mutex> guard(names.mutex);
  if (--shared_->handles > 0) return;
  names.byPath.erase(shared_->path);
  // Closing the only descriptor drops this process's existence and owner locks.
  if (shared_->fd >= 0) close(shared_->fd);
  shared_->fd = -1;
}

TMutexWait TNamedMutex::Wait(uint32_t timeoutMs) {
  TShared& shared = *shared_;
  const auto me = std::this_thread::get_id();
  const bool forever = timeoutMs == kInfiniteWait;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  std::unique_lock<std::mutex> lock(shared.mutex);
  if (shared.owner == me) {
    ++shared.depth;
    return TMutexWait::kAcquired;
  }
  // First win the mutex among this process's threads...
  const auto freeHere = [&shared] { return shared.owner == std::thread::id() && !shared.trying; };
  if (forever) {
    shared.changed.wait(lock, freeHere);
  } else if (!shared.changed.wait_until(lock, deadline, freeHere)) {
    return TMutexWait::kTimeout;
  }
  // ...then among processes. The system lock is per open file description,
  // which all our threads share, so only one thread at a time may try it.
  shared.trying = true;
  lock.unlock();
  bool acquired = false;
  bool failed = false;
  if (forever) {
    acquired = LockByte(shared.fd, kOwnerByte, F_WRLCK, true);
    failed = !acquired;
  } else {
    for (;;) {
      acquired = LockByte(shared.fd, kOwnerByte, F_WRLCK, false);
      if (acquired || (errno != EAGAIN && errno != EACCES)) {
        failed = !acquired;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollStep, deadline - now));
    }
  }
  const int error = errno;
  lock.lock();
  shared.trying = false;
  if (acquired) {
    shared.owner = me;
    shared.depth = 1;
  }
  shared.changed.notify_all();
  if (failed) {
    SetLastErrorFromErrno(error);
    return TMutexWait::kFailed;
  }
  return acquired ? TMutexWait::kAcquired : TMutexWait::kTimeout;
}

bool TNamedMutex::Release() {
  TShared& shared = *shared_;
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.owner != std::this_thread::get_id()) {
    SetLastError(kErrorNotOwner);
    return false;
  }
  if (--shared.depth == 0) {
    LockByte(shared.fd, kOwnerByte, F_UNLCK, false);
    shared.owner = std::thread::id();
    shared.changed.notify_all();
  }
  return true;
}

}  // namespace vt::platform
