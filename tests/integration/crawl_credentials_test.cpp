// Credentials and cookies of a project go to its start host only: a
// redirect to another host takes neither along.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/model/project.h"
#include "engine/project/settings_text.h"
#include "tests/integration/crawl_test_support.h"
#include "tests/support/scripted_server.h"

namespace vt::testing {
namespace {

// A server that logs every request head and answers by path: "/site/go.jpg"
// redirects to `redirectTo`, anything else asks for Basic credentials until
// it gets some (when `askLogin`), then sends a small picture.
class TLoggingServer {
 public:
  bool Start(bool askLogin) {
    return server_.Start([this, askLogin](TScriptedConnection& connection) {
      const std::string request = connection.ReadRequest();
      if (request.empty()) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      const std::string path = request.substr(4, request.find(' ', 4) - 4);
      if (path == "/site/go.jpg") {
        connection.Send("HTTP/1.0 302 Found\r\nLocation: " + redirectTo + "\r\nContent-Length: 0\r\n\r\n");
      } else if (askLogin && !Contains(request, "Authorization: Basic ")) {
        connection.Send(
            "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"pics\"\r\nContent-Length: 0\r\n\r\n");
      } else {
        const std::string body("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
        connection.Send("HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
      }
    });
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::string Url(const std::string& path) const { return server_.Url(path); }
  int Port() const { return server_.Port(); }
  static bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  std::string redirectTo;

 private:
  TScriptedServer server_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

using CrawlCredentialsTest = CrawlTest;

TEST_F(CrawlCredentialsTest, LoginAndCookieReachTheStartHostButNoHostARedirectLeadsTo) {
  TLoggingServer other;
  ASSERT_TRUE(other.Start(false));
  TLoggingServer start;
  // Another host name for the same loopback address: cookies know hosts,
  // not ports, so a second port of 127.0.0.1 would be the same host to them.
  start.redirectTo = "http://localhost:" + std::to_string(other.Port()) + "/site/moved.gif";
  ASSERT_TRUE(start.Start(true));

  engine::TDClass project;
  project.ResetDefaults();
  project.Caption = "Login";
  project.User = "ann";
  project.Psw = "secret";
  WriteFile("login.txt", engine::SaveObjectToText(project));
  const TCrawlOutcome outcome =
      Crawl({"--project", Path("login.txt"), "--option", "cookie=session=abc123", "--option",
             "additional=donotparsefiles", start.Url("/site/a.gif"), start.Url("/site/go.jpg")});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;

  // "ann:secret" in Base64.
  const std::string login = "Authorization: Basic YW5uOnNlY3JldA==";
  bool loggedIn = false, cookieSent = false;
  for (const std::string& request : start.Requests()) {
    loggedIn = loggedIn || TLoggingServer::Contains(request, login);
    cookieSent = cookieSent || TLoggingServer::Contains(request, "session=abc123");
  }
  EXPECT_TRUE(loggedIn);
  EXPECT_TRUE(cookieSent);
  const std::vector<std::string> elsewhere = other.Requests();
  ASSERT_FALSE(elsewhere.empty()) << "the redirect was not followed";
  for (const std::string& request : elsewhere) {
    EXPECT_FALSE(TLoggingServer::Contains(request, "Authorization:")) << request;
    EXPECT_FALSE(TLoggingServer::Contains(request, "session=abc123")) << request;
  }
  EXPECT_EQ(Statistic(outcome.out, "Files saved"), 2) << outcome.out;
}

}  // namespace
}  // namespace vt::testing
