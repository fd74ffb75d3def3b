/*
 * Keeps the names of running commands in one set shared by all guards: a guard enters its name
 * when constructed and removes it when destroyed, also when an exception unwinds the body.
 */
#include "ui/desktop/command_guard.h"

#include <set>

#include "ui/desktop/desktop_application.h"
#include "ui/desktop/desktop_log.h"

namespace vt::ui {

namespace {

std::set<std::string>& RunningCommands() {
  static std::set<std::string> running;
  return running;
}

}  // namespace

TCommandGuard::TCommandGuard(std::string command) : command_(std::move(command)) {
  RequireMainThread("TCommandGuard");
  entered_ = RunningCommands().insert(command_).second;
  if (!entered_) DesktopLog(command_ + ":Ignored while running");
}

TCommandGuard::~TCommandGuard() {
  // A refused guard must leave the name alone, because it belongs to the outer run, which is still
  // going.
  if (entered_) RunningCommands().erase(command_);
}

bool TCommandGuard::Running(const std::string& command) {
  return RunningCommands().count(command) != 0;
}

std::function<void()> Guarded(std::string command, std::function<void()> body) {
  return Shielded([command = std::move(command), body = std::move(body)] {
    TCommandGuard guard(command);
    if (guard) body();
  });
}

}  // namespace vt::ui
