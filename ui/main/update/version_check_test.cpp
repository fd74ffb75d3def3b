// The new-version check against a scripted version server on 127.0.0.1:
// the replies read, the boxes shown and what reaches the browser, failures
// told apart from an up-to-date program, the reply's size limit, the proxy
// the settings name, and a second check while one runs.
#include "ui/main/update/version_check.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/model/params.h"
#include "foundation/ui/ui_strings.h"
#include "net/client/http_client.h"
#include "net/protocols.h"
#include "tests/support/scripted_server.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/desktop/desktop_form.h"
#include "ui/main/settings.h"

namespace vt::ui {
namespace {

using vt::testing::TScriptedConnection;
using vt::testing::TScriptedServer;
using vt::testing::TScriptGate;

// Checks ParseVersionReply without a server. The third column is the build read, and Version and
// URL stay empty unless that build is above the second column: ".718 beta" gives 718, which is
// above 717, so both are filled, while 717 against 717 leaves them empty. With Build=716 before
// Build=900 the first line wins, and 716 is not above 717, so the later lines are not reported
// either.
TEST(VersionReplyTest, BuildVersionAndAddressAreReadAsTheServiceWritesThem) {
  struct TCase {
    std::string Body;
    int32_t ProgramBuild;
    int32_t Build;
    const char* Version;
    const char* URL;
  };
  const TCase cases[] = {
      {"Build=.718 beta\r\nVersion=1.8.718\r\nURL=http://example.test/get\r\n", 717, 718, "1.8.718",
       "http://example.test/get"},
      {"Build=717\r\nVersion=1.8.717\r\nURL=http://example.test/get\r\n", 717, 717, "", ""},
      {"build=718\nversion=v\nurl=http://a/\n", 717, 718, "v", "http://a/"},
      {" Build=718\r\nVersion=v\r\nURL=http://a/\r\n", 717, 0, "", ""},
      {"Build =718\r\n", 717, 0, "", ""},
      {"Build=716\r\nBuild=900\r\nVersion=v\r\nURL=http://a/\r\n", 717, 716, "", ""},
      {"", 717, 0, "", ""},
      {"Build=abc\r\n", 0, 0, "", ""},
      {"Build=99999999999\r\n", 0, 0, "", ""},
      // Lines end in CR alone too; values keep their blanks; only the first
      // "=" separates.
      {"Build=2\rVersion= 2.0 \rURL=http://a/?x=1\r", 1, 2, " 2.0 ", "http://a/?x=1"},
      // A NUL ends the text.
      {std::string("Build=2\0Version=v", 17), 1, 2, "", ""},
      // A program without a version record is build 0.
      {"Build=1\r\nVersion=v\r\nURL=http://a/\r\n", 0, 1, "v", "http://a/"},
  };
  for (const TCase& c : cases) {
    const TVersionReply reply = ParseVersionReply(c.Body, c.ProgramBuild);
    EXPECT_EQ(reply.Build, c.Build) << c.Body;
    EXPECT_EQ(reply.Version, c.Version) << c.Body;
    EXPECT_EQ(reply.URL, c.URL) << c.Body;
  }
}

TEST(VersionReplyTest, OnlyWebAddressesMayBeOpened) {
  const std::pair<const char*, bool> cases[] = {
      {"http://example.test/get", true},
      {"https://example.test/get?a=1", true},
      {"HTTPS://EXAMPLE.TEST/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.test/x.exe", false},
      {"http://", false},
      {"example.test/get", false},
      {"", false},
      {"mailto:a@example.test", false},
  };
  for (const auto& [url, openable] : cases) EXPECT_EQ(OpenableDownloadAddress(url), openable) << url;
}

// A blank after the last field does no harm ("1.8.717 " is still 717), and a last field that is
// not a number, as in "1.8.x", gives 0 and not the field before it.
TEST(VersionReplyTest, TheProgramsBuildIsTheLastFieldOfItsVersion) {
  const std::pair<const char*, int32_t> cases[] = {
      {"1.8.717", 717}, {"1.8.717 ", 717}, {"2.0.1.42", 42}, {"", 0}, {"1.8.x", 0}};
  for (const auto& [text, build] : cases) EXPECT_EQ(BuildOfVersion(text), build) << text;
}

// An HTTP/1.0 reply with its length.
std::string Reply(const std::string& body, const std::string& status = "200 OK") {
  // The length counts the body's bytes: "Build=1\r\n" is announced as 9. An oversized body is
  // therefore announced before any of it arrives, which one of the failure cases relies on.
  return "HTTP/1.0 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Runs real checks from a bare main window against a server on this machine. A test scripts the
// server's reply, tells Script() which boxes to expect and how to answer them, starts a check and
// waits until Running() turns false; then it reads the records that Script() kept.
class VersionCheckTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    foundation::LoadBuiltinUIStrings();
    net::InstallBuiltInProtocols();
    engine::InitParams();
    // Long enough that a slow machine does not turn an ordinary reply into a time-out; the failure
    // test lowers it for itself.
    engine::Params().Timeout = 30000;
    // Boxes() compares each box's owner with this name, so the two must change together.
    owner_ = MakeForm<TDesktopForm>(QStringLiteral("TMainForm"));
  }
  void TearDown() override {
    owner_.reset();
    // Tests here change the time-out and the proxy fields of the engine's parameters, so these are
    // initialised again before the next test.
    engine::InitParams();
    TDesktopTest::TearDown();
  }

