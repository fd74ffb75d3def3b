#include "tests/support/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <utility>

namespace vt::testing {

namespace {
// Limits each recv, not a whole read: a peer sending one byte every 9 seconds keeps ReadAll
// waiting.
constexpr int kReceiveTimeoutSeconds = 10;
}

TLoopbackClient::~TLoopbackClient() {
  Close();
}

bool TLoopbackClient::Connect(int port) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  timeval timeout{kReceiveTimeoutSeconds, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    return false;
  }
  return true;
}

bool TLoopbackClient::Send(const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL makes a closed peer a
    // false result instead of a SIGPIPE.
    const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TLoopbackClient::Fill() {
  if (fd_ < 0) return false;
  char buf[16384];
  const ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<size_t>(n));
  return true;
}

std::string TLoopbackClient::ReadUntil(const std::string& delimiter) {
  size_t searchFrom = 0;
  for (;;) {
    const size_t at = pending_.find(delimiter, searchFrom);
    if (at != std::string::npos) {
      std::string head = pending_.substr(0, at + delimiter.size());
      pending_.erase(0, at + delimiter.size());
      return head;
    }
    // A delimiter may be split between two receives, so its length less one byte is searched
    // again: with 10 bytes pending and a 4-byte delimiter, from offset 7.
    searchFrom = pending_.size() >= delimiter.size() ? pending_.size() - delimiter.size() + 1 : 0;
    if (!Fill()) return std::exchange(pending_, {});
  }
}

std::string TLoopbackClient::ReadExactly(size_t count) {
  while (pending_.size() < count && Fill()) {
  }
  // Shorter than count when the data ended early.
  std::string head = pending_.substr(0, count);
  pending_.erase(0, head.size());
  return head;
}

std::string TLoopbackClient::ReadAll() {
  while (Fill()) {
  }
  return std::exchange(pending_, {});
}

void TLoopbackClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  pending_.clear();
}

std::string HttpBodyOf(const std::string& reply) {
  const size_t split = reply.find("\r\n\r\n");
  return split == std::string::npos ? "" : reply.substr(split + 4);
}

}  // namespace vt::testing
