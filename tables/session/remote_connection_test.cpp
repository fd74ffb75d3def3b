/*
 * Runs real sessions against a scripted server in the same process and checks the bytes sent, the
 * error codes raised and the trace lines. Serve pairs a new server with a new session and runs the
 * script for each accepted connection, whose Index tells the first connection from a reconnection.
 * Scripts record what they read through Keep, and Requests stops the server before handing the
 * list to the test. The RemoteMessage tests use no server and check the packing and unpacking of
 * messages alone.
 */
#include "tables/session/remote_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tables/base/compression.h"
#include "tables/base/os_files.h"
#include "tables/errors/engine_error.h"
#include "tables/errors/engine_error_test_support.h"
#include "tables/session/data_session.h"
#include "tables/session/scripted_engine_server.h"
#include "tests/support/scripted_server.h"

namespace vt::tables {
namespace {

using testing::Bytes;
using testing::Le32;
using testing::Le64;
using testing::TEngineRequest;
using testing::TEngineWire;
using vt::testing::TScriptedConnection;
using vt::testing::TScriptedServer;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "s3cret-pw";

using testing::CodeOf;

// A fresh server and session for each run; the script records every request
// it reads, guarded for the test thread, which reads them only after
// stopping the server.
class RemoteConnectionTest : public ::testing::Test {
 protected:
  // The script is copied into the server's callback, but the tests' lambdas capture their locals
  // by reference. A test that loops over cases therefore has to stop the server before its case
  // variable goes away.
  void Serve(std::function<void(TScriptedConnection&, TEngineWire&)> script) {
    server_ = std::make_unique<TScriptedServer>();
    session_ = std::make_unique<TDataSession>();
    requests_.clear();
    traces_.clear();
    ASSERT_TRUE(server_->Start([this, script](TScriptedConnection& connection) {
      TEngineWire wire(connection);
      script(connection, wire);
    }));
    session_->SetRemote(true);
    session_->SetRemotePort(server_->Port());
    session_->SetRemoteTrace(true);
    session_->SetTraceCallback([this](const std::string& line) { traces_.push_back(line); });
  }
  // A read that finds the connection closed is not recorded, so a script may end with one more
  // Read to wait for the client without upsetting the request counts.
  TEngineRequest Keep(const TEngineRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!request.closed) requests_.push_back(request);
    return request;
  }
  // Greets, then accepts the login and the session's settings.
  void Welcome(TEngineWire& wire, int64_t version = 31100) {
    Keep(wire.Greet(77, version));
    AcceptLogin(wire);
  }
  // Two requests are answered because the session's Login sends its settings right after the login
  // itself is accepted.
  void AcceptLogin(TEngineWire& wire) {
    Keep(wire.Read());
    wire.Reply(0);
    Keep(wire.Read());
    wire.Reply(0);
  }
  // Setting both credentials beforehand keeps the login callback out of play.
  void LogIn() {
    session_->SetRemoteUser(kUser);
    session_->SetRemotePassword(kPassword);
    session_->Connect();
    session_->Login();
  }
  std::vector<TEngineRequest> Requests() {
    server_->Stop();
    return requests_;
  }

