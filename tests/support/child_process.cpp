#include "tests/support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vt::testing {

namespace {

void CloseBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
  }
}

// A descriptor inherited over fork shares its open file description, and with
// it flock and byte-range locks, with the parent: the child would keep the
// parent's locks alive. Start the child as a fresh process would.
void CloseInheritedDescriptors(int keepA, int keepB) {
  std::vector<int> doomed;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int listing = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != keepA && fd != keepB && fd != listing) doomed.push_back(fd);
    }
    closedir(dir);
  }
  for (int fd : doomed) close(fd);
}

}  // namespace

TChildProcess::~TChildProcess() {
  if (isChild_) return;
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
  CloseBoth(toChild_);
  CloseBoth(toParent_);
}

bool TChildProcess::Start(const std::function<int(TChildProcess&)>& body) {
  if (pipe2(toChild_, O_CLOEXEC) != 0 || pipe2(toParent_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot create pipes for a child process";
    return false;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (pid == 0) {
    isChild_ = true;
    // A child whose test ended abruptly (a crash, a sanitizer's stop) must
    // not go on writing beside the next tests: it ends with its parent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    close(toChild_[1]);
    close(toParent_[0]);
    toChild_[1] = toParent_[0] = -1;
    CloseInheritedDescriptors(toChild_[0], toParent_[1]);
    const int result = body(*this);
    _exit(result);
  }
  pid_ = pid;
  close(toChild_[0]);
  close(toParent_[1]);
  toChild_[0] = toParent_[1] = -1;
  return true;
}

bool TChildProcess::Send(char message) {
  const int fd = isChild_ ? toParent_[1] : toChild_[1];
  for (;;) {
    const ssize_t put = write(fd, &message, 1);
    if (put == 1) return true;
    if (put < 0 && errno == EINTR) continue;
    return false;
  }
}

char TChildProcess::Receive(int timeoutMs) {
  const int fd = isChild_ ? toChild_[0] : toParent_[0];
  pollfd watch{fd, POLLIN, 0};
  for (;;) {
    const int ready = poll(&watch, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    char message = 0;
    const ssize_t got = read(fd, &message, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1 ? message : 0;
  }
}

int TChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void TChildProcess::Kill(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

}  // namespace vt::testing
