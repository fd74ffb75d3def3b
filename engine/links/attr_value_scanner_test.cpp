/*
 * Runs the link-value scanner on short lines in which "[[" and "]]" mark one value, and checks the
 * rewritten page, the URL of the record made and the state left behind. The fixture holds one
 * project and one page record; its Run helper builds a new parse state, writes the text before the
 * value, scans, copies the rest and reads the output file back. Settings a test changes on the
 * project or the record stay for its later runs, while the state and the collected records are new
 * in each. NameNeutralFragment and ClimbOut are also called directly.
 */
#include "engine/links/attr_value_scanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/links/html_scanner.h"
#include "engine/links/link_probe.h"
#include "engine/model/engine_test_support.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "engine/storage/url_names.h"

namespace vt::engine {
namespace {

constexpr const char* kPage = "http://site.example/dir/page.htm";

// A value line and the page written for it.
struct TPageCase {
  const char* line;
  const char* page;
};

struct TScan {
  std::string page;      // the whole page as written
  std::string url;       // URL of the value's main record (found or refused); "" when none
  // Stays -1 when no record was made, so an expected 0 proves both that a record exists and that
  // no flag was set on it.
  int32_t flags = -1;    // its LinkFlags
  std::string lastLink;  // LastLinkUrl after the call
  bool result = false;   // ScanAttrValue returned a record
  size_t pos = 0;        // the position after the call
};

// Declaration order matters little here, but lifetime does: rec_ points at project_, and state_
// points at rec_, so all three live in the fixture. state_ is kept after a run so that tests can
// look at OrigText, LowText and LastClassLink.
class ScanAttrValueTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_ = std::make_unique<TDClass>();
    project_->ResetDefaults();
    project_->SetURL(kPage);
    project_->Dir = Path("dl");
    project_->Lev = 5;
    rec_.URL = kPage;
    rec_.Project = project_.get();
    // Leaves depth for page links to be accepted; the no-follow test sets this to 0 to have them
    // refused.
    rec_.Lev = 3;
    rec_.Img = true;
    rec_.Depth = 2;
  }

  // Scans the marked value of `line` as a value of tag entry `entry` and
  // copies the rest of the line behind it.
  TScan Run(const std::string& line, int32_t entry = kTagAnchor, bool script = false, bool parser = true) {
    TFoundLinkCollector collector;
    // The token belongs to a collector that lives only for this call, while rec_ outlives it. That
    // is why Parser is set back to null before returning.
    rec_.Parser = parser ? collector.ParserToken() : nullptr;
    state_ = std::make_unique<TDocParseState>();
    TDocParseState& state = *state_;
    state.Rec = &rec_;
    state.Writable = true;
    state.Refiling = refiling_;
    const std::string out = Path("out.htm");
    state.OutFile = foundation::CreateFileAlways(out);
    SetPageParts(state);
    if (!base_.empty()) SetBaseHref(state, base_);
    const TValueLine value = SplitValueLine(line);
    state.SetText(value.Text);
    state.TagIndex = entry;
    state.TagTable[static_cast<size_t>(entry)].Pos = 0;
    // ScanAttrValue expects the page text before the value to be written already. This call does
    // that and brings ScanPos to the value's first character, from where the scan starts.
    CopyUpTo(state, value.ValueStart);
    TScan scan;
    // With keepRecord false and no `kept`, the caller gets no ownership, so the returned pointer
    // is only compared with null and the record's details are read from the collector instead.
    scan.result = ScanAttrValue(state, state.ScanPos, value.ValueEnd, script, false, false, false) != nullptr;
    // Must be taken before the next CopyUpTo, which moves on to the end of the text.
    scan.pos = state.ScanPos;
    CopyUpTo(state, state.LowText.size());
    // The output is closed before it is read back, so that the comparison sees the complete page.
    CloseOut(state);
    scan.page = ReadFile(out);
    scan.lastLink = state.LastLinkUrl;
    // Refused records are looked at only when none was accepted. An empty url in the result
    // therefore means that the value produced neither kind.
    const TGetRec* main = !collector.Found.empty()     ? collector.Found.front().get()
                          : !collector.Refused.empty() ? collector.Refused.front().get()
                                                       : nullptr;
    if (main != nullptr) {
      scan.url = main->URL;
      scan.flags = main->LinkFlags;
    }
    // Counts accepted records only; a refused one leaves this at 0.
    found_ = collector.Found.size();
    rec_.Parser = nullptr;
    return scan;
  }

