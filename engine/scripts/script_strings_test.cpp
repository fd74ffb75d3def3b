#include "engine/scripts/script_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/links/doc_parse_state.h"
#include "engine/scripts/script_links.h"
#include "engine/scripts/script_scan_test_support.h"

namespace vt::engine {
namespace {

using testing::TScanResult;

class ScanScriptStringsTest : public testing::ScriptScanTest {
 protected:
  // Scans `text` as one script block starting at `blockStart`.
  TScanResult Scan(const std::string& text, size_t blockStart = 0, bool siteForce = false,
                   size_t scriptTagEnd = kNoPos) {
    return Run(text, kTagScript, blockStart, kNoPos,
               [&](TDocParseState& state) { ScanScriptStrings(state, siteForce, blockStart, scriptTagEnd); });
  }
};

TEST_F(ScanScriptStringsTest, CasesWithTheBytesSaved) {
  struct Case {
    const char* name;
    std::string block;
    std::string saved;
    std::vector<std::string> urls;
  } cases[] = {
      {"packed script",
       "eval(function(p,a,c,k,e,d){return 'images/pic.gif'})",
       "eval(function(p,a,c,k,e,d){return 'images/pic.gif'})",
       {}},
      {"relative file name",
       "var a='images/pic.gif';",
       "var a='images/pic.gif';",
       {"http://site.example/dir/images/pic.gif"}},
      {"long extension", "var a='images/pic.gifpicture';", "var a='images/pic.gifpicture';", {}},
      {"quoted number", "var v='1.5';", "var v='1.5';", {}},
      {"document.domain", "document.domain = \"example.com\";", "document.domain = \"127.0.0.1\";", {}},
      {"frame redirect",
       "<script fp_generated=\"true\">\r\nredirecttoframe(\"http://site.example/dir/f.htm\");",
       "<script fp_generated=\"true\">\r\n//redirecttoframe(\"f.htm\");",
       {"http://site.example/dir/f.htm"}},
      {"absolute address",
       "w.location=\"http://other.example/a/b.htm\";",
       "w.location=\"../../other.example/a/b.htm\";",
       {"http://other.example/a/b.htm"}},
      {"script code", "var s='window.open';", "var s='window.open';", {}},
      {"page with a query",
       "go('show.php?id=3&x=4');",
       "go('show.php@id=3&x=4');",
       {"http://site.example/dir/show.php?id=3&x=4"}},
  };
  for (const Case& c : cases) {
    const TScanResult result = Scan(c.block);
    EXPECT_EQ(result.Page, c.saved) << c.name;
    EXPECT_EQ(result.Urls(), c.urls) << c.name;
  }
}

TEST_F(ScanScriptStringsTest, StringAfterHrefIsGuessedAPage) {
  const TScanResult result = Scan("x.innerHTML='<a href=\"next.htm\">next</a>';");
  ASSERT_EQ(result.Urls(), std::vector<std::string>{"http://site.example/dir/next.htm"});
  EXPECT_TRUE(result.Links[0].ScriptPageGuess);
  const TScanResult plain = Scan("var a='images/pic.gif';");
  ASSERT_EQ(plain.Links.size(), 1u);
  EXPECT_FALSE(plain.Links[0].ScriptPageGuess);
}

TEST_F(ScanScriptStringsTest, LookBehindStopsAtTheBlockStart) {
  // The same string after "awmlibrarypath=": a menu script's library folder,
  // not a link, when the name stands in the block; the text before the
  // block is never read.
  const std::string text = "awmlibrarypath=\"'menu/pic.gif';";
  EXPECT_TRUE(Scan(text, 0).Links.empty());
  const TScanResult inBlock = Scan(text, 16);
  EXPECT_EQ(inBlock.Urls(), std::vector<std::string>{"http://site.example/dir/menu/pic.gif"});
  EXPECT_EQ(inBlock.Page, text);
}

TEST_F(ScanScriptStringsTest, TrickyInputsEndTheScan) {
  // Openers that lead back before the cursor, values without an end,
  // skips and escapes: each scan must end and leave the text as it was.
  for (const std::string& text :
       {std::string("p://x'"), std::string("http://"), std::string("a:'b:'c::d"), std::string("'\\'\\''\\'"),
        std::string("\"?\n\"?\r"), std::string("||:|| : '"), std::string("src=href=src="),
        std::string(":http://a.b/'c.gif':"), std::string("&quot;&quot;a.gif&quot;"), std::string(1, '\'')}) {
    const TScanResult result = Scan(text);
    EXPECT_EQ(result.Page, text) << text;
  }
}

TEST_F(ScanScriptStringsTest, ScriptFileIsTrueOnlyBeforeTheScriptTagEnd) {
  // A "src=" value inside the opening tag is the block's script file.
  const std::string text = "<script src=\"lib/menu.js\">var a='images/pic.gif';";
  const TScanResult result = Scan(text, 0, false, text.find('>') + 1);
  EXPECT_EQ(result.Urls(), (std::vector<std::string>{"http://site.example/dir/lib/menu.js",
                                                     "http://site.example/dir/images/pic.gif"}));
  EXPECT_EQ(result.Page, text);
}

TEST_F(ScanScriptStringsTest, SiteForceTakesEveryString) {
  EXPECT_TRUE(Scan("var a='gallery';").Links.empty());
  EXPECT_EQ(Scan("var a='gallery';", 0, true).Urls(), std::vector<std::string>{"http://site.example/dir/gallery"});
}

TEST_F(ScanScriptStringsTest, NotLinkStrings) {
  struct Case {
    const char* text;
    size_t s;
    bool notLink;
  } cases[] = {
      {"'window.open'", 1, true}, {"'this.src'", 1, true},    {"')'", 1, true},
      {"'a===b'", 1, true},       {"'event.js'", 1, false},   {"'event.x'", 1, true},
      {"x+\"/\"", 3, true},       {"'pics/a.gif'", 1, false}, {"'http://stats.analytics.invalid/t'", 1, true},
      {"'/^a'", 1, true},         {"'?this.x'", 1, true},     {"'function(){}'", 1, true},
  };
  for (const Case& c : cases) {
    TDocParseState state;
    state.SetText(c.text);
    EXPECT_EQ(IsNotLinkString(state, 0, c.s, state.LowText.size() - 1), c.notLink) << c.text;
  }
}

TEST_F(ScanScriptStringsTest, PlusBeforeAndShortExtBeforeStayInTheBlock) {
  TDocParseState state;
  state.SetText("a + '/x' b.c,d");
  EXPECT_TRUE(PlusBefore(state, 0, 4, '+'));
  EXPECT_FALSE(PlusBefore(state, 3, 4, '+'));  // the "+" lies before the block
  EXPECT_FALSE(PlusBefore(state, 0, 0, '+'));
  EXPECT_TRUE(ShortExtBefore(state, 0, 12));    // ".c" before ","
  EXPECT_FALSE(ShortExtBefore(state, 11, 12));  // the "." lies before the block
  EXPECT_FALSE(ShortExtBefore(state, 0, 9));    // a blank comes first
  EXPECT_FALSE(ShortExtBefore(state, 0, 0));
}

}  // namespace
}  // namespace vt::engine
