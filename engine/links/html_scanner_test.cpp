#include "engine/links/html_scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/get_rec.h"
#include "tests/support/temp_folder.h"

namespace vt::engine {
namespace {

class HtmlScannerTest : public vt::testing::TempFolderTest {
 protected:
  TDocParseState& Doc(std::string_view text) {
    state_.SetText(text);
    return state_;
  }
  TDocParseState state_;
};

TEST_F(HtmlScannerTest, TagFinderReportsTheFirstTableEntryThatMatches) {
  struct Case {
    const char* text;
    int32_t index;
  } cases[] = {
      {"xx<IMG src=a>", 0},
      {"<image src=a>", 0},
      {"<applet code=a>", 1},
      {"<a href=x>", 2},
      {"<abbr>", 2},
      {"<!--doctype html>", 3},
      {"<!-- c -->", 3},
      {"<input src=a>", 12},
      {"<xml src=a>", 34},
      {"<frameset>", 7},
      {"<iframe src=a>", 10},
      {"<th>", 16},
      {"text onLoad=x", 48},
      {"<b onmouseover=x>", 43},
      {"once", -1},
      {"plain text", -1},
      // Closing tags other than the form's are passed over, also where they
      // stand against the edge of a sixteen-byte block.
      {"</a></div></p></b></td></table></f></form> and text after it", 23},
      {"</p></p></p></p></p></p></p></p></p></p></p></p></form> and text after it", 23},
      {"x</p></p></p></p></p></p></p></p></p></p></p></p></form> and text after it", 23},
      {"xx</p></p></p></p></p></p></p></p></p></p></p></p><a> and text after it", 2},
      {"</p></p></p></p></p></p></p></p></p></p></p></p></", -1},
      // "on" in words and tags the table does not hold, passed over in the
      // same sixteen-byte block as the tag behind them.
      {"on<b>onload=x", 48},
      {"python options <b><i> on <tt><a href=x>", 2},
      {"functions and sections, then conditions onclick=x", 42},
      {"<b><i><u><tt><em><b><i><u><tt><em><dl onsubmit=x>", 47},
  };
  for (const Case& c : cases) {
    TDocParseState& state = Doc(c.text);
    const int32_t index = FindNextTag(state, 0);
    EXPECT_EQ(index, c.index) << c.text;
    if (index >= 0) {
      const size_t pos = state.TagTable[static_cast<size_t>(index)].Pos;
      EXPECT_EQ(state.LowFrom(pos).substr(0, state.TagTable[static_cast<size_t>(index)].Tag.size()),
                state.TagTable[static_cast<size_t>(index)].Tag)
          << c.text;
    }
  }
}

// The finder from every place of a text made of every entry's tag, cut
// short and with its third byte changed, against a plain reading of the
// table: at the first place where an entry's tag stands (or the text ends
// at a zero byte), the first entry in table order that stands there.
TEST_F(HtmlScannerTest, TagFinderAgreesWithAPlainReadingOfTheTable) {
  const TTagTable& table = StaticTagTable();
  std::string text;
  for (const TTagEntry& entry : table) {
    const std::string tag(entry.Tag);
    text += tag + " " + tag.substr(0, 2) + "|" + tag.substr(0, 3) + "|";
    const std::string rest = tag.size() > 3 ? tag.substr(3) : "";
    for (const char third : {'a', 'e', 'i', 'p', 'r', '-', '>', '/'}) text += tag.substr(0, 2) + third + rest + ".";
  }
  for (int third = 1; third < 256; ++third)
    text += std::string("<a") + static_cast<char>(third) + "</" + static_cast<char>(third);
  // The entry and its place; -1 when there is none.
  const auto plain = [&table](std::string_view low, size_t from) -> std::pair<int32_t, size_t> {
    for (size_t p = from; p < low.size(); ++p) {
      if (low[p] == '\0') return {-1, kNoPos};
      for (size_t i = 0; i < table.size(); ++i)
        if (low.substr(p).starts_with(table[i].Tag)) return {static_cast<int32_t>(i), p};
    }
    return {-1, kNoPos};
  };
  for (const std::string& page : {text, text + "<", text + "<a", std::string("<ifr\0<a", 8)}) {
    TDocParseState& state = Doc(page);
    for (size_t from = 0; from <= page.size(); ++from) {
      const auto [expected, at] = plain(state.LowText, from);
      ASSERT_EQ(FindNextTag(state, from), expected) << "from " << from << " in " << page.size();
      if (expected >= 0) {
        ASSERT_EQ(state.TagTable[static_cast<size_t>(expected)].Pos, at) << "from " << from;
      }
    }
  }
}

TEST_F(HtmlScannerTest, TagFinderStopsAtAZeroByte) {
  TDocParseState& state = Doc(std::string_view("abc\0<a href=x>", 14));
  EXPECT_EQ(FindNextTag(state, 0), -1);
  EXPECT_EQ(FindNextTag(state, 4), 2);
}

TEST_F(HtmlScannerTest, SrcBehindAnEventHandlerIsPostponedAndTheHandlerReportedFirst) {
  TDocParseState& state = Doc("<img onmouseover=\"f()\" src=\"a.gif\">");
  EXPECT_EQ(FindAttr(state, 0, "src", false, false, false), kNoPos);
  EXPECT_EQ(state.PendingTag, 39);
  const size_t src = state.LowText.find("src");
  EXPECT_EQ(state.PendingTagEnd, src);
  // The tag loop puts the tag's own entry in place of 39.
  state.PendingTag = kTagImage;
  EXPECT_EQ(FindNextTag(state, 1), 43);  // the handler first
  EXPECT_EQ(FindNextTag(state, state.TagTable[43].Pos + 1), kTagImage);
  EXPECT_EQ(state.TagTable[kTagImage].Pos, src);
  EXPECT_EQ(state.PendingTag, -1);
  EXPECT_EQ(state.PendingTagEnd, kNoPos);
  // A handler after the attribute does not postpone it.
  TDocParseState& after = Doc("<img src=\"a.gif\" onmouseover=\"f()\">");
  EXPECT_EQ(FindAttr(after, 0, "src", false, false, false), 5u);
  EXPECT_EQ(after.PendingTag, -1);
}

TEST_F(HtmlScannerTest, LongerNameAheadIsSeenAtEveryPlaceBeforeTheTagEnds) {
  // Each rest of a tag is tried with the name at every place across two
  // block edges.
  const struct {
    std::string rest;  // behind "src=a.gif" and the padding
    bool longer;
  } cases[] = {
      {" data-src=b.gif>", true}, {" dynsrc=b.gif>", true},     {":src=b.gif>", true},
      {" src=b.gif>", false},     {" 'src'>", false},           {"/src=b.gif>", false},
      {" sr data-sr>", false},    {"> data-src=b.gif>", false}, {std::string("\0data-src>", 10), false},
  };
  for (const auto& c : cases) {
    for (size_t pad = 0; pad < 40; ++pad) {
      TDocParseState& state = Doc("<img src=a.gif" + std::string(pad, ' ') + c.rest);
      EXPECT_EQ(NameEndsALongerOneAhead(state, 8, "src"), c.longer) << c.rest << " after " << pad;
    }
  }
}

TEST_F(HtmlScannerTest, AttributeFinderCases) {
  struct Case {
    const char* text;
    const char* name;
    bool ignoreQuotes, retry, stopAtLineBreak;
    size_t expected;
  } cases[] = {
      {"<a title=\"href\" href=x>", "href", false, false, false, 16},
      {"<a title='href' href=x>", "href", false, false, false, 16},
      {"<a title=\"x>y\" href=z>", "href", false, false, false, 15},  // ">" inside a value
      {"<a b=\"\" c href=z>", "href", false, false, false, 10},
      {"<a x href=z>", "src", false, false, false, kNoPos},
      {"<a x <b href=z>", "href", false, false, false, kNoPos},
      {"<a x>", ">", false, false, false, 4},
      {"<a title=\"unclosed\nhref=x>", "href", false, false, false, kNoPos},
      {"<a title=\"unclosed\nhref=x>", "href", false, false, true, 19},
      {"<a alt=\"unclosed\nhref=x>", "href", false, false, true, kNoPos},
      {"<a title=\"unclosed href=x>", "href", false, true, false, 19},
      {"<a href  =x>", "href=", false, false, false, 3},
      {"<x a =y>", "a=", false, false, false, 3},
  };
  for (const Case& c : cases) {
    TDocParseState& state = Doc(c.text);
    EXPECT_EQ(FindAttr(state, 0, c.name, c.ignoreQuotes, c.retry, c.stopAtLineBreak), c.expected) << c.text;
  }
}

// The pair finder must report for each name what a search for that name
// alone reports: the same place, or the same postponement.
TEST_F(HtmlScannerTest, PairFinderAgreesWithSingleSearches) {
  std::vector<std::string> tags = {
      "<a href=x style=y>",
      "<a style=y href=x>",
      "<a title=\"href style\" href=x>",
      "<a onclick=\"f()\" href=x style=y>",
      "<a href=x onmouseover='g()' style=y>",
      "<img datasrc=a src=b lowsrc=c>",
      "<img alt=\"x\nsrc=a\" lowsrc=b>",
      "<a title='it''s' href=x>",
      "<a title=\"x>y\" href=z>",
      "<a x <b href=z>",
      "<link rel=stylesheet href=a.css>",
      "<td background=\"b.gif",
      "<a href=\"x\" ",
      // Names beside quotes and brackets in the first look's sixteen-byte
      // blocks: inside and outside quotes, a quoted ">" after "=" and not,
      // a name's first two bytes across a block's end, and the text ending
      // within a name.
      "<div class=\"section first\" id=\"index-0\" title=\"a>b\">",
      "<div class=\"section first\" id=\"index-0\" title=\"a>b\" style=x>",
      "<div class=\"section first\" id=\"index\">style=x",
      "<div class=section x\"a>b\" style=x>",
      "<td class=\"memItemLeft\" align=right valign=\"top\">",
      "<table class=xxxxxxxxxxxx background=b.gif>",
      "<table class=xxxxxxxxxxx background=b.gif>",
      "<table class=xxxxxxxxxxxxxxxxxxxxxxxxxxx st",
      "<div title='it\"s style' id=\"it's href\" <b href=x>",
      "<div title=it's style>",
      // The walk goes on from the first place where a name's first two
      // bytes stand outside quotes: a handler's "on" inside quotes before
      // it, a name that only begins like one before a handler, and the
      // usual link of a documentation page.
      "<a title=\"onclick\" href=x style=y>",
      "<a hreflang=en onmouseover=f() href=x>",
      "<a class=\"reference internal\" href=\"../x.html#y\" title=\"z\">",
      "<a class=\"x\" onsubmit=g() hr style=y>",
      // Double quotes standing before the first other byte the walk acts
      // on in a block are taken together: an even and an odd count, a quote
      // left open into the next block after "=" (its ">" does not end the
      // walk) and not after "=" (it does), and quotes within single quotes.
      "<div class=\"a\" id=\"b\" x=\"c\" href=x>",
      "<div a=\"\" b=\"\" c=\"\" d=\"\" e=\"\">href=x",
      "<div class=\"aaaaaaaaaaaaaa>bb\" href=x>",
      "<div class=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa>bb\" href=x>",
      "<div x\"aaaaaaaaaaaaaaaa>\" href=x>",
      "<div title='a\"b\"c\"d' \"e\" href=x>",
      "<div title='a\"bbbbbbbbbbbbbbbbbbbbbb\"c' style=x>",
  };
  // Generated tags over the bytes the walk acts on, with a fixed seed.
  constexpr std::string_view kPieces[] = {"href",    "style", "src",    "lowsrc", "=",         "\"",       "'",
                                          " ",       "\n",    "\r",     ">",      "<",         "o",        "onclick",
                                          "onmouse", "alt=",  "x",      "data",   "rel",       "codebase", "code",
                                          "name",    "value", "action", "method", "background"};
  uint32_t seed = 12345;
  for (int n = 0; n < 3000; ++n) {
    std::string tag = "<a ";
    for (int k = 0; k < 12; ++k) {
      seed = seed * 1103515245 + 12345;
      tag += kPieces[(seed >> 16) % std::size(kPieces)];
    }
    tags.push_back(tag);
  }
  // Longer tags, whose values and names cross the blocks of the first look.
  constexpr std::string_view kLongPieces[] = {"class=\"section first\"",
                                              "title='a>b'",
                                              "xxxxxxxxxxxxxxxxx",
                                              " ",
                                              "\"",
                                              "'",
                                              "=",
                                              ">",
                                              "<",
                                              "href",
                                              "hr",
                                              "style",
                                              "st",
                                              "src",
                                              "background",
                                              "ba",
                                              "codebase",
                                              "data",
                                              "rel",
                                              "o",
                                              "onclick"};
  for (int n = 0; n < 3000; ++n) {
    std::string tag = "<div ";
    for (int k = 0; k < 16; ++k) {
      seed = seed * 1103515245 + 12345;
      tag += kLongPieces[(seed >> 16) % std::size(kLongPieces)];
    }
    tags.push_back(tag);
  }
  // Every pair the tag table names, and pairs where a name begins with
  // another's first byte.
  std::vector<std::pair<std::string_view, std::string_view>> pairs = {{"src", "style"}, {"href", "hreflang"}};
  for (const TTagEntry& entry : StaticTagTable())
    if (!entry.EndMode && !entry.Attr1.empty() && !entry.Attr2.empty()) pairs.emplace_back(entry.Attr1, entry.Attr2);
  for (const std::string& tag : tags) {
    for (const auto& [first, second] : pairs) {
      TDocParseState& state = Doc(tag);
      TAttrHit hits[2];
      FindAttrPair(state, 0, first, second, hits[0], hits[1]);
      const std::string_view names[2] = {first, second};
      for (size_t i = 0; i < 2; ++i) {
        state.PendingTag = -1;
        state.PendingTagEnd = kNoPos;
        EXPECT_EQ(FindAttr(state, 0, names[i], false, false, false), hits[i].Pos) << tag << " " << names[i];
        EXPECT_EQ(state.PendingTagEnd, hits[i].Postponed) << tag << " " << names[i];
      }
    }
  }
}

TEST_F(HtmlScannerTest, FindAttrInTagWalksBackToTheTag) {
  TDocParseState& state = Doc("x <a href=y>");
  EXPECT_EQ(FindAttrInTag(state, 8, "href", false, false, false), 5u);
  EXPECT_EQ(FindAttrInTag(Doc("no tag here"), 5, "href", false, false, false), kNoPos);
  EXPECT_EQ(FindAttrInTag(state, kNoPos, "href", false, false, false), kNoPos);
}

TEST_F(HtmlScannerTest, EqualsFollowsAndSkipToValue) {
  TDocParseState& state = Doc("src \t= 'a' alt x");
  size_t p = 0;
  EXPECT_TRUE(EqualsFollows(state, p, "src"));
  EXPECT_EQ(p, 0u);
  EXPECT_TRUE(SkipToValue(state, p, "src"));
  EXPECT_EQ(p, 6u);
  p = 11;
  EXPECT_FALSE(EqualsFollows(state, p, "alt"));
  EXPECT_EQ(p, kNoPos);
}

TEST_F(HtmlScannerTest, ValueBoundsCases) {
  struct Case {
    const char* text;
    bool stopAtLineBreak;
    size_t start, end;
  } cases[] = {
      {"src=\"a b.gif\">", false, 5, 12}, {"src = 'a'", false, 7, 8},        {"src=a.gif>", false, 4, 9},
      {"src=a b", false, 4, 5},           {"src=-a", false, kNoPos, kNoPos}, {"src a", false, kNoPos, kNoPos},
      {"src=\"a\nb\"", true, 5, 6},       {"src=\"a\nb\"", false, 5, 8},     {"src=\"abc", false, 5, 8},
  };
  for (const Case& c : cases) {
    TDocParseState& state = Doc(c.text);
    size_t p = 0;
    EXPECT_EQ(ValueBounds(state, p, c.stopAtLineBreak), c.end) << c.text;
    EXPECT_EQ(p, c.start) << c.text;
  }
}

TEST_F(HtmlScannerTest, FlashVarsValue) {
  size_t end = 0;
  TDocParseState& state = Doc("<embed flashvars=\"file=a.flv&x=1\" src=b>");
  EXPECT_EQ(FlashVarsValue(state, 0, end), 18u);
  EXPECT_EQ(state.LowRange(18, end), "file=a.flv&x=1");
  EXPECT_EQ(FlashVarsValue(Doc("<embed flashvars= src=b>"), 0, end), 17u);
  EXPECT_EQ(end, kNoPos);
  EXPECT_EQ(FlashVarsValue(Doc("<embed src=b> flashvars=x"), 0, end), kNoPos);
}

TEST_F(HtmlScannerTest, WordReadersStopAtTheStartOfTheText) {
  std::string word;
  // Values at offsets 0 to 3: nothing is read before the text.
  for (const char* text : {"=x", "a=x", "ab=x", "abc=x"}) {
    TDocParseState& state = Doc(text);
    const size_t value = state.LowText.find('=') + 1;
    EXPECT_EQ(WordBefore(state, value - 1, false, word), value > 1) << text;
    EXPECT_EQ(word, std::string(text).substr(0, value - 1));
    EXPECT_FALSE(WordBefore(state, value - 1 - (value - 1) - 1, false, word));  // kNoPos: before the text
    EXPECT_FALSE(SecondWordBefore(state, value - 1, true, word)) << text;
    EXPECT_EQ(PrevNonBlankIs(state, value - 1, '='), true) << text;
  }
  TDocParseState& state = Doc("x");
  EXPECT_FALSE(WordBefore(state, kNoPos, false, word));
  EXPECT_FALSE(LastWordBefore(state, kNoPos, word));
  EXPECT_FALSE(PrevNonBlankIs(state, kNoPos, 'x'));
}

TEST_F(HtmlScannerTest, WordReaderCases) {
  std::string word;
  TDocParseState& state = Doc("var Base.Path = \"x\"; a.b:c ok");
  const size_t value = state.LowText.find("\"x") + 1;
  EXPECT_TRUE(WordBefore(state, value - 1, false, word));
  EXPECT_EQ(word, "path");
  EXPECT_TRUE(WordBefore(state, value - 1, true, word));
  EXPECT_EQ(word, "base.path");
  EXPECT_TRUE(WordBeforeIs(state, value - 1, "path", false));
  EXPECT_TRUE(LastWordBefore(state, value - 1, word));
  EXPECT_EQ(word, "base.path");
  EXPECT_TRUE(SecondWordBefore(state, value - 1, true, word));
  EXPECT_EQ(word, "var");
  EXPECT_TRUE(SecondWordBefore(state, value - 1, false, word));
  EXPECT_EQ(word, "var");
  EXPECT_TRUE(PrevNonBlankIs(state, value - 1, '='));
  EXPECT_TRUE(WordBefore(state, state.LowText.size(), false, word));
  EXPECT_EQ(word, "ok");
  const size_t colon = state.LowText.find("a.b:c");
  EXPECT_TRUE(WordBefore(state, colon + 4, false, word));
  EXPECT_EQ(word, "b:c");
  // Inside a word: the character after the start point is a word character.
  EXPECT_FALSE(WordBefore(state, state.LowText.find("ok"), false, word));
  // A byte above 126 ends the walk.
  TDocParseState& high = Doc("src\xE9 = x");
  EXPECT_FALSE(WordBefore(high, 6, false, word));
  EXPECT_EQ(UrlWordAt(Doc("http://a.b/c?d"), 0, true), "http://a.b/c");
  EXPECT_EQ(UrlWordAt(Doc("http://a.b/c?d"), 0, false), "http://a");
  EXPECT_TRUE(NextNonBlankIs(Doc("\" + x"), 0, '+'));
  EXPECT_FALSE(NextNonBlankIs(Doc("  "), 0, '+'));
  EXPECT_FALSE(PrevNonBlankIs(Doc("a=+ x"), 3, '+'));  // "=" before the "+"
  EXPECT_TRUE(PrevNonBlankIs(Doc("a +\" x"), 4, '+'));
}

TEST_F(HtmlScannerTest, ForwardSlashes) {
  EXPECT_EQ(ForwardSlashes("\\a\\b"), "/a/b");
  EXPECT_EQ(ForwardSlashes("/X2Fimg/x2fa.gif"), "/img/a.gif");
  EXPECT_EQ(ForwardSlashes("/img/x2fa.gif"), "/img/x2fa.gif");
  EXPECT_EQ(ForwardSlashes(""), "");
}

TEST_F(HtmlScannerTest, BaseTagForms) {
  struct Case {
    const char* value;
    const char* href;
    const char* full;
    const char* scheme;
    const char* dir;
    const char* server;
    int32_t depth;
  } cases[] = {
      {"http://Example.com", "http://Example.com/", "http://Example.com/", "http://", "Example.com/",
       "http://Example.com", 2},
      {"example.com", "http://example.com/", "http://example.com/", "http://", "example.com/", "http://example.com", 2},
      {"http://h.org:80/a/b/page.htm?x=1", "http://h.org/a/b/", "http://h.org/a/b/page.htm", "http://", "h.org/a/b/",
       "http://h.org", 4},
      {"/dir/p.htm", "http://page.invalid/dir/", "http://page.invalid/dir/p.htm", "http://", "page.invalid/dir/",
       "http://page.invalid", 3},
      {"https://s.net/x/", "https://s.net/x/", "https://s.net/x/", "https://", "s.net/x/", "https://s.net", 3},
  };
  for (const Case& c : cases) {
    TDocParseState state;
    state.PageServer = "http://page.invalid";
    SetBaseHref(state, c.value);
    EXPECT_EQ(state.BaseHref, c.href) << c.value;
    EXPECT_EQ(state.BaseHrefFull, c.full) << c.value;
    EXPECT_EQ(state.BaseScheme, c.scheme) << c.value;
    EXPECT_EQ(state.BaseDir, c.dir) << c.value;
    EXPECT_EQ(state.BaseServer, c.server) << c.value;
    EXPECT_EQ(state.BaseDepth, c.depth) << c.value;
  }
}

TEST_F(HtmlScannerTest, BaseTagOnAnArchivePageIsDroppedAndAPageFolderIsMarked) {
  TGetRec rec;
  rec.URL = "http://web.archive.invalid/web/2001/http://x.invalid/";
  TDocParseState state;
  state.Rec = &rec;
  state.BaseHref = "old";
  SetBaseHref(state, "http://x.invalid/a/");
  EXPECT_EQ(state.BaseHref, "");

  TDocParseState folder;
  folder.PageLocalName = "h.invalid/a";
  SetBaseHref(folder, "http://h.invalid/a/");
  EXPECT_EQ(folder.PageLocalName, "h.invalid/a/");
}

}  // namespace
}  // namespace vt::engine
