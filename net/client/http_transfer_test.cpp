// HTTP transfers of THTTPClient end to end, against real servers on
// 127.0.0.1 (nginx, squid, tinyproxy, dante, microsocks) and scripted ones
// for the replies no real server gives on demand.
#include "net/client/http_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/containers/gzip.h"
#include "foundation/text/string_scan.h"
#include "net/client/http_client.h"
#include "net/client/http_protocol.h"
#include "net/client/log_texts.h"
#include "net/client/protocol_table.h"
#include "platform/message_loop.h"
#include "tests/support/nginx_server.h"
#include "tests/support/real_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/socks_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/suite_shared.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tinyproxy_server.h"

namespace vt::net {
namespace {

// What one transfer reported.
struct TOutcome {
  std::string body;
  int32_t done = -1;
  int doneCalls = 0;
  int32_t status = 0;
  std::vector<std::string> results;  // log lines of kind 2
  std::vector<std::string> lines;    // every other log line, as "kind:text"
  bool dataBeforeHeaders = false;
  int headerCalls = 0;
};

// The transfer keeps one request description and writes it anew at every
// start: nothing of an earlier request (its referer, cookie, range, body,
// credentials, proxy) may stay behind in the next one's.
TEST(HttpRequestFieldsTest, ADescriptionWrittenAgainHoldsNothingOfTheLastRequest) {
  THTTPClient busy(true);
  busy.SetURL("http://user:secret@example.test:8080/a/long/path/of/the/first/request.jpg?start=12");
  busy.Referer = "http://example.test/the/page/that/linked/it.htm";
  busy.PostData = "field=value";
  busy.PostContentType = "text/plain";
  busy.ExtraHeaders = "X-First: 1\r\n";
  busy.UserAgent = "Agent/1.0";
  busy.Accept = "image/*";
  busy.AcceptLanguage = "de";
  busy.AcceptCharset = "utf-8";
  busy.IfModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT";
  busy.RangeStart = 100;
  busy.RangeEnd = 200;
  busy.ProxyKind = kProxyHttp;
  busy.ProxyUser = "proxy-user";
  busy.ProxyPassword = "proxy-secret";
  busy.NoCompression = true;
  THttpRequestFields kept;
  FillRequestFields(busy, kept);
  kept.CookieText = "session=first";
  kept.TorrentAttached = true;

  THTTPClient plain(true);
  plain.SetURL("http://127.0.0.1/b.png");
  FillRequestFields(plain, kept);
  EXPECT_TRUE(kept == RequestFieldsOf(plain));
  EXPECT_EQ(BuildRequestText(kept), BuildRequestText(RequestFieldsOf(plain)));
  EXPECT_EQ(BuildRequestText(kept).find("first"), std::string::npos);
}

class HttpTransferTest : public vt::testing::TempFolderTest {
 protected:
  static void SetUpTestSuite() {
    InstallHttpProtocol();
    // One 50 MB file for the whole program: the large transfers share it.
    bigFolder_ = new vt::testing::TTempFolder;
    std::string pattern(50 << 20, '\0');
    uint32_t x = 12345;
    for (char& c : pattern) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    vt::testing::WriteTextFile(bigFolder_->Path("big.bin"), pattern);
    delete bigContent_;
    bigContent_ = new std::string(std::move(pattern));
  }
  static void TearDownTestSuite() {
    bigServer_.Reset();
    proxies_.Reset();
    delete bigFolder_;
    delete bigContent_;
    bigFolder_ = nullptr;
    bigContent_ = nullptr;
  }

