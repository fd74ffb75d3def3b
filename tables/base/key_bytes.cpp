/*
 * Turns numbers into big-endian bytes whose unsigned order is the numeric order, by adjusting the
 * sign bits before BigEndian splits the value, and supplies the byte-run helpers.
 */
#include "tables/base/key_bytes.h"

#include <algorithm>
#include <cstring>

namespace vt::tables {
namespace {

constexpr size_t kMaxCompressedRun = 254;
constexpr size_t kMaxZeroFill = 255;

template <size_t N>
std::array<uint8_t, N> BigEndian(uint64_t bits) {
  std::array<uint8_t, N> out;
  // Byte 0 gets the largest shift, so 0x1234 becomes 12 34.
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * (N - 1 - i)));
  return out;
}

}  // namespace

std::array<uint8_t, 2> EncodeInt16Key(int16_t value) {
  // Flipping the top bit moves negatives below positives: -1 goes from FFFF to 7FFF, 0 from 0000
  // to 8000.
  return BigEndian<2>(static_cast<uint16_t>(value) ^ 0x8000u);
}

std::array<uint8_t, 2> EncodeWordKey(uint16_t value) {
  return BigEndian<2>(value);
}

std::array<uint8_t, 4> EncodeInt32Key(int32_t value) {
  return BigEndian<4>(static_cast<uint32_t>(value) ^ 0x80000000u);
}

std::array<uint8_t, 8> EncodeInt64Key(int64_t value) {
  return BigEndian<8>(static_cast<uint64_t>(value) ^ (uint64_t{1} << 63));
}

std::array<uint8_t, 8> EncodeCurrencyKey(int64_t value) {
  return EncodeInt64Key(value);
}

std::array<uint8_t, 8> EncodeDoubleKey(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Larger negative magnitudes have larger bit patterns, so all bits are inverted to reverse them.
  // -0.0 passes the >= test and gets the same key as 0.0.
  bits = value >= 0 ? bits | (uint64_t{1} << 63) : ~bits;
  return BigEndian<8>(bits);
}

void InvertKeyBytes(uint8_t* key, size_t count) {
  for (size_t i = 0; i < count; ++i) key[i] = static_cast<uint8_t>(~key[i]);
}

size_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t count) {
  size_t limit = std::min(count, kMaxCompressedRun);
  size_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

size_t TrailingZeroCount(const uint8_t* last, size_t count) {
  size_t limit = std::min(count, kMaxCompressedRun);
  size_t n = 0;
  while (n < limit && *(last - n) == 0) ++n;
  return n;
}

void ZeroFill(uint8_t* buffer, size_t count) {
  std::memset(buffer, 0, std::min(count, kMaxZeroFill));
}

int32_t Negate(int32_t n) {
  // Unsigned arithmetic avoids signed overflow; INT32_MIN maps to itself.
  return static_cast<int32_t>(0u - static_cast<uint32_t>(n));
}

}  // namespace vt::tables
