#include "tables/base/collation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vt::tables {
namespace {

TEST(CollationTest, LocaleIds) {
  EXPECT_EQ(MakeLocaleId(1033, 0), 1033u);
  EXPECT_EQ(MakeLocaleId(0x0407, kGermanPhoneBookSortId), 0x10407u);
  EXPECT_EQ(MakeLanguageId(9, 1), 1033);
  EXPECT_EQ(MakeLanguageId(0x0A, 0x14), 0x500A);
  EXPECT_TRUE(IsInstalledLocale(1031));
  EXPECT_EQ(CollationVersionText(0, 0), "");
  EXPECT_FALSE(CollationVersionText(1031, kGermanPhoneBookSortId).empty());
  EXPECT_FALSE(IsInstalledLocale(0));
}

TEST(CollationTest, CompareTextsTable) {
  struct {
    uint16_t language;
    const char* s1;
    bool ignoreCase;
    size_t length;
    const char* s2;
    int expected;
  } cases[] = {
      {0, "abc", true, 0, "ABC", 0},
      {0, "abc", false, 0, "ABC", 1},
      {0, "ab", false, 0, "abc", -1},  // s1's terminating zero is compared
      {0, "abcx", false, 3, "abcy", 0},
      {0, "\xE9", false, 0, "z", 1},  // bytes are unsigned
      {0, "abc", false, 0, "ab", 1},
      {0, "ab", false, 0, "ab", 0},
      {0, "a\xE9", false, 0, "ab", 1},
      {0, "ab", false, 8, "ab", 0},  // bytes past both ends are zeros
      {0, "abc", false, 8, "ab", 1},
      {0, "ab", false, 8, "abd", -1},
      {1033, "abc", true, 0, "ABC", 0},
      {1033, "abc", false, 0, "ABC", -1},
      {1033, "\xC3\xA9t\xC3\xA9", false, 0, "ete", 0},  // accents ignored
      {1033, "abcx", false, 3, "abcy", 0},
      {1049, "\xD0\xB0", true, 0, "\xD0\x90", 0},
      {0x3FF, "a", false, 0, "b", -2},
      {1030, "aa", false, 0, "z", 1},  // Danish "aa" is a letter after z
      {1033, "aa", false, 0, "z", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareTexts(c.language, 0, c.s1, c.ignoreCase, c.length, c.s2), c.expected)
        << c.language << " '" << c.s1 << "' '" << c.s2 << "'";
    // The same comparison with the locale's collation found once.
    if (!c.ignoreCase) {
      EXPECT_EQ(TLocaleTexts(c.language, 0).Compare(c.s1, c.length, c.s2), c.expected)
          << c.language << " '" << c.s1 << "' '" << c.s2 << "'";
    }
  }
}

// Sort keys order texts byte-wise as Compare does, where there are keys:
// every text under language 0 (up to a zero byte), plain ASCII under a
// locale whose ASCII order its tables give; none beyond ASCII, under a
// locale with ASCII contractions or under one that cannot be used.
TEST(CollationTest, SortKeysOrderAsCompare) {
  using namespace std::string_view_literals;
  struct {
    uint16_t language;
    std::string_view s1;
    std::string_view s2;
    bool keyed;
    int expected;
  } cases[] = {
      {0, "abc", "ABC", true, 1},
      {0, "ab", "abc", true, -1},
      {0, "\xE9", "z", true, 1},  // bytes are unsigned
      {0, "ab\0c"sv, "ab", true, 0},
      {1033, "abc", "ABC", true, -1},
      {1033, "a-b", "ab", true, -1},
      {1033, "a_b", "a-b", true, -1},  // not the byte order
      {1033, "/x/b.jpg", "/x/B.jpg", true, -1},
      {1033, "/x/B.jpg", "/x/a b.jpg", true, 1},
      {1033, "ab",
       "a\x01"
       "b",
       true, 0},  // a character the collator ignores
      {1033, "\xC3\xA9t\xC3\xA9", "\xC3\xA9te", false, 0},
      {1030, "aa", "z", false, 1},
      {0x3FF, "a", "b", false, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + " '" + std::string(c.s1) + "' '" + std::string(c.s2) + "'");
    const TLocaleTexts texts(c.language, 0);
    ASSERT_EQ(texts.Compare(c.s1, 0, c.s2), c.expected);
    std::string room1 = "untouched", room2;
    std::string_view key1 = "untouched", key2;
    ASSERT_EQ(texts.SortKey(c.s1, room1, key1), c.keyed);
    ASSERT_EQ(texts.SortKey(c.s2, room2, key2), c.keyed);
    if (!c.keyed) {
      EXPECT_EQ(room1, "untouched");
      EXPECT_EQ(key1, "untouched");
      continue;
    }
    const int byKeys = key1.compare(key2);
    EXPECT_EQ(byKeys < 0 ? -1 : byKeys > 0 ? 1 : 0, c.expected);
  }
}

TEST(CollationTest, ByteTextsStopAtTheFirstZeroByte) {
  using namespace std::string_view_literals;
  EXPECT_EQ(CompareTexts(0, 0, "ab\0c"sv, false, 0, "ab"sv), 0);
  EXPECT_EQ(CompareTexts(0, 0, "ab"sv, false, 0, "ab\0c"sv), 0);
  EXPECT_EQ(CompareTexts(0, 0, "abc"sv, false, 0, "ab\0c"sv), 1);
  EXPECT_EQ(CompareTexts(0, 0, "ab\0c"sv, false, 4, "ab\0d"sv), -1);  // a length compares past it
}

TEST(CollationTest, CompareCharsAndCase) {
  EXPECT_EQ(CompareChars(0, 0, 'a', 'B'), 1);
  EXPECT_EQ(CompareChars(1033, 0, 'a', 'B'), -1);
  EXPECT_EQ(CompareChars(1033, 0, 'a', 'a'), 0);
  std::string text =
      "stra\xC3\x9F"
      "e";
  UpperText(0, 0, text);
  EXPECT_EQ(text, "STRASSE");
  LowerText(1049, 0, text = "\xD0\x90Z");
  EXPECT_EQ(text, "\xD0\xB0z");
}

TEST(CollationTest, CompareBytes) {
  EXPECT_EQ(CompareBytes("abc", "abd", 3, false), -1);
  EXPECT_EQ(CompareBytes("abc", "abd", 3, true), 1);
  EXPECT_EQ(CompareBytes("abc", "abd", 2, false), 0);
  EXPECT_EQ(CompareBytes("\xFF", "\x01", 1, false), 1);
  EXPECT_EQ(CompareBytes(nullptr, "a", 1, false), 1);
}

}  // namespace
}  // namespace vt::tables
