#include "platform/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace vt::platform {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Waits for the child in the background so that its exit status is
// collected whenever it ends, without the caller waiting for it.
void ReapLater(pid_t child) {
  try {
    std::thread([child] {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays unreaped until the process ends,
    // which is harmless beyond one process-table slot.
  }
}

// The child's set-up: the attributes and file actions of one start.
class TSpawnSetup {
 public:
  TSpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    // Signals this process ignores or blocks must not carry over into an
    // unrelated program; its own session keeps it apart from our terminal.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Sockets, locks and table files of this process stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  // The child enters `folder` before the program runs.
  void ChangeFolder(const std::string& folder) { posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str()); }

  const posix_spawnattr_t* Attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::vector<std::string> SplitProgramArguments(std::string_view parameters) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;  // also true for an argument that is an empty ""
  bool quoted = false;
  for (const char c : parameters) {
    if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if (IsBlank(c) && !quoted) {
      if (inArgument) arguments.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

int64_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder) {
  if (program.empty()) return 0;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  TSpawnSetup setup;
  if (!workingFolder.empty()) setup.ChangeFolder(workingFolder);
  pid_t child = 0;
  // The C library reports a failed exec as the result here (and collects
  // that child itself), so a missing program is a failure, not a process.
  if (posix_spawnp(&child, program.c_str(), setup.Actions(), setup.Attributes(), argv.data(), environ) != 0) return 0;
  ReapLater(child);
  return child;
}

}  // namespace vt::platform
