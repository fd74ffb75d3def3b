#include "net/ftp/ftp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "net/client/client_test_support.h"
#include "net/client/http_client.h"
#include "net/client/http_protocol.h"
#include "net/ftp/ftp_replies.h"
#include "platform/message_loop.h"
#include "tests/support/scripted_server.h"
#include "tests/support/socks_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/suite_shared.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tinyproxy_server.h"
#include "tests/support/vsftpd_server.h"

namespace vt::net {
namespace {

using testing::Logged;
using testing::PumpUntil;
using testing::Record;
using testing::TTransfer;

// Runs one transfer of `url` to its end.
TTransfer Fetch(THTTPClient& client, const std::string& url) {
  TTransfer transfer;
  Record(client, transfer);
  client.SetURL(url);
  EXPECT_TRUE(client.Start());
  EXPECT_TRUE(PumpUntil([&] { return transfer.doneCalls > 0; })) << url;
  platform::ProcessMessages();
  return transfer;
}

std::string Pattern(size_t size) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return text;
}

class FtpClientTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    saved_ = SetProtocolHandler(kProtocolFtp, FtpProtocolHandler());
    body_ = Pattern(300000);
  }
  void TearDown() override {
    SetProtocolHandler(kProtocolFtp, saved_);
    TempFolderTest::TearDown();
  }
  static void TearDownTestSuite() {
    squid_.Reset();
    site_.Reset();
  }

  // The suite's folder, served read-only by one anonymous vsftpd for every
  // test; a server with a named user is the test's own. A test that needs a
  // file of its own writes it with WriteServed, under a path of its own.
  bool StartServer(const std::string& user = "", const std::string& password = "") {
    TSite* site = site_.Get([](TSite& fresh) {
      const vt::testing::TTempFolder& ftp = fresh.folder;
      return ftp.WriteFile("pub/file.bin", Pattern(300000)) && ftp.WriteFile("pub/small.txt", "hello ftp\n") &&
             ftp.WriteFile("pub/sub dir/inner.txt", "x") && fresh.vsftpd.Start(ftp.Root());
    });
    if (site == nullptr) return false;
    served_ = &site->folder;
    if (user.empty()) {
      server_ = &site->vsftpd;
      return true;
    }
    server_ = &named_;
    return named_.Start(site->folder.Root(), user, password);
  }
  bool WriteServed(const std::string& relative, const std::string& content) const {
    return served_->WriteFile(relative, content);
  }
  // One squid for the suite's proxy tests.
  static vt::testing::TSquidServer* Squid() {
    return squid_.Get([](vt::testing::TSquidServer& fresh) { return fresh.Start(); });
  }

  struct TSite {
    vt::testing::TTempFolder folder;
    vt::testing::TVsftpdServer vsftpd;
  };
  static inline vt::testing::TSuiteShared<TSite> site_;
  static inline vt::testing::TSuiteShared<vt::testing::TSquidServer> squid_;
  TProtocolHandler saved_;
  std::string body_;
  const vt::testing::TTempFolder* served_ = nullptr;
  vt::testing::TVsftpdServer named_;
  vt::testing::TVsftpdServer* server_ = nullptr;
};

TEST_F(FtpClientTest, PassiveAndActiveDownloadsLearnTheLengthFromTheListing) {
  ASSERT_TRUE(StartServer());
  for (const bool passive : {true, false}) {
    THTTPClient client;
    client.PassiveFTP = passive;
    const TTransfer transfer = Fetch(client, server_->Url("/pub/file.bin"));
    EXPECT_EQ(transfer.done, kDoneComplete) << passive;
    EXPECT_TRUE(transfer.bytes == body_) << passive << " got " << transfer.bytes.size();
    ASSERT_EQ(transfer.headers.size(), 1u);
    EXPECT_EQ(transfer.headers[0].substr(0, 17), "HTTP/1.0 200 OK\r\n");
    EXPECT_NE(transfer.headers[0].find("Content-Length: 300000\r\n"), std::string::npos);
    EXPECT_NE(transfer.headers[0].find("Content-type: application/ftp-data\r\n"), std::string::npos);
    EXPECT_NE(transfer.headers[0].find("Last-Modified: Mon, "), std::string::npos);
    EXPECT_TRUE(Logged(transfer, "LIST file.bin"));
    EXPECT_TRUE(Logged(transfer, "Length=300000."));
    EXPECT_TRUE(Logged(transfer, passive ? "PASV" : "PORT 127,0,0,1,"));
    EXPECT_EQ(client.Socket, -1);
  }
}

