// Image maps, titles, players and the site rules, run through the document
// processor with the page extractors the engine registers.
#include "engine/pages/page_elements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/admission/site_values.h"
#include "engine/document/document_test_support.h"
#include "engine/pages/page_extractors.h"
#include "engine/pages/site_rules.h"

namespace vt::engine {
namespace {

using testing::DocumentTest;

class PageElementsTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    InstallPageExtractors();
    const TExtractorHook registered = RegisteredExtractors();
    onExtractor_ = [this, registered](TExtractor kind, TDocParseState& state, std::string& text) {
      if (kind == TExtractor::kSiteRules && beforeRules_) beforeRules_(state);
      return registered(kind, state, text);
    };
    MapNumberSource() = [] { return 7; };
  }
  void TearDown() override {
    MapNumberSource() = nullptr;
    DocumentTest::TearDown();
  }

  std::function<void(TDocParseState&)> beforeRules_;
};

TEST_F(PageElementsTest, ServerSideMapBecomesAMapWhoseCellsAreLinks) {
  project_->ExploreSSMaps = true;
  const std::string page = "<a href=\"http://site.example/cgi/map\"><img src=\"p.gif\" ismap width=60 height=30></a>";
  const std::string saved = Process(page);
  const std::string map =
      "<MAP NAME=\"VTQV7\">\r\n"
      "<AREA SHAPE=\"RECT\" COORDS=\"0,0,29,29\" HREF=\"../cgi/map@15,15\">\r\n"
      "<AREA SHAPE=\"RECT\" COORDS=\"0,29,29,59\" HREF=\"../cgi/map@15,44\">\r\n"
      "<AREA SHAPE=\"RECT\" COORDS=\"29,0,59,29\" HREF=\"../cgi/map@44,15\">\r\n"
      "<AREA SHAPE=\"RECT\" COORDS=\"29,29,59,59\" HREF=\"../cgi/map@44,44\">\r\n"
      "<AREA SHAPE=\"RECT\" COORDS=\"59,0,89,29\" HREF=\"../cgi/map@74,15\">\r\n"
      "<AREA SHAPE=\"RECT\" COORDS=\"59,29,89,59\" HREF=\"../cgi/map@74,44\">\r\n"
      "</MAP>";
  EXPECT_NE(saved.find(map + "<img USEMAP=\"#VTQV7\" src=\"p.gif\" ismap"), std::string::npos) << saved;
  // Every cell reaches found-link processing (whether the project then
  // follows it is admission's matter).
  std::vector<std::string> cells;
  for (const auto* list : {&collector_->Found, &collector_->Refused})
    for (const auto& r : *list)
      if (r->URL.find('?') != std::string::npos) cells.push_back(r->URL);
  const std::vector<std::string> expected = {"http://site.example/cgi/map?15,15", "http://site.example/cgi/map?15,44",
                                             "http://site.example/cgi/map?44,15", "http://site.example/cgi/map?44,44",
                                             "http://site.example/cgi/map?74,15", "http://site.example/cgi/map?74,44"};
  EXPECT_EQ(cells, expected);
}

