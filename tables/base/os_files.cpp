#include "tables/base/os_files.h"

#include <fcntl.h>
#include <liburing.h>
#include <linux/magic.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/byte_range_lock.h"
#include "platform/environment.h"
#include "platform/last_error.h"
#include "platform/system_calls.h"

namespace vt::tables {
namespace {

constexpr size_t kShortStringMax = 255;
constexpr size_t kMachineNameMax = 15;
constexpr int32_t kPlatformFamily = 2;

// Reads one submission of a batch carries at most.
constexpr unsigned kRingEntries = 64;

// Raised in a child process at its fork: a ring inherited from the parent
// shares the parent's queues and must never be used there.
std::atomic<uint32_t> forkGeneration{0};

// The calling thread's submission ring, set up at its first batch. A system
// that refuses rings (an old kernel, a sandbox) leaves it unusable, and the
// batches of the thread go one read at a time.
class TReadRing {
 public:
  TReadRing() = default;
  ~TReadRing() { Close(); }
  TReadRing(const TReadRing&) = delete;
  TReadRing& operator=(const TReadRing&) = delete;

  io_uring* Ring() {
    const uint32_t generation = forkGeneration.load(std::memory_order_relaxed);
    if (tried_ && generation == generation_) return ready_ ? &ring_ : nullptr;
    // A ring inherited over a fork is the parent's: it is forgotten, never
    // closed, since a child may have closed the inherited descriptors and
    // its number may name another file by now.
    if (tried_) {
      ring_ = io_uring{};
      ready_ = false;
    }
    static std::once_flag registered;
    std::call_once(registered, [] {
      pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    });
    tried_ = true;
    generation_ = generation;
    ready_ = io_uring_queue_init(kRingEntries, &ring_, 0) == 0;
    return ready_ ? &ring_ : nullptr;
  }
  // A ring whose submission failed is given up for the thread's life.
  void Abandon() {
    Close();
    tried_ = true;
  }

 private:
  void Close() {
    if (ready_) io_uring_queue_exit(&ring_);
    ready_ = false;
  }
  io_uring ring_{};
  bool tried_ = false;
  bool ready_ = false;
  uint32_t generation_ = 0;
};

TReadRing& ThreadRing() {
  thread_local TReadRing ring;
  return ring;
}

// The rest of a piece from byte `done` on, one positioned read after
// another, as far as the file goes.
int64_t FinishPiece(int descriptor, const TReadPiece& piece, size_t done) {
  auto* bytes = static_cast<uint8_t*>(piece.buffer);
  while (done < piece.count) {
    const ssize_t read = platform::SystemCalls().Read(descriptor, bytes + done, piece.count - done,
                                                      static_cast<off_t>(piece.offset + static_cast<int64_t>(done)));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return -1;
    if (read == 0) break;
    done += static_cast<size_t>(read);
  }
  return static_cast<int64_t>(done);
}

// One submission of up to kRingEntries pieces, every completion reaped
// before it returns (the buffers are the caller's). False when the ring
// failed before the pieces were all handed over: those not handed over
// keep got = -1 and the ring is given up.
bool SubmitPieces(TReadRing& owner, io_uring* ring, int descriptor, std::span<TReadPiece> pieces) {
  for (TReadPiece& piece : pieces) {
    io_uring_sqe* entry = io_uring_get_sqe(ring);
    piece.got = -1;
    io_uring_prep_read(entry, descriptor, piece.buffer, static_cast<unsigned>(piece.count),
                       static_cast<uint64_t>(piece.offset));
    io_uring_sqe_set_data(entry, &piece);
  }
  unsigned handedOver = 0;
  bool sound = true;
  while (handedOver < pieces.size()) {
    const int submitted = io_uring_submit_and_wait(ring, 1);
    if (submitted > 0) handedOver += static_cast<unsigned>(submitted);
    if (submitted < 0 && submitted != -EINTR && submitted != -EAGAIN && submitted != -EBUSY) {
      sound = false;
      break;
    }
  }
  for (unsigned reaped = 0; reaped < handedOver;) {
    io_uring_cqe* completion = nullptr;
    const int waited = io_uring_wait_cqe(ring, &completion);
    if (waited == -EINTR) continue;
    if (waited < 0) {
      sound = false;
      break;
    }
    static_cast<TReadPiece*>(io_uring_cqe_get_data(completion))->got = completion->res;
    io_uring_cqe_seen(ring, completion);
    ++reaped;
  }
  if (!sound) owner.Abandon();
  return sound;
}

// A zero-terminated copy of a short-string name; false (with the last error)
// for a name the engine could not have stored.
bool NameOf(std::string_view name, std::string& path) {
  if (name.size() > kShortStringMax || name.find('\0') != std::string_view::npos) {
    platform::SetLastError(name.size() > kShortStringMax ? platform::kErrorFilenameExcedRange
                                                         : platform::kErrorInvalidName);
    return false;
  }
  path.assign(name);
  return true;
}

uint32_t ShareOf(uint8_t mode) {
  switch (mode >> 4) {
    case 2:
      return platform::kFileShareRead;
    case 3:
      return platform::kFileShareWrite;
    case 4:
      return platform::kFileShareRead | platform::kFileShareWrite;
    default:
      return 0;
  }
}

uint32_t AccessOf(uint8_t mode) {
  switch (mode & 3) {
    case 0:
      return platform::kGenericRead;
    case 1:
      return platform::kGenericWrite;
    default:
      return platform::kGenericRead | platform::kGenericWrite;
  }
}

bool Failed() {
  platform::SetLastErrorFromErrno(errno);
  return false;
}

// Refuses to change anything directly in "/", as the platform's files do.
bool InRoot(const std::string& path) {
  if (!platform::LiesInFileSystemRoot(path)) return false;
  platform::SetLastError(platform::kErrorAccessDenied);
  return true;
}

}  // namespace

std::string GetCurrentDir() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  std::string dir = buffer;
  return dir.size() <= kShortStringMax ? dir : std::string();
}

