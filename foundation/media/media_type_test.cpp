/*
 * Checks the media type told from a buffer's first bytes, including buffers one byte short of a
 * signature's minimum and bytes that only resemble a known format.
 */
#include "foundation/media/media_type.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::foundation {
namespace {

// The string's own length is passed, so zero bytes inside it count; literals holding them need an
// explicit length or they end at the first zero.
std::string Sniff(const std::string& bytes) {
  return MimeTypeFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
}

TEST(MimeTypeFromBufferTest, SignaturesAndTheirMinimumLengths) {
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"%PDF-1.4", "application/pdf"},
      {"%PDF", ""},
      {std::string("BM\x10\0\0\0\0\0\0\0", 10), "image/bmp"},
      {std::string("BM\x10\0\0\0\0\0\0", 9), ""},
      {std::string("BM text\0\0\0", 10), ""},  // reserved words not zero
      {"CWS", "application/x-shockwave-flash"},
      {"FWS\x09", "application/x-shockwave-flash"},
      {"FLV", "video/flv"},
      {"FL", ""},
      {"GIF", "image/gif"},
      {"\x89PNG", "image/png"},
      {"\x89PN", ""},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", ""},
      {std::string("\0\0\0\x14"
                   "ftypqt  ",
                   12),
       "video/quicktime"},
      {std::string("\0\0\0\x14"
                   "ftypq",
                   9),
       ""},
      // The brand counts only after a first byte that no other signature claims.
      {"GIFaftypqt", "image/gif"},
      {"Faaaftypqt", ""},
      {"<html>", ""},
  };
  // "BM text" fails because byte 6 is 't'. "Faaaftypqt" fails because 'F' opens the FWS and FLV
  // signatures, which bars the QuickTime check.
  for (const auto& c : cases) EXPECT_EQ(Sniff(c.bytes), c.expected) << c.bytes;
}

// The bytes are a whole GIF signature, so only the count can make the first two results empty.
TEST(MimeTypeFromBufferTest, EmptyOrNegativeCountGivesNothing) {
  const uint8_t gif[] = {'G', 'I', 'F'};
  EXPECT_EQ(MimeTypeFromBuffer(gif, 0), "");
  EXPECT_EQ(MimeTypeFromBuffer(gif, -1), "");
  EXPECT_EQ(MimeTypeFromBuffer(nullptr, 3), "");
}

}  // namespace
}  // namespace vt::foundation
