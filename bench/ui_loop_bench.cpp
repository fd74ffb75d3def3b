// Latency under load of the desktop loop bridge against a plain QApplication.
//
// The same load runs on both: 500 sockets kept busy by a writer thread and
// 20,000 posts a second from a poster thread. Ours watches the sockets and
// takes the posts through the platform message loop (AsyncSelect, PostMessage)
// bridged into Qt's loop; the peer uses Qt alone (QSocketNotifier,
// QCoreApplication::postEvent). Measured on both: the delay of a Qt event
// posted from a probe thread every 2 ms, and how late a 10 ms timer fires
// (a platform timer in ours, a precise QTimer in the peer). Each side runs in
// a child process of its own, in alternating rounds; the program prints the
// 99th percentiles and their ratios (ours over the peer; 1.5 or less is the
// goal).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/event_loop_probe.h"
#include "platform/socket_notices.h"
#include "platform/window.h"
#include "ui/desktop/desktop_application.h"

namespace {

using vt::bench::Microseconds;
using vt::bench::Percentile;
using vt::bench::TClock;
using vt::bench::TStampEvent;

constexpr int kSockets = 500;
constexpr int kPostsPerMillisecond = 20;
constexpr int kProbeEveryMs = 2;
constexpr int kTimerMs = 10;
constexpr int kRounds = 2;

// Length of one side's run in whole seconds. An unset variable, text that atoi reads as 0 and a
// negative number all give 4; "2.5" gives 2.
int Seconds() {
  const char* text = std::getenv("VT_BENCH_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 4;
}

// Travels from child to parent as raw bytes through a pipe, so it must stay trivially copyable: a
// string or vector member would arrive as pointers into the ended child's memory.
struct TResult {
  double EventP99 = 0;
  double EventP50 = 0;
  double TimerP99 = 0;
  double TimerP50 = 0;
  double Posts = 0;
  double Reads = 0;
};

// Made on the thread that runs the event loop. Qt delivers posted events on the receiver's thread,
// so Delays and Posts need no lock although other threads do the posting.
class TProbeReceiver : public QObject {
 public:
  std::vector<double> Delays;
  int Posts = 0;
  // Registered at run time so that it cannot clash with another event type. Only RunPlainQt posts
  // this kind; in RunOurs the posts are window messages, counted there, and Posts stays 0.
  QEvent::Type PostKind = static_cast<QEvent::Type>(QEvent::registerEventType());
  bool event(QEvent* event) override {
    if (event->type() == TStampEvent::Kind()) {
      Delays.push_back(Microseconds(TClock::now() - static_cast<TStampEvent*>(event)->Posted));
      return true;
    }
    if (event->type() == PostKind) {
      ++Posts;
      return true;
    }
    return QObject::event(event);
  }
};

// The load and probe threads shared by both sides.
class TLoad {
 public:
  TLoad() {
    for (auto& pair : pairs_) {
      // Both ends are non-blocking: a full buffer makes the write fail at once instead of stalling
      // the writer, and the read loops end as soon as a socket is empty instead of hanging the
      // event loop.
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair.data()) != 0) std::abort();
    }
  }
  // Closes the write ends only. The read ends are closed by RunOurs and RunPlainQt, each with the
  // call that suits its side.
  ~TLoad() {
    Stop();
    for (auto& pair : pairs_) close(pair[1]);
  }
  int ReadEnd(int i) const { return pairs_[static_cast<size_t>(i)][0]; }

