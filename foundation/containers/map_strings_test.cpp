#include "foundation/containers/map_strings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::foundation {
namespace {

const std::string kGoldenMap = vt::testing::SourcePath("testdata/map_strings/golden.map");

// Every path with its value, in index order, as GetItem gives them.
std::vector<std::string> Items(const TMapStrings& map) {
  std::vector<std::string> items;
  for (int i = 0; i < map.GetCount(); ++i) {
    std::string text;
    map.GetItem(i, text);
    items.push_back(text);
  }
  return items;
}

std::vector<std::pair<int, std::string>> Listing(const TMapStrings& map, const std::string& folder) {
  std::vector<std::pair<int, std::string>> entries;
  TMapSearchRec rec;
  for (bool more = map.FindFirst(folder, rec); more; more = map.FindNext(rec))
    entries.emplace_back(rec.attributes, rec.name);
  return entries;
}

class TMapStringsTest : public vt::testing::TempFolderTest {
 protected:
  // The paths of the golden file, added out of order and with case changes.
  void FillSample(TMapStrings& map) {
    for (const char* line : {"D:\\Music\\\xc3\x9c"
                             "ber.mp3\t\xc3\xbc",
                             "C:\\Photos\\b.jpg\t1024 image/jpeg", "topfile\tnot saved at the top level",
                             "C:\\Photos\\A.jpg\t2048 image/jpeg", "\\\\server\\share\\doc.txt\tremote",
                             "C:\\Photos\\2005\\x.png", "c:\\photos\\B.JPG\t", "D:\\Music\\\xc3\xa4rger.mp3"}) {
      map.Add(line);
    }
  }
};

TEST_F(TMapStringsTest, SavesTheGoldenFileAndReadsItBack) {
  TMapStrings map;
  FillSample(map);
  ASSERT_EQ(map.GetCount(), 7);
  const std::string golden = ReadFile(kGoldenMap);
  ASSERT_FALSE(golden.empty());
  ASSERT_TRUE(map.SaveToFile(Path("1.map")));
  EXPECT_EQ(ReadFile(Path("1.map")), golden);

  TMapStrings loaded;
  int changes = 0;
  loaded.SetOnChange([&changes](TMapStringsBase&) { ++changes; });
  loaded.LoadFromFile(kGoldenMap);
  EXPECT_EQ(changes, 7 + 1);  // one per added path, and once more at the end
  std::vector<std::string> items = Items(map);
  items.back() = "topfile";  // the top-level value was never saved
  EXPECT_EQ(Items(loaded), items);
  // A path read back with an empty value has no value element, so it is
  // written back without its TAB; every other line comes back as it was.
  std::string again = golden;
  again.replace(again.find("b.jpg\t"), 6, "b.jpg");
  ASSERT_TRUE(loaded.SaveToFile(Path("2.map")));
  EXPECT_EQ(ReadFile(Path("2.map")), again);
}

TEST_F(TMapStringsTest, IndexOrderAndLookup) {
  TMapStrings map;
  FillSample(map);
  const std::vector<std::string> expected = {"\\\\server\\share\\doc.txt\tremote",
                                             "C:\\Photos\\2005\\x.png",
                                             "C:\\Photos\\A.jpg\t2048 image/jpeg",
                                             "C:\\Photos\\b.jpg",  // an empty value is not shown
                                             "D:\\Music\\\xc3\xa4rger.mp3",
                                             "D:\\Music\\\xc3\x9c"
                                             "ber.mp3\t\xc3\xbc",
                                             "topfile\tnot saved at the top level"};
  EXPECT_EQ(Items(map), expected);
  for (int i = 0; i < map.GetCount(); ++i) EXPECT_EQ(map.IndexOf(expected[i]), i) << expected[i];
  EXPECT_EQ(map.IndexOf("c:\\PHOTOS\\2005\\X.PNG"), 1);  // a leaf without value, any case
  EXPECT_EQ(map.IndexOf("d:\\music\\\xc3\xbc"
                        "ber.mp3"),
            5);  // non-ASCII letters fold too
  for (const char* absent : {"", "C:\\Photos", "C:\\Photos\\2005", "C:\\Photos\\A.jpg\\x", "C:\\Other\\a.jpg"}) {
    EXPECT_EQ(map.IndexOf(absent), -1) << absent;
  }
  std::string text = "untouched";
  map.GetItem(7, text);
  map.GetItem(-1, text);
  EXPECT_EQ(text, "untouched");
}

// Names of one folder come out ordered by their lower-case form, bytes
// beyond ASCII after ASCII, a name in another case being the first one,
// however they were added.
TEST_F(TMapStringsTest, AFoldersNamesKeepTheirOrderWhateverTheOrderOfAdding) {
  const struct {
    const char* what;
    std::vector<std::string> added;
    std::vector<std::string> listed;
  } cases[] = {
      {"reversed", {"c.jpg", "b.jpg", "a.jpg"}, {"a.jpg", "b.jpg", "c.jpg"}},
      {"letter case does not order", {"C.jpg", "a.jpg", "B.jpg"}, {"a.jpg", "B.jpg", "C.jpg"}},
      {"the first spelling stays", {"b.JPG", "a.jpg", "B.jpg", "A.JPG"}, {"a.jpg", "b.JPG"}},
      {"bytes beyond ASCII last",
       {"\xc3\xa9t\xc3\xa9.jpg", "z.jpg", "_.jpg"},
       {"_.jpg", "z.jpg", "\xc3\xa9t\xc3\xa9.jpg"}},
      {"non-ASCII letters fold", {"\xc3\x9c.mp3", "\xc3\xbc.mp3", "u.mp3"}, {"u.mp3", "\xc3\x9c.mp3"}},
      {"a prefix first", {"ab", "a", "abc", "a.b"}, {"a", "a.b", "ab", "abc"}},
  };
  for (const auto& c : cases) {
    TMapStrings map;
    for (const std::string& name : c.added) map.Add("C:\\f\\" + name);
    std::vector<std::pair<int, std::string>> listing;
    std::vector<std::string> items;
    for (const std::string& name : c.listed) {
      listing.emplace_back(0, name);
      items.push_back("C:\\f\\" + name);
    }
    EXPECT_EQ(Listing(map, "C:\\f"), listing) << c.what;
    EXPECT_EQ(Items(map), items) << c.what;
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(map.IndexOf(items[i]), static_cast<int>(i)) << c.what;
  }
}

// A crawl that saves into one folder adds thousands of names to one level,
// folders beside them: every index, lookup and deletion stays as the sorted
// order gives it.
TEST_F(TMapStringsTest, AFolderOfThousandsOfNamesAddsListsAndDeletesInOrder) {
  constexpr int kNames = 4000;
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) names.push_back("pic" + std::to_string(i * 7919 % kNames) + ".jpg");
  TMapStrings map;
  for (size_t i = 0; i < names.size(); ++i) {
    map.Add("C:\\dl\\" + names[i] + "\tv" + std::to_string(i % 3));
    if (i % 1000 == 0) map.Add("C:\\dl\\sub" + std::to_string(i) + "\\x.png");
  }
  std::vector<std::string> sorted = names;
  for (int i = 0; i < kNames; i += 1000) sorted.push_back("sub" + std::to_string(i) + "\\x.png");
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(map.GetCount(), static_cast<int>(sorted.size()));
  for (size_t i = 0; i < sorted.size(); ++i) {
    std::string text;
    map.GetItem(static_cast<int>(i), text);
    ASSERT_EQ(text.substr(0, text.find('\t')), "C:\\dl\\" + sorted[i]) << i;
    ASSERT_EQ(map.IndexOf("c:\\DL\\" + sorted[i]), static_cast<int>(i)) << sorted[i];
  }
  std::vector<std::pair<int, std::string>> listing = Listing(map, "C:\\dl");
  ASSERT_EQ(listing.size(), names.size() + 4);
  for (size_t i = 1; i < listing.size(); ++i) EXPECT_LT(listing[i - 1].second, listing[i].second) << i;

