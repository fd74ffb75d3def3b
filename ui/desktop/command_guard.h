// TCommandGuard: one run of a command at a time.
//
// A command that pumps events while it works (ProcessPendingEvents, a
// progress loop) lets the user click its button again, and the second click
// would run the command inside itself: half-done state seen as done, a
// project started twice, a list freed under the loop walking it. A guarded
// command ignores such a re-entry and logs it (desktop_log.h). Other
// commands still run.
//
//   void TMainForm::btnStartClick() {
//     TCommandGuard guard("btnStartClick");
//     if (!guard) return;
//     ...
//   }
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

namespace vt::ui {

class TCommandGuard {
 public:
  // Enters `command`; when it is running already, the guard is not
  // entered (false) and the attempt is logged.
  explicit TCommandGuard(std::string command);
  ~TCommandGuard();
  TCommandGuard(const TCommandGuard&) = delete;
  TCommandGuard& operator=(const TCommandGuard&) = delete;

  explicit operator bool() const { return entered_; }

  // True while `command` runs.
  static bool Running(const std::string& command);

 private:
  std::string command_;
  bool entered_ = false;
};

// `body` wrapped in a guard for `command`, its exceptions handed to the
// application's hook (Shielded): what a command's signal connects to.
std::function<void()> Guarded(std::string command, std::function<void()> body);

}  // namespace vt::ui
