/*
 * Tests the handshakes at two levels. The first tests compare messages byte by byte and feed
 * hand-written replies, with no network involved. The later ones run the same objects against real
 * proxy servers and fetch a file from nginx through the tunnel, which shows that the proxies
 * accept the messages and that no reply bytes leak into the HTTP answer.
 */
#include "net/client/socks_handshake.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "net/client/socket_helpers.h"
#include "tests/support/loopback_client.h"
#include "tests/support/nginx_server.h"
#include "tests/support/socks_server.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

using namespace std::string_literals;

// inet_addr gives network byte order, the form the handshakes expect.
const uint32_t kLoopback = inet_addr("127.0.0.1");

TEST(SocksHandshakeTest, Socks4RequestCarriesTheUserIdAndWaitsForEightBytes) {
  TSocks4Handshake socks(kLoopback, 8080);
  // Port 8080 appears as 1f 90 and the address as 7f 00 00 01. The s suffix keeps the zero bytes,
  // which a plain C string would end at.
  EXPECT_EQ(socks.Request(), "\x04\x01\x1f\x90\x7f\x00\x00\x01SSL\x00"s);
  // The granted status 0x5a (90) is already present in these three bytes, but the answer must wait
  // for the other five.
  EXPECT_EQ(socks.OnReply("\x00\x5a\x00"s), THandshakeStep::kWaitMore);
  EXPECT_EQ(socks.OnReply("\x00\x00\x00\x00\x00"s), THandshakeStep::kTunnelReady);
  TSocks4Handshake refused(kLoopback, 80);
  EXPECT_EQ(refused.OnReply("\x00\x5b\x00\x00\x00\x00\x00\x00"s), THandshakeStep::kRefused);
}

// Covers both sides of the limit: a 255-byte name goes whole with length ff, a 256-byte name
// yields no request, and a password of 258 bytes is cut to its first 255.
TEST(SocksHandshakeTest, Socks5MessagesCarryNamesAndCredentialsUpTo255Bytes) {
  const std::string name255(255, 'n');
  TSocks5Handshake byName(name255, kNoAddress, 443, "", "");
  EXPECT_EQ(byName.Greeting(), "\x05\x01\x00"s);
  EXPECT_EQ(byName.ConnectRequest(), "\x05\x01\x00\x03\xff"s + name255 + "\x01\xbb"s);
  EXPECT_EQ(TSocks5Handshake(name255 + "n", kNoAddress, 443, "", "").ConnectRequest(), "");
  EXPECT_EQ(TSocks5Handshake("h", kLoopback, 80, "", "").ConnectRequest(), "\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x50"s);

  const std::string user(200, 'u'), password(255, 'p');
  TSocks5Handshake withUser("h", kNoAddress, 80, user, password + "cut");
  EXPECT_EQ(withUser.Greeting(), "\x05\x01\x02"s);
  EXPECT_EQ(withUser.CredentialsRequest(), "\x01\xc8"s + user + "\xff"s + password);
}

