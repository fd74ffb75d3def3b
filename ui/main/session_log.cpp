/*
 * Keeps the run's log lines in memory, appends trace and failure lines to a file, and words the
 * error lines. Ordinary code reaches the in-memory log through one process-wide slot, which is
 * empty until it is created and again after it is freed. The fatal-signal handler shares none of
 * this: it uses only a path copied at installation and a buffer on its stack, because the heap may
 * be unusable when it runs.
 */
#include "ui/main/session_log.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"

namespace vt::ui {

namespace {

std::unique_ptr<TSessionLog>& SessionLogSlot() {
  static std::unique_ptr<TSessionLog> log;
  return log;
}

std::string TraceFile() {
  return foundation::WideToUtf8(foundation::TraceLogPath());
}

}  // namespace

std::string LogTimeText() {
  // Routines enter and leave many times a second (a line each for every
  // saved file): the local time is worked out once a second.
  struct TShown {
    std::time_t Second = -1;
    char Text[32] = {};
  };
  // One cache per thread, so the text needs no lock; the second of -1 makes the first call format
  // it.
  thread_local TShown shown;
  const std::time_t now = std::time(nullptr);
  if (now != shown.Second) {
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(shown.Text, sizeof shown.Text, "%d.%m.%Y %H:%M:%S", &local);
    shown.Second = now;
  }
  return shown.Text;
}

void TSessionLog::Enter(const std::string& routine) {
  Add(routine + ":Enter; Time: " + LogTimeText());
}

void TSessionLog::Exit(const std::string& routine) {
  Add(routine + ":Exit; Time: " + LogTimeText());
}

// The lines go to a ".part" file that is flushed to disk before the rename, so a failure at any
// step leaves an older file at the path untouched and removes the partial one.
bool TSessionLog::SaveToFile(const std::string& path) const {
  const std::string part = path + ".part";
  std::FILE* file = std::fopen(part.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = true;
  for (const std::string& line : lines_) {
    written = written && std::fwrite(line.data(), 1, line.size(), file) == line.size() &&
              std::fwrite("\r\n", 1, 2, file) == 2;
  }
  written = written && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  // The close stands first so that it runs even after a failed write; its own failure also counts,
  // as it may be the last to report one.
  written = std::fclose(file) == 0 && written;
  if (!written || std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    return false;
  }
  return true;
}

TSessionLog* SessionLog() {
  return SessionLogSlot().get();
}

TSessionLog& CreateSessionLog() {
  // Replacing the log destroys the old one, so pointers obtained earlier from SessionLog must not
  // be kept across this call.
  SessionLogSlot() = std::make_unique<TSessionLog>();
  return *SessionLogSlot();
}

void FreeSessionLog() {
  SessionLogSlot().reset();
}

bool AppendLineQuietly(const std::string& file, const std::string& line) {
  try {
    return foundation::AppendLogLine(foundation::Utf8ToWide(file), line);
  } catch (const std::exception&) {
    return false;
  }
}

void Trace(std::string_view line) {
  // With the switch off, neither the path nor a copy of the line is made.
  if (foundation::LogSwitch()) AppendLineQuietly(TraceFile(), std::string(line));
}

bool Tracing() {
  return foundation::LogSwitch();
}

void LogFailure(const std::string& line) {
  AppendLineQuietly(TraceFile(), line);
  if (TSessionLog* log = SessionLog()) log->Add(line);
}

// The order of the handlers matters: the file-create and file-open kinds derive from the stream
// error and must be caught before it, and std::exception comes after every named kind. The error
// must not be null, since rethrowing a null pointer is undefined.
std::string ErrorKindText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EAccessViolation&) {
    return " AccessViolation ";
  } catch (const foundation::EInOutError& e) {
    return " InOutError " + std::to_string(e.ErrorCode());
  } catch (const EExternalError&) {
    return " ExternalError ";
  } catch (const EFCreateError&) {
    return " FCreateError ";
  } catch (const EFOpenError&) {
    return " FOpen Error ";
  } catch (const EOleCtrlError&) {
    return " OleCtrlError ";
  } catch (const platform::EStreamError&) {
    return " StreamError ";
  } catch (const std::exception& e) {
    return std::string(" ") + e.what() + " ";
  } catch (...) {
    return " unknown exception ";
  }
}

std::string ErrorLine(const std::string& kind, uintptr_t address, uint32_t code) {
  return "Error has been detected: " + kind + " Exception Addr: " + std::to_string(address) +
         " ErrorCode: " + std::to_string(code);
}

namespace {

// The fatal-signal handler's state, fixed before it can run.
char gFatalLogFile[4096];

// Decimal digits of `value` into `out` (at least 21 bytes); the length.
size_t FormatUnsigned(uintptr_t value, char* out) {
  char digits[24];
  size_t n = 0;
  // Digits come out lowest first, 305 as 5, 0, 3, and are reversed below; testing at the end of
  // the loop gives 0 its one digit.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A write may take only part of the data, so the rest is offered again; a result of 0 or less
    // gives up, as there is nobody to tell.
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void FatalSignalHandler(int signal, siginfo_t* info, void*) {
  // Read before open and the other calls can change it, since this value is logged as the error
  // code.
  const int savedErrno = errno;
  const int fd = open(gFatalLogFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // The fixed texts take 73 bytes and two 64-bit numbers at most 20 each, so the line stays well
    // inside the buffer.
    char line[256];
    size_t length = 0;
    auto put = [&](const char* text) {
      const size_t n = strlen(text);
      memcpy(line + length, text, n);
      length += n;
    };
    put("Error has been detected:  AccessViolation  Exception Addr: ");
    length += FormatUnsigned(reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr), line + length);
    put(" ErrorCode: ");
    length += FormatUnsigned(static_cast<uintptr_t>(savedErrno), line + length);
    put("\r\n");
    WriteAll(fd, line, length);
    fsync(fd);
    close(fd);
  }
  // End as the signal would have ended the process.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  // The signal is blocked while its handler runs, so this one stays pending and ends the process
  // when the handler returns.
  raise(signal);
}

}  // namespace

void InstallFatalSignalHandler(const std::string& logFile) {
  // At most 4095 bytes of the path are kept, leaving room for the terminator. The copy is complete
  // before either signal is hooked, so the handler never sees a half-written path.
  const size_t n = std::min(logFile.size(), sizeof gFatalLogFile - 1);
  memcpy(gFatalLogFile, logFile.data(), n);
  gFatalLogFile[n] = '\0';
  struct sigaction action {};
  action.sa_sigaction = FatalSignalHandler;
  // SA_SIGINFO supplies the faulting address; SA_RESETHAND restores the default action on entry,
  // so the handler is not entered twice for one signal.
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace vt::ui