TEST_F(FtpClientTest, StartDelayIsWaitedOutFirst) {
  ASSERT_TRUE(StartServer());
  THTTPClient client;
  client.PassiveFTP = true;
  client.StartDelay = 1500;
  const TTransfer transfer = Fetch(client, server_->Url("/pub/small.txt"));
  EXPECT_EQ(transfer.done, kDoneComplete);
  EXPECT_EQ(transfer.bytes, "hello ftp\n");
  const std::string delayLine = " seconds before " + server_->Url("/pub/small.txt") + ".";
  ASSERT_GE(transfer.log.size(), 2u);
  EXPECT_EQ(transfer.log[0], "Delay 1" + delayLine);
  EXPECT_EQ(transfer.log[1], "Delay 0" + delayLine);
}

TEST_F(FtpClientTest, DirectoryUrlGivesAnHtmlListing) {
  ASSERT_TRUE(StartServer());
  THTTPClient client;
  client.PassiveFTP = true;
  const TTransfer transfer = Fetch(client, server_->Url("/pub/"));
  EXPECT_EQ(transfer.done, kDoneClosed);
  ASSERT_EQ(transfer.headers.size(), 1u);
  EXPECT_EQ(transfer.headers[0], "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n");
  EXPECT_EQ(transfer.bytes.rfind("<HTML><PRE>\r\n", 0), 0u) << transfer.bytes;
  EXPECT_NE(transfer.bytes.find("<a href=\"file.bin\">file.bin</a>"), std::string::npos) << transfer.bytes;
  EXPECT_NE(transfer.bytes.find("<a href=\"sub dir/\">sub dir</a>"), std::string::npos) << transfer.bytes;
}

TEST_F(FtpClientTest, FailuresBecomeHttpStatuses) {
  ASSERT_TRUE(StartServer("tester", "right"));
  {
    THTTPClient client;
    client.PassiveFTP = true;
    const TTransfer transfer = Fetch(client, server_->Url("/pub/missing.bin"));
    EXPECT_EQ(transfer.done, kDoneComplete);
    ASSERT_FALSE(transfer.headers.empty());
    EXPECT_EQ(transfer.headers.back(), "HTTP/1.0 404 Not Found\r\n\r\n");
    EXPECT_EQ(client.StatusCode, 404);
  }
  {
    THTTPClient client;
    client.PassiveFTP = true;
    const std::string url = "ftp://tester:wrong@127.0.0.1:" + std::to_string(server_->Port()) + "/pub/small.txt";
    const TTransfer transfer = Fetch(client, url);
    EXPECT_EQ(transfer.done, kDoneComplete);
    ASSERT_FALSE(transfer.headers.empty());
    EXPECT_EQ(transfer.headers.back(),
              "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"FTP 127.0.0.1\"\r\n\r\n");
    EXPECT_TRUE(Logged(transfer, "PASS ****"));
    EXPECT_FALSE(Logged(transfer, "wrong"));
  }
  {
    THTTPClient client;
    client.PassiveFTP = true;
    const std::string url = "ftp://tester:right@127.0.0.1:" + std::to_string(server_->Port()) + "/pub/small.txt";
    const TTransfer transfer = Fetch(client, url);
    EXPECT_EQ(transfer.done, kDoneComplete);
    EXPECT_EQ(transfer.bytes, "hello ftp\n");
  }
}

