/*
 * Checks line splitting, edits with their bounds, and the batching of change notices. The last
 * test counts OnChange calls in a running total, so each expectation builds on the earlier ones.
 */
#include "tables/dataset/string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt::platform {
namespace {

TEST(StringListTest, TextSplitsEveryLineBreakAndJoinsWithNewline) {
  TStringList list;
  list.SetText("SELECT *\r\nFROM [t]\nWHERE a = :a\rORDER BY a");
  // "\r\n" counts as one break, so the three breaks give four lines and no empty one.
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list[2], "WHERE a = :a");
  EXPECT_EQ(list.Text(), "SELECT *\nFROM [t]\nWHERE a = :a\nORDER BY a\n");
  list.SetText("one\n\ntwo\n");  // an empty line stays, the final break adds none
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], "");
}

TEST(StringListTest, EditingIndexOfAndBounds) {
  TStringList list{"FN", "URL"};
  EXPECT_EQ(list.IndexOf("url"), 1);
  EXPECT_EQ(list.IndexOf("URLs"), -1);
  list.Insert(0, "ID");
  list.Put(2, "Url2");
  // The list goes from ID, FN, URL to ID, FN, Url2 and then to ID, Url2.
  list.Delete(1);
  EXPECT_EQ(list.Text(), "ID\nUrl2\n");
  EXPECT_THROW(list.Strings(2), EStringListError);
  // With two lines left, inserting at 2 would append; 3 is the first index out of range.
  EXPECT_THROW(list.Insert(3, "x"), EStringListError);
  EXPECT_THROW(list.Delete(-1), EStringListError);
}

TEST(StringListTest, ChangeNoticesAreBatchedInsideUpdates) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&](TStringList&) { ++changes; };
  list.Add("a");
  EXPECT_EQ(changes, 1);
  list.BeginUpdate();
  list.BeginUpdate();
  // Three edits under two nested BeginUpdate calls must produce a single notice, sent by the
  // second EndUpdate.
  list.Clear();
  list.Add("b");
  list.Add("c");
  list.EndUpdate();
  EXPECT_EQ(changes, 1);  // still inside the outer pair
  list.EndUpdate();
  EXPECT_EQ(changes, 2);
  list.BeginUpdate();
  list.EndUpdate();  // nothing changed: no notice
  EXPECT_EQ(changes, 2);
  list.Clear();
  list.Clear();  // already empty: no change
  EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace vt::platform
