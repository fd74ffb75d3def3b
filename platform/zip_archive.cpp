#include "platform/zip_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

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

std::string SystemErrorText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A fresh file beside `path` that no one else uses, created empty (mode 0666
// less the umask, as any new file of the program). "" when none can be made.
std::string CreateTempFileBeside(const std::string& path, std::string* error) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = path + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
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
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".~";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.find(".tmp", prefix.size()) == std::string::npos) {
      continue;
    }
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) ::unlink((slash == std::string::npos ? name : folder + name).c_str());
}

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

// Flushes `temp` and renames it over `target`; removes `temp` on failure.
bool PlaceOver(const std::string& temp, const std::string& target, std::string* error) {
  if (!SyncFile(temp)) {
    *error = SystemErrorText("Cannot flush", temp);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    *error = SystemErrorText("Cannot rename a temporary file to", target);
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolderOf(target);
  RemoveLeftovers(target);
  return true;
}

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

// ----------------------------------------------------------------------------
// Writing.

TZipWriter::TZipWriter(std::string path) : path_(std::move(path)) {}

TZipWriter::~TZipWriter() {
  if (archive_ != nullptr) zip_discard(archive_);
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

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
    zip_source_free(source);
    *error = "Cannot add " + sourcePath + " to " + path_ + ": " + zip_strerror(archive_);
    return false;
  }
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
    zip_discard(archive_);
    archive_ = nullptr;
    return false;
  }
  archive_ = nullptr;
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

std::unique_ptr<TZipReader> TZipReader::Open(const std::string& path, std::string* error) {
  // libzip takes an empty file for an archive without members; it is none.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
    *error = "Not a zip archive (empty file)";
    return nullptr;
  }
  int code = 0;
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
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
  if (zip_stat_index(archive_, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return -1;
  return static_cast<int64_t>(stat.size);
}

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

bool TZipReader::Extract(size_t index, const std::string& target, std::string* error) const {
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
    if (!writeError.empty()) *error = writeError;
    if (read && !closed) *error = SystemErrorText("Cannot write", temp);
    ::unlink(temp.c_str());
    return false;
  }
  return PlaceOver(temp, target, error);
}

}  // namespace vt::platform