  // `post` is called kPostsPerMillisecond times a millisecond, `probe` every
  // kProbeEveryMs, from threads of their own.
  void Start(std::function<void()> post, std::function<void()> probe) {
    threads_.emplace_back([this] {
      const char byte = 'x';
      while (!stop_) {
        // One byte to each socket a pass, at most 200 passes a second with the 5 ms sleep. A
        // failed write may be ignored: a socket whose buffer is full is readable already.
        for (auto& pair : pairs_) [[maybe_unused]] auto n = write(pair[1], &byte, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    threads_.emplace_back([this, post] {
      auto next = TClock::now();
      while (!stop_) {
        for (int i = 0; i < kPostsPerMillisecond; ++i) post();
        // The deadline advances 1 ms from the previous deadline, not from the current time. A pass
        // that ends 3 ms late is followed by passes that do not sleep until the lost posts are
        // made up, which holds the average rate.
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
      }
    });
    threads_.emplace_back([this, probe] {
      while (!stop_) {
        probe();
        std::this_thread::sleep_for(std::chrono::milliseconds(kProbeEveryMs));
      }
    });
  }
  // Returns once the threads have ended, so nothing is posted or written afterwards. Clearing the
  // list lets the destructor call this again with nothing to join. The flag is not reset, so one
  // TLoad serves for one run.
  void Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  // The braces hold a count, not an element: an int does not convert to an array, so the vector
  // gets 500 pairs.
  std::vector<std::array<int, 2>> pairs_{kSockets};
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
};

void Summarise(TResult& result, const std::vector<double>& delays, const std::vector<double>& lateness) {
  result.EventP99 = Percentile(delays, 0.99);
  result.EventP50 = Percentile(delays, 0.50);
  result.TimerP99 = Percentile(lateness, 0.99);
  result.TimerP50 = Percentile(lateness, 0.50);
}

TResult RunOurs() {
  int argc = 1;
  char name[] = "ui_loop_bench";
  char* argv[] = {name, nullptr};
  vt::ui::TDesktopApplication app(argc, argv);
  TLoad load;
  TProbeReceiver receiver;
  constexpr uint32_t kSocketMessage = vt::platform::WM_USER + 1;
  constexpr uint32_t kPostMessage = vt::platform::WM_USER + 2;
  std::vector<double> lateness;
  TClock::time_point lastTick = TClock::now();
  double reads = 0;
  double posts = 0;
  const vt::platform::TWindowHandle window = vt::platform::CreateMessageWindow([&](vt::platform::TMessage& m) {
    if (m.Msg == kSocketMessage) {
      // Empties the socket and counts successful receives, not bytes: three bytes waiting together
      // add 1. The plain side counts the same way.
      char buffer[4096];
      while (vt::platform::SocketReceive(static_cast<int>(m.WParam), buffer, sizeof buffer) > 0) ++reads;
    } else if (m.Msg == kPostMessage) {
      ++posts;
    } else if (m.Msg == vt::platform::WM_TIMER) {
      const TClock::time_point now = TClock::now();
      // Lateness is the gap since the previous tick less the 10 ms period, in microseconds: ticks
      // 12.5 ms apart give 2500, ticks 9 ms apart give 0. One late tick therefore does not add to
      // the figures of those after it.
      lateness.push_back(std::max(0.0, Microseconds(now - lastTick) - kTimerMs * 1000.0));
      lastTick = now;
    }
  });
  for (int i = 0; i < kSockets; ++i)
    vt::platform::AsyncSelect(load.ReadEnd(i), window, kSocketMessage, vt::platform::FD_READ);
  vt::platform::SetTimer(window, 1, kTimerMs);
  // Set again after the 500 registrations, so that their time is not counted as lateness of the
  // first tick.
  lastTick = TClock::now();
  load.Start([window] { vt::platform::PostMessage(window, kPostMessage); },
             [&receiver] { QCoreApplication::postEvent(&receiver, new TStampEvent); });
  QTimer::singleShot(Seconds() * 1000, [] { QCoreApplication::quit(); });
  app.exec();
  // The threads must end before anything they use goes away. A write to a socket whose other end
  // is closed raises SIGPIPE, which would kill the child before it reports, and the other two
  // threads still post to the window and the receiver.
  load.Stop();
  for (int i = 0; i < kSockets; ++i) vt::platform::SocketClose(load.ReadEnd(i));
  vt::platform::DestroyWindow(window);
  TResult result;
  Summarise(result, receiver.Delays, lateness);
  result.Posts = posts;
  result.Reads = reads;
  return result;
}

TResult RunPlainQt() {
  int argc = 1;
  char name[] = "ui_loop_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TLoad load;
  TProbeReceiver receiver;
  double reads = 0;
  std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
  for (int i = 0; i < kSockets; ++i) {
    const int fd = load.ReadEnd(i);
    notifiers.push_back(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read));
    QObject::connect(notifiers.back().get(), &QSocketNotifier::activated, [fd, &reads] {
      char buffer[4096];
      while (read(fd, buffer, sizeof buffer) > 0) ++reads;
    });
  }
  std::vector<double> lateness;
  TClock::time_point lastTick = TClock::now();
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const TClock::time_point now = TClock::now();
    // The same formula as in RunOurs, so the two timer figures can be compared; change both
    // together.
    lateness.push_back(std::max(0.0, Microseconds(now - lastTick) - kTimerMs * 1000.0));
    lastTick = now;
  });
  timer.start(kTimerMs);
  lastTick = TClock::now();
  // Copied before the threads start, so the poster thread works on its own value and does not read
  // the receiver's field. Each posted event is a new object because Qt takes ownership and deletes
  // it after delivery.
  const QEvent::Type postKind = receiver.PostKind;
  load.Start([&receiver, postKind] { QCoreApplication::postEvent(&receiver, new QEvent(postKind)); },
             [&receiver] { QCoreApplication::postEvent(&receiver, new TStampEvent); });
  QTimer::singleShot(Seconds() * 1000, [] { QCoreApplication::quit(); });
  app.exec();
  load.Stop();
  // The notifiers go before the descriptors are closed, so that none is left watching a closed
  // descriptor.
  notifiers.clear();
  for (int i = 0; i < kSockets; ++i) close(load.ReadEnd(i));
  TResult result;
  Summarise(result, receiver.Delays, lateness);
  result.Posts = receiver.Posts;
  result.Reads = reads;
  return result;
}

// Runs `side` in a child process and returns what it measured.
TResult InChild(TResult (*side)()) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  // The parent never creates an application object or a thread, so each child begins
  // single-threaded and can construct the one application object Qt allows in a process.
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const TResult result = side();
    [[maybe_unused]] auto n = write(fds[1], &result, sizeof result);
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, which
    // could otherwise print the parent's pending output twice.
    _exit(0);
  }
  // The parent must drop its own write end: if the child dies before writing, the read then
  // returns 0 and the error below is reported, instead of waiting forever.
  close(fds[1]);
  TResult result;
  if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
    std::fprintf(stderr, "a measuring child failed\n");
    std::exit(1);
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return result;
}

}  // namespace

