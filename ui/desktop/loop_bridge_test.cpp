/*
 * Tests that platform messages, timers, watched sockets and Synchronize calls are served while
 * Qt's event loop does the waiting. A typical test creates a message window whose handler records
 * what it gets, posts or writes something, lets WaitFor run the loop until the records look right,
 * and then compares them. Handlers capture locals by reference, which is why DestroyWindow comes
 * before the end of a test. The socket cases drive the bridge directly through Resync and Passes,
 * while the download tests keep an HTTP client running under a plain loop, a modal box and an open
 * menu.
 */
#include "ui/desktop/loop_bridge.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/client/http_client.h"
#include "net/protocols.h"
#include "platform/message_loop.h"
#include "platform/socket_notices.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "tests/support/nginx_server.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/desktop/qt_prompt.h"

namespace vt::ui {
namespace {

using platform::TMessage;
using platform::WM_USER;

// A Qt event that counts itself when delivered.
class TCountedEvent : public QEvent {
 public:
  // registerEventType hands out a new number at each call, so the static keeps the first one.
  // Without it the constructor and the counter's comparison would see different types and nothing
  // would be counted.
  static QEvent::Type Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }
  TCountedEvent() : QEvent(Kind()) {}
};

class TEventCounter : public QObject {
 public:
  int Count = 0;
  // Returning true marks the event as handled. Other events go on to QObject::event, which QObject
  // needs for its own work such as timers and deferred deletion.
  bool event(QEvent* event) override {
    if (event->type() != TCountedEvent::Kind()) return QObject::event(event);
    ++Count;
    return true;
  }
};

class LoopBridgeTest : public vt::testing::TDesktopTest {};

TEST_F(LoopBridgeTest, PostsOfTheMainThreadAndAWorkerArriveInOrderBetweenQtEvents) {
  constexpr int kPosts = 10000;
  constexpr uint32_t kFromMain = WM_USER + 1;
  constexpr uint32_t kFromWorker = WM_USER + 2;
  std::vector<uint64_t> fromMain;
  std::vector<uint64_t> fromWorker;
  // One handler sorts both streams by message number, and the parameter carries the post's index,
  // so each vector can be checked for order on its own. No order between the two streams is
  // expected.
  const platform::TWindowHandle window = platform::CreateMessageWindow(
      [&](TMessage& message) { (message.Msg == kFromMain ? fromMain : fromWorker).push_back(message.WParam); });
  TEventCounter counter;

  // The worker only posts and never touches the vectors, so they need no lock.
  std::thread worker([window] {
    for (int i = 0; i < kPosts; ++i) platform::PostMessage(window, kFromWorker, static_cast<platform::TWParam>(i));
  });
  // The main thread posts from Qt timer slots, a Qt event beside each batch,
  // so platform messages and Qt events interleave under Qt's loop.
  int posted = 0;
  QTimer poster;
  QObject::connect(&poster, &QTimer::timeout, [&] {
    // Each timeout posts at most 100 messages and one Qt event: 10000 posts take 100 timeouts, so
    // the counter must end at exactly kPosts / 100 = 100.
    for (int i = 0; i < 100 && posted < kPosts; ++i, ++posted) {
      platform::PostMessage(window, kFromMain, static_cast<platform::TWParam>(posted));
    }
    // Qt takes ownership of a posted event and deletes it after delivery, so it has to come from
    // the heap.
    QCoreApplication::postEvent(&counter, new TCountedEvent);
    if (posted == kPosts) poster.stop();
  });
  poster.start(0);
  const bool all = WaitFor(
      [&] { return fromMain.size() == kPosts && fromWorker.size() == kPosts && counter.Count == kPosts / 100; });
  // The join comes before the ASSERT below, because a failed ASSERT returns from the test and
  // destroying a thread that is still joinable terminates the process. It also ends the worker's
  // posts before the window goes.
  worker.join();
  platform::DestroyWindow(window);

  // Stops the test when posts are missing, since the loop below indexes both vectors up to kPosts.
  ASSERT_TRUE(all) << fromMain.size() << " and " << fromWorker.size() << " posts, " << counter.Count << " Qt events";
  for (int i = 0; i < kPosts; ++i) {
    ASSERT_EQ(fromMain[i], static_cast<uint64_t>(i)) << "main thread's post " << i;
    ASSERT_EQ(fromWorker[i], static_cast<uint64_t>(i)) << "worker's post " << i;
  }
}

TEST_F(LoopBridgeTest, TimersSocketsAndSynchronizeRunUnderQtsLoop) {
  int ticks = 0;
  std::string received;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  constexpr uint32_t kSocketMessage = WM_USER + 7;
  const platform::TWindowHandle window = platform::CreateMessageWindow([&](TMessage& message) {
    if (message.Msg == platform::WM_TIMER) ++ticks;
    if (message.Msg == kSocketMessage && platform::SelectEvent(message.LParam) == platform::FD_READ) {
      char buffer[64];
      const ssize_t got = platform::SocketReceive(fds[0], buffer, sizeof buffer);
      if (got > 0) received.append(buffer, static_cast<size_t>(got));
    }
  });
  ASSERT_TRUE(platform::SetTimer(window, 1, 20));
  ASSERT_EQ(platform::AsyncSelect(fds[0], window, kSocketMessage, platform::FD_READ), 0);
  bool synchronized = false;
  // The write follows Synchronize, so "ping" can arrive only after the main thread has run the
  // worker's call. One received text thus depends on both the wake-up and the socket being served.
  std::thread worker([&] {
    // The worker waits for the main thread to run its call: only a loop
    // that serves the wake-up descriptor lets it go on.
    platform::Synchronize([&] { synchronized = true; });
    const char text[] = "ping";
    // Sends four of the array's five bytes: the closing zero stays behind, or the comparison with
    // "ping" would fail.
    ASSERT_EQ(write(fds[1], text, 4), 4);
  });

  // All three conditions are awaited together, so timer, socket and cross-thread call have to make
  // progress in the same run of the loop.
  EXPECT_TRUE(WaitFor([&] { return ticks >= 3 && received == "ping" && synchronized; }))
      << ticks << " ticks, received \"" << received << "\"";
  worker.join();
  platform::SocketClose(fds[0]);
  close(fds[1]);
  platform::DestroyWindow(window);
}

// Socket pairs whose first ends report to one window, which reads what
// arrives on each.
class TSocketScene {
 public:
  static constexpr uint32_t kSocketMessage = WM_USER + 9;

