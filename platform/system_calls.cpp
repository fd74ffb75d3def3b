#include "platform/system_calls.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace vt::platform {

namespace {

class TPosixSystemCalls final : public TSystemCalls {
 public:
  int Open(const char* path, int flags, mode_t mode) override { return open(path, flags, mode); }
  ssize_t Read(int fd, void* buffer, size_t count, off_t offset) override { return pread(fd, buffer, count, offset); }
  ssize_t Write(int fd, const void* buffer, size_t count, off_t offset) override {
    return pwrite(fd, buffer, count, offset);
  }
  int Sync(int fd) override { return fsync(fd); }
  int Truncate(int fd, off_t length) override { return ftruncate(fd, length); }
  ssize_t Receive(int socket, void* buffer, size_t count, int flags) override {
    return recv(socket, buffer, count, flags);
  }
  ssize_t Send(int socket, const void* buffer, size_t count, int flags) override {
    return send(socket, buffer, count, flags);
  }
};

// Null while the real calls are in force, so that no static object has to
// exist before the first file is opened.
std::atomic<TSystemCalls*> installed{nullptr};

}  // namespace

TSystemCalls& RealSystemCalls() {
  // Never destroyed: files may still close while the process exits.
  static TPosixSystemCalls* const real = new TPosixSystemCalls();
  return *real;
}

TSystemCalls& SystemCalls() {
  TSystemCalls* calls = installed.load(std::memory_order_acquire);
  return calls != nullptr ? *calls : RealSystemCalls();
}

TSystemCalls* InstallSystemCalls(TSystemCalls* calls) {
  return installed.exchange(calls, std::memory_order_acq_rel);
}

}  // namespace vt::platform