  // A check against `server` (the version server at its address), waited for.
  void RunCheck(TScriptedServer& server, int32_t programBuild = 717) {
    // The service's address is built from this setting, so it has to be stored before the check
    // starts. Each server has its own port.
    WriteSettingText("NVHost", "127.0.0.1:" + std::to_string(server.Port()));
    TVersionCheck check(Hooks());
    check.ProgramBuild = programBuild;
    EXPECT_TRUE(check.StartVersionCheck(45000));
    // The result arrives through window messages, so the test has to wait here. Leaving earlier
    // would destroy the local check, and a checker destroyed while it runs reports nothing.
    EXPECT_TRUE(WaitFor([&] { return !check.Running(); }));
  }
  TVersionCheck::THooks Hooks() {
    // Both hooks capture the fixture, so a check made with them must end before the fixture does;
    // the tests keep theirs as local variables.
    TVersionCheck::THooks hooks;
    hooks.SetStatus = [this](const std::string& text) { status_.push_back(text); };
    hooks.MainWindow = [this] { return static_cast<QWidget*>(owner_.get()); };
    return hooks;
  }
  // Serves `reply` to every request, remembering the last request.
  void Serve(TScriptedServer& server, std::string reply) {
    // The reply is captured by value because connections are served after this function has
    // returned.
    ASSERT_TRUE(server.Start([this, reply](TScriptedConnection& connection) {
      const std::string request = connection.ReadRequest();
      {
        // Only the copy is made under the lock, so LastRequest() is not held up while a connection
        // still waits for its request.
        std::lock_guard<std::mutex> lock(requestLock_);
        request_ = request;
      }
      connection.Send(reply);
    }));
  }
  // Makes `server` the version server; it holds its reply until `release`
  // opens.
  void ServeWhenOpened(TScriptedServer& server, TScriptGate& release) {
    // The gate is captured by reference and belongs to the caller, who has to keep it alive while
    // a connection waits on it. A failed ASSERT leaves only this helper, which is why callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(server.Start([&release](TScriptedConnection& connection) {
      connection.ReadRequest();
      release.Wait();
      connection.Send(Reply("Build=1\r\n"));
    }));
    WriteSettingText("NVHost", "127.0.0.1:" + std::to_string(server.Port()));
  }
  std::string LastRequest() {
    std::lock_guard<std::mutex> lock(requestLock_);
    return request_;
  }
  // The boxes shown, and that each was the window's with the check's caption.
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const TPromptRecord& record : Script().Records()) {
      // Handing an address to the browser is recorded as well, under another kind, and is not a
      // box.
      if (record.Kind != TPromptKind::kMessage) continue;
      EXPECT_EQ(record.Owner, "TMainForm");
      EXPECT_EQ(record.Caption, "Check for new version");
      boxes.push_back(record.Text);
    }
    return boxes;
  }

  TFormPtr<TDesktopForm> owner_;
  std::vector<std::string> status_;
  std::mutex requestLock_;
  std::string request_;
};