std::string GetTempDir() {
  std::string dir = platform::EnvOr("TMPDIR", "/tmp");
  if (dir.back() != platform::kPathDelim) dir += platform::kPathDelim;
  return dir.size() <= kShortStringMax ? dir : std::string();
}

std::string GetMachineName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return std::string(buffer).substr(0, kMachineNameMax);
}

int32_t GetAttributes(std::string_view name) {
  std::string path;
  struct stat info;
  if (!NameOf(name, path)) return -1;
  if (stat(path.c_str(), &info) != 0) return Failed(), -1;
  uint32_t attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= platform::kFileAttributeDirectory;
  // Without any write permission bit the file is read-only for everyone,
  // also for a privileged process that access() would let through.
  const bool noWriteBits = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (noWriteBits || access(path.c_str(), W_OK) != 0) attributes |= platform::kFileAttributeReadOnly;
  if (attributes == 0) attributes = platform::kFileAttributeNormal;
  return static_cast<int32_t>(attributes);
}

int32_t GetFileAge(std::string_view name) {
  std::string path;
  struct stat info;
  if (!NameOf(name, path)) return -1;
  if (stat(path.c_str(), &info) != 0) return Failed(), -1;
  if (S_ISDIR(info.st_mode)) {
    platform::SetLastError(platform::kErrorFileNotFound);
    return -1;
  }
  struct tm local;
  if (localtime_r(&info.st_mtime, &local) == nullptr) return -1;
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  uint32_t time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return static_cast<int32_t>((date << 16) | time);
}

bool FileAgeExists(std::string_view name) {
  return GetFileAge(name) != -1;
}

TFileHandle OpenExisting(std::string_view name, uint8_t mode, bool temporary) {
  std::string path;
  if (!NameOf(name, path)) return nullptr;
  uint32_t flags = platform::kFileFlagSequentialScan |
                   (temporary ? platform::kFileAttributeTemporary | platform::kFileFlagDeleteOnClose
                              : platform::kFileAttributeNormal);
  return platform::TFile::Open(path, AccessOf(mode), ShareOf(mode), platform::TCreation::kOpenExisting, flags);
}

