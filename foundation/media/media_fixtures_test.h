// Small media headers built in code for the probe tests: just the bytes each
// probe reads, in the layout the format defines.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "platform/byte_order.h"

namespace vt::foundation::fixtures {

inline void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  platform::AppendLittleEndian(out, value, bytes);
}
inline void PutBigEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::string Gif(uint32_t width, uint32_t height) {
  std::string out = "GIF89a";
  PutLittleEndian(out, width, 2);
  PutLittleEndian(out, height, 2);
  out += std::string("\x80\0\0", 3);
  return out;
}

inline std::string Png(uint32_t width, uint32_t height) {
  std::string out("\x89PNG\r\n\x1A\n", 8);
  PutBigEndian(out, 13, 4);
  out += "IHDR";
  PutBigEndian(out, width, 4);
  PutBigEndian(out, height, 4);
  out += std::string("\x08\x06\0\0\0", 5);
  PutBigEndian(out, 0, 4);  // CRC, not checked
  return out;
}

// A JPEG with `metadata` bytes of APP1 segments before its first frame header.
inline std::string Jpeg(uint32_t width, uint32_t height, size_t metadata = 0, uint8_t frameMarker = 0xC0) {
  std::string out("\xFF\xD8", 2);
  out += std::string("\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);
  while (metadata > 0) {
    const size_t chunk = std::min<size_t>(metadata, 60000);
    out += std::string("\xFF\xE1", 2);
    PutBigEndian(out, static_cast<uint32_t>(chunk + 2), 2);
    out += std::string(chunk, 'x');
    metadata -= chunk;
  }
  out += '\xFF';
  out += static_cast<char>(frameMarker);
  PutBigEndian(out, 11, 2);
  out += '\x08';
  PutBigEndian(out, height, 2);
  PutBigEndian(out, width, 2);
  out += std::string("\x01\x01\x11\0", 4);
  out += std::string("\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 10);
  out += std::string("\x12\x34\xFF\xD9", 4);
  return out;
}

inline std::string Jpeg2000(uint32_t width, uint32_t height) {
  std::string out("\xFF\x4F", 2);
  out += std::string("\xFF\x51", 2);
  PutBigEndian(out, 41, 2);
  PutBigEndian(out, 0, 2);  // Rsiz
  PutBigEndian(out, width, 4);
  PutBigEndian(out, height, 4);
  out += std::string(29, '\0');
  out += std::string("\xFF\xD9", 2);
  return out;
}

inline std::string Bmp(uint32_t headerSize, int32_t width, int32_t height) {
  std::string out = "BM";
  PutLittleEndian(out, 70, 4);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, 14 + headerSize, 4);
  PutLittleEndian(out, headerSize, 4);
  const int sideBytes = headerSize == 12 ? 2 : 4;
  PutLittleEndian(out, static_cast<uint32_t>(width), sideBytes);
  PutLittleEndian(out, static_cast<uint32_t>(height), sideBytes);
  out.resize(14 + std::max<size_t>(headerSize, 40) + 16, '\0');
  return out;
}

// A frame rectangle of `bits`-bit fields, padded to whole bytes.
inline std::string SwfRect(int bits, uint32_t xMin, uint32_t xMax, uint32_t yMin, uint32_t yMax) {
  std::string out;
  uint32_t accumulator = 0;
  int used = 0;
  auto put = [&](uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      accumulator = (accumulator << 1) | ((value >> i) & 1);
      if (++used == 8) {
        out += static_cast<char>(accumulator);
        accumulator = 0;
        used = 0;
      }
    }
  };
  put(static_cast<uint32_t>(bits), 5);
  for (uint32_t v : {xMin, xMax, yMin, yMax}) put(v, bits);
  if (used > 0) out += static_cast<char>(accumulator << (8 - used));
  return out;
}

inline std::string Zlib(const std::string& body) {
  uLongf length = compressBound(body.size());
  std::string out(length, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(body.data()), body.size());
  out.resize(length);
  return out;
}

// An "FWS" movie, or with `compressed` a "CWS" one, whose body is `rect` and `padding` bytes.
inline std::string Swf(const std::string& rect, bool compressed, size_t padding = 64) {
  std::string body = rect + std::string("\0\x0C\x01\0", 4) + std::string(padding, '\x01');
  std::string out = compressed ? "CWS" : "FWS";
  out += '\x09';
  PutLittleEndian(out, static_cast<uint32_t>(8 + body.size()), 4);
  out += compressed ? Zlib(body) : body;
  // A well-compressed body can be shorter than the smallest movie the probe accepts.
  out.resize(std::max<size_t>(out.size(), 80), '\0');
  return out;
}

inline std::string FlvTag(uint8_t type, const std::string& data) {
  std::string out(1, static_cast<char>(type));
  PutBigEndian(out, static_cast<uint32_t>(data.size()), 3);
  out += std::string(7, '\0');
  out += data;
  PutBigEndian(out, static_cast<uint32_t>(11 + data.size()), 4);
  return out;
}

// A Flash video whose first video tag, after one audio tag, has `codec` and `codecData`.
inline std::string Flv(int codec, const std::string& codecData) {
  std::string out("FLV\x01\x05", 5);
  PutBigEndian(out, 9, 4);
  PutBigEndian(out, 0, 4);
  out += FlvTag(8, std::string(20, '\x2A'));
  std::string video(1, static_cast<char>(0x10 | codec));
  video += codecData;
  video.resize(std::max<size_t>(video.size(), 16), '\0');
  out += FlvTag(9, video);
  return out;
}

}  // namespace vt::foundation::fixtures
