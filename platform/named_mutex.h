// Mutexes that processes of the same user find by name.
//
// Each name is a lock file in RuntimeFolder(). A process that has a handle
// holds a shared lock on one byte of it (so others can tell that the mutex
// exists) and the owner holds an exclusive lock on another; both are
// open-file-description locks, which the system drops when the process ends,
// so a mutex held by a process that is killed is free at once.
//
// Ownership is per thread and recursive, as on Windows: the owning thread may
// wait again and must release as often. All handles of one name in a process
// share one mutex. Closing the last handle of a process gives up its
// ownership. Every failure sets the thread's last error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vt::platform {

// Wait that never times out.
inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;

enum class TMutexWait { kAcquired, kTimeout, kFailed };

class TNamedMutex {
 public:
  // Creates the mutex `name`, or opens it when a handle to it exists in any
  // process. On success the last error is kErrorAlreadyExists when it existed,
  // else kErrorSuccess; `initialOwner` makes the calling thread its owner only
  // when this call created it. Null on failure: kErrorInvalidName for an empty
  // name, kErrorFilenameExcedRange for one too long, or the file error.
  // Thread-safe.
  static std::unique_ptr<TNamedMutex> Create(const std::string& name, bool initialOwner);

  // Opens an existing mutex; null with kErrorFileNotFound when no process has
  // a handle to `name`. Thread-safe.
  static std::unique_ptr<TNamedMutex> Open(const std::string& name);

  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // Waits up to `timeoutMs` (0: only tries; kInfiniteWait: forever) until the
  // calling thread owns the mutex. kTimeout when another thread or process
  // kept it. Thread-safe.
  TMutexWait Wait(uint32_t timeoutMs);

  // Gives up one level of the calling thread's ownership. False with
  // kErrorNotOwner when the thread does not own it. Thread-safe.
  bool Release();

  struct TShared;

 private:
  explicit TNamedMutex(std::shared_ptr<TShared> shared) : shared_(std::move(shared)) {}
  static std::unique_ptr<TNamedMutex> Get(const std::string& name, bool create, bool initialOwner);

  std::shared_ptr<TShared> shared_;
};

// The lock file that stands for `name`, or "" when the name cannot be one.
std::string NamedMutexPath(const std::string& name);

}  // namespace vt::platform
