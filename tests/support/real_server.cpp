#include "tests/support/real_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace vt::testing {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// True once the child `pid` has exited (it is left to be reaped), false
// after `timeoutMs`. Waits on a process descriptor, which becomes readable
// the moment the child exits; where the kernel has none, asks every 20 ms.
bool ExitsWithin(pid_t pid, int timeoutMs) {
  const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (descriptor >= 0) {
    pollfd exited{descriptor, POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&exited, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    close(descriptor);
    return ready == 1;
  }
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The inodes of the sockets listening on `port` (any address, IPv4 or IPv6).
std::set<unsigned long> ListeningSockets(int port) {
  std::set<unsigned long> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
        continue;
      }
      const size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
  }
  return inodes;
}

// The processes of the group `leader` leads, and every descendant of the
// leader that has left it.
std::vector<pid_t> ProcessTree(pid_t leader) {
  std::map<pid_t, pid_t> parents;
  std::vector<pid_t> tree;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return tree;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // pid (name) state ppid pgrp ...: the name may hold spaces and brackets.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0, group = 0;
    if (!(fields >> state >> parent >> group)) continue;
    parents[pid] = parent;
    if (group == leader) tree.push_back(pid);
  }
  closedir(proc);
  for (const auto& [pid, parent] : parents) {
    bool below = false;
    for (pid_t up = parent; up > 1 && !below; up = parents.count(up) != 0 ? parents[up] : 0) below = up == leader;
    if (below) tree.push_back(pid);
  }
  return tree;
}

enum class TListener { kOurs, kOthers, kUnknown };

// Whose socket answers on `port`: one that a process of `leader`'s tree
// holds, another program's, or unknown (where /proc cannot tell).
TListener ListenerOf(pid_t leader, int port) {
  const std::set<unsigned long> inodes = ListeningSockets(port);
  if (inodes.empty()) return TListener::kUnknown;
  bool readAll = true;
  for (const pid_t pid : ProcessTree(leader)) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) {
      readAll = false;
      continue;
    }
    bool holds = false;
    while (const dirent* entry = readdir(fds)) {
      char target[64];
      const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) holds = true;
    }
    closedir(fds);
    if (holds) return TListener::kOurs;
  }
  return readAll ? TListener::kOthers : TListener::kUnknown;
}

// The kernel's range of ephemeral ports (where bind to port 0 and outgoing
// connections take theirs).
std::pair<int, int> EphemeralPorts() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768, high = 60999;
  in >> low >> high;
  return {low, high};
}

bool Executable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

namespace {

// True when a listening socket could bind 127.0.0.1:port now; with `reuse`,
// as a server does that lets closed connections of an earlier one linger.
bool Bindable(int port, bool reuse) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = Loopback(port);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return free;
}

}  // namespace

int FreeLoopbackPort() {
  // Below the ephemeral range where there is room for it (above the ports
  // that need rights), else above it.
  const auto [low, high] = EphemeralPorts();
  const bool below = low - 1 - 10000 >= 1000;
  const int first = below ? 10000 : high + 1;
  const int last = below ? low - 1 : 65535;
  thread_local std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> pick(first, last);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = pick(random);
    if (Bindable(port, false)) return port;
  }
  // A crowded machine: let the kernel choose.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

std::string RequireProgram(const std::string& name) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && Executable(dir + "/" + name)) return dir + "/" + name;
  }
  ADD_FAILURE() << "The server program '" << name
                << "' is not installed: run scripts/install-deps.sh (it installs every package the tests need).";
  return "";
}

bool LoopbackPortAnswers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // The writer runs beside the reader so that neither side can fill its pipe and stall the other.
  // A program that exits without reading all its input must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::thread writer([fd = in[1], &input] {
    for (size_t done = 0; done < input.size();) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  writer.join();
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  if (output != nullptr) *output = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteTextFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return static_cast<bool>(out);
}

TRealServer::~TRealServer() {
  Stop();
}

bool TRealServer::Start(const std::vector<std::string>& argv, const std::string& logFile, int port, int waitMs) {
  portTaken_ = false;
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid_ < 0) return false;
  setpgid(pid_, pid_);

  // An answer counts only from a socket of the server's own: between the
  // port's pick and the server's bind, a server started beside may have
  // taken the port, and ours then fails to bind it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  bool othersListen = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // Asked of /proc first: connecting to another program's socket that
    // accepts nothing would fill its backlog and then block.
    const TListener listener = ListenerOf(pid_, port);
    othersListen = listener == TListener::kOthers;
    if (!othersListen && LoopbackPortAnswers(port)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      portTaken_ = othersListen || !ListeningSockets(port).empty() || !Bindable(port, true);
      if (!portTaken_) ADD_FAILURE() << argv[0] << " exited at start; its log:\n" << Tail(logFile);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  portTaken_ = othersListen;
  if (!portTaken_) ADD_FAILURE() << argv[0] << " did not answer on port " << port << "; its log:\n" << Tail(logFile);
  Stop();
  return false;
}

bool StartOnFreePort(TRealServer& server, int& port, const std::function<bool()>& launch) {
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    port = FreeLoopbackPort();
    if (launch()) return true;
    if (!server.PortTaken()) return false;
  }
  ADD_FAILURE() << "another program took each of " << kAttempts << " free ports before the server could bind it";
  return false;
}

void TRealServer::Kill() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void TRealServer::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  ExitsWithin(pid_, 5000);
  // A server that did not end within 5 s, and any workers its group has left;
  // the group is still ours while its leader waits to be reaped.
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace vt::testing