  // Runs one transfer to its OnDone (or a generous guard against hanging).
  TOutcome Fetch(THTTPClient& client, const std::function<void(THTTPClient&)>& setUp = {}) {
    TOutcome outcome;
    client.OnHeaders = [&](THTTPClient& c, bool&) {
      ++outcome.headerCalls;
      outcome.status = c.StatusCode;
    };
    client.OnData = [&](THTTPClient&, const char* bytes, bool&, int32_t count) {
      if (outcome.headerCalls == 0) outcome.dataBeforeHeaders = true;
      outcome.body.append(bytes, static_cast<size_t>(count));
    };
    client.OnDone = [&](THTTPClient& c, int32_t code, uint8_t) {
      outcome.done = code;
      outcome.status = c.StatusCode;
      ++outcome.doneCalls;
    };
    client.OnLog = [&](THTTPClient&, const std::string& text, int32_t, int32_t kind) {
      if (kind == kLogResult) outcome.results.push_back(text);
      if (kind != kLogProgress && kind != kLogResult) outcome.lines.push_back(std::to_string(kind) + ":" + text);
    };
    if (setUp) setUp(client);
    if (!client.Start()) return outcome;
    // A guard against hanging, not a measurement.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (outcome.doneCalls == 0 && std::chrono::steady_clock::now() < giveUp) {
      platform::TMessageLoop::Current().WaitAndDispatch(50);
    }
    platform::ProcessMessages();
    return outcome;
  }

  static bool HasLine(const TOutcome& outcome, const std::string& line) {
    for (const auto& l : outcome.lines) {
      if (l == line) return true;
    }
    return false;
  }

  // The big file's server, one for the suite.
  bool StartNginx() {
    big_ = bigServer_.Get(
        [](vt::testing::TNginxServer& fresh) { return fresh.Start(bigFolder_->Root(), "location /big.bin { }\n"); });
    return big_ != nullptr;
  }
  std::string BigUrl() const { return big_->Url("/big.bin"); }

  // The proxies that ask for credentials, one each for the suite.
  struct TProxies {
    vt::testing::TSquidServer squid;       // user:secret
    vt::testing::TSocksServer microsocks;  // socksuser:sockspassword
  };
  static TProxies* Proxies() {
    return proxies_.Get([](TProxies& fresh) {
      return fresh.squid.Start("user", "secret") && fresh.microsocks.StartWithPassword("socksuser", "sockspassword");
    });
  }

