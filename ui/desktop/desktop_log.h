// Where the desktop layer reports what it ignored or could not do, and the
// main-thread rule of the layer.
//
// The layer never shows these lines to the user: a second click that a
// running command swallowed, a broken line of a language file, an exception
// that reached the application's hook without a handler. They go to one sink,
// which the program points at its trace log and a test at a list it checks.
#pragma once

#include <functional>
#include <string>

namespace vt::ui {

using TDesktopLogSink = std::function<void(const std::string& line)>;

// Replaces the sink and returns the previous one. With an empty sink, lines
// go to the trace log "vt.log" while the log switch is on (foundation's
// trace_log.h), and nowhere otherwise. Main thread.
TDesktopLogSink SetDesktopLogSink(TDesktopLogSink sink);

// Hands one line to the sink. Never throws. Main thread.
void DesktopLog(const std::string& line);

// Every call of the layer that touches a window, a form or a dialog belongs
// to the main thread. Called from another thread it ends the process with a
// message naming `where`: such a call would corrupt Qt's state silently.
void RequireMainThread(const char* where);

}  // namespace vt::ui
