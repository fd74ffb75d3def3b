// The peer wire protocol spoken by hand on a scripted connection: for peer
// behaviour that real programs do not produce on demand (corrupt pieces,
// wrong offsets, peers that never unchoke or stall).
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/scripted_server.h"

namespace vt::testing {

struct TWireMessage {
  static constexpr int kKeepAlive = -1;
  static constexpr int kClosed = -2;
  int Id = kClosed;
  std::string Payload;
};

// One side of a peer connection. Reads give up when the client closes, or
// after a guard of 30 s of silence.
class TWirePeer {
 public:
  explicit TWirePeer(TScriptedConnection& connection) : fd_(connection.Fd()) {}

  // The client's 68-byte handshake; its 20-byte info hash, "" when it closed.
  std::string ReadHandshake();
  bool SendHandshake(const std::string& infoHash, const std::string& peerId = "-TR2940-scriptedpeer");
  bool Send(int id, const std::string& payload = "");
  bool SendKeepAlive();
  TWireMessage Read();

  static std::string Be32(uint32_t value);
  static uint32_t Be32At(const std::string& bytes, size_t at);

 private:
  bool ReadExactly(size_t count, std::string& out);
  bool SendAll(const std::string& bytes);
  int fd_;
};

}  // namespace vt::testing
