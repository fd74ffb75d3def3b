#include "platform/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/path_parts.h"
#include "platform/system_calls.h"

namespace vt::platform {

namespace {

std::string SystemReason(int error) {
  return std::strerror(error);
}

// Writes all of `bytes` through the system calls in force.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = SystemCalls().Write(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

int SyncRetrying(int fd) {
  int result;
  do {
    result = SystemCalls().Sync(fd);
  } while (result < 0 && errno == EINTR);
  return result;
}

// A new file beside `path` that no other writer uses: `path` + ".tmp" and
// six random letters and digits, created exclusively. -1 (errno set) when
// none can be made.
int CreateTemporaryBeside(const std::string& path, std::string& temporary) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = path + ".tmp";
    for (int k = 0; k < 6; ++k) temporary += kLetters[pick(random)];
    int fd;
    do {
      fd = SystemCalls().Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool WriteFileWhole(const std::string& path, std::string_view bytes, std::string* reason, TWholeFileFlush flush) {
  const bool toDisk = flush == TWholeFileFlush::kToDisk;
  auto fail = [reason](const std::string& step, int error) {
    if (reason) *reason = step + ": " + SystemReason(error);
    return false;
  };
  std::string temporary;
  const int fd = CreateTemporaryBeside(path, temporary);
  if (fd < 0) return fail("cannot create a file beside it", errno);
  if (!WriteAll(fd, bytes) || (toDisk && SyncRetrying(fd) != 0)) {
    const int error = errno;
    ::close(fd);
    std::remove(temporary.c_str());
    return fail("cannot write it", error);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    std::remove(temporary.c_str());
    return fail("cannot write it", error);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(temporary.c_str());
    return fail("cannot replace it", error);
  }
  if (!toDisk) return true;
  // The rename itself reaches the disk with the folder's entries. A folder
  // that cannot be flushed leaves the new file in place all the same.
  const std::string folder = FolderToOpen(path);
  const int folderFd = SystemCalls().Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folderFd >= 0) {
    SyncRetrying(folderFd);
    ::close(folderFd);
  }
  return true;
}

}  // namespace vt::platform
