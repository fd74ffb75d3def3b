/*
 * Builds zip archives and unpacks their members so that a target changes in one rename, once its
 * new content is whole. Both writers and Extract take a file from CreateTempFileBeside, fill it
 * and hand it to PlaceOver. TZipWriter collects its members in a libzip handle and lets zip_close
 * write them. TStoredZipWriter lays out the bytes itself and remembers each member's offset, size
 * and checksum for the directory that Commit appends. Check and Extract both go through Read,
 * which passes a member's data to a callback. Members must be added before Commit, which gives the
 * temporary file away.
 */
#include "platform/zip_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/path_parts.h"

namespace vt::platform {
namespace {

constexpr size_t kReadPiece = 64 * 1024;

// Reads errno, so a caller must build the message before a close or unlink that could change it.
std::string SystemErrorText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A fresh file beside `path` that no one else uses, created empty (mode 0666
// less the umask, as any new file of the program). "" when none can be made.
std::string CreateTempFileBeside(const std::string& path, std::string* error) {
  // Shared by the whole process: two writers of one target get different numbers even on different
  // threads, and the pid in the name keeps processes apart.
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // In process 41 the first name for "out.zip" is "out.zip.~41-0.tmp". It lies in the target's
    // folder because rename cannot cross file systems. RemoveLeftovers parses this form, so the
    // two must change together.
    const std::string name = path + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    // O_EXCL claims the name in one step: the call fails with EEXIST instead of opening a file
    // that is already there.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // A taken name is worth another try with the next number; a missing folder or a denied
    // permission would just fail again.
    if (errno != EEXIST) break;
  }
  *error = SystemErrorText("Cannot create a temporary file for", path);
  return "";
}

// Removes what writers of `path` killed midway left beside it: our
// temporary files ("<name>.~<pid>-<n>.tmp", and libzip's own with six more
// characters) of processes that no longer run.
void RemoveLeftovers(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash stays on the folder so that folder and name can simply be joined: "/a/b.zip" gives
  // "/a/" and the prefix "b.zip.~". A bare name is looked for in ".".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".~";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  // Names are gathered first and unlinked after the listing, so the folder does not change while
  // readdir walks through it.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.find(".tmp", prefix.size()) == std::string::npos) {
      continue;
    }
    // strtol stops at the dash, so "out.zip.~41-0.tmp" gives 41. Text without a number gives 0,
    // which must be skipped, since kill takes 0 and negative numbers for groups of processes.
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    // Signal 0 sends nothing and tells whether the process exists. Other errors, such as EPERM for
    // a live process of another user, leave the file alone.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) ::unlink((slash == std::string::npos ? name : folder + name).c_str());
}

// fsync works on the file and not on one descriptor's writes, so data written through an earlier,
// closed descriptor is covered too.
bool SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// The rename itself must reach the disk too, or a crash of the machine could
// bring back the old name.
void SyncFolderOf(const std::string& path) {
  const int fd = ::open(FolderToOpen(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Flushes `temp` (unless `flush` is false) and renames it over `target`;
// removes `temp` on failure.
bool PlaceOver(const std::string& temp, const std::string& target, std::string* error, bool flush = true) {
  // The data must reach the disk before the rename does, or a crash between the two could leave
  // the target's name on incomplete content.
  if (flush && !SyncFile(temp)) {
    *error = SystemErrorText("Cannot flush", temp);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    *error = SystemErrorText("Cannot rename a temporary file to", target);
    ::unlink(temp.c_str());
    return false;
  }
  // The new file is in place by now, so trouble in syncing the folder or in the cleanup no longer
  // changes the result.
  if (flush) SyncFolderOf(target);
  RemoveLeftovers(target);
  return true;
}

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

// ----------------------------------------------------------------------------
// Writing.

TZipWriter::TZipWriter(std::string path) : path_(std::move(path)) {}

// Does nothing after a successful Commit, which leaves both fields empty. After a failed zip_close
// the handle is gone already and just the temporary file remains to be removed.
TZipWriter::~TZipWriter() {
  if (archive_ != nullptr) zip_discard(archive_);
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

// AddFile and Commit both call this, and once the handle is open it returns at once. When zip_open
// fails the temporary name is kept, so a later call tries again with the same file.
bool TZipWriter::Start(std::string* error) {
  if (archive_ != nullptr) return true;
  if (tempPath_.empty()) {
    tempPath_ = CreateTempFileBeside(path_, error);
    if (tempPath_.empty()) return false;
  }
  int code = 0;
  archive_ = zip_open(tempPath_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive_ == nullptr) {
    *error = "Cannot create archive " + path_ + ": " + ZipErrorText(code);
    return false;
  }
  return true;
}

bool TZipWriter::AddFile(const std::string& name, const std::string& sourcePath, std::string* error) {
  if (!Start(error)) return false;
  // The file stays open until libzip has read it at Commit, so every member waiting in the archive
  // holds a descriptor of the process.
  std::FILE* file = std::fopen(sourcePath.c_str(), "rbe");
  if (file == nullptr) {
    *error = SystemErrorText("Cannot open", sourcePath);
    return false;
  }
  // The source owns the open file from here on, also when it cannot be added.
  zip_source_t* source = zip_source_filep(archive_, file, 0, -1);
  if (source == nullptr) {
    std::fclose(file);
    *error = "Cannot read " + sourcePath + ": " + zip_strerror(archive_);
    return false;
  }
  const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive takes over the source when the add succeeds. On failure it is still ours, and
    // freeing it closes the file as well.
    zip_source_free(source);
    *error = "Cannot add " + sourcePath + " to " + path_ + ": " + zip_strerror(archive_);
    return false;
  }
  // libzip would otherwise pick its default compression for the new member. The choice needs the
  // index, so it follows the add.
  if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
    *error = "Cannot store " + sourcePath + " in " + path_ + ": " + zip_strerror(archive_);
    zip_delete(archive_, static_cast<zip_uint64_t>(index));
    return false;
  }
  ++count_;
  return true;
}

bool TZipWriter::Commit(std::string* error) {
  if (count_ == 0) {
    // libzip would remove an archive without members instead of writing it.
    *error = "No member to write to " + path_;
    return false;
  }
  if (!Start(error)) return false;
  // libzip writes its own temporary file and renames it to ours: ours only
  // ever holds a whole archive.
  if (zip_close(archive_) != 0) {
    *error = "Cannot write archive " + path_ + ": " + zip_strerror(archive_);
    // A failed zip_close leaves the handle open. It is discarded here, and cleared so that the
    // destructor does not free it again.
    zip_discard(archive_);
    archive_ = nullptr;
    return false;
  }
  // A successful zip_close has freed the handle.
  archive_ = nullptr;
  const std::string temp = std::move(tempPath_);
  // PlaceOver removes the file itself when it fails, so the destructor must find no name here. A
  // moved-from string has no certain content, hence the explicit clear.
  tempPath_.clear();
  return PlaceOver(temp, path_, error);
}

// ----------------------------------------------------------------------------
// Writing stored members one after another.

namespace {

// A 32-bit field with this value says that the real number stands in the 64-bit extra field. A
// size equal to it must therefore count as wide too.
constexpr uint32_t kNeedsWide = 0xFFFFFFFFu;

// Appends the low byte first whatever the machine's byte order: 0x0800 becomes 00 08. Bits above
// the sixteenth are dropped.
void Put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void Put64(std::string& out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value));
  Put32(out, static_cast<uint32_t>(value >> 32));
}
// 5 stays 5, while 0xFFFFFFFF and anything larger become the mark.
uint32_t Narrow(uint64_t value) {
  return value >= kNeedsWide ? kNeedsWide : static_cast<uint32_t>(value);
}

}  // namespace

TStoredZipWriter::TStoredZipWriter(std::string path) : path_(std::move(path)) {}

TStoredZipWriter::~TStoredZipWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

bool TStoredZipWriter::Start(std::string* error) {
  if (fd_ >= 0) return true;
  tempPath_ = CreateTempFileBeside(path_, error);
  if (tempPath_.empty()) return false;
  // O_APPEND must not be added: on Linux it makes pwrite append, and AddFile sets the checksum by
  // position.
  fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd_ < 0) {
    *error = SystemErrorText("Cannot open", tempPath_);
    return false;
  }
  return true;
}

