#include "foundation/media/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "foundation/media/media_type.h"

namespace vt::foundation {

namespace {

constexpr int64_t kTypeProbeBytes = 512;
constexpr int64_t kSizeProbeBytes = 10240;
constexpr char kJpegType[] = "image/jpeg";

// An open file, closed when it goes out of scope.
class TReadFile {
 public:
  explicit TReadFile(const std::u16string& path) {
    try {
      fd_ = ::open(std::filesystem::path(path).c_str(), O_RDONLY | O_CLOEXEC);
    } catch (...) {
      fd_ = -1;  // a path that does not convert (lone surrogate) names no file
    }
  }
  ~TReadFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int64_t Size() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
  }
  // Appends up to `count` bytes read from the current position; false on a read error.
  bool Append(int64_t count, std::vector<uint8_t>& bytes) const {
    const size_t start = bytes.size();
    bytes.resize(start + static_cast<size_t>(count));
    size_t done = 0;
    while (done < static_cast<size_t>(count)) {
      const ssize_t got = ::read(fd_, bytes.data() + start + done, static_cast<size_t>(count) - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        bytes.resize(start + done);
        return false;
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    bytes.resize(start + done);
    return true;
  }

 private:
  int fd_ = -1;
};

// Reads the start of the file and sniffs its type; a JPEG file is read whole.
// False when the file cannot be opened or nothing could be read.
bool ReadProbeBytes(const std::u16string& path, std::vector<uint8_t>& bytes, std::string& mimeType) {
  TReadFile file(path);
  if (!file.IsOpen()) return false;
  const int64_t fileSize = file.Size();
  if (fileSize <= 0) return false;
  try {
    if (!file.Append(std::min(kSizeProbeBytes, fileSize), bytes) || bytes.empty()) return false;
    mimeType = MimeTypeFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (mimeType == kJpegType && fileSize > static_cast<int64_t>(bytes.size())) {
      // The rest or nothing: a frame header found in a half-read file could be a stray byte pair.
      if (!file.Append(fileSize - static_cast<int64_t>(bytes.size()), bytes)) bytes.clear();
    }
  } catch (const std::bad_alloc&) {
    bytes.clear();
  }
  return true;
}

}  // namespace

std::string MimeTypeOfFile(const std::u16string& path) {
  TReadFile file(path);
  if (!file.IsOpen()) return "";
  const int64_t fileSize = file.Size();
  if (fileSize <= 0) return "";
  std::vector<uint8_t> bytes;
  if (!file.Append(std::min(kTypeProbeBytes, fileSize), bytes)) return "";
  return MimeTypeFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool GetMediaDimensions(const std::u16string& path, std::string& mimeType, TMediaSize& size) {
  std::vector<uint8_t> bytes;
  if (!ReadProbeBytes(path, bytes, mimeType)) return false;
  return ProbeMediaSize(mimeType, bytes.data(), static_cast<int64_t>(bytes.size()), size);
}

TMediaSize GetMediaSize(const std::u16string& path) {
  std::string mimeType;
  TMediaSize size;
  GetMediaDimensions(path, mimeType, size);
  return size;
}

}  // namespace vt::foundation
