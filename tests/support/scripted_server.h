// A loopback TCP server of our own whose every connection follows a script
// that the test writes in C++: for replies no real server gives on demand
// (a chunked body split at a chosen byte, ICY or ultravox replies, a body cut
// short, a server that accepts and stays silent, odd FTP replies).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::testing {

// The server side of one accepted connection, handed to the script. Reads give
// "" (or a partial text) when the client closes or the server stops. Used only
// by the thread that runs its script.
class TScriptedConnection {
 public:
  TScriptedConnection(int fd, int index, const std::atomic<bool>& stopping);
  ~TScriptedConnection();
  TScriptedConnection(const TScriptedConnection&) = delete;
  TScriptedConnection& operator=(const TScriptedConnection&) = delete;

  // 0 for the first connection the server accepted, 1 for the next, ...: lets
  // a script answer a retry differently from the first attempt.
  int Index() const { return index_; }
  int Fd() const { return fd_; }

  // Reads until `delimiter` has arrived; returns everything up to and
  // including it (later bytes stay for the next read).
  std::string ReadUntil(const std::string& delimiter);
  // An HTTP request head, through the blank line.
  std::string ReadRequest() { return ReadUntil("\r\n\r\n"); }
  // One "\r\n"-terminated line (an FTP command), terminator included.
  std::string ReadLine() { return ReadUntil("\r\n"); }
  // Exactly `count` bytes (fewer when the client closes or the server stops):
  // a request body of a known length.
  std::string ReadCount(size_t count);
  // Sends all of `bytes` at once. False when the client has gone.
  bool Send(const std::string& bytes);
  // Sends `bytes` cut at the given sizes (what is left after the last size
  // goes as the final piece), pausing `pauseMs` after each piece so the client
  // sees the pieces in separate reads. False when the client has gone.
  bool SendInPieces(const std::string& bytes, const std::vector<size_t>& pieceSizes, int pauseMs = 20);
  // Sends nothing and waits until the client closes or the server stops: a
  // server that accepted and then stays silent.
  void WaitForClose();
  // Closes with a TCP reset instead of an orderly close.
  void Reset();

 private:
  int fd_;
  int index_;
  const std::atomic<bool>& stopping_;
  std::string pending_;
};

// Listens on a free 127.0.0.1 port and runs the script on its own thread for
// each accepted connection; the connection closes when the script returns.
// Scripts of overlapping connections run at the same time, so a script that
// shares state must guard it. Destroying the server (or Stop) closes the
// listening socket, wakes every script blocked in a read, and joins every
// thread, so a script must return once its reads fail.
class TScriptedServer {
 public:
  using TScript = std::function<void(TScriptedConnection& connection)>;

  TScriptedServer() = default;
  ~TScriptedServer() { Stop(); }
  TScriptedServer(const TScriptedServer&) = delete;
  TScriptedServer& operator=(const TScriptedServer&) = delete;

  // Starts listening. False, with a test failure, when no socket can be made.
  bool Start(TScript script);
  // Stops accepting, ends every connection and waits for every script. Safe to call twice.
  void Stop();

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path` (which starts with "/").
  std::string Url(const std::string& path) const;
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }

 private:
  void AcceptLoop();

  TScript script_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  struct TWorker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // Touched only by the acceptor thread, and by Stop after the acceptor ended.
  std::list<TWorker> workers_;
};

// Holds a script until the test opens it; opens itself when it goes, so a
// failing test cannot leave a script waiting. Declared after the server, it
// opens before the server joins its scripts.
class TScriptGate {
 public:
  TScriptGate() = default;
  ~TScriptGate() { Open(); }
  TScriptGate(const TScriptGate&) = delete;
  TScriptGate& operator=(const TScriptGate&) = delete;

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Called by a script: returns once the gate is open.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace vt::testing