// Carries on after a partial write. offset_ moves with the bytes that really went out, so after a
// failure it may stand inside a member until AddFile sets it back.
bool TStoredZipWriter::Write(const void* data, size_t size, std::string* error) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      *error = SystemErrorText("Cannot write", path_);
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
    offset_ += static_cast<uint64_t>(written);
  }
  return true;
}

bool TStoredZipWriter::AddFile(const std::string& name, const std::string& sourcePath, std::string* error) {
  if (!Start(error)) return false;
  const int source = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    *error = SystemErrorText("Cannot open", sourcePath);
    return false;
  }
  struct stat info;
  // The size goes into the header before the data is read, and a pipe or device gives no usable
  // size in advance.
  if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "Not a regular file: " + sourcePath;
    ::close(source);
    return false;
  }
  // The size is fixed here, and exactly that many bytes must follow the header. Bytes appended to
  // the file later are not copied; a file that became shorter fails the add.
  TMember member{name, offset_, static_cast<uint64_t>(info.st_size), 0};
  const bool wide = member.Size >= kNeedsWide;
  // The local header takes the checksum once the data is through.
  std::string header;
  Put32(header, 0x04034b50);
  Put16(header, wide ? 45 : 10);
  Put16(header, 0x0800);  // UTF-8 names
  Put16(header, 0);       // stored
  Put32(header, 0);       // time and date
  Put32(header, 0);       // checksum, filled in below
  Put32(header, Narrow(member.Size));
  Put32(header, Narrow(member.Size));
  Put16(header, static_cast<uint32_t>(name.size()));
  // The extra field takes 20 bytes: two for its id, two for its length and eight for each of the
  // two sizes, which are equal because nothing is compressed.
  Put16(header, wide ? 20 : 0);
  header += name;
  if (wide) {
    Put16(header, 1);
    Put16(header, 16);
    Put64(header, member.Size);
    Put64(header, member.Size);
  }
  bool ok = Write(header.data(), header.size(), error);
  std::vector<char> piece(kReadPiece);
  uint64_t left = member.Size;
  uLong crc = crc32(0L, Z_NULL, 0);
  while (ok && left > 0) {
    // A file of 200000 bytes comes in three pieces of 65536 and one of 3392. An empty file skips
    // the loop and keeps the starting checksum, 0.
    const ssize_t got = ::read(source, piece.data(), static_cast<size_t>(std::min<uint64_t>(left, piece.size())));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *error = got == 0 ? "File shrank while it was read: " + sourcePath : SystemErrorText("Cannot read", sourcePath);
      ok = false;
      break;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(got));
    ok = Write(piece.data(), static_cast<size_t>(got), error);
    left -= static_cast<uint64_t>(got);
  }
  ::close(source);
  member.Crc = static_cast<uint32_t>(crc);
  if (ok) {
    std::string field;
    Put32(field, member.Crc);
    // The checksum follows 14 bytes of header: signature 4, version, flags and method 2 each, time
    // and date 4. pwrite does not move the file position, so the next member still starts behind
    // this one's data.
    ok = ::pwrite(fd_, field.data(), field.size(), static_cast<off_t>(member.Offset + 14)) == 4;
    if (!ok) *error = SystemErrorText("Cannot write", path_);
  }
  if (!ok) {
    // Drop what was written of the member: the next one starts where it did.
    if (::ftruncate(fd_, static_cast<off_t>(member.Offset)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(member.Offset), SEEK_SET) < 0) {
      ::close(fd_);
      fd_ = -1;
      ::unlink(tempPath_.c_str());
      tempPath_.clear();
      members_.clear();
      offset_ = 0;
    } else {
      offset_ = member.Offset;
    }
    return false;
  }
  // Recorded once the member is complete, so the directory lists no member that failed midway.
  members_.push_back(std::move(member));
  return true;
}

