/*
 * Checks that data survives CompressBuffer followed by DecompressBuffer, that the result is an
 * ordinary zlib stream, and that damaged input ends in VTDB_UNCOMPRESS. DecompressCode turns the
 * raised error into a number, so the damage cases compare plain codes.
 */
#include "tables/base/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "tables/errors/engine_error.h"

namespace vt::tables {
namespace {

// Returns 0 when nothing is raised, so a damaged stream that passes shows up as a code mismatch.
TErrorCode DecompressCode(const std::vector<uint8_t>& input) {
  try {
    DecompressBuffer(input.data(), input.size());
  } catch (const EVTDBEngineError& e) {
    EXPECT_STREQ(e.what(), "VTDB Engine Error # 15002 Error uncompressing data");
    return e.ErrorCode();
  }
  return 0;
}

TEST(CompressionTest, RoundTrips) {
  std::mt19937 random(1);
  std::vector<uint8_t> noise(100000);
  for (auto& byte : noise) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> text(300000, 'a');
  for (const auto& input : {std::vector<uint8_t>{}, std::vector<uint8_t>{'x'}, noise, text}) {
    std::vector<uint8_t> packed = CompressBuffer(input.data(), input.size());
    // Stops the test here if the header is missing, because the next lines index bytes 0 and 1.
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x78);  // a zlib header
    EXPECT_EQ(packed[1], 0xDA);  // ... at the highest level
    EXPECT_EQ(DecompressBuffer(packed.data(), packed.size()), input);
  }
  // The plain zlib tool reads it too.
  std::vector<uint8_t> packed = CompressBuffer(text.data(), text.size());
  std::vector<uint8_t> out(text.size());
  // Goes in as the capacity of the output buffer and comes back as the number of bytes written.
  uLongf size = out.size();
  ASSERT_EQ(uncompress(out.data(), &size, packed.data(), packed.size()), Z_OK);
  EXPECT_EQ(size, text.size());
}

TEST(CompressionTest, DamagedStreamsRaise) {
  std::vector<uint8_t> text(1000, 'q');
  std::vector<uint8_t> packed = CompressBuffer(text.data(), text.size());
  // A zlib stream ends in a four-byte checksum, so cutting 5 bytes also removes the last byte of
  // the compressed data.
  std::vector<uint8_t> truncated(packed.begin(), packed.end() - 5);
  std::vector<uint8_t> garbage = {1, 2, 3, 4, 5};
  std::vector<uint8_t> flipped = packed;
  flipped[flipped.size() / 2] ^= 0xFF;
  EXPECT_EQ(DecompressCode(truncated), VTDB_UNCOMPRESS);
  EXPECT_EQ(DecompressCode(garbage), VTDB_UNCOMPRESS);
  EXPECT_EQ(DecompressCode(flipped), VTDB_UNCOMPRESS);
  // No bytes at all are not a valid stream: even an empty buffer compresses to a header and a
  // checksum.
  EXPECT_EQ(DecompressCode({}), VTDB_UNCOMPRESS);
}

}  // namespace
}  // namespace vt::tables
