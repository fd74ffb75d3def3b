#include "platform/socket_notices.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/message_loop.h"

namespace vt::platform {
namespace {

constexpr std::uint32_t kMsgSocket = WM_USER + 11;
constexpr int kAllEvents = FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE;

struct TNotice {
  int Socket;
  int Event;
  int Error;
};

// A window that records every socket notice it gets.
class SocketNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateMessageWindow([this](TMessage& message) {
      if (message.Msg == kMsgSocket) {
        notices_.push_back(
            TNotice{static_cast<int>(message.WParam), SelectEvent(message.LParam), SelectError(message.LParam)});
      }
    });
  }
  void TearDown() override {
    for (int socket : sockets_) SocketClose(socket);
    DestroyWindow(window_);
  }

  int NewSocket() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockets_.push_back(socket);
    return socket;
  }
  // A listening socket on a free loopback port; its address goes to `address`.
  int Listen(sockaddr_in& address) {
    const int listener = NewSocket();
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 5);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return listener;
  }
  // Dispatches until `count` notices have arrived.
  void WaitForNotices(size_t count) {
    while (notices_.size() < count) TMessageLoop::Current().WaitAndDispatch(1000);
  }
  // A connected pair: `client` watched by the window, `server` plain.
  void Connect(int& client, int& server) {
    sockaddr_in address;
    const int listener = Listen(address);
    client = NewSocket();
    ASSERT_EQ(AsyncSelect(client, window_, kMsgSocket, kAllEvents), 0);
    ASSERT_EQ(SocketConnect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server = accept(listener, nullptr, nullptr);
    sockets_.push_back(server);
    WaitForNotices(2);
    ASSERT_EQ(notices_[0].Event, FD_CONNECT);
    ASSERT_EQ(notices_[0].Error, 0);
    ASSERT_EQ(notices_[1].Event, FD_WRITE);
    notices_.clear();
  }

  TWindowHandle window_ = kNoWindow;
  std::vector<TNotice> notices_;
  std::vector<int> sockets_;
};

// Selecting a socket makes it non-blocking, its other flags kept; selecting
// it again (the next request on a kept-alive connection) leaves it so, and a
// socket made blocking meanwhile is made non-blocking again.
TEST_F(SocketNoticesTest, ASelectedSocketIsNonBlocking) {
  const int socket = NewSocket();
  ASSERT_EQ(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  const int accessMode = fcntl(socket, F_GETFL) & O_ACCMODE;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(AsyncSelect(socket, window_, kMsgSocket, kAllEvents), 0) << round;
    EXPECT_NE(fcntl(socket, F_GETFL) & O_NONBLOCK, 0) << round;
    EXPECT_EQ(fcntl(socket, F_GETFL) & O_ACCMODE, accessMode) << round;
  }
  ASSERT_EQ(fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) & ~O_NONBLOCK), 0);
  ASSERT_EQ(AsyncSelect(socket, window_, kMsgSocket, kAllEvents), 0);
  EXPECT_NE(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
}

// A kept connection: its notices cancelled between two requests, then taken
// up again as a connected socket. Data and the peer's close reach the window
// as on a socket selected the usual way; cancelling tells a closed descriptor
// from an open one.
TEST_F(SocketNoticesTest, AKeptConnectionTakenUpAgainReportsDataAndClose) {
  int client, server;
  Connect(client, server);
  ASSERT_EQ(AsyncSelect(client, kNoWindow, 0, 0), 0);
  ASSERT_EQ(send(server, "reply", 5, 0), 5);
  TMessageLoop::Current().WaitAndDispatch(20);
  EXPECT_TRUE(notices_.empty());  // parked: nobody is told

  // As after any registration of a connected socket, a write notice comes
  // too; what counts is that the data and the close are told.
  auto events = [this] {
    std::vector<int> seen;
    for (const TNotice& notice : notices_) {
      if (notice.Event != FD_WRITE) seen.push_back(notice.Event);
      if (notice.Event == FD_CLOSE) {
        EXPECT_EQ(notice.Error, 0);
      }
    }
    return seen;
  };
  ASSERT_EQ(AsyncSelectConnected(client, window_, kMsgSocket, kAllEvents), 0);
  while (events().empty()) TMessageLoop::Current().WaitAndDispatch(1000);
  EXPECT_EQ(events(), std::vector<int>{FD_READ});
  char buffer[8];
  ASSERT_EQ(SocketReceive(client, buffer, sizeof buffer), 5);
  ASSERT_EQ(shutdown(server, SHUT_WR), 0);
  while (events().size() < 2) TMessageLoop::Current().WaitAndDispatch(1000);
  EXPECT_EQ(events(), (std::vector<int>{FD_READ, FD_CLOSE}));

  const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(closed, 0);
  close(closed);
  EXPECT_EQ(AsyncSelect(closed, kNoWindow, 0, 0), EBADF);
  const TWindowHandle gone = CreateMessageWindow([](TMessage&) {});
  DestroyWindow(gone);
  EXPECT_EQ(AsyncSelectConnected(closed, gone, kMsgSocket, kAllEvents), EBADF);
  EXPECT_EQ(AsyncSelectConnected(client, gone, kMsgSocket, kAllEvents), ENOENT);
}