  std::unique_ptr<TDClass> project_;
  TGetRec rec_;
  std::unique_ptr<TDocParseState> state_;
  bool refiling_ = false;
  std::string base_;  // a base tag's value, when set
  size_t found_ = 0;
};

TEST_F(ScanAttrValueTest, AbsoluteRootRelativeAndRelativeValuesOnTheSite) {
  struct Case {
    const char* line;
    const char* page;
    const char* url;
  } cases[] = {
      {"<a href=\"[[http://site.example/dir/a.htm]]\">", "<a href=\"a.htm\">", "http://site.example/dir/a.htm"},
      {"<a href=\"[[/dir/sub/b.htm]]\">", "<a href=\"sub/b.htm\">", "http://site.example/dir/sub/b.htm"},
      {"<a href=\"[[c.htm]]\">", "<a href=\"c.htm\">", "http://site.example/dir/c.htm"},
      {"<a href=\"[[http:/dir/d.htm]]\">", "<a href=\"d.htm\">", "http://site.example/dir/d.htm"},
      {"<a href=\"[[HTTP://Site.Example/dir/E.htm]]\">", "<a href=\"E.htm\">", "HTTP://site.example/dir/E.htm"},
  };
  for (const Case& c : cases) {
    const TScan scan = Run(c.line);
    EXPECT_EQ(scan.page, c.page) << c.line;
    EXPECT_EQ(scan.url, c.url) << c.line;
    EXPECT_EQ(scan.flags, 0) << c.line;
  }
}

// The ending is matched in any letter case and the value is kept as written. "Menu.classes" and
// "Menu.clas" miss it by being longer or shorter, and "s" is shorter than the ending itself. Each
// run starts with a new state, so an empty LastClassLink cannot be a leftover or hide one.
TEST_F(ScanAttrValueTest, ARelativeLinkToAClassFileIsKeptForTheAppletParameters) {
  struct Case {
    const char* line;
    const char* kept;
  } cases[] = {
      {"<a href=\"[[Menu.class]]\">", "Menu.class"},
      {"<a href=\"[[Menu.CLASS]]\">", "Menu.CLASS"},
      {"<a href=\"[[Menu.ClasS]]\">", "Menu.ClasS"},
      {"<a href=\"[[Menu.classes]]\">", ""},
      {"<a href=\"[[Menu.clas]]\">", ""},
      {"<a href=\"[[s]]\">", ""},
  };
  for (const Case& c : cases) {
    Run(c.line);
    EXPECT_EQ(state_->LastClassLink, c.kept) << c.line;
  }
}

// The C++ literal stands for http:\\site.example with two backslashes. Each is replaced by one
// slash, in both texts alike, so offsets into either stay valid.
TEST_F(ScanAttrValueTest, BackslashedSchemeIsRepairedInBothTexts) {
  const TScan scan = Run("<a href=\"[[http:\\\\site.example/dir/f.htm]]\">");
  EXPECT_EQ(scan.url, "http://site.example/dir/f.htm");
  EXPECT_EQ(state_->OrigText, "<a href=\"http://site.example/dir/f.htm\">");
  EXPECT_EQ(state_->LowText, "<a href=\"http://site.example/dir/f.htm\">");
  EXPECT_EQ(scan.page, "<a href=\"f.htm\">");
}

// Record and project move to https together so that the page still belongs to the project's site.
// Only the scheme and the tail of the URL are checked.
TEST_F(ScanAttrValueTest, NetworkPathRelativeValueTakesThePageScheme) {
  rec_.URL = "https://site.example/dir/page.htm";
  project_->SetURL(rec_.URL);
  const TScan scan = Run("<img src=\"[[//site.example/dir/g.gif]]\">", kTagImage);
  EXPECT_EQ(scan.url.substr(0, 8), "https://");
  EXPECT_NE(scan.url.find("site.example/dir/g.gif"), std::string::npos);
}

