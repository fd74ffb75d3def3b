/*
 * Checks how script blocks, event-handler values and script files give up their links, and how the
 * saved page looks afterwards. A test feeds a page to Process, compares the returned text with the
 * expected saved text, and looks up the URLs that the collector recorded. Whether the page's
 * script engine ran is measured by the change in CreatedPageEngines around a call. Project
 * settings and the record's URL steer the site rules, so a test sets them before it calls Process.
 * The last two tests call the text helpers ScriptKeyValue and QuotedArg directly, without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/document/document_test_support.h"
#include "engine/links/found_links.h"
#include "engine/model/project.h"
#include "engine/scripts/script_links.h"
#include "engine/scripts/script_test_support.h"
#include "platform/file_system.h"

namespace vt::engine {
namespace {

using testing::EscapeAll;
using testing::KeyedBlock;
using testing::ShiftedBlock;

// 23 bytes: the 9-byte tag and 14 blanks. The length matters because the expected saved texts
// below subtract it as a plain number.
constexpr const char* kClose = "</script>              ";
// 30 bytes, the other fixed length in the blank counts below.
constexpr const char* kReopen = "<script language='javascript'>";

std::string Blanks(size_t n) {
  return std::string(n, ' ');
}

// Pages processed with the script extractors of the program installed.
class ScriptBlockTest : public testing::DocumentTest {
 protected:
  // The extractors are registered before the fixture's hook is taken from RegisteredExtractors,
  // and both steps follow the base set-up.
  void SetUp() override {
    DocumentTest::SetUp();
    InstallScriptExtractors();
    onExtractor_ = RegisteredExtractors();
  }
  // Empties both extractor slots before the base fixture goes, so the registration does not carry
  // over into a test that expects none.
  void TearDown() override {
    SetExtractor(TExtractor::kScript, {});
    SetExtractor(TExtractor::kFlashVars, {});
    DocumentTest::TearDown();
  }

  // Every URL found-link processing was handed, accepted or refused.
  std::vector<std::string> HandedUrls() const {
    // Accepted URLs come first, then refused ones, so the order across the two groups is not the
    // order in which they were handed over.
    std::vector<std::string> urls = FoundUrls();
    for (const auto& r : collector_->Refused) urls.push_back(r->URL);
    return urls;
  }
  bool Handed(const std::string& url) const {
    const std::vector<std::string> urls = HandedUrls();
    return std::find(urls.begin(), urls.end(), url) != urls.end();
  }
  // Looks among the accepted records first. The collector still owns the record, so the pointer
  // must not be used after Clear; null means the URL was not handed over.
  const TGetRec* FoundRecord(const std::string& url) const {
    for (const auto& r : collector_->Found)
      if (r->URL == url) return r.get();
    for (const auto& r : collector_->Refused)
      if (r->URL == url) return r.get();
    return nullptr;
  }
  // Empties the collector only; project settings and the record's URL stay as the last case left
  // them. Without this call between cases, a link from an earlier case could satisfy a later
  // check.
  void Clear() {
    collector_->Found.clear();
    collector_->Refused.clear();
  }
};

TEST_F(ScriptBlockTest, SavedBytesOfTheBlockRules) {
  const std::string html = "<a href=\"u.htm\">U</a>";
  // The call around the escaped text takes 29 bytes: 25 before it and 4 after. The blanks fill
  // what remains after 23 bytes of closing tag, the HTML and 30 bytes of opening tag. The escaped
  // text must therefore be at least 24 bytes longer than the HTML, or the unsigned subtraction
  // would wrap round.
  const std::string escaped = EscapeAll(html);
  // Decodes to 21 bytes from 29: 53 bytes of tags do not fit in its 58.
  const std::string shortEscaped = "%3Cb%3Ebold text here%3C/b%3E";
  struct Case {
    const char* name;
    std::string page;
    std::string saved;
    std::vector<std::string> links;  // handed to found-link processing
  } cases[] = {
      {"unescaped block",
       "<p><script>document.write(unescape(\"" + escaped + "\"));</script></p>",
       "<p><script>" + std::string(kClose) + html + kReopen + Blanks(escaped.size() + 29 - 23 - html.size() - 30) +
           "</script></p>",
       {"http://site.example/dir/u.htm"}},
      {"unescaped block in a comment",
       "<script><!--\ndocument.write(unescape('" + escaped + "'));//--></script>",
       "<script><!--\n--></script>           " + html + kReopen + Blanks(escaped.size() + 29 - 23 - html.size() - 30) +
           "//--></script>",
       {"http://site.example/dir/u.htm"}},
      {"decoded text too long for its stretch",
       "<script>document.write(unescape('" + shortEscaped + "'));</script>",
       "<script>document.write(unescape('" + shortEscaped + "'));</script>",
       {}},
      {"advertising host",
       "<script>var server = 'scripts.ad-exchange.invalid';</script><p>x</p>",
       "<acript>var server = 'scripts.ad-exchange.invalid';</script><p>x</p>",
       {}},
      {"menu builder",
       "<script>var awmImagesPath='/awmdata';</script>",
       "<script>var awmImagesPath='/awmdata';</script>",
       {"http://site.example/awmdata/awmlib0.js", "http://site.example/awmdata/awmlib1.js",
        "http://site.example/awmdata/awmlib2.js", "http://site.example/awmdata/awmlib3.js",
        "http://site.example/awmdata/awmlib4.js", "http://site.example/awmdata/awmlib5.js",
        "http://site.example/awmdata/awmlib6.js", "http://site.example/awmdata/awmlib7.js"}},
      {"protocol variable",
       "<script>var u = '' + myProtocol + '://' + location.host;</script>",
       "<script>var u = '' +          'http://' + location.host;</script>",
       {}},
      {"archive banner",
       "<script>a();\n// FILE ARCHIVED ON 2001\n// JavaScript appended by web.archive.invalid\n</script>",
       "<script>a();\n/* FILE ARCHIVED ON 2001\n// JavaScript appended by web.archive.invalid\n</script>",
       {}},
  };
  for (const Case& c : cases) {
    Clear();
    EXPECT_EQ(Process(c.page), c.saved) << c.name;
    for (const std::string& link : c.links) EXPECT_TRUE(Handed(link)) << c.name << ": " << link;
    // An empty list demands that nothing at all was handed over, while a filled list tolerates
    // further links besides those named.
    if (c.links.empty()) {
      EXPECT_TRUE(HandedUrls().empty()) << c.name;
    }
  }
}

// The variable is in lower case here, so its name has to match in any case. The path starts with a
// slash and therefore joins the server of the base address, not its /x/ folder.
TEST_F(ScriptBlockTest, MenuBuilderLibrariesAreScriptFilesOnTheBaseServer) {
  Process("<base href=\"http://other.example/x/\"><script>var awmimagespath='/awmdata';</script>");
  const TGetRec* lib = FoundRecord("http://other.example/awmdata/awmlib7.js");
  ASSERT_NE(lib, nullptr);
  EXPECT_TRUE(lib->ScriptFile);
}

TEST_F(ScriptBlockTest, KeyedAndShiftedBlocksAreUnescaped) {
  const std::string html = "<a href=\"k.htm\">K</a><img src=\"k.gif\">";
  for (const std::string& block : {KeyedBlock(html), ShiftedBlock(html)}) {
    Clear();
    const std::string saved = Process("<script>" + block + "</script><p>");
    EXPECT_NE(saved.find(kReopen), std::string::npos) << block;
    EXPECT_NE(saved.find(html), std::string::npos) << saved;
    // The 20 bytes are "<script>" (8), "</script>" (9) and "<p>" (3), so the block itself must
    // keep its length.
    EXPECT_EQ(saved.size(), block.size() + 20) << saved;
    EXPECT_TRUE(Handed("http://site.example/dir/k.htm")) << block;
    EXPECT_TRUE(Handed("http://site.example/dir/k.gif")) << block;
  }
}

// "nokey =" does contain "key =", but no double quote follows it to close a value. The key is
// therefore empty and the block must stay as it is.
TEST_F(ScriptBlockTest, KeyedBlockWithoutAKeyIsLeftAsDownloaded) {
  const std::string page = "<script>function decode() { d(\"abc\") } var nokey = 1;</script>";
  EXPECT_EQ(Process(page), page);
}

// The addresses are split into pieces in the script, so the whole names exist only once the engine
// has joined them.
TEST_F(ScriptBlockTest, EngineLinksAreQueuedWithoutTouchingThePage) {
  const std::string page =
      "<script>var p = 'eng' + 'ine.htm';\n"
      "document.write('<a href=\"' + p + '\">x</a>');\n"
      "var m = 'mai' + 'lto:someone@site.example';\n"
      "document.write('<a href=\"javascript:go(\\'via\\' + \\'-js.htm\\')\">y</a>');\n"
      "</script><a href=\"http://site.example/dir/plain.htm\">p</a>";
  // With a list present, the engine pass strips "mailto:" and stores the address there; without
  // one it would make a link of the string.
  project_->Emails = std::make_unique<TSharedSortedStrings>();
  // The counter belongs to the process and is not reset, so only differences mean anything.
  const uint64_t before = CreatedPageEngines();
  const std::string saved = Process(page);
  EXPECT_EQ(CreatedPageEngines(), before) << "no engine without the project asking";
  EXPECT_FALSE(Handed("http://site.example/dir/engine.htm"));

  project_->ParseComplexScripts = true;
  Clear();
  EXPECT_EQ(Process(page), saved);
  EXPECT_EQ(CreatedPageEngines(), before + 1);
  EXPECT_TRUE(Handed("http://site.example/dir/engine.htm"));
  // This one takes two runs: the first writes an HTML fragment, whose "javascript:" href value is
  // then run again and yields via-js.htm.
  EXPECT_TRUE(Handed("http://site.example/dir/via-js.htm"));
  EXPECT_TRUE(project_->Emails->Contains("someone@site.example"));
}

// The variable dir is set in the first script and read by the event handler and the last script.
// With an engine for each script, neither could build its pics/ address.
TEST_F(ScriptBlockTest, OnePageEngineServesEveryScriptOfThePage) {
  project_->ParseComplexScripts = true;
  const uint64_t before = CreatedPageEngines();
  Process(
      "<script>var dir = 'pics/';</script>"
      "<img src=\"a.gif\" onclick=\"x = dir + 'b.jpg';\">"
      "<script>y = dir + 'c.jpg';</script>");
  EXPECT_EQ(CreatedPageEngines(), before + 1);
  EXPECT_TRUE(Handed("http://site.example/dir/pics/b.jpg"));
  EXPECT_TRUE(Handed("http://site.example/dir/pics/c.jpg"));
}

TEST_F(ScriptBlockTest, SitesThatAlwaysNeedTheEngine) {
  struct Case {
    const char* page;
    const char* script;
    // The job search and ebook sites need their marker in the script as well as the address, so
    // the same site appears with both outcomes.
    bool engine;
  } cases[] = {
      {"http://www.script-menus.invalid/menu.htm", "a = 'x' + '1.htm';", true},
      {"http://jobs.job-search.invalid/results?q=1", "var keys=['x'+'1.htm'];", true},
      {"http://jobs.job-search.invalid/results?q=1", "a = 'x' + '1.htm';", false},
      {"http://books.ebook-site.invalid/b.htm", "a = 'toc.asp?bkid=' + '1';", true},
      {"http://other.invalid/page.htm", "a = 'x' + '1.htm';", false},
  };
  for (const Case& c : cases) {
    // The site marks are worked out from this URL once a document, so it has to be set before
    // Process.
    rec_->URL = c.page;
    const uint64_t before = CreatedPageEngines();
    Process(std::string("<script>") + c.script + "</script>");
    EXPECT_EQ(CreatedPageEngines() - before, c.engine ? 1u : 0u) << c.page << " " << c.script;
  }
}

// Tags of plain attributes are passed over by the block rules, but not where
// the engine always runs: it still reads them there.
TEST_F(ScriptBlockTest, PlainTagsReachTheEngineOnlyWhereItAlwaysRuns) {
  const std::string page = "<p><span class=\"pre\">x</span> <span id=\"a-1\" class=\"n o\">y</span></p>";
  const uint64_t before = CreatedPageEngines();
  EXPECT_EQ(Process(page), page);
  EXPECT_EQ(CreatedPageEngines(), before);
  EXPECT_TRUE(HandedUrls().empty());
  project_->ParseComplexScripts = true;
  EXPECT_EQ(Process(page), page);
  // An engine is created only when a pass has text to run, so the count shows that a plain tag got
  // that far. It rises by one although the page has several tags.
  EXPECT_EQ(CreatedPageEngines(), before + 1);
}

// Through the hook engine start installs, the tag loop asks the script
// extractor's pass-over test before calling it; through any other hook the
// extractor sees every block. A page gives the same links and is saved the
// same either way.
TEST_F(ScriptBlockTest, PassedOverTagsGiveWhatTheExtractorGives) {
  const char* pages[] = {
      "<p><span class=\"pre\">x</span> <span id=\"a-1\" class=\"n o\">y</span></p>",
      "<span class=\"a\"><a href=\"x.htm\">x</a></span><span data-x=\"q.htm\">z</span>",
      "<span class=\"a\" onclick=\"go('b.htm')\">b</span><span class=\"pre\" >c</span>",
      "<span class=\"c\" title=\"d/e.htm\">d</span><span src=\"f.htm\">f</span><var class=\"v\">g</var>",
      // Code bases named before plain tags, and strings after them.
      "<script>o.codebase=\"http://cb.example/c/\"; o.code=\"A.class\";</script><span class=\"x\">t</span>"
      "<script>m='movie.mov';</script>",
      "<param name=\"codebase\" value=\"cls/\"><span class=\"x\">t</span><span onclick=\"m='movie.mov'\">",
  };
  for (const char* page : pages) {
    struct TResult {
      std::string Saved;
      std::vector<std::string> Urls;
    } results[2];
    // Result 0 is the run in which the extractor sees every block, result 1 the run with the
    // pass-over test.
    for (const bool engineHook : {false, true}) {
      // The framework has already called SetUp and will call TearDown at the end, so each round
      // tears down first to keep the calls paired. Both runs then start with a fresh fixture.
      TearDown();
      SetUp();
      if (engineHook) DocumentExtractors() = RegisteredExtractors();
      // Values in braces are evaluated from left to right, so the page is processed before its
      // URLs are read. Ordinary function arguments would not give that order.
      results[engineHook ? 1 : 0] = {Process(page), HandedUrls()};
    }
    EXPECT_EQ(results[1].Saved, results[0].Saved) << page;
    // Comparing whole vectors also covers the order of the links and any duplicates.
    EXPECT_EQ(results[1].Urls, results[0].Urls) << page;
  }
}

TEST_F(ScriptBlockTest, RegulatorSiteCalls) {
  // The organisation search posts its own fields first; the site's other
  // pages post the call's arguments only, and other sites' calls are no links.
  struct TCase {
    std::string page;
    // Folder that the relative "Detail.aspx" is joined to; empty marks a page outside the
    // regulator's site.
    std::string folder;
    std::string post;
  };
  const TCase cases[] = {
      {"http://advisers.regulator.invalid/OrgSearch/result.aspx", "http://advisers.regulator.invalid/OrgSearch/",
       "LinkPage=&PageType=Search&ORG_PK=77&STATE_CD=NY&TOTAL_DRPS=3"},
      {"http://advisers.regulator.invalid/Firms/result.aspx", "http://advisers.regulator.invalid/Firms/",
       "ORG_PK=77&STATE_CD=NY&TOTAL_DRPS=3"},
      {"http://advisers.elsewhere.invalid/OrgSearch/result.aspx", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.page);
    Clear();
    rec_->URL = c.page;
    Process(
        "<a href=\"#\" onclick=\" jOpenPrintAllPagesWindow('/Print/All.aspx', 'Content?ORG_PK=42')\">p</a>"
        "<a href=\"#\" onclick=\"jSetAndSub('Detail.aspx', '77', 'NY', '3')\">d</a>");
    const bool regulator = !c.folder.empty();
    // The expected address joins the first argument to the query of the second: "/Print/All.aspx"
    // and "?ORG_PK=42", with the word "Content" dropped.
    EXPECT_EQ(FoundRecord("http://advisers.regulator.invalid/Print/All.aspx?ORG_PK=42") != nullptr, regulator);
    if (!regulator) continue;
    const TGetRec* post = FoundRecord(c.folder + "Detail.aspx");
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(post->PostData, c.post);
    EXPECT_TRUE(post->FNameFromPost);
  }
}

// Two slashes overwrite the first two letters of the call, so "ad_service" becomes "//_service"
// and the length stays the same. On the fixture's own page the same script is untouched.
TEST_F(ScriptBlockTest, ConversionCallIsCommentedOnTheTrackingPage) {
  const std::string page = "<script>ad_service_handle_conversion();</script>";
  EXPECT_EQ(Process(page), page);
  rec_->URL = "http://conversion.ad-service.invalid/track/page.htm";
  EXPECT_EQ(Process(page), "<script>//_service_handle_conversion();</script>");
}

// Running self.js yields its own name again. ParseScriptFile skips a file whose pass is still
// running on the thread, which ends what would otherwise be endless recursion.
TEST_F(ScriptBlockTest, ScriptFilesRunOnceEvenWhenTheyNameThemselves) {
  project_->ParseComplexScripts = true;
  project_->ParseIncludedScripts = true;
  // The script file is already saved where its link's local name points.
  const std::string folder = Path("dl/site.example/dir");
  platform::CreateDirectory(Path("dl/site.example"));
  platform::CreateDirectory(folder);
  WriteFile("dl/site.example/dir/self.js", "var me = 'se' + 'lf.js'; var other = 'pic' + 's/z.jpg';");
  Process("<script>var s = 'sel' + 'f.js';</script>");
  EXPECT_TRUE(Handed("http://site.example/dir/self.js"));
  // Only self.js builds this name, so finding it proves that the file was run.
  EXPECT_TRUE(Handed("http://site.example/dir/pics/z.jpg"));
}

// The name matches in any case but needs the blank before the equals sign. The first case skips a
// tab, a line break, a blank and two quotes before it reads "Ab9/".
TEST(ScriptKeyValueTest, Values) {
  const struct {
    const char* block;
    const char* key;
  } cases[] = {
      {"d(\"x\") } var KEY =\t\n \"\"Ab9/\";", "Ab9/"},
      {"var key = \"unterminated", ""},
      {"var key=\"no blank before =\";", ""},
      {"nothing here", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptKeyValue(c.block), c.key) << c.block;
}

TEST(QuotedArgTest, StopsAtQuotesAndZeroBytes) {
  const struct {
    // A std::string rather than a C string, since one case holds a zero byte and needs its length
    // of 5 given explicitly.
    std::string text;
    size_t from;
    const char* arg;
    // Position of the stopping character itself, not the one after it: "a/b.htm" starts at 3 and
    // has 7 characters, giving 10. Without a stopping character it is the text's length.
    size_t to;
  } cases[] = {
      {"f('a/b.htm', 2)", 3, "a/b.htm", 10},
      {"f(\"x\")", 3, "x", 4},
      {std::string("ab\0cd", 5), 0, "ab", 2},
      {"open", 0, "open", 4},
      {"", 0, "", 0},
  };
  for (const auto& c : cases) {
    // QuotedArg moves the position it is given, so it works on a copy of the constant case.
    size_t p = c.from;
    EXPECT_EQ(QuotedArg(c.text, p), c.arg) << c.text;
    EXPECT_EQ(p, c.to) << c.text;
  }
}

}  // namespace
}  // namespace vt::engine