TEST_F(SocketNoticesTest, RefusedConnectReportsOnceWithItsError) {
  sockaddr_in address;
  const int listener = Listen(address);
  close(listener);  // nobody listens on that port now
  sockets_.clear();
  const int client = NewSocket();
  ASSERT_EQ(AsyncSelect(client, window_, kMsgSocket, kAllEvents), 0);
  ASSERT_EQ(SocketConnect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  WaitForNotices(1);
  TMessageLoop::Current().WaitAndDispatch(20);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].Socket, client);
  EXPECT_EQ(notices_[0].Event, FD_CONNECT);
  EXPECT_EQ(notices_[0].Error, ECONNREFUSED);
}

TEST_F(SocketNoticesTest, ReadNoticeWaitsForTheNextReceive) {
  int client, server;
  Connect(client, server);
  ASSERT_EQ(send(server, "0123456789", 10, 0), 10);
  WaitForNotices(1);
  EXPECT_EQ(notices_[0].Event, FD_READ);
  // Unread data raise no second notice until the reader receives again.
  TMessageLoop::Current().WaitAndDispatch(20);
  EXPECT_EQ(notices_.size(), 1u);
  char buffer[4];
  ASSERT_EQ(SocketReceive(client, buffer, sizeof buffer), 4);
  WaitForNotices(2);
  EXPECT_EQ(notices_[1].Event, FD_READ);
  // Re-registering arms the read afresh, as the data are still waiting.
  ASSERT_EQ(AsyncSelect(client, window_, kMsgSocket, kAllEvents), 0);
  WaitForNotices(3);
  EXPECT_EQ(notices_[2].Event, FD_READ);
}

TEST_F(SocketNoticesTest, CloseCarriesItsReasonAndComesAfterTheData) {
  struct TCase {
    const char* name;
    bool reset;
    int error;
  };
  for (const TCase& c : {TCase{"orderly", false, 0}, TCase{"reset", true, ECONNRESET}}) {
    SCOPED_TRACE(c.name);
    int client, server;
    Connect(client, server);
    if (c.reset) {
      linger hard{1, 0};
      setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      close(server);
      std::erase(sockets_, server);
    } else {
      ASSERT_EQ(send(server, "tail", 4, 0), 4);
      shutdown(server, SHUT_WR);
    }
    std::string received;
    while (notices_.empty() || notices_.back().Event != FD_CLOSE) {
      WaitForNotices(notices_.size() + 1);
      if (notices_.back().Event == FD_READ) {
        char buffer[2];  // small reads: several notices before the close
        const ssize_t got = SocketReceive(client, buffer, sizeof buffer);
        if (got > 0) received.append(buffer, static_cast<size_t>(got));
      }
    }
    EXPECT_EQ(received, c.reset ? "" : "tail");
    EXPECT_EQ(notices_.back().Error, c.error);
    TMessageLoop::Current().WaitAndDispatch(20);
    EXPECT_EQ(notices_.back().Event, FD_CLOSE);
    EXPECT_EQ(std::count_if(notices_.begin(), notices_.end(), [](const TNotice& n) { return n.Event == FD_CLOSE; }), 1);
    notices_.clear();
  }
}

TEST_F(SocketNoticesTest, SocketClosedBehindTheLoopsBackIsDropped) {
  int client, server;
  Connect(client, server);
  close(client);  // not SocketClose: the loop still watches the number
  std::erase(sockets_, client);
  TMessageLoop& loop = TMessageLoop::Current();
  loop.WaitAndDispatch(0);
  for (const pollfd& fd : loop.Watches()) EXPECT_NE(fd.fd, client);
  EXPECT_TRUE(notices_.empty());
}

}  // namespace
}  // namespace vt::platform
