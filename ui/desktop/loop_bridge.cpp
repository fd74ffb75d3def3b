#include "ui/desktop/loop_bridge.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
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
  notifier_.reset();
  if (epoll_ >= 0) close(epoll_);
  if (gCurrent == this) gCurrent = nullptr;
}

TLoopBridge* TLoopBridge::Current() {
  return gCurrent;
}

namespace {

uint32_t EpollEvents(short events) {
  uint32_t result = 0;
  if (events & POLLIN) result |= EPOLLIN;
  if (events & POLLOUT) result |= EPOLLOUT;
  if (events & POLLPRI) result |= EPOLLPRI;
  if (events & POLLRDHUP) result |= EPOLLRDHUP;
  return result;
}

}  // namespace

void TLoopBridge::MakePoller() {
  if (notifier_) {
    // It may be the notifier whose signal runs now: freed once control is
    // back in the loop.
    notifier_->setEnabled(false);
    notifier_->disconnect(this);
    notifier_.release()->deleteLater();
  }
  if (epoll_ >= 0) close(epoll_);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) DesktopLog(std::string("TLoopBridge: epoll_create1 failed: ") + std::strerror(errno));
  for (int fd : inSet_) registered_[static_cast<size_t>(fd)] = TRegistration{};
  inSet_.clear();
  synced_ = false;
  if (epoll_ < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(epoll_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TLoopBridge::OnDescriptorReady);
}

bool TLoopBridge::Register(int fd, uint32_t events, bool known) {
  TRegistration& entry = registered_[static_cast<size_t>(fd)];
  epoll_event event{};
  event.events = events;
  if (known) {
    event.data.u64 = entry.Tag;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0) return true;
    // ENOENT: the number stands for another file now, the old one left the
    // set with its last descriptor (or stays in it under its old tag).
    if (errno != ENOENT) return false;
  }
  entry.Tag = (static_cast<uint64_t>(++serial_) << 32) | static_cast<uint32_t>(fd);
  event.data.u64 = entry.Tag;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0) return true;
  // Registered already under this number and file (a registration this
  // bridge lost track of): take it over.
  return errno == EEXIST && epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void TLoopBridge::SyncWatches() {
  syncedVersion_ = loop_.Watches(watches_, generations_);
  synced_ = true;
  unpollable_ = false;
  ++stamp_;
  for (size_t i = 0; i < watches_.size(); ++i) {
    const int fd = watches_[i].fd;
    if (fd < 0) continue;
    if (static_cast<size_t>(fd) >= registered_.size()) registered_.resize(static_cast<size_t>(fd) + 1);
    TRegistration& entry = registered_[static_cast<size_t>(fd)];
    const uint32_t events = EpollEvents(watches_[i].events);
    const bool known = entry.Tag != 0;
    if (known && entry.Generation == generations_[i] && entry.Events == events) {
      entry.Stamp = stamp_;
      entry.Parked = false;
      continue;
    }
    if (!Register(fd, events, known)) {
      entry = TRegistration{};
      unpollable_ = true;
      continue;
    }
    if (!known) inSet_.push_back(fd);
    entry.Generation = generations_[i];
    entry.Events = events;
    entry.Stamp = stamp_;
    entry.Parked = false;
  }
  // What the watches no longer name is parked: it stays in the set, with no
  // system call, until it is watched again or becomes ready. A closed
  // descriptor has left the set already (or, its file kept open elsewhere,
  // stays under a stale tag: see StaleEventWaits); its number, given to a
  // new socket, joins the set anew (Register).
  for (const int fd : inSet_) {
    TRegistration& entry = registered_[static_cast<size_t>(fd)];
    if (entry.Stamp != stamp_) entry.Parked = true;
  }
}

void TLoopBridge::Unregister(int fd) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  registered_[static_cast<size_t>(fd)] = TRegistration{};
  if (const auto at = std::find(inSet_.begin(), inSet_.end(), fd); at != inSet_.end()) {
    *at = inSet_.back();
    inSet_.pop_back();
  }
}

void TLoopBridge::Resync() {
  if (epoll_ < 0) MakePoller();
  if (epoll_ >= 0 && (!synced_ || loop_.WatchesVersion() != syncedVersion_)) SyncWatches();
  ArmTimer(unpollable_ ? 0 : loop_.MillisecondsToNextTimer());
}

bool TLoopBridge::StaleEventWaits() {
  epoll_event ready[32];
  const int count = epoll_wait(epoll_, ready, 32, 0);
  bool stale = false;
  for (int i = 0; i < count; ++i) {
    const uint64_t tag = ready[i].data.u64;
    const auto fd = static_cast<size_t>(tag & 0xffffffffu);
    if (fd >= registered_.size() || registered_[fd].Tag != tag) {
      stale = true;
    } else if (registered_[fd].Parked) {
      // Its data or its end waits for nobody: it would keep the set ready.
      Unregister(static_cast<int>(fd));
    }
  }
  return stale;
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

bool TLoopBridge::RunPass() {
  ++passes_;
  // One dispatch pass (DispatchReady), telling whether it found work.
  const bool dispatched = loop_.WaitAndDispatch(0);
  if (loop_.QuitRequested()) {
    // Run() returns at once with a quit already dispatched, and consumes it.
    QCoreApplication::exit(loop_.Run());
  }
  Resync();
  return dispatched;
}

void TLoopBridge::OnDescriptorReady() {
  if (servedIteration_ == iteration_) return;
  servedIteration_ = iteration_;
  // Only a new set is rid of a stale registration; left in, it would keep
  // the set ready and Qt's loop spinning. A set that is ready while its
  // pass finds nothing to do is the mark of one, so the set is looked into
  // only then: in a crawl nearly every pass has work, and the look is a
  // system call.
  if (RunPass() || !StaleEventWaits()) return;
  MakePoller();
  Resync();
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
