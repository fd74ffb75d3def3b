/*
 * Each test feeds one document text, with a file name and a content type, through the fixture's
 * Run and compares the records collected with the URLs expected. Playlists and reference files
 * share one table, since they differ only in text and name. The metalink test compares whole
 * entries, so that a mirror counts only as an alternative of the right record. The station file
 * tests also look at the text Run returns, because such a file gets an extra line naming the
 * address found.
 */
#include "engine/formats/playlists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/formats/format_fixtures.h"
#include "engine/formats/format_test_support.h"

namespace vt::engine {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class PlaylistsTest : public testing::FormatTest {
 protected:
  // The records queued, each with its alternative URLs.
  struct TEntry {
    std::string url;
    std::vector<std::string> alternatives;
    // Equality over both members makes a wrong alternative fail the comparison just as a wrong URL
    // does.
    bool operator==(const TEntry&) const = default;
  };
  // Copies the records in the order collected, so the matcher checks order as well as content.
  std::vector<TEntry> Entries() const {
    std::vector<TEntry> entries;
    for (const auto& r : collector_->Found) entries.push_back({r->URL, r->AltURLs});
    return entries;
  }
};

struct TPlaylistCase {
  const char* what;
  const char* name;
  std::string text;
  std::vector<std::string> urls;          // URLs queued, in order
  std::vector<std::string> alternatives;  // the first one's alternatives
};

// Every case runs under the same content type, the .asx ones too, so the differences come from the
// name and the text.
TEST_F(PlaylistsTest, PlaylistsAndReferenceFiles) {
  const TPlaylistCase cases[] = {
      {"reference file: one mms record with its alternative",
       "clip.asx",
       "[Reference]\r\nRef1=http://site.example/dir/a.asf\r\nRef2=http://site.example/dir/b.asf\r\n",
       {"mms://site.example/dir/a.asf"},
       {"mms://site.example/dir/b.asf"}},
      {"--stop-- collects alternatives without the mms turn",
       "clip.ram",
       "http://site.example/dir/a.rm\n--stop--\nhttp://site.example/dir/b.rm\n",
       {"http://site.example/dir/a.rm"},
       {"http://site.example/dir/b.rm"}},
      {"duplicate alternatives kept once, sorted",
       "clip.ram",
       "rtsp://site.example/dir/a.rm\n--stop--\nrtsp://site.example/dir/c.rm\nrtsp://site.example/dir/b.rm\n"
       "rtsp://site.example/dir/c.rm\nrtsp://site.example/dir/a.rm\n",
       {"rtsp://site.example/dir/a.rm"},
       {"rtsp://site.example/dir/b.rm", "rtsp://site.example/dir/c.rm"}},
      {"plain list: every URL its own record",
       "clip.ram",
       "http://site.example/dir/a.rm\nhttp://site.example/dir/b.rm\n",
       {"http://site.example/dir/a.rm", "http://site.example/dir/b.rm"},
       {}},
      {"quoted URL ends at the quote",
       "clip.asx",
       "<ref href=\"http://site.example/dir/q.wmv\" /> x=http://site.example/dir/r.wmv y\n",
       {"http://site.example/dir/q.wmv", "http://site.example/dir/r.wmv"},
       {}},
      {"ref1= fallback", "clip.asx", "[Reference]\nRef1=local.asf\n", {"mms://site.example/dir/local.asf"}, {}},
      {"nothing to find", "clip.ram", "no address here\n", {}, {}},
  };
  for (const TPlaylistCase& c : cases) {
    Run(c.text, c.name, "audio/x-pn-realaudio");
    // An assertion that stops the test, because the next check reads Found[0], which may not exist
    // after a mismatch. The match is exact, so records left from an earlier case would fail the
    // next one.
    ASSERT_THAT(FoundUrls(), ElementsAreArray(c.urls)) << c.what;
    if (!c.urls.empty()) {
      EXPECT_THAT(collector_->Found[0]->AltURLs, ElementsAreArray(c.alternatives)) << c.what;
    }
  }
}

// Of the four addresses one record remains: the untyped one is dropped, the repeated f.iso adds
// nothing, and the mirror becomes an alternative although its type is ftp and its address http.
TEST_F(PlaylistsTest, MetalinkTakesTypedUrlsOnly) {
  Run("<metalink><files><file name=\"f.iso\"><resources>"
      "<url type=\"http\">http://site.example/dir/f.iso</url>"
      "<url>http://site.example/dir/untyped.iso</url>"
      "<url type=\"ftp\" location=\"de\">http://site.example/dir/mirror.iso</url>"
      "<url type=\"http\">http://site.example/dir/f.iso</url>"
      "</resources></file></files></metalink>",
      "f.metalink", "application/metalink+xml");
  EXPECT_THAT(Entries(),
              ElementsAreArray({TEntry{"http://site.example/dir/f.iso", {"http://site.example/dir/mirror.iso"}}}));
}

using testing::StationRun;

TEST_F(PlaylistsTest, StationFileAnnouncesTheDecodedAddress) {
  const std::string text =
      "[Address]\r\nUnicast URL=" + StationRun("mms://site.example/live") + "\r\n[Formats]\r\nFormat1=x\r\n";
  const std::string page = Run(text, "live.nsc", "application/octet-stream");
  EXPECT_THAT(FoundUrls(), ElementsAreArray(std::vector<std::string>{"mms://site.example/live"}));
  // The input already ends in a line break and the added part starts with one, so an empty line
  // stands before "Original URL=".
  EXPECT_EQ(page, text + "\r\nOriginal URL=mms://site.example/live\r\n");
}

TEST_F(PlaylistsTest, StationFileRunsThatYieldNothing) {
  // This value yields no address, so nothing is queued and the text comes back without an added
  // line.
  const std::string shortRun = "[Address]\r\nUnicast URL=q7Zq7\r\n";
  const std::string page = Run(shortRun, "live.nsc", "application/octet-stream");
  EXPECT_THAT(FoundUrls(), IsEmpty());
  EXPECT_EQ(page, shortRun);
  // Three address lines, of which the middle one yields nothing. Both good addresses are queued in
  // file order, while the returned text is checked for the later one, "two".
  const std::string lastWins = "[Address]\r\nUnicast URL=" + StationRun("mms://site.example/one") +
                               "\r\nUnicast URL=q7Z!\r\nUnicast URL=" + StationRun("mms://site.example/two") + "\r\n";
  EXPECT_THAT(Run(lastWins, "live.nsc", "application/octet-stream"),
              HasSubstr("Original URL=mms://site.example/two\r\n"));
  EXPECT_THAT(FoundUrls(),
              ElementsAreArray(std::vector<std::string>{"mms://site.example/one", "mms://site.example/two"}));
}

}  // namespace
}  // namespace vt::engine
