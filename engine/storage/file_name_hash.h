// The ten-character hash that makes long or clashing local file names unique.
// No state: any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace vt::engine {

// Ten upper-case hexadecimal digits: the eight of the seeded ELF hash of
// `text`, then the two of the sum of its bytes modulo 256.
std::string FileNameHash(std::string_view text);

}  // namespace vt::engine
