// The operating-system calls behind files and sockets, behind one small
// interface, so that a test can make them fail on purpose: the n-th write of
// a file running out of disk, a send on a socket the peer reset. Everything
// above the platform layer reaches these calls only through TFile and the
// socket routines, which ask SystemCalls() for them.
//
// The real calls are the default for the whole process; a test installs
// another implementation (tests/support/faulty_system_calls.h wraps the real
// one and fails chosen calls) and restores the previous one when it ends.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vt::platform {

// Each call behaves as its POSIX namesake: it returns what that returns and
// sets errno on failure. None retries on EINTR; callers do. Implementations
// are called from any thread and must be thread-safe.
class TSystemCalls {
 public:
  virtual ~TSystemCalls() = default;

  // open(2): a descriptor, or -1.
  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  // pread(2) and pwrite(2) at `offset`, the descriptor's own position left
  // as it was: bytes moved, or -1.
  virtual ssize_t Read(int fd, void* buffer, size_t count, off_t offset) = 0;
  virtual ssize_t Write(int fd, const void* buffer, size_t count, off_t offset) = 0;
  // fsync(2) and ftruncate(2): 0, or -1.
  virtual int Sync(int fd) = 0;
  virtual int Truncate(int fd, off_t length) = 0;
  // recv(2) and send(2) on a socket: bytes moved, or -1.
  virtual ssize_t Receive(int socket, void* buffer, size_t count, int flags) = 0;
  virtual ssize_t Send(int socket, const void* buffer, size_t count, int flags) = 0;
};

// The operating system's own calls.
TSystemCalls& RealSystemCalls();

// The calls in force: the real ones unless a test has installed others.
// Thread-safe.
TSystemCalls& SystemCalls();

// Makes `calls` the calls in force for the whole process (null: the real
// ones) and returns the previous ones, null when those were the real ones.
// For tests: `calls` must outlive its installation. Thread-safe.
TSystemCalls* InstallSystemCalls(TSystemCalls* calls);

}  // namespace vt::platform
