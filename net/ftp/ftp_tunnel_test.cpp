/*
 * Drives TFtpTunnel with canned proxy replies and checks its messages, its decisions and the
 * number of bytes it takes. Feed stands in for the connection's read loop. Each granted reply has
 * the start of an FTP greeting appended, so a tunnel that read too far would show a larger count
 * than the reply's own length.
 */
#include "net/ftp/ftp_tunnel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "net/client/http_client.h"
#include "net/client/socket_helpers.h"

namespace vt::net {
namespace {

// Feeds `bytes` until the handshake decides; returns the step and how many
// bytes it took.
THandshakeStep Feed(TFtpTunnel& tunnel, const std::string& bytes, size_t& used) {
  used = 0;
  for (const char byte : bytes) {
    // Counted before the call, so `used` includes the byte that decided the step.
    ++used;
    const THandshakeStep step = tunnel.OnByte(byte);
    if (step != THandshakeStep::kWaitMore) return step;
  }
  return THandshakeStep::kWaitMore;
}

TEST(FtpTunnelTest, ConnectRepliesOfBothVersionsAndWhatFollowsThem) {
  struct TCase {
    const char* reply;
    THandshakeStep step;
  };
  const TCase cases[] = {
      {"HTTP/1.0 200 Connection established\r\nProxy-agent: tinyproxy\r\n\r\n", THandshakeStep::kTunnelReady},
      {"HTTP/1.1 200 Connection established\r\n\r\n", THandshakeStep::kTunnelReady},
      {"HTTP/1.0 403 Forbidden\r\n\r\n", THandshakeStep::kRefused},
      {"HTTP/1.0 200 OK\n\n", THandshakeStep::kTunnelReady},
  };
  for (const TCase& c : cases) {
    TFtpTunnel tunnel(kProxyConnect, "ftp.example", kNoAddress, 21, "", "", "User-Agent: t\r\n");
    EXPECT_EQ(tunnel.Opening(),
              "CONNECT ftp.example:21 HTTP/1.0\r\nUser-Agent: t\r\nHost: ftp.example\r\nContent-Length: 0\r\n"
              "Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n");
    size_t used = 0;
    // The FTP greeting behind the reply is left on the connection.
    EXPECT_EQ(Feed(tunnel, std::string(c.reply) + "220 ready\r\n", used), c.step) << c.reply;
    EXPECT_EQ(used, std::string(c.reply).size()) << c.reply;
  }
  TFtpTunnel refused(kProxyConnect, "h", kNoAddress, 21, "", "", "");
  // The refusal status follows from the proxy kind alone, so no reply has to be fed first.
  EXPECT_EQ(refused.RefusedStatus(), 500);
  EXPECT_EQ(refused.RefusedHeader(), "HTTP/1.0 500 Proxy/Gateway error\r\n\r\n");
}

TEST(FtpTunnelTest, SocksRepliesStopAtTheirLastByte) {
  TFtpTunnel socks4(kProxySocks4, "h", htonl(0x7F000001), 2121, "", "", "");
  // Port 2121 is 0x0849, high byte first, and the user id "SSL" ends with a zero byte. The
  // explicit length of 12 is needed because the message holds zero bytes.
  EXPECT_EQ(socks4.Opening(), std::string("\x04\x01\x08\x49\x7f\x00\x00\x01SSL\x00", 12));
  size_t used = 0;
  EXPECT_EQ(Feed(socks4, std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8) + "220 ", used),
            THandshakeStep::kTunnelReady);
  EXPECT_EQ(used, 8u);

  TFtpTunnel socks5(kProxySocks5, "h", htonl(0x7F000001), 21, "", "", "");
  EXPECT_EQ(socks5.RefusedStatus(), 407);
  // The two-byte method reply selects no authentication, and the tunnel then has its connect
  // request ready in Outgoing(). The next Feed continues the same handshake, with `used` counted
  // afresh.
  EXPECT_EQ(Feed(socks5, std::string("\x05\x00", 2), used), THandshakeStep::kSend);
  EXPECT_EQ(socks5.Outgoing(), std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x15", 10));
  // With an IPv4 address the reply is 4 + 4 + 2 = 10 bytes long.
  EXPECT_EQ(Feed(socks5, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x15", 10) + "220 ", used),
            THandshakeStep::kTunnelReady);
  EXPECT_EQ(used, 10u);
}

}  // namespace
}  // namespace vt::net
