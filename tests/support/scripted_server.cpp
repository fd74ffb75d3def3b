/*
 * Runs one acceptor thread that hands each accepted socket to a worker thread, where a
 * TScriptedConnection wraps it while the script runs and closes it afterwards. Blocking steps wake
 * about every kPollMs to look at the shared stopping_ flag: reads and accepts through
 * WaitReadable, sends through the socket's send timeout. Stop sets the flag, then joins the
 * acceptor and the workers. Connections hold a reference to that flag, so the server must outlive
 * them.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace vt::testing {

namespace {
// How often a blocked read or accept looks whether the server is stopping.
constexpr int kPollMs = 50;

// Waits until `fd` is readable; false when the server started stopping first.
bool WaitReadable(int fd, const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, kPollMs);
    // Readable also covers a hangup or a socket error, which the recv that follows reports.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}
}  // namespace

TScriptedConnection::TScriptedConnection(int fd, int index, const std::atomic<bool>& stopping)
    : fd_(fd), index_(index), stopping_(stopping) {}

TScriptedConnection::~TScriptedConnection() {
  if (fd_ >= 0) close(fd_);
}

std::string TScriptedConnection::ReadUntil(const std::string& delimiter) {
  for (;;) {
    // The search covers all bytes kept so far, so a delimiter split between two reads is still
    // found.
    const size_t at = pending_.find(delimiter);
    if (at != std::string::npos) {
      std::string head = pending_.substr(0, at + delimiter.size());
      pending_.erase(0, head.size());
      return head;
    }
    char buf[16384];
    if (fd_ < 0 || !WaitReadable(fd_, stopping_)) break;
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending_.append(buf, static_cast<size_t>(n));
  }
  // Reached on close, error or stop: the partial text goes out without the delimiter, and the
  // buffer is left empty.
  return std::exchange(pending_, {});
}

std::string TScriptedConnection::ReadCount(size_t count) {
  // Bytes that ReadUntil received past its delimiter count first, such as the start of a body that
  // came with its head.
  while (pending_.size() < count) {
    char buf[16384];
    if (fd_ < 0 || !WaitReadable(fd_, stopping_)) break;
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending_.append(buf, static_cast<size_t>(n));
  }
  std::string bytes = pending_.substr(0, std::min(count, pending_.size()));
  pending_.erase(0, bytes.size());
  return bytes;
}

bool TScriptedConnection::Send(const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    if (fd_ < 0 || stopping_.load()) return false;
    const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // send timeout: look at `stopping_` again
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TScriptedConnection::SendInPieces(const std::string& bytes, const std::vector<size_t>& pieceSizes, int pauseMs) {
  size_t done = 0;
  for (size_t size : pieceSizes) {
    // With 10 bytes and sizes {1, 0, 3} the pieces are 1, nothing, 3 and then 6. The cap keeps
    // `done` within the text, since substr throws past the end.
    const size_t take = std::min(size, bytes.size() - done);
    if (!Send(bytes.substr(done, take))) return false;
    done += take;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return Send(bytes.substr(done));
}

void TScriptedConnection::WaitForClose() {
  char buf[4096];
  while (fd_ >= 0 && WaitReadable(fd_, stopping_) && recv(fd_, buf, sizeof buf, 0) > 0) {
  }
}

void TScriptedConnection::Reset() {
  if (fd_ < 0) return;
  // Lingering switched on with a time of 0 makes close drop unsent data and send a reset.
  linger hard{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd_);
  // Keeps the destructor from closing the number again and makes later sends of data fail.
  fd_ = -1;
}

bool TScriptedServer::Start(TScript script) {
  script_ = std::move(script);
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 64) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: " << strerror(errno);
    if (listenFd_ >= 0) close(listenFd_);
    // With -1 here a later Stop returns at once.
    listenFd_ = -1;
    return false;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TScriptedServer::AcceptLoop() {
  while (WaitReadable(listenFd_, stopping_)) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Pieces must leave at once, not wait to be merged with the next one.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A send to a client that stopped reading returns now and then to look at `stopping_`.
    timeval sendTimeout{0, kPollMs * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    const int index = accepted_.fetch_add(1);
    // Join the scripts that ended, so a long test does not pile up threads.
    workers_.remove_if([](TWorker& worker) {
      if (!worker.done.load()) return false;
      worker.thread.join();
      return true;
    });
    // A list keeps this element in place while others come and go, so the reference captured by
    // the thread stays valid.
    TWorker& worker = workers_.emplace_back();
    worker.thread = std::thread([this, fd, index, &worker] {
      {
        TScriptedConnection connection(fd, index, stopping_);
        script_(connection);
      }
      // Set after the inner scope has closed the connection, so the join in remove_if waits only
      // for the thread's last step.
      worker.done.store(true);
    });
  }
}

void TScriptedServer::Stop() {
  if (listenFd_ < 0) return;
  stopping_.store(true);
  if (acceptor_.joinable()) acceptor_.join();
  // Closed only after the join, as the acceptor polls and accepts on this descriptor until then.
  close(listenFd_);
  listenFd_ = -1;
  // No new workers after the acceptor ended; each notices `stopping_` within kPollMs.
  for (auto& worker : workers_) worker.thread.join();
  workers_.clear();
}

std::string TScriptedServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace vt::testing
