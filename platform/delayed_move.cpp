#include "platform/delayed_move.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace vt::platform {

namespace {

// The list "pending-moves" in ConfigFolder(): entries one after another, each
//   source path, NUL, target path (empty for a deletion), NUL
// Paths may hold any byte but NUL, so no quoting is needed.
constexpr char kListName[] = "pending-moves";

std::string ListPath() {
  return ConfigFolder() + "/" + kListName;
}

// The list file opened and locked exclusively; closed and unlocked on destruction.
class TLockedList {
 public:
  explicit TLockedList(int flags) : fd_(::open(ListPath().c_str(), flags | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TLockedList() {
    if (fd_ >= 0) ::close(fd_);
  }
  TLockedList(const TLockedList&) = delete;
  TLockedList& operator=(const TLockedList&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

bool ScheduleMoveAtNextStart(const std::string& from, const std::string& to) {
  if (from.empty() || from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) return false;
  TLockedList list(O_WRONLY | O_CREAT | O_APPEND);
  if (list.Fd() < 0) return false;
  std::string entry = from;
  entry += '\0';
  entry += to;
  entry += '\0';
  return WriteAll(list.Fd(), entry) && ::fsync(list.Fd()) == 0;
}

int RunScheduledMoves() {
  TLockedList list(O_RDWR);
  if (list.Fd() < 0) return 0;
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = ::read(list.Fd(), buffer, sizeof(buffer))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 0;  // keep the list for the next start
    bytes.append(buffer, static_cast<size_t>(got));
  }
  std::vector<std::string> fields;
  for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(bytes.substr(start, end - start));
  }
  int done = 0;
  namespace fs = std::filesystem;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string& from = fields[i];
    const std::string& to = fields[i + 1];
    std::error_code error;
    if (!fs::exists(fs::symlink_status(from, error))) continue;
    if (to.empty()) {
      done += fs::remove(from, error) ? 1 : 0;
    } else if (!fs::exists(fs::symlink_status(to, error))) {
      // link + unlink would refuse an existing target atomically, but not across file systems.
      done += ::rename(from.c_str(), to.c_str()) == 0 ? 1 : 0;
    }
  }
  // A list that cannot be emptied is harmless when carried out again: its
  // sources are gone or its targets exist by then, so every entry is skipped.
  if (::ftruncate(list.Fd(), 0) != 0) return done;
  return done;
}

}  // namespace vt::platform
