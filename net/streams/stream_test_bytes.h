// Big-endian numbers written and read back by the stream tests that build
// and check packets byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vt::net {

// The low `width` bytes of `value`, most significant first.
inline std::string Be(uint32_t value, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// The `width` bytes at `offset` of `bytes` as a big-endian number; bytes past
// the end are left out.
inline uint32_t BeAt(const std::string& bytes, size_t offset, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width && offset + i < bytes.size(); ++i)
    value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

}  // namespace vt::net