TFileHandle CreateAlways(std::string_view name, bool temporary) {
  std::string path;
  if (!NameOf(name, path)) return nullptr;
  uint32_t flags = platform::kFileFlagSequentialScan |
                   (temporary ? platform::kFileAttributeTemporary : platform::kFileAttributeNormal);
  return platform::TFile::Open(path, platform::kGenericRead | platform::kGenericWrite, 0,
                               platform::TCreation::kCreateAlways, flags);
}

bool CloseFileHandle(TFileHandle& handle) {
  if (!handle) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return false;
  }
  handle.reset();
  return true;
}

bool DeleteByName(std::string_view name) {
  std::string path;
  if (!NameOf(name, path) || InRoot(path)) return false;
  return unlink(path.c_str()) == 0 || Failed();
}

bool MoveByName(std::string_view oldName, std::string_view newName) {
  std::string from, to;
  if (!NameOf(oldName, from) || !NameOf(newName, to) || InRoot(from) || InRoot(to)) return false;
  // A move never replaces a file that is already there.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    platform::SetLastError(platform::kErrorAlreadyExists);
    return false;
  }
  return Failed();
}

bool LockBytes(platform::TFile& handle, uint64_t offset, uint64_t length) {
  return platform::LockFile(handle, offset, length);
}

bool UnlockBytes(platform::TFile& handle, uint64_t offset, uint64_t length) {
  return platform::UnlockFile(handle, offset, length);
}

int64_t SeekHandle(platform::TFile& handle, int origin, int64_t offset) {
  if (origin < 0 || origin > 2) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return -1;
  }
  return handle.Seek(offset, static_cast<platform::TSeekOrigin>(origin));
}

int64_t ReadHandle(platform::TFile& handle, void* buffer, size_t count) {
  return handle.Read(buffer, count);
}

int64_t WriteHandle(platform::TFile& handle, const void* buffer, size_t count) {
  return handle.Write(buffer, count);
}

bool ReadPieces(platform::TFile& handle, std::span<TReadPiece> pieces) {
  const int descriptor = handle.Descriptor();
  for (TReadPiece& piece : pieces) piece.got = -1;
  TReadRing& owner = ThreadRing();
  // A test's stand-in for the system calls sees every piece as a read of
  // its own, to fail the ones it names.
  const bool standIn = &platform::SystemCalls() != &platform::RealSystemCalls();
  io_uring* ring = pieces.size() > 1 && !standIn ? owner.Ring() : nullptr;
  for (size_t at = 0; ring != nullptr && at < pieces.size(); at += kRingEntries) {
    if (!SubmitPieces(owner, ring, descriptor, pieces.subspan(at, std::min<size_t>(kRingEntries, pieces.size() - at))))
      break;
  }
  // A piece the ring read short (or not at all) is finished one read at a
  // time: short means the end of the file only when a plain read says so.
  bool sound = true;
  for (TReadPiece& piece : pieces) {
    if (piece.got != static_cast<int64_t>(piece.count))
      piece.got = FinishPiece(descriptor, piece, piece.got > 0 ? static_cast<size_t>(piece.got) : 0);
    sound = sound && piece.got >= 0;
  }
  return sound;
}

bool SetEndOfHandle(platform::TFile& handle) {
  return handle.SetEnd();
}

bool OverwritesInPlace(int descriptor) {
  struct statfs facts {};
  if (::fstatfs(descriptor, &facts) != 0) return false;
  switch (static_cast<unsigned long>(facts.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

bool FlushHandle(platform::TFile& handle) {
  return handle.Flush();
}

TCurrency GetOSVersion() {
  struct utsname names;
  if (uname(&names) != 0) return 0;
  // "6.1.0-18-amd64": major 6, minor 1; written "6.1" and read as a number,
  // so minor 10 reads as .1 just as the version text would.
  std::string release = names.release;
  size_t dot = release.find('.');
  std::string major = release.substr(0, dot);
  std::string minor;
  if (dot != std::string::npos) {
    for (size_t i = dot + 1; i < release.size() && release[i] >= '0' && release[i] <= '9'; ++i) {
      minor += release[i];
    }
  }
  try {
    return SqlTextToCurrency(major + (minor.empty() ? "" : "." + minor));
  } catch (const EConvertError&) {
    return 0;
  }
}

int32_t GetOSPlatform() {
  return kPlatformFamily;
}

}  // namespace vt::tables
