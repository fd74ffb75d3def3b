// Image maps, titles, players and the site rules, run through the document
// processor with the page extractors the engine registers.
#include "engine/pages/page_elements.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/admission/site_values.h"
#include "engine/document/document_test_support.h"
#include "engine/links/doc_parse_state.h"
#include "engine/pages/page_extractors.h"
#include "engine/pages/site_rules.h"

namespace vt::engine {
namespace {

using testing::DocumentTest;

// Runs pages through the registered extractors, with a hook that lets a test set up the parse
// state just before the site rules see it.
class PageElementsTest : public DocumentTest {
 protected:
  // The extractors must be installed before the registered hook is fetched, because the wrapper
  // keeps its own copy of that hook. Extractor kinds other than the site rules pass through it
  // unchanged.
  void SetUp() override {
    DocumentTest::SetUp();
    InstallPageExtractors();
    const TExtractorHook registered = RegisteredExtractors();
    onExtractor_ = [this, registered](TExtractor kind, TDocParseState& state, std::string& text) {
      if (kind == TExtractor::kSiteRules && beforeRules_) beforeRules_(state);
      return registered(kind, state, text);
    };
    // A fixed number makes the map name predictable: "VTQV7" in the expected pages.
    MapNumberSource() = [] { return 7; };
  }
  // The number source is shared by the whole process, so it is emptied here; otherwise later tests
  // would go on getting 7.
  void TearDown() override {
    MapNumberSource() = nullptr;
    DocumentTest::TearDown();
  }