  // The handler holds `this`, which is why copying is deleted. Received is declared before
  // window_, so the map exists before the window that fills it.
  TSocketScene()
      : window_(platform::CreateMessageWindow([this](TMessage& message) {
          if (message.Msg != kSocketMessage || platform::SelectEvent(message.LParam) != platform::FD_READ) return;
          // The message names the socket by number only. After a number is reused, an event left
          // over from the old socket would look like one of the new socket.
          const int socket = static_cast<int>(message.WParam);
          char buffer[64];
          const ssize_t got = platform::SocketReceive(socket, buffer, sizeof buffer);
          if (got > 0) Received[socket].append(buffer, static_cast<size_t>(got));
        })) {}
  ~TSocketScene() {
    for (int fd : open_) platform::SocketClose(fd);
    platform::DestroyWindow(window_);
  }
  TSocketScene(const TSocketScene&) = delete;
  TSocketScene& operator=(const TSocketScene&) = delete;

  // Both ends are recorded in open_, so a case may leave them open and the destructor closes them.
  std::array<int, 2> Pair() {
    std::array<int, 2> fds{-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
    open_.insert(open_.end(), fds.begin(), fds.end());
    return fds;
  }
  void Watch(int fd) { EXPECT_EQ(platform::AsyncSelect(fd, window_, kSocketMessage, platform::FD_READ), 0); }
  // Message 0 with an empty event mask ends the watch but leaves the descriptor open.
  void GiveUp(int fd) { EXPECT_EQ(platform::AsyncSelect(fd, window_, 0, 0), 0); }
  static void Send(int fd, const std::string& text) {
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The number must leave open_ as well, or the destructor would close it a second time, perhaps
  // after it had been given to another file.
  void Close(int fd) {
    platform::SocketClose(fd);
    std::erase(open_, fd);
  }
  // The socket `from` goes on under the number `to` (closed before; the
  // system may have given it to `from` already).
  void Move(int from, int to) {
    if (from == to) return;
    // dup2 makes `to` refer to the same socket as `from`. Closing `from` then leaves the socket
    // alive, and `to` is recorded again because the earlier Close took it out of open_.
    ASSERT_EQ(dup2(from, to), to);
    Close(from);
    open_.push_back(to);
  }
  // Another descriptor of the socket's file, closed at the end.
  int KeepOpen(int fd) {
    // Both descriptors share one open socket, so closing the original number neither ends the
    // connection nor discards its unread data.
    const int copy = dup(fd);
    open_.push_back(copy);
    return copy;
  }

  // Keyed by descriptor number, so a socket and its replacement share an entry: if the old data
  // leaked through, the entry would differ from the expected "new".
  std::map<int, std::string> Received;

 private:
  platform::TWindowHandle window_;
  std::vector<int> open_;
};

// Between two looks of the bridge sockets are watched, given up, closed and
// replaced under the same number while their events wait: each event of a
// watched socket reaches its handler, nothing reports for a socket no longer
// watched, and the loop goes quiet after (a descriptor left in the bridge's
// set with data waiting would wake it at every iteration).
TEST_F(LoopBridgeTest, SocketEventsReachTheirHandlerAsSocketsComeAndGoWhileEventsWait) {
  using TExpected = std::map<int, std::string>;
  struct TCase {
    const char* Name;
    std::function<TExpected(TSocketScene&)> Step;
  };
  // Makes the bridge take note of the current watches at a chosen point of a step, so that the
  // changes after it fall between two looks.
  const auto look = [] { TLoopBridge::Current()->Resync(); };
  const TCase cases[] = {
      {"watched with data waiting already",
       [](TSocketScene& scene) {
         const auto p = scene.Pair();
         scene.Send(p[1], "early");
         // The data is in the socket before the watch begins, so a bridge that reported only later
         // arrivals would miss it.
         scene.Watch(p[0]);
         return TExpected{{p[0], "early"}};
       }},
      {"closed with data waiting, its number given to a new socket with data waiting",
       [&](TSocketScene& scene) {
         const auto p = scene.Pair();
         scene.Watch(p[0]);
         look();
         scene.Send(p[1], "old");
         scene.Close(p[0]);
         const auto q = scene.Pair();
         // If p[0] was 5, the new pair may get 5 at once and Move does nothing. If q[0] became 9
         // instead, Move puts that socket under 5. Either way the number the bridge saw before now
         // means another socket.
         scene.Move(q[0], p[0]);
         scene.Send(q[1], "new");
         scene.Watch(p[0]);
         return TExpected{{p[0], "new"}};
       }},
      {"the same while another descriptor keeps the old socket open",
       [&](TSocketScene& scene) {
         const auto p = scene.Pair();
         scene.Watch(p[0]);
         look();
         // Taken before Close, so the old socket lives on with "old" unread although its number
         // passes to the new one.
         scene.KeepOpen(p[0]);
         scene.Send(p[1], "old");
         scene.Close(p[0]);
         const auto q = scene.Pair();
         scene.Move(q[0], p[0]);
         scene.Send(q[1], "new");
         scene.Watch(p[0]);
         return TExpected{{p[0], "new"}};
       }},
      {"given up with data waiting, beside one still watched",
       [&](TSocketScene& scene) {
         const auto p = scene.Pair();
         const auto q = scene.Pair();
         scene.Watch(p[0]);
         scene.Watch(q[0]);
         look();
         scene.Send(p[1], "dropped");
         scene.Send(q[1], "kept");
         // The data was sent while p[0] was still watched, so its event may be waiting already;
         // giving up the watch must still keep "dropped" from the handler.
         scene.GiveUp(p[0]);
         return TExpected{{q[0], "kept"}};
       }},
      {"given up, then watched again with data waiting (a kept-alive connection's next request)",
       [&](TSocketScene& scene) {
         const auto p = scene.Pair();
         scene.Watch(p[0]);
         look();
         scene.GiveUp(p[0]);
         // This second look lets the bridge see p[0] as unwatched, so the later Watch has to add
         // it afresh rather than find it unchanged.
         look();
         scene.Send(p[1], "again");
         scene.Watch(p[0]);
         return TExpected{{p[0], "again"}};
       }},
      {"given up, then its peer closes and it is watched again after the loop went on",
       [&](TSocketScene& scene) {
         const auto p = scene.Pair();
         const auto q = scene.Pair();
         scene.Watch(p[0]);
         scene.Watch(q[0]);
         look();
         scene.GiveUp(p[0]);
         look();
         scene.Send(p[1], "late");
         // Bytes sent before the close stay readable at the other end, so p[0] now has both "late"
         // and a hang-up waiting while nobody watches it.
         scene.Close(p[1]);
         scene.Send(q[1], "kept");
         // The loop turns over with p[0] unwatched but ready. The new watch after it must still
         // deliver "late".
         for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
         scene.Watch(p[0]);
         return TExpected{{p[0], "late"}, {q[0], "kept"}};
       }},
      {"closed with data waiting, beside one still watched",
       [&](TSocketScene& scene) {
         const auto p = scene.Pair();
         const auto q = scene.Pair();
         scene.Watch(p[0]);
         scene.Watch(q[0]);
         look();
         scene.Send(p[1], "dropped");
         scene.Send(q[1], "kept");
         scene.Close(p[0]);
         return TExpected{{q[0], "kept"}};
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSocketScene scene;
    const TExpected expected = c.Step(scene);
    EXPECT_TRUE(WaitFor([&] {
      // The lookup with [] adds an empty entry for a socket that has received nothing yet. Those
      // entries are erased before the final comparison, which would otherwise fail on them.
      return std::all_of(expected.begin(), expected.end(),
                         [&](const auto& entry) { return scene.Received[entry.first] == entry.second; });
    }));
    // Counts the bridge's passes over 50 further rounds of Qt events. A descriptor that woke the
    // loop each time would add about 50, while a quiet loop must stay below 10.
    const uint64_t passes = TLoopBridge::Current()->Passes();
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_LT(TLoopBridge::Current()->Passes() - passes, 10u);
    std::erase_if(scene.Received, [](const auto& entry) { return entry.second.empty(); });
    // Compares the whole map, so text from a socket that should have stayed silent fails the case
    // too, not just missing text.
    EXPECT_EQ(scene.Received, expected);
  }
}

TEST_F(LoopBridgeTest, ProcessPendingEventsRunsBothQueuesWithoutWaiting) {
  bool handled = false;
  const platform::TWindowHandle window = platform::CreateMessageWindow([&](TMessage&) { handled = true; });
  TEventCounter counter;
  platform::PostMessage(window, WM_USER);
  QCoreApplication::postEvent(&counter, new TCountedEvent);
  // A single call with no WaitFor after it: both the platform message and the Qt event must have
  // been handled by the time it returns.
  ProcessPendingEvents();
  EXPECT_TRUE(handled);
  EXPECT_EQ(counter.Count, 1);
  platform::DestroyWindow(window);
}

TEST_F(LoopBridgeTest, AQuitPostedOnThePlatformLoopEndsTheApplicationsLoopWithItsCode) {
  const platform::TWindowHandle window = platform::CreateMessageWindow(
      [](TMessage& message) { platform::PostQuitMessage(static_cast<int>(message.WParam)); });
  // The 7 travels as the first parameter, through PostQuitMessage, to the result of exec.
  platform::PostMessage(window, WM_USER, 7);
  // Ends exec with -1 if the quit never gets through, so the test fails instead of hanging.
  QTimer::singleShot(30000, [] { QCoreApplication::exit(-1); });
  EXPECT_EQ(QCoreApplication::exec(), 7);
  platform::DestroyWindow(window);
  // The quit was consumed: the platform loop goes on dispatching.
  bool later = false;
  const platform::TWindowHandle next = platform::CreateMessageWindow([&](TMessage&) { later = true; });
  platform::PostMessage(next, WM_USER);
  EXPECT_TRUE(WaitFor([&] { return later; }));
  platform::DestroyWindow(next);
}

// A download from nginx driven by the platform loop while Qt owns the wait:
// on Qt's plain loop, inside a modal message box, inside an open menu.
class LoopBridgeDownloadTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    body_.resize(3 << 20);
    // The letters step by 7 modulo 26: a, h, o, v, c and so on. As 7 and 26 share no factor, all
    // 26 letters occur before the pattern repeats, and swapped or shifted pieces are likely to
    // show in the comparison.
    for (size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>('a' + i * 7 % 26);
    WriteFile("site/big.bin", body_);
    ASSERT_TRUE(nginx_.Start(Path("site")));
    net::InstallBuiltInProtocols();
  }

  // Starts the download; `done` becomes true when it ends.
  void Start() {
    client_ = std::make_unique<net::THTTPClient>();
    client_->SetURL(nginx_.Url("/big.bin"));
    client_->OnData = [this](net::THTTPClient&, const char* buffer, bool&, int32_t count) {
      received_.append(buffer, static_cast<size_t>(count));
    };
    client_->OnDone = [this](net::THTTPClient&, int32_t code, uint8_t) {
      code_ = code;
      done_ = true;
    };
    // A failed ASSERT here leaves only Start, not the calling test. done_ then stays false and
    // ExpectComplete reports the failure.
    ASSERT_TRUE(client_->Start());
  }

  void ExpectComplete() {
    EXPECT_TRUE(done_);
    EXPECT_EQ(code_, net::kDoneComplete);
    EXPECT_EQ(received_.size(), body_.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print the two 3 MiB strings on a
    // mismatch.
    EXPECT_TRUE(received_ == body_);
  }

  // Calls `close` from Qt's loop once the download is done, or after 30 s
  // so that a failed download cannot leave the test waiting on the box.
  void CloseWhenDone(QObject* context, const std::function<void()>& close) {
    // The timer is a child of `context` and dies with it, so it cannot fire after the test's box
    // or menu locals are gone.
    auto* check = new QTimer(context);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // `close` is captured by value, since the caller's std::function is a temporary that is gone
    // before the first timeout.
    QObject::connect(check, &QTimer::timeout, context, [this, check, close, deadline] {
      if (!done_ && std::chrono::steady_clock::now() < deadline) return;
      // Stopped before the call, so `close` runs once even if it enters an event loop.
      check->stop();
      close();
    });
    check->start(5);
  }

  // Declared before the client, so the server is destroyed after it.
  vt::testing::TNginxServer nginx_;
  std::string body_;
  std::unique_ptr<net::THTTPClient> client_;
  std::string received_;
  bool done_ = false;
  int code_ = -1;
};

TEST_F(LoopBridgeDownloadTest, CompletesOnQtsLoop) {
  Start();
  EXPECT_TRUE(WaitFor([this] { return done_; }));
  ExpectComplete();
}

TEST_F(LoopBridgeDownloadTest, CompletesWhileAModalBoxIsOpen) {
  Start();
  QObject context;
  // Shows that the timer's click closed the box, not something else that also gave IDOK.
  bool closedBox = false;
  CloseWhenDone(&context, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    closedBox = true;
    box->button(QMessageBox::Ok)->click();
  });
  TQtPrompt prompt;
  // Blocks in the box's own event loop until the timer clicks Ok, so the whole download has to run
  // inside that nested loop.
  EXPECT_EQ(prompt.MessageBox("Downloading", MB_OK), IDOK);
  EXPECT_TRUE(closedBox);
  ExpectComplete();
}

TEST_F(LoopBridgeDownloadTest, CompletesWhileAMenuIsOpen) {
  Start();
  QMenu menu;
  menu.addAction(QStringLiteral("Stop"));
  CloseWhenDone(&menu, [&] { menu.close(); });
  // exec returns when the timer closes the menu, so here the download runs inside the menu's own
  // loop.
  menu.exec(QPoint(10, 10));
  ExpectComplete();
}

}  // namespace
}  // namespace vt::ui
