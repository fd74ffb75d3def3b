// The bridge that lets Qt's event loop drive the main thread's platform
// message loop (platform/message_loop.h).
//
// Qt owns the wait. The platform loop tells through its step interface what
// to wait for: its descriptors (the wake-up descriptor first, then the
// watched sockets) and the time to its next timer. The bridge mirrors that as
// one QSocketNotifier per descriptor and direction and one single-shot
// QTimer, and runs a platform dispatch pass when any of them fires. It
// re-reads the step interface after every pass and each time Qt is about to
// block, so sockets watched or closed, timers set and messages posted by the
// main thread itself are seen before Qt sleeps. Posts and Synchronize calls
// from other threads write the wake-up descriptor and so wake Qt.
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

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>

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
  struct TNotifiers {
    std::unique_ptr<QSocketNotifier> Read;
    std::unique_ptr<QSocketNotifier> Write;
    bool Seen = false;
  };

  // A notifier fired: one pass per Qt loop iteration serves every
  // descriptor, since the pass polls them all.
  void OnDescriptorReady();
  void OnTimer();
  void RunPass();
  void OnIteration() { ++iteration_; }
  QSocketNotifier* MakeNotifier(int fd, bool write);
  void ArmTimer(int ms);

  platform::TMessageLoop& loop_;
  std::unordered_map<int, TNotifiers> notifiers_;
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
