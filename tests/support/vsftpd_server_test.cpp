/*
 * Talks plain FTP to a running vsftpd and checks its reply codes and the bytes that arrive. The
 * fixture writes one file, and its helpers send a command and read back one reply line. Replies
 * queue up on the control connection, so the 226 that ends a transfer has to be read before the
 * next command, or that command would be judged by the wrong reply. File data travels apart from
 * this: over a port the server names, to a listener of the test, or through squid.
 */
#include "tests/support/vsftpd_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>

#include "tests/support/loopback_client.h"
#include "tests/support/scripted_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_folder.h"

namespace vt::testing {
namespace {

class VsftpdServerTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The bytes run 0, 7, 15, 23, 31 and repeat only after 1024, so data sent from a wrong offset
    // will hardly match.
    for (int i = 0; i < 100000; ++i) body_ += static_cast<char>((i * 31) >> 2);
    WriteFile("ftp/pub/file.bin", body_);
  }

  // Sends one command and returns the reply line.
  static std::string Command(TLoopbackClient& control, const std::string& line) {
    EXPECT_TRUE(control.Send(line + "\r\n"));
    return control.ReadLine();
  }

  // Logs in and returns the control connection ready for transfers.
  static void LogIn(TLoopbackClient& control, int port, const std::string& user, const std::string& password,
                    const std::string& expectedReply) {
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(control.Connect(port));
    ASSERT_EQ(control.ReadLine().substr(0, 4), "220 ");
    ASSERT_EQ(Command(control, "USER " + user).substr(0, 4), "331 ");
    const std::string reply = Command(control, "PASS " + password);
    ASSERT_EQ(reply.substr(0, 4), expectedReply) << reply;
  }

  // Opens a passive data connection; the data port must lie in the server's range.
  static int PassivePort(TLoopbackClient& control, const TVsftpdServer& server) {
    const std::string reply = Command(control, "PASV");
    int h1, h2, h3, h4, p1, p2;
    if (std::sscanf(reply.c_str(), "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) !=
        6) {
      ADD_FAILURE() << reply;
      return 0;
    }
    EXPECT_EQ(std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "." + std::to_string(h4),
              "127.0.0.1");
    // The port comes as two bytes, high one first: 156,64 means 156 * 256 + 64 = 40000.
    const int port = p1 * 256 + p2;
    EXPECT_GE(port, server.PassiveMinPort());
    EXPECT_LE(port, server.PassiveMaxPort());
    return port;
  }

  std::string body_;
};

TEST_F(VsftpdServerTest, AnonymousPassiveRetrieveAndRestart) {
  TVsftpdServer ftp;
  ASSERT_TRUE(ftp.Start(Path("ftp")));
  TLoopbackClient control;
  LogIn(control, ftp.Port(), "anonymous", "", "230 ");
  ASSERT_EQ(Command(control, "TYPE I").substr(0, 4), "200 ");
  EXPECT_EQ(Command(control, "SIZE /pub/file.bin"), "213 100000\r\n");

  struct TCase {
    int restart;  // 0: no REST
  };
  for (const TCase c : {TCase{0}, TCase{12345}}) {
    SCOPED_TRACE(c.restart);
    TLoopbackClient data;
    ASSERT_TRUE(data.Connect(PassivePort(control, ftp)));
    // REST holds for the next transfer only, so it goes right before RETR. From 12345 on, 87655
    // bytes are due.
    if (c.restart > 0) {
      EXPECT_EQ(Command(control, "REST " + std::to_string(c.restart)).substr(0, 4), "350 ");
    }
    EXPECT_EQ(Command(control, "RETR /pub/file.bin").substr(0, 4), "150 ");
    // Compared inside EXPECT_TRUE so that a mismatch does not print both long strings.
    EXPECT_TRUE(data.ReadAll() == body_.substr(c.restart));
    EXPECT_EQ(control.ReadLine().substr(0, 4), "226 ");
  }
  // The anonymous root is read-only.
  TLoopbackClient data;
  // The data connection is made first, so that a refusal is about writing and not about a missing
  // connection.
  ASSERT_TRUE(data.Connect(PassivePort(control, ftp)));
  EXPECT_EQ(Command(control, "STOR /pub/new.bin").substr(0, 4), "550 ");
}

TEST_F(VsftpdServerTest, ActiveModeConnectsBackToTheClient) {
  TVsftpdServer ftp;
  ASSERT_TRUE(ftp.Start(Path("ftp")));
  // Our own listener takes the data connection that vsftpd opens.
  std::promise<std::string> received;
  // Declared after the promise its handler refers to, and therefore destroyed before it.
  TScriptedServer receiver;
  ASSERT_TRUE(receiver.Start([&](TScriptedConnection& connection) {
    // The explicit length keeps the leading zero byte in the terminator. The body cannot contain
    // it, as a 0 there is followed by 7 or 8. Only the first connection sets the promise, because
    // a second set_value would throw.
    if (connection.Index() == 0) received.set_value(connection.ReadUntil(std::string("\0never", 6)));
  }));
  TLoopbackClient control;
  LogIn(control, ftp.Port(), "anonymous", "guest@", "230 ");
  ASSERT_EQ(Command(control, "TYPE I").substr(0, 4), "200 ");
  const int port = receiver.Port();
  EXPECT_EQ(
      Command(control, "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256)).substr(0, 4),
      "200 ");
  ASSERT_EQ(Command(control, "RETR /pub/file.bin").substr(0, 4), "150 ");
  // Checked before waiting on the future, which would block for good if no data connection had
  // come.
  ASSERT_EQ(control.ReadLine().substr(0, 4), "226 ");
  const std::string data = received.get_future().get();
  EXPECT_TRUE(data == body_) << data.size() << " bytes came";
}

TEST_F(VsftpdServerTest, NamedUserNeedsItsPassword) {
  TVsftpdServer ftp;
  // The space in the password shows that it passes whole through both the account file and the
  // PASS command.
  ASSERT_TRUE(ftp.Start(Path("ftp"), "tester", "pw 1"));
  {
    TLoopbackClient control;
    LogIn(control, ftp.Port(), "tester", "wrong", "530 ");
  }
  TLoopbackClient control;
  LogIn(control, ftp.Port(), "tester", "pw 1", "230 ");
  EXPECT_EQ(Command(control, "SIZE /pub/file.bin"), "213 100000\r\n");
  // Anonymous login still works beside the named user.
  TLoopbackClient anonymous;
  LogIn(anonymous, ftp.Port(), "anonymous", "", "230 ");
}

// squid speaks FTP to the server itself (passive mode) when asked for an ftp:// URL.
TEST_F(VsftpdServerTest, SquidFetchesFtpUrls) {
  TVsftpdServer ftp;
  ASSERT_TRUE(ftp.Start(Path("ftp")));
  TSquidServer squid;
  ASSERT_TRUE(squid.Start());
  TLoopbackClient client;
  ASSERT_TRUE(client.Connect(squid.Port()));
  ASSERT_TRUE(client.Send("GET " + ftp.Url("/pub/file.bin") + " HTTP/1.0\r\n\r\n"));
  const std::string reply = client.ReadAll();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 Gatewaying\r\n", 0), 0u) << reply.substr(0, 300);
  EXPECT_TRUE(HttpBodyOf(reply) == body_) << reply.size() << " bytes came";
}

}  // namespace
}  // namespace vt::testing
