#include "net/client/internet_transfer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "net/client/client_test_support.h"
#include "net/client/http_client.h"
#include "net/client/protocol_table.h"
#include "platform/internet.h"
#include "platform/message_loop.h"
#include "tests/support/nginx_server.h"
#include "tests/support/suite_shared.h"
#include "tests/support/temp_folder.h"

namespace vt::net {
namespace {

using testing::Logged;
using testing::PumpUntil;
using testing::Record;
using testing::TTransfer;

constexpr char kLocations[] =
    "location = /old { return 302 /pub/small.txt; }\n"
    "location = /set { add_header Set-Cookie \"session=abc123; Path=/\"; return 200 \"set\"; }\n"
    "location = /echo { return 200 \"cookie=$http_cookie\"; }\n"
    "location /whole/ { max_ranges 0; }\n";

class InternetTransferTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    savedHttps_ = SetProtocolHandler(kProtocolHttps, {});
    savedEntry_ = SetProtocolHandler(kWinInetEntry, {});
    InstallInternetProtocol();
    savedSettings_ = InternetSettings();
    platform::ClearInternetCookies();
    body_ = Body();
  }
  static void TearDownTestSuite() { site_.Reset(); }
  void TearDown() override {
    // A thread let go by a stopped transfer must be gone before the process
    // ends, or the TLS library's exit clean-up runs under it.
    EXPECT_TRUE(WaitForInternetThreads(60000));
    InternetSettings() = savedSettings_;
    SetProtocolHandler(kProtocolHttps, savedHttps_);
    SetProtocolHandler(kWinInetEntry, savedEntry_);
    TempFolderTest::TearDown();
  }
  static std::string Body() {
    std::string body(200000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 + i / 97);
    return body;
  }
  // The suite's site, served read-only by one TLS server for every test; a
  // server that also asks for a client certificate is the test's own.
  bool StartServer(bool askClientCertificate = false) {
    TSite* site = site_.Get([](TSite& fresh) {
      const vt::testing::TTempFolder& www = fresh.folder;
      return www.WriteFile("pub/big.bin", Body()) && www.WriteFile("pub/small.txt", "small\n") &&
             www.WriteFile("whole/file.txt", "0123456789abcdefghij") && fresh.nginx.StartTls(www.Root(), kLocations);
    });
    if (site == nullptr) return false;
    if (!askClientCertificate) {
      nginx_ = &site->nginx;
      return true;
    }
    nginx_ = &asking_;
    return asking_.StartTls(site->folder.Root(), kLocations, true);
  }
  void Trust() { InternetSettings().CaFile = nginx_->Certificates().CaFile(); }

  TTransfer Fetch(const std::string& path, int64_t rangeStart = 0, const std::string& cookieText = {}) {
    TTransfer transfer;
    THTTPClient client;
    Record(client, transfer);
    client.SetURL(nginx_->Url(path));
    client.RangeStart = rangeStart;
    client.CookieText = cookieText;
    EXPECT_TRUE(client.Start());
    EXPECT_TRUE(PumpUntil([&] { return transfer.doneCalls > 0; })) << path;
    platform::ProcessMessages();
    EXPECT_EQ(transfer.doneCalls, 1);
    return transfer;
  }

  struct TSite {
    vt::testing::TTempFolder folder;
    vt::testing::TNginxServer nginx;
  };
  static inline vt::testing::TSuiteShared<TSite> site_;
  vt::testing::TNginxServer asking_;
  vt::testing::TNginxServer* nginx_ = nullptr;
  TProtocolHandler savedHttps_, savedEntry_;
  TInternetSettings savedSettings_;
  std::string body_;
};

TEST_F(InternetTransferTest, VerifiedDownloadIsByteIdentical) {
  ASSERT_TRUE(StartServer());
  Trust();
  const TTransfer transfer = Fetch("/pub/big.bin");
  EXPECT_EQ(transfer.done, kDoneComplete);
  EXPECT_TRUE(transfer.bytes == body_) << transfer.bytes.size();
  ASSERT_EQ(transfer.headers.size(), 1u);
  EXPECT_EQ(transfer.headers[0].rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(Logged(transfer, "Download complete."));
  EXPECT_FALSE(Logged(transfer, "not verified"));
}

TEST_F(InternetTransferTest, ProxiesOfTheEnvironmentAreNotUsed) {
  // Only the proxy the settings name counts, as on the socket path; one from
  // the environment (here a port where nothing listens) must not reroute.
  ASSERT_TRUE(StartServer());
  Trust();
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) setenv(name, "http://127.0.0.1:1", 1);
  const TTransfer transfer = Fetch("/pub/small.txt");
  for (const char* name : names) unsetenv(name);
  EXPECT_EQ(transfer.done, kDoneComplete);
  EXPECT_EQ(transfer.bytes, "small\n");
}

