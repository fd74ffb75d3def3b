/*
 * Exercises the port fallback with real sockets and the host entry reader with a hand-built
 * hostent. The first socket stays open through the fallback test, because it is what makes its
 * port taken.
 */
#include "net/client/socket_helpers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/real_server.h"

namespace vt::net {
namespace {

TEST(SocketHelpersTest, ListenSocketFallsBackToTheFirstFreePort) {
  // Port 0 lets the system pick a free port, so the test depends on no fixed number.
  const int taken = OpenListenSocket(0, 0, true);
  ASSERT_GE(taken, 0);
  const int takenPort = LastListenPort();
  ASSERT_GT(takenPort, 0);
  EXPECT_TRUE(vt::testing::LoopbackPortAnswers(takenPort));

  // Without a fallback a taken port fails.
  EXPECT_EQ(OpenListenSocket(takenPort, 0, true), -1);
  // A failed open leaves the remembered port as it was.
  EXPECT_EQ(LastListenPort(), takenPort);

  // The taken port as fallback: its next free neighbour is bound.
  const int second = OpenListenSocket(takenPort, takenPort, true);
  ASSERT_GE(second, 0);
  // The fallback starts at the taken port itself, so that attempt fails too and the first possible
  // success is one higher.
  EXPECT_GT(LastListenPort(), takenPort);
  EXPECT_LE(LastListenPort(), takenPort + 2000);
  close(second);
  close(taken);
}

TEST(SocketHelpersTest, FirstHostAddress) {
  EXPECT_EQ(FirstHostAddress(nullptr), kNoAddress);
  in_addr first{}, second{};
  inet_pton(AF_INET, "10.0.0.1", &first);
  inet_pton(AF_INET, "10.0.0.2", &second);
  char* list[] = {reinterpret_cast<char*>(&first), reinterpret_cast<char*>(&second), nullptr};
  hostent entry{};
  entry.h_addrtype = AF_INET;
  entry.h_length = 4;
  entry.h_addr_list = list;
  EXPECT_EQ(FirstHostAddress(&entry), first.s_addr);
  char* none[] = {nullptr};
  entry.h_addr_list = none;
  EXPECT_EQ(FirstHostAddress(&entry), kNoAddress);
}

}  // namespace
}  // namespace vt::net
