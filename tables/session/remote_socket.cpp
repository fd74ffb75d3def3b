/*
 * Moves bytes over one blocking TCP connection, described by a descriptor and a lost flag. A
 * failed write or read sets the flag but keeps the descriptor open; from then on Write and Read
 * return 0 at once until Open makes a new connection. Read has no time limit of its own, so a
 * caller that must not block asks WaitForData first.
 */
#include "tables/session/remote_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/system_calls.h"

namespace vt::tables {

bool TRemoteSocket::Open(const std::string& host, const std::string& address, int32_t port, const std::string& service,
                         int writeTimeoutMs) {
  Close();
  const std::string& node = host.empty() ? address : host;
  const std::string portText = service.empty() ? std::to_string(port) : service;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(node.empty() ? nullptr : node.c_str(), portText.c_str(), &hints, &found) != 0 || found == nullptr)
    return false;
  // Tries the resolved addresses in order and stops at the first that connects, so an unreachable
  // one doesn't end the attempt while others remain.
  for (addrinfo* candidate = found; candidate != nullptr && fd_ < 0; candidate = candidate->ai_next) {
    int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
    if (fd < 0) continue;
    int result;
    do {
      result = ::connect(fd, candidate->ai_addr, candidate->ai_addrlen);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
  }
  // Released before the result is looked at, so success and failure both free the list.
  freeaddrinfo(found);
  if (fd_ < 0) return false;
  lost_ = false;
  // Requests are whole messages: no reason to hold their tails back.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. A value of 0
  // means no timeout at all.
  timeval timeout{};
  timeout.tv_sec = writeTimeoutMs / 1000;
  timeout.tv_usec = (writeTimeoutMs % 1000) * 1000;
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return true;
}

void TRemoteSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  lost_ = false;
}

size_t TRemoteSocket::Write(const uint8_t* bytes, size_t length) {
  size_t written = 0;
  while (Connected() && written < length) {
    const size_t chunk = std::min(length - written, kRemoteChunkSize);
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    const ssize_t sent = platform::SystemCalls().Send(fd_, bytes + written, chunk, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A send that timed out lands here as well and counts as a lost connection, since part of a
    // message may already be out.
    if (sent <= 0) {
      lost_ = true;
      break;
    }
    written += static_cast<size_t>(sent);
  }
  return written;
}

bool TRemoteSocket::WaitForData(int waitMs) {
  // Says ready, so that the caller goes on to Read and gets its 0 instead of waiting for data that
  // can't come.
  if (!Connected()) return true;
  pollfd watched{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&watched, 1, waitMs);
  } while (ready < 0 && errno == EINTR);
  // A failing poll lets the read find out what is wrong.
  return ready != 0;
}

size_t TRemoteSocket::Read(uint8_t* buffer, size_t length) {
  if (!Connected()) return 0;
  ssize_t got;
  do {
    got = platform::SystemCalls().Receive(fd_, buffer, std::min(length, kRemoteChunkSize), 0);
  } while (got < 0 && errno == EINTR);
  // Length must not be 0: a read of no bytes would look like the peer's close and mark the
  // connection lost.
  if (got <= 0) {
    lost_ = true;
    return 0;
  }
  return static_cast<size_t>(got);
}

}  // namespace vt::tables
