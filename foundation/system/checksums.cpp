#include "foundation/system/checksums.h"

#include "platform/file_mapping.h"
#include "platform/files.h"

namespace vt::foundation {

uint32_t ElfHash(std::string_view text, uint32_t seed) {
  uint32_t hash = seed;
  for (char c : text) {
    hash = (hash << 4) + static_cast<unsigned char>(c);
    const uint32_t high = hash & 0xF0000000u;
    if (high != 0) hash ^= high >> 24;
    hash &= ~high;
  }
  return hash;
}

uint32_t GetFileCRC(const void* buffer, size_t length) {
  // Every byte counts, however large the file: a sum over only part of a big
  // file could call two different downloads equal and drop the newer one.
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    sum += bytes[i];
    sum = (sum << 1) | (sum >> 31);
  }
  return length != 0 && sum == 0 ? 1 : sum;
}

uint32_t GetFileCRC(const std::string& fileName) {
  auto file = platform::TFile::Open(
      fileName, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
      platform::TCreation::kOpenExisting, platform::kFileAttributeNormal | platform::kFileFlagSequentialScan);
  if (file == nullptr) return 0;
  const auto mapping = platform::TFileMapping::Map(*file, false);
  if (mapping == nullptr) return 0;
  return GetFileCRC(mapping->Data(), mapping->Size());
}

}  // namespace vt::foundation