  // Every other path goes, by index and by name; the rest keep their order.
  std::vector<std::string> kept;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i % 2 == 0) kept.push_back(sorted[i]);
  }
  for (size_t i = 1; i < sorted.size(); i += 2) {
    if (i % 4 == 1) {
      map.Delete("C:\\dl\\" + sorted[i]);
    } else {
      map.DeleteIndex(map.IndexOf("C:\\dl\\" + sorted[i]));
    }
  }
  ASSERT_EQ(map.GetCount(), static_cast<int>(kept.size()));
  for (size_t i = 0; i < kept.size(); ++i) {
    std::string text;
    map.GetItem(static_cast<int>(i), text);
    ASSERT_EQ(text.substr(0, text.find('\t')), "C:\\dl\\" + kept[i]) << i;
  }

  // Listing on by index after a path joined in front, or one went: the
  // order as it is now counts, not the one listed so far.
  std::string text;
  map.GetItem(0, text);
  map.Add("C:\\dl\\aaa.jpg");
  map.GetItem(1, text);
  EXPECT_EQ(text.substr(0, text.find('\t')), "C:\\dl\\" + kept[0]);
  map.Delete("C:\\dl\\aaa.jpg");
  map.GetItem(1, text);
  EXPECT_EQ(text.substr(0, text.find('\t')), "C:\\dl\\" + kept[1]);
}

