// The server side of the remote engine protocol spoken by hand on a scripted
// loopback connection (tests/support/scripted_server.h): for tests of the
// remote session and of remote cursors over the real transport, with replies
// no real server gives on demand (dropped mid-reply, oversized, malformed).
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tables/base/compression.h"
#include "tables/session/remote_message.h"
#include "tables/session/remote_test_support.h"
#include "tests/support/scripted_server.h"

namespace vt::tables::testing {

inline std::string Le16(uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

inline std::string Le32(uint32_t value) {
  std::string bytes(4, '\0');
  platform::WriteLittleEndian32(reinterpret_cast<uint8_t*>(bytes.data()), value);
  return bytes;
}

inline std::string Le64(int64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
  return bytes;
}

// One request as the server received it.
struct TEngineRequest {
  bool closed = true;  // the client went before a whole message came
  uint16_t code = 0;
  std::string raw;                  // the message as it crossed the wire
  std::vector<std::string> params;  // after inflating, when compressed
};

// Reads requests and writes replies on one connection. Reads give up when
// the client closes, or after 30 s of silence.
class TEngineWire {
 public:
  explicit TEngineWire(vt::testing::TScriptedConnection& connection) : fd_(connection.Fd()) {}

  // Parameter areas of both directions are zlib streams from now on (an
  // rtInternet session after its handshake).
  void SetCompressed(bool compressed) { compressed_ = compressed; }

  TEngineRequest Read() {
    TEngineRequest request;
    std::string head;
    if (!ReadExactly(kMessageHeaderSize, head)) return request;
    const uint32_t total = platform::ReadLittleEndian32(reinterpret_cast<const uint8_t*>(head.data()));
    std::string rest;
    if (total < kMessageHeaderSize || !ReadExactly(total - kMessageHeaderSize, rest)) return request;
    request.closed = false;
    request.raw = head + rest;
    request.code = static_cast<uint16_t>(static_cast<uint8_t>(head[4]) | static_cast<uint8_t>(head[5]) << 8);
    std::vector<uint8_t> area(rest.begin(), rest.end());
    if (compressed_ && !area.empty()) area = DecompressBuffer(area.data(), area.size());
    for (size_t at = 0; at + 4 <= area.size();) {
      const size_t length = platform::ReadLittleEndian32(&area[at]);
      request.params.emplace_back(reinterpret_cast<const char*>(&area[at + 4]), std::min(length, area.size() - at - 4));
      at += 4 + length;
    }
    return request;
  }

  // The reply bytes for `code` and `params`, compressed when the wire is.
  std::string ReplyBytes(uint16_t code, const std::vector<std::string>& params) const {
    std::vector<uint8_t> reply = ReplyOf(code, params);
    if (compressed_ && reply.size() > kMessageHeaderSize) {
      std::vector<uint8_t> packed =
          CompressBuffer(reply.data() + kMessageHeaderSize, reply.size() - kMessageHeaderSize);
      reply.resize(kMessageHeaderSize);
      reply.insert(reply.end(), packed.begin(), packed.end());
      platform::WriteLittleEndian32(reply.data(), static_cast<uint32_t>(reply.size()));
      platform::WriteLittleEndian32(reply.data() + 6, static_cast<uint32_t>(packed.size()));
    }
    return std::string(reply.begin(), reply.end());
  }
  bool Reply(uint16_t code, const std::vector<std::string>& params = {}) { return Send(ReplyBytes(code, params)); }
  // An error reply with its six texts.
  bool ReplyError(uint16_t code, const std::string& message = "refused") {
    return Reply(code, {"user", "db", "table", "field", "index", message});
  }
  bool Send(const std::string& bytes) {
    constexpr int kMaxStalls = 600;
    int stalls = 0;
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      // The scripted server's sends time out now and then to look for a stop.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++stalls < kMaxStalls) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads the connection's introduction (REQUEST_CONNECTPARAMS or
  // REQUEST_RECONNECT) and accepts it; a version of 0 is left out of the
  // reply, as servers before 3.04 do.
  TEngineRequest Greet(int32_t sessionId = 77, int64_t version = 31100) {
    TEngineRequest request = Read();
    if (request.closed) return request;
    std::vector<std::string> params;
    if (request.code == REQUEST_CONNECTPARAMS) {
      params.push_back(Le32(static_cast<uint32_t>(sessionId)));
      if (version != 0) params.push_back(Le64(version));
    }
    Reply(0, params);
    return request;
  }

 private:
  bool ReadExactly(size_t count, std::string& out) {
    out.clear();
    char buffer[65536];
    while (out.size() < count) {
      pollfd watched{fd_, POLLIN, 0};
      if (::poll(&watched, 1, 30000) <= 0) return false;
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (n <= 0) return false;
      out.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  int fd_;
  bool compressed_ = false;
};

}  // namespace vt::tables::testing
