/*
 * Exercises the store against a real database in the fixture's folder, and the query builder and
 * UTF conversions as plain functions. The store test is one sequence in which later steps rest on
 * earlier ones: adds, a replacement, searches, then a removal. Moving a step therefore changes the
 * counts and matches expected after it.
 */
#include "companions/fulltext/fulltext_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companions/fulltext/utf16.h"
#include "tests/support/temp_folder.h"

namespace vt::fulltext {
namespace {

class FullTextStoreTest : public testing::TempFolderTest {};

std::vector<std::string> Names(const std::vector<TStoredDocument>& documents) {
  std::vector<std::string> names;
  for (const TStoredDocument& d : documents) names.push_back(d.Name);
  return names;
}

TEST_F(FullTextStoreTest, DocumentsAreReplacedByNameAndFoundByAllWords) {
  TFullTextStore store;
  // Without create, a folder that does not exist yet has to fail; the next line then makes it.
  EXPECT_FALSE(store.Open(Path("Index"), false));
  ASSERT_TRUE(store.Open(Path("Index"), true));
  ASSERT_TRUE(store.Begin());
  ASSERT_TRUE(store.Add("/dl/a.html", "red fox jumps", " ", " ", ",1,", 100));
  ASSERT_TRUE(store.Add("/dl/b.html", "blue fox sleeps", " ", " ", ",2,", 200));
  // Reuses the first document's name, so "fox" must no longer find a.html, and its date and IDs
  // become the new ones.
  ASSERT_TRUE(store.Add("/dl/a.html", "red hen", " ", " ", ",1,3,", 150));
  ASSERT_TRUE(store.Commit());
  EXPECT_EQ(store.DocumentCount(), 2);
  EXPECT_EQ(Names(store.Search("fox")), std::vector<std::string>{"/dl/b.html"});
  EXPECT_EQ(Names(store.Search("red hen")), std::vector<std::string>{"/dl/a.html"});
  EXPECT_EQ(Names(store.Search("RED")), std::vector<std::string>{"/dl/a.html"});
  EXPECT_EQ(Names(store.Search("\"quoted OR")), std::vector<std::string>{});
  EXPECT_EQ(Names(store.Search("")), std::vector<std::string>{});
  ASSERT_TRUE(store.Find("/dl/a.html"));
  EXPECT_EQ(store.Find("/dl/a.html")->Date, 150);
  EXPECT_EQ(store.Find("/dl/a.html")->Ids, ",1,3,");
  // Counts the adds, not the rows: three adds left two documents.
  EXPECT_EQ(store.Counter("added"), 3);
  EXPECT_TRUE(store.Remove("/dl/b.html"));
  EXPECT_FALSE(store.Remove("/dl/b.html"));
  EXPECT_EQ(Names(store.Search("blue")), std::vector<std::string>{});
  store.Count("same");
  EXPECT_EQ(store.Counter("same"), 1);
}

TEST(WordsQuery, EveryWordQuoted) {
  EXPECT_EQ(WordsQuery("red  fox"), "\"red\" \"fox\"");
  EXPECT_EQ(WordsQuery("say \"hi\""), "\"say\" \"\"\"hi\"\"\"");
  EXPECT_EQ(WordsQuery("   "), "");
}

TEST(Utf16, RoundTripAndInvalidBytes) {
  const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_EQ(FromUtf16(ToUtf16(text)), text);
  EXPECT_EQ(ToUtf16("a\xFF"
                    "b"),
            u"a\uFFFDb");
  // An overlong form: C0 is rejected because the decoded value is too small, then AF as a stray
  // continuation byte, which makes two replacements.
  EXPECT_EQ(ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(FromUtf16(u"\xD800x"), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace vt::fulltext