TEST_F(TMapStringsTest, AddingStoredOrBlockedPathsAddsNothing) {
  TMapStrings map;
  int changes = 0;
  map.SetOnChange([&changes](TMapStringsBase&) { ++changes; });
  map.Add("C:\\Photos\\a.jpg\tfirst");
  map.Add("C:\\Photos\\sub\\b.jpg");
  ASSERT_EQ(changes, 2);

  map.Add("c:\\PHOTOS\\A.JPG\tsecond");      // same path in other case: new value, first spelling
  map.Add("C:\\Photos");                     // the path of a stored folder
  map.Add("C:\\Photos\\a.jpg\\deeper.jpg");  // runs on below a stored leaf
  map.Add("C:\\Photos\\sub\\");              // a trailing "\" adds nothing
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(map.GetCount(), 2);
  EXPECT_EQ(Items(map), (std::vector<std::string>{"C:\\Photos\\a.jpg\tsecond", "C:\\Photos\\sub\\b.jpg"}));
  // The leaf counts are as before: the listing and the index walk still agree.
  EXPECT_EQ(map.IndexOf("C:\\Photos\\sub\\b.jpg"), 1);
  map.Add("C:\\Photos\\z.jpg");
  EXPECT_EQ(map.IndexOf("C:\\Photos\\z.jpg"), 2);

  // Values are pooled without regard to case: the first spelling stays.
  map.Add("C:\\Photos\\z.jpg\tSECOND");
  std::string text;
  map.GetItem(2, text);
  EXPECT_EQ(text, "C:\\Photos\\z.jpg\tsecond");
}

TEST_F(TMapStringsTest, FolderListing) {
  TMapStrings map;
  FillSample(map);
  const std::vector<std::pair<int, std::string>> photos = {{16, "2005"}, {0, "A.jpg\t2048 image/jpeg"}, {0, "b.jpg\t"}};
  EXPECT_EQ(Listing(map, "C:\\Photos"), photos);
  EXPECT_EQ(Listing(map, "C:\\Photos\\"), photos);
  EXPECT_EQ(Listing(map, "c:\\photos/"), photos);
  EXPECT_EQ(Listing(map, "C:"), (std::vector<std::pair<int, std::string>>{{16, "Photos"}}));
  EXPECT_EQ(Listing(map, "\\\\server"), (std::vector<std::pair<int, std::string>>{{16, "share"}}));
  for (const char* none : {"", "C:\\Photos\\A.jpg", "C:\\Nothing", "topfile"}) {
    TMapSearchRec rec;
    EXPECT_FALSE(map.FindFirst(none, rec)) << none;
    EXPECT_FALSE(map.FindNext(rec)) << none;
  }
}

TEST_F(TMapStringsTest, DeletingRemovesEmptyFolders) {
  TMapStrings map;
  map.Add("C:\\a\\b\\c.jpg\tv");
  map.Delete("c:\\A\\B\\C.JPG\tanything");
  EXPECT_EQ(map.GetCount(), 0);
  TMapSearchRec rec;
  EXPECT_FALSE(map.FindFirst("C:", rec));

  FillSample(map);
  map.DeleteIndex(99);
  map.Delete("C:\\Photos\\missing.jpg");
  EXPECT_EQ(map.GetCount(), 7);
  map.DeleteIndex(1);  // C:\Photos\2005\x.png, the only file of its folder
  EXPECT_EQ(map.GetCount(), 6);
  EXPECT_EQ(Listing(map, "C:\\Photos"),
            (std::vector<std::pair<int, std::string>>{{0, "A.jpg\t2048 image/jpeg"}, {0, "b.jpg\t"}}));
  EXPECT_EQ(map.IndexOf("D:\\Music\\\xc3\xa4rger.mp3"), 3);
}

TEST_F(TMapStringsTest, LoadingSkipsLinesThatAreNoPaths) {
  WriteFile("mixed.map", "C:\\ok.jpg\tv\n1\\digit.jpg\rabc\n\r\n\\single\\x.jpg\r\n\\\\srv\\x.jpg\r\nZ:\\last.jpg");
  TMapStrings map;
  int changes = 0;
  map.SetOnChange([&changes](TMapStringsBase&) { ++changes; });
  map.LoadFromFile(Path("mixed.map"));
  EXPECT_EQ(Items(map), (std::vector<std::string>{"\\\\srv\\x.jpg", "C:\\ok.jpg\tv", "Z:\\last.jpg"}));
  EXPECT_EQ(changes, 4);

  map.LoadFromFile(Path("missing.map"));  // nothing, no event
  WriteFile("empty.map", "");
  map.LoadFromFile(Path("empty.map"));
  EXPECT_EQ(changes, 4);

  map.Clear();
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(map.GetCount(), 0);
  map.Clear();  // an empty map fires nothing
  EXPECT_EQ(changes, 5);
  EXPECT_FALSE(map.SaveToFile(Path("no/such/folder/x.map")));
}

}  // namespace
}  // namespace vt::foundation
