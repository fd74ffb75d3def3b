// The session log, trace lines and the error lines of unhandled errors.
//
// The session log is a list of lines kept in memory for the whole run:
// long routines add their entry and exit lines with the date and time,
// failures add their texts. When an error reaches the application unhandled
// it is saved beside the trace log as "VTQuick.log" for the problem report.
//
// The trace log "vt.log" (foundation/files/trace_log.h) takes trace lines
// only while the log switch is on, and failure and error lines always. A
// failure to write it never reaches the caller: a log that cannot be written
// must not turn a handled failure into an unhandled one.
//
// Main thread only, except the fatal-signal handler.
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tables/dataset/stream.h"

namespace vt::ui {

inline constexpr char kQuickLogName[] = "VTQuick.log";
inline constexpr char kTraceLogFile[] = "vt.log";

class TSessionLog {
 public:
  void Add(const std::string& line) { lines_.push_back(line); }
  // "<routine>:Enter; Time: <now>" and "<routine>:Exit; Time: <now>".
  void Enter(const std::string& routine);
  void Exit(const std::string& routine);
  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }
  // Writes the lines, each ended by CR LF, to `path` through a temporary
  // file renamed over it, so an older file is replaced whole or kept.
  // False when it cannot be written.
  bool SaveToFile(const std::string& path) const;

 private:
  std::vector<std::string> lines_;
};

// The process-wide session log, or null outside the main form's life.
TSessionLog* SessionLog();

// A command's entry and exit lines in the session log (when there is one):
// Enter at construction, Exit at destruction, whichever way the command
// leaves.
class TCommandLog {
 public:
  explicit TCommandLog(std::string routine) : routine_(std::move(routine)) {
    if (TSessionLog* log = SessionLog()) log->Enter(routine_);
  }
  ~TCommandLog() {
    if (TSessionLog* log = SessionLog()) log->Exit(routine_);
  }
  TCommandLog(const TCommandLog&) = delete;
  TCommandLog& operator=(const TCommandLog&) = delete;

 private:
  std::string routine_;
};
// Makes a new session log (replacing any) / frees it.
TSessionLog& CreateSessionLog();
void FreeSessionLog();

// The date and time in the short form the log lines use.
std::string LogTimeText();

// Appends `line` to "vt.log" in the log folder when the log switch is on.
void Trace(std::string_view line);
// Whether the log switch is on: a line made of parts for each file a crawl
// saves is made only then.
bool Tracing();
// Appends `line` to "vt.log" whatever the switch says, and to the session
// log when it exists.
void LogFailure(const std::string& line);
// Appends `line` to `file` (creating it); false instead of an exception.
bool AppendLineQuietly(const std::string& file, const std::string& line);

// --- error categories ---------------------------------------------------------
// The kinds of error the exception logger names by a fixed text instead of
// its message. File-open and file-create errors are stream errors; an access
// violation is not an external error.
class EFOpenError : public platform::EStreamError {
 public:
  using platform::EStreamError::EStreamError;
};
class EFCreateError : public platform::EStreamError {
 public:
  using platform::EStreamError::EStreamError;
};
class EOleCtrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EExternalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EAccessViolation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The kind text of an error line: " " + message + " ", or the fixed text of
// its most specific category (" StreamError ", " OleCtrlError ",
// " FOpen Error ", " FCreateError ", " ExternalError ", " InOutError <n>",
// " AccessViolation ").
std::string ErrorKindText(std::exception_ptr error);

// "Error has been detected: <kind> Exception Addr: <address> ErrorCode: <code>".
std::string ErrorLine(const std::string& kind, uintptr_t address, uint32_t code);

// Makes SIGSEGV and SIGBUS append the access-violation error line (with the
// faulting address) to `logFile` and then end the process by that signal,
// as it would have ended without the handler. The handler only calls
// async-signal-safe functions; `logFile` is copied now.
void InstallFatalSignalHandler(const std::string& logFile);

}  // namespace vt::ui
