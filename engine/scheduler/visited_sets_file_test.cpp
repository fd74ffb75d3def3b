// The companion file: entries read back in order, a project without a set
// does not swallow the next entry, damage keeps the entries before it.
#include "engine/scheduler/visited_sets_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace vt::engine {
namespace {

using VisitedSetsFileTest = vt::testing::TempFolderTest;

TEST_F(VisitedSetsFileTest, EntriesComeBackInOrderAndASetlessProjectGetsAnEmptySet) {
  foundation::THashStrings first;
  first.Add("http://a.example/1");
  first.Add("http://a.example/2");
  foundation::THashStrings third;
  third.Add("http://c.example/");
  {
    TVisitedSetsWriter writer(Path("s.qnqh"));
    ASSERT_TRUE(writer.Opened());
    ASSERT_TRUE(writer.Add(7, &first));
    ASSERT_TRUE(writer.Add(9, nullptr));  // a project that never marked a URL
    ASSERT_TRUE(writer.Add(4, &third));
  }
  std::vector<TLoadedVisitedSet> sets;
  std::string damage;
  ASSERT_TRUE(ReadVisitedSets(Path("s.qnqh"), sets, damage)) << damage;
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].IID, 7);
  EXPECT_TRUE(sets[0].Set->Contains("http://a.example/2"));
  EXPECT_EQ(sets[0].Set->Count(), 2u);
  EXPECT_EQ(sets[1].IID, 9);
  EXPECT_EQ(sets[1].Set->Count(), 0u);
  EXPECT_EQ(sets[2].IID, 4);
  EXPECT_TRUE(sets[2].Set->Contains("http://c.example/"));
  EXPECT_FALSE(sets[2].Set->Contains("http://a.example/1"));
}

TEST_F(VisitedSetsFileTest, MissingFileGivesNothing) {
  std::vector<TLoadedVisitedSet> sets;
  std::string damage;
  EXPECT_TRUE(ReadVisitedSets(Path("none.qnqh"), sets, damage));
  EXPECT_TRUE(sets.empty());
}

TEST_F(VisitedSetsFileTest, DamageKeepsTheEntriesBeforeIt) {
  foundation::THashStrings set;
  set.Add("http://a.example/");
  {
    TVisitedSetsWriter writer(Path("s.qnqh"));
    ASSERT_TRUE(writer.Add(1, &set));
    ASSERT_TRUE(writer.Add(2, &set));
  }
  const auto size = std::filesystem::file_size(Path("s.qnqh"));
  struct TCase {
    uintmax_t cut;
    size_t kept;
  };
  // Cut inside the second set, inside the second IID, right after the first set.
  for (const TCase c : {TCase{size - 100, 1}, TCase{size / 2 + 2, 1}, TCase{12, 0}}) {
    const std::string copy = Path("cut" + std::to_string(c.cut) + ".qnqh");
    std::filesystem::copy_file(Path("s.qnqh"), copy);
    std::filesystem::resize_file(copy, c.cut);
    std::vector<TLoadedVisitedSet> sets;
    std::string damage;
    EXPECT_FALSE(ReadVisitedSets(copy, sets, damage)) << c.cut;
    EXPECT_NE(damage.find(copy), std::string::npos);
    EXPECT_EQ(sets.size(), c.kept) << c.cut;
  }
}

}  // namespace
}  // namespace vt::engine
