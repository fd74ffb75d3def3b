/*
 * Checks the number encodings against known bytes and against numeric order, then the run helpers
 * at their length caps.
 */
#include "tables/base/key_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vt::tables {
namespace {

// Takes values in strictly ascending order and compares the bytes of neighbours, which is enough
// because the order is transitive. Two values with the same encoding fail as well.
template <typename T, typename F>
void ExpectOrderKept(const std::vector<T>& ascending, F encode) {
  for (size_t i = 1; i < ascending.size(); ++i) {
    auto a = encode(ascending[i - 1]);
    auto b = encode(ascending[i]);
    EXPECT_TRUE(std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()))
        << ascending[i - 1] << " < " << ascending[i];
  }
}

TEST(KeyBytesTest, BytesOfMinusOneAndZero) {
  EXPECT_EQ(EncodeInt32Key(-1), (std::array<uint8_t, 4>{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(EncodeInt32Key(0), (std::array<uint8_t, 4>{0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(EncodeInt16Key(-1), (std::array<uint8_t, 2>{0x7F, 0xFF}));
  EXPECT_EQ(EncodeWordKey(0x1234), (std::array<uint8_t, 2>{0x12, 0x34}));
  EXPECT_EQ(EncodeDoubleKey(0.0)[0], 0x80);
  // The two zeros have different bit patterns but compare equal, so they must share one key.
  EXPECT_EQ(EncodeDoubleKey(-0.0), EncodeDoubleKey(0.0));
}

TEST(KeyBytesTest, EncodingsKeepTheOrder) {
  ExpectOrderKept<int16_t>({INT16_MIN, -300, -1, 0, 1, 300, INT16_MAX}, EncodeInt16Key);
  ExpectOrderKept<uint16_t>({0, 1, 255, 256, 65535}, EncodeWordKey);
  ExpectOrderKept<int32_t>({INT32_MIN, -70000, -1, 0, 1, 70000, INT32_MAX}, EncodeInt32Key);
  ExpectOrderKept<int64_t>({INT64_MIN, -(int64_t{1} << 40), -1, 0, 1, INT64_MAX}, EncodeInt64Key);
  // The infinities must sort outside the finite values, and tiny values on their own side of zero.
  ExpectOrderKept<double>({-std::numeric_limits<double>::infinity(), -1e300, -2.5, -1.0, -1e-300, 0.0, 1e-300, 1.0, 2.5,
                           1e300, std::numeric_limits<double>::infinity()},
                          EncodeDoubleKey);
}

TEST(KeyBytesTest, PageHelpers) {
  std::array<uint8_t, 4> key = EncodeInt32Key(5);
  InvertKeyBytes(key.data(), 4);
  // 5 encodes as 80 00 00 05; the complement of each byte gives 7F FF FF FA.
  EXPECT_EQ(key, (std::array<uint8_t, 4>{0x7F, 0xFF, 0xFF, 0xFA}));

  std::vector<uint8_t> a(300, 7), b(300, 7);
  b[10] = 8;
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 10u);
  // Identical buffers of 300 bytes still report 254, the longest run the helper counts.
  EXPECT_EQ(CommonPrefixLength(a.data(), a.data(), 300), 254u);
  EXPECT_EQ(CommonPrefixLength(a.data(), a.data(), 5), 5u);

  std::vector<uint8_t> tail = {1, 2, 0, 0, 0};
  EXPECT_EQ(TrailingZeroCount(&tail.back(), 5), 3u);
  // Three zeros are there, but the count of 2 ends the scan first.
  EXPECT_EQ(TrailingZeroCount(&tail.back(), 2), 2u);
  std::vector<uint8_t> zeros(300, 0);
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 300), 254u);

  std::vector<uint8_t> buffer(300, 9);
  ZeroFill(buffer.data(), 300);
  // The last 45 of the 300 bytes keep their 9.
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 255);
  EXPECT_EQ(Negate(5), -5);
  EXPECT_EQ(Negate(INT32_MIN), INT32_MIN);
}

}  // namespace
}  // namespace vt::tables
