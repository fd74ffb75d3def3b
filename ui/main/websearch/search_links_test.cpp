/*
 * Checks how links become list entries, how entries are found again, and which names and URLs the
 * headers handler leaves in a record. The code under test works on the shared DownloadSession, so
 * tests that use it reset it first; SearchNamesTest also gives each test a folder of its own,
 * because free names depend on the files present.
 */
#include "ui/main/websearch/search_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "tests/support/temp_folder.h"
#include "ui/main/store/download_session.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// Each case pairs a link with its whole entry, so a wrong cut in either the id or the picture
// shows up.
TEST(SearchLinkEntryTest, ResultLinksGiveTheirIdAndPicture) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://h/imgres?imgurl=http://x/cat.jpg&imgrefurl=http://x/&tbnid=AB12:&h=1", "AB12\t\thttp://x/cat.jpg"},
      // The id ends at the first ":" or "&".
      {"http://h/imgres?imgurl=http://x/a.png&tbnid=Q9&w=3", "Q9\t\thttp://x/a.png"},
      // No "&" after the mark: no picture, and no id either.
      {"http://h/imgres?imgurl=http://x/a.png", std::nullopt},
      // A "tbnid=" before the first "&" does not count.
      {"http://h/imgres?imgurl=tbnid=Z:&q=1", std::nullopt},
      {"http://h/images?q=tbn:ID:http://x/a.png", std::nullopt},
      {"http://h/imgres?imgurl=&tbnid=:", std::nullopt},
  };
  for (const auto& [link, entry] : cases) EXPECT_EQ(SearchLinkEntry(link), entry) << link;
}

TEST(SearchLinkEntryTest, LinksAreKeptOnceAndFoundByTheirExactId) {
  ResetDownloadSession();
  AddSearchLink("http://h/imgres?imgurl=http://x/cat.jpg&tbnid=AB:&h=1");
  AddSearchLink("http://h/imgres?imgurl=http://X/CAT.jpg&tbnid=ab:&h=2");
  AddSearchLink("http://h/imgres?imgurl=http://x/dog.jpg&tbnid=ABC:&h=1");
  // The second link differs from the first only in the case of its id and picture, so it adds
  // nothing; the third has another id.
  EXPECT_EQ(DownloadSession().SearchLinkList.size(), 2u);
  EXPECT_EQ(SearchLinkPicture("AB"), "http://x/cat.jpg");
  EXPECT_EQ(SearchLinkPicture("ABC"), "http://x/dog.jpg");
  // "A" begins both stored ids but equals neither, so a search by mere prefix would fail here.
  EXPECT_EQ(SearchLinkPicture("A"), std::nullopt);
  EXPECT_EQ(SearchLinkPicture(""), std::nullopt);
  ClearSearchLinks();
  EXPECT_EQ(SearchLinkPicture("AB"), std::nullopt);
}

// The same link is offered to three projects that differ only in their file patterns; the
// session's ProjectMode is never set, which shows that the project itself decides.
TEST(SearchLinkEntryTest, OnlyAThumbnailSearchCollects) {
  ResetDownloadSession();
  engine::TDClass ordinary, fullSize, thumbnails;
  fullSize.RFileIn = {"imgres?imgurl="};
  thumbnails.RFileIn = {"q=tbn:"};
  const std::string link = "http://h/imgres?imgurl=http://x/cat.jpg&tbnid=AB:";
  CollectImageSearchLink(ordinary, link);
  CollectImageSearchLink(fullSize, link);
  EXPECT_TRUE(DownloadSession().SearchLinkList.empty());
  CollectImageSearchLink(thumbnails, link);
  EXPECT_EQ(DownloadSession().SearchLinkList, std::vector<std::string>{"AB\t\thttp://x/cat.jpg"});
  ResetDownloadSession();
}

// The percent signs are themselves encoded, so one decoding is not enough: "a%255c..%255cb.jpg"
// becomes "a%5c..%5cb.jpg", then "a\..\b.jpg", of which "b.jpg" is left.
TEST(SearchPictureNameTest, DecodedNamesNeverLeaveTheirFolder) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://x/p/cat.jpg", "cat.jpg"},
      {"http://x/p/img%2520x.jpg", "img x.jpg"},
      // Decoded twice: "../evil.jpg", of which only the last part counts.
      {"http://x/%252e%252e%252fevil.jpg", "evil.jpg"},
      {"http://x/a%255c..%255cb.jpg", "b.jpg"},
      {"http://x/bad%2500name.jpg", "badname.jpg"},
      {"http://x/%252e%252e", std::nullopt},
      {"http://x/.", std::nullopt},
      {"http://x/", std::nullopt},
      {"http://x/%252e%252e%252f", std::nullopt},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(SearchPictureName(url), name) << url;
}

