#include "engine/scripts/script_strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/admission/site_values.h"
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

// The decision whether a script string may be a link, taken by the compiled
// rules, against the rules written out one by one as plain comparisons (the
// form they were first written in): the same decision for every candidate
// string of real scripts and of a text built from the rules' own marks.

using TPos = std::ptrdiff_t;

// The text as the rules read it: bytes before the block or past the text
// read as zero bytes.
struct TPlain {
  const std::string& Text;
  TPos Lo;

  char At(TPos p) const { return p < Lo || p >= static_cast<TPos>(Text.size()) ? '\0' : Text[static_cast<size_t>(p)]; }
  bool Starts(TPos p, std::string_view lit) const {
    if (p < Lo) return false;
    return static_cast<size_t>(p) + lit.size() <= Text.size() &&
           Text.compare(static_cast<size_t>(p), lit.size(), lit) == 0;
  }
  bool Any(TPos p, std::initializer_list<std::string_view> lits) const {
    return std::any_of(lits.begin(), lits.end(), [&](std::string_view lit) { return Starts(p, lit); });
  }
  bool Has(TPos from, TPos to, std::string_view lit) const {
    for (TPos p = std::max(from, Lo); p + static_cast<TPos>(lit.size()) <= std::min(to, static_cast<TPos>(Text.size()));
         ++p)
      if (Starts(p, lit)) return true;
    return false;
  }
  bool In(TPos p, std::string_view set) const {
    const char c = At(p);
    return c != '\0' && set.find(c) != std::string_view::npos;
  }
};

bool PlainNotLink(const TPlain& x, TPos p, TPos end) {
  if (x.Any(p, {"0&&!", "&&!", "(.*\\", "\\/\\/["})) return true;
  if (x.At(p) == '/' && (x.Any(p - 1, {"\"//\"", ":/i,"}) || x.Any(p, {"/\"&&", "/>", "/^", "/webkit|"}) ||
                         x.Starts(p - 3, "+=\"/\"") || x.Starts(p - 2, "+\"/\"")))
    return true;
  if (x.In(p, "),;<=]}")) return true;
  if (x.Any(p, {"?(", "?[", "??", "?<", "?this."}) || x.Has(p, end + 1, "===")) return true;
  if (x.Starts(p, "event.") && !x.Starts(p, "event.js")) return true;
  if (x.Any(p, {"_over.src", "_on.src", "_off.src",    "command:",          "else ",    "function(", "height:",
                "hi.src",    "if(",     "javascript:", "location.",         "mozilla/", "kestrune/", "on.src",
                "off.src",   "o.c++",   "this.",       "text/javascript\"", "window.",  "width:"}))
    return true;
  for (const std::string_view address : kNotLinkScriptAddresses)
    if (x.Starts(p, address)) return true;
  return false;
}