// Without members this still writes an archive, consisting of the 22-byte end record alone, where
// TZipWriter::Commit refuses.
bool TStoredZipWriter::Commit(std::string* error) {
  if (!Start(error)) return false;
  const uint64_t directoryStart = offset_;
  std::string directory;
  for (const TMember& member : members_) {
    const bool wideSize = member.Size >= kNeedsWide;
    const bool wideOffset = member.Offset >= kNeedsWide;
    std::string extra;
    // The extra field holds just the values whose 32-bit fields carry the mark, sizes before
    // offset. A small member placed after 5 GB of data gets the 8-byte offset and no sizes.
    if (wideSize || wideOffset) {
      Put16(extra, 1);
      Put16(extra, (wideSize ? 16 : 0) + (wideOffset ? 8 : 0));
      if (wideSize) {
        Put64(extra, member.Size);
        Put64(extra, member.Size);
      }
      if (wideOffset) Put64(extra, member.Offset);
    }
    const uint32_t version = extra.empty() ? 10 : 45;
    Put32(directory, 0x02014b50);
    Put16(directory, 0x0300 | version);  // made on Unix
    Put16(directory, version);
    Put16(directory, 0x0800);
    Put16(directory, 0);
    Put32(directory, 0);
    Put32(directory, member.Crc);
    Put32(directory, Narrow(member.Size));
    Put32(directory, Narrow(member.Size));
    Put16(directory, static_cast<uint32_t>(member.Name.size()));
    Put16(directory, static_cast<uint32_t>(extra.size()));
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    // The upper half is the Unix mode, a regular file with rw-r--r--. Readers take it so because
    // of the "made on Unix" byte above.
    Put32(directory, 0100644u << 16);
    Put32(directory, Narrow(member.Offset));
    directory += member.Name;
    directory += extra;
  }
  // Taken before the end records are appended to the same string, as they are not part of the
  // directory's size.
  const uint64_t directoryEnd = directoryStart + directory.size();
  const uint64_t count = members_.size();
  // The short end record has 16 bits for the count and 32 for size and start. With 70000 members
  // it says 0xFFFF and the wide record holds the true number.
  if (count >= 0xFFFF || directoryStart >= kNeedsWide || directory.size() >= kNeedsWide) {
    Put32(directory, 0x06064b50);
    // Counts what follows this field: the record has 56 bytes, less the 4 of the signature and the
    // 8 of the field itself.
    Put64(directory, 44);
    Put16(directory, 45);
    Put16(directory, 45);
    Put32(directory, 0);
    Put32(directory, 0);
    Put64(directory, count);
    Put64(directory, count);
    Put64(directory, directoryEnd - directoryStart);
    Put64(directory, directoryStart);
    Put32(directory, 0x07064b50);
    Put32(directory, 0);
    // The wide record starts right where the directory ends, and this locator points readers to
    // it.
    Put64(directory, directoryEnd);
    Put32(directory, 1);
  }
  Put32(directory, 0x06054b50);
  Put16(directory, 0);
  Put16(directory, 0);
  Put16(directory, count >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
  Put16(directory, count >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
  Put32(directory, Narrow(directoryEnd - directoryStart));
  Put32(directory, Narrow(directoryStart));
  Put16(directory, 0);
  if (!Write(directory.data(), directory.size(), error)) return false;
  // close can report a write error that came late, so its result is checked before the file may
  // replace the target.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!closed) {
    *error = SystemErrorText("Cannot write", path_);
    return false;
  }
  const std::string temp = std::move(tempPath_);
  tempPath_.clear();
  return PlaceOver(temp, path_, error);
}

// ----------------------------------------------------------------------------
// Reading.

TZipReader::TZipReader(zip* archive, std::string path, size_t count)
    : archive_(archive), path_(std::move(path)), count_(count) {}

TZipReader::~TZipReader() {
  zip_discard(archive_);
}

std::unique_ptr<TZipReader> TZipReader::Open(const std::string& path, std::string* error, TZipNames names) {
  // libzip takes an empty file for an archive without members; it is none.
  struct stat info;
  // When stat itself fails the code goes on, and zip_open reports the reason.
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
    *error = "Not a zip archive (empty file)";
    return nullptr;
  }
  int code = 0;
  // libzip's consistency check refuses a name met twice.
  zip* archive = zip_open(path.c_str(), names == TZipNames::kUnique ? ZIP_RDONLY | ZIP_CHECKCONS : ZIP_RDONLY, &code);
  if (archive == nullptr) {
    *error = ZipErrorText(code);
    return nullptr;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) {
    *error = zip_strerror(archive);
    zip_discard(archive);
    return nullptr;
  }
  return std::unique_ptr<TZipReader>(new TZipReader(archive, path, static_cast<size_t>(count)));
}

