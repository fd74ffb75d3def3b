// A plain blocking TCP client on 127.0.0.1 for tests that speak a protocol by
// hand (HTTP through proxies, SOCKS handshakes, FTP commands).
#pragma once

#include <string>

namespace vt::testing {

// One connection. Every read gives up after a receive timeout (10 s) so that a
// broken server fails the test instead of hanging it. Not copyable; not for use
// from several threads at once.
class TLoopbackClient {
 public:
  TLoopbackClient() = default;
  ~TLoopbackClient();
  TLoopbackClient(const TLoopbackClient&) = delete;
  TLoopbackClient& operator=(const TLoopbackClient&) = delete;

  // Connects to 127.0.0.1:port. False when the connection is refused.
  bool Connect(int port);
  // Sends all of `bytes`. False when the connection broke.
  bool Send(const std::string& bytes);
  // Reads until `delimiter` has arrived and returns everything up to and
  // including it; bytes after it stay for the next read. Returns what came
  // ("" or a partial text without the delimiter) when the peer closes first.
  std::string ReadUntil(const std::string& delimiter);
  // One "\r\n"-terminated line, terminator included.
  std::string ReadLine() { return ReadUntil("\r\n"); }
  // Exactly `count` bytes, or fewer when the peer closes first.
  std::string ReadExactly(size_t count);
  // Everything until the peer closes the connection.
  std::string ReadAll();
  void Close();

 private:
  // Appends whatever the next recv gives to pending_; false at end or error.
  bool Fill();

  int fd_ = -1;
  std::string pending_;
};

// The body of a whole HTTP reply: what follows the first blank line, or "" when there is none.
std::string HttpBodyOf(const std::string& reply);

}  // namespace vt::testing
