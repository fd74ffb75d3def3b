// Hashes and checksums: the seeded ELF hash of texts and the rotating
// checksum with which a re-downloaded file is compared with the saved one.
// No state: any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::foundation {

// ELF (PJW) hash of the text's bytes, started from `seed` instead of 0; the
// empty text gives the seed.
uint32_t ElfHash(std::string_view text, uint32_t seed);

// Rotating checksum of `length` bytes at `buffer`: each byte is added to the
// 32-bit sum, which is then rotated left by one bit. Empty data gives 0; any
// other data never gives 0 (a sum of 0 becomes 1), so 0 means "nothing read".
uint32_t GetFileCRC(const void* buffer, size_t length);

// The same checksum of the whole file `fileName`, read through a read-only
// mapping; 0 when the file cannot be mapped (missing, unreadable or empty).
uint32_t GetFileCRC(const std::string& fileName);

}  // namespace vt::foundation
