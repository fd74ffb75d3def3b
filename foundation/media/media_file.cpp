#include "foundation/media/media_file.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/files/wide_files.h"
#include "foundation/media/media_type.h"
#include "foundation/media/picture_size.h"
#include "platform/files.h"

namespace vt::foundation {

namespace {

constexpr int64_t kTypeProbeBytes = 512;
constexpr int64_t kSizeProbeBytes = 10240;
constexpr char kJpegType[] = "image/jpeg";
// Many small segments per read, little waste when large segments are skipped;
// a walk never asks for more than 7 bytes at once.
constexpr int64_t kJpegWindowBytes = 16384;

// Appends up to `count` bytes read from the file position; false on a read error.
bool Append(platform::TFile& file, int64_t count, std::vector<uint8_t>& bytes) {
  const size_t start = bytes.size();
  bytes.resize(start + static_cast<size_t>(count));
  const int64_t got = file.Read(bytes.data() + start, static_cast<size_t>(count));
  bytes.resize(start + static_cast<size_t>(std::max<int64_t>(got, 0)));
  return got >= 0;
}

std::unique_ptr<platform::TFile> OpenForReading(const std::u16string& path, uint32_t share) {
  return WideCreateFile(path, platform::kGenericRead, share, platform::TCreation::kOpenExisting);
}

// A JPEG file seen through a window of at most kJpegWindowBytes, moved to
// wherever the marker walk asks next: memory stays bounded however far into
// the file the frame header lies.
class TFileWindow : public TByteSource {
 public:
  // `start` holds the file's first bytes, already read.
  TFileWindow(platform::TFile& file, int64_t fileSize, std::vector<uint8_t> start)
      : file_(file), fileSize_(fileSize), window_(std::move(start)) {}

  int64_t Count() const override { return fileSize_; }

  const uint8_t* Bytes(int64_t position, int64_t length) override {
    if (position < 0 || length <= 0 || length > kJpegWindowBytes || position + length > fileSize_) return nullptr;
    const int64_t held = static_cast<int64_t>(window_.size());
    if (position >= windowStart_ && position + length <= windowStart_ + held) {
      return window_.data() + (position - windowStart_);
    }
    window_.clear();
    windowStart_ = position;
    if (file_.Seek(position, platform::TSeekOrigin::kBegin) != position ||
        !Append(file_, std::min(kJpegWindowBytes, fileSize_ - position), window_) ||
        static_cast<int64_t>(window_.size()) < length) {
      // A read error or a file that shrank meanwhile: the walk ends without a size.
      window_.clear();
      return nullptr;
    }
    return window_.data();
  }

 private:
  platform::TFile& file_;
  int64_t fileSize_;
  int64_t windowStart_ = 0;
  std::vector<uint8_t> window_;
};

}  // namespace

std::string MimeTypeOfFile(const std::u16string& path) {
  const auto file = OpenForReading(path, platform::kFileShareRead | platform::kFileShareWrite);
  if (file == nullptr) return "";
  const int64_t fileSize = file->Size();
  if (fileSize <= 0) return "";
  std::vector<uint8_t> bytes;
  if (!Append(*file, std::min(kTypeProbeBytes, fileSize), bytes)) return "";
  return MimeTypeFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool GetMediaDimensions(const std::u16string& path, std::string& mimeType, TMediaSize& size) {
  const auto file = OpenForReading(path, platform::kFileShareRead);
  if (file == nullptr) return false;
  const int64_t fileSize = file->Size();
  if (fileSize <= 0) return false;
  std::vector<uint8_t> bytes;
  if (!Append(*file, std::min(kSizeProbeBytes, fileSize), bytes) || bytes.empty()) return false;
  mimeType = MimeTypeFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (mimeType == kJpegType && fileSize > static_cast<int64_t>(bytes.size())) {
    // The frame header may follow large metadata segments anywhere in the file.
    TFileWindow window(*file, fileSize, std::move(bytes));
    return ProbeJpegSize(window, size);
  }
  return ProbeMediaSize(mimeType, bytes.data(), static_cast<int64_t>(bytes.size()), size);
}

TMediaSize GetMediaSize(const std::u16string& path) {
  std::string mimeType;
  TMediaSize size;
  GetMediaDimensions(path, mimeType, size);
  return size;
}

}  // namespace vt::foundation
