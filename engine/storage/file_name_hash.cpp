/*
 * Packs two checksums of one text, an ELF hash and a byte sum, into fixed-width hexadecimal.
 */
#include "engine/storage/file_name_hash.h"

#include <cstdio>

#include "foundation/system/checksums.h"

namespace vt::engine {

std::string FileNameHash(std::string_view text) {
  uint32_t sum = 0;
  for (const char c : text) sum += static_cast<uint8_t>(c);
  // Eleven holds ten digits and the terminator.
  char digits[11];
  std::snprintf(digits, sizeof digits, "%08X%02X", foundation::ElfHash(text, kNameHashSeed), sum & 0xFFu);
  return digits;
}

}  // namespace vt::engine
