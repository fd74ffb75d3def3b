// The ten-character hash that makes local file names unique: eight upper-case
// hexadecimal digits of the seeded ELF hash of the text, then two of the sum
// of its bytes modulo 256. The same text always gives the same hash, in every
// run and on every machine, because stored names depend on it.
// No state: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::engine {

// The seed of every ELF hash the engine takes of names and folders.
inline constexpr uint32_t kNameHashSeed = 363033528;

std::string FileNameHash(std::string_view text);

}  // namespace vt::engine
