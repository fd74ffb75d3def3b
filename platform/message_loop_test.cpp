/*
 * Drives the calling thread's loop in its three ways, with Run, ProcessMessages and the step
 * interface, and checks what reaches a message window's handler. The handlers run on the test's
 * own thread, inside the dispatch calls, so their plain counters and strings need no locks even
 * when other threads post. The tests share the loop of the thread they run on, so they destroy
 * their windows at the end to leave no timers or watches to the next one. The largest test mixes
 * two posting threads, timers and a TCP echo in one Run.
 */
#include "platform/message_loop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_notices.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace vt::platform {
namespace {

constexpr std::uint32_t kMsgCount = WM_APP + 1;
constexpr std::uint32_t kMsgSocket = WM_USER + 11;
constexpr std::uint32_t kHangGuardTimer = 99;

// Posts `count` messages carrying its sender id and a running number.
class TPoster : public TThread {
 public:
  TPoster(TWindowHandle window, int sender, int count) : window_(window), sender_(sender), count_(count) {}
  // Joins before window_, sender_ and count_ go away, also when a failed ASSERT leaves the test
  // early, since Execute reads them on the other thread.
  ~TPoster() override { WaitFor(); }
  std::atomic<int> Refused{0};

 protected:
  void Execute() override {
    for (int i = 0; i < count_; ++i) {
      // The running number goes in WParam and the sender in LParam; the handler uses the sender as
      // an index, so it must be 0 or 1.
      if (!PostMessage(window_, kMsgCount, static_cast<TWParam>(i), sender_)) ++Refused;
    }
  }

 private:
  TWindowHandle window_;
  int sender_;
  int count_;
};

// One end of a TCP connection driven by socket notices: what it receives is
// appended to Received (or echoed back), what is queued in Out goes out as
// room allows.
struct TPeer {
  int Socket = -1;
  std::string Out;
  std::string Received;
  bool Echo = false;
  bool ShutdownWhenSent = false;
  bool CloseWhenSent = false;
  int Closes = 0;
  int ReadsAfterClose = 0;
  int CloseError = -1;

  // Sends until Out is empty or the socket takes no more; what is left stays in Out for the next
  // FD_WRITE. A partial send removes just the bytes that went out.
  void Flush() {
    while (!Out.empty()) {
      const ssize_t sent = SocketSend(Socket, Out.data(), Out.size());
      if (sent <= 0) break;
      Out.erase(0, static_cast<size_t>(sent));
    }
    // Shutting down or closing with bytes still in Out would cut the stream short, so both wait
    // for a Flush that empties it.
    if (!Out.empty()) return;
    if (ShutdownWhenSent) {
      shutdown(Socket, SHUT_WR);
      // Cleared so that a later Flush with an empty Out does not shut down again.
      ShutdownWhenSent = false;
    }
    if (CloseWhenSent) {
      SocketClose(Socket);
      CloseWhenSent = false;
    }
  }

