// Order-preserving byte forms of numbers for index keys: big-endian, so that
// comparing the bytes as unsigned values orders the numbers, and helpers for
// the prefix and suffix compression of index pages.
//
//   signed integers   most significant byte first, top bit flipped
//   unsigned 16-bit   most significant byte first
//   double            value >= 0: its 8 bytes with the top bit set;
//                     value < 0: all 8 bytes inverted
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vt::tables {

std::array<uint8_t, 2> EncodeInt16Key(int16_t value);
std::array<uint8_t, 2> EncodeWordKey(uint16_t value);
std::array<uint8_t, 4> EncodeInt32Key(int32_t value);  // also dates and times
std::array<uint8_t, 8> EncodeInt64Key(int64_t value);
std::array<uint8_t, 8> EncodeCurrencyKey(int64_t value);  // scaled by 10,000
std::array<uint8_t, 8> EncodeDoubleKey(double value);     // also timestamps

// Complements the first `count` bytes (descending key parts).
void InvertKeyBytes(uint8_t* key, size_t count);
// Equal leading bytes of a and b, at most `count` and at most 254.
size_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t count);
// Zero bytes at the end of the `count` bytes that end at `last` (read
// backwards from `last`), at most `count` and at most 254.
size_t TrailingZeroCount(const uint8_t* last, size_t count);
// Zero-fills `count` bytes (at most 255).
void ZeroFill(uint8_t* buffer, size_t count);
int32_t Negate(int32_t n);

}  // namespace vt::tables
