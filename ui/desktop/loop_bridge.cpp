#include "ui/desktop/loop_bridge.h"

#include <poll.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <vector>

#include "platform/message_loop.h"
#include "ui/desktop/desktop_log.h"

namespace vt::ui {

namespace {

TLoopBridge* gCurrent = nullptr;

}  // namespace

TLoopBridge::TLoopBridge(QObject* parent) : QObject(parent), loop_(platform::TMessageLoop::Current()) {
  RequireMainThread("TLoopBridge");
  gCurrent = this;
  timer_.setSingleShot(true);
  // Platform timers promise their interval, not Qt's coarse 5 % slack.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &TLoopBridge::OnTimer);
  QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
  if (dispatcher == nullptr) dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher != nullptr) {
    // Every Qt iteration starts with one of these two; before Qt sleeps the
    // platform's state must be mirrored, since the main thread's own posts
    // do not write the wake-up descriptor.
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      OnIteration();
      Resync();
    });
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, &TLoopBridge::OnIteration);
  }
  Resync();
}

TLoopBridge::~TLoopBridge() {
  if (gCurrent == this) gCurrent = nullptr;
}

TLoopBridge* TLoopBridge::Current() {
  return gCurrent;
}

QSocketNotifier* TLoopBridge::MakeNotifier(int fd, bool write) {
  auto* notifier = new QSocketNotifier(fd, write ? QSocketNotifier::Write : QSocketNotifier::Read);
  notifier->setEnabled(false);
  connect(notifier, &QSocketNotifier::activated, this, &TLoopBridge::OnDescriptorReady);
  return notifier;
}

void TLoopBridge::Resync() {
  const std::vector<pollfd> watches = loop_.Watches();
  for (auto& [fd, pair] : notifiers_) pair.Seen = false;
  for (const pollfd& watch : watches) {
    TNotifiers& pair = notifiers_[watch.fd];
    pair.Seen = true;
    const bool read = (watch.events & POLLIN) != 0;
    const bool write = (watch.events & POLLOUT) != 0;
    if (read && !pair.Read) pair.Read.reset(MakeNotifier(watch.fd, false));
    if (write && !pair.Write) pair.Write.reset(MakeNotifier(watch.fd, true));
    if (pair.Read && pair.Read->isEnabled() != read) pair.Read->setEnabled(read);
    if (pair.Write && pair.Write->isEnabled() != write) pair.Write->setEnabled(write);
  }
  for (auto it = notifiers_.begin(); it != notifiers_.end();) {
    if (it->second.Seen) {
      ++it;
      continue;
    }
    // The socket is gone (and its number may come back for another one).
    // The notifier may be the one whose signal is running now, so it is only
    // switched off here and freed once control is back in the loop.
    for (std::unique_ptr<QSocketNotifier>* notifier : {&it->second.Read, &it->second.Write}) {
      if (!*notifier) continue;
      (*notifier)->setEnabled(false);
      (*notifier)->disconnect(this);
      notifier->release()->deleteLater();
    }
    it = notifiers_.erase(it);
  }
  ArmTimer(loop_.MillisecondsToNextTimer());
}

void TLoopBridge::ArmTimer(int ms) {
  if (ms < 0) {
    timer_.stop();
    return;
  }
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Restarting a Qt timer costs a registration; one already set for (about)
  // the same moment stays.
  if (timer_.isActive() && ms > 0 && due >= timerDue_ && due - timerDue_ < std::chrono::milliseconds(1)) return;
  timerDue_ = due;
  timer_.start(ms);
}

void TLoopBridge::RunPass() {
  ++passes_;
  loop_.DispatchReady();
  if (loop_.QuitRequested()) {
    // Run() returns at once with a quit already dispatched, and consumes it.
    QCoreApplication::exit(loop_.Run());
  }
  Resync();
}

void TLoopBridge::OnDescriptorReady() {
  if (servedIteration_ == iteration_) return;
  servedIteration_ = iteration_;
  RunPass();
}

void TLoopBridge::OnTimer() {
  servedIteration_ = iteration_;
  RunPass();
}

void TLoopBridge::DispatchNow() {
  loop_.ProcessMessages();
  if (loop_.QuitRequested()) QCoreApplication::exit(loop_.Run());
  Resync();
}

void ProcessPendingEvents() {
  RequireMainThread("ProcessPendingEvents");
  TLoopBridge* bridge = TLoopBridge::Current();
  // Sockets closed since the last pass leave Qt's poll set before it polls.
  if (bridge != nullptr) bridge->Resync();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (bridge != nullptr) {
    bridge->DispatchNow();
  } else {
    platform::ProcessMessages();
  }
}

}  // namespace vt::ui