// The link callback gets the whole value with "mailto:", the address list only the part behind it,
// and both keep the capitals. The value passes to the page unchanged and LinkTaken stays false.
TEST_F(ScanAttrValueTest, MailtoMakesNoRecordAndFillsTheAddressList) {
  project_->Emails = std::make_unique<TSharedSortedStrings>();
  std::vector<std::string> reported;
  project_->OnLinkFound = [&reported](TGetRec&, const std::string& url) { reported.push_back(url); };
  const TScan scan = Run("<a href=\"[[mailto:Anna@Example.com]]\">");
  EXPECT_EQ(reported, std::vector<std::string>{"mailto:Anna@Example.com"});
  EXPECT_EQ(scan.page, "<a href=\"mailto:Anna@Example.com\">");
  EXPECT_EQ(scan.url, "");
  EXPECT_FALSE(scan.result);
  EXPECT_TRUE(project_->Emails->Contains("Anna@Example.com"));
  EXPECT_FALSE(state_->LinkTaken);
}

TEST_F(ScanAttrValueTest, FragmentValueMakesNoRecordAndStaysAsWritten) {
  const TScan scan = Run("<a href=\"[[#top]]\">");
  EXPECT_EQ(scan.page, "<a href=\"#top\">");
  EXPECT_EQ(scan.url, "");
  EXPECT_EQ(found_, 0u);
}