TEST_F(PageElementsTest, ImagesThatAreNotServerSideMapsAreLeftAlone) {
  project_->ExploreSSMaps = true;
  struct TCase {
    const char* what;
    std::string image;
    bool writable;
    bool reported;
  };
  const TCase cases[] = {
      {"a longer tag name", "<image src=\"p.gif\" ismap width=60 height=30>", true, false},
      {"a client-side map already", "<img src=\"p.gif\" ismap usemap=\"#m\" width=60 height=30>", true, false},
      {"no ismap", "<img src=\"p.gif\" width=60 height=30>", true, false},
      {"a width that is no number", "<img src=\"p.gif\" ismap width=wide height=30>", true, false},
      {"a page not written", "<img src=\"p.gif\" ismap width=60 height=30>", false, false},
      // About 10^9 cells: each would be a line and a found link.
      {"an oversized map", "<img src=\"p.gif\" ismap width=1000000 height=1000000>", true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    writable_ = c.writable;
    collector_->Found.clear();
    collector_->Refused.clear();
    reports_.clear();
    const std::string saved = Process("<a href=\"http://site.example/cgi/map\">" + c.image + "</a>");
    EXPECT_EQ(saved.find("<MAP"), std::string::npos) << saved;
    for (const auto* list : {&collector_->Found, &collector_->Refused})
      for (const auto& r : *list) EXPECT_EQ(r->URL.find('?'), std::string::npos) << r->URL;
    EXPECT_EQ(!reports_.empty(), c.reported);
  }
}

TEST_F(PageElementsTest, TitleGoesToTheProjectUnlessEmpty) {
  std::vector<std::string> titles;
  project_->OnText = [&](TGetRec&, const std::string& text) { titles.push_back(text); };
  Process("<html><head><title>Harbour Pictures</title></head></html>");
  Process("<html><head><title></title></head></html>");
  EXPECT_EQ(titles, std::vector<std::string>{"Harbour Pictures"});
}

TEST_F(PageElementsTest, TagIndexOfFindsTheFirstEntryByItsText) {
  TDocParseState state;
  state.TagIndex = 3;
  EXPECT_EQ(StaticTagTable()[static_cast<size_t>(TagIndexOf(state, "<audio"))].Tag.substr(0, 6), "<audio");
  EXPECT_EQ(TagIndexOf(state, "<nosuchtag"), 3);
}

TEST_F(PageElementsTest, PlayerRegionIsReplacedAndNeverOverwritesTheTextAfterIt) {
  const std::string markup =
      "<OBJECT w>\r\n<PARAM name=\"movie\" value=\"QuorvaneFLVPlayer.swf\"></PARAM><PARAM name=\"FlashVars\" "
      "value=\"fn=v/clip.flv&flvskin=QuorvaneFLVSkin.swf\" /><EMBED src=\"QuorvaneFLVPlayer.swf\"  w"
      "type=\"application/x-shockwave-flash\" FlashVars=\"fn=v/clip.flv&flvskin=QuorvaneFLVSkin.swf\"></EMBED>"
      "</OBJECT>";
  for (const size_t filler : {size_t{600}, size_t{10}}) {
    SCOPED_TRACE(filler);
    const std::string region = "<script>" + std::string(filler, 'x') + "</script>";
    const std::string page = "<p>before</p>" + region + "<p>after</p>";
    beforeRules_ = [&](TDocParseState& state) {
      state.VideoUrl = "http://site.example/dir/v/clip.flv";
      state.PlayerStart = page.find("<script>");
      state.PlayerEnd = page.find("</script>");
      EmbedVideoPlayer(state, " w");
    };
    const std::string saved = Process(page);
    if (markup.size() <= region.size()) {
      EXPECT_EQ(saved, "<p>before</p>" + markup + std::string(region.size() - markup.size(), ' ') + "<p>after</p>");
    } else {
      EXPECT_EQ(saved, "<p>before</p>" + markup + std::string(region.size(), ' ') + "<p>after</p>");
    }
  }
}

TEST_F(PageElementsTest, AnalyticsScriptsBecomeCommentsOnlyWithTheirMarkerNearTheTag) {
  const std::string tracker = "<script type=\"text/javascript\">var pageTracker = _gat._getTracker(1);</script>";
  const std::string late = "<script type=\"text/javascript\">" + std::string(101 - 31, ' ') +
                           "var pageTracker = _gat._getTracker(2);</script>";
  const std::string saved = Process("<p>" + tracker + tracker + late + "</p>");
  const std::string commented = "<!--ipt type=\"text/javascript\">var pageTracker = _gat._getTracker(1);</scri-->";
  EXPECT_EQ(saved, "<p>" + commented + commented + late + "</p>");
}

TEST_F(PageElementsTest, NumberedVideoPagesGiveTheirFileAddress) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string prefix(kNumberedVideoPrefixes[0]);
  struct TCase {
    std::string page;
    std::string expected;
  };
  const TCase cases[] = {
      {prefix + "123", std::string(kNumberedVideoBase) + "0000000/O1NMTQ1TS.flv"},
      {prefix + "0", ""},
      {prefix + "12a", ""},
      {"http://elsewhere.invalid/video/123", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(VideoPageToFlvUrl(c.page, alphabet), c.expected) << c.page;
}

TEST_F(PageElementsTest, VideoPagesGiveAVideoRecordUnlessTheProjectSkipsVideoBlocks) {
  rec_->URL = std::string(kNumberedVideoPrefixes[0]) + "123";
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    project_->SkipVideoBlocks = skip;
    collector_->Found.clear();
    collector_->Refused.clear();
    Process("<p>a video</p>");
    size_t videos = 0;
    for (const auto* list : {&collector_->Found, &collector_->Refused}) {
      for (const auto& found : *list) {
        if (!found->URL.ends_with(".flv")) continue;
        ++videos;
        EXPECT_TRUE(found->MediaLink);
      }
    }
    EXPECT_EQ(videos, skip ? 0u : 1u);
  }
}

}  // namespace
}  // namespace vt::engine
