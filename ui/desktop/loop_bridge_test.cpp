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
#include <atomic>
#include <chrono>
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
  static QEvent::Type Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }
  TCountedEvent() : QEvent(Kind()) {}
};

class TEventCounter : public QObject {
 public:
  int Count = 0;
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
  const platform::TWindowHandle window = platform::CreateMessageWindow(
      [&](TMessage& message) { (message.Msg == kFromMain ? fromMain : fromWorker).push_back(message.WParam); });
  TEventCounter counter;

  std::thread worker([window] {
    for (int i = 0; i < kPosts; ++i) platform::PostMessage(window, kFromWorker, static_cast<platform::TWParam>(i));
  });
  // The main thread posts from Qt timer slots, a Qt event beside each batch,
  // so platform messages and Qt events interleave under Qt's loop.
  int posted = 0;
  QTimer poster;
  QObject::connect(&poster, &QTimer::timeout, [&] {
    for (int i = 0; i < 100 && posted < kPosts; ++i, ++posted) {
      platform::PostMessage(window, kFromMain, static_cast<platform::TWParam>(posted));
    }
    QCoreApplication::postEvent(&counter, new TCountedEvent);
    if (posted == kPosts) poster.stop();
  });
  poster.start(0);
  const bool all = WaitFor(
      [&] { return fromMain.size() == kPosts && fromWorker.size() == kPosts && counter.Count == kPosts / 100; });
  worker.join();
  platform::DestroyWindow(window);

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
  std::thread worker([&] {
    // The worker waits for the main thread to run its call: only a loop
    // that serves the wake-up descriptor lets it go on.
    platform::Synchronize([&] { synchronized = true; });
    const char text[] = "ping";
    ASSERT_EQ(write(fds[1], text, 4), 4);
  });

  EXPECT_TRUE(WaitFor([&] { return ticks >= 3 && received == "ping" && synchronized; }))
      << ticks << " ticks, received \"" << received << "\"";
  worker.join();
  platform::SocketClose(fds[0]);
  close(fds[1]);
  platform::DestroyWindow(window);
}

TEST_F(LoopBridgeTest, ProcessPendingEventsRunsBothQueuesWithoutWaiting) {
  bool handled = false;
  const platform::TWindowHandle window = platform::CreateMessageWindow([&](TMessage&) { handled = true; });
  TEventCounter counter;
  platform::PostMessage(window, WM_USER);
  QCoreApplication::postEvent(&counter, new TCountedEvent);
  ProcessPendingEvents();
  EXPECT_TRUE(handled);
  EXPECT_EQ(counter.Count, 1);
  platform::DestroyWindow(window);
}

TEST_F(LoopBridgeTest, AQuitPostedOnThePlatformLoopEndsTheApplicationsLoopWithItsCode) {
  const platform::TWindowHandle window = platform::CreateMessageWindow(
      [](TMessage& message) { platform::PostQuitMessage(static_cast<int>(message.WParam)); });
  platform::PostMessage(window, WM_USER, 7);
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
    ASSERT_TRUE(client_->Start());
  }

  void ExpectComplete() {
    EXPECT_TRUE(done_);
    EXPECT_EQ(code_, net::kDoneComplete);
    EXPECT_EQ(received_.size(), body_.size());
    EXPECT_TRUE(received_ == body_);
  }

  // Calls `close` from Qt's loop once the download is done, or after 30 s
  // so that a failed download cannot leave the test waiting on the box.
  void CloseWhenDone(QObject* context, const std::function<void()>& close) {
    auto* check = new QTimer(context);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QObject::connect(check, &QTimer::timeout, context, [this, check, close, deadline] {
      if (!done_ && std::chrono::steady_clock::now() < deadline) return;
      check->stop();
      close();
    });
    check->start(5);
  }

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
  bool closedBox = false;
  CloseWhenDone(&context, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    closedBox = true;
    box->button(QMessageBox::Ok)->click();
  });
  TQtPrompt prompt;
  EXPECT_EQ(prompt.MessageBox("Downloading", MB_OK), IDOK);
  EXPECT_TRUE(closedBox);
  ExpectComplete();
}

TEST_F(LoopBridgeDownloadTest, CompletesWhileAMenuIsOpen) {
  Start();
  QMenu menu;
  menu.addAction(QStringLiteral("Stop"));
  CloseWhenDone(&menu, [&] { menu.close(); });
  menu.exec(QPoint(10, 10));
  ExpectComplete();
}

}  // namespace
}  // namespace vt::ui
