// TVistaForm: the hidden helper window a non-elevated instance keeps while
// the elevated instance it started works. The elevated instance asks it,
// through copy-data requests, for two services:
//
//   kind 1  watch me: the helper ends within 2 s of the sender's process;
//   kind 2  start a program for me with this user's rights: UTF-16LE text
//           "file CR parameters CR folder CR" (a field without its CR is
//           empty), started through ShellExecuteWide.
//
// Only a process this helper started may ask (the elevated instance is its
// child, running as this user or as the administrator it was elevated to);
// any other sender is refused and the refusal logged. Any other kind is
// ignored. The result of every request is 0.
//
// The wait timer ticks every 120 s, every 2 s once a process is watched; a
// tick with no watched process, or one that has ended, closes the helper.
// Its time comes from a clock (platform/clock.h; the process-wide one unless
// another is given), so a test moves it with a TManualClock; the window
// looks at that clock a few times a second.
//
// Main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/window.h"

namespace vt::ui {

inline constexpr char kVistaFormClass[] = "TVistaForm";
inline constexpr std::uintptr_t kWatchRequest = 1;
inline constexpr std::uintptr_t kStartRequest = 2;
inline constexpr uint32_t kIdleWaitMs = 120000;
inline constexpr uint32_t kWatchWaitMs = 2000;

// Who sent a request, as the system tells.
struct TRequestSender {
  pid_t Pid = 0;
  uid_t Uid = static_cast<uid_t>(-1);
};

// True when `sender` is a process started by `helperPid` (its parent is
// `helperPid`) that runs as `helperUid` or as the administrator.
bool IsHelperChild(const TRequestSender& sender, pid_t helperPid, uid_t helperUid);

class TVistaForm {
 public:
  // How a kind-2 request starts its program: (file, parameters, folder).
  using TStarter = std::function<void(const std::string&, const std::string&, const std::string&)>;
  // Where refusals are written.
  using TLogLine = std::function<void(const std::string&)>;

  // Announces the hidden window. `start` defaults to ShellExecuteWide with
  // the default verb; `clock` (borrowed) to the process-wide clock.
  // Handle() is kNoWindow when it cannot be announced.
  explicit TVistaForm(TLogLine log, TStarter start = {}, platform::TClock* clock = nullptr);
  ~TVistaForm();
  TVistaForm(const TVistaForm&) = delete;
  TVistaForm& operator=(const TVistaForm&) = delete;

  platform::TWindowHandle Handle() const { return window_; }

  // Starts the wait timer (120 s to the first tick).
  void StartWaiting();
  // Runs the message loop until the helper closes.
  void RunUntilClosed();
  bool Closed() const { return closed_; }
  // The process a kind-1 request asked to watch, 0 before any.
  pid_t WatchedProcess() const { return watched_; }

 private:
  void OnMessage(platform::TMessage& message);
  void OnRequest(std::uintptr_t kind, const std::string& bytes, const TRequestSender& sender);
  void OnCheck();
  void Close();
  uint64_t Now() const;

  TLogLine log_;
  platform::TClock* clock_;
  TStarter start_;
  platform::TWindowHandle window_ = platform::kNoWindow;
  pid_t watched_ = 0;
  bool waiting_ = false;
  bool closed_ = false;
  uint32_t intervalMs_ = kIdleWaitMs;
  uint64_t nextTickAt_ = 0;
};

// Parses the text of a kind-2 request: file, parameters and folder.
struct TStartRequest {
  std::string File, Parameters, Folder;
};
TStartRequest ParseStartRequest(const std::string& utf16Bytes);

}  // namespace vt::ui

namespace vt::ui {

// Starts `programPath` elevated (a copy in the temporary folder that
// removes itself when the program lies on a network file system) with the
// helper window's handle and `ownCommandLine`, then runs the helper until it
// closes. False, without waiting, when no start succeeded.
bool RelaunchElevatedAndWait(const std::string& programPath, const std::string& ownCommandLine,
                             const TVistaForm::TLogLine& log);

}  // namespace vt::ui