  static inline vt::testing::TTempFolder* bigFolder_ = nullptr;
  static inline std::string* bigContent_ = nullptr;
  static inline vt::testing::TSuiteShared<vt::testing::TNginxServer> bigServer_;
  static inline vt::testing::TSuiteShared<TProxies> proxies_;
  vt::testing::TNginxServer* big_ = nullptr;
  vt::testing::TNginxServer nginx_;
};

TEST_F(HttpTransferTest, FiftyMegabytesDirectAndThroughEveryProxy) {
  ASSERT_TRUE(StartNginx());
  const std::string url = BigUrl();
  TProxies* proxies = Proxies();
  ASSERT_NE(proxies, nullptr);
  const vt::testing::TSquidServer& squid = proxies->squid;
  const vt::testing::TSocksServer& microsocks = proxies->microsocks;
  vt::testing::TTinyproxyServer tinyproxy;
  ASSERT_TRUE(tinyproxy.Start());
  vt::testing::TSocksServer dante;
  ASSERT_TRUE(dante.Start());

  // Squid first refuses without credentials.
  {
    THTTPClient client;
    client.SetURL(url);
    const TOutcome refused = Fetch(client, [&](THTTPClient& c) {
      c.ProxyKind = kProxyHttp, c.ProxyHost = "127.0.0.1", c.ProxyPort = squid.Port();
    });
    EXPECT_EQ(refused.status, 407);
    EXPECT_EQ(refused.done, kDoneComplete);
    EXPECT_EQ(refused.results.back(), "Read Transaction complete. Status: 407 Proxy Authentication Required.");
  }

  struct {
    const char* name;
    int32_t kind;
    int port;
    const char* user;
    const char* password;
  } routes[] = {
      {"direct", kProxyNone, 0, "", ""},
      {"squid with credentials", kProxyHttp, squid.Port(), "user", "secret"},
      {"CONNECT through tinyproxy", kProxyConnect, tinyproxy.Port(), "", ""},
      {"SOCKS4 through dante", kProxySocks4, dante.Port(), "", ""},
      {"SOCKS5 through dante", kProxySocks5, dante.Port(), "", ""},
      {"SOCKS5 with a password through microsocks", kProxySocks5, microsocks.Port(), "socksuser", "sockspassword"},
  };
  for (const auto& route : routes) {
    THTTPClient client;
    client.SetURL(url);
    const TOutcome outcome = Fetch(client, [&](THTTPClient& c) {
      c.ProxyKind = route.kind;
      c.ProxyHost = route.kind == kProxyNone ? "" : "127.0.0.1";
      c.ProxyPort = route.port;
      c.ProxyUser = route.user;
      c.ProxyPassword = route.password;
      c.TimeOut = 30000;
    });
    EXPECT_EQ(outcome.done, kDoneComplete) << route.name;
    EXPECT_EQ(outcome.status, 200) << route.name;
    EXPECT_EQ(outcome.doneCalls, 1) << route.name;
    EXPECT_EQ(outcome.body.size(), bigContent_->size()) << route.name;
    EXPECT_TRUE(outcome.body == *bigContent_) << route.name << ": the body differs from the file";
    EXPECT_EQ(outcome.results, std::vector<std::string>{"Download complete."}) << route.name;
  }
}

TEST_F(HttpTransferTest, RefusedTunnelsEndWithASynthesizedAnswer) {
  ASSERT_TRUE(StartNginx());
  TProxies* proxies = Proxies();
  ASSERT_NE(proxies, nullptr);
  const vt::testing::TSquidServer& squid = proxies->squid;
  const vt::testing::TSocksServer& microsocks = proxies->microsocks;
  struct {
    const char* name;
    int32_t kind;
    int port;
    int32_t status;
    const char* result;
  } cases[] = {
      // CONNECT carries no proxy credentials: squid answers 407.
      {"CONNECT without credentials", kProxyConnect, squid.Port(), 500,
       "Read Transaction complete. Status: 500 Server/Gateway error."},
      {"SOCKS5 with a wrong password", kProxySocks5, microsocks.Port(), 407,
       "Read Transaction complete. Status: 407 Proxy Authentication Required."},
  };
  for (const auto& c : cases) {
    THTTPClient client;
    client.SetURL(BigUrl());
    const TOutcome outcome = Fetch(client, [&](THTTPClient& cl) {
      cl.ProxyKind = c.kind, cl.ProxyHost = "127.0.0.1", cl.ProxyPort = c.port;
      cl.ProxyUser = "socksuser", cl.ProxyPassword = "wrong";
    });
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.done, kDoneComplete) << c.name;
    EXPECT_EQ(outcome.body, "") << c.name;
    EXPECT_EQ(outcome.results, std::vector<std::string>{c.result}) << c.name;
  }
}

