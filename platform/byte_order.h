// Fixed-width numbers in byte buffers, in the byte order a stored or wire format
// defines. Every binary format of the program reads and writes its numbers here,
// never by casting structs. Callers check bounds first: these only assemble bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::platform {

// Byte access for both the unsigned buffers of binary formats and the
// std::string / std::string_view bytes of texts read from files and sockets.
inline uint32_t ByteAt(const uint8_t* p, int i) {
  return p[i];
}
inline uint32_t ByteAt(const char* p, int i) {
  return static_cast<uint8_t>(p[i]);
}

template <typename TByte>
inline uint32_t ReadLittleEndian16(const TByte* p) {
  return ByteAt(p, 0) | (ByteAt(p, 1) << 8);
}
template <typename TByte>
inline uint32_t ReadLittleEndian32(const TByte* p) {
  return ByteAt(p, 0) | (ByteAt(p, 1) << 8) | (ByteAt(p, 2) << 16) | (ByteAt(p, 3) << 24);
}
template <typename TByte>
inline uint64_t ReadLittleEndian64(const TByte* p) {
  return uint64_t{ReadLittleEndian32(p)} | (uint64_t{ReadLittleEndian32(p + 4)} << 32);
}
template <typename TByte>
inline uint32_t ReadBigEndian16(const TByte* p) {
  return (ByteAt(p, 0) << 8) | ByteAt(p, 1);
}
template <typename TByte>
inline uint32_t ReadBigEndian24(const TByte* p) {
  return (ByteAt(p, 0) << 16) | (ByteAt(p, 1) << 8) | ByteAt(p, 2);
}
template <typename TByte>
inline uint32_t ReadBigEndian32(const TByte* p) {
  return (ByteAt(p, 0) << 24) | (ByteAt(p, 1) << 16) | (ByteAt(p, 2) << 8) | ByteAt(p, 3);
}

// Writes the low `bytes` bytes of `value`, least significant first.
template <typename TByte>
inline void WriteLittleEndian(TByte* p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<TByte>(value >> (8 * i));
}
inline void WriteLittleEndian16(uint8_t* p, uint32_t value) {
  WriteLittleEndian(p, value, 2);
}
inline void WriteLittleEndian32(uint8_t* p, uint32_t value) {
  WriteLittleEndian(p, value, 4);
}
inline void WriteLittleEndian64(uint8_t* p, uint64_t value) {
  WriteLittleEndian(p, value, 8);
}

// Appends the low `bytes` bytes of `value` to `out`, least significant first.
inline void AppendLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
// The same, most significant first.
inline void AppendBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Overwrites `bytes` bytes at `offset` of `out` (which the caller made sure
// exist) with the low bytes of `value`.
inline void SetLittleEndianAt(std::string& out, size_t offset, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[offset + i] = static_cast<char>(value >> (8 * i));
}
inline void SetBigEndianAt(std::string& out, size_t offset, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, ++offset) out[offset] = static_cast<char>(value >> (8 * i));
}

// Reads of `width` bytes (1 to 4) at `offset` of `bytes` for formats whose
// structures may come short or corrupt: 0 when the bytes do not all lie
// inside, so such a structure reads as zeros instead of outside its buffer.
// Callers that must tell a short structure apart check the size first.
inline uint32_t ReadLittleEndianAt(std::string_view bytes, size_t offset, int width) {
  if (offset > bytes.size() || bytes.size() - offset < static_cast<size_t>(width)) return 0;
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}
inline uint32_t ReadBigEndianAt(std::string_view bytes, size_t offset, int width) {
  if (offset > bytes.size() || bytes.size() - offset < static_cast<size_t>(width)) return 0;
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

}  // namespace vt::platform
