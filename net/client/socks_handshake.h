// The SOCKS4 and SOCKS5 handshakes that open a tunnel through a proxy.
//
// Messages on the wire (all multi-byte numbers in network order):
//
//   SOCKS4 request   4, 1, port(2), IPv4(4), user id "SSL", 0
//   SOCKS4 reply     0, status (90 granted), port(2), IPv4(4)            8 bytes
//   SOCKS5 greeting  5, 1, method (2 user/password when a user is set, else 0)
//   method reply     5, method                                           2 bytes
//   credentials      1, user length, user, password length, password     RFC 1929
//   auth reply       1, status (0 accepted)                              2 bytes
//   connect          5, 1, 0, 3, name length, name, port(2)    (name not resolved)
//                    5, 1, 0, 1, IPv4(4), port(2)              (address known)
//   connect reply    5, status (0 succeeded), 0, type, address, port(2)
//                    address: 4 bytes (type 1), 16 (type 4), length byte + name (type 3)
//
// Names, user names and passwords travel with a one-byte length: up to 255
// bytes each go whole. A longer destination name cannot be sent by name and
// fails the handshake; a longer user name or password is cut to 255 bytes.
// Replies may arrive in any number of pieces: each handshake keeps the bytes
// of an incomplete reply until the rest comes. One handshake per connection;
// not for use from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::net {

// What a handshake does after the bytes it was given.
enum class THandshakeStep {
  kWaitMore,     // the reply is incomplete
  kSend,         // Outgoing() holds the next message
  kTunnelReady,  // the proxy connected the tunnel; the request may follow
  kRefused,      // the proxy refused (or the reply makes no sense)
};

// The longest name, user name or password a one-byte length can carry.
inline constexpr size_t kSocksMaxText = 255;

class TSocks4Handshake {
 public:
  // `address` of the destination in network byte order.
  TSocks4Handshake(uint32_t address, int32_t port) : address_(address), port_(port) {}
  std::string Request() const;
  THandshakeStep OnReply(std::string_view bytes);

 private:
  uint32_t address_;
  int32_t port_;
  std::string reply_;
};

class TSocks5Handshake {
 public:
  // `address` (network byte order) of the destination, or kNoAddress to send
  // `host` by name. With a non-empty `user` the user/password method is offered.
  TSocks5Handshake(std::string host, uint32_t address, int32_t port, std::string user, std::string password);

  std::string Greeting() const;
  // The message to send after a kSend step.
  const std::string& Outgoing() const { return outgoing_; }
  THandshakeStep OnReply(std::string_view bytes);

  // The connect request for the destination; "" when the name is too long.
  std::string ConnectRequest() const;
  // The RFC 1929 request with the (cut) credentials.
  std::string CredentialsRequest() const;

 private:
  enum class TState { kMethodReply, kAuthReply, kConnectReply, kDone };
  THandshakeStep OnMethodReply();
  THandshakeStep OnAuthReply();
  THandshakeStep OnConnectReply();
  THandshakeStep SendConnect();

  std::string host_;
  uint32_t address_;
  int32_t port_;
  std::string user_, password_;
  TState state_ = TState::kMethodReply;
  std::string reply_;
  std::string outgoing_;
};

}  // namespace vt::net
