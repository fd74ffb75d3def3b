/*
 * Accepts clients on a loopback port, one worker thread each, and joins a GET and a POST
 * connection into one stream to the test's server. The GET worker opens the server connection,
 * enters it in tunnels_ under the identifier from its path and copies server bytes to the client.
 * The POST worker waits for that entry, then decodes its body and writes the result to the same
 * socket. lock_ guards tunnels_ and the recorded heads and bytes; the GET worker owns the server
 * socket and closes it under lock_, so a POST worker must look it up and use it under that lock.
 */
#include "tests/support/rtsp_tunnel_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vt::testing {
namespace {

constexpr int kProxyPollMs = 50;
constexpr char kTunnelPath[] = "/SmpDsBhgRl";

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads into `pending` until it holds `delimiter`; false when the peer
// closed or the proxy stops first.
bool ReadUntil(int fd, std::string& pending, const std::string& delimiter, const std::atomic<bool>& stopping) {
  while (pending.find(delimiter) == std::string::npos) {
    if (stopping.load()) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout leads back to the check of `stopping`, so a silent peer delays Stop by about one
    // poll.
    if (poll(&p, 1, kProxyPollMs) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// `pending` must already hold `delimiter`, as after ReadUntil returned true: npos plus the size
// would wrap to a small count. Bytes after the delimiter stay for the next reader.
std::string TakeThrough(std::string& pending, const std::string& delimiter) {
  const size_t end = pending.find(delimiter) + delimiter.size();
  std::string head = pending.substr(0, end);
  pending.erase(0, end);
  return head;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes the whole groups of four in `text` (padding included) and keeps
// the rest for the next bytes.
std::string DecodeGroups(std::string& text) {
  std::string clean;
  // Line breaks and other characters outside the alphabet are dropped first, so that groups are
  // counted over real characters only.
  for (char c : text)
    if (Base64Value(c) >= 0 || c == '=') clean.push_back(c);
  std::string out;
  size_t at = 0;
  for (; at + 4 <= clean.size(); at += 4) {
    // Each character adds 6 bits, 24 a group, and '=' adds zeros. "TQ==" gives 19 and 16, thus
    // bits 0x4D0000 and two pads: only 0x4D, 'M', comes out. Pads are counted per group, so
    // separately encoded requests may follow one another.
    uint32_t bits = 0;
    int pads = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = Base64Value(clean[at + i]);
      if (v < 0) ++pads;
      bits = (bits << 6) | static_cast<uint32_t>(v < 0 ? 0 : v);
    }
    out.push_back(static_cast<char>(bits >> 16));
    if (pads < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pads < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  text = clean.substr(at);
  return out;
}

// The tunnel port of "GET http://host:port/..." (80 without one).
int TunnelPortOf(const std::string& head) {
  const size_t scheme = head.find("://");
  if (scheme == std::string::npos) return 0;
  const size_t slash = head.find('/', scheme + 3);
  const size_t colon = head.find(':', scheme + 3);
  // The head also holds header lines, so the first colon found may lie past the URL's host; one
  // after the slash means that the URL gave no port.
  if (colon == std::string::npos || colon > slash) return 80;
  return std::atoi(head.c_str() + colon + 1);
}

}  // namespace

bool TRtspTunnelProxy::Start(int serverPort, std::set<int> refusedTunnelPorts) {
  serverPort_ = serverPort;
  refused_ = std::move(refusedTunnelPorts);
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 16) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "tunnel proxy: no listening socket: " << std::strerror(errno);
    return false;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TRtspTunnelProxy::Stop() {
  if (!acceptor_.joinable()) return;
  stopping_ = true;
  // Joined before the workers: until it ends it may still add to workers_, which would break the
  // loop below.
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

std::vector<std::string> TRtspTunnelProxy::GetHeads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return getHeads_;
}

std::vector<std::string> TRtspTunnelProxy::PostHeads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return postHeads_;
}

std::string TRtspTunnelProxy::DecodedRequests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return decoded_;
}

void TRtspTunnelProxy::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, kProxyPollMs) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TRtspTunnelProxy::Serve(int fd) {
  std::string pending;
  if (ReadUntil(fd, pending, "\r\n\r\n", stopping_)) {
    const std::string head = TakeThrough(pending, "\r\n\r\n");
    if (head.rfind("GET ", 0) == 0) ServeGet(fd, head);
    // Body bytes that arrived with the head move along in `pending`; without them the identifier
    // or the first request would be lost.
    if (head.rfind("POST ", 0) == 0) ServePost(fd, head, std::move(pending));
  }
  close(fd);
}

int TRtspTunnelProxy::ServerFdOf(const std::string& id) {
  // The POST connection may be served before its GET connection has registered, so this retries
  // for up to 200 * 50 ms = 10 s.
  for (int wait = 0; wait < 200 && !stopping_.load(); ++wait) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (const auto& [tunnel, fd] : tunnels_)
        if (tunnel == id) return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kProxyPollMs));
  }
  return -1;
}

