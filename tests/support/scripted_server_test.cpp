#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/loopback_client.h"

namespace vt::testing {
namespace {

TEST(ScriptedServerTest, RunsTheScriptPerConnectionWithItsIndex) {
  const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
  TScriptedServer server;
  ASSERT_TRUE(server.Start([&](TScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    if (request.rfind("GET /", 0) != 0) return;
    if (connection.Index() == 0) {
      connection.Send(reply.substr(0, reply.size() - 4));  // the body cut short
    } else {
      connection.SendInPieces(reply, {1, 0, 17, 3});
    }
  }));
  for (const std::string& expected : {reply.substr(0, reply.size() - 4), reply}) {
    TLoopbackClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(client.Send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(client.ReadAll(), expected);
  }
  EXPECT_EQ(server.Accepted(), 2);
}

TEST(ScriptedServerTest, StoppingEndsSilentAndBlockedScripts) {
  TLoopbackClient silent;
  TLoopbackClient notReading;
  {
    TScriptedServer server;
    ASSERT_TRUE(server.Start([](TScriptedConnection& connection) {
      if (connection.Index() == 0) {
        connection.WaitForClose();
      } else {
        // Far more than the socket buffers hold, to a client that never reads.
        const std::string lots(64 << 20, 'x');
        connection.Send(lots);
      }
    }));
    ASSERT_TRUE(silent.Connect(server.Port()));
    ASSERT_TRUE(notReading.Connect(server.Port()));
    while (server.Accepted() < 2) std::this_thread::yield();
  }  // must return: the destructor wakes both scripts and joins them
  // The silent server sent nothing before its connection was closed.
  EXPECT_EQ(silent.ReadAll(), "");
}

}  // namespace
}  // namespace vt::testing