bool PlainAccepted(const TPlain& x, TPos scanPos, TPos w, TPos d) {
  if (!(w - scanPos <= 8 || (!x.Starts(w - 8, "select=") && !x.Starts(w - 7, "match=")))) return false;
  if (PlainNotLink(x, w, d)) return false;
  if (x.Starts(w - 3, "+ '?highlight=") || x.Starts(w - 7, "xmlns=\"") || x.Starts(w - 9, "xmlns:h=\"") ||
      x.Starts(w + 1, ".globaleval(") || x.Starts(w - 1, "|\\\\"))
    return false;
  if ((x.At(w) == '.' || x.At(w) == '@') && x.Any(d - 4, {".com", ".net", "org"})) return false;
  if (x.At(d - 1) == '?' && x.Has(w, d, " ")) return false;
  if (x.At(w) == '/' && x.At(w - 1) == '\'' && (x.At(w - 2) == '+' || x.At(w - 2) == '=') && x.At(w + 1) == '\'' &&
      x.In(w + 2, "+:?"))
    return false;
  if (x.Any(w - 1, {":/input", "\"/\"+\"/\""}) || x.Any(w - 3, {"==\"/\"", "!=\"/\""}) || x.Starts(w - 6, "//xsl:") ||
      x.Any(w - 2, {"':", ":\"/\","}) || x.Any(w - 8, {"mozilla:", "search(\"/\")"}) || x.Starts(d - 10, "/.x-dlg-") ||
      x.Any(d - 2, {"()", "(&", ":/<"}) || x.Any(d - 1, {":\"\"", "):"}) || x.Starts(d - 4, ".lnk||") ||
      x.Starts(d - 5, ".src=") || x.Starts(d - 6, ".type=") || x.At(d) == ':')
    return false;
  if (x.At(d - 1) == '=' && x.In(d - 2, " +=")) return false;
  if (x.Starts(w, "/*") || (x.At(d - 2) == '<' && x.At(d - 1) >= '0' && x.At(d - 1) <= '9') || x.In(d - 1, "(+,?{"))
    return false;
  if (x.Any(d, {"<=", ">="}) || x.Any(d - 6, {"&nbsp;", "((t.dd"}) || x.Starts(d - 11, "this.pm.sfo") ||
      x.Any(d - 5, {".top=", ".left"}) || x.Starts(d - 4, ".top") ||
      x.Any(d - 7, {"mouse.x", "mouse.y", ").style", "(.*)/, "}) || x.Any(d - 8, {"mouse.x ", "mouse.y "}) ||
      x.Starts(w - 16, "awmlibrarypath=") || x.Starts(w - 15, "awmimagespath="))
    return false;
  const bool slash = x.At(w) == '/';
  if (slash && d == w + 1 && (x.Starts(w - 7, "split(") || (x.Any(w - 3, {"+ ", "+="}) && x.In(d + 1, "\n\r;"))))
    return false;
  if (x.Any(w - 2, {"+\"/\"+", "||"}) || x.Any(w - 4, {"of('/", "of(\"/"}) || x.Starts(w - 5, "of (\"/") ||
      x.Any(w - 3, {"+ '/' + ", "/\\'/"}))
    return false;
  if (slash && x.At(w - 1) == '"') {
    for (const std::string_view flags : {"g", "ig", "igm", "i", "im", "gm", "m", "gi"})
      if (x.Starts(w + 1, flags) && x.In(w + 1 + static_cast<TPos>(flags.size()), ",;")) return false;
  }
  if (x.Starts(w, "document.") && !x.Starts(w, "document.css")) return false;
  if (x.In(d - 1, "[]")) return false;
  if (slash && x.At(w - 1) == '>' && x.At(w - 2) == '*') return false;
  return true;
}

// Every rule's mark in a setting where it decides: each after a quote and
// before a closing one, with the bytes the rules look at around them.
const char* const kMarkText =
    "var q='+ '?highlight=x' xmlns=\"a\" xmlns:h=\"b\" 'a.globaleval(x)' '|\\\\x' ':/input' '\"/\"+\"/\"' "
    "a==\"/\" b!=\"/\" //xsl:x ':x' :\"/\", mozilla:'x' search(\"/\") 'a/.x-dlg-b' 'f()' 'f(&' 'a:/<' "
    "'a:\"\"' 'a):' 'b.lnk||' 'c.src=' 'd.type=' 'e':f 'g'<= 'h'>= 'i&nbsp;' '((t.dd' 'this.pm.sfo' "
    "'x.top=' 'x.left' 'x.top' 'mouse.x' 'mouse.y' 'a).style' '(.*)/, ' 'mouse.x ' 'mouse.y ' "
    "awmlibrarypath='/l/' awmimagespath='/i/' +\"/\"+ '||' of('/x') of(\"/y\") of (\"/z\") + '/' + '/\\'/' "
    "'.com' '@x.net' '.org' 'a b?' +'/'+ ='/':x '/'? split('/') + '/'; +='/'\n \"/g,\" \"/igm;\" \"/m,\" "
    "'document.css' 'document.x' 'a[' 'b]' *>/x 'a=' ' =' 'x+=' '<1' select='a.gif' match='b.gif' "
    "'0&&!a' '&&!b' '(.*\\x' '\\/\\/[' \"//\" ':/i,' '/\"&&' '/>' '/^a' '/webkit|' +=\"/\" +\"/\" ')' ';' '<' "
    "'?(' '?[' '?\?' '?<' '?this.' 'a===b' 'event.js' 'event.x' '_over.src' '_on.src' '_off.src' 'command:' "
    "'else x' 'function(' 'height:' 'hi.src' 'if(' 'javascript:' 'location.' 'mozilla/' 'kestrune/' 'on.src' "
    "'off.src' 'o.c++' 'this.' 'text/javascript\"' 'window.' 'width:' 'http://www.search-engine.invalid/' "
    "'http://stats.analytics.invalid/x' 'https://ssl.web-analytics.invalid/tracker.js' 'pics/a.gif' "
    "'/img/b.png' 'page.html?id=3' 'http://a.example/c.jpg'";

