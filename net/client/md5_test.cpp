/*
 * Checks the MD5 digest against known answers. Each standard vector is hashed twice, once through
 * Text in the default mode and once through Buffer, so both ways in must agree with the same hex
 * string. A second test goes through the one-call form with lengths at which the padding changes
 * shape.
 */
#include "net/client/md5.h"

#include <gtest/gtest.h>

namespace vt::net {
namespace {

TEST(MD5Test, GivesTheRfc1321TestVectors) {
  const std::pair<std::string, std::string_view> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, hex] : vectors) {
    TCrMD5 byString;
    byString.Text = input;
    EXPECT_EQ(TCrMD5::ToHex(byString.Calculate()), hex) << input;
    TCrMD5 byBuffer;
    byBuffer.Mode = TCrMD5::kBuffer;
    byBuffer.Buffer = input;
    EXPECT_EQ(TCrMD5::ToHex(byBuffer.Calculate()), hex) << input;
  }
}

TEST(MD5Test, LengthsAroundTheBlockEdges) {
  // 55, 56 and 64 bytes put the length into the first or a second padding block.
  const std::pair<size_t, std::string_view> cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {64, "014842d480b571495a4a0363793f7367"},
  };
  // MD5 adds one marker byte and an 8-byte length: 55 + 1 + 8 = 64 just fills a block, 56 spills
  // into a second one, and 64 leaves a block of pure padding.
  for (const auto& [length, hex] : cases) EXPECT_EQ(TCrMD5::ToHex(TCrMD5::Of(std::string(length, 'a'))), hex);
}

}  // namespace
}  // namespace vt::net
