/*
 * Builds the opening message for a SOCKS4, SOCKS5 or CONNECT handshake and judges the proxy's
 * answer one byte at a time. The constructor creates at most one SOCKS object, and whichever
 * pointer is set takes the bytes given to OnByte; with neither set they gather in connectReply_. A
 * caller sends Opening(), feeds OnByte while it returns kWaitMore, and sends Outgoing() after a
 * kSend.
 */
#include "net/ftp/ftp_tunnel.h"

#include "foundation/text/buffer_scan.h"
#include "net/client/http_client.h"

namespace vt::net {
namespace {

constexpr size_t kMaxConnectReply = 16 * 1024;
// Proxies answer an HTTP/1.0 CONNECT with either version:
//   tinyproxy "HTTP/1.0 200 Connection established"
//   squid     "HTTP/1.1 200 Connection established"
constexpr std::string_view kConnectGranted[] = {"http/1.0 200", "http/1.1 200"};

}  // namespace

TFtpTunnel::TFtpTunnel(int32_t proxyKind, const std::string& host, uint32_t address, int32_t port,
                       const std::string& user, const std::string& password, const std::string& userAgentLine)
    : kind_(proxyKind) {
  if (proxyKind == kProxySocks4) {
    socks4_ = std::make_unique<TSocks4Handshake>(address, port);
    opening_ = socks4_->Request();
  } else if (proxyKind == kProxySocks5) {
    socks5_ = std::make_unique<TSocks5Handshake>(host, address, port, user, password);
    opening_ = socks5_->Greeting();
  } else {
    std::string name;
    for (const char c : host) {
      // A line break in the name would end the request line early, so "a\r\nb" becomes "ab".
      if (c != '\r' && c != '\n') name += c;
    }
    opening_ = "CONNECT " + name + ":" + std::to_string(port) + " HTTP/1.0\r\n" + userAgentLine + "Host: " + name +
               "\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n";
  }
}

THandshakeStep TFtpTunnel::OnByte(char byte) {
  const std::string_view one(&byte, 1);
  if (socks4_) return socks4_->OnReply(one);
  if (socks5_) return socks5_->OnReply(one);
  connectReply_ += byte;
  const bool ended = connectReply_.size() >= 4 && connectReply_.compare(connectReply_.size() - 4, 4, "\r\n\r\n") == 0;
  const bool endedBare = connectReply_.size() >= 2 && connectReply_.compare(connectReply_.size() - 2, 2, "\n\n") == 0;
  if (!ended && !endedBare) {
    // An unfinished reply is refused at its 16384th byte, which bounds connectReply_.
    return connectReply_.size() < kMaxConnectReply ? THandshakeStep::kWaitMore : THandshakeStep::kRefused;
  }
  for (const std::string_view granted : kConnectGranted) {
    // Only the start of the status line counts, so the reason text is free and a 204 is refused.
    if (foundation::BufStartsWithNoCase(connectReply_, granted)) return THandshakeStep::kTunnelReady;
  }
  return THandshakeStep::kRefused;
}

const std::string& TFtpTunnel::Outgoing() const {
  static const std::string none;
  // The static empty string keeps the returned reference valid when there is no SOCKS5 object.
  return socks5_ ? socks5_->Outgoing() : none;
}

std::string TFtpTunnel::RefusedHeader() const {
  return RefusedStatus() == 407 ? "HTTP/1.0 407 Proxy Unauthorized\r\n\r\n"
                                : "HTTP/1.0 500 Proxy/Gateway error\r\n\r\n";
}

}  // namespace vt::net
