/*
 * Runs real nginx servers and talks to them over plain sockets and through openssl s_client. The
 * fixture writes one file of known content, and each test fetches it to prove that the intended
 * server answered. One test checks a plain start and stop, one the retry after a port clash, and
 * one the certificates, both the server's and the client's.
 */
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // The letters repeat every 26 bytes and end in 'p' (9999 % 26 = 15), so a lost or shifted
    // piece of the body shows up in a comparison.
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
  // An HTTP/1.0 request without keep-alive makes nginx close after the reply. ReadAll depends on
  // that close to know where the reply ends.
  ASSERT_TRUE(client.Send("GET /file.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string reply = client.ReadAll();
  ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
  EXPECT_EQ(HttpBodyOf(reply), body_);

  nginx.Stop();
  EXPECT_FALSE(LoopbackPortAnswers(nginx.Port()));
}

// A test running beside may take the port picked for a server before the
// server binds it; the other program's answers must not pass for our
// server's, and the server is started again on a new port.
TEST_F(NginxServerTest, APortAnotherProgramTookIsLeftForANewOne) {
  // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
  // back. The socket listens but does not accept. The kernel still completes connections from its
  // backlog, so the port looks served to a probe.
  const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(other, 16), 0);
  ASSERT_EQ(getsockname(other, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const int taken = ntohs(addr.sin_port);

  const std::string nginx = RequireProgram("nginx");
  ASSERT_FALSE(nginx.empty());
  TRealServer server;
  int port = 0;
  std::vector<int> tried;
  ASSERT_TRUE(StartOnFreePort(server, port, [&] {
    // The port is captured by reference: the first attempt replaces the picked one with the
    // occupied one, and later attempts keep what StartOnFreePort chose.
    if (tried.empty()) port = taken;
    tried.push_back(port);
    // Attempts get folders of their own, conf1 and conf2, so the logs and pid file of the failed
    // one do not mix with the next.
    const std::string name = "conf" + std::to_string(tried.size());
    const std::string dir = Path(name);
    std::string conf = geteuid() == 0 ? "user root root;\n" : "";
    conf += "daemon off;\npid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log;\nevents {}\nhttp {\n";
    conf += "  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf += "  " + std::string(temp) + "_temp_path " + dir + ";\n";
    }
    conf += "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + Path("www") + "; }\n}\n";
    WriteFile(name + "/nginx.conf", conf);
    const bool started = server.Start({nginx, "-p", dir, "-c", dir + "/nginx.conf"}, dir + "/server.log", port);
    // Attempt 1 fails on the occupied port and must report it as taken; attempt 2 starts and must
    // not.
    EXPECT_EQ(server.PortTaken(), !started && port == taken);
    return started;
  }));
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_NE(port, taken);

  TLoopbackClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send("GET /file.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string reply = client.ReadAll();
  ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
  EXPECT_EQ(HttpBodyOf(reply), body_);
  close(other);
}

// openssl s_client sends `request` and returns what it printed (session details and the reply).
bool TlsExchange(int port, const std::vector<std::string>& options, const std::string& request, std::string* out) {
  // With -verify_return_error a bad certificate ends the handshake instead of just being printed,
  // and -ign_eof keeps s_client reading after its input ends, until the server closes. An empty
  // program path gives false before anything is run.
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
  // Without -CAfile the chain does not lead to a known authority, so the handshake stops before
  // the request is sent.
  EXPECT_FALSE(TlsExchange(nginx.Port(), {}, "GET /file.bin HTTP/1.0\r\n\r\n", &untrusted));
  EXPECT_EQ(untrusted.find(body_), std::string::npos);

  // The server asks for a client certificate but takes connections without one.
  const std::string ask = "GET " + std::string(TNginxServer::kClientCertificatePath) + " HTTP/1.0\r\n\r\n";
  std::string without;
  ASSERT_TRUE(TlsExchange(nginx.Port(), trusting, ask, &without)) << without;
  // The reply line is the verification result, a space and the subject. With an empty subject the
  // space remains, and the blank line before it ties the match to the start of the body.
  EXPECT_NE(without.find("\r\n\r\nNONE \n"), std::string::npos) << without;
  std::string with;
  std::vector<std::string> withCert = trusting;
  withCert.insert(withCert.end(), {"-cert", certs.ClientCertFile(), "-key", certs.ClientKeyFile()});
  ASSERT_TRUE(TlsExchange(nginx.Port(), withCert, ask, &with)) << with;
  EXPECT_NE(with.find("CN=vistrel-test-client\n"), std::string::npos) << with;
}

}  // namespace
}  // namespace vt::testing