  void OnNotice(int event, int error) {
    switch (event) {
      case FD_CONNECT:
        ASSERT_EQ(error, 0);
        Flush();
        break;
      case FD_WRITE:
        Flush();
        break;
      case FD_READ: {
        // Data must not be announced after the close notice; the test expects this count to stay
        // 0.
        if (Closes > 0) ++ReadsAfterClose;
        std::array<char, 4096> buffer;
        // One receive a notice, of at most 4096 bytes, so 2 MiB take at least 512 FD_READ notices
        // on each side. This keeps socket notices interleaved with posts and timers.
        const ssize_t got = SocketReceive(Socket, buffer.data(), buffer.size());
        if (got > 0) {
          (Echo ? Out : Received).append(buffer.data(), static_cast<size_t>(got));
          if (Echo) Flush();
        }
        break;
      }
      case FD_CLOSE:
        ++Closes;
        CloseError = error;
        // The other side has finished sending, but echoed bytes may still wait in Out. The close
        // is therefore left to the Flush that sends the last of them, at once if there are none.
        if (Echo) {
          CloseWhenSent = true;
          Flush();
        }
        break;
    }
  }
};

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

TEST(MessageLoopTest, PostersTimersAndEchoShareOneLoop) {
  constexpr int kPerSender = 100000;
  constexpr int kTicksWanted = 3;
  std::string payload(2 * 1024 * 1024, '\0');
  // The letters repeat every 26 bytes, and i / 4096 shifts them by one more letter in each
  // 4096-byte block, so a lost or swapped block shows. Byte 1 is 'h'; byte 4096 is 'v', where it
  // would be 'u' without the shift.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);

  std::array<int, 2> nextExpected{0, 0};
  int outOfOrder = 0;
  std::array<int, 2> ticks{0, 0};
  bool hung = false;
  bool quitPosted = false;
  TPeer client;
  TPeer server;
  int listener = -1;

  TWindowHandle window = kNoWindow;
  // The client's close notice marks the end of the whole round trip: the client shuts down its
  // sending side after the payload, the server echoes the rest and closes, and that close reaches
  // the client.
  auto done = [&] {
    return nextExpected[0] == kPerSender && nextExpected[1] == kPerSender && ticks[0] >= kTicksWanted &&
           ticks[1] >= kTicksWanted && client.Closes == 1;
  };
  window = CreateMessageWindow([&](TMessage& message) {
    switch (message.Msg) {
      case kMsgCount: {
        const int sender = static_cast<int>(message.LParam);
        if (static_cast<int>(message.WParam) != nextExpected[sender]) ++outOfOrder;
        // Resumes from the number that came, so one gap counts once: when 5 is expected and 7
        // comes, outOfOrder grows by 1 and 8 is expected next.
        nextExpected[sender] = static_cast<int>(message.WParam) + 1;
        break;
      }
      case WM_TIMER:
        // Handled before the tick count, because timer 99 would index far outside the two-element
        // array; timers 1 and 2 map to ticks[0] and ticks[1].
        if (message.WParam == kHangGuardTimer) {
          hung = true;
          PostQuitMessage(1);
          return;
        }
        ++ticks[message.WParam - 1];
        break;
      case kMsgSocket: {
        const int socket = static_cast<int>(message.WParam);
        if (socket == listener) {
          ASSERT_EQ(SelectEvent(message.LParam), FD_ACCEPT);
          server.Socket = SocketAccept(listener, nullptr, nullptr);
          ASSERT_GE(server.Socket, 0);
        } else if (socket == client.Socket) {
          client.OnNotice(SelectEvent(message.LParam), SelectError(message.LParam));
        } else if (socket == server.Socket) {
          server.OnNotice(SelectEvent(message.LParam), SelectError(message.LParam));
        }
        break;
      }
    }
    // The condition can still hold for messages handled before the quit is reached, so the flag
    // keeps it to one quit request.
    if (!quitPosted && done()) {
      quitPosted = true;
      PostQuitMessage(0);
    }
  });

  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the system choose a free port; getsockname below writes the chosen one back into
  // address for the client to connect to.
  sockaddr_in address = LoopbackAddress(0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 5), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // The accepted socket gets no AsyncSelect of its own and relies on the listener's window,
  // message and events, hence FD_READ, FD_WRITE and FD_CLOSE here.
  ASSERT_EQ(AsyncSelect(listener, window, kMsgSocket, FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE), 0);
  server.Echo = true;

  client.Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  client.Out = payload;
  client.ShutdownWhenSent = true;
  ASSERT_EQ(AsyncSelect(client.Socket, window, kMsgSocket, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE), 0);
  ASSERT_EQ(SocketConnect(client.Socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  ASSERT_TRUE(SetTimer(window, 1, 10));
  ASSERT_TRUE(SetTimer(window, 2, 25));
  ASSERT_TRUE(SetTimer(window, kHangGuardTimer, 120000));  // only a broken loop gets here

  TPoster first(window, 0, kPerSender);
  TPoster second(window, 1, kPerSender);
  first.Start();
  second.Start();
  const int code = TMessageLoop::Current().Run();
  // Both threads must have ended before their Refused counts are read as final.
  first.WaitFor();
  second.WaitFor();

  EXPECT_FALSE(hung);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(first.Refused + second.Refused, 0);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(nextExpected[0], kPerSender);
  EXPECT_EQ(nextExpected[1], kPerSender);
  EXPECT_GE(ticks[0], kTicksWanted);
  EXPECT_GE(ticks[1], kTicksWanted);
  EXPECT_EQ(client.Received.size(), payload.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 2 MiB.
  EXPECT_TRUE(client.Received == payload);
  EXPECT_EQ(client.Closes, 1);
  EXPECT_EQ(client.CloseError, 0);
  EXPECT_EQ(client.ReadsAfterClose, 0);
  EXPECT_EQ(server.Closes, 1);
  EXPECT_EQ(server.ReadsAfterClose, 0);

  // A close notice comes once only, however long the loop goes on.
  ProcessMessages();
  EXPECT_EQ(client.Closes, 1);
  SocketClose(client.Socket);
  SocketClose(listener);
  DestroyWindow(window);
}

TEST(MessageLoopTest, QuitLeavesLaterMessagesQueued) {
  std::string seen;
  const TWindowHandle window =
      CreateMessageWindow([&](TMessage& message) { seen += static_cast<char>(message.WParam); });
  PostMessage(window, WM_USER, 'a');
  // The quit takes its place between 'a' and 'b', so Run handles 'a', returns 7 and leaves 'b' in
  // the queue.
  TMessageLoop::Current().Quit(7);
  PostMessage(window, WM_USER, 'b');
  EXPECT_EQ(TMessageLoop::Current().Run(), 7);
  EXPECT_EQ(seen, "a");
  // Run must have consumed the quit, or the ProcessMessages below would stop before dispatching
  // 'b'.
  EXPECT_FALSE(TMessageLoop::Current().QuitRequested());
  ProcessMessages();
  EXPECT_EQ(seen, "ab");
  DestroyWindow(window);
}

// A handler that runs a loop of its own gets the messages posted meanwhile
// there; the outer pass then goes on with the rest, each message once.
TEST(MessageLoopTest, NestedLoopInsideAHandlerDeliversEachPostOnce) {
  std::string seen;
  TWindowHandle window = kNoWindow;
  window = CreateMessageWindow([&](TMessage& message) {
    seen += static_cast<char>(message.WParam);
    if (message.WParam == 'b') {
      PostMessage(window, WM_USER, 'd');
      PostMessage(window, WM_USER, 'e');
      ProcessMessages();
    }
  });
  for (const char c : std::string("abc")) PostMessage(window, WM_USER, c);
  ProcessMessages();
  // The outer pass handles 'a' and 'b'; the handler of 'b' dispatches the new 'd' and 'e' in its
  // own loop, and 'c', which belongs to the outer pass, follows once that loop returns.
  EXPECT_EQ(seen, "abdec");
  // One more post shows that the nested loop left the queue in working order.
  PostMessage(window, WM_USER, 'f');
  ProcessMessages();
  EXPECT_EQ(seen, "abdecf");
  DestroyWindow(window);
}

// A toolkit drives the loop: it polls the watches itself with the timer time
// as its time-out and calls DispatchReady.
TEST(MessageLoopTest, StepInterfaceDrivesPostsAndTimers) {
  TMessageLoop& loop = TMessageLoop::Current();
  int posted = 0;
  int ticks = 0;
  const TWindowHandle window = CreateMessageWindow([&](TMessage& message) {
    if (message.Msg == WM_TIMER) ++ticks;
    if (message.Msg == WM_USER) ++posted;
  });
  EXPECT_EQ(loop.MillisecondsToNextTimer(), -1);
  ASSERT_TRUE(SetTimer(window, 5, 20));
  // Asked before the poster starts, since a queued post would make the answer 0.
  EXPECT_GT(loop.MillisecondsToNextTimer(), 0);

  std::thread poster([window] {
    for (int i = 0; i < 10; ++i) PostMessage(window, WM_USER);
  });
  while (posted < 10 || ticks < 2) {
    std::vector<pollfd> fds = loop.Watches();
    ASSERT_FALSE(fds.empty());
    // A post from the other thread ends this wait through the wake-up descriptor, a due timer
    // through the time-out.
    poll(fds.data(), fds.size(), loop.MillisecondsToNextTimer());
    loop.DispatchReady();
  }
  poster.join();
  EXPECT_EQ(posted, 10);
  DestroyWindow(window);
  // Destroying the window took its timer 5 along, so nothing is left to wait for.
  EXPECT_EQ(loop.MillisecondsToNextTimer(), -1);
}

// A toolkit that mirrors the watches asks for them again only when their
// version moves: a socket's notice moves it (the notice disarms the read),
// another thread's post, which only wakes the loop, does not.
TEST(MessageLoopTest, WatchesVersionMovesWithSocketNoticesNotWithWakeUps) {
  TMessageLoop& loop = TMessageLoop::Current();
  int posted = 0;
  int reads = 0;
  const TWindowHandle window = CreateMessageWindow([&](TMessage& message) {
    if (message.Msg == WM_USER) ++posted;
    if (message.Msg == kMsgSocket && SelectEvent(message.LParam) == FD_READ) ++reads;
  });
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(AsyncSelect(pair[0], window, kMsgSocket, FD_READ | FD_CLOSE), 0);
  const auto waitAndDispatch = [&loop] {
    std::vector<pollfd> fds = loop.Watches();
    // Waits without a time-out, so whatever the caller is after must make a watched descriptor
    // ready.
    poll(fds.data(), fds.size(), -1);
    loop.DispatchReady();
  };

  // Read after AsyncSelect, which adds a watch and so may move the version itself.
  const std::uint64_t watching = loop.WatchesVersion();
  std::thread poster([window] { PostMessage(window, WM_USER); });
  poster.join();
  while (posted == 0) waitAndDispatch();
  EXPECT_EQ(loop.WatchesVersion(), watching);

  // The byte makes pair[0] readable. The handler only counts the FD_READ and receives nothing, so
  // the version is compared with the read still disarmed.
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  while (reads == 0) waitAndDispatch();
  EXPECT_NE(loop.WatchesVersion(), watching);

  SocketClose(pair[0]);
  close(pair[1]);
  DestroyWindow(window);
}

}  // namespace
}  // namespace vt::platform