// A range ends with ABOR on a kept connection. The owner starts the next
// transfer from the done event; it goes out on the same connection once the
// aborted transfer's final replies are in.
TEST_F(FtpClientTest, RangeOnAKeptAliveConnectionThenReuse) {
  // Larger than the socket buffers, so the server is still sending when the
  // range is complete.
  const std::string large = body_ + std::string(32 << 20, 'L');
  ASSERT_TRUE(StartServer());
  ASSERT_TRUE(WriteServed("range/large.bin", large));
  ASSERT_TRUE(WriteServed("range/small.txt", "hello ftp\n"));
  THTTPClient client;
  client.PassiveFTP = true;
  client.KeepFTPAlive = true;
  client.RangeStart = 0;
  client.RangeEnd = 99;
  TTransfer first, second;
  Record(client, first);
  bool keptAtDone = false;
  client.OnDone = [&](THTTPClient& sender, int32_t code, uint8_t) {
    first.done = code;
    ++first.doneCalls;
    keptAtDone = sender.FtpKeptAlive;
    Record(sender, second);
    sender.RangeEnd = 0;
    sender.SetURL(server_->Url("/range/small.txt"));
    EXPECT_TRUE(sender.Start());
  };
  client.SetURL(server_->Url("/range/large.bin"));
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(PumpUntil([&] { return second.doneCalls > 0; }));
  EXPECT_EQ(first.done, kDoneComplete);
  EXPECT_TRUE(first.bytes == body_.substr(0, 100));
  ASSERT_EQ(first.headers.size(), 1u);
  EXPECT_NE(first.headers[0].find("HTTP/1.0 206 OK\r\n"), std::string::npos);
  EXPECT_NE(first.headers[0].find("Content-Range: bytes 0-99/" + std::to_string(large.size()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(first.headers[0].find("Content-Length: 100\r\n"), std::string::npos);
  EXPECT_TRUE(Logged(first, "ABOR"));
  EXPECT_TRUE(keptAtDone);

  EXPECT_EQ(second.done, kDoneComplete);
  EXPECT_EQ(second.bytes, "hello ftp\n");
  EXPECT_FALSE(Logged(second, "USER "));
  EXPECT_FALSE(Logged(second, "Connecting to host"));
}

// The data connection breaks after the first block: the client connects
// again and goes on from where it was with REST.
TEST_F(FtpClientTest, CutConnectionResumesWithRest) {
  ASSERT_TRUE(StartServer());
  THTTPClient client;
  client.PassiveFTP = true;
  TTransfer transfer;
  Record(client, transfer);
  bool cut = false;
  client.OnData = [&](THTTPClient& sender, const char* buffer, bool&, int32_t count) {
    transfer.bytes.append(buffer, count);
    if (!cut) {
      cut = true;
      shutdown(sender.DataSocket, SHUT_RDWR);
    }
  };
  client.SetURL(server_->Url("/pub/file.bin"));
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(PumpUntil([&] { return transfer.doneCalls > 0; }));
  EXPECT_EQ(transfer.done, kDoneComplete);
  EXPECT_TRUE(transfer.bytes == body_) << transfer.bytes.size();
  ASSERT_EQ(transfer.headers.size(), 2u);
  EXPECT_TRUE(Logged(transfer, "REST "));
  EXPECT_NE(transfer.headers[1].find("HTTP/1.0 206 OK\r\n"), std::string::npos);
  EXPECT_NE(transfer.headers[1].find("-299999/300000\r\n"), std::string::npos);
}

// --- a scripted server for replies vsftpd does not give -----------------------

// A small FTP server: greets, answers each command from `replies` (a
// command's first word, or the whole line), and for PASV opens a data port on
// 127.0.0.1 whose reply names `pasvAddress`; LIST and RETR send `data` there.
struct TFakeFtp {
  std::map<std::string, std::string> replies;
  std::string greeting = "220 fake\r\n";
  std::string pasvAddress = "127,0,0,1";
  std::string data;
  std::string transferReply = "150 Opening data connection.\r\n";
  std::mutex lock;
  std::vector<std::string> commands;

  void Serve(vt::testing::TScriptedConnection& connection) {
    if (!connection.Send(greeting)) return;
    int dataListener = -1;
    for (;;) {
      std::string line = connection.ReadLine();
      if (line.empty()) break;
      line.resize(line.size() - 2);
      {
        std::lock_guard guard(lock);
        commands.push_back(line);
      }
      const std::string verb = line.substr(0, line.find(' '));
      if (verb == "PASV" && replies.count("PASV") == 0) {
        dataListener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(dataListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(dataListener, 1);
        getsockname(dataListener, reinterpret_cast<sockaddr*>(&address), &length);
        const int port = ntohs(address.sin_port);
        connection.Send("227 Entering Passive Mode (" + pasvAddress + "," + std::to_string(port / 256) + "," +
                        std::to_string(port % 256) + ").\r\n");
        continue;
      }
      auto reply = replies.find(line);
      if (reply == replies.end()) reply = replies.find(verb);
      if ((verb == "LIST" || verb == "RETR") && reply == replies.end()) {
        connection.Send(transferReply);
        const int dataSocket = accept(dataListener, nullptr, nullptr);
        if (dataSocket >= 0) {
          (void)!write(dataSocket, data.data(), data.size());
          close(dataSocket);
        }
        close(dataListener);
        dataListener = -1;
        connection.Send("226 Done.\r\n");
        continue;
      }
      if (!connection.Send(reply != replies.end() ? reply->second : "200 OK\r\n")) break;
    }
    if (dataListener >= 0) close(dataListener);
  }
  bool Saw(const std::string& command) {
    std::lock_guard guard(lock);
    return std::find(commands.begin(), commands.end(), command) != commands.end();
  }
};

class FtpScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = SetProtocolHandler(kProtocolFtp, FtpProtocolHandler()); }
  void TearDown() override {
    server_.Stop();
    SetProtocolHandler(kProtocolFtp, saved_);
  }
  bool Start() {
    return server_.Start([this](vt::testing::TScriptedConnection& connection) { fake_.Serve(connection); });
  }
  std::string Url(const std::string& path) const { return "ftp://127.0.0.1:" + std::to_string(server_.Port()) + path; }

  TProtocolHandler saved_;
  TFakeFtp fake_;
  vt::testing::TScriptedServer server_;
};

// A PASV reply naming another host still connects to the control peer. The
// named host is another loopback address, where nothing listens: a client
// that followed the reply fails here without sending anything off this machine.
TEST_F(FtpScriptedTest, PassiveAddressOfTheReplyIsIgnored) {
  fake_.pasvAddress = "127,0,0,2";
  fake_.replies["SIZE"] = "213 4\r\n";
  fake_.data = "-rw-r--r-- 1 ftp ftp 4 Jan 01 2000 a.bin\r\n";
  ASSERT_TRUE(Start());
  THTTPClient client;
  client.PassiveFTP = true;
  const TTransfer transfer = Fetch(client, Url("/a.bin"));
  EXPECT_EQ(transfer.done, kDoneComplete);
  EXPECT_EQ(transfer.bytes, fake_.data.substr(0, 4));
}

// Odd replies: a greeting cut into pieces, a one-time-password challenge,
// a DOS listing, and a 150 naming the byte count with the 226 in one read.
TEST_F(FtpScriptedTest, OddRepliesOfRealServers) {
  const std::string challenge = "331 Response to otp-md5 1 TeSt ext required\r\n";
  const std::string answer = "PASS " + OneTimePassword(challenge, "secret");
  fake_.greeting = "come\r\n220 ready\r\n";
  fake_.replies["USER joe"] = challenge;
  fake_.replies[answer] = "230 Logged in.\r\n";
  fake_.replies["PASS"] = "530 Login incorrect.\r\n";
  fake_.data = "01-31-03  10:15AM                 5 b.bin\r\n";
  ASSERT_TRUE(server_.Start([this](vt::testing::TScriptedConnection& connection) {
    connection.SendInPieces("220-Wel", {3});
    fake_.Serve(connection);
  }));
  THTTPClient client;
  client.PassiveFTP = true;
  const TTransfer transfer =
      Fetch(client, "ftp://joe:secret@127.0.0.1:" + std::to_string(server_.Port()) + "/pub/b.bin");
  EXPECT_TRUE(fake_.Saw(answer));
  EXPECT_TRUE(fake_.Saw("LIST b.bin"));
  EXPECT_TRUE(Logged(transfer, "Length=5."));
  EXPECT_EQ(transfer.done, kDoneComplete);
  EXPECT_EQ(transfer.bytes, fake_.data.substr(0, 5));
}

TEST_F(FtpScriptedTest, NotFoundPhrasesAndRefusedPassiveMode) {
  fake_.replies["LIST a.bin"] = "550 a.bin: No such file or directory.\r\n";
  fake_.replies["SIZE"] = "550 a.bin: No such file or directory.\r\n";
  fake_.replies["RETR a.bin"] = "550 a.bin: No such file or directory.\r\n";
  fake_.replies["PASV"] = "502 Command not implemented.\r\n";
  ASSERT_TRUE(Start());
  THTTPClient client;
  client.PassiveFTP = true;
  const TTransfer transfer = Fetch(client, Url("/a.bin"));
  EXPECT_TRUE(Logged(transfer, "Passive mode failed. Trying active mode."));
  EXPECT_EQ(transfer.done, kDoneComplete);
  EXPECT_EQ(client.StatusCode, 404);
}

// --- through proxies ----------------------------------------------------------

TEST_F(FtpClientTest, ThroughSocksAndConnectProxies) {
  ASSERT_TRUE(StartServer());
  vt::testing::TSocksServer dante, microsocks;
  vt::testing::TTinyproxyServer tinyproxy;
  ASSERT_TRUE(dante.Start());
  ASSERT_TRUE(microsocks.StartWithPassword("proxyuser", "proxypass"));
  ASSERT_TRUE(tinyproxy.Start());
  vt::testing::TSquidServer* squid = Squid();
  ASSERT_NE(squid, nullptr);
  struct TCase {
    const char* name;
    int32_t kind;
    int port;
    const char* user;
  };
  const TCase cases[] = {
      {"socks4", kProxySocks4, dante.Port(), ""},
      {"socks5", kProxySocks5, dante.Port(), ""},
      {"socks5 with password", kProxySocks5, microsocks.Port(), "proxyuser"},
      {"connect (tinyproxy)", kProxyConnect, tinyproxy.Port(), ""},
      {"connect (squid)", kProxyConnect, squid->Port(), ""},
  };
  for (const TCase& c : cases) {
    THTTPClient client;
    client.PassiveFTP = true;
    client.ProxyKind = c.kind;
    client.ProxyHost = "127.0.0.1";
    client.ProxyPort = c.port;
    client.ProxyUser = c.user;
    client.ProxyPassword = *c.user ? "proxypass" : "";
    const TTransfer file = Fetch(client, server_->Url("/pub/file.bin"));
    EXPECT_EQ(file.done, kDoneComplete) << c.name;
    EXPECT_TRUE(file.bytes == body_) << c.name << " got " << file.bytes.size();
    EXPECT_TRUE(Logged(file, "Proxy server connected. Waiting for reply.")) << c.name;
    const TTransfer listing = Fetch(client, server_->Url("/pub/"));
    EXPECT_NE(listing.bytes.find("<a href=\"small.txt\">small.txt</a>"), std::string::npos) << c.name;
  }
}

// An HTTP proxy fetches the FTP URL itself, as an ordinary proxy request.
TEST_F(FtpClientTest, ThroughAnHttpProxy) {
  ASSERT_TRUE(StartServer());
  vt::testing::TSquidServer* squid = Squid();
  ASSERT_NE(squid, nullptr);
  const TProtocolHandler savedHttp = SetProtocolHandler(kProtocolHttp, {});
  InstallHttpProtocol();
  THTTPClient client;
  client.ProxyKind = kProxyHttp;
  client.ProxyHost = "127.0.0.1";
  client.ProxyPort = squid->Port();
  const TTransfer transfer = Fetch(client, server_->Url("/pub/file.bin"));
  SetProtocolHandler(kProtocolHttp, savedHttp);
  EXPECT_TRUE(transfer.bytes == body_) << transfer.bytes.size();
  EXPECT_EQ(client.StatusCode, 200);
}

TEST_F(FtpScriptedTest, RefusedConnectGivesA500) {
  ASSERT_TRUE(server_.Start([](vt::testing::TScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 403 Forbidden\r\n\r\n");
    connection.WaitForClose();
  }));
  THTTPClient client;
  client.PassiveFTP = true;
  client.ProxyKind = kProxyConnect;
  client.ProxyHost = "127.0.0.1";
  client.ProxyPort = server_.Port();
  const TTransfer transfer = Fetch(client, "ftp://127.0.0.1:1/a.bin");
  EXPECT_EQ(transfer.done, kDoneComplete);
  ASSERT_FALSE(transfer.headers.empty());
  EXPECT_EQ(transfer.headers.back(), "HTTP/1.0 500 Proxy/Gateway error\r\n\r\n");
}

}  // namespace
}  // namespace vt::net