TEST_F(HttpTransferTest, SizeLimitNotModifiedGzipAndStatusEnds) {
  WriteFile("www/page.html", std::string(3000, 'p') + "<html>compressible page</html>");
  WriteFile("www/kb.bin", std::string(1025, 'k'));
  ASSERT_TRUE(nginx_.Start(Path("www"), "gzip on; gzip_http_version 1.0; gzip_min_length 1; gzip_types *;"));

  THTTPClient client;
  client.SetURL(nginx_.Url("/kb.bin"));
  // Without compression, so that nginx announces the length.
  TOutcome outcome = Fetch(client, [](THTTPClient& c) { c.SizeLimitKB = 1, c.NoCompression = true; });
  EXPECT_EQ(outcome.done, kDoneSizeLimit);
  EXPECT_EQ(outcome.body, "");
  EXPECT_EQ(outcome.headerCalls, 0);
  EXPECT_EQ(outcome.results, std::vector<std::string>{"File size limit exceed."});

  client.SizeLimitKB = 0;
  outcome = Fetch(client, [](THTTPClient& c) { c.KnownSize = 1025; });
  EXPECT_EQ(outcome.done, kDoneComplete);
  EXPECT_EQ(outcome.status, 304);
  EXPECT_EQ(client.ResponseHeader.substr(0, 27), "HTTP/1.0 304 Not Modified\r\n");
  EXPECT_EQ(outcome.body, "");
  EXPECT_EQ(outcome.results, std::vector<std::string>{"Read Transaction complete. Status: 304 Not Modified."});

  // The date of the copy the owner has: nginx itself answers 304 to the
  // request's If-Modified-Since, and nothing is read.
  client.KnownSize = 0;
  outcome = Fetch(client, [](THTTPClient& c) { c.NoCompression = true; });
  outcome = Fetch(client, [&](THTTPClient& c) {
    c.IfModifiedSince = foundation::GetKeywordValue(c.ResponseHeader, "last-modified:");
  });
  EXPECT_EQ(outcome.status, 304);
  EXPECT_EQ(outcome.done, kDoneComplete);
  EXPECT_EQ(outcome.body, "");
  EXPECT_EQ(outcome.results, std::vector<std::string>{"Read Transaction complete. Status: 304 Not Modified."});
  client.IfModifiedSince.clear();
  client.NoCompression = false;
  client.SetURL(nginx_.Url("/page.html"));
  outcome = Fetch(client);
  EXPECT_EQ(outcome.done, kDoneClosed);  // a packed body has no announced length: the close ends it
  EXPECT_NE(client.ResponseHeader.find("Content-Encoding: gzip"), std::string::npos) << client.ResponseHeader;
  std::unique_ptr<char[]> unpacked;
  const int32_t size =
      foundation::GunzipBuffer(outcome.body.data(), static_cast<int64_t>(outcome.body.size()), unpacked);
  EXPECT_EQ(std::string(unpacked.get(), static_cast<size_t>(size)), ReadFile(Path("www/page.html")));

  client.SetURL(nginx_.Url("/missing.html"));
  outcome = Fetch(client);
  EXPECT_EQ(outcome.status, 404);
  EXPECT_EQ(outcome.body, "");  // error bodies are not read by default
  EXPECT_EQ(outcome.results, std::vector<std::string>{"Read Transaction complete. Status: 404 Not Found."});
  outcome = Fetch(client, [](THTTPClient& c) { c.ReadErrorBodies = true, c.NoCompression = true; });
  EXPECT_NE(outcome.body.find("404"), std::string::npos);
  EXPECT_EQ(outcome.results, std::vector<std::string>{"Download complete. Status: 404 Not Found."});
}

TEST_F(HttpTransferTest, ChunkedBodySplitAtEveryPositionDecodesExactly) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body = "4\r\nWiki\r\n5;x=y\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\n\r\n";
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
    connection.ReadRequest();
    const size_t cut = static_cast<size_t>(connection.Index()) % (body.size() + 1);
    connection.SendInPieces(head + body, {head.size() + cut}, 30);
  }));
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    THTTPClient client;
    client.SetURL(server.Url("/chunked"));
    const TOutcome outcome = Fetch(client);
    ASSERT_EQ(outcome.body, "Wikipedia in\r\n\r\nchunks.") << "cut at " << cut;
    ASSERT_EQ(outcome.done, kDoneComplete) << "cut at " << cut;
  }
}

TEST_F(HttpTransferTest, BrokenFramingEndsAsAFailure) {
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct {
    const char* name;
    std::string reply;
    std::string body;  // delivered before the framing broke
  } cases[] = {
      {"size beyond 64 bits", chunkedHead + "4\r\nWiki\r\nFFFFFFFFFFFFFFFF\r\nmore\r\n0\r\n\r\n", "Wiki"},
      {"size line without digits", chunkedHead + "4\r\nWiki\r\nxyz\r\nmore\r\n0\r\n\r\n", "Wiki"},
      {"size line without end", chunkedHead + std::string(5000, '1'), ""},
      {"ultravox frame without its mark",
       "HTTP/1.0 200 OK\r\nContent-Type: misc/ultravox\r\n\r\n" + std::string("Z\0\x70\x01\0\x03", 6) + "abcQQQQQQ",
       "abc"},
  };
  // One connection a case, in the order of the table.
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send(cases[connection.Index() % std::size(cases)].reply);
  }));
  for (const auto& c : cases) {
    THTTPClient client;
    client.SetURL(server.Url("/framing"));
    const TOutcome outcome = Fetch(client);
    EXPECT_EQ(outcome.body, c.body) << c.name;
    EXPECT_EQ(outcome.done, kDoneNoConnection) << c.name;
    EXPECT_EQ(outcome.doneCalls, 1) << c.name;
    EXPECT_EQ(outcome.results, std::vector<std::string>{"Body framing is broken."}) << c.name;
    EXPECT_EQ(client.LastError, 5) << c.name;
  }
}

