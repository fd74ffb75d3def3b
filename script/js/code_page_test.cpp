#include "script/js/code_page.h"

#include <gtest/gtest.h>

namespace vt::script {
namespace {

TEST(CodePageTest, WindowsLatinRoundTrip) {
  // Every byte reads as a code unit and writes back as itself, the five
  // unassigned ones included.
  for (int b = 0; b < 256; ++b) {
    uint8_t back = 0;
    ASSERT_TRUE(WideToAnsi(AnsiToWide(static_cast<uint8_t>(b)), back)) << b;
    EXPECT_EQ(back, b);
  }
  EXPECT_EQ(AnsiToWide(0x80), u'\u20AC');
  EXPECT_EQ(AnsiToWide(0x9F), u'\u0178');
  EXPECT_EQ(WideToAnsiText(u"A\u20ACz\u4E2D"), "A\x80z?");
  EXPECT_EQ(WideToAnsiText(std::u16string(u"ab\0cd", 5)), "ab");
}

TEST(CodePageTest, CaseMappingStaysInTheCodePage) {
  EXPECT_EQ(AnsiUpperCase("abc\xE9\xFF\x9A\xDF\xB5"), "ABC\xC9\x9F\x8A\xDF\xB5");
  EXPECT_EQ(AnsiLowerCase("ABC\xC9\x9F\x8A"), "abc\xE9\xFF\x9A");
}

}  // namespace
}  // namespace vt::script
