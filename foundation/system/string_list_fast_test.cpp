/*
 * Checks the byte order, the handling of duplicates and the index shifts of the sorted string
 * list.
 */
#include "foundation/system/string_list_fast.h"

#include <gtest/gtest.h>

namespace vt::foundation {
namespace {

TEST(TStringListFastTest, ComparesBytes) {
  EXPECT_LT(TStringListFast::CompareStrings("B", "a"), 0);  // byte values, not letters
  EXPECT_EQ(TStringListFast::CompareStrings("ab", "abc"), -1);
  EXPECT_EQ(TStringListFast::CompareStrings("abc", "ab"), 1);
  EXPECT_EQ(TStringListFast::CompareStrings("abc", "abc"), 0);
  EXPECT_GT(TStringListFast::CompareStrings("\xE9", "z"), 0);  // unsigned bytes
  EXPECT_EQ(TStringListFast::CompareStrings("a\xE9", "a\x01"), 0xE9 - 1);
}

TEST(TStringListFastTest, KeepsSortedWithoutDuplicates) {
  TStringListFast list;
  // Seven strings with "a" given twice leave six items.
  for (const char* s : {"b", "a", "B", "abc", "ab", "a", "\xE9t\xE9"}) list.Add(s);
  ASSERT_EQ(list.Count(), 6);
  const char* expected[] = {"B", "a", "ab", "abc", "b", "\xE9t\xE9"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list[i], expected[i]);
  EXPECT_EQ(list.IndexOf("abc"), 3);
  EXPECT_EQ(list.IndexOf("A"), -1);
  // The empty text sorts before "B", so the search ends at index 0 and finds no match there.
  EXPECT_EQ(list.IndexOf(""), -1);
  // Removing index 3 moves "b" down from 4 to 3.
  list.Delete(3);
  EXPECT_EQ(list.IndexOf("abc"), -1);
  EXPECT_EQ(list.IndexOf("b"), 3);
}

}  // namespace
}  // namespace vt::foundation