std::string ScriptText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares the two over every string [w, d) of `text` with w after a quote,
// an equals sign or a blank and d up to `reach` bytes on, for a few places of
// the block's start and of the copy.
void CompareOver(const std::string& text, TPos reach) {
  TDocParseState state;
  state.SetText(text);
  const std::string& low = state.LowText;
  const TPos size = static_cast<TPos>(low.size());
  for (const TPos blockStart : {TPos{0}, TPos{40}}) {
    const TPlain plain{low, std::min(blockStart, size)};
    for (TPos w = 1; w < size; ++w) {
      if (low[static_cast<size_t>(w - 1)] != '\'' && low[static_cast<size_t>(w - 1)] != '"' &&
          low[static_cast<size_t>(w - 1)] != '=' && low[static_cast<size_t>(w - 1)] != ' ')
        continue;
      for (const TPos scanPos : {w - 12, w}) {
        state.ScanPos = static_cast<size_t>(std::max(scanPos, TPos{0}));
        for (TPos d = w + 1; d <= std::min(size, w + reach); ++d) {
          const bool want = PlainAccepted(plain, static_cast<TPos>(state.ScanPos), w, d);
          ASSERT_EQ(ScriptStringAccepted(state, static_cast<size_t>(blockStart), static_cast<size_t>(w),
                                         static_cast<size_t>(d)),
                    want)
              << "block at " << blockStart << ", copy at " << state.ScanPos << ": \""
              << low.substr(static_cast<size_t>(w), static_cast<size_t>(d - w)) << "\" after \""
              << low.substr(static_cast<size_t>(std::max(TPos{0}, w - 16)),
                            static_cast<size_t>(w - std::max(TPos{0}, w - 16)))
              << "\"";
          ASSERT_EQ(
              IsNotLinkString(state, static_cast<size_t>(blockStart), static_cast<size_t>(w), static_cast<size_t>(d)),
              PlainNotLink(plain, w, d));
        }
      }
    }
  }
}

TEST(ScriptStringAcceptedTest, DecidesAsTheRulesWrittenOutDoOverTheirOwnMarks) {
  CompareOver(kMarkText, 48);
}

TEST(ScriptStringAcceptedTest, DecidesAsTheRulesWrittenOutDoOverRealScripts) {
  const std::string path = "/usr/share/javascript/jquery/jquery.js";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  // The first part of the library: every kind of string it holds.
  CompareOver(ScriptText(path).substr(0, 20000), 40);
}

// The scan skips the rules for strings that cannot lead anywhere; taken
// through every rule instead, each text must leave the same page, the same
// links with the same flags, and the same page guess behind it, from every
// place of the copy and with the guess set or not when the scan begins.
class ScriptStringShortcutTest : public testing::ScriptScanTest {
 protected:
  // The page, the links and the page guess one scan leaves, as one text.
  std::string Trace(const std::string& text, size_t start, bool guess, bool fully) {
    bool guessAfter = false;
    const TScanResult result = Run(text, kTagScript, start, kNoPos, [&](TDocParseState& state) {
      state.ScriptPageGuess = guess;
      if (fully)
        ScanScriptStringsFully(state, false, start, kNoPos);
      else
        ScanScriptStrings(state, false, start, kNoPos);
      guessAfter = state.ScriptPageGuess;
    });
    std::string trace = result.Page + "\n";
    for (const testing::TTakenLink& link : result.Links)
      trace += link.Url + " " + std::to_string(link.Lev) + (link.FlashVarUrl ? " flash" : "") +
               (link.ScriptPageGuess ? " page" : "") + "\n";
    return trace + (guessAfter ? "guess" : "no guess");
  }

  void ExpectSameTrace(const std::string& text, size_t start) {
    for (const bool guess : {false, true})
      ASSERT_EQ(Trace(text, start, guess, false), Trace(text, start, guess, true))
          << "\"" << text << "\" from " << start << (guess ? " with" : " without") << " the page guess";
  }
};

