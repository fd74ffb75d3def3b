// Files opened by path with Windows access, sharing and creation rules.
//
// A TFile is one open handle with its own file position. Sharing is enforced
// among all handles of this process exactly as Windows does (every open's
// access must be allowed by every other open's share mode and the other way
// round); between processes an open that shares neither reading nor writing
// takes an exclusive flock and every other open a shared one, so an exclusive
// open in one process and any open of the same file in another exclude each
// other. Every failure sets the thread's last error (platform/last_error.h).
// Opening, reading, writing, flushing and truncating go through
// SystemCalls() (platform/system_calls.h), where a test can make them fail.
//
// Nothing is ever created, written or truncated directly in the file-system
// root "/": such an open fails with kErrorAccessDenied.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vt::platform {

// Access rights.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;

// Share modes: what other opens of the same file may do meanwhile.
inline constexpr uint32_t kFileShareRead = 0x1;
inline constexpr uint32_t kFileShareWrite = 0x2;
inline constexpr uint32_t kFileShareDelete = 0x4;
inline constexpr uint32_t kFileShareReadWrite = kFileShareRead | kFileShareWrite;

// File attributes, as Windows code reads and passes them.
inline constexpr uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr uint32_t kFileAttributeHidden = 0x2;
inline constexpr uint32_t kFileAttributeSystem = 0x4;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kFileAttributeTemporary = 0x100;
// The attribute value that means "no such file or folder".
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

// Open flags (combined with the attributes in one argument).
inline constexpr uint32_t kFileFlagDeleteOnClose = 0x04000000u;
inline constexpr uint32_t kFileFlagSequentialScan = 0x08000000u;
// The share mode binds this process's own opens only: no lock tells other
// processes of the open. For a file that no other process has reason to open
// (a fresh scratch file under a name of this process's own), where that lock
// would be a system call per file for nothing.
inline constexpr uint32_t kFileFlagProcessShareOnly = 0x00100000u;

// What an open does when the file exists or not.
enum class TCreation : uint32_t {
  kCreateNew = 1,         // fails with kErrorFileExists when it exists
  kCreateAlways = 2,      // creates or empties it
  kOpenExisting = 3,      // fails with kErrorFileNotFound when missing
  kOpenAlways = 4,        // opens or creates it
  kTruncateExisting = 5,  // empties an existing file; needs write access
};

enum class TSeekOrigin { kBegin = 0, kCurrent = 1, kEnd = 2 };

// Identity of a file on disk, the same for every path and handle that reach it.
struct TFileId {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const TFileId&) const = default;
};

class TFile {
 public:
  // Opens `path`. Returns null on failure with the last error set:
  // kErrorFileNotFound, kErrorPathNotFound (a folder of the path is missing),
  // kErrorFileExists, kErrorAccessDenied (permissions, a folder, writing in
  // "/"), kErrorSharingViolation (another open's share mode forbids it, or
  // ours forbids theirs), kErrorInvalidParameter. On success the last error is
  // kErrorAlreadyExists when kCreateAlways or kOpenAlways found the file, else
  // kErrorSuccess. kFileAttributeReadOnly in `flags` makes a new file
  // read-only; kFileFlagDeleteOnClose removes the file when the handle closes;
  // kFileFlagProcessShareOnly checks the share modes against this process's
  // opens only. Thread-safe.
  static std::unique_ptr<TFile> Open(const std::string& path, uint32_t access, uint32_t share, TCreation creation,
                                     uint32_t flags = kFileAttributeNormal);

  // Closes the handle; its byte-range locks are released with it.
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Reads up to `count` bytes at the file position and advances it. Returns
  // the number read (fewer only at the end of the file), or -1 on failure
  // (kErrorAccessDenied without read access).
  int64_t Read(void* buffer, size_t count);
  // Writes all `count` bytes at the file position. Returns `count`, or -1 on
  // failure (kErrorAccessDenied without write access, kErrorDiskFull).
  int64_t Write(const void* buffer, size_t count);
  // Moves the file position; returns the new position, or -1 (kErrorNegativeSeek
  // before the start). Positions past the end are allowed.
  int64_t Seek(int64_t offset, TSeekOrigin origin);
  // Size in bytes, or -1.
  int64_t Size() const;
  // Makes the file position the end of the file (shorter or longer). Needs
  // write access; a file mapped in this process cannot be made shorter
  // (kErrorUserMappedFile).
  bool SetEnd();
  // Flushes the file's data to the disk.
  bool Flush();

  const std::string& Path() const { return path_; }
  uint32_t Access() const { return access_; }
  TFileId Id() const { return id_; }
  // The descriptor, for the mapping and lock layers. Owned by this object.
  int Descriptor() const { return fd_; }
  // True when the descriptor could take write locks (it was opened for writing).
  bool DescriptorWritable() const { return descriptorWritable_; }

  // Not thread-safe per handle: one thread at a time uses a TFile (the file
  // position is shared state), as with a Windows handle.

 private:
  TFile(int fd, std::string path, uint32_t access, bool deleteOnClose, bool descriptorWritable, TFileId id);

  int fd_;
  std::string path_;
  uint32_t access_;
  bool deleteOnClose_;
  bool descriptorWritable_;
  TFileId id_;
  int64_t position_ = 0;  // the file position; the descriptor's own stays at 0
};

// A new file without a name, open for writing, in the folder of the name it
// is meant to take: it appears under that name only when Link gives it, whole,
// so a process killed before then leaves nothing of it on the disk. Writes go
// through SystemCalls(), as a TFile's do; no share mode or lock applies (no
// other open can reach a file without a name).
class TUnnamedFile {
 public:
  // A new unnamed file beside `path` (in its folder). Null with the last error
  // set when it cannot be had: a file system without unnamed files (the
  // system says EOPNOTSUPP, EISDIR or EINVAL), a missing folder, no room;
  // kErrorAccessDenied for a name in "/". Callers make a named file instead.
  static std::unique_ptr<TUnnamedFile> OpenBeside(const std::string& path);

  ~TUnnamedFile();
  TUnnamedFile(const TUnnamedFile&) = delete;
  TUnnamedFile& operator=(const TUnnamedFile&) = delete;

  // Writes all `count` bytes after those written so far; false (last error
  // set, kErrorDiskFull when the disk is full) when not all went out.
  bool Write(const void* buffer, size_t count);
  // Gives the file the name `path`, which must be free and on the same file
  // system. False with the last error set when it cannot (kErrorFileExists or
  // kErrorAlreadyExists for a name taken); the file then stays unnamed.
  bool Link(const std::string& path);

 private:
  explicit TUnnamedFile(int fd) : fd_(fd) {}

  int fd_;
  int64_t written_ = 0;
};

// True when `path` names something directly inside the file-system root "/"
// (or "/" itself), where this program never creates, writes or deletes.
bool LiesInFileSystemRoot(const std::string& path);

}  // namespace vt::platform