TEST_F(InternetTransferTest, AbortLetsGoOfTheTransferThread) {
  // Once the owner has its OnDone, the thread's later blocks must not reach
  // it: stopping forgets the thread.
  ASSERT_TRUE(StartServer());
  Trust();
  THTTPClient client;
  int blocks = 0, blocksAfterDone = 0, doneCalls = 0;
  int32_t done = -1;
  client.OnData = [&](THTTPClient& sender, const char*, bool&, int32_t) {
    ++blocks;
    if (doneCalls > 0) ++blocksAfterDone;
    if (blocks == 1) sender.Abort("by owner");
  };
  client.OnDone = [&](THTTPClient&, int32_t code, uint8_t) {
    done = code;
    ++doneCalls;
  };
  client.SetURL(nginx_->Url("/pub/big.bin"));
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(PumpUntil([&] { return doneCalls > 0; }));
  // Time for the thread to send what it would: it reads 1 KB blocks of 200 KB.
  for (int pass = 0; pass < 25; ++pass) platform::TMessageLoop::Current().WaitAndDispatch(20);
  EXPECT_EQ(done, kDoneAborted);
  EXPECT_EQ(doneCalls, 1);
  EXPECT_EQ(blocksAfterDone, 0);
  EXPECT_EQ(blocks, 1);
}

TEST_F(InternetTransferTest, PausedTransferThreadStopsReadingUntilResumed) {
  ASSERT_TRUE(StartServer());
  Trust();
  std::string bytes;
  int done = -1;
  size_t atPause = 0;
  THTTPClient client;
  client.OnData = [&](THTTPClient& sender, const char* buffer, bool&, int32_t count) {
    bytes.append(buffer, count);
    if (atPause == 0) {
      atPause = bytes.size();
      sender.SetPaused(true);
    }
  };
  client.OnDone = [&](THTTPClient&, int32_t code, uint8_t) { done = code; };
  client.SetURL(nginx_->Url("/pub/big.bin"));
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(PumpUntil([&] { return atPause > 0; }));
  for (int pass = 0; pass < 15; ++pass) platform::TMessageLoop::Current().WaitAndDispatch(20);
  // At most the block the thread was reading when the pause came, and one already sent.
  EXPECT_LE(bytes.size(), atPause + 2 * 1024);
  EXPECT_EQ(done, -1);
  client.SetPaused(false);
  ASSERT_TRUE(PumpUntil([&] { return done >= 0; }));
  EXPECT_EQ(done, kDoneComplete);
  EXPECT_TRUE(bytes == body_) << bytes.size();
}

TEST_F(InternetTransferTest, UntrustedCertificateFailsUnlessTheSettingAllowsIt) {
  ASSERT_TRUE(StartServer());
  const TTransfer refused = Fetch("/pub/small.txt");
  EXPECT_EQ(refused.done, kDoneNoConnection);
  EXPECT_TRUE(refused.bytes.empty());
  EXPECT_TRUE(Logged(refused, "Certificate of 127.0.0.1 rejected: "));

  InternetSettings().IgnoreCertificateErrors = true;
  const TTransfer allowed = Fetch("/pub/small.txt");
  EXPECT_EQ(allowed.done, kDoneComplete);
  EXPECT_EQ(allowed.bytes, "small\n");
  EXPECT_TRUE(Logged(allowed, "Certificate of 127.0.0.1 is not verified"));
}

TEST_F(InternetTransferTest, RedirectBecomesASynthesized302) {
  ASSERT_TRUE(StartServer());
  Trust();
  const TTransfer transfer = Fetch("/old");
  EXPECT_EQ(transfer.done, kDoneComplete);
  ASSERT_EQ(transfer.headers.size(), 1u);
  EXPECT_EQ(transfer.headers[0], "HTTP/1.0 302 Moved\r\nLocation: https://127.0.0.1:" + std::to_string(nginx_->Port()) +
                                     "/pub/small.txt\r\n\r\n");
  EXPECT_TRUE(transfer.bytes.empty());
}