std::string TZipReader::Name(size_t index) const {
  const char* name = zip_get_name(archive_, index, 0);
  return name == nullptr ? std::string() : std::string(name);
}

int64_t TZipReader::Size(size_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // libzip marks which fields it could fill in, so a size without its flag counts as unknown.
  if (zip_stat_index(archive_, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return -1;
  return static_cast<int64_t>(stat.size);
}

// The sink gets data before the checksum has been compared. What it has received may be used only
// once Read returns true, which is why Extract writes to a temporary file first.
bool TZipReader::Read(size_t index, const std::function<bool(const char* data, size_t size)>& sink,
                      std::string* error) const {
  zip_file_t* member = zip_fopen_index(archive_, index, 0);
  if (member == nullptr) {
    *error = "member " + std::to_string(index) + ": " + zip_strerror(archive_);
    return false;
  }
  std::vector<char> piece(kReadPiece);
  bool ok = true;
  for (;;) {
    // The checksum is compared when the end is reached: a damaged member
    // fails on its last read.
    const zip_int64_t got = zip_fread(member, piece.data(), piece.size());
    if (got < 0) {
      *error = "member " + Name(index) + ": " + zip_file_strerror(member);
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!sink(piece.data(), static_cast<size_t>(got))) {
      *error = "member " + Name(index) + ": cannot be written";
      ok = false;
      break;
    }
  }
  zip_fclose(member);
  return ok;
}

bool TZipReader::Check(size_t index, std::string* error) const {
  return Read(
      index, [](const char*, size_t) { return true; }, error);
}

bool TZipReader::Extract(size_t index, const std::string& target, std::string* error, TFlush flush) const {
  const std::string temp = CreateTempFileBeside(target, error);
  if (temp.empty()) return false;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemErrorText("Cannot open", temp);
    ::unlink(temp.c_str());
    return false;
  }
  std::string writeError;
  const bool read = Read(
      index,
      [&](const char* data, size_t size) {
        while (size > 0) {
          const ssize_t written = ::write(fd, data, size);
          if (written < 0) {
            if (errno == EINTR) continue;
            writeError = SystemErrorText("Cannot write", temp);
            return false;
          }
          data += written;
          size -= static_cast<size_t>(written);
        }
        return true;
      },
      error);
  const bool closed = ::close(fd) == 0;
  if (!read || !closed) {
    // Read can say no more than that the sink refused the data, so the system's own reason
    // replaces its message. For a damaged member writeError is empty and Read's message stays.
    if (!writeError.empty()) *error = writeError;
    if (read && !closed) *error = SystemErrorText("Cannot write", temp);
    ::unlink(temp.c_str());
    return false;
  }
  return PlaceOver(temp, target, error, flush == TFlush::kEach);
}

}  // namespace vt::platform
