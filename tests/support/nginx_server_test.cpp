#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace vt::testing {
namespace {

// A plain blocking socket client: sends `request` and reads until the server closes.
std::string Exchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

class NginxServerTest : public TempFolderTest {};

TEST_F(NginxServerTest, ServesAFileOnLoopback) {
  std::string body;
  for (int i = 0; i < 10000; ++i) body += static_cast<char>('a' + i % 26);
  WriteFile("www/file.bin", body);

  TNginxServer nginx;
  ASSERT_TRUE(nginx.Start(Path("www")));
  const std::string reply = Exchange(nginx.Port(), "GET /file.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
  const auto split = reply.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  EXPECT_EQ(reply.substr(split + 4), body);

  nginx.Stop();
  EXPECT_FALSE(LoopbackPortAnswers(nginx.Port()));
}

}  // namespace
}  // namespace vt::testing
