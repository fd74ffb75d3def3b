#include "net/client/md5.h"

#include <cstring>

namespace vt::net {
namespace {

// Per-step shift amounts and sine-derived constants of RFC 1321, step by step.
constexpr uint32_t kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                                 14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                                 4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t RotateLeft(uint32_t x, uint32_t n) {
  return (x << n) | (x >> (32 - n));
}

uint32_t LoadLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

void TCrMD5::ProcessBlock(TState& state, const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittle32(block + 4 * i);
  uint32_t a = state.Words[0], b = state.Words[1], c = state.Words[2], d = state.Words[3];
  for (int step = 0; step < 64; ++step) {
    uint32_t f;
    int k;
    switch (step / 16) {
      case 0:
        f = (b & c) | (~b & d), k = step;
        break;
      case 1:
        f = (d & b) | (~d & c), k = (5 * step + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d, k = (3 * step + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d), k = (7 * step) % 16;
        break;
    }
    const uint32_t rotated = RotateLeft(a + f + kSine[step] + x[k], kShift[step]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state.Words[0] += a;
  state.Words[1] += b;
  state.Words[2] += c;
  state.Words[3] += d;
}

TCrMD5::TDigest TCrMD5::Of(std::string_view bytes) {
  TState state = {{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}};
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t whole = bytes.size() / 64 * 64;
  for (size_t at = 0; at < whole; at += 64) ProcessBlock(state, data + at);

  // The tail, a 1 bit, zeros and the length in bits as a 64-bit little-endian
  // value fill one or two last blocks.
  uint8_t tail[128] = {};
  const size_t rest = bytes.size() - whole;
  if (rest > 0) std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  const size_t tailSize = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t at = 0; at < tailSize; at += 64) ProcessBlock(state, tail + at);

  TDigest digest;
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i) digest[4 * w + i] = static_cast<uint8_t>(state.Words[w] >> (8 * i));
  }
  return digest;
}

TCrMD5::TDigest TCrMD5::Calculate() const {
  return Of(Mode == kBuffer ? Buffer : std::string_view(Text));
}

std::string TCrMD5::ToHex(const TDigest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

}  // namespace vt::net