// Follows one object through all three replies, with breaks inside the method reply and the
// connect reply. The literal ending in \x04 is kept apart from "ab" because a and b are hex digits
// and would be read as part of the escape.
TEST(SocksHandshakeTest, Socks5RepliesInPieces) {
  TSocks5Handshake socks("host.test", kNoAddress, 80, "u", "p");
  EXPECT_EQ(socks.OnReply("\x05"s), THandshakeStep::kWaitMore);
  EXPECT_EQ(socks.OnReply("\x02"s), THandshakeStep::kSend);
  EXPECT_EQ(socks.Outgoing(), "\x01\x01u\x01p"s);
  EXPECT_EQ(socks.OnReply("\x01\x00"s), THandshakeStep::kSend);
  EXPECT_EQ(socks.Outgoing(), socks.ConnectRequest());
  // A reply naming its bound address by a 4-byte name, split inside the name.
  EXPECT_EQ(socks.OnReply("\x05\x00\x00\x03\x04"s + "ab"), THandshakeStep::kWaitMore);
  // Ten bytes so far; the reply needs 4 + 5 + 2 = 11, so the last port byte completes it.
  EXPECT_EQ(socks.OnReply("cd\x00"s), THandshakeStep::kWaitMore);
  EXPECT_EQ(socks.OnReply("\x50"s), THandshakeStep::kTunnelReady);

  // Each row lists the replies up to the one that must be refused. The last row starts with 'H'
  // where the version 5 belongs, as an HTTP server's answer would.
  struct {
    const char* name;
    std::string user;
    std::vector<std::string> replies;
  } refusals[] = {
      {"no acceptable method", "", {"\x05\xff"s}},
      {"password asked without a user", "", {"\x05\x02"s}},
      {"credentials rejected", "u", {"\x05\x02"s, "\x01\x01"s}},
      {"connect refused", "", {"\x05\x00"s, "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s}},
      {"not a socks reply", "", {"HT"s}},
  };
  for (const auto& r : refusals) {
    TSocks5Handshake h("host.test", kNoAddress, 80, r.user, "p");
    THandshakeStep step = THandshakeStep::kWaitMore;
    // The last step is the one checked; earlier replies merely bring the handshake to the state
    // under test.
    for (const auto& reply : r.replies) step = h.OnReply(reply);
    EXPECT_EQ(step, THandshakeStep::kRefused) << r.name;
  }
}

// Runs a handshake against a real proxy, then fetches a file through the tunnel.
template <typename Handshake>
std::string FetchThrough(int proxyPort, Handshake& socks, const std::string& first, int nginxPort) {
  vt::testing::TLoopbackClient client;
  EXPECT_TRUE(client.Connect(proxyPort));
  EXPECT_TRUE(client.Send(first));
  for (;;) {
    const std::string bytes = client.ReadExactly(1);  // one byte at a time: the worst split
    if (bytes.empty()) return "closed";
    const THandshakeStep step = socks.OnReply(bytes);
    if (step == THandshakeStep::kRefused) return "refused";
    // TSocks4Handshake has no Outgoing and never returns kSend, so this branch is compiled for
    // SOCKS5 alone.
    if constexpr (requires { socks.Outgoing(); }) {
      if (step == THandshakeStep::kSend) {
        EXPECT_TRUE(client.Send(socks.Outgoing()));
      }
    }
    if (step == THandshakeStep::kTunnelReady) {
      // HTTP/1.0 without keep-alive makes the server close the connection after the answer, which
      // lets ReadAll come to an end.
      client.Send("GET /hello.txt HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(nginxPort) + "\r\n\r\n");
      return vt::testing::HttpBodyOf(client.ReadAll());
    }
  }
}

// Serves one known file; receiving its text through a proxy proves that the tunnel leads to this
// nginx.
class SocksServerTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    WriteFile("hello.txt", "through the tunnel");
    ASSERT_TRUE(nginx_.Start(Home()));
  }
  vt::testing::TNginxServer nginx_;
};

// SOCKS4 can send just an address, while SOCKS5 is tried with both address forms. With kNoAddress
// the proxy has to resolve "localhost" itself.
TEST_F(SocksServerTest, DanteTunnelsSocks4AndSocks5ByAddressAndByName) {
  vt::testing::TSocksServer dante;
  ASSERT_TRUE(dante.Start());
  TSocks4Handshake socks4(kLoopback, nginx_.Port());
  EXPECT_EQ(FetchThrough(dante.Port(), socks4, socks4.Request(), nginx_.Port()), "through the tunnel");
  TSocks5Handshake byAddress("127.0.0.1", kLoopback, nginx_.Port(), "", "");
  EXPECT_EQ(FetchThrough(dante.Port(), byAddress, byAddress.Greeting(), nginx_.Port()), "through the tunnel");
  TSocks5Handshake byName("localhost", kNoAddress, nginx_.Port(), "", "");
  EXPECT_EQ(FetchThrough(dante.Port(), byName, byName.Greeting(), nginx_.Port()), "through the tunnel");
}

TEST_F(SocksServerTest, MicrosocksTakesLongCredentialsWhole) {
  // The password is exactly 255 bytes and differs from the wrong one below in its last byte alone,
  // so a handshake that dropped that byte would fail the good case.
  const std::string user(200, 'u'), password = std::string(254, 'p') + "!";
  vt::testing::TSocksServer microsocks;
  ASSERT_TRUE(microsocks.StartWithPassword(user, password));
  // Even a dotted address goes out in the name form when kNoAddress is given.
  TSocks5Handshake good("127.0.0.1", kNoAddress, nginx_.Port(), user, password);
  EXPECT_EQ(FetchThrough(microsocks.Port(), good, good.Greeting(), nginx_.Port()), "through the tunnel");
  TSocks5Handshake wrong("127.0.0.1", kNoAddress, nginx_.Port(), user, std::string(254, 'p'));
  // Compared with NE because a proxy may turn the client away with a status ("refused") or by
  // closing the connection ("closed").
  EXPECT_NE(FetchThrough(microsocks.Port(), wrong, wrong.Greeting(), nginx_.Port()), "through the tunnel");
  // Without a user the greeting offers no authentication, which this password-protected proxy must
  // not accept.
  TSocks5Handshake none("127.0.0.1", kNoAddress, nginx_.Port(), "", "");
  EXPECT_NE(FetchThrough(microsocks.Port(), none, none.Greeting(), nginx_.Port()), "through the tunnel");
}

}  // namespace
}  // namespace vt::net
