// Kept connections: the pool itself over socket pairs, and whole transfers
// against nginx (which names the connection and its request count in a
// response header) and scripted servers (for the closes no server makes on
// demand).
#include "net/client/connection_pool.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/text/string_scan.h"
#include "net/client/http_client.h"
#include "net/client/http_protocol.h"
#include "platform/message_loop.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/suite_shared.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

TConnectionKey Key(const std::string& host, int32_t port) {
  TConnectionKey key;
  key.Protocol = kProtocolHttp;
  key.Host = host;
  key.Port = port;
  return key;
}

// A connected socket pair: [0] goes into the pool, [1] plays the server.
struct TPair {
  int fds[2] = {-1, -1};
  TPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~TPair() {
    if (fds[1] >= 0) close(fds[1]);
  }
};

class ConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { CloseParkedConnections(); }
  void TearDown() override {
    CloseParkedConnections();
    SetParkedIdleLimit(std::chrono::milliseconds(4000));
  }
};

TEST_F(ConnectionPoolTest, ASocketServesOnlyItsOwnKeyAndOnlyOnce) {
  TPair a, b;
  ParkConnection(Key("a.test", 80), a.fds[0], 7);
  ParkConnection(Key("b.test", 80), b.fds[0], 8);
  EXPECT_EQ(TakeConnection(Key("a.test", 81)).Socket, -1);
  TConnectionKey proxied = Key("a.test", 80);
  proxied.ProxyKind = kProxyHttp;
  proxied.ProxyHost = "proxy.test";
  EXPECT_EQ(TakeConnection(proxied).Socket, -1);
  const TParkedConnection taken = TakeConnection(Key("a.test", 80));
  EXPECT_EQ(taken.Socket, a.fds[0]);
  EXPECT_EQ(taken.Address, 7u);
  EXPECT_EQ(TakeConnection(Key("a.test", 80)).Socket, -1);
  EXPECT_EQ(ParkedConnectionCount(), 1);
  close(taken.Socket);
}