TEST_F(HttpTransferTest, AnswersThatStallTrickleOrStopShortEndAsFailures) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  struct {
    const char* name;
    std::function<void(vt::testing::TScriptedConnection&)> answer;
    int32_t done;
    std::string result;
  } cases[] = {
      // Silence once the body began: one time-out, no resumed attempts.
      {"silent after the headers",
       [&](vt::testing::TScriptedConnection& c) {
         c.Send(head + "Content-Length: 5000\r\n\r\n<html>");
         c.WaitForClose();
       },
       kDoneTimedOut, "Connection Timed out."},
      // Never silent for a time-out, but far below the rate floor.
      {"a byte every 20 ms",
       [&](vt::testing::TScriptedConnection& c) {
         c.Send(head + "\r\n");
         while (c.Send("<")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
       },
       kDoneTimedOut, kTextTooSlow},
      // The server closes inside a chunked body.
      {"closed before the last chunk",
       [&](vt::testing::TScriptedConnection& c) { c.Send(head + "Transfer-Encoding: chunked\r\n\r\n5\r\n<html\r\n"); },
       kDoneNoConnection, kTextChunkedCut},
  };
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
    connection.ReadRequest();
    cases[connection.Index() % std::size(cases)].answer(connection);
  }));
  for (const auto& c : cases) {
    THTTPClient client;
    client.SetURL(server.Url("/hostile"));
    const TOutcome outcome = Fetch(client, [](THTTPClient& client) { client.TimeOut = 500; });
    EXPECT_EQ(outcome.done, c.done) << c.name;
    EXPECT_EQ(outcome.doneCalls, 1) << c.name;
    EXPECT_EQ(outcome.results, std::vector<std::string>{c.result}) << c.name;
  }
  // One connection per case: nothing was resumed.
  EXPECT_EQ(server.Accepted(), static_cast<int>(std::size(cases)));
}

TEST_F(HttpTransferTest, ReceiveSizeRaisedWhileClientsExist) {
  // The buffer was sized when the client was made; reads must keep to it
  // however the setting changes afterwards (ASan reports any overrun).
  ASSERT_TRUE(StartNginx());
  THTTPClient client;
  const int32_t saved = ClientSettings().ReceiveSize;
  ClientSettings().ReceiveSize = 1 << 20;
  client.SetURL(BigUrl());
  const TOutcome outcome = Fetch(client);
  EXPECT_EQ(outcome.done, kDoneComplete);
  EXPECT_TRUE(outcome.body == *bigContent_) << outcome.body.size();

  // A setting of nothing at all still reads, a byte at a time.
  ClientSettings().ReceiveSize = 0;
  THTTPClient byteByByte;
  ClientSettings().ReceiveSize = saved;
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([](vt::testing::TScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  }));
  byteByByte.SetURL(server.Url("/three"));
  const TOutcome three = Fetch(byteByByte);
  EXPECT_EQ(three.done, kDoneComplete);
  EXPECT_EQ(three.body, "abc");
}

TEST_F(HttpTransferTest, PauseInsideOnDataHoldsTheRestUntilResumed) {
  // A read notice takes what the socket holds in several reads; a pause
  // asked for in OnData must still hold back the very next block.
  ASSERT_TRUE(StartNginx());
  THTTPClient client;
  std::string body;
  int blocks = 0, doneCalls = 0;
  int32_t done = -1;
  client.OnData = [&](THTTPClient& sender, const char* bytes, bool&, int32_t count) {
    if (++blocks == 1) sender.SetPaused(true);
    body.append(bytes, static_cast<size_t>(count));
  };
  client.OnDone = [&](THTTPClient&, int32_t code, uint8_t) {
    done = code;
    ++doneCalls;
  };
  client.SetURL(BigUrl());
  ASSERT_TRUE(client.Start());
  for (int pass = 0; pass < 2000 && blocks == 0; ++pass) platform::TMessageLoop::Current().WaitAndDispatch(20);
  for (int pass = 0; pass < 10; ++pass) platform::TMessageLoop::Current().WaitAndDispatch(20);
  EXPECT_EQ(blocks, 1);
  client.SetPaused(false);
  for (int pass = 0; pass < 9000 && doneCalls == 0; ++pass) platform::TMessageLoop::Current().WaitAndDispatch(20);
  EXPECT_EQ(done, kDoneComplete);
  EXPECT_TRUE(body == *bigContent_) << body.size();
}

