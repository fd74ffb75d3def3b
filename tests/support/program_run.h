// A program of the build run as a child process by a test: its arguments,
// extra environment, standard output and error captured in files, signals,
// and a bounded wait for its end.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vt::testing {

class TProgramRun {
 public:
  TProgramRun() = default;
  // Kills (SIGKILL) and reaps a child that still runs.
  ~TProgramRun();
  TProgramRun(const TProgramRun&) = delete;
  TProgramRun& operator=(const TProgramRun&) = delete;

  // Starts argv[0] (a full path) with `environment` ("NAME=value" entries)
  // added to this process's, standard input from /dev/null, standard output
  // to the file `outputFile` and standard error to `errorFile`. False, with
  // a test failure, when the process cannot be made.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& outputFile, const std::string& errorFile);
  // Waits up to `seconds` for the end: the exit status, 128 + the signal
  // that ended it, or -1 (with a test failure, the child killed) when it has
  // not ended by then. A guard against hanging, never a measurement.
  int Wait(int seconds);
  void Signal(int signal);
  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Waits up to `seconds` for `done` to answer true, polling; false when it
// never does. For conditions that another process makes true.
bool WaitFor(const std::function<bool()>& done, int seconds);

// The standard output of a shell command line, whole ("" when the shell
// cannot be started). For outside tools that read what a test wrote.
std::string CommandOutput(const std::string& command);

}  // namespace vt::testing
