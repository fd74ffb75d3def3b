/*
 * Checks the size and number texts under two locale formats and with a replaced unit name. The
 * format settings and the string table are shared state, so the fixture saves the one and fills
 * the other before each test, then restores and clears them.
 */
#include "foundation/system/size_texts.h"

#include <gtest/gtest.h>

#include "foundation/system/format_settings.h"
#include "foundation/ui/ui_strings.h"

namespace vt::foundation {
namespace {

class SizeTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = UserFormatSettings();
    LoadBuiltinUIStrings();
  }
  void TearDown() override {
    SetUserFormatSettings(saved_);
    UIStrings().clear();
  }

 private:
  TFormatSettings saved_;
};

TEST_F(SizeTextsTest, UnitsAndLocaleFormats) {
  SetUserFormatSettings(LocaleFormatSettings(1033));
  // Rows stand on both sides of the 1024 limit; 1500 times 1048576 is past the next unit and shows
  // as 1500 / 1024 = 1.46.
  struct {
    double size;
    std::u16string text;
  } const cases[] = {
      {0, u"0 Byte(s)"},
      {1, u"1 Byte(s)"},
      {1023, u"1,023 Byte(s)"},
      {1024, u"1.00 KByte(s)"},
      {1536, u"1.50 KByte(s)"},
      {1048576.0 * 1500, u"1.46 GByte(s)"},
      {1048576.0 * 2.25, u"2.25 MByte(s)"},
      {1099511627776.0 * 2048, u"2,048.00 TByte(s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSizeText(c.size), c.text) << c.size;
  EXPECT_EQ(FormatNumberText(1234567.5), u"1,234,568");

  SetUserFormatSettings(LocaleFormatSettings(1031));
  EXPECT_EQ(FormatSizeText(1536), u"1,50 KByte(s)");
  EXPECT_EQ(FormatNumberText(1234567), u"1.234.567");
}

TEST_F(SizeTextsTest, UnitNamesComeFromTheTable) {
  // Only entry 60 gets a text, so "KB" can come from nowhere but this table.
  std::vector<std::u16string> texts(199);
  texts[60] = u"KB";
  FillUIStrings(texts);
  SetUserFormatSettings(LocaleFormatSettings(1033));
  EXPECT_EQ(FormatSizeText(2048), u"2.00 KB");
}

}  // namespace
}  // namespace vt::foundation
