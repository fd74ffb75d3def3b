// Zip archives over libzip: writing a new archive of stored members, and
// reading one member by member.
//
// A written archive never appears half-made: the writer builds it in a
// temporary file beside the target, flushes it to the disk and renames it over
// the target, so a process killed meanwhile leaves the old target (or none)
// and at worst a stray temporary file, which the next successful write of the
// same target removes. An extracted member reaches its target the same way.
//
// Member names are taken as the archive holds them; where they are used as
// file names is the caller's business (nothing here writes by a member's name).
//
// Neither class is thread-safe; different objects may be used on different
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct zip;

namespace vt::platform {

class TZipWriter {
 public:
  // Prepares a new archive for `path`. Nothing is written before Commit.
  explicit TZipWriter(std::string path);
  // Drops what was not committed, temporary file included.
  ~TZipWriter();
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  // Opens the file at `sourcePath` now and adds it, stored without
  // compression, under `name` (a later member of the same name replaces an
  // earlier one). The open file is read at Commit, so it may be deleted or
  // renamed meanwhile. False, with `error` set, when the file cannot be
  // opened or the archive could not be started.
  bool AddFile(const std::string& name, const std::string& sourcePath, std::string* error);
  // Members added so far.
  size_t Count() const { return count_; }
  // Writes the archive: temporary file, flushed, renamed over `path`. False,
  // with `error` set, when any step fails; `path` is then as it was. Call
  // once. An archive without members is not written (false).
  bool Commit(std::string* error);

 private:
  bool Start(std::string* error);

  std::string path_;
  std::string tempPath_;
  zip* archive_ = nullptr;
  size_t count_ = 0;
};

// Writes an archive of stored members straight to its file as they are
// added, keeping every member under the name it is given: two members may
// share a name (TZipWriter keeps the last). Sizes past 4 GB are written in
// the 64-bit form. The archive is built in a temporary file beside the
// target and renamed over it by Commit; a writer dropped before Commit
// leaves the target as it was.
class TStoredZipWriter {
 public:
  explicit TStoredZipWriter(std::string path);
  ~TStoredZipWriter();
  TStoredZipWriter(const TStoredZipWriter&) = delete;
  TStoredZipWriter& operator=(const TStoredZipWriter&) = delete;

  // Copies the file at `sourcePath` into the archive under `name`. False,
  // with `error` set, when it cannot be read or written; a member that
  // failed midway is dropped and the archive stays usable.
  bool AddFile(const std::string& name, const std::string& sourcePath, std::string* error);
  size_t Count() const { return members_.size(); }
  // Writes the directory, flushes and renames the file over `path`.
  bool Commit(std::string* error);

 private:
  struct TMember {
    std::string Name;
    uint64_t Offset = 0;
    uint64_t Size = 0;
    uint32_t Crc = 0;
  };
  bool Start(std::string* error);
  bool Write(const void* data, size_t size, std::string* error);

  std::string path_;
  std::string tempPath_;
  int fd_ = -1;
  uint64_t offset_ = 0;
  std::vector<TMember> members_;
};

// How TZipReader::Open treats two members of one name.
enum class TZipNames { kUnique, kMayRepeat };

class TZipReader {
 public:
  // Opens an archive and checks its directory. Null, with `error` set, when
  // the file cannot be opened or is not a consistent zip archive (with
  // kUnique, also when two members share a name; with kMayRepeat each keeps
  // its own index, and damaged data is still found by Read's checksum).
  static std::unique_ptr<TZipReader> Open(const std::string& path, std::string* error,
                                          TZipNames names = TZipNames::kUnique);
  ~TZipReader();
  TZipReader(const TZipReader&) = delete;
  TZipReader& operator=(const TZipReader&) = delete;

  size_t Count() const { return count_; }
  // The member's name as stored (converted to UTF-8); "" for a bad index.
  std::string Name(size_t index) const;
  // The member's uncompressed size, or -1.
  int64_t Size(size_t index) const;
  // Hands the member's data to `sink` in pieces; its checksum is verified at
  // the end. False, with `error` set, when the data is damaged or `sink`
  // returns false.
  bool Read(size_t index, const std::function<bool(const char* data, size_t size)>& sink, std::string* error) const;
  // Reads the whole member and throws it away: true when it is intact.
  bool Check(size_t index, std::string* error) const;
  // Writes the member to `target` through a temporary file beside it, flushed
  // and renamed over `target` (replacing a file there). False, with `error`
  // set, when the member is damaged or the file cannot be written; `target`
  // is then as it was. With kCallerSyncs the file is renamed unflushed (a
  // killed process still leaves it whole or absent) and the caller syncs the
  // file system once after many (SyncFileSystemOf).
  enum class TFlush { kEach, kCallerSyncs };
  bool Extract(size_t index, const std::string& target, std::string* error, TFlush flush = TFlush::kEach) const;

 private:
  TZipReader(zip* archive, std::string path, size_t count);

  zip* archive_;
  std::string path_;
  size_t count_;
};

}  // namespace vt::platform
