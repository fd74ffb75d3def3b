/*
 * Runs parameter and option values through ScanParamValue and checks the links found, the page
 * text written back and the state left behind. The test lines mark the value with brackets, which
 * SplitValueLine turns into plain text and bounds. Run scans that text under the chosen tag entry
 * and returns links and page together. The fixture's state_ and rec_ are read after a run, to see
 * that flags are restored and to compare link levels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/links/doc_parse_state.h"
#include "engine/links/link_probe.h"
#include "engine/scripts/script_links.h"
#include "engine/scripts/script_scan_test_support.h"

namespace vt::engine {
namespace {

using testing::TScanResult;

// Indexes into the state's TagTable. The entry's kind decides the route: flash variables are taken
// only from a parameter, and quotes keep blanks together only for an option.
constexpr int32_t kTagParam = 18;
constexpr int32_t kTagOption = 19;

class ScanParamValueTest : public testing::ScriptScanTest {
 protected:
  // Scans the value marked with "[[" and "]]" in `line` as a value of tag
  // entry `entry`.
  TScanResult Scan(const std::string& line, int32_t entry = kTagParam) {
    const TValueLine value = SplitValueLine(line);
    return Run(value.Text, entry, value.ValueStart, value.ValueEnd,
               [](TDocParseState& state) { ScanParamValue(state); });
  }
};

// "flashvars" starts 18 characters before the value, inside the reach of 35. The search for
// "image=" begins where the "file=" address ended, so the order in the value matters.
TEST_F(ScanParamValueTest, FileAndImageVariablesEndAtTheAmpersand) {
  const TScanResult result = Scan(
      "<param name=\"flashvars\" value=\"[[file=http://site.example/media/v.flv&image=http://site.example/media/p.jpg"
      "&autostart=1]]\">");
  ASSERT_EQ(result.Urls(),
            (std::vector<std::string>{"http://site.example/media/v.flv", "http://site.example/media/p.jpg"}));
  EXPECT_TRUE(result.Links[0].FlashVarUrl);
  EXPECT_FALSE(result.Links[1].FlashVarUrl);
  EXPECT_EQ(result.Page, "<param name=\"flashvars\" value=\"file=../media/v.flv&image=../media/p.jpg&autostart=1\">");
  // The flag is raised only around the hand-over of the "file=" address; left standing, it would
  // mark later links too.
  EXPECT_FALSE(state_->FlashVarUrl);
}

// Both names take the rest of the value as the address, without a cut at "&", and only
// "videopath=" marks its link as a flash variable.
TEST_F(ScanParamValueTest, VideoVariables) {
  const TScanResult url = Scan("<param name=\"flashvars\" value=\"[[videourl=http://site.example/v/a.flv]]\">");
  ASSERT_EQ(url.Urls(), std::vector<std::string>{"http://site.example/v/a.flv"});
  EXPECT_FALSE(url.Links[0].FlashVarUrl);
  const TScanResult path = Scan("<param name=\"flashvars\" value=\"[[videopath=http://site.example/v/b.flv]]\">");
  ASSERT_EQ(path.Urls(), std::vector<std::string>{"http://site.example/v/b.flv"});
  EXPECT_TRUE(path.Links[0].FlashVarUrl);
}

TEST_F(ScanParamValueTest, Segments) {
  struct Case {
    const char* name;
    const char* line;
    int32_t entry;
    std::vector<std::string> urls;
    // Null leaves the saved page unchecked.
    const char* saved;
  } cases[] = {
      {"quoted option value with blanks",
       "<option value=\"[[my pics/a b.htm]]\">",
       kTagOption,
       {"http://site.example/dir/my pics/a b.htm"},
       nullptr},
      {"unquoted option value",
       "<option value=[[a.htm b.htm]]>",
       kTagOption,
       {"http://site.example/dir/a.htm", "http://site.example/dir/b.htm"},
       "<option value=a.htm b.htm>"},
      {"decimal number",
       "<param name=\"speed\" value=\"[[1.5]]\">",
       kTagParam,
       {},
       "<param name=\"speed\" value=\"1.5\">"},
      {"exponent", "<param name=\"shift\" value=[[-2e3]]>", kTagParam, {}, "<param name=\"shift\" value=-2e3>"},
      {"domain",
       "<param name=\"site\" value=\"[[www.example.com]]\">",
       kTagParam,
       {},
       "<param name=\"site\" value=\"www.example.com\">"},
      {"domain with a scheme",
       "<param name=\"site\" value=\"[[http://www.example.com/]]\">",
       kTagParam,
       {"http://www.example.com/"},
       nullptr},
      {"domain with a query",
       "<param name=\"q\" value=\"[[find.com?x=1&y=2]]\">",
       kTagParam,
       {"http://site.example/dir/find.com?x=1&y=2"},
       nullptr},
      {"word",
       "<param name=\"mode\" value=\"[[transparent]]\">",
       kTagParam,
       {},
       "<param name=\"mode\" value=\"transparent\">"},
      {"list with bars",
       "<param name=\"list\" value=\"[[a.gif|b.gif]]\">",
       kTagParam,
       {"http://site.example/dir/a.gif", "http://site.example/dir/b.gif"},
       "<param name=\"list\" value=\"a.gif|b.gif\">"},
  };
  for (const Case& c : cases) {
    const TScanResult result = Scan(c.line, c.entry);
    EXPECT_EQ(result.Urls(), c.urls) << c.name;
    if (c.saved != nullptr) {
      EXPECT_EQ(result.Page, c.saved) << c.name;
    }
  }
}

TEST_F(ScanParamValueTest, PageNamesInAListCountOneLevelDeeper) {
  const TScanResult result = Scan("<param name=\"pages\" value=\"[[a.htm,b.htm,c.gif]]\">");
  ASSERT_EQ(result.Urls(), (std::vector<std::string>{"http://site.example/dir/a.htm", "http://site.example/dir/b.htm",
                                                     "http://site.example/dir/c.gif"}));
  // An "htm" ending turns LevelStep on for that segment alone, giving one less than the page's
  // Lev; "gif" keeps the page's own.
  EXPECT_EQ(result.Links[0].Lev, rec_.Lev - 1);
  EXPECT_EQ(result.Links[1].Lev, rec_.Lev - 1);
  EXPECT_EQ(result.Links[2].Lev, rec_.Lev);
  EXPECT_EQ(result.Page, "<param name=\"pages\" value=\"a.htm,b.htm,c.gif\">");
  EXPECT_FALSE(state_->TagTable[kTagParam].LevelStep);
}

TEST_F(ScanParamValueTest, CodeBaseJoinsTheLastClass) {
  const std::string line = "<param name=\"codebase\" value=\"[[/applets/]]\">";
  const TValueLine value = SplitValueLine(line);
  const TScanResult result = Run(value.Text, kTagParam, value.ValueStart, value.ValueEnd, [](TDocParseState& state) {
    state.LastClassLink = "Menu.class";
    ScanParamValue(state);
  });
  // The joined class link is added before the folder itself is scanned, so it comes first and the
  // total is left open.
  ASSERT_FALSE(result.Links.empty());
  EXPECT_EQ(result.Links[0].Url, "http://site.example/applets/Menu.class");
  EXPECT_TRUE(state_->LastClassLink.empty());
}

TEST_F(ScanParamValueTest, OptionWithoutValueHandsOverItsText) {
  const std::string text = "<option>pics/a.gif</option>";
  // Bounds 0 and 8 cover just "<option>", which selects the whole-tag route: the value then runs
  // from 8 to the next "<".
  const TScanResult result = Run(text, kTagOption, 0, 8, [](TDocParseState& state) { ScanParamValue(state); });
  EXPECT_EQ(result.Urls(), std::vector<std::string>{"http://site.example/dir/pics/a.gif"});
  EXPECT_EQ(result.Page, text);
}

}  // namespace
}  // namespace vt::engine
