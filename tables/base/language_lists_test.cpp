/*
 * Checks that texts and single bytes come out in the order of a locale, and that sorted lists keep
 * that order through inserts and searches. The list tests fill a TLanguageStringList through Add
 * and compare its texts, or the index a search gives, with results written out by hand. The map
 * tests use a TLanguageCharMapsList of their own, so the counts they check do not depend on the
 * process's list.
 */
#include "tables/base/language_lists.h"

#include <gtest/gtest.h>

#include <thread>

#include "tables/base/collation.h"

namespace vt::tables {
namespace {

std::vector<std::string> Texts(const TLanguageStringList& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.Count(); ++i) texts.push_back(list[i].text);
  return texts;
}

// Words as each locale files them (case ignored, accents ignored under a locale).
TEST(LanguageListsTest, SortOrdersPerLocale) {
  const std::vector<std::string> latin = {"zebra", "Zulu", "apple", "\xC3\x84pfel", "_x", "Banana"};
  // These read "яб" and "ар". Cyrillic follows Latin under 1033 and precedes it under 1049, so
  // "zebra" moves from the front to the end.
  const std::vector<std::string> mixed = {"\xD1\x8F\xD0\xB1", "zebra", "\xD0\xB0\xD1\x80"};
  // With "ü" taken as "u" the third letters f, l, m decide; taken as "ue", the "e" comes before
  // "f" and moves that word to the front.
  const std::vector<std::string> umlaut = {"Mumm", "M\xC3\xBCller", "Muffe"};
  struct {
    uint16_t language;
    uint16_t sort;
    const std::vector<std::string>& words;
    std::vector<std::string> expected;
  } cases[] = {
      // Bytes, upper-cased: "_" (0x5F) follows "Z", the UTF-8 "Ä" comes last.
      {0, 0, latin, {"apple", "Banana", "zebra", "Zulu", "_x", "\xC3\x84pfel"}},
      {1033, 0, latin, {"_x", "\xC3\x84pfel", "apple", "Banana", "zebra", "Zulu"}},
      {1031, 0, latin, {"_x", "\xC3\x84pfel", "apple", "Banana", "zebra", "Zulu"}},
      {1033, 0, mixed, {"zebra", "\xD0\xB0\xD1\x80", "\xD1\x8F\xD0\xB1"}},
      {1049, 0, mixed, {"\xD0\xB0\xD1\x80", "\xD1\x8F\xD0\xB1", "zebra"}},
      {1031, 0, umlaut, {"Muffe", "M\xC3\xBCller", "Mumm"}},
      {1031, kGermanPhoneBookSortId, umlaut, {"M\xC3\xBCller", "Muffe", "Mumm"}},
  };
  for (const auto& c : cases) {
    TLanguageStringList list(c.language, c.sort);
    for (const std::string& word : c.words) list.Add(word);
    EXPECT_EQ(Texts(list), c.expected) << c.language << "/" << c.sort;
    // This list only appends, so its order comes from Sort alone, and it must equal the one
    // reached by sorted inserts.
    TLanguageStringList unsorted(c.language, c.sort, false);
    for (const std::string& word : c.words) unsorted.Add(word);
    unsorted.Sort();
    EXPECT_EQ(Texts(unsorted), c.expected) << c.language << "/" << c.sort;
  }
}

TEST(LanguageListsTest, CharMaps) {
  TLanguageCharMapsList maps;
  TCharMap identity;
  maps.Get(0, 0, identity);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(identity[i], i);

  for (uint16_t language : {1033, 1031, 1049}) {
    TCharMap map;
    maps.Get(language, 0, map);
    // The inverse of the map: when map[40] is 'a', position['a'] is 40, so two bytes compare by
    // their ranks.
    int position[256];
    std::vector<bool> seen(256, false);
    for (int i = 0; i < 256; ++i) {
      position[map[i]] = i;
      seen[map[i]] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256) << language;
    // Blank and punctuation before digits, digits before letters, and each
    // lower-case letter just before its capital.
    EXPECT_LT(position[' '], position['0']);
    EXPECT_LT(position['-'], position['0']);
    for (int c = '0'; c < '9'; ++c) EXPECT_LT(position[c], position[c + 1]);
    EXPECT_LT(position['9'], position['a']);
    // Ends before 'z' because the body also reads the letter after c.
    for (int c = 'a'; c < 'z'; ++c) {
      EXPECT_LT(position[c], position[c - 'a' + 'A']) << language << static_cast<char>(c);
      EXPECT_LT(position[c - 'a' + 'A'], position[c + 1]) << language << static_cast<char>(c);
    }
  }
  TCharMap again;
  // Read before the repeated request, so the check holds however many maps the calls above have
  // built.
  size_t built = maps.Count();
  maps.Get(1033, 0, again);
  EXPECT_EQ(maps.Count(), built);
}

TEST(LanguageListsTest, CharMapsShareAcrossThreads) {
  TLanguageCharMapsList maps;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&maps] {
      TCharMap map;
      // Get writes into the caller's map, so each thread brings its own; only the list is shared,
      // and it must build the locale once.
      maps.Get(1033, 0, map);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(maps.Count(), 1u);
}

TEST(LanguageListsTest, FindAndDuplicates) {
  TLanguageStringList ignore(1033, 0);
  for (const char* word : {"beta", "Alpha", "ALPHA", "gamma"}) ignore.Add(word);
  EXPECT_EQ(Texts(ignore), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  int index;
  EXPECT_TRUE(ignore.Find("BETA", index));
  EXPECT_EQ(index, 1);
  // "delta" belongs between "beta" at 1 and "gamma" at 2, so the insert position is 2.
  EXPECT_FALSE(ignore.Find("delta", index));
  EXPECT_EQ(index, 2);

  TLanguageStringList accept(0, 0, true, TDuplicates::kAccept);
  for (const char* word : {"b", "a", "B", "b", "c"}) accept.Add(word);
  ASSERT_EQ(accept.Count(), 5);
  EXPECT_TRUE(accept.Find("b", index));
  EXPECT_EQ(index, 1);  // the leftmost of three

  TLanguageStringList error(0, 0, true, TDuplicates::kError);
  error.Add("x");
  EXPECT_THROW(error.Add("X"), std::invalid_argument);
}

TEST(LanguageListsTest, FindPrefix) {
  // Sorted, the words stand as dab, data, database, date, zoo at 0 to 4.
  TLanguageStringList words(1033, 0);
  for (const char* word : {"data", "database", "date", "dab", "zoo"}) words.Add(word);
  int index = 0;
  EXPECT_TRUE(words.FindPrefix("DAT", index, 3));
  EXPECT_EQ(words[index].text, "data");
  EXPECT_EQ(index, 1);
  // The search starts at the index passed in, so the last hit must be reset.
  index = 0;
  EXPECT_FALSE(words.FindPrefix("dx", index, 2));
  index = 0;
  EXPECT_TRUE(words.FindPrefix("zoo", index, 0));
  EXPECT_EQ(index, 4);
}

}  // namespace
}  // namespace vt::tables
