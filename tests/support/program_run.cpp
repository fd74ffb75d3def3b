/*
 * Runs one child process at a time with fork and execve, and offers polling and shell helpers
 * beside it. pid_ is the whole state: positive from a successful Start until Wait has reaped the
 * child, so a child that has ended still counts as running until then. Signal, Wait and the
 * destructor do nothing to a process when pid_ is not positive.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace vt::testing {

namespace {

// An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

TProgramRun::~TProgramRun() {
  // The guard matters: kill with -1 would signal every process this user may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int raw = 0;
  waitpid(pid_, &raw, 0);
}

// True means only that the fork worked. A file that cannot be opened or a program that cannot be
// run shows later, as status 127 from Wait.
bool TProgramRun::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                        const std::string& outputFile, const std::string& errorFile) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The child's environment is made here: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> entries = environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name keeps its "=", so a given "PATH=x" replaces PATH but not PATHS.
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& given : environment) replaced = replaced || given.starts_with(name);
    if (!replaced) entries.push_back(text);
  }
  std::vector<char*> envp;
  // Pointers are taken only once `entries` is complete, since its growth could move the strings.
  for (const std::string& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Only the standard streams go to the program, as from a shell.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execve(args[0], args.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  return true;
}

int TProgramRun::Wait(int seconds) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int raw = 0;
  // WNOHANG answers 0 while the child runs, so a child that has already ended is reaped even with
  // `seconds` 0.
  while (waitpid(pid_, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "process " << pid_ << " did not end within " << seconds << " s";
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The kernel may reuse a reaped pid, so forgetting it keeps later signals off a stranger.
  pid_ = -1;
  return StatusOf(raw);
}

void TProgramRun::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The condition is asked before the clock, so it gets at least one try.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Reads to the end of the output in blocks, which keeps NUL bytes. The command's exit status is
// dropped.
std::string CommandOutput(const std::string& command) {
  std::string output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

}  // namespace vt::testing
