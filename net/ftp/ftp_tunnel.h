// The proxy handshake that opens an FTP connection (control or data) through
// a SOCKS4, SOCKS5 or CONNECT proxy.
//
// Replies are fed one byte at a time, so that nothing after the proxy's
// reply is taken from the connection: an FTP server greets as soon as the
// tunnel stands, and its "220" may arrive in the same read as the proxy's
// last bytes. One tunnel per connection; main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/client/socks_handshake.h"

namespace vt::net {

class TFtpTunnel {
 public:
  // `proxyKind` is kProxySocks4, kProxySocks5 or kProxyConnect; `address`
  // the destination's IPv4 address (network order), kNoAddress to name it
  // by `host` (SOCKS5 and CONNECT).
  TFtpTunnel(int32_t proxyKind, const std::string& host, uint32_t address, int32_t port, const std::string& user,
             const std::string& password, const std::string& userAgentLine);
  TFtpTunnel(const TFtpTunnel&) = delete;
  TFtpTunnel& operator=(const TFtpTunnel&) = delete;

  // The first message, sent once the proxy connection stands.
  const std::string& Opening() const { return opening_; }
  // One byte of the proxy's reply.
  THandshakeStep OnByte(char byte);
  // The message to send after a kSend step.
  const std::string& Outgoing() const;
  // The synthesized reply of a refusal: 407 for SOCKS5, else 500.
  int32_t RefusedStatus() const { return kind_ == kSocks5Kind ? 407 : 500; }
  std::string RefusedHeader() const;

 private:
  static constexpr int32_t kSocks5Kind = 4;
  int32_t kind_;
  std::string opening_;
  std::unique_ptr<TSocks4Handshake> socks4_;
  std::unique_ptr<TSocks5Handshake> socks5_;
  std::string connectReply_;
};

}  // namespace vt::net