TEST_F(HttpTransferTest, ResumeAfterACutBodyAndRegetRefused) {
  const std::string content(100000, 'r');
  for (const bool honoursRange : {true, false}) {
    std::string rangeAsked;
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
      const std::string request = connection.ReadRequest();
      const std::string okHead = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
      if (connection.Index() == 0) {
        connection.Send(okHead + content.substr(0, 40000));  // then the connection is cut
        return;
      }
      const size_t at = request.find("\r\nRange: bytes=");
      rangeAsked = at == std::string::npos ? "" : request.substr(at + 15, request.find("\r\n", at + 2) - at - 15);
      if (!honoursRange) {
        connection.Send(okHead + content);
        return;
      }
      connection.Send(
          "HTTP/1.0 206 Partial Content\r\nContent-Length: 60000\r\nContent-Range: bytes 40000-99999/100000"
          "\r\n\r\n" +
          content.substr(40000));
    }));
    THTTPClient client;
    client.SetURL(server.Url("/cut.bin"));
    const TOutcome outcome = Fetch(client);
    EXPECT_EQ(rangeAsked, "40000-");
    if (honoursRange) {
      EXPECT_EQ(outcome.done, kDoneComplete);
      EXPECT_TRUE(outcome.body == content);
      EXPECT_EQ(outcome.results.back(), "Download complete.");
    } else {
      EXPECT_EQ(outcome.done, kDoneClosed);
      EXPECT_EQ(outcome.body.size(), 40000u);
      EXPECT_EQ(outcome.results.back(), "Reget is not supported.");
    }
    EXPECT_EQ(outcome.doneCalls, 1);
  }
}

TEST_F(HttpTransferTest, BreaksInARowSpendTheReconnectBudget) {
  vt::testing::TScriptedServer server;
  ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
    connection.ReadRequest();
    if (connection.Index() == 0) {
      connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'a'));
    } else {
      connection.Send("HTTP/1.0 206 Partial Content\r\nContent-Length: 5\r\n\r\nbbbbb");  // 5 bytes: no refill
    }
  }));
  const int32_t saved = ClientSettings().MaxReconnects;
  ClientSettings().MaxReconnects = 10;
  THTTPClient client;
  client.SetURL(server.Url("/breaking"));
  const TOutcome outcome = Fetch(client);
  ClientSettings().MaxReconnects = saved;
  EXPECT_EQ(outcome.done, kDoneClosed);
  EXPECT_EQ(outcome.doneCalls, 1);
  EXPECT_EQ(server.Accepted(), 10);  // the first connection and nine resumes
  EXPECT_EQ(outcome.body, std::string(100, 'a') + std::string(45, 'b'));
}

