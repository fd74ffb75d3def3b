// squid, tinyproxy and the SOCKS servers, each driven by hand through to nginx.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/loopback_client.h"
#include "tests/support/nginx_server.h"
#include "tests/support/socks_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tinyproxy_server.h"

namespace vt::testing {
namespace {

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes. A short last group is
// filled with zero bits, and its n bytes give n + 1 letters before the "=" padding: "Ma" has n = 2
// and becomes "TWE=".
std::string Base64(const std::string& in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[v >> (18 - 6 * k) & 63] : '=';
  }
  return out;
}

// High byte first, as SOCKS sends ports: 8080 becomes 1F 90.
std::string PortBytes(int port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

// A fixture with nginx serving `body` as /file.bin; bytes that a proxy could
// mangle (NUL, CR, LF, high bytes) are all in it.
class ProxyServersTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The low 8 bits of the shifted product are kept, so i = 1 gives 989, stored as 0xDD. The
    // pattern repeats every 2048 bytes, and each byte value occurs in every full round.
    for (uint32_t i = 0; i < 200000; ++i) body_ += static_cast<char>((i * 7919u) >> 3);
    WriteFile("www/file.bin", body_);
    ASSERT_TRUE(nginx_.Start(Path("www")));
  }

  // GETs /file.bin over a connection that already reaches nginx and checks the body.
  void ExpectFileThrough(TLoopbackClient& tunnel) {
    // An HTTP/1.0 request without keep-alive makes nginx close after the reply, which lets ReadAll
    // find its end.
    ASSERT_TRUE(tunnel.Send("GET /file.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string reply = tunnel.ReadAll();
    // rfind with position 0 matches only at the start of the reply.
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both 200000-byte bodies.
    EXPECT_TRUE(HttpBodyOf(reply) == body_) << "body differs, " << reply.size() << " bytes came";
  }

  std::string body_;
  TNginxServer nginx_;
};

TEST_F(ProxyServersTest, SquidAsksForCredentialsThenProxiesGetAndConnect) {
  TSquidServer squid;
  // The password holds a colon on purpose: Basic credentials split at the first one, so the rest
  // must reach the check whole.
  ASSERT_TRUE(squid.Start("alice", "s3cret:x"));
  const std::string target = "127.0.0.1:" + std::to_string(nginx_.Port());
  // A proxy GET names the full URL. The closing blank line is left off so that an authorization
  // header can still be added.
  const std::string get = "GET " + nginx_.Url("/file.bin") + " HTTP/1.0\r\nHost: " + target + "\r\n";
  const std::string goodAuth = "Proxy-Authorization: Basic " + Base64("alice:s3cret:x") + "\r\n";
  const std::string badAuth = "Proxy-Authorization: Basic " + Base64("alice:wrong") + "\r\n";

  // No credentials and wrong ones must both get the 407 with its challenge, each on a fresh
  // connection.
  for (const std::string& auth : {std::string(), badAuth}) {
    TLoopbackClient client;
    ASSERT_TRUE(client.Connect(squid.Port()));
    ASSERT_TRUE(client.Send(get + auth + "\r\n"));
    const std::string head = client.ReadUntil("\r\n\r\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 407 ", 0), 0u) << head;
    EXPECT_NE(head.find("Proxy-Authenticate: Basic realm=\"vistrel-test-proxy\""), std::string::npos) << head;
  }

  TLoopbackClient client;
  ASSERT_TRUE(client.Connect(squid.Port()));
  ASSERT_TRUE(client.Send(get + goodAuth + "\r\n"));
  const std::string reply = client.ReadAll();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 300);
  EXPECT_TRUE(HttpBodyOf(reply) == body_);

  TLoopbackClient tunnel;
  ASSERT_TRUE(tunnel.Connect(squid.Port()));
  ASSERT_TRUE(tunnel.Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + goodAuth + "\r\n"));
  // Reads just the proxy's own head; what follows on this connection belongs to nginx.
  const std::string head = tunnel.ReadUntil("\r\n\r\n");
  ASSERT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
  ExpectFileThrough(tunnel);
}

