#include "platform/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <climits>

namespace vt::platform {

namespace {

// Written by the signal handler: a lock-free atomic is all it may touch.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) {
  interrupted.store(true);
}

int Descriptor(TStandardStream stream) {
  return stream == TStandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool IsTerminal(TStandardStream stream) {
  return isatty(Descriptor(stream)) == 1;
}

int TerminalColumns(TStandardStream stream) {
  winsize size{};
  if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  std::string folder = buffer;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and waits restart: the loop sees the flag at its next
  // turn, which comes at least with the next timer.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() {
  return interrupted.load();
}

void ClearInterrupt() {
  interrupted.store(false);
}

}  // namespace vt::platform
