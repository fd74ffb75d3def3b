#include "platform/locale.h"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vt::platform {
namespace {

constexpr uint32_t kGerman = 1031;
constexpr uint32_t kGermanPhoneBook = 0x10407;
constexpr uint32_t kRussian = 1049;

std::vector<std::string> Sorted(uint32_t localeId, std::vector<std::string> words) {
  std::stable_sort(words.begin(), words.end(),
                   [localeId](const auto& a, const auto& b) { return CompareLocaleTexts(localeId, a, b, false) < 0; });
  return words;
}

TEST(LocaleTest, LocaleNames) {
  EXPECT_EQ(LocaleNameForId(kUsEnglishLocaleId), "en_US");
  EXPECT_EQ(LocaleNameForId(kGermanPhoneBook), "de_DE@collation=phonebook");
  EXPECT_EQ(LocaleNameForId(0x10C07), "de_AT@collation=phonebook");
  EXPECT_EQ(LocaleNameForId(0), "");
  EXPECT_TRUE(IsInstalledLocaleId(kRussian));
  EXPECT_FALSE(IsInstalledLocaleId(0));
  EXPECT_FALSE(IsInstalledLocaleId(0x3FF));
}

TEST(LocaleTest, ComparisonIgnoresAccentsAndOptionallyCase) {
  struct {
    uint32_t locale;
    const char* a;
    const char* b;
    bool ignoreCase;
    int expected;
  } cases[] = {
      {kUsEnglishLocaleId, "abc", "abd", false, -1},
      {kUsEnglishLocaleId, "abc", "ABC", true, 0},
      {kUsEnglishLocaleId, "abc", "ABC", false, -1},  // lower case first
      {kUsEnglishLocaleId, "resume", "r\xC3\xA9sum\xC3\xA9", false, 0},
      {kUsEnglishLocaleId, "a-b", "ab", false, -1},  // punctuation counts
      {kGerman, "\xC3\xA4", "a", false, 0},
      {kRussian, "\xD0\xB0\xD0\xB1", "\xD0\x91\xD0\x92", true, -1},  // аб < БВ
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareLocaleTexts(c.locale, c.a, c.b, c.ignoreCase), c.expected) << c.locale << " " << c.a << " " << c.b;
  }
  EXPECT_EQ(CompareLocaleTexts(0x3FF, "a", "b", false), -2);
}

TEST(LocaleTest, PhoneBookOrderDiffersFromStandardGerman) {
  std::vector<std::string> words = {"Mumm", "M\xC3\xBCller", "Muffe"};
  EXPECT_EQ(Sorted(kGerman, words), (std::vector<std::string>{"Muffe", "M\xC3\xBCller", "Mumm"}));
  // In the phone book "ü" files as "ue".
  EXPECT_EQ(Sorted(kGermanPhoneBook, words), (std::vector<std::string>{"M\xC3\xBCller", "Muffe", "Mumm"}));
}

TEST(LocaleTest, RussianOrder) {
  // е < ж < з; Russian files Cyrillic before Latin, English the other way.
  std::vector<std::string> words = {"\xD0\xB7", "\xD0\xB6", "\xD0\xB5", "z"};
  EXPECT_EQ(Sorted(kRussian, words), (std::vector<std::string>{"\xD0\xB5", "\xD0\xB6", "\xD0\xB7", "z"}));
  EXPECT_EQ(Sorted(kUsEnglishLocaleId, words), (std::vector<std::string>{"z", "\xD0\xB5", "\xD0\xB6", "\xD0\xB7"}));
}

TEST(LocaleTest, CaseMapping) {
  std::string text =
      "stra\xC3\x9F"
      "e \xD0\xB0";  // straße а
  ASSERT_TRUE(UpperLocaleText(kGerman, text));
  EXPECT_EQ(text, "STRASSE \xD0\x90");
  ASSERT_TRUE(LowerLocaleText(kGerman, text));
  EXPECT_EQ(text, "strasse \xD0\xB0");
  std::string turkish = "i";
  ASSERT_TRUE(UpperLocaleText(0x041F, turkish));
  EXPECT_EQ(turkish, "\xC4\xB0");  // dotted capital I
  std::string bad =
      "a\xFF"
      "b";
  ASSERT_TRUE(UpperLocaleText(0, bad));
  EXPECT_EQ(bad,
            "A\xFF"
            "B");
}

// ASCII text maps as the locale's case map maps it, in languages whose
// i and I have ASCII partners and in those whose have not.
TEST(LocaleTest, AsciiTextMapsAsTheCaseMapMapsIt) {
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  for (const uint32_t localeId : {0u, 0x0409u, 0x0407u, 0x041Fu, 0x042Cu, 0x0427u, 0x0408u, 0x0413u}) {
    SCOPED_TRACE(localeId);
    const std::string name = LocaleNameForId(localeId == 0 ? kUsEnglishLocaleId : localeId);
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open(name.c_str(), 0, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (const bool upper : {true, false}) {
      std::string expected(ascii.size() * 3, '\0');
      status = U_ZERO_ERROR;
      const int32_t length = upper ? ucasemap_utf8ToUpper(map, expected.data(), static_cast<int32_t>(expected.size()),
                                                          ascii.data(), static_cast<int32_t>(ascii.size()), &status)
                                   : ucasemap_utf8ToLower(map, expected.data(), static_cast<int32_t>(expected.size()),
                                                          ascii.data(), static_cast<int32_t>(ascii.size()), &status);
      ASSERT_TRUE(U_SUCCESS(status));
      expected.resize(static_cast<size_t>(length));
      std::string text = ascii;
      ASSERT_TRUE(upper ? UpperLocaleText(localeId, text) : LowerLocaleText(localeId, text));
      EXPECT_EQ(text, expected) << (upper ? "upper" : "lower");
    }
    ucasemap_close(map);
  }
}

TEST(LocaleTest, CollationVersionIsRecorded) {
  std::string version = CollationVersion(kGerman);
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(version, CollationVersion(kGerman));
  EXPECT_EQ(CollationVersion(0x3FF), "");
}

TEST(LocaleTest, FormatData) {
  TLocaleFormatData german;
  ASSERT_TRUE(ReadLocaleFormatData(kGerman, german));
  EXPECT_EQ(german.decimalSeparator, ",");
  EXPECT_EQ(german.thousandsSeparator, ".");
  EXPECT_EQ(german.currencySymbol, "\xE2\x82\xAC");
  EXPECT_EQ(german.currencyFormat, 3);
  EXPECT_EQ(german.currencyDecimals, 2);
  EXPECT_EQ(german.dateSeparator, ".");
  EXPECT_EQ(german.timeSeparator, ":");
  EXPECT_FALSE(german.twelveHourClock);
  ASSERT_EQ(german.longMonthNames.size(), 12u);
  EXPECT_EQ(german.longMonthNames[2], "M\xC3\xA4rz");
  ASSERT_EQ(german.longDayNames.size(), 7u);
  EXPECT_EQ(german.longDayNames[0], "Sonntag");

  TLocaleFormatData english;
  ASSERT_TRUE(ReadLocaleFormatData(kUsEnglishLocaleId, english));
  EXPECT_EQ(english.currencyFormat, 0);
  EXPECT_EQ(english.dateSeparator, "/");
  EXPECT_TRUE(english.twelveHourClock);
  EXPECT_FALSE(english.hourLeadingZero);
  EXPECT_EQ(english.amText, "AM");

  TLocaleFormatData none;
  EXPECT_FALSE(ReadLocaleFormatData(0, none));
}

}  // namespace
}  // namespace vt::platform