constexpr char kMostRecent[] = "You have the most recent version of Quorvane Vistrel.\nUpdate is not necessary.";
// The offer quotes the reply's Version text, so each case that expects this box must send 1.8.718.
constexpr char kOffer[] = "New version detected:\n1.8.718\nDo you want to download and install it?";
constexpr char kFailed[] = "The check for a new version failed: ";

// All cases run against program build 717. An offer needs a higher build, a version text and an
// address together: build 718 without one of the two texts ends in the most-recent box. With both
// present but an address that is not http or https, the check counts as failed and no question is
// asked.
TEST_F(VersionCheckTest, RepliesGiveTheOfferOrTheMostRecentVersionBox) {
  struct TCase {
    const char* What;
    std::string Body;
    std::string Box;
    int Answer;
    const char* Opened;  // what reaches the browser; null: nothing
  };
  const TCase cases[] = {
      {"newer build with a word after it", "Build=.718 beta\r\nVersion=1.8.718\r\nURL=http://example.test/get\r\n",
       kOffer, IDYES, "http://example.test/get"},
      {"newer build, the user says no", "build=718\r\nversion=1.8.718\r\nurl=https://example.test/get\r\n", kOffer,
       IDNO, nullptr},
      {"equal build", "Build=717\r\nVersion=1.8.717\r\nURL=http://example.test/get\r\n", kMostRecent, IDOK, nullptr},
      {"no address", "Build=718\r\nVersion=1.8.718\r\n", kMostRecent, IDOK, nullptr},
      {"no version text", "Build=718\r\nVersion=\r\nURL=http://example.test/get\r\n", kMostRecent, IDOK, nullptr},
      {"a blank before the name", " Build=718\r\nVersion=1.8.718\r\nURL=http://example.test/get\r\n", kMostRecent, IDOK,
       nullptr},
      {"the first of two builds", "Build=717\r\nBuild=718\r\nVersion=1.8.718\r\nURL=http://example.test/get\r\n",
       kMostRecent, IDOK, nullptr},
      {"empty body", "", kMostRecent, IDOK, nullptr},
      {"a file address", "Build=718\r\nVersion=1.8.718\r\nURL=file:///etc/passwd\r\n",
       std::string(kFailed) + "the reply names no web address to download from.", IDOK, nullptr},
      {"a script address", "Build=718\r\nVersion=1.8.718\r\nURL=javascript:alert(1)\r\n",
       std::string(kFailed) + "the reply names no web address to download from.", IDOK, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TScriptedServer server;
    Serve(server, Reply(c.Body));
    // The expectations are set before the check runs, because the box is asked for and answered
    // while RunCheck waits.
    Script().ExpectMessage(c.Box, c.Answer);
    if (c.Opened != nullptr) Script().Expect(TPromptKind::kShellOpen, c.Opened);
    // Records pile up over the cases, so the count before the run is the index of this case's box.
    const size_t before = Script().Records().size();
    RunCheck(server);
    EXPECT_TRUE(Script().Verify());
    // The exact count also catches what was not expected: one record for the box, and a second
    // only where the user accepted and the browser was called.
    ASSERT_EQ(Script().Records().size(), before + (c.Opened != nullptr ? 2 : 1));
    EXPECT_EQ(Script().Records()[before].Text, c.Box);
    // rfind with position 0 tests for a prefix, so the HTTP version that follows is left open.
    EXPECT_EQ(LastRequest().rfind("GET /qv/checkversion.asp?id=38 HTTP/", 0), 0u) << LastRequest();
  }
  // The day of the last check is stored, and the status bar named the check.
  EXPECT_EQ(ReadSettingDWord("NVLastCheck", 0), 45000);
  // Stops the test here when nothing was reported, since front() of an empty vector is undefined.
  ASSERT_FALSE(status_.empty());
  EXPECT_EQ(status_.front(), "Check for new version");
  // The list is not needed; the call is made for the owner and caption checks inside it.
  Boxes();
}

// The bodies name build 999 and the program is build 0, so a reply read in spite of its status or
// size would look like a newer build and not like a failure.
TEST_F(VersionCheckTest, AFailedCheckSaysSoWithItsReason) {
  struct TCase {
    const char* What;
    std::function<void(TScriptedConnection&)> Script;
    const char* Reason;
  };
  // 2 << 20 is 2,097,152 bytes, twice the limit of 1024 KB.
  const std::string big(2 << 20, 'x');
  const TCase cases[] = {
      {"server error", [](TScriptedConnection& c) { c.ReadRequest(), c.Send(Reply("Build=999\r\n", "500 Oops")); },
       "answered with status 500."},
      {"not found", [](TScriptedConnection& c) { c.ReadRequest(), c.Send(Reply("Build=999\r\n", "404 Not Found")); },
       "answered with status 404."},
      {"no answer in time", [](TScriptedConnection& c) { c.WaitForClose(); }, "no answer from 127.0.0.1 in time."},
      {"a reply announced over 1 MiB",
       [&big](TScriptedConnection& c) { c.ReadRequest(), c.Send(Reply("Build=999\r\n" + big)); },
       "the reply is longer than 1024 KB."},
      {"a reply of no length running past 1 MiB",
       [&big](TScriptedConnection& c) {
         // Without a Content-Length the size is unknown until the data comes, so here the limit
         // has to be noticed while the body is being received.
         c.ReadRequest();
         c.Send("HTTP/1.0 200 OK\r\n\r\nBuild=999\r\n" + big);
       },
       "the reply is longer than 1024 KB."},
  };
  // Shortens the case in which the server never answers, which would otherwise last for the whole
  // time-out from SetUp.
  engine::Params().Timeout = 1500;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TScriptedServer server;
    ASSERT_TRUE(server.Start(c.Script));
    // Only the beginning shared by the failures is expected here; the reason is looked for in the
    // recorded text below.
    Script().ExpectMessage(kFailed, IDOK);
    const size_t before = Script().Records().size();
    RunCheck(server, 0);
    EXPECT_TRUE(Script().Verify());
    ASSERT_EQ(Script().Records().size(), before + 1);
    const std::string& text = Script().Records()[before].Text;
    EXPECT_EQ(text.rfind(kFailed, 0), 0u) << text;
    EXPECT_NE(text.find(c.Reason), std::string::npos) << text;
  }
  // A server that is down: the port of one just stopped.
  int port = 0;
  {
    TScriptedServer gone;
    ASSERT_TRUE(gone.Start([](TScriptedConnection&) {}));
    // The port has to be read while the server exists; the end of this block stops it, so the
    // check afterwards finds nobody listening.
    port = gone.Port();
  }
  WriteSettingText("NVHost", "127.0.0.1:" + std::to_string(port));
  Script().ExpectMessage(std::string(kFailed) + "cannot connect to 127.0.0.1.", IDOK);
  TVersionCheck check(Hooks());
  // The day differs from the 45000 used in the loop, so the value read at the end can only come
  // from this failed check.
  check.StartVersionCheck(45001);
  EXPECT_TRUE(WaitFor([&] { return !check.Running(); }));
  EXPECT_TRUE(Script().Verify());
  // A failed check counts as made.
  EXPECT_EQ(ReadSettingDWord("NVLastCheck", 0), 45001);
  Boxes();
}

