// The bridge that lets Qt's event loop drive the main thread's platform
// message loop (platform/message_loop.h).
//
// Qt owns the wait. The platform loop tells through its step interface what
// to wait for: its descriptors (the wake-up descriptor first, then the
// watched sockets) and the time to its next timer. The bridge keeps the
// descriptors in one epoll set of its own, watched by one QSocketNotifier
// that stays on, and the timer as one single-shot QTimer; it runs a platform
// dispatch pass when either fires. Sockets come and go and switch their
// events with every read and write: each change is a change of the epoll
// set, which Qt never sees (switching a notifier on or off would wake Qt's
// loop every time). A socket the loop stops watching stays in the set as it
// is (parked): a kept-alive connection is given up after each answer and
// watched again by the next request, which then changes its registration
// instead of leaving the set and joining it again. A parked socket that
// becomes ready leaves the set when a pass finds nothing to do. The bridge re-reads the step interface after every pass
// and each time Qt is about to block, so sockets watched or closed, timers
// set and messages posted by the main thread itself are seen before Qt
// sleeps. Posts and Synchronize calls from other threads write the wake-up
// descriptor and so wake Qt.
//
// Nested Qt loops (a modal dialog, an open menu, QEventLoop::exec) run on the
// same dispatcher, so the platform loop keeps running inside them. A dispatch
// pass may itself open such a loop; the bridge is re-entrant.
//
// A PostQuitMessage reaching the loop becomes QCoreApplication::exit with its
// code: the program never runs TMessageLoop::Run() itself.
//
// Main thread only. One bridge at a time (TDesktopApplication makes it).
#pragma once

#include <poll.h>

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace vt::platform {
class TMessageLoop;
}

namespace vt::ui {

class TLoopBridge : public QObject {
  Q_OBJECT

 public:
  // Needs a QCoreApplication; main thread.
  explicit TLoopBridge(QObject* parent = nullptr);
  ~TLoopBridge() override;
  TLoopBridge(const TLoopBridge&) = delete;
  TLoopBridge& operator=(const TLoopBridge&) = delete;

  // The bridge of the running application, or null.
  static TLoopBridge* Current();

  // Runs platform dispatch passes until one finds nothing, then re-syncs.
  void DispatchNow();

  // Mirrors the platform loop's descriptors and next timer into Qt's.
  void Resync();

  // Passes run so far (for tests and the benchmark).
  uint64_t Passes() const { return passes_; }

 private:
  // One descriptor in the epoll set.
  struct TRegistration {
    uint64_t Tag = 0;  // the epoll data: (serial << 32) | descriptor; 0 when not in the set
    uint64_t Generation = 0;
    uint32_t Events = 0;
    uint64_t Stamp = 0;   // the SyncWatches that saw it last
    bool Parked = false;  // in the set, no longer watched
  };

  // The epoll set is ready: one pass per Qt loop iteration serves every
  // descriptor, since the pass polls them all.
  void OnDescriptorReady();
  void OnTimer();
  // One platform dispatch pass, then a re-sync; true when it dispatched
  // anything.
  bool RunPass();
  void OnIteration() { ++iteration_; }
  // Brings the epoll set to the platform loop's watches.
  void SyncWatches();
  // Puts `fd` into the set (or changes its events). False when the system
  // refuses the descriptor (no socket, pipe or event descriptor).
  bool Register(int fd, uint32_t events, bool known);
  // True when a ready event of the set belongs to no current registration:
  // a socket closed while another descriptor keeps its file open stays in
  // the set under its old number. A ready parked descriptor leaves the set.
  bool StaleEventWaits();
  // Takes `fd` out of the set and forgets its registration.
  void Unregister(int fd);
  // A fresh epoll set and notifier with the current watches.
  void MakePoller();
  void ArmTimer(int ms);

  platform::TMessageLoop& loop_;
  int epoll_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<TRegistration> registered_;  // by descriptor
  std::vector<int> inSet_;                 // the descriptors registered
  std::vector<pollfd> watches_;
  std::vector<uint64_t> generations_;
  uint64_t syncedVersion_ = 0;
  bool synced_ = false;
  uint64_t stamp_ = 0;
  uint32_t serial_ = 0;
  // Descriptors epoll refuses are always ready to poll(): while one is
  // watched, every iteration runs a pass.
  bool unpollable_ = false;
  QTimer timer_;
  std::chrono::steady_clock::time_point timerDue_{};
  uint64_t iteration_ = 1;
  uint64_t servedIteration_ = 0;
  uint64_t passes_ = 0;
};

// The desktop form of ProcessMessages: handles the Qt events and platform
// messages waiting now, without waiting for more. Main thread.
void ProcessPendingEvents();

}  // namespace vt::ui