void TRtspTunnelProxy::ServeGet(int fd, const std::string& head) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    getHeads_.push_back(head);
  }
  if (refused_.count(TunnelPortOf(head)) != 0) {
    SendAll(fd, "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  const size_t path = head.find(kTunnelPath);
  const size_t idStart = path == std::string::npos ? 0 : path + sizeof kTunnelPath - 1;
  // A path of "/SmpDsBhgRlab12?x" gives "ab12"; without a '?' the rest of the head is taken.
  const std::string id = path == std::string::npos ? "" : head.substr(idStart, head.find('?', idStart) - idStart);
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(serverPort_));
  if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (server >= 0) close(server);
    SendAll(fd, "HTTP/1.0 502 Bad Gateway\r\n\r\n");
    return;
  }
  {
    // Registered before the 200 reply, so a client that waits for the reply finds its tunnel ready
    // for the POST.
    std::lock_guard<std::mutex> guard(lock_);
    tunnels_.emplace_back(id, server);
  }
  SendAll(fd, "HTTP/1.0 200 OK\r\nContent-type: audio/x-pn-realaudio\r\n\r\n");
  // Server bytes go to the client as they are, until either side closes.
  while (!stopping_.load()) {
    pollfd p[2] = {{server, POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(p, 2, kProxyPollMs) <= 0) continue;
    char buf[16384];
    if (p[1].revents != 0) {
      // Client bytes on this connection are discarded; the read serves to notice the close.
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;  // the client ended the session
    }
    if (p[0].revents != 0) {
      const ssize_t n = recv(server, buf, sizeof buf, 0);
      if (n <= 0 || !SendAll(fd, std::string_view(buf, static_cast<size_t>(n)))) break;
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  // The entry is blanked and lock_ stays held through the close, so a POST worker does not find a
  // descriptor number that the system may since have given to another socket.
  for (auto& tunnel : tunnels_)
    if (tunnel.second == server) tunnel = {"", -1};
  close(server);
}

void TRtspTunnelProxy::ServePost(int fd, const std::string& head, std::string pending) {
  if (!ReadUntil(fd, pending, "\r\n\r\n", stopping_)) return;
  const std::string idLine = TakeThrough(pending, "\r\n\r\n");
  {
    std::lock_guard<std::mutex> guard(lock_);
    postHeads_.push_back(head + idLine);
  }
  const std::string id = idLine.substr(0, idLine.find('\r'));
  if (ServerFdOf(id) < 0) return;
  for (;;) {
    const std::string bytes = DecodeGroups(pending);
    {
      // Looked up again each round, with the send under the same lock, so ServeGet cannot close
      // the socket between the two.
      std::lock_guard<std::mutex> guard(lock_);
      decoded_ += bytes;
      int server = -1;
      for (const auto& [tunnel, serverFd] : tunnels_)
        if (tunnel == id) server = serverFd;
      if (server < 0) return;
      if (!bytes.empty()) SendAll(server, bytes);
    }
    if (stopping_.load()) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kProxyPollMs) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    pending.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace vt::testing