TEST_F(VersionCheckTest, TheStoredProxyCarriesTheRequest) {
  // The proxy answers for a version server whose name nobody resolves.
  TScriptedServer proxy;
  Serve(proxy, Reply("Build=700\r\n"));
  WriteSettingText("NVHost", "version.invalid");
  engine::TParams& p = engine::Params();
  p.UseProxy = true;
  p.ProxyType = 0;  // "HTTP proxy"
  p.ProxyAddress = "127.0.0.1";
  p.ProxyPort = proxy.Port();
  Script().ExpectMessage(kMostRecent, IDOK);
  TVersionCheck check(Hooks());
  check.ProgramBuild = 717;
  check.StartVersionCheck(45000);
  EXPECT_TRUE(WaitFor([&] { return !check.Running(); }));
  EXPECT_TRUE(Script().Verify());
  // A request sent through an HTTP proxy carries the whole address in its first line, while a
  // direct one carries only the path, as in the test of the replies above. This tells that the
  // proxy was really used.
  EXPECT_EQ(LastRequest().rfind("GET http://version.invalid/qv/checkversion.asp?id=38 HTTP/", 0), 0u) << LastRequest();
}

// The switch comes first: with it off, the type does not matter. Types outside the known range,
// such as 9 and -1, fall back to the HTTP proxy.
TEST(ClientProxyKindTest, TheStoredSwitchAndTypeGiveTheClientsKind) {
  struct TCase {
    bool UseProxy;
    int32_t ProxyType;
    int32_t Kind;
  };
  const TCase cases[] = {
      {false, 0, net::kProxyNone},       {false, 2, net::kProxyNone},  {true, 0, net::kProxyHttp},
      {true, 1, net::kProxySocks4},      {true, 2, net::kProxySocks5}, {true, 3, net::kProxyFtpOnly},
      {true, 4, net::kProxyHttpStreams}, {true, 9, net::kProxyHttp},   {true, -1, net::kProxyHttp},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ClientProxyKind(c.UseProxy, c.ProxyType), c.Kind) << c.UseProxy << " " << c.ProxyType;
  }
  // This test does not use the fixture, so it initialises the parameters itself, here and again at
  // its end.
  engine::InitParams();
  engine::TParams& p = engine::Params();
  p.UseProxy = false;
  p.ProxyType = 0;
  p.ProxyAddress = "proxy.test";
  p.ProxyPort = 3128;
  p.Timeout = 4000;
  net::THTTPClient client(true);
  ApplyEngineProxy(client);
  EXPECT_EQ(client.ProxyKind, net::kProxyNone);
  // The time-out is taken over even when no proxy is in use.
  EXPECT_EQ(client.TimeOut, 4000);
  p.UseProxy = true;
  // Applied to the same client again, the changed settings replace the kind set before.
  ApplyEngineProxy(client);
  EXPECT_EQ(client.ProxyKind, net::kProxyHttp);
  EXPECT_EQ(client.ProxyHost, "proxy.test");
  EXPECT_EQ(client.ProxyPort, 3128);
  engine::InitParams();
}

