/*
 * Frames and unframes peer wire messages directly on the descriptor of a scripted connection,
 * which it borrows and never closes. Reads take no more bytes than asked for, so nothing is
 * buffered between calls; bytes already held in the connection's own read buffer are not seen
 * here.
 */
#include "tests/support/scripted_peer.h"

#include <poll.h>
#include <sys/socket.h>

namespace vt::testing {

bool TWirePeer::ReadExactly(size_t count, std::string& out) {
  out.clear();
  int silentPolls = 0;
  while (out.size() < count) {
    pollfd watch{fd_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, 100);
    if (ready == 0) {
      // Gives up on the 301st silent poll of 100 ms in a row; arriving bytes restart the count.
      if (++silentPolls > 300) return false;
      continue;
    }
    char buffer[16384];
    const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (got <= 0) return false;
    out.append(buffer, static_cast<size_t>(got));
    silentPolls = 0;
  }
  return true;
}

bool TWirePeer::SendAll(const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string TWirePeer::ReadHandshake() {
  std::string handshake;
  if (!ReadExactly(68, handshake)) return "";
  // The hash follows 1 length byte, 19 of protocol name and 8 reserved: 1 + 19 + 8 = 28. The peer
  // id after it is dropped.
  return handshake.substr(28, 20);
}

bool TWirePeer::SendHandshake(const std::string& infoHash, const std::string& peerId) {
  // Built step by step: a chain of + here draws a false -Warray-bounds from
  // GCC 12 at -O1.
  std::string handshake(1, '\x13');
  handshake += "BitTorrent protocol";
  handshake.append(8, '\0');
  handshake += infoHash;
  handshake += peerId;
  return SendAll(handshake);
}

bool TWirePeer::Send(int id, const std::string& payload) {
  // The length counts the id byte too: a 4-byte payload gives 5, and an empty one gives 1, not the
  // 0 of a keep-alive.
  return SendAll(Be32(static_cast<uint32_t>(payload.size() + 1)) + std::string(1, static_cast<char>(id)) + payload);
}

bool TWirePeer::SendKeepAlive() {
  return SendAll(Be32(0));
}

TWireMessage TWirePeer::Read() {
  TWireMessage message;
  std::string bytes;
  if (!ReadExactly(4, bytes)) return message;
  const uint32_t length = Be32At(bytes, 0);
  if (length == 0) {
    message.Id = TWireMessage::kKeepAlive;
    return message;
  }
  // A length above 1 MiB leaves the body unread and reports kClosed, so later reads would not
  // start at a message.
  if (length > (1u << 20) || !ReadExactly(length, bytes)) return message;
  message.Id = static_cast<unsigned char>(bytes[0]);
  message.Payload = bytes.substr(1);
  return message;
}

std::string TWirePeer::Be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

uint32_t TWirePeer::Be32At(const std::string& bytes, size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  // Unsigned bytes keep values from 0x80 up from being sign-extended; four bytes must exist from
  // `at` on.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace vt::testing
