#include "foundation/system/checksums.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

TEST(ElfHashTest, Table) {
  struct {
    std::string text;
    uint32_t seed;
    uint32_t hash;
  } const cases[] = {
      {"", 0, 0},
      {"", 0x12345678, 0x12345678},  // the empty text gives the seed
      {"a", 0, 0x61},
      {"ab", 0, 0x672},
      {"abcdefgh", 0, 0x089ABAA8},  // the top nibble folds back in from the seventh byte on
      {"a", 1, 0x71},
  };
  for (const auto& c : cases) EXPECT_EQ(ElfHash(c.text, c.seed), c.hash) << c.text;
}

TEST(GetFileCRCTest, Buffers) {
  EXPECT_EQ(GetFileCRC("", 0), 0u);
  EXPECT_EQ(GetFileCRC("\x01", 1), 2u);
  EXPECT_EQ(GetFileCRC("\x01\x01", 2), 6u);  // (2 + 1) rotated left
  // A sum that comes out 0 is reported as 1: 0 is kept for "nothing read".
  const std::string zeros(1000, '\0');
  EXPECT_EQ(GetFileCRC(zeros.data(), zeros.size()), 1u);
  // The top bit rotates round into the low bits.
  std::string high(26, '\0');
  high[0] = '\x80';
  EXPECT_EQ(GetFileCRC(high.data(), high.size()), 2u);
}

class GetFileCRCFileTest : public vt::testing::TempFolderTest {};

TEST_F(GetFileCRCFileTest, RealFiles) {
  std::string picture(70000, '\0');
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 + i / 251);
  WriteFile("a.jpg", picture);
  WriteFile("b.jpg", picture.substr(0, 69999) + "x");  // one byte differs
  WriteFile("empty.jpg", "");
  const uint32_t a = GetFileCRC(Path("a.jpg"));
  EXPECT_EQ(a, GetFileCRC(picture.data(), picture.size()));
  EXPECT_NE(a, 0u);
  EXPECT_NE(GetFileCRC(Path("b.jpg")), a);
  EXPECT_EQ(GetFileCRC(Path("empty.jpg")), 0u);
  EXPECT_EQ(GetFileCRC(Path("missing.jpg")), 0u);
}

}  // namespace
}  // namespace vt::foundation