TEST_F(InternetTransferTest, ResumeAnsweredWithTheWholeFile) {
  ASSERT_TRUE(StartServer());
  Trust();
  const TTransfer ranged = Fetch("/pub/small.txt", 2);
  EXPECT_EQ(ranged.done, kDoneComplete);
  EXPECT_EQ(ranged.bytes, "all\n");
  const TTransfer whole = Fetch("/whole/file.txt", 5);
  EXPECT_EQ(whole.done, kDoneClosed);
  EXPECT_TRUE(Logged(whole, "Reget is not supported."));
  EXPECT_TRUE(whole.bytes.empty());
}

TEST_F(InternetTransferTest, CookiesAreStoredAndSentBack) {
  ASSERT_TRUE(StartServer());
  Trust();
  Fetch("/set");
  EXPECT_EQ(platform::InternetGetCookie(nginx_->Url("/pub/x")), "session=abc123");
  EXPECT_EQ(Fetch("/echo").bytes, "cookie=session=abc123");

  // Persisted and read back by a fresh store.
  platform::SetInternetCookieFile(Path("cookies.txt"));
  ASSERT_TRUE(platform::SaveInternetCookies());
  platform::ClearInternetCookies();
  EXPECT_EQ(platform::InternetGetCookie(nginx_->Url("/")), "");
  platform::SetInternetCookieFile(Path("cookies.txt"));
  EXPECT_EQ(platform::InternetGetCookie(nginx_->Url("/")), "session=abc123");
  platform::SetInternetCookieFile("");

  // Stored by the socket path's side, sent by the library.
  platform::ClearInternetCookies();
  ASSERT_TRUE(platform::InternetSetCookie(nginx_->Url("/"), "lang=en; path=/"));
  EXPECT_EQ(Fetch("/echo").bytes, "cookie=lang=en");
  EXPECT_TRUE(SetWinInetCookies(true));
  EXPECT_TRUE(ClientSettings().UseWinInetCookies);
  EXPECT_FALSE(SetWinInetCookies(false));
  // A cookie may not claim another domain.
  platform::InternetSetCookie(nginx_->Url("/"), "stolen=1; domain=example.com");
  EXPECT_EQ(platform::InternetGetCookie("https://example.com/"), "");
}

// How many lines of the transfer's log, which shows the request sent line by
// line, start with `name`.
size_t SentLines(const TTransfer& transfer, const std::string& name) {
  size_t count = 0;
  for (const std::string& line : transfer.log) count += line.rfind(name, 0) == 0 ? 1 : 0;
  return count;
}

TEST_F(InternetTransferTest, ARecordsOwnCookieTextIsTheOneCookieLineSent) {
  ASSERT_TRUE(StartServer());
  Trust();
  ASSERT_TRUE(platform::InternetSetCookie(nginx_->Url("/"), "lang=en; path=/"));

  // The record's text stands in for what the store holds, on one line.
  const TTransfer own = Fetch("/echo", 0, "sid=42");
  EXPECT_EQ(own.bytes, "cookie=sid=42");
  EXPECT_EQ(SentLines(own, "Cookie:"), 1u);
  // Without text of its own the request gets the store's cookies.
  const TTransfer stored = Fetch("/echo");
  EXPECT_EQ(stored.bytes, "cookie=lang=en");
  EXPECT_EQ(SentLines(stored, "Cookie:"), 1u);

  // An answer to a request with its own text still sets cookies in the store.
  Fetch("/set", 0, "sid=42");
  const std::string kept = platform::InternetGetCookie(nginx_->Url("/pub/x"));
  EXPECT_NE(kept.find("session=abc123"), std::string::npos) << kept;
  EXPECT_NE(kept.find("lang=en"), std::string::npos) << kept;
}

TEST_F(InternetTransferTest, ClientCertificateOnlyWhenConfigured) {
  ASSERT_TRUE(StartServer(true));
  Trust();
  EXPECT_EQ(Fetch(vt::testing::TNginxServer::kClientCertificatePath).bytes.substr(0, 4), "NONE");
  InternetSettings().ClientCertificate = nginx_->Certificates().ClientCertFile();
  InternetSettings().ClientKey = nginx_->Certificates().ClientKeyFile();
  const std::string answer = Fetch(vt::testing::TNginxServer::kClientCertificatePath).bytes;
  EXPECT_NE(answer.find("CN=vistrel-test-client"), std::string::npos) << answer;
}

}  // namespace
}  // namespace vt::net
