// The blocking TCP client under a remote engine session: one connection to
// a database server, written and read in chunks of at most 64 KB.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vt::tables {

inline constexpr size_t kRemoteChunkSize = 65536;

// Not thread-safe: a session serves one thread at a time.
class TRemoteSocket {
 public:
  TRemoteSocket() = default;
  ~TRemoteSocket() { Close(); }
  TRemoteSocket(const TRemoteSocket&) = delete;
  TRemoteSocket& operator=(const TRemoteSocket&) = delete;

  // Connects to `host` (or `address` when the host is empty) at `service`
  // (a service name or port number; `port` when empty). Writes that stall
  // for `writeTimeoutMs` fail. False when no connection could be made.
  bool Open(const std::string& host, const std::string& address, int32_t port, const std::string& service,
            int writeTimeoutMs);
  void Close();
  // False once the peer closed or a read or write failed.
  bool Connected() const { return fd_ >= 0 && !lost_; }

  // Writes all of `bytes`, at most kRemoteChunkSize at a time; stops at a
  // write that takes nothing. Returns the bytes written.
  size_t Write(const uint8_t* bytes, size_t length);
  // Waits up to `waitMs` for data to read or for the peer's close: true when
  // a read will not block.
  bool WaitForData(int waitMs);
  // Reads up to `length` bytes (at most kRemoteChunkSize): the count, 0 when
  // the peer closed or the read failed (the connection then counts as lost).
  size_t Read(uint8_t* buffer, size_t length);

 private:
  int fd_ = -1;
  bool lost_ = false;
};

}  // namespace vt::tables