TEST_F(ScriptStringShortcutTest, WordStringsLeaveWhatTheFullRulesLeave) {
  const std::string texts[] = {
      // Class names and identifiers, as tags and as script strings.
      "<span class=\"pre\">",
      "<span class=\"sig-name descname\">",
      "<span class='a b '>x",
      "var k='s1', n=\"2020\";",
      "x='pre' + y; z=\"a_b-c\";",
      // A location set to a word: the string is taken.
      "w.location='home';",
      "w.location = \"home\";",
      "top.location=index;",
      "x.location='a b';",
      // A word after "href=" and a base address set by a script.
      "<a href='next'>",
      "s='<a href=\"next\">';",
      "h=href='pre'",
      "<base href='root'>",
      "base href=\"x\" 'y'",
      // Text the adjustments read on into past the word's end.
      "s='background:red';",
      "s='url(pic)';",
      "s=\"external:pic\";",
      "s='internal:x'",
      "f('href=x')",
      "o={'pre':1, \"x\":'y'};",
      "s='http://site.example/pic.gif';",
      // Single-quoted strings running on past a blank, a non-breaking space, a
      // trailing blank; a word that the relative-string test runs on into the
      // value behind the marker that ends it.
      "s='ab cd'.x",
      "s='ab\xa0' c'",
      "s='ab\xa0"
      "x'",
      "s='ab ' + 'c.gif'",
      "s='ab' 'c.gif'",
      "s='ab src=a.gif'",
      "s='ab  src=a.gi'",
      // Openers that are not quotes.
      "src=abc href=def",
      " src=pic value=abc",
      ";url=next code=abc",
      "&quot;pre&quot; %27word%27 %22w%22",
      "\\\"pre\\\" \\'w\\'",
      "a|b|c ,&^$#@x",
      " background=pic",
      "&#39;pre&#39;",
      "a:b:c",
      // Escapes, comments and slashes that read as regular expressions.
      "s.replace(/a b/g, \"c\"); // 'pre' \"d\"",
      "/* 'pre' */ x=\"y\"",
      "x = \"/abc/\"; y='/'+z",
      "\\t'pre'",
      "var r=/'/; s='pre';",
      "'a\\'b'",
      "\"a\\\"b\"",
      "document.domain='pre';",
      "flashvars=\"file=pre&a=b\"",
      "mms://pre 'mms'",
      "?a=1&b=2 'x?y' 'pre'",
      "a ? 'b' : 'c'",
  };
  for (const std::string& text : texts)
    for (size_t start = 0; start <= text.size(); ++start) ExpectSameTrace(text, start);
  // Every refusal mark with the bytes around it, and the texts run together.
  for (size_t start = 0; start < 64; start += 3) ExpectSameTrace(kMarkText, start);
  std::string all;
  for (const std::string& text : texts) all += text + "\n";
  ExpectSameTrace(all, 0);
}

// Tags of plain attributes are passed over whole: those that are, and those
// that only nearly are (a name that opens a value itself or ends in "href",
// a byte that begins another opener or a rule's text), must leave what the
// full rules leave.
TEST_F(ScriptStringShortcutTest, PlainTagsLeaveWhatTheFullRulesLeave) {
  const std::string texts[] = {
      "<span class=\"pre\">",
      "<span class=\"pre\"",
      "<span>",
      "<span",
      "<span class=\"\">",
      "<span class=\" \">",
      "<span class=\"sig-name descname\" id=\"x-1_2\">",
      "<var data-x=\"a b\" title=\"c\">",
      "<span flashvars=\"pre\">",
      "<span xsrc=\"pre\" srcset=\"a b\" values=\"c\" codes=\"d\">",
      // Nearly plain.
      "<span src=\"pre\">",
      "<span href=\"pre\">",
      "<span data-href=\"pre\">",
      "<span code=\"pre\">",
      "<span value=\"pre\">",
      "<span background=\"pre\">",
      "<span class=\"pre\">x",
      "<span class=\"pre\"> ",
      "<span  class=\"pre\">",
      "<span class='pre'>",
      "<span class=pre>",
      "<span class=\"a.gif\">",
      "<span class=\"a/b\">",
      "<span class=\"a:b\">",
      "<span class=\"a src=b\">",
      "<span class=\"a\" style=\"x\" onclick=\"f()\">",
      "<span flashvars=\"file=pre\">",
      "<span class=\"pre\"\"x\">",
      // After a plain tag, one of its length differing in a byte or two.
      "<span class=\"pre\">",
      "<span class=\".re\">",
      "<span cl.ss=\"pre\">",
  };
  for (const std::string& text : texts)
    for (size_t start = 0; start <= text.size(); ++start) ExpectSameTrace(text, start);
}

TEST_F(ScriptStringShortcutTest, RealScriptsLeaveWhatTheFullRulesLeave) {
  const std::string path = "/usr/share/javascript/jquery/jquery.js";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  ExpectSameTrace(ScriptText(path).substr(0, 60000), 0);
}

}  // namespace
}  // namespace vt::engine
