#include "engine/storage/file_name_hash.h"

#include <cstdint>
#include <cstdio>

#include "foundation/system/checksums.h"

namespace vt::engine {

namespace {

constexpr uint32_t kFileNameHashSeed = 363033528;

}  // namespace

std::string FileNameHash(std::string_view text) {
  uint32_t sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  char digits[11];
  std::snprintf(digits, sizeof digits, "%08X%02X", foundation::ElfHash(text, kFileNameHashSeed), sum % 256);
  return digits;
}

}  // namespace vt::engine
