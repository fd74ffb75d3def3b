// Measuring a Qt event loop from outside: posted events that carry the moment
// they were posted, and the percentiles of the delays seen.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vt::bench {

using TClock = std::chrono::steady_clock;

inline double Microseconds(TClock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The value below which the fraction `p` of `values` lies (0 for none).
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// A Qt event carrying the moment it was posted.
class TStampEvent : public QEvent {
 public:
  static Type Kind() {
    static const auto kind = static_cast<Type>(registerEventType());
    return kind;
  }
  TStampEvent() : QEvent(Kind()), Posted(TClock::now()) {}
  TClock::time_point Posted;
};

// The latency of a busy event loop, in microseconds: how late a 10 ms
// precise timer fires, and the delay of an event posted from a thread of the
// probe's own every 2 ms.
struct TLoopLatency {
  double TimerP50 = 0, TimerP99 = 0;
  double EventP50 = 0, EventP99 = 0;
};

// Measures the loop of the thread it lives on between Start and Stop.
class TLoopProbe : public QObject {
 public:
  static constexpr int kTimerMs = 10;
  static constexpr int kPostEveryMs = 2;

  TLoopProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const TClock::time_point now = TClock::now();
      lateness_.push_back(std::max(0.0, Microseconds(now - lastTick_) - kTimerMs * 1000.0));
      lastTick_ = now;
    });
  }
  ~TLoopProbe() override { Stop(); }
  void Start() {
    lastTick_ = TClock::now();
    timer_.start(kTimerMs);
    poster_ = std::thread([this] {
      while (!stop_) {
        QCoreApplication::postEvent(this, new TStampEvent);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPostEveryMs));
      }
    });
  }
  void Stop() {
    timer_.stop();
    stop_ = true;
    if (poster_.joinable()) poster_.join();
  }
  TLoopLatency Latency() const {
    return {Percentile(lateness_, 0.50), Percentile(lateness_, 0.99), Percentile(delays_, 0.50),
            Percentile(delays_, 0.99)};
  }
  bool event(QEvent* event) override {
    if (event->type() != TStampEvent::Kind()) return QObject::event(event);
    delays_.push_back(Microseconds(TClock::now() - static_cast<TStampEvent*>(event)->Posted));
    return true;
  }

 private:
  QTimer timer_;
  TClock::time_point lastTick_;
  std::vector<double> lateness_, delays_;
  std::thread poster_;
  std::atomic<bool> stop_{false};
};

}  // namespace vt::bench
