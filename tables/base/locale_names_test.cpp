/*
 * Pins down the locale list and the name lookups built on it: fixed positions and ids, the answers
 * for unknown names and ids, and the sort orders of German and other locales. The last test
 * carries the ids on into CompareTexts, so it also shows that the phone-book id changes an actual
 * comparison.
 */
#include "tables/base/locale_names.h"

#include <gtest/gtest.h>

#include "tables/base/collation.h"
#include "tables/base/engine_module.h"

namespace vt::tables {
namespace {

TEST(LocaleNamesTest, ListOrderAndIds) {
  InitEngineModule();
  const auto& names = LocaleNames();
  // Stops the test on a wrong size, since the checks below index up to position 52.
  ASSERT_EQ(names.size(), 99u);
  EXPECT_EQ(names.front().name, "ANSI Standard");
  EXPECT_EQ(names.front().id, 0);
  EXPECT_EQ(names[1].name, "Afrikaans");
  EXPECT_EQ(names.back().name, "Vietnamese");
  EXPECT_EQ(names.back().id, 0x042A);
  const char* german[] = {"German (Standard)", "German (Swiss)", "German (Austrian)", "German (Luxembourg)",
                          "German (Liechtenstein)"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(names[48 + i].name, german[i]);
  // 0x14 shifted left by ten bits is 0x5000, and 0x0A joined to it gives 0x500A.
  EXPECT_EQ(LanguageNameToId("Spanish (Puerto Rico)"), 0x500A);
  EXPECT_EQ(LanguageNameToId("Serbian (Cyrillic)"), 0x0C1A);
  // Every named locale is one the platform can collate.
  for (size_t i = 1; i < names.size(); ++i) {
    EXPECT_TRUE(IsInstalledLocale(names[i].id)) << names[i].name;
  }
}

TEST(LocaleNamesTest, Lookups) {
  EXPECT_TRUE(IsLanguageName("english (usa)"));
  EXPECT_EQ(LanguageNameToId("english (usa)"), 1033);
  EXPECT_FALSE(IsLanguageName("Klingon"));
  EXPECT_EQ(LanguageNameToId("Klingon"), 0);
  EXPECT_EQ(GetLocaleIndex(0), 0);
  // 0x0C07 is 0x03 shifted by ten bits plus 0x07, German (Austrian), the third German row after
  // 48.
  EXPECT_EQ(GetLocaleIndex(0x0C07), 50);
  EXPECT_EQ(GetLocaleIndex(0x7777), -1);
}

TEST(LocaleNamesTest, SortOrders) {
  // The old entry shows that the call clears the vector before filling it.
  std::vector<std::string> orders = {"stale"};
  GetSortOrderNames(-1, orders);
  EXPECT_EQ(orders, std::vector<std::string>{"Default Order"});
  GetSortOrderNames(52, orders);
  EXPECT_EQ(orders, (std::vector<std::string>{"Default Order", "German Phone Book Order"}));

  uint16_t austrian = LanguageNameToId("German (Austrian)");
  uint16_t french = LanguageNameToId("French (Standard)");
  EXPECT_TRUE(IsSortOrderName(austrian, "german phone book order"));
  EXPECT_FALSE(IsSortOrderName(french, "German Phone Book Order"));
  EXPECT_TRUE(IsSortOrderName(0x7777, "Default Order"));
  EXPECT_FALSE(IsSortOrderName(0x7777, "German Phone Book Order"));

  EXPECT_EQ(SortOrderNameToId(austrian, "Default Order"), 0);
  uint16_t phoneBook = SortOrderNameToId(austrian, "German Phone Book Order");
  EXPECT_EQ(phoneBook, kGermanPhoneBookSortId);
  EXPECT_EQ(SortOrderNameToId(french, "German Phone Book Order"), 0);
  // The phone-book sort gives an order of its own: in Germany "ü" files as
  // "ue", in Austria as a letter of its own after "u".
  uint16_t standard = LanguageNameToId("German (Standard)");
  // With "ü" as "u", "l" follows "f"; with "ue" in the next check, "e" precedes it.
  EXPECT_EQ(CompareTexts(standard, 0, "M\xC3\xBCller", false, 0, "Muffe"), 1);
  EXPECT_EQ(CompareTexts(standard, phoneBook, "M\xC3\xBCller", false, 0, "Muffe"), -1);
  EXPECT_EQ(CompareTexts(austrian, 0, "M\xC3\xBCller", false, 0, "Muller"), 0);
  EXPECT_EQ(CompareTexts(austrian, phoneBook, "M\xC3\xBCller", false, 0, "Muller"), 1);
}

}  // namespace
}  // namespace vt::tables
