/*
 * Checks the numbering of the built-in texts, the two lookups at the edges of the table, and how a
 * language's texts are laid over it. The tests share the process-wide table, so each fills it as
 * it needs and the fixture empties it afterwards.
 */
#include "foundation/ui/ui_strings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vt::foundation {
namespace {

class UIStringsTest : public ::testing::Test {
 protected:
  // Without this, texts loaded by one test would still be there in the next, and the checks that
  // start from an empty table would fail.
  void TearDown() override { UIStrings().clear(); }
};

TEST_F(UIStringsTest, BuiltinTextsKeepTheirNumbers) {
  LoadBuiltinUIStrings();
  ASSERT_EQ(UIStrings().size(), 200u);
  struct {
    int number;
    std::u16string text;
  } const cases[] = {
      {0, u"Error using pages!"},
      {7, u"Are you sure to exit?"},
      {21, u"              All:"},
      {40, u"Byte(s)"},
      {60, u"KByte(s)"},
      {106, u"MByte(s)"},
      {190, u"GByte(s)"},
      {191, u"TByte(s)"},
      {197, u"Update news finished"},
      {63, u""},
      {198, u""},
      {199, u"The check for a new version failed: "},
      {76, u"3. Press \"Download\" button"},
  };
  for (const auto& c : cases) EXPECT_EQ(UIText(c.number), c.text) << c.number;
  EXPECT_NE(UIText(194).find(u'\t'), std::u16string::npos);
}

TEST_F(UIStringsTest, ALanguageFileOfFewerTextsLeavesTheLaterOnesInEnglish) {
  LoadBuiltinUIStrings();
  // 199 texts take the numbers 0 to 198, one short of the last built-in text.
  FillUIStrings(std::vector<std::u16string>(199, u"x"));
  EXPECT_EQ(UIText(198), u"x");
  EXPECT_EQ(UIText(199), u"The check for a new version failed: ");
}

TEST_F(UIStringsTest, NumberOutsideTheTableThrows) {
  // Nothing is loaded yet, so even number 0 is outside the table.
  EXPECT_THROW(UIText(0), std::out_of_range);
  EXPECT_EQ(UITextOr(17, "fallback"), "fallback");
  LoadBuiltinUIStrings();
  EXPECT_THROW(UIText(200), std::out_of_range);
  EXPECT_THROW(UIText(-1), std::out_of_range);
  EXPECT_EQ(UITextOr(200, "fallback"), "fallback");
  EXPECT_EQ(UITextOr(190, "fallback"), "GByte(s)");
}

TEST_F(UIStringsTest, LanguageTextsReplaceInOrderAndAppend) {
  // Loaded into an empty table, a short language file gives exactly its texts.
  FillUIStrings(std::vector<std::u16string>(150, u"x"));
  EXPECT_EQ(UIStrings().size(), 150u);

  LoadBuiltinUIStrings();
  std::vector<std::u16string> texts(250);
  // Neighbouring texts differ, so a shift by one would show: entry 7 is "th" and entry 249 is "tp"
  // (249 % 26 = 15).
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = u"t" + std::u16string(1, char16_t(u'a' + i % 26));
  FillUIStrings(texts);
  EXPECT_EQ(UIStrings().size(), 250u);
  EXPECT_EQ(UIText(249), texts[249]);
  EXPECT_EQ(UIText(7), texts[7]);
}

}  // namespace
}  // namespace vt::foundation