TEST_F(VersionCheckTest, ASecondCheckJoinsTheRunningOneAndEachCheckerIsFreedOnce) {
  TScriptedServer server;
  TScriptGate release;
  ASSERT_NO_FATAL_FAILURE(ServeWhenOpened(server, release));
  Script().ExpectMessage(kMostRecent, IDOK);
  TVersionCheck check(Hooks());
  check.ProgramBuild = 717;
  check.StartVersionCheck(45000);
  // An accepted connection proves that the first check is under way, and the closed gate keeps it
  // there, so the second start surely meets a running check.
  ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 1; }));
  check.StartVersionCheck(45001);
  EXPECT_TRUE(check.Running());
  // The joining start is not counted and sends no request, yet its day is stored, as the next line
  // shows.
  EXPECT_EQ(check.Started(), 1);
  EXPECT_EQ(ReadSettingDWord("NVLastCheck", 0), 45001);
  release.Open();
  EXPECT_TRUE(WaitFor([&] { return !check.Running(); }));
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(server.Accepted(), 1);
  // Once it has ended, the next check asks again.
  Script().ExpectMessage(kMostRecent, IDOK);
  // The gate has stayed open since the first check, so this reply is not held back.
  check.StartVersionCheck(45002);
  EXPECT_TRUE(WaitFor([&] { return !check.Running(); }));
  EXPECT_TRUE(Script().Verify());
  EXPECT_EQ(server.Accepted(), 2);
  EXPECT_EQ(check.Started(), 2);
}

TEST_F(VersionCheckTest, AWindowThatClosesDuringTheCheckShowsNoBox) {
  TScriptedServer server;
  TScriptGate release;
  ASSERT_NO_FATAL_FAILURE(ServeWhenOpened(server, release));
  {
    TVersionCheck check(Hooks());
    check.StartVersionCheck(45000);
    // The block must not end before the request has reached the server; otherwise the destructor
    // would meet no exchange in progress.
    ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 1; }));
  }
  release.Open();
  // Nothing of the freed check runs any more: no box is asked for.
  QTest::qWait(200);
  // No expectation was set in this test, so a box of any kind would show up here as a record.
  EXPECT_TRUE(Script().Records().empty());
}

}  // namespace
}  // namespace vt::ui