// Links that differ in their fragments alone share the name of their page:
// where the rule takes a fragment, the whole URL's name is the page's name
// (up to and with the "#") followed by the fragment, and links to one page
// are written with their own fragments.
TEST_F(ScanAttrValueTest, AFragmentTakenByTheNameRuleFollowsThePagesName) {
  // Gives the link-form name the naming code makes for a URL as a hyperlink of this page, as the
  // yardstick for what NameNeutralFragment promises.
  const auto nameOf = [this](const std::string& url) {
    std::string name;
    bool stored = false;
    UrlToFileName(&rec_, url, name, stored, kKindHyperlink, nullptr, nullptr, false, false, false, nullptr);
    return name;
  };
  const struct {
    const char* url;
    const char* fragment;  // "" when the rule leaves the URL alone
  } cases[] = {
      {"http://site.example/dir/page.htm#top", "top"},
      {"HTTPS://Site.Example:443/a/b.html#sec-1.2_x", "sec-1.2_x"},
      {"http://site.example#top", "top"},
      {"http://user@site.example:80#a.b", "a.b"},
      {"http://site.example/dir/con#x", "x"},
      {"http://site.example/dir/#index-os.path", "index-os.path"},
      {"http://site.example/a%20b/c.html#d", "d"},
      {"http://site.example/dir/page.htm#", ""},
      {"http://site.example/dir/page.htm", ""},
      {"http://site.example/p?PHPSESSID=1#a.b", ""},
      {"http://site.example/p.htm#a/b", ""},
      {"http://site.example/p.htm#a%20b", ""},
      // Bytes above 127 (a letter of UTF-8 text) are no neutral letters.
      {"http://site.example/p.htm#caf\xC3\xA9", ""},
      {"http://site.example/p.htm#a\xFF", ""},
      {"http://site.example/p.htm#a#b", ""},
      {"http://site.example/x%2#ab", ""},
      {"http://site.example/x_#ab", ""},
      {"mms://site.example/x#a.htm", ""},
      // The scheme in any case; a "#" standing within it, or a scheme that
      // only begins like one, gives none.
      {"HTTPS://Site.example/p.htm#a", "a"},
      {"https://site.example#top", "top"},
      {"http:/#a", ""},
      {"https:/#ab", ""},
      {"httpx://site.example/p.htm#a", ""},
      {"http:site.example/p.htm#a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string url = c.url;
    const std::string fragment = c.fragment;
    EXPECT_EQ(NameNeutralFragment(url), fragment);
    if (!fragment.empty()) {
      // Cutting the fragment's length off the end leaves the "#" in place. For "page.htm#top"
      // three characters go, and the name of "page.htm#" plus "top" must equal the name of the
      // whole URL.
      EXPECT_EQ(nameOf(url), nameOf(url.substr(0, url.size() - fragment.size())) + fragment);
    }
  }
  // A session parameter's removal reaches up to a "." behind it, into the
  // fragment: the reason "=" keeps the rule away.
  EXPECT_NE(nameOf("http://site.example/p?PHPSESSID=1#a.b"), nameOf("http://site.example/p?PHPSESSID=1#") + "a.b");

  // Two pairs of links, each pair to one page: the file part must come out the same within a pair
  // and only the fragment may differ.
  const TPageCase pages[] = {
      {"<a href=\"[[a.htm#one]]\">", "<a href=\"a.htm#one\">"},
      {"<a href=\"[[a.htm#two]]\">", "<a href=\"a.htm#two\">"},
      {"<a href=\"[[sub/a.htm#one.1]]\">", "<a href=\"sub/a.htm#one.1\">"},
      {"<a href=\"[[sub/a.htm#two_2]]\">", "<a href=\"sub/a.htm#two_2\">"},
  };
  for (const TPageCase& c : pages) EXPECT_EQ(Run(c.line).page, c.page) << c.line;
}

// Long fragments are judged sixteen bytes a step: every byte value, at
// every place of fragments across the block edges, is judged as the byte
// rule says (ASCII letters, digits, ".", "_" and "-" only).
TEST_F(ScanAttrValueTest, EveryByteOfALongFragmentIsJudged) {
  // Takes an int so that bytes from 128 to 255 stay positive and cannot fall into a range by being
  // read as negative chars.
  const auto neutralByte = [](int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  };
  // Gives lengths 14, 27 and 40: less than one block of sixteen, one block and 11 bytes over, two
  // blocks and 8 over. Both the block steps and the remainder are thus met.
  for (size_t length = 14; length <= 40; length += 13) {
    for (size_t place = 0; place < length; ++place) {
      for (int c = 1; c < 256; ++c) {
        std::string fragment(length, 'a');
        fragment[place] = static_cast<char>(c);
        const std::string url = "http://site.example/p.htm#" + fragment;
        const bool neutral = neutralByte(c) && c != '#';
        // One unsuitable byte anywhere voids the whole fragment; it is never cut short at that
        // byte.
        EXPECT_EQ(NameNeutralFragment(url), neutral ? std::string_view(fragment) : std::string_view())
            << length << " " << place << " " << c;
      }
    }
  }
}

// Under this method the absolute value keeps its full URL, fragment included, where the default
// settings would write "a.htm" for such a link.
TEST_F(ScanAttrValueTest, MethodTwoWritesAbsoluteValuesAsAdmittedAndLeavesOthers) {
  project_->LTMethod = 2;
  const TPageCase cases[] = {
      {"<a href=\"[[http://site.example/dir/a.htm#x]]\">", "<a href=\"http://site.example/dir/a.htm#x\">"},
      {"<a href=\"[[/dir/b.htm]]\">", "<a href=\"/dir/b.htm\">"},
      {"<a href=\"[[c.htm]]\">", "<a href=\"c.htm\">"},
  };
  for (const TPageCase& c : cases) EXPECT_EQ(Run(c.line).page, c.page) << c.line;
}

// Refused links are written as absolute URLs whatever their first form, and the mark goes behind
// the closing quote.
TEST_F(ScanAttrValueTest, MethodOneWithNoFollowMarksLinksThatAreNotTaken) {
  project_->LTMethod = 1;
  project_->LTNoFollow = true;
  rec_.Lev = 0;  // no depth left: page links are refused
  const TPageCase cases[] = {
      {"<a href=\"[[http://site.example/dir/a.htm]]\">x",
       "<a href=\"http://site.example/dir/a.htm\" rel=\"nofollow\">x"},
      {"<a href=\"[[/dir/b.htm]]\">x", "<a href=\"http://site.example/dir/b.htm\" rel=\"nofollow\">x"},
      {"<a href=\"[[c.htm]]\">x", "<a href=\"http://site.example/dir/c.htm\" rel=\"nofollow\">x"},
  };
  for (const TPageCase& c : cases) {
    const TScan scan = Run(c.line);
    EXPECT_EQ(scan.page, c.page) << c.line;
    // The link kind sits above bit 16 and the reason for refusal in the low bits.
    EXPECT_EQ(scan.flags, (kKindHyperlink << 16) | 1) << c.line;  // refused at the depth limit
    // The four mark characters are not in the scanned text. For the "c.htm" line ">" is at 19 in
    // the marked line and at 15 in the text, just behind the closing quote: the scan must step
    // over that quote once it has written the mark.
    EXPECT_EQ(scan.pos, std::string(c.line).find('>') - 4) << c.line;
  }
  // Without the option no mark is written.
  project_->LTNoFollow = false;
  EXPECT_EQ(Run("<a href=\"[[c.htm]]\">").page, "<a href=\"http://site.example/dir/c.htm\">");
}

// The script adds the value to a base of its own, so only the query part of the local name,
// "@id=7", may replace it; a full file name would be appended to that base. The record still gets
// the page's URL with the query.
TEST_F(ScanAttrValueTest, QueryAfterPlusInAScriptKeepsTheQueryPartOfTheLocalLink) {
  const TScan scan = Run("u = base + \"[[?id=7]]\";", 4, true);
  EXPECT_EQ(scan.url, "http://site.example/dir/page.htm?id=7");
  EXPECT_EQ(scan.page, "u = base + \"@id=7\";");
}

// Only the page-relative value gains "../". A fragment, an absolute URL and a root-relative path
// mean the same from any folder, so they stay, and no record is accepted for any of the four.
TEST_F(ScanAttrValueTest, RefilingPutsTheValuesOneFolderDeeper) {
  refiling_ = true;
  const TPageCase cases[] = {
      {"<a href=\"[[c.htm]]\">", "<a href=\"../c.htm\">"},
      {"<a href=\"[[#top]]\">", "<a href=\"#top\">"},
      {"<a href=\"[[http://site.example/dir/a.htm]]\">", "<a href=\"http://site.example/dir/a.htm\">"},
      {"<a href=\"[[/dir/b.htm]]\">", "<a href=\"/dir/b.htm\">"},
  };
  for (const TPageCase& c : cases) {
    const TScan scan = Run(c.line);
    EXPECT_EQ(scan.page, c.page) << c.line;
    EXPECT_EQ(found_, 0u) << c.line;
  }
}

// A base tag written by script is turned to "./"; a lone "/" between two plus signs, a value
// assigned to a regexp member and one ending in ";js=" are left as they are.
TEST_F(ScanAttrValueTest, ScriptRulesThatMakeNoLink) {
  const TPageCase cases[] = {
      {"document.write('<base href=\"[[x/]]\">');", "document.write('<base href=\"./\">');"},
      {"a = b + \"[[/]]\" + c;", "a = b + \"/\" + c;"},
      {"r.regexp = \"[[a/b]]\";", "r.regexp = \"a/b\";"},
      {"u = p + \"[[x;js=]]\";", "u = p + \"x;js=\";"},
  };
  for (const TPageCase& c : cases) {
    EXPECT_EQ(Run(c.line, 4, true).page, c.page) << c.line;
    EXPECT_EQ(found_, 0u) << c.line;
  }
}

// The four lines put the value at offsets 0, 1, 2 and 3, and each is scanned both as a tag value
// and as a script string, since the scan looks at what stands before the value.
TEST_F(ScanAttrValueTest, ValuesAtTheStartOfTheTextReadNothingBeforeIt) {
  // Offsets 0 to 3: no reader looks before the text.
  for (const char* line : {"[[a.htm]]", "=[[a.htm]]", "+\"[[?x]]", "ab=[[a.htm]]"}) {
    const TScan plain = Run(line);
    EXPECT_NE(plain.url, "") << line;
    const TScan script = Run(line, 4, true);
    EXPECT_NE(script.url, "") << line;
  }
}

TEST_F(ScanAttrValueTest, EscapedAbsoluteAndRootRelativeForms) {
  struct Case {
    const char* line;
    bool script;
    const char* url;
    // Null means the text is not compared. In the first case only the escapes in front of the host
    // are repaired, each backslash becoming a slash, hence the four slashes; the later ones stay
    // in the text though the record's URL is free of them.
    const char* orig;  // OrigText after the call: in-place repairs only inside the value
  } cases[] = {
      {"s = \"[[http:\\/\\/site.example\\/dir\\/h.gif]]\";", true, "http://site.example/dir/h.gif",
       "s = \"http:////site.example\\/dir\\/h.gif\";"},
      {"s = \"[[http:\\x2f\\x2fsite.example\\x2fdir\\x2fi.gif]]\";", true, "http://site.example/dir/i.gif", nullptr},
      {"s = \"[[http%3a//site.example/dir/j.gif]]\";", true, "http://site.example/dir/j.gif", nullptr},
      {"<a href=\"[[http:\\u002f\\u002fsite.example\\u002fdir\\u002fk.htm]]\">", false, "http://site.example/dir/k.htm",
       nullptr},
      {"<a href=\"[[\\u002fdir\\u002fl.htm]]\">", false, "http://site.example/dir/l.htm", nullptr},
      {"<a href=\"[[\\dir\\m.htm]]\">", false, "http://site.example/dir/m.htm", nullptr},
      {"<a href=\"[[&#xa;  n.htm]]\">", false, "http://site.example/dir/n.htm", nullptr},
      // Escapes in either case, one right behind another and one ending the
      // value.
      {"s = \"[[http:\\X2F\\x2Fsite.example\\x2Fdir\\X2fp.gif\\x3d\\x3D]]\";", true,
       "http://site.example/dir/p.gif==", nullptr},
      {"s = \"[[http://site.example/q.php?a=1\\u0026b=2\\u0026\\u0026c]]\";", true,
       "http://site.example/q.php?a=1&b=2&&c", nullptr},
  };
  for (const Case& c : cases) {
    const TScan scan = Run(c.line, c.script ? 4 : kTagAnchor, c.script);
    EXPECT_EQ(scan.url, c.url) << c.line;
    if (c.orig != nullptr) {
      EXPECT_EQ(state_->OrigText, c.orig) << c.line;
    }
    // Positions are used for both texts, so a repair must leave them equally long.
    EXPECT_EQ(state_->OrigText.size(), state_->LowText.size());
  }
}

// In the second line "http:" stands in front of the marks and fills exactly those five characters,
// so the escaped slashes complete it to an absolute URL. In the first the same value starts at
// offset 0 and must not be read that way.
TEST_F(ScanAttrValueTest, HexEscapedSchemeBeforeTheValueIsOnlyTakenInsideTheText) {
  // The five characters before the value are looked at only when they exist.
  const TScan atStart = Run("[[\\x2f\\x2fsite.example/a.js]]", 4, true);
  EXPECT_NE(atStart.url, "http://site.example/a.js");
  EXPECT_EQ(atStart.pos, state_->LowText.size());
  const TScan inside = Run("http:[[\\x2f\\x2fsite.example/dir/o.js]]", 4, true);
  EXPECT_EQ(inside.url, "http://site.example/dir/o.js");
}

// "p.htm" takes the base's folder, "?q=1" the base's folder and file name, and "/r.htm" only its
// host.
TEST_F(ScanAttrValueTest, BaseTagSetsWhereRelativeAndRootRelativeValuesPoint) {
  struct Case {
    const char* line;
    const char* url;
  } cases[] = {
      {"<a href=\"[[p.htm]]\">", "http://site.example/base/p.htm"},
      {"<a href=\"[[?q=1]]\">", "http://site.example/base/index.htm?q=1"},
      {"<a href=\"[[/r.htm]]\">", "http://site.example/r.htm"},
  };
  for (const Case& c : cases) {
    state_.reset();
    base_ = "http://site.example/base/index.htm";
    EXPECT_EQ(Run(c.line).url, c.url) << c.line;
  }
}

// LastLinkUrl is checked as well because a further link must not replace the main link there.
TEST_F(ScanAttrValueTest, FurtherLinksOfAScriptValueLeaveTheMainTranslation) {
  // A host written without a scheme also yields "http://" + the value; the
  // main link is still the one translated.
  rec_.AbsoluteURLs = true;
  const TScan scan = Run("u = \"[[www.other.example/p.htm]]\";", 4, true);
  EXPECT_EQ(scan.url, "http://site.example/dir/www.other.example/p.htm");
  EXPECT_EQ(scan.lastLink, "http://site.example/dir/www.other.example/p.htm");
  EXPECT_EQ(scan.page, "u = \"http://site.example/dir/www.other.example/p.htm\";");
}

// All three groups are dropped here, so the link lands in the page's own folder. The second value
// shows the backslash behind ".." repaired in the text itself.
TEST_F(ScanAttrValueTest, ClimbingAboveTheSiteDropsOnlyTheSurplusGroups) {
  rec_.Depth = 1;
  const TScan scan = Run("<a href=\"[[../../../x.htm]]\">");
  EXPECT_EQ(scan.url, "http://site.example/dir/x.htm");
  const TScan backslashes = Run("<a href=\"[[..\\x.htm]]\">");
  EXPECT_EQ(state_->OrigText, "<a href=\"../x.htm\">");
}

// Calls ClimbOut without a project or an output file. The single "../" is surplus at depth 0, so
// `pos` moves from 0 to 3 and stops on the "x", one short of the value's end at 4.
TEST_F(ScanAttrValueTest, ClimbOutNeverMovesPastTheGroups) {
  TDocParseState state;
  TGetRec rec;
  rec.Depth = 0;
  state.Rec = &rec;
  state.SourceIsPrimary = true;
  state.SetText("../x");
  size_t pos = 0;
  ClimbOut(state, pos, 4);
  EXPECT_EQ(pos, 3u);
}

}  // namespace
}  // namespace vt::engine
