// Starting real server programs from Debian packages on 127.0.0.1 for tests.
//
// A server runs as a child process in its own process group, is waited for
// until its port accepts connections on a socket of that group, and is
// stopped (SIGTERM, then SIGKILL) when the owning object is destroyed. Tests
// never reach any other address.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vt::testing {

// A port on 127.0.0.1 that was free a moment ago, picked at random below the
// kernel's range of ephemeral ports, so that no outgoing connection of a test
// running beside takes it before the server binds it.
int FreeLoopbackPort();

// Full path of a server program (searched in PATH, /usr/sbin and /sbin), or ""
// after recording a test failure that names scripts/install-deps.sh. A missing
// server is a failure, never a skip.
std::string RequireProgram(const std::string& name);

// True when a TCP connection to 127.0.0.1:port succeeds.
bool LoopbackPortAnswers(int port);

// Runs a helper program (argv[0] a full path) to its end with `input` on its
// standard input; its standard output goes to *output when given, its standard
// error is dropped. True when it exits with status 0.
bool RunProgram(const std::vector<std::string>& argv, const std::string& input = "", std::string* output = nullptr);

// Writes `content` to `path` (replacing it). False, with a test failure, when it cannot.
bool WriteTextFile(const std::string& path, const std::string& content);

class TRealServer {
 public:
  TRealServer() = default;
  ~TRealServer();
  TRealServer(const TRealServer&) = delete;
  TRealServer& operator=(const TRealServer&) = delete;

  // Starts argv[0] (a full path) with its arguments, standard output and error
  // going to `logFile`, and waits up to `waitMs` for `port` to answer on a
  // listening socket of the server's process group. False (with the log's
  // tail in a test failure) when it exits or never answers. When another
  // program holds the port, the server is stopped and PortTaken() says so,
  // without a test failure: the caller starts it again on a new port.
  bool Start(const std::vector<std::string>& argv, const std::string& logFile, int port, int waitMs = 30000);
  // True when the last Start failed because another program held its port.
  bool PortTaken() const { return portTaken_; }
  // Stops the server and waits for it; safe to call twice.
  void Stop();
  // Ends the server and its group at once (SIGKILL) and reaps it, for servers
  // whose orderly shutdown takes seconds that tell a test nothing; safe to
  // call twice.
  void Kill();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool portTaken_ = false;
};

// Picks a free port into `port` and runs `launch` (which writes the server's
// configuration for that port and calls server.Start), again on a new port
// while another program held the one picked: a test running beside may take
// it between the pick and the server's bind. False, with a test failure,
// when the server does not start.
bool StartOnFreePort(TRealServer& server, int& port, const std::function<bool()>& launch);

}  // namespace vt::testing