TEST_F(ConnectionPoolTest, ClosedUnaskedAndExpiredSocketsAreNeverHandedOut) {
  {
    TPair closedByServer;
    ParkConnection(Key("h", 80), closedByServer.fds[0], 0);
    close(closedByServer.fds[1]);
    closedByServer.fds[1] = -1;
    EXPECT_EQ(TakeConnection(Key("h", 80)).Socket, -1);
  }
  {
    TPair unasked;
    ParkConnection(Key("h", 80), unasked.fds[0], 0);
    ASSERT_EQ(write(unasked.fds[1], "HTTP", 4), 4);
    EXPECT_EQ(TakeConnection(Key("h", 80)).Socket, -1);
  }
  {
    TPair idle;
    SetParkedIdleLimit(std::chrono::milliseconds(0));
    ParkConnection(Key("h", 80), idle.fds[0], 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(TakeConnection(Key("h", 80)).Socket, -1);
  }
  EXPECT_EQ(ParkedConnectionCount(), 0);
}

// What one transfer reported.
struct TResult {
  int32_t done = -1;
  std::string body;
  std::string header;
};

class KeepAliveTest : public vt::testing::TempFolderTest {
 protected:
  static void SetUpTestSuite() { InstallHttpProtocol(); }
  void SetUp() override {
    TempFolderTest::SetUp();
    saved_ = ClientSettings().PersistentConnections;
    ClientSettings().PersistentConnections = true;
    CloseParkedConnections();
  }
  void TearDown() override {
    CloseParkedConnections();
    ClientSettings().PersistentConnections = saved_;
    TempFolderTest::TearDown();
  }

  // Runs one transfer of `url` to its OnDone; `stopAfter` > 0 stops it in
  // OnData once that many bytes have arrived.
  static TResult Fetch(THTTPClient& client, const std::string& url, size_t stopAfter = 0) {
    TResult result;
    int doneCalls = 0;
    client.SetURL(url);
    client.NoCompression = true;
    client.OnData = [&](THTTPClient&, const char* bytes, bool& stop, int32_t count) {
      result.body.append(bytes, static_cast<size_t>(count));
      if (stopAfter > 0 && result.body.size() >= stopAfter) stop = true;
    };
    client.OnDone = [&](THTTPClient& c, int32_t code, uint8_t) {
      result.done = code;
      result.header = c.ResponseHeader;
      ++doneCalls;
    };
    if (!client.Start()) return result;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (doneCalls == 0 && std::chrono::steady_clock::now() < giveUp) {
      platform::TMessageLoop::Current().WaitAndDispatch(50);
      // An owner stops a transfer by aborting it after the OnData that said so.
      if (stopAfter > 0 && result.body.size() >= stopAfter && client.Active) client.Abort("stopped");
    }
    platform::ProcessMessages();
    return result;
  }

  // nginx's connection serial number and the request count on it.
  static std::pair<std::string, std::string> ConnectionOf(const TResult& result) {
    const std::string value = foundation::GetKeywordValue(result.header, "x-connection:");
    const size_t space = value.find(' ');
    if (space == std::string::npos) return {value, ""};
    return {value.substr(0, space), value.substr(space + 1)};
  }

  // The suite's read-only site with one server for every test; a server
  // with directives of its own serves the same folder for its test alone.
  bool StartNginx(const std::string& directives = "") {
    TSite* site = shared_.Get([](TSite& fresh) {
      return fresh.site.WriteFile("a.txt", "first file") && fresh.site.WriteFile("b.txt", std::string(70000, 'b')) &&
             fresh.site.WriteFile("big.bin", std::string(4 << 20, 'x')) && Start(fresh.nginx, fresh.site, "");
    });
    if (site == nullptr) return false;
    nginx_ = &site->nginx;
    if (directives.empty()) return true;
    nginx_ = &own_;
    return Start(own_, site->site, directives);
  }
  static bool Start(vt::testing::TNginxServer& nginx, const vt::testing::TTempFolder& site,
                    const std::string& directives) {
    return nginx.Start(site.Root(), "add_header X-Connection \"$connection $connection_requests\";\n    " + directives);
  }
  static void TearDownTestSuite() { shared_.Reset(); }

  struct TSite {
    vt::testing::TTempFolder site;
    vt::testing::TNginxServer nginx;
  };
  static inline vt::testing::TSuiteShared<TSite> shared_;
  vt::testing::TNginxServer own_;
  vt::testing::TNginxServer* nginx_ = nullptr;
  bool saved_ = false;
};

TEST_F(KeepAliveTest, SequentialFetchesUseOneConnection) {
  ASSERT_TRUE(StartNginx());
  THTTPClient client;
  std::string connection;
  for (int i = 1; i <= 6; ++i) {
    const TResult result = Fetch(client, nginx_->Url(i % 2 == 1 ? "/a.txt" : "/b.txt"));
    ASSERT_EQ(result.done, kDoneComplete) << i;
    EXPECT_EQ(result.body, i % 2 == 1 ? std::string("first file") : std::string(70000, 'b'));
    const auto [serial, requests] = ConnectionOf(result);
    if (i == 1) connection = serial;
    EXPECT_EQ(serial, connection) << i;
    EXPECT_EQ(requests, std::to_string(i));
  }
  // Another client takes the same connection: the pool belongs to the process.
  THTTPClient other;
  const TResult result = Fetch(other, nginx_->Url("/a.txt"));
  EXPECT_EQ(ConnectionOf(result).first, connection);
  EXPECT_EQ(ParkedConnectionCount(), 1);
}

TEST_F(KeepAliveTest, WithoutTheSettingEveryFetchHasItsOwnConnection) {
  ASSERT_TRUE(StartNginx());
  ClientSettings().PersistentConnections = false;
  THTTPClient client;
  const auto first = ConnectionOf(Fetch(client, nginx_->Url("/a.txt")));
  const auto second = ConnectionOf(Fetch(client, nginx_->Url("/a.txt")));
  EXPECT_NE(first.first, second.first);
  EXPECT_EQ(second.second, "1");
  EXPECT_EQ(ParkedConnectionCount(), 0);
}

TEST_F(KeepAliveTest, AConnectionTheServerClosedWhileIdleCostsNoFailedFetch) {
  ASSERT_TRUE(StartNginx("keepalive_timeout 1s;"));
  THTTPClient client;
  const TResult first = Fetch(client, nginx_->Url("/a.txt"));
  ASSERT_EQ(first.done, kDoneComplete);
  // Waits on the parked socket itself for nginx's close after its one second,
  // then parks it again, still unaware, for the next fetch to find.
  const TConnectionKey key = ConnectionKeyOf(client);
  const TParkedConnection parked = TakeConnection(key);
  ASSERT_GE(parked.Socket, 0);
  pollfd closed{parked.Socket, POLLRDHUP, 0};
  ASSERT_EQ(poll(&closed, 1, 30'000), 1);
  ASSERT_NE(closed.revents & POLLRDHUP, 0);
  ParkConnection(key, parked.Socket, parked.Address);
  ASSERT_EQ(ParkedConnectionCount(), 1);
  const TResult second = Fetch(client, nginx_->Url("/a.txt"));
  EXPECT_EQ(second.done, kDoneComplete);
  EXPECT_EQ(second.body, "first file");
  EXPECT_NE(ConnectionOf(second).first, ConnectionOf(first).first);
}

TEST_F(KeepAliveTest, ABodyCutEarlyLeavesNoConnectionBehind) {
  ASSERT_TRUE(StartNginx());
  THTTPClient client;
  const TResult stopped = Fetch(client, nginx_->Url("/big.bin"), 100000);
  EXPECT_EQ(stopped.done, kDoneAborted);
  EXPECT_EQ(ParkedConnectionCount(), 0);
  const TResult next = Fetch(client, nginx_->Url("/a.txt"));
  EXPECT_EQ(next.body, "first file");
  EXPECT_NE(ConnectionOf(next).first, ConnectionOf(stopped).first);
  EXPECT_EQ(ConnectionOf(next).second, "1");
}

// Replies no real server gives on demand: each row is what connection 0
// sends after the first request, and whether its socket may serve again.
TEST_F(KeepAliveTest, OnlyAResponseEndingExactlyAtItsLengthIsKept) {
  struct TCase {
    const char* reply;
    bool kept;
  };
  const TCase cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true},
      {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 5\r\n\r\nhello", true},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", false},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false},
      {"HTTP/1.1 200 OK\r\n\r\nhello", false},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 5\r\n\r\nmoved", false},
  };
  for (const TCase& c : cases) {
    CloseParkedConnections();
    std::string request;
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
      request = connection.ReadRequest();
      connection.Send(c.reply);
    }));
    THTTPClient client;
    const TResult result = Fetch(client, server.Url("/f"));
    EXPECT_NE(result.done, -1) << c.reply;
    EXPECT_NE(request.find("\r\nConnection: keep-alive\r\n"), std::string::npos);
    EXPECT_EQ(ParkedConnectionCount(), c.kept ? 1 : 0) << c.reply;
  }
}

