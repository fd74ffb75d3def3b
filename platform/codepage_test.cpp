#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace vt::platform {
namespace {

TEST(CodePageTest, NamedCodePagesConvertBothWays) {
  struct TCase {
    int codePage;
    std::string_view bytes;
    std::u16string_view text;
  };
  const TCase cases[] = {
      {1250, "\x8A\xE8\xF8", u"\u0160\u010d\u0159"},
      {1251, "\xC0\xFF", u"\u0410\u044f"},
      {1252, "\xE4\x80", u"\u00e4\u20ac"},
      {1253, "\xC1", u"\u0391"},
      {1254, "\xFE", u"\u015f"},
      {1255, "\xE0", u"\u05d0"},
      {1256, "\xC7", u"\u0627"},
      {1257, "\xC0", u"\u0104"},
      {1258, "\xC3", u"\u0102"},
      {866, "\x80\xEF", u"\u0410\u044f"},
      {20866, "\xE1\xD1", u"\u0410\u044f"},
      {874, "\xA1", u"\u0e01"},
      {65001, "\xD0\x90", u"\u0410"},
  };
  for (const auto& c : cases) {
    std::u16string wide;
    ASSERT_TRUE(CodePageToWide(c.codePage, c.bytes, wide)) << c.codePage;
    EXPECT_EQ(wide, c.text) << c.codePage;
    std::string bytes;
    ASSERT_TRUE(WideToCodePage(c.codePage, c.text, bytes)) << c.codePage;
    EXPECT_EQ(bytes, c.bytes) << c.codePage;
  }
  EXPECT_EQ(SystemCodePage(), kCodePageUtf8);
  EXPECT_EQ(UserDefaultAnsiCodePage(), kCodePageUtf8);
}

TEST(CodePageTest, FailuresAndSubstitutes) {
  std::u16string wide = u"x";
  EXPECT_FALSE(CodePageToWide(4242, "a", wide));
  EXPECT_TRUE(wide.empty());
  EXPECT_FALSE(IsKnownCodePage(4242));
  EXPECT_TRUE(IsKnownCodePage(1251));

  // A character the code page lacks becomes "?", as the system writes it.
  std::string bytes;
  ASSERT_TRUE(WideToCodePage(1251, u"a\u4e2db", bytes));
  EXPECT_EQ(bytes, "a?b");
  EXPECT_FALSE(WideToCodePage(1251, u"a\u4e2db", bytes, TInvalidInput::kFail));

  ASSERT_TRUE(CodePageToWide(kCodePageUtf8, "a\xFF", wide));
  EXPECT_EQ(wide, u"a\uFFFD");
  EXPECT_FALSE(CodePageToWide(kCodePageUtf8, "a\xFF", wide, TInvalidInput::kFail));
}

TEST(CodePageTest, CaseMappingKeepsPositions) {
  EXPECT_EQ(WideToUpper(u"abc\u00e4\u0436"), u"ABC\u00c4\u0416");
  EXPECT_EQ(WideToLower(u"ABC\u00c4\u0416"), u"abc\u00e4\u0436");
  EXPECT_EQ(WideToUpper(u"\u00df"), u"\u00df");  // "SS" would move every later position
  EXPECT_EQ(WideToUpper(u"\U00010428"), u"\U00010400");
  EXPECT_EQ(WideToUpper(u"a\xD800"), u"A\xD800");  // a lone surrogate stays
}

}  // namespace
}  // namespace vt::platform
