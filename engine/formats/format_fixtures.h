// Fixtures of the format extractors' tests: class-file bytes and station
// files' encoded addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text/encoding.h"

namespace vt::engine::testing {

// Class-file bytes: the magic number, a version and a constant pool (entries
// added in order; the count written is that of the pool's slots plus one, a
// Long taking two), followed by a short class body.
class TClassFileBuilder {
 public:
  TClassFileBuilder& Utf8(std::string_view text) {
    pool_ += '\x01';
    U16(text.size());
    pool_ += text;
    ++slots_;
    return *this;
  }
  TClassFileBuilder& Class(uint32_t nameIndex) {
    pool_ += '\x07';
    U16(nameIndex);
    ++slots_;
    return *this;
  }
  TClassFileBuilder& NameAndType(uint32_t name, uint32_t type) {
    pool_ += '\x0c';
    U16(name);
    U16(type);
    ++slots_;
    return *this;
  }
  TClassFileBuilder& Long(uint64_t value) {
    pool_ += '\x05';
    for (int shift = 56; shift >= 0; shift -= 8) pool_ += static_cast<char>((value >> shift) & 0xFF);
    slots_ += 2;
    return *this;
  }
  // The class file; `count` overrides the pool count written.
  std::string Bytes(int32_t count = -1) const {
    std::string bytes("\xCA\xFE\xBA\xBE\x00\x00\x00\x34", 8);
    const uint32_t n = count >= 0 ? static_cast<uint32_t>(count) : slots_ + 1;
    bytes += static_cast<char>((n >> 8) & 0xFF);
    bytes += static_cast<char>(n & 0xFF);
    bytes += pool_;
    // Access flags, this and super class, no interfaces, fields, methods or
    // attributes.
    bytes += std::string("\x00\x21\x00\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 14);
    return bytes;
  }

 private:
  void U16(size_t value) {
    pool_ += static_cast<char>((value >> 8) & 0xFF);
    pool_ += static_cast<char>(value & 0xFF);
  }
  std::string pool_;
  uint32_t slots_ = 0;
};

// A station file's encoded run for `address`: ten symbols to skip, then the
// address as 16-bit little-endian characters after a leading one.
inline std::string StationRun(const std::string& address) {
  std::string wide("\x01", 1);
  wide.push_back('\0');
  for (char c : address) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return "q7Zq7Zq7Zq" + foundation::EncodeStoredName(wide);
}

}  // namespace vt::engine::testing