int main() {
  // Set before the first fork so that each child inherits it and Qt needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::vector<TResult> ours;
  std::vector<TResult> peer;
  for (int round = 0; round < kRounds; ++round) {
    peer.push_back(InChild(RunPlainQt));
    ours.push_back(InChild(RunOurs));
  }
  // Takes the minimum of one field by itself, so the figures in a column can come from different
  // rounds: p99 values of 900 and 700 show 700 whatever the other fields did. The list must not be
  // empty.
  auto best = [](const std::vector<TResult>& results, double TResult::*field) {
    double value = results.front().*field;
    for (const TResult& r : results) value = std::min(value, r.*field);
    return value;
  };
  std::printf("load: %d busy sockets, %d posts/s, %d s a side, %d rounds (best round shown)\n", kSockets,
              kPostsPerMillisecond * 1000, Seconds(), kRounds);
  std::printf("%-26s %12s %12s %8s\n", "", "ours", "plain Qt", "ratio");
  const std::pair<const char*, double TResult::*> rows[] = {
      {"Qt event delay p50 (us)", &TResult::EventP50},
      {"Qt event delay p99 (us)", &TResult::EventP99},
      {"timer lateness p50 (us)", &TResult::TimerP50},
      {"timer lateness p99 (us)", &TResult::TimerP99},
      {"posts handled", &TResult::Posts},
      {"socket reads", &TResult::Reads},
  };
  for (const auto& [label, field] : rows) {
    const double a = best(ours, field);
    const double b = best(peer, field);
    // A peer figure of 0 prints a ratio of 0.00 instead of dividing by zero.
    std::printf("%-26s %12.0f %12.0f %8.2f\n", label, a, b, b > 0 ? a / b : 0.0);
  }
  return 0;
}