TEST_F(ProxyServersTest, TinyproxyTunnelsConnect) {
  TTinyproxyServer tinyproxy;
  ASSERT_TRUE(tinyproxy.Start());
  const std::string target = "127.0.0.1:" + std::to_string(nginx_.Port());
  TLoopbackClient tunnel;
  ASSERT_TRUE(tunnel.Connect(tinyproxy.Port()));
  ASSERT_TRUE(tunnel.Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
  const std::string head = tunnel.ReadUntil("\r\n\r\n");
  // Accepts either HTTP/1.0 or 1.1 from the proxy. It also stops on an empty head, on which the
  // substr below would throw.
  ASSERT_EQ(head.rfind("HTTP/1.", 0), 0u) << head;
  // "HTTP/1.x " takes 9 characters, so the status code starts at offset 9.
  ASSERT_EQ(head.substr(9, 4), "200 ") << head;
  ExpectFileThrough(tunnel);
}

TEST_F(ProxyServersTest, SocksHandshakesByHand) {
  // Lengths are given explicitly because the addresses and messages hold NUL bytes, at which a
  // plain literal would end.
  const std::string ip("\x7f\x00\x00\x01", 4);
  const std::string port = PortBytes(nginx_.Port());
  // Ten bytes: version 5, connect, reserved, IPv4 address type, four of address and two of port.
  const std::string socks5Connect = std::string("\x05\x01\x00\x01", 4) + ip + port;
  struct TCase {
    const char* name;
    bool withPassword;
    // Exchanges in order: what the client sends, then exactly what it expects
    // back (checked on its first `compare` bytes; the rest is address data).
    std::vector<std::tuple<std::string, size_t, std::string>> steps;
  };
  // SOCKS4 puts the port before the address and ends the user name with a NUL, while SOCKS5 puts
  // the address first. In the password message, 03 and 06 are the lengths of "bob" and "pa:ss!"
  // and must change with them.
  const TCase cases[] = {
      {"SOCKS4 through dante",
       false,
       {{std::string("\x04\x01", 2) + port + ip + "vt" + '\0', 8, std::string("\x00\x5a", 2)}}},
      {"SOCKS5 without authentication through dante",
       false,
       {{std::string("\x05\x01\x00", 3), 2, std::string("\x05\x00", 2)},
        {socks5Connect, 10, std::string("\x05\x00", 2)}}},
      {"SOCKS5 with user and password through microsocks",
       true,
       {{std::string("\x05\x01\x02", 3), 2, std::string("\x05\x02", 2)},
        {std::string("\x01\x03", 2) + "bob" + "\x06" + "pa:ss!", 2, std::string("\x01\x00", 2)},
        {socks5Connect, 10, std::string("\x05\x00", 2)}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new proxy for each case, as the password setting is chosen at its start.
    TSocksServer socks;
    ASSERT_TRUE(c.withPassword ? socks.StartWithPassword("bob", "pa:ss!") : socks.Start());
    TLoopbackClient tunnel;
    ASSERT_TRUE(tunnel.Connect(socks.Port()));
    for (const auto& [request, replySize, replyStart] : c.steps) {
      ASSERT_TRUE(tunnel.Send(request));
      // The whole reply must be taken, address data included, or its remainder would stand before
      // the HTTP reply in ExpectFileThrough.
      const std::string reply = tunnel.ReadExactly(replySize);
      ASSERT_EQ(reply.substr(0, replyStart.size()), replyStart);
    }
    ExpectFileThrough(tunnel);
  }
}

TEST_F(ProxyServersTest, SocksWithPasswordRefusesClientsWithoutOne) {
  TSocksServer socks;
  ASSERT_TRUE(socks.StartWithPassword("bob", "secret"));
  TLoopbackClient client;
  ASSERT_TRUE(client.Connect(socks.Port()));
  // Offers a single method, 00 (no authentication); the answer FF means that none of the offered
  // methods is acceptable.
  ASSERT_TRUE(client.Send(std::string("\x05\x01\x00", 3)));
  EXPECT_EQ(client.ReadExactly(2), std::string("\x05\xff", 2));
}

}  // namespace
}  // namespace vt::testing