TEST_F(HttpTransferTest, OddRepliesAndAHeaderWithoutEnd) {
  struct {
    const char* name;
    std::string reply;
    std::string body;
    int32_t status;
    int32_t done;
  } cases[] = {
      {"no header at all", "<html>just a page</html>", "<html>just a page</html>", 200, kDoneClosed},
      {"icy reply", "ICY 200 OK\r\nicy-name: radio\r\n\r\nMP3DATA", "MP3DATA", 200, kDoneClosed},
      {"surplus beyond the length", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n12345678", "1234", 200, kDoneComplete},
      {"empty body", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", "", 200, kDoneComplete},
      {"ultravox frames",
       "HTTP/1.0 200 OK\r\nContent-Type: misc/ultravox\r\n\r\n" + std::string("Z\0\x70\x01\0\x03", 6) + "abc" +
           std::string("Z\0\x20\x01\0\x02", 6) + "xy",
       "abc", 200, kDoneClosed},
      {"endless header", "HTTP/1.0 200 OK\r\n" + std::string(70000, 'h'), "", 200, kDoneNoConnection},
  };
  for (const auto& c : cases) {
    vt::testing::TScriptedServer server;
    ASSERT_TRUE(server.Start([&](vt::testing::TScriptedConnection& connection) {
      connection.ReadRequest();
      connection.Send(c.reply);
    }));
    THTTPClient client;
    client.SetURL(server.Url("/odd"));
    const TOutcome outcome = Fetch(client);
    EXPECT_EQ(outcome.body, c.body) << c.name;
    EXPECT_EQ(outcome.done, c.done) << c.name;
    EXPECT_EQ(outcome.doneCalls, 1) << c.name;
    if (c.done != kDoneNoConnection) {
      EXPECT_EQ(outcome.status, c.status) << c.name;
    } else {
      EXPECT_EQ(outcome.results, std::vector<std::string>{"Response header too large."}) << c.name;
    }
  }
}

TEST_F(HttpTransferTest, StartsThatDoNotHappenRaiseNothing) {
  const TProtocolHandler saved = SetProtocolHandler(kWinInetEntry, {});
  THTTPClient client;
  client.SetURL("http://127.0.0.1:1/x");
  TOutcome outcome = Fetch(client, [](THTTPClient& c) { c.RangeStart = 100, c.RangeEnd = 50; });
  EXPECT_EQ(outcome.doneCalls, 0);
  EXPECT_TRUE(outcome.lines.empty());
  EXPECT_FALSE(client.Active);

  outcome = Fetch(client, [](THTTPClient& c) { c.RangeStart = c.RangeEnd = 0, c.UseWinInet = true; });
  EXPECT_EQ(outcome.doneCalls, 0);
  EXPECT_EQ(outcome.lines, std::vector<std::string>{"0:MS Internet Explorer is required for HTTPS support."});
  EXPECT_FALSE(client.Active);
  SetProtocolHandler(kWinInetEntry, saved);
}

TEST_F(HttpTransferTest, StartDelaySilenceAndAClosedPort) {
  WriteFile("www/a.txt", "delayed");
  ASSERT_TRUE(nginx_.Start(Path("www")));
  THTTPClient client;
  client.SetURL(nginx_.Url("/a.txt"));
  int delayEvents = 0;
  TOutcome outcome = Fetch(client, [&](THTTPClient& c) {
    c.StartDelay = 2500;
    c.OnDelayElapsed = [&](THTTPClient&, bool&, bool&) { ++delayEvents; };
  });
  const std::string delayLine = " seconds before " + nginx_.Url("/a.txt") + ".";
  std::vector<std::string> delays;
  for (const auto& line : outcome.lines) {
    if (line.rfind("10:", 0) == 0) delays.push_back(line);
  }
  EXPECT_EQ(delays,
            (std::vector<std::string>{"10:Delay 2" + delayLine, "10:Delay 1" + delayLine, "10:Delay 0" + delayLine}));
  EXPECT_EQ(delayEvents, 1);
  EXPECT_EQ(outcome.body, "delayed");
  EXPECT_EQ(outcome.done, kDoneComplete);

  vt::testing::TScriptedServer silent;
  ASSERT_TRUE(silent.Start([](vt::testing::TScriptedConnection& connection) { connection.WaitForClose(); }));
  THTTPClient quiet;
  quiet.SetURL(silent.Url("/silent"));
  outcome = Fetch(quiet, [](THTTPClient& c) { c.TimeOut = 300; });
  EXPECT_EQ(outcome.done, kDoneTimedOut);
  EXPECT_EQ(outcome.results, std::vector<std::string>{"Connection Timed out."});

  const int closedPort = vt::testing::FreeLoopbackPort();
  THTTPClient refused;
  refused.SetURL("http://127.0.0.1:" + std::to_string(closedPort) + "/x");
  outcome = Fetch(refused);
  EXPECT_EQ(outcome.done, kDoneNoConnection);
  EXPECT_TRUE(HasLine(outcome, "0:Connection to host 127.0.0.1 failed  .")) << ::testing::PrintToString(outcome.lines);
  EXPECT_EQ(refused.LastError, 2);
}

}  // namespace
}  // namespace vt::net