TEST_F(KeepAliveTest, AKeptConnectionClosedUnderTheRequestIsRetriedOnceOnANewOne) {
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send(connection.Index() == 0 ? "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
                                            : "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo");
    // The first connection takes the second request and closes unanswered,
    // as a server does that closes an idle connection just as a request comes.
    if (connection.Index() == 0) connection.ReadRequest();
  }));
  THTTPClient client;
  EXPECT_EQ(Fetch(client, server.Url("/1")).body, "one");
  EXPECT_EQ(ParkedConnectionCount(), 1);
  const TResult second = Fetch(client, server.Url("/2"));
  EXPECT_EQ(second.done, kDoneComplete);
  EXPECT_EQ(second.body, "two");
  EXPECT_EQ(server.Accepted(), 2);
}

// However the server ends a kept connection under the next request (an
// orderly close after reading it, a reset after reading it, a reset with the
// request unread, as a server does that drops an idle connection just as a
// request comes), the request goes once more on a new connection and the
// fetch succeeds.
TEST_F(KeepAliveTest, AKeptConnectionEndedAnyWayUnderTheRequestIsRetried) {
  enum class TEnd { kCloseAfterReading, kResetAfterReading, kResetUnread };
  const struct {
    const char* name;
    TEnd end;
  } cases[] = {{"close after reading", TEnd::kCloseAfterReading},
               {"reset after reading", TEnd::kResetAfterReading},
               {"reset unread", TEnd::kResetUnread}};
  for (const auto& c : cases) {
    CloseParkedConnections();
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
      connection.ReadRequest();
      if (connection.Index() != 0) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo");
        return;
      }
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none");
      if (c.end == TEnd::kResetUnread) {
        // Waits for the second request to arrive, and leaves it unread.
        pollfd readable{connection.Fd(), POLLIN, 0};
        poll(&readable, 1, 30000);
        connection.Reset();
        return;
      }
      connection.ReadRequest();
      if (c.end == TEnd::kResetAfterReading) connection.Reset();
    }));
    THTTPClient client;
    ASSERT_EQ(Fetch(client, server.Url("/1")).body, "one") << c.name;
    ASSERT_EQ(ParkedConnectionCount(), 1) << c.name;
    const TResult second = Fetch(client, server.Url("/2"));
    EXPECT_EQ(second.done, kDoneComplete) << c.name;
    EXPECT_EQ(second.body, "two") << c.name;
    EXPECT_EQ(server.Accepted(), 2) << c.name;
  }
}

TEST_F(KeepAliveTest, AFreshConnectionClosedWithoutAnswerIsNotRetried) {
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) { connection.ReadRequest(); }));
  THTTPClient client;
  const TResult result = Fetch(client, server.Url("/gone"));
  EXPECT_EQ(result.done, kDoneClosed);
  EXPECT_EQ(server.Accepted(), 1);
}

}  // namespace
}  // namespace vt::net
