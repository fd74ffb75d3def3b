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

// Conversions one after another on a thread answer as each alone would:
// nothing of a broken or stateful one carries into the next, however the
// code pages and the handling of invalid input take turns.
TEST(CodePageTest, EachConversionStartsAfresh) {
  struct TStep {
    int codePage;
    std::string_view bytes;
    TInvalidInput invalid;
    bool converts;
    std::u16string_view text;
  };
  const TStep steps[] = {
      {kCodePageUtf8, "a\xE2\x82", TInvalidInput::kFail, false, u""},  // stops inside a character
      {kCodePageUtf8, "\xAC", TInvalidInput::kFail, false, u""},       // its tail alone is no euro sign
      {kCodePageUtf8, "\xE2\x82\xAC", TInvalidInput::kFail, true, u"\u20ac"},
      {50220, "\x1B$B$\"", TInvalidInput::kFail, true, u"\u3042"},  // ends in the double-byte mode
      {50220, "AB", TInvalidInput::kFail, true, u"AB"},             // single bytes again
      {1251, "\xC0", TInvalidInput::kFail, true, u"\u0410"},
      {1252, "\xC0", TInvalidInput::kFail, true, u"\u00c0"},
      {866, "\x80", TInvalidInput::kFail, true, u"\u0410"},
      {20866, "\xE1", TInvalidInput::kFail, true, u"\u0410"},
      {kCodePageUtf8, "a\xFF", TInvalidInput::kFail, false, u""},
      {kCodePageUtf8, "a\xFF", TInvalidInput::kSubstitute, true, u"a\uFFFD"},
      {50220, "AB", TInvalidInput::kFail, true, u"AB"},
      {1251, "\xC0", TInvalidInput::kFail, true, u"\u0410"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& step : steps) {
      std::u16string wide = u"left over";
      EXPECT_EQ(CodePageToWide(step.codePage, step.bytes, wide, step.invalid), step.converts)
          << step.codePage << " " << step.bytes;
      if (step.converts) {
        EXPECT_EQ(wide, step.text) << step.codePage;
      }
    }
  }
  std::string bytes;
  ASSERT_TRUE(WideToCodePage(50220, u"\u3042", bytes));  // leaves the encoder in the double-byte mode
  ASSERT_TRUE(WideToCodePage(50220, u"AB", bytes));
  EXPECT_EQ(bytes, "AB");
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