// Lowers byte by byte, which matches the tested code's wide lowering for ASCII paths only.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The session is reset before and after each test, so names given out in one cannot make another
// skip a number. folder_ ends in a separator, since the tests append file names to it directly.
class SearchNamesTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ResetDownloadSession();
    folder_ = Path("f") + "/";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    ResetDownloadSession();
    TempFolderTest::TearDown();
  }
  std::string folder_;
};

TEST_F(SearchNamesTest, NumberedFreeNameSkipsFilesAndNamesGivenOut) {
  WriteFile("f/cat1.jpg", "x");
  // The list holds names in lower case, as the headers handler adds them.
  DownloadSession().RunFileNameList = {Lower(folder_ + "cat2.jpg")};
  // cat1.jpg is on disk and cat2.jpg is in the list, so 3 is the first free number. The plain
  // cat.jpg is free but is not offered: numbering starts at 1.
  EXPECT_EQ(NumberedFreeName(folder_ + "cat.jpg"), folder_ + "cat3.jpg");
  EXPECT_EQ(NumberedFreeName(folder_ + "readme"), folder_ + "readme1");
  // Names given out are compared in lower case.
  DownloadSession().RunFileNameList = {Lower(folder_ + "dog1.png")};
  // "Dog1.PNG" in lower case equals the listed name and is skipped, while the result keeps the
  // letter case it was given.
  EXPECT_EQ(NumberedFreeName(folder_ + "Dog.PNG"), folder_ + "Dog2.PNG");
}

// The first record keeps cat.jpg though no such file is written; the second is numbered because
// the list alone knows that name. The third passes over cat1.jpg from the list and cat2.jpg from
// the disk.
TEST_F(SearchNamesTest, ThumbnailsOfOneNameGetNumberedNames) {
  DownloadSession().ProjectMode = kThumbnailSearchProject;
  engine::TGetRec first, second, third;
  for (engine::TGetRec* record : {&first, &second, &third}) {
    record->URL = "http://h/images?q=tbn:ID:http://x/cat.jpg";
    record->Path = folder_;
    record->FName = folder_ + "cat.jpg";
  }
  ImageSearchHeaders(first);
  ImageSearchHeaders(second);
  WriteFile("f/cat2.jpg", "earlier");
  ImageSearchHeaders(third);
  EXPECT_EQ(first.FName, folder_ + "cat.jpg");
  EXPECT_EQ(second.FName, folder_ + "cat1.jpg");
  EXPECT_EQ(third.FName, folder_ + "cat3.jpg");
  // The thumbnail search keeps the thumbnails' own URLs.
  EXPECT_EQ(third.URL, "http://h/images?q=tbn:ID:http://x/cat.jpg");
}

// The record starts with the name "images", which must be dropped for one made from the picture's
// URL. The last case decodes to "..", gives no usable name and falls back to the folder's first
// free number, "1".
TEST_F(SearchNamesTest, AFullSizeSearchFetchesTheThumbnailsPictureUnderItsOwnName) {
  DownloadSession().ProjectMode = kFullSizeSearchProject;
  const std::pair<const char*, std::string> cases[] = {
      {"http://h/images?q=tbn:ID1:http://x/p/lion.jpg", "lion.jpg"},
      {"http://h/images?q=tbn:ID2:http://x/%252e%252e%252fevil.jpg", "evil.jpg"},
      {"http://h/images?q=tbn:ID3:http://x/%252e%252e", "1"},
  };
  for (const auto& [url, name] : cases) {
    engine::TGetRec record;
    record.URL = url;
    record.Path = folder_;
    record.FName = folder_ + "images";
    ImageSearchHeaders(record);
    // The first ":http" is the colon after the thumbnail id, so the expected URL starts just
    // behind it.
    EXPECT_EQ(record.URL, std::string(url).substr(std::string(url).find(":http") + 1)) << url;
    EXPECT_EQ(record.FName, folder_ + name) << url;
  }
}

// The file exists and the URL holds a thumbnail pattern, so either branch of the handler would
// change the record if the mode did not stop it first.
TEST_F(SearchNamesTest, OrdinaryProjectsKeepTheirNames) {
  DownloadSession().ProjectMode = kOrdinaryProject;
  WriteFile("f/cat.jpg", "x");
  engine::TGetRec record;
  record.URL = "http://h/images?q=tbn:ID:http://x/cat.jpg";
  record.Path = folder_;
  record.FName = folder_ + "cat.jpg";
  ImageSearchHeaders(record);
  EXPECT_EQ(record.FName, folder_ + "cat.jpg");
  EXPECT_EQ(record.URL, "http://h/images?q=tbn:ID:http://x/cat.jpg");
  EXPECT_TRUE(DownloadSession().RunFileNameList.empty());
}

}  // namespace
}  // namespace vt::ui
