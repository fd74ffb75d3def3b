#include "tests/support/nginx_server.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/loopback_client.h"
#include "tests/support/real_server.h"
#include "tests/support/temp_folder.h"

namespace vt::testing {
namespace {

class NginxServerTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    for (int i = 0; i < 10000; ++i) body_ += static_cast<char>('a' + i % 26);
    WriteFile("www/file.bin", body_);
  }

  std::string body_;
};

TEST_F(NginxServerTest, ServesAFileOnLoopback) {
  TNginxServer nginx;
  ASSERT_TRUE(nginx.Start(Path("www")));
  TLoopbackClient client;
  ASSERT_TRUE(client.Connect(nginx.Port()));
  ASSERT_TRUE(client.Send("GET /file.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string reply = client.ReadAll();
  ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
  EXPECT_EQ(HttpBodyOf(reply), body_);

  nginx.Stop();
  EXPECT_FALSE(LoopbackPortAnswers(nginx.Port()));
}

// openssl s_client sends `request` and returns what it printed (session details and the reply).
bool TlsExchange(int port, const std::vector<std::string>& options, const std::string& request, std::string* out) {
  const std::string openssl = RequireProgram("openssl");
  std::vector<std::string> argv = {openssl,
                                   "s_client",
                                   "-connect",
                                   "127.0.0.1:" + std::to_string(port),
                                   "-servername",
                                   "localhost",
                                   "-verify_return_error",
                                   "-ign_eof"};
  argv.insert(argv.end(), options.begin(), options.end());
  return !openssl.empty() && RunProgram(argv, request, out);
}

TEST_F(NginxServerTest, TlsWithCertificatesMadeAtStart) {
  TNginxServer nginx;
  ASSERT_TRUE(nginx.StartTls(Path("www"), "", true));
  EXPECT_EQ(nginx.Url("/x"), "https://127.0.0.1:" + std::to_string(nginx.Port()) + "/x");
  const TTestCertificates& certs = nginx.Certificates();
  const std::vector<std::string> trusting = {"-CAfile", certs.CaFile()};

  // The certificate holds for both names a client may use.
  const std::pair<const char*, const char*> names[] = {{"-verify_ip", "127.0.0.1"}, {"-verify_hostname", "localhost"}};
  for (const auto& [check, name] : names) {
    SCOPED_TRACE(name);
    std::string out;
    std::vector<std::string> options = trusting;
    options.insert(options.end(), {check, name});
    ASSERT_TRUE(TlsExchange(nginx.Port(), options, "GET /file.bin HTTP/1.0\r\n\r\n", &out)) << out;
    EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
    EXPECT_NE(out.find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_NE(out.find(body_), std::string::npos);
  }

  // A client that does not trust the test authority refuses the server.
  std::string untrusted;
  EXPECT_FALSE(TlsExchange(nginx.Port(), {}, "GET /file.bin HTTP/1.0\r\n\r\n", &untrusted));
  EXPECT_EQ(untrusted.find(body_), std::string::npos);

  // The server asks for a client certificate but takes connections without one.
  const std::string ask = "GET " + std::string(TNginxServer::kClientCertificatePath) + " HTTP/1.0\r\n\r\n";
  std::string without;
  ASSERT_TRUE(TlsExchange(nginx.Port(), trusting, ask, &without)) << without;
  EXPECT_NE(without.find("\r\n\r\nNONE \n"), std::string::npos) << without;
  std::string with;
  std::vector<std::string> withCert = trusting;
  withCert.insert(withCert.end(), {"-cert", certs.ClientCertFile(), "-key", certs.ClientKeyFile()});
  ASSERT_TRUE(TlsExchange(nginx.Port(), withCert, ask, &with)) << with;
  EXPECT_NE(with.find("CN=vistrel-test-client\n"), std::string::npos) << with;
}

}  // namespace
}  // namespace vt::testing
