// Byte helpers of the stream formats: little-endian for ASF and MMS,
// big-endian for RealMedia. A read past the end of the bytes gives 0, so a
// short or corrupt structure reads as zeros instead of outside its buffer;
// callers that must tell a short structure apart check the size first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::net::streams {

inline uint32_t ReadLE(std::string_view bytes, size_t offset, int width) {
  if (offset > bytes.size() || bytes.size() - offset < static_cast<size_t>(width)) return 0;
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

inline uint32_t ReadBE(std::string_view bytes, size_t offset, int width) {
  if (offset > bytes.size() || bytes.size() - offset < static_cast<size_t>(width)) return 0;
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

inline void PutLE(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline void PutBE(std::string& out, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Overwrites `width` bytes at `offset` (which the caller made sure exist).
inline void SetBE(std::string& out, size_t offset, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i, ++offset) out[offset] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void SetLE(std::string& out, size_t offset, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace vt::net::streams
