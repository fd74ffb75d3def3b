/*
 * Feeds literal inputs to the short text helpers and compares the results: byte classes at the
 * edges of their ranges, then padding, searching, trimming, replacing and quote folding, then list
 * comparison and the two splitters. Variables carry over between calls inside a test, so the order
 * of statements matters there.
 */
#include "tables/base/text_helpers.h"

#include <gtest/gtest.h>

#include "tables/base/language_lists.h"

namespace vt::tables {
namespace {

TEST(TextHelpersTest, CharacterClasses) {
  EXPECT_TRUE(IsNameStartChar('_'));
  EXPECT_TRUE(IsNameStartChar('\xFE'));
  EXPECT_FALSE(IsNameStartChar('\xFF'));
  EXPECT_FALSE(IsNameStartChar('1'));
  EXPECT_TRUE(IsNameChar('1'));
  EXPECT_TRUE(IsSpecialPrefixChar('@'));
  EXPECT_FALSE(IsSpecialPrefixChar('#'));
  for (char c : std::string("*+,-./:;<=>\\`")) EXPECT_TRUE(IsDefaultSpaceChar(c)) << c;
  EXPECT_FALSE(IsDefaultSpaceChar('\0'));
  EXPECT_FALSE(IsDefaultSpaceChar('!'));
}

TEST(TextHelpersTest, Texts) {
  EXPECT_EQ(PadShortStringLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadShortStringLeft("1234", 3, '0'), "1234");
  EXPECT_EQ(LeftChars("abc", 2), "ab");
  EXPECT_EQ(RightChars("abc", 2), "bc");
  EXPECT_EQ(RightChars("abc", 9), "abc");
  EXPECT_EQ(LastPos(".", "a.b.c"), 4u);
  EXPECT_EQ(LastPos("x", "abc"), 0u);
  EXPECT_EQ(TextPos("b.", "a.b.c"), 3u);
  EXPECT_EQ(TextPos("", "abc"), 0u);
  std::string text = "xxabxx";
  TrimLeadingChar(text, 'x');
  EXPECT_EQ(text, "abxx");
  TrimTrailingChar(text, 'x');
  EXPECT_EQ(text, "ab");
  text = "xxxx";
  TrimCharBoth(text, 'x');
  EXPECT_EQ(text, "");
  // Matches do not overlap: "aaaaa" holds "aa" twice with one byte left over. That gives 5 - 2*2 +
  // 2*1 = 3 for the replaced length and "bba" for the text.
  EXPECT_EQ(CountOccurrences("aa", "aaaaa"), 2u);
  EXPECT_EQ(CountOccurrences("", "aaa"), 0u);
  EXPECT_EQ(ReplacedLength("aa", "b", "aaaaa"), 3u);
  EXPECT_EQ(ReplaceAllText("aa", "b", "aaaaa"), "bba");
  EXPECT_EQ(ReplaceAllText("", "b", "aa"), "aa");
  EXPECT_EQ(ReplaceAllText("a", "a", "aa"), "aa");
  // Inserted text is not searched again, so a replacement that contains the search text still
  // ends.
  EXPECT_EQ(ReplaceAllText("a", "aa", "aba"), "aabaa");
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
  EXPECT_EQ(UndoubleQuotes('\'', "it''s ''''"), "it's ''");
  EXPECT_EQ(UndoubleQuotes('\'', "say \"\"hi\"\""), "say \"\"hi\"\"");
  // With quote 0 both kinds fold, but only equal neighbours make a pair, so the closing ' and "
  // both stay.
  EXPECT_EQ(UndoubleQuotes(0, "a''b\"\"c'\""), "a'b\"c'\"");
}

TEST(TextHelpersTest, ListsAndParts) {
  TLanguageStringList a(0, 0, false), b(0, 0, false);
  a.Add("The");
  b.Add("THE");
  EXPECT_TRUE(SameStringLists(0, 0, &a, &b));
  EXPECT_TRUE(SameStringLists(0, 0, nullptr, nullptr));
  EXPECT_FALSE(SameStringLists(0, 0, &a, nullptr));
  b.Add("x");
  EXPECT_FALSE(SameStringLists(0, 0, &a, &b));

  // The old entry shows that the split replaces the vector's contents and does not append to them.
  std::vector<std::string> parts = {"stale"};
  SplitAtBlanks("A  AN THE", parts);
  EXPECT_EQ(parts, (std::vector<std::string>{"A", "", "AN", "THE"}));
  SplitAtBlanks("", parts);
  EXPECT_TRUE(parts.empty());

  std::string rest = "a,b,c";
  EXPECT_EQ(CutFirstPart(rest, ","), "a");
  EXPECT_EQ(rest, "b,c");
  rest = "abc";
  EXPECT_EQ(CutFirstPart(rest, ","), "abc");
  EXPECT_EQ(rest, "");
}

}  // namespace
}  // namespace vt::tables
