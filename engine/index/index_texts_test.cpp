/*
 * Checks the index's text helpers through tables of inputs and exact results, covering date
 * conversion, ID lists, separator blanking and name folding. The cases are independent and share
 * no state.
 */
#include "engine/index/index_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_times.h"

namespace vt::engine {
namespace {

TEST(FileTimeToUnixTime, SecondsSince1970) {
  EXPECT_EQ(FileTimeToUnixTime(platform::FileTimeFromUnix(0, 0)), 0);
  EXPECT_EQ(FileTimeToUnixTime(platform::FileTimeFromUnix(1700000000, 0)), 1700000000);
  EXPECT_EQ(FileTimeToUnixTime(platform::FileTimeFromUnix(1234567890, 0)), 1234567890);
  // The fraction is dropped, not rounded: 999999999 nanoseconds more still give the same second.
  EXPECT_EQ(FileTimeToUnixTime(platform::FileTimeFromUnix(1234567890, 999999999)), 1234567890);
  // Before 1970 it truncates toward zero.
  EXPECT_EQ(FileTimeToUnixTime(platform::FileTimeFromUnix(-10, 500000000)), -9);
}

// The lists are joined before splitting, so ",1,2," and ",2," become ",1,2,,2,"; the empty item
// and the second 2 drop out.
TEST(MergeIdLists, UnionSortedAsTextWithoutEmptiesOrDuplicates) {
  struct TCase {
    std::string a, b, merged;
  };
  const TCase cases[] = {
      {",3,", ",12,", ",12,3,"}, {",1,2,", ",2,", ",1,2,"}, {",", ",", ","},       {"", ",7,", ",7,"},
      {",,5,,", ",5,", ",5,"},   {",b,", ",A,", ",A,b,"},   {",1,", ",1,", ",1,"},
  };
  for (const TCase& c : cases) EXPECT_EQ(MergeIdLists(c.a, c.b), c.merged) << c.a << " " << c.b;
  EXPECT_EQ(IdList(42), ",42,");
}

// Blanking keeps the byte length: the three-byte quotation mark in "it's" leaves three blanks. The
// accented e stays although its second byte, A9, is itself in the separator set.
TEST(SeparatorsToBlanks, PunctuationBecomesBlanksLettersStay) {
  struct TCase {
    std::string text, result;
  };
  const TCase cases[] = {
      {"don't/stop-here.now!", "don t stop here now "},
      {"a(b)c[d]e{f}g<h>i|j_k%l", "a b c d e f g h i j k l"},
      {"caf\xC3\xA9 \xC2\xABquoted\xC2\xBB it\xE2\x80\x99s", "caf\xC3\xA9   quoted   it   s"},
      {"x\xC3\xBFy", "x  y"},
      {"digits 123 stay", "digits 123 stay"},
  };
  for (const TCase& c : cases) {
    std::string text = c.text;
    SeparatorsToBlanks(text.data(), text.size());
    EXPECT_EQ(text, c.result) << c.text;
  }
  // It stops at the first zero byte.
  std::string text("a.b\0c.d", 7);
  // The size passed is 7, so the zero at index 3 ends the work and the later dot survives.
  SeparatorsToBlanks(text.data(), text.size());
  EXPECT_EQ(text, std::string("a b\0c.d", 7));
}

TEST(IndexDocumentName, OnlyAsciiLettersFold) {
  EXPECT_EQ(IndexDocumentName("/Dl/Page\xC3\x89.HTML"), "/dl/page\xC3\x89.html");
}

}  // namespace
}  // namespace vt::engine
