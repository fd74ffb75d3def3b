#include "ui/desktop/desktop_log.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/files/trace_log.h"
#include "platform/message_loop.h"

namespace vt::ui {

namespace {

TDesktopLogSink& Sink() {
  static TDesktopLogSink sink;
  return sink;
}

}  // namespace

TDesktopLogSink SetDesktopLogSink(TDesktopLogSink sink) {
  TDesktopLogSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

void DesktopLog(const std::string& line) {
  try {
    if (Sink()) {
      Sink()(line);
    } else if (foundation::LogSwitch() && !foundation::LogFolder().empty()) {
      foundation::AppendLogLine(foundation::TraceLogPath(), line);
    }
  } catch (...) {
    // A log that cannot be written must not take the caller down with it.
  }
}

void RequireMainThread(const char* where) {
  if (platform::IsMainThread()) return;
  std::fprintf(stderr, "%s called outside the main thread\n", where);
  std::abort();
}

}  // namespace vt::ui