  // Empty unless a test sets it. It may refer to a test's local variables as long as they outlive
  // the Process call that runs it.
  std::function<void(TDocParseState&)> beforeRules_;
};

// A width of 60 needs the edges 29, 59 and 89, a height of 30 needs 29 and 59, so the map has
// three columns of two rows. The last column and row reach past the image, since a cell is written
// before its edge is compared with the size.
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
  // The original attributes must follow USEMAP untouched, and the map must stand directly before
  // its image, inside the enclosing link.
  EXPECT_NE(saved.find(map + "<img USEMAP=\"#VTQV7\" src=\"p.gif\" ismap"), std::string::npos) << saved;
  // Every cell reaches found-link processing (whether the project then
  // follows it is admission's matter).
  std::vector<std::string> cells;
  // The enclosing link's own address has no "?", so the filter leaves just the cell links.
  for (const auto* list : {&collector_->Found, &collector_->Refused})
    for (const auto& r : *list)
      if (r->URL.find('?') != std::string::npos) cells.push_back(r->URL);
  // Cells run down a column before moving right, so 15,44 comes ahead of 44,15.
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
  // The width "wide" reads as 0 and stops the expansion silently. The oversized map has 33334
  // cells a side, well over the limit of 10000 in total, and is the one case that must leave a
  // report.
  const TCase cases[] = {
      {"a longer tag name", "<image src=\"p.gif\" ismap width=60 height=30>", true, false},
      {"a client-side map already", "<img src=\"p.gif\" ismap usemap=\"#m\" width=60 height=30>", true, false},
      {"no ismap", "<img src=\"p.gif\" width=60 height=30>", true, false},
      {"a width that is no number", "<img src=\"p.gif\" ismap width=wide height=30>", true, false},
      {"a page not written", "<img src=\"p.gif\" ismap width=60 height=30>", false, false},
      // About 10^9 cells: each would be a line and a found link.
      {"an oversized map", "<img src=\"p.gif\" ismap width=1000000 height=1000000>", true, true},
  };
  // The collector and the reports are shared by the cases and are cleared each time, so that one
  // case's results cannot count for the next.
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

// In the second page the text would start where the title already ends, so OnText is not called
// and the list keeps its single entry.
TEST_F(PageElementsTest, TitleGoesToTheProjectUnlessEmpty) {
  std::vector<std::string> titles;
  project_->OnText = [&](TGetRec&, const std::string& text) { titles.push_back(text); };
  Process("<html><head><title>Harbour Pictures</title></head></html>");
  Process("<html><head><title></title></head></html>");
  EXPECT_EQ(titles, std::vector<std::string>{"Harbour Pictures"});
}

// A state without any text is enough, as the lookup reads just the table and TagIndex. The index 3
// is there to be recognised when nothing matches. Comparing the first 6 characters allows for
// table entries longer than the text searched for.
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
  // The regions are 8 + 600 + 9 = 617 and 8 + 10 + 9 = 27 bytes long; the markup's length lies
  // between them, so the first pass overwrites in place and the second takes the insertion path.
  for (const size_t filler : {size_t{600}, size_t{10}}) {
    SCOPED_TRACE(filler);
    const std::string region = "<script>" + std::string(filler, 'x') + "</script>";
    const std::string page = "<p>before</p>" + region + "<p>after</p>";
    // PlayerEnd is the start of "</script>", not its end: the replacement adds the 9 bytes of the
    // closing tag itself.
    beforeRules_ = [&](TDocParseState& state) {
      state.VideoUrl = "http://site.example/dir/v/clip.flv";
      state.PlayerStart = page.find("<script>");
      state.PlayerEnd = page.find("</script>");
      // The attributes are joined directly to "<OBJECT", so the leading blank has to come with
      // them.
      EmbedVideoPlayer(state, " w");
    };
    const std::string saved = Process(page);
    if (markup.size() <= region.size()) {
      EXPECT_EQ(saved, "<p>before</p>" + markup + std::string(region.size() - markup.size(), ' ') + "<p>after</p>");
    } else {
      // The saved page grows by exactly the markup, with the blanked region still at its full
      // length behind it.
      EXPECT_EQ(saved, "<p>before</p>" + markup + std::string(region.size(), ' ') + "<p>after</p>");
    }
  }
}

TEST_F(PageElementsTest, AnalyticsScriptsBecomeCommentsOnlyWithTheirMarkerNearTheTag) {
  // The marker is mixed case here, while the rule looks for it in the lower-case text.
  const std::string tracker = "<script type=\"text/javascript\">var pageTracker = _gat._getTracker(1);</script>";
  // The opening tag is 31 bytes long, so 70 blanks put the marker at offset 101, just out of the
  // rule's reach.
  const std::string late = "<script type=\"text/javascript\">" + std::string(101 - 31, ' ') +
                           "var pageTracker = _gat._getTracker(2);</script>";
  const std::string saved = Process("<p>" + tracker + tracker + late + "</p>");
  // Both edits keep the length: "!--" covers "scr" in the opening tag and "--" covers "pt" in the
  // closing one, whose ">" then ends the comment.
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
  // An empty result stands for a page that gives no address: the number 0, a number followed by a
  // letter, or a page on another site.
  const TCase cases[] = {
      {prefix + "123", std::string(kNumberedVideoBase) + "0000000/O1NMTQ1TS.flv"},
      {prefix + "0", ""},
      {prefix + "12a", ""},
      {"http://elsewhere.invalid/video/123", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(VideoPageToFlvUrl(c.page, alphabet), c.expected) << c.page;
}

// Both lists are counted because the collector may file the record as found or as refused; what
// matters is that exactly one is made, marked as a media link, and none when video blocks are
// skipped.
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

// The site rules that edit script tags, against the same rules written out
// plainly: each one a search of the whole page in its turn.

constexpr std::string_view kTrackerScript =
    "<script language=\"javascript\" type=\"text/javascript\" src=\"/js/_tracker.js\"></script>";

// The rules one after the other over ScanPos to the end of the scan: the
// first two map-service tags read "<gcript"; then every "<script " tag with
// an analytics marker in its first 100 bytes is commented out up to its first
// "</script>"; then the first tracker tag left reads "<acript".
void PlainScriptTagRules(TDocParseState& state) {
  const size_t end = std::min(state.TextEnd, state.DocLen);
  // Searches the current lower-case text, so every rule sees the edits of the ones before it. A
  // match must lie wholly before the end of the scan. Testing `from` first keeps end - from from
  // wrapping around.
  const auto find = [&](std::string_view what, size_t from) {
    if (from >= end || what.size() > end - from) return kNoPos;
    const size_t at = state.LowText.substr(0, end).find(what, from);
    return at == std::string::npos ? kNoPos : at;
  };
  // This rule has to run first: a tag that reads "<gcript" no longer matches "<script ", which
  // keeps the first two map tags out of the analytics rule.
  size_t tag = find(kMapServiceScriptTag, state.ScanPos);
  for (int n = 0; tag != kNoPos && n < 2; ++n) {
    ReplaceInBothTexts(state, tag + 1, "g");
    tag = find(kMapServiceScriptTag, tag + 1);
  }
  for (tag = find("<script ", state.ScanPos); tag != kNoPos; tag = find("<script ", tag + 1)) {
    // The marker must fit completely into these 100 bytes. After "<script src=a>" and 80 filler
    // bytes it would start at 94, and the 11 bytes of "_gaq.push([" would end at 105, too late.
    const std::string head = state.LowText.substr(tag, std::min<size_t>(100, end - tag));
    if (head.find("var gajshost = ") == std::string::npos &&
        head.find("var pagetracker = _gat.") == std::string::npos && head.find("_gaq.push([") == std::string::npos)
      continue;
    ReplaceInBothTexts(state, tag + 1, "!--");
    // An end tag already turned into "</scri-->" is not found again, so a second analytics tag
    // ahead of it takes the next one. Without any end tag the opening edit stays alone.
    const size_t close = find("</script>", tag);
    if (close != kNoPos) ReplaceInBothTexts(state, close + 6, "--");
  }
  // Runs last because the text searched for includes "</script>": a tracker whose end tag was used
  // up by an analytics comment no longer matches.
  tag = find(kTrackerScript, state.ScanPos);
  if (tag != kNoPos) ReplaceInBothTexts(state, tag + 1, "a");
}

// The part of a page to scan: ScanPos is where searching starts, TextEnd the limit that matches
// may not cross.
struct TWindow {
  size_t ScanPos;
  size_t TextEnd;
};

// Both ways over `page` in the scan window, compared byte by byte.
void ExpectSameEdits(const std::string& page, TWindow window) {
  // Two separate states over the same page, so neither way can see the other's edits.
  TDocParseState plain;
  TDocParseState rules;
  for (TDocParseState* state : {&plain, &rules}) {
    state->SetText(page);
    state->ScanPos = window.ScanPos;
    state->TextEnd = window.TextEnd;
  }
  PlainScriptTagRules(plain);
  ApplySiteRules(rules);
  ASSERT_EQ(rules.OrigText, plain.OrigText)
      << "page: " << page << "\nscan " << window.ScanPos << " to " << window.TextEnd;
  // Later searches use the lower-case text, so an edit missing there would matter even if the
  // original text agreed.
  ASSERT_EQ(rules.LowText, plain.LowText) << page;
}

TEST(SiteRulesTest, ScriptTagEditsAreThoseOfTheRulesTakenOneAfterTheOther) {
  // Drops the 9 bytes of "</script>" from the tracker tag.
  const std::string trackerOpen(kTrackerScript.substr(0, kTrackerScript.size() - 9));
  // Pieces whose edits interact: a map tag (three of them in a row leave the
  // third to the analytics rule), analytics tags in both cases whose closing
  // tag may be the tracker's own, a tracker inside an analytics tag's first
  // 100 bytes, a marker right after a tracker, a tracker left open that a later "</script>" completes, tags
  // without the blank the analytics rule wants, and filler that pushes a
  // marker out of reach.
  const std::vector<std::string> pieces = {
      std::string(kMapServiceScriptTag) + "\">",
      "<script >var gajshost = 1;",
      "<SCRIPT type=x>_GAQ.push([1]);",
      "</script>",
      std::string(kTrackerScript),
      trackerOpen,
      "<script>var pageTracker = _gat.",
      std::string(80, 'x'),
      "<script src=a>",
      "_gaq.push([",
  };
  // Builds every sequence of up to four of the ten pieces: 1 + 10 + 100 + 1000 + 10000 = 11111
  // pages, each compared in four windows.
  std::vector<std::string> pages = {""};
  for (size_t length = 1, first = 0; length <= 4; ++length) {
    // The end is fixed before the loop because the list grows inside it; each round extends just
    // the pages added by the round before.
    const size_t last = pages.size();
    for (size_t i = first; i < last; ++i) {
      for (const std::string& piece : pieces) pages.push_back(pages[i] + piece);
    }
    first = last;
  }
  for (const std::string& page : pages) {
    // The windows cover the whole page, a start that misses a tag at offset 0, an end that cuts
    // into the last piece, and a start in the middle. A page of 3 bytes or fewer gets an end of 0,
    // so nothing is scanned.
    for (const TWindow window : {TWindow{0, kNoPos}, TWindow{1, kNoPos},
                                 TWindow{0, page.size() > 3 ? page.size() - 3 : 0}, TWindow{page.size() / 2, kNoPos}}) {
      ExpectSameEdits(page, window);
      // A failed ASSERT leaves just the helper, so the test stops itself here instead of repeating
      // one difference over thousands of pages.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(SiteRulesTest, ScriptTagEditsLeaveTheRestOfThePageAlone) {
  // Hand-written pages with what each should read after the rules.
  const std::string map(kMapServiceScriptTag);
  std::string mapEdited = map;
  mapEdited[1] = 'g';
  std::string trackerEdited(kTrackerScript);
  trackerEdited[1] = 'a';
  struct TCase {
    std::string page;
    std::string expected;
  };
  // The upper-case page keeps its case outside the edited bytes. In the blank-filled page the
  // marker starts at 9 + 100 = 109, beyond the first 100 bytes, so nothing changes. Of two
  // trackers in a row just the first is altered.
  const TCase cases[] = {
      {"<p>" + map + map + map + "</p>", "<p>" + mapEdited + mapEdited + map + "</p>"},
      {"<SCRIPT language=js>var pageTracker = _gat.x</SCRIPT><p>",
       "<!--IPT language=js>var pageTracker = _gat.x</SCRI--><p>"},
      {"<script >" + std::string(100, ' ') + "_gaq.push([1])</script>",
       "<script >" + std::string(100, ' ') + "_gaq.push([1])</script>"},
      {std::string(kTrackerScript) + std::string(kTrackerScript), trackerEdited + std::string(kTrackerScript)},
      // The analytics comment ends at the tracker's own end tag: no tracker
      // is left whole.
      {"<script >_gaq.push([" + std::string(kTrackerScript),
       "<!--ipt >_gaq.push([" + std::string(kTrackerScript.substr(0, kTrackerScript.size() - 3)) + "-->"},
  };
  for (const TCase& c : cases) {
    TDocParseState state;
    state.SetText(c.page);
    ApplySiteRules(state);
    EXPECT_EQ(state.OrigText, c.expected) << c.page;
  }
}

}  // namespace
}  // namespace vt::engine
