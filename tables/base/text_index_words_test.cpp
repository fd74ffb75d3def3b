/*
 * Runs the word splitter on small texts with the default character sets and compares the resulting
 * lists, including their order. The fixture refills the stop words and both sets before each test.
 * Lists are reused between calls within a test, which works because the splitter clears its list
 * first.
 */
#include "tables/base/text_index_words.h"

#include <gtest/gtest.h>

namespace vt::tables {
namespace {

// Flattens a list into pairs so that one comparison covers order, spelling and number.
std::vector<std::pair<std::string, int32_t>> Entries(const TLanguageStringList& list) {
  std::vector<std::pair<std::string, int32_t>> out;
  for (int i = 0; i < list.Count(); ++i) out.emplace_back(list[i].text, list[i].number);
  return out;
}

class TextIndexWordsTest : public ::testing::Test {
 protected:
  void SetUp() override { GetDefaultTextIndexParams(stopWords, space, include); }
  TLanguageStringList stopWords{0, 0, false};
  TCharSet space, include;
};

TEST_F(TextIndexWordsTest, Defaults) {
  ASSERT_EQ(stopWords.Count(), 22);
  EXPECT_EQ(stopWords[0].text, "A");
  EXPECT_EQ(stopWords[21].text, "WILL");
  std::string high;
  for (int c = 128; c <= 254; ++c) high += static_cast<char>(c);
  EXPECT_EQ(SetToChars(include), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz" + high);
  std::string spaces;
  for (int c = 1; c <= 32; ++c) spaces += static_cast<char>(c);
  EXPECT_EQ(SetToChars(space), spaces + "*+,-./:;<=>\\`");
  // The length 3 is needed because a plain literal would stop at the zero byte. That byte enters
  // the set but is not listed, and the others come out in byte order.
  EXPECT_EQ(SetToChars(CharsToSet(std::string("b\0a", 3))), "ab");
}

TEST_F(TextIndexWordsTest, CountMode) {
  TLanguageStringList words;
  SplitTextIndexWords("The quick, brown fox; the FOX!", words, false, true, include, space);
  EXPECT_EQ(Entries(words),
            (std::vector<std::pair<std::string, int32_t>>{{"brown", 1}, {"fox", 2}, {"quick", 1}, {"The", 2}}));
  // The apostrophe and the parentheses are in neither set, so "don't" closes up to "dont".
  SplitTextIndexWords("don't (stop)", words, false, true, include, space);
  EXPECT_EQ(Entries(words), (std::vector<std::pair<std::string, int32_t>>{{"dont", 1}, {"stop", 1}}));
}

TEST_F(TextIndexWordsTest, LongWordsAndWildcards) {
  TLanguageStringList words;
  std::string seventy(70, 'k');
  SplitTextIndexWords(seventy + " next", words, false, true, include, space);
  ASSERT_EQ(words.Count(), 2);
  // The ten bytes beyond the limit are dropped; they do not start a second word.
  EXPECT_EQ(words[0].text, std::string(60, 'k'));
  EXPECT_EQ(words[1].text, "next");

  SplitTextIndexWords("data*", words, true, true, include, space);
  ASSERT_EQ(words.Count(), 1);
  EXPECT_EQ(words[0].text, "data*");
  SplitTextIndexWords("data*", words, false, true, include, space);
  ASSERT_EQ(words.Count(), 1);
  EXPECT_EQ(words[0].text, "data");
}

TEST_F(TextIndexWordsTest, PositionMode) {
  TLanguageStringList words(0, 0, true, TDuplicates::kAccept);
  // "!" is dropped, so the first "b" starts at 3; a duplicate goes before
  // the entries equal to it.
  SplitTextIndexWords("  !b a b", words, false, false, include, space);
  EXPECT_EQ(Entries(words), (std::vector<std::pair<std::string, int32_t>>{{"a", 5}, {"b", 7}, {"b", 3}}));
}

TEST_F(TextIndexWordsTest, CountsStopAt65535) {
  TLanguageStringList words;
  std::string text;
  // 65600 occurrences pass the limit by 65, so an unlimited count would show 65600 and one
  // wrapping at 16 bits would show 64.
  for (int i = 0; i < 65600; ++i) text += "x ";
  SplitTextIndexWords(text, words, false, true, include, space);
  ASSERT_EQ(words.Count(), 1);
  EXPECT_EQ(words[0].number, 65535);
}

}  // namespace
}  // namespace vt::tables
