#include "foundation/media/media_file.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/files/wide_files.h"
#include "foundation/media/media_type.h"
#include "platform/files.h"

namespace vt::foundation {

namespace {

constexpr int64_t kTypeProbeBytes = 512;
constexpr int64_t kSizeProbeBytes = 10240;
constexpr char kJpegType[] = "image/jpeg";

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

// Reads the start of the file and sniffs its type; a JPEG file is read whole.
// False when the file cannot be opened or nothing could be read.
bool ReadProbeBytes(const std::u16string& path, std::vector<uint8_t>& bytes, std::string& mimeType) {
  const auto file = OpenForReading(path, platform::kFileShareRead);
  if (file == nullptr) return false;
  const int64_t fileSize = file->Size();
  if (fileSize <= 0) return false;
  try {
    if (!Append(*file, std::min(kSizeProbeBytes, fileSize), bytes) || bytes.empty()) return false;
    mimeType = MimeTypeFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (mimeType == kJpegType && fileSize > static_cast<int64_t>(bytes.size())) {
      // The rest or nothing: a frame header found in a half-read file could be a stray byte pair.
      if (!Append(*file, fileSize - static_cast<int64_t>(bytes.size()), bytes)) bytes.clear();
    }
  } catch (const std::bad_alloc&) {
    bytes.clear();
  }
  return true;
}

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