  std::unique_ptr<TScriptedServer> server_;
  std::unique_ptr<TDataSession> session_;
  std::mutex lock_;
  std::vector<TEngineRequest> requests_;
  // Written by the session on the test thread only.
  std::vector<std::string> traces_;
};

TEST(RemoteMessage, EmptyRequestAndOneTextParameterAreGoldenBytes) {
  TRemoteMessage message;
  message.SetRequestCode(REQUEST_DELALLPASSWORDS);
  message.BeginRequest();
  message.EndRequest(true);  // nothing to compress
  // The header is a four-byte size that counts itself, a two-byte code and a four-byte area
  // length, low byte first: 4 + 2 + 4 = 10 bytes, code 9, empty area.
  EXPECT_EQ(message.Request(), Bytes({10, 0, 0, 0, 9, 0, 0, 0, 0, 0}));
  message.SetRequestCode(REQUEST_ADDPASSWORD);
  message.BeginRequest();
  message.AddRequestParam("abc");
  message.EndRequest(false);
  // The parameter adds a four-byte length and three characters, so the area is 7 and the whole
  // message 10 + 7 = 17.
  EXPECT_EQ(message.Request(), Bytes({17, 0, 0, 0, 7, 0, 7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
}

TEST(RemoteMessage, ParametersLongerThanTheBufferAreRefused) {
  TRemoteMessage message;
  message.SetReply(testing::ReplyOf(0, {"abcd", "xy"}), false);
  char buffer[3] = {};
  // Four characters do not fit in three bytes. The call must raise without writing a part of them,
  // which the zeros checked next confirm.
  EXPECT_EQ(CodeOf([&] { message.ReadReplyParam(buffer, sizeof buffer); }), VTDB_UNCOMPRESS);
  EXPECT_EQ(std::string(buffer, 3), std::string(3, '\0'));
  message.SetReply(testing::ReplyOf(0, {"xy"}), false);
  EXPECT_EQ(message.ReadReplyParam(buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "xy");
}

TEST(RemoteMessage, ServerErrorTextsAreCutAndNeverShowTheSecret) {
  TRemoteMessage message;
  // The secret stands in the first parameter, which becomes the user, and inside the last, which
  // becomes the message; both must come out masked.
  message.SetReply(testing::ReplyOf(VTDB_REMOTEINVDB, {"hush", "db", "t", "f", "i", "bad hush here"}), false);
  try {
    message.CheckReplyError("server", "hush");
    FAIL();
  } catch (const EVTDBEngineError& error) {
    EXPECT_EQ(error.ContextUser(), "*****");
    EXPECT_EQ(error.ContextMessage(), "bad ***** here");
  }
  message.SetReply(testing::ReplyOf(VTDB_REMOTEINVDB, {"u", "db", "t", "f", "i", std::string(400, 'm')}), false);
  try {
    message.CheckReplyError("server");
    FAIL();
  } catch (const EVTDBEngineError& error) {
    EXPECT_EQ(error.ContextMessage().size(), 255u);
  }
}

TEST_F(RemoteConnectionTest, HandshakeLoginAndSettingsWithoutLockProtocolBelow304) {
  struct TCase {
    int64_t version;
    size_t settingsParams;
  };
  // For version 0 the session must report kOldestServerVersion, the value Connect falls back on
  // when the reply ends after the session id. The settings request carries a sixth parameter at
  // 30400 and five for the older server.
  for (TCase c : {TCase{0, 5}, TCase{30400, 6}}) {
    SCOPED_TRACE(c.version);
    Serve([&](TScriptedConnection&, TEngineWire& wire) {
      Welcome(wire, c.version);
      Keep(wire.Read());  // the logout
    });
    LogIn();
    EXPECT_TRUE(session_->LoggedIn());
    EXPECT_EQ(session_->ServerVersion(), c.version == 0 ? kOldestServerVersion : c.version);
    EXPECT_EQ(session_->Connection()->ServerSessionId(), 77);
    session_->Logout();
    EXPECT_FALSE(session_->Connected());
    std::vector<TEngineRequest> requests = Requests();
    // The four are the handshake, the login, the settings and the logout.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].code, REQUEST_CONNECTPARAMS);
    EXPECT_EQ(requests[0].params, (std::vector<std::string>{Le64(32600), std::string(1, '\1'),
                                                            GetMachineName() + std::to_string(getpid())}));
    EXPECT_EQ(requests[1].code, REQUEST_LOGIN);
    EXPECT_EQ(requests[1].params, (std::vector<std::string>{kUser, kPassword}));
    EXPECT_EQ(requests[2].code, REQUEST_SESSIONPARAMS);
    EXPECT_EQ(requests[2].params.size(), c.settingsParams);
    // The length is given because the literal holds zero bytes, at the first of which a plain C
    // string would end. This is a bare header: size 10, code 2.
    EXPECT_EQ(requests[3].raw, std::string("\x0A\0\0\0\x02\0\0\0\0\0", 10));
    server_->Stop();
  }
  ASSERT_GE(traces_.size(), 2u);
  EXPECT_EQ(
      traces_[0].rfind("Connection to port " + std::to_string(server_->Port()) + " at host 127.0.0.1 completed in ", 0),
      0u)
      << traces_[0];
  EXPECT_EQ(traces_[1].rfind("Send request - Code: REQUEST_CONNECTPARAMS Size: ", 0), 0u) << traces_[1];
  // The two spaces after "Code:" are meant: a reply code of 0 is traced as an empty name.
  EXPECT_EQ(traces_[2].rfind("Receive reply - Code:  Size: ", 0), 0u) << traces_[2];
  for (const std::string& line : traces_) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(RemoteConnectionTest, SessionRequestsGoOutAsGoldenBytes) {
  Serve([&](TScriptedConnection&, TEngineWire& wire) {
    Welcome(wire);
    // Answers until the client closes, so the script need not know how many requests come. Only
    // the opening of a directory gets a value back, the handle 5.
    for (TEngineRequest request = Keep(wire.Read()); !request.closed; request = Keep(wire.Read()))
      wire.Reply(0,
                 request.code == REQUEST_OPENDATADIR ? std::vector<std::string>{Le32(5)} : std::vector<std::string>{});
  });
  LogIn();
  session_->AddPassword("abc");
  session_->DeleteAllPasswords();
  TDataDirectory& directory = session_->OpenDataDirectory("Pics", "");
  EXPECT_EQ(directory.ServerHandle(), 5);
  session_->CloseDataDirectory(directory);
  session_->Disconnect();
  std::vector<TEngineRequest> requests = Requests();
  // Three requests belong to the login phase and four to the calls above; the final Disconnect
  // sends nothing.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[3].raw, std::string("\x11\0\0\0\x07\0\x07\0\0\0\x03\0\0\0abc", 17));
  EXPECT_EQ(requests[4].raw, std::string("\x0A\0\0\0\x09\0\0\0\0\0", 10));
  EXPECT_EQ(requests[5].params, std::vector<std::string>{"Pics"});
  EXPECT_EQ(requests[6].code, REQUEST_CLOSEDATADIR);
  EXPECT_EQ(requests[6].params, std::vector<std::string>{Le32(5)});
}

TEST_F(RemoteConnectionTest, LargeMessagesCrossInChunksAndASlowReplyIsWaitedFor) {
  const std::string big(200000, 'b');
  Serve([&](TScriptedConnection&, TEngineWire& wire) {
    Welcome(wire);
    TEngineRequest request = Keep(wire.Read());
    // Longer than the session's reply wait: the wait starts again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    wire.Reply(0, {request.params.empty() ? std::string() : request.params[0] + "!"});
  });
  // The wait time is in seconds, so the 1.5 second pause in the script outlasts one full wait and
  // ReadExactly has to begin another.
  session_->SetReplyWaitTime(1);
  LogIn();
  session_->SetRequestCode(REQUEST_OPENDATADIR).BeginRequest();
  session_->AddRequestParam(big);
  session_->EndRequest();
  session_->SendAndReceive();
  // The added mark shows that the text came back from the server: 200,000 bytes went out and
  // 200,001 returned.
  EXPECT_EQ(session_->ReadReplyParam(), big + "!");
  session_->Disconnect();
  // A single accepted connection proves that the expired wait was not treated as a loss.
  EXPECT_EQ(server_->Accepted(), 1);
}

TEST_F(RemoteConnectionTest, ThreeRejectedLoginsRaise11287WithoutThePassword) {
  Serve([&](TScriptedConnection&, TEngineWire& wire) {
    Keep(wire.Greet());
    for (int i = 0; i < 3; ++i) {
      Keep(wire.Read());
      // The password is put into the server's text on purpose, to check that none of that text
      // reaches the raised error.
      wire.ReplyError(VTDB_REMOTEINVLOGIN, std::string("wrong password ") + kPassword);
    }
    Keep(wire.Read());
  });
  int asked = 0;
  session_->SetLoginCallback([&](std::string& user, std::string& password, size_t maxLength) {
    EXPECT_EQ(maxLength, 255u);
    ++asked;
    user = kUser;
    password = kPassword;
    return true;
  });
  session_->Connect();
  try {
    session_->Login();
    FAIL() << "logged in";
  } catch (const EVTDBEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), VTDB_REMOTEINVLOGIN);
    EXPECT_EQ(error.ContextServer(), "127.0.0.1");
    EXPECT_EQ(std::string(error.what()).find(kPassword), std::string::npos);
    EXPECT_EQ(error.ContextMessage().find(kPassword), std::string::npos);
  }
  // Login empties the credentials after each rejection, so the callback is asked again for each of
  // the three attempts.
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(session_->Connected());
  // One handshake and three logins; the script's last Read only sees the connection close.
  EXPECT_EQ(Requests().size(), 4u);
  for (const std::string& line : traces_) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(RemoteConnectionTest, OtherLoginRefusalsCarryTheUserNameOnly) {
  Serve([&](TScriptedConnection&, TEngineWire& wire) {
    Keep(wire.Greet());
    Keep(wire.Read());
    // A code other than VTDB_REMOTEINVLOGIN is raised at the first refusal, so the script expects
    // no second login.
    wire.ReplyError(VTDB_REMOTEMAXCONNECT);
  });
  session_->SetRemoteUser(kUser);
  session_->SetRemotePassword(kPassword);
  session_->Connect();
  try {
    session_->Login();
    FAIL() << "logged in";
  } catch (const EVTDBEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), VTDB_REMOTEMAXCONNECT);
    EXPECT_EQ(error.ContextUser(), kUser);
    EXPECT_EQ(std::string(error.what()).find(kPassword), std::string::npos);
  }
  EXPECT_FALSE(session_->Connected());
}

TEST_F(RemoteConnectionTest, ADeclinedLoginCallbackAbortsSilently) {
  Serve([&](TScriptedConnection&, TEngineWire& wire) {
    Keep(wire.Greet());
    // Login disconnects before it raises EAbort, so this Read ends with a closed connection and
    // records nothing.
    Keep(wire.Read());
  });
  session_->SetLoginCallback([](std::string&, std::string&, size_t) { return false; });
  session_->Connect();
  EXPECT_THROW(session_->Login(), EAbort);
  EXPECT_FALSE(session_->Connected());
  std::vector<TEngineRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);  // the handshake only
  EXPECT_EQ(requests[0].code, REQUEST_CONNECTPARAMS);
}

TEST_F(RemoteConnectionTest, InternetSessionsCompressAfterAnUncompressedHandshake) {
  Serve([&](TScriptedConnection&, TEngineWire& wire) {
    Keep(wire.Greet());
    // The switch comes after Greet because Connect sends and reads the handshake uncompressed even
    // for an Internet session.
    wire.SetCompressed(true);
    AcceptLogin(wire);
    Keep(wire.Read());
    wire.Reply(0, {Le32(9)});
  });
  session_->SetRemoteType(TRemoteType::rtInternet);
  LogIn();
  EXPECT_EQ(session_->OpenDataDirectory("Pics", "").ServerHandle(), 9);
  std::vector<TEngineRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 4u);
  // The handshake reads back as plain parameters, with the Internet mark.
  ASSERT_EQ(requests[0].params.size(), 3u);
  EXPECT_EQ(requests[0].params[1], std::string(1, '\0'));
  // The login is the first compressed request.
  EXPECT_EQ(requests[1].params, (std::vector<std::string>{kUser, kPassword}));
  // The wire unpacks params, while raw keeps the bytes as they came, so the user name must be
  // missing from raw.
  EXPECT_EQ(requests[1].raw.find(kUser), std::string::npos);
  EXPECT_EQ(requests[3].params, std::vector<std::string>{"Pics"});
}

TEST_F(RemoteConnectionTest, ADropMidReplyReconnectsOnceAndSendsTheRequestAgain) {
  struct TCase {
    int drops;
    TErrorCode expected;
  };
  // With one drop the second connection answers and the call succeeds. With two, the repeated
  // request is lost as well and the error reaches the caller without a third connection.
  for (TCase c : {TCase{1, VTDB_NONE}, TCase{2, VTDB_REMOTECOMMLOST}}) {
    SCOPED_TRACE(c.drops);
    Serve([&](TScriptedConnection& connection, TEngineWire& wire) {
      // A reconnection is only greeted, since the client resumes its server session and sends
      // neither login nor settings again.
      if (connection.Index() == 0)
        Welcome(wire);
      else
        Keep(wire.Greet());
      Keep(wire.Read());
      if (connection.Index() < c.drops) {
        // The full reply is 18 bytes: a 10-byte header, a four-byte length and a four-byte handle.
        // Cutting it at 12 ends it inside the area, after the client has learned the size.
        wire.Send(wire.ReplyBytes(0, {Le32(8)}).substr(0, 12));
        return;  // closes mid-reply
      }
      wire.Reply(0, {Le32(8)});
      Keep(wire.Read());
    });
    LogIn();
    int32_t handle = 0;
    EXPECT_EQ(CodeOf([&] { handle = session_->OpenDataDirectory("Pics", "").ServerHandle(); }), c.expected);
    if (c.expected == VTDB_NONE) {
      EXPECT_EQ(handle, 8);
      EXPECT_TRUE(session_->Connected());
      EXPECT_TRUE(session_->LoggedIn());
    } else {
      EXPECT_FALSE(session_->Connected());
    }
    session_->Disconnect();
    std::vector<TEngineRequest> requests = Requests();
    EXPECT_EQ(server_->Accepted(), 2);
    // Handshake, login, settings and the opening request on the first connection, then the
    // reconnection and the same opening request on the second.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[3].code, REQUEST_OPENDATADIR);
    EXPECT_EQ(requests[4].code, REQUEST_RECONNECT);
    // The 77 is the session id given out by Welcome on the first connection.
    EXPECT_EQ(requests[4].params, (std::vector<std::string>{Le64(32600), Le32(77), std::string(1, '\1')}));
    EXPECT_EQ(requests[5].raw, requests[3].raw);
  }
}

TEST_F(RemoteConnectionTest, MalformedAndOversizedRepliesRaise15002InLittleMemory) {
  // 8 MiB of zeros shrink to well below the 1 MiB reply limit set further down, so the size on the
  // wire passes and the limit is exceeded only while inflating.
  std::vector<uint8_t> zeros(8u << 20, 0);
  std::vector<uint8_t> bomb = CompressBuffer(zeros.data(), zeros.size());
  // The total size is always true to the area, while the announced area length is free, so a case
  // can make the two disagree.
  auto withArea = [](const std::string& area, uint32_t announcedArea) {
    return Le32(static_cast<uint32_t>(10 + area.size())) + std::string(2, '\0') + Le32(announcedArea) + area;
  };
  struct TCase {
    const char* what;
    std::string reply;
    bool compressed;
    TErrorCode expected;
  };
  // The third case announces an area of 2 bytes but sends 5; the fourth holds a parameter of
  // length 100 with one byte behind it. The last announces 921,600 bytes, under the limit of
  // 1,048,576, and sends 100.
  const std::vector<TCase> cases = {
      {"total size near 4 GB", Le32(0xFFFFFFF0u) + std::string(6, '\0'), false, VTDB_UNCOMPRESS},
      {"total size below the header", Le32(6) + std::string(2, '\0'), false, VTDB_UNCOMPRESS},
      {"area larger than announced", withArea(Le32(1) + "x", 2), false, VTDB_UNCOMPRESS},
      {"parameter past the end", withArea(Le32(100) + "x", 5), false, VTDB_UNCOMPRESS},
      {"inflates past the limit", withArea(std::string(bomb.begin(), bomb.end()), static_cast<uint32_t>(bomb.size())),
       true, VTDB_UNCOMPRESS},
      {"damaged zlib stream", withArea("not zlib at all", 15), true, VTDB_UNCOMPRESS},
      // Announced below the limit but never sent: the connection is lost,
      // both times, and little was taken for it.
      {"announced but cut short", Le32(900u << 10) + std::string(96, 'x'), false, VTDB_REMOTECOMMLOST},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The script returns after sending, which closes the connection; that turns the short reply
    // into a loss. The VTDB_UNCOMPRESS cases are not retried and use one connection.
    Serve([&](TScriptedConnection& connection, TEngineWire& wire) {
      if (connection.Index() == 0)
        Welcome(wire);
      else
        Keep(wire.Greet());
      wire.SetCompressed(c.compressed);
      Keep(wire.Read());
      wire.Send(c.reply);
    });
    session_->SetRemoteType(c.compressed ? TRemoteType::rtInternet : TRemoteType::rtLAN);
    session_->SetReplySizeLimit(1u << 20);
    LogIn();
    EXPECT_EQ(CodeOf([&] { session_->OpenDataDirectory("Pics", ""); }), c.expected);
    // Even with 900 KiB announced, the buffer may grow only with the bytes received, so it stays
    // under 256 KiB.
    EXPECT_LT(session_->Connection()->LargestReplyBuffer(), 256u << 10);
    // A failed opening must not leave a directory behind in the session.
    EXPECT_TRUE(session_->Directories().empty());
    session_->Disconnect();
    // Ends the server while c, which the script refers to, still exists.
    server_->Stop();
  }
}

}  // namespace
}  // namespace vt::tables
