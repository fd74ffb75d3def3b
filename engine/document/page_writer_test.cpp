/*
 * Feeds small HTML pages through the document processor and compares the text written back and the
 * links handed over with what is expected. A test first sets options on project_ or rec_, then
 * calls Process, which returns the written page, and looks for accepted links in collector_->Found
 * and turned-down ones in collector_->Refused. Google Test builds a fresh fixture for each test,
 * but settings stay in force between the Process calls inside one test, so later checks there
 * depend on earlier lines.
 */
#include "engine/document/page_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/document/document_test_support.h"
#include "engine/links/block_patterns.h"
#include "engine/model/params.h"
#include "foundation/text/encoding.h"

namespace vt::engine {
namespace {

using testing::DocumentTest;

TEST_F(DocumentTest, TaglessPageIsCopiedUnchanged) {
  const std::string text = "Plain text, no tags at all.\r\nSecond line > and < alone\n";
  EXPECT_EQ(Process(text), text);
  EXPECT_TRUE(collector_->Found.empty());
}

TEST_F(DocumentTest, PageBeginsAtTheSkipParsingBeforeMarker) {
  project_->SkipParsingBefore = "<!-- START -->";
  std::string text(500, 'x');
  // The 24-character anchor replaces 22 of the 500 filler characters, so the text grows to 502 and
  // the marker starts at offset 502.
  text.replace(10, 22, "<a href=\"skip.htm\">s</a>");
  // The marker is lower case here and upper case in the setting: matching ignores case, and the
  // marker itself stays in the output.
  const std::string rest = "<!-- start --><a href=\"keep.htm\">k</a>";
  EXPECT_EQ(Process(text + rest), rest);
  ASSERT_EQ(collector_->Found.size(), 1u);
  EXPECT_EQ(collector_->Found[0]->URL, "http://site.example/dir/keep.htm");

  // The second marker moves the start behind it.
  project_->SkipParsingBefore.clear();
  project_->SkipParsingBefore2 = "<body>";
  EXPECT_EQ(Process("<head><title>t</title></head><BODY><p>x</p>"), "<p>x</p>");
}

TEST_F(DocumentTest, LinksInAConditionalCommentAreTranslated) {
  const std::string page =
      "<!--[if IE]><a href=\"http://site.example/dir/ie.htm\">ie</a><![endif]-->"
      "<!-- <a href=\"http://site.example/dir/hidden.htm\"> -->";
  // For a "<!--[if" comment the tag loop copies just the opening and scans on inside, so ie.htm is
  // reached. An ordinary comment is copied through its closing text in one step, which hides the
  // link in it.
  EXPECT_EQ(Process(page),
            "<!--[if IE]><a href=\"ie.htm\">ie</a><![endif]-->"
            "<!-- <a href=\"http://site.example/dir/hidden.htm\"> -->");
  ASSERT_EQ(collector_->Found.size(), 1u);
  EXPECT_EQ(collector_->Found[0]->URL, "http://site.example/dir/ie.htm");
}

TEST_F(DocumentTest, EmptyHyperlinkGetsTheDefaultPageWithMethodZero) {
  project_->LTMethod = 0;
  // HandValue copies the page up to the empty value and writes Params().DefaultPage there; nothing
  // is scanned as a link.
  EXPECT_EQ(Process("<a href=\"\">home</a>"), "<a href=\"default.htm\">home</a>");
  project_->LTMethod = 1;
  EXPECT_EQ(Process("<a href=\"\">home</a>"), "<a href=\"\">home</a>");
}

TEST_F(DocumentTest, AddressOfOriginHasAFourDigitLength) {
  project_->AddOriginalUrl = true;
  struct Case {
    const char* url;
    const char* line;
  } cases[] = {
      {"h://a", "<!-- saved from url=(0005)h://a -->\r\n"},
      {"http://site.example/dir/page.htm", "<!-- saved from url=(0032)http://site.example/dir/page.htm -->\r\n"},
  };
  for (const Case& c : cases) {
    rec_->URL = c.url;
    EXPECT_EQ(Process("<p>x</p>"), std::string(c.line) + "<p>x</p>") << c.url;
  }
}

TEST_F(DocumentTest, AttributeBehindAnEventHandlerIsStillTranslated) {
  // The src search is postponed because the attribute stands behind the handler. Once the
  // handler's value has been passed, the tag's entry is reported again at the attribute name, and
  // HandleTag hands the value over from there.
  EXPECT_EQ(Process("<img onmouseover=\"f()\" src=\"http://site.example/dir/a.gif\">"),
            "<img onmouseover=\"f()\" src=\"a.gif\">");
  EXPECT_EQ(Process("<a href=\"http://site.example/dir/b.htm\" onclick=\"g()\" style=\"x\">b</a>"),
            "<a href=\"b.htm\" onclick=\"g()\" style=\"x\">b</a>");
}

TEST_F(DocumentTest, TagRules) {
  struct Case {
    const char* page;
    // In the stray quote row, TrimQuote only ends the value one character earlier, so the quote is
    // kept out of the link but still copied to the page.
    const char* written;
    size_t handed;  // links handed to found-link processing
  } cases[] = {
      // Script and style blocks are copied whole; their text is no tag.
      {"<script>var s='<a href=\"x.htm\">';</script>", "<script>var s='<a href=\"x.htm\">';</script>", 0},
      {"<style>a{}</style><a href=\"http://site.example/dir/y.htm\">", "<style>a{}</style><a href=\"y.htm\">", 1},
      // Tags that only begin like an anchor are no anchors.
      {"<abbr href=\"http://site.example/dir/z.htm\">", "<abbr href=\"http://site.example/dir/z.htm\">", 0},
      // An unquoted value loses a stray closing quote.
      {"<a href=http://site.example/dir/q.htm\">", "<a href=q.htm\">", 1},
      // A tracking image link is skipped.
      {"<a border href=\"http://site.example/t.htm\"><img width=\"1\" height=\"1\" hspace=\"1\" border=\"0\" alt=\"\">",
       "<a border href=\"http://site.example/t.htm\"><img width=\"1\" height=\"1\" hspace=\"1\" border=\"0\" alt=\"\">",
       0},
      // javascript: values are left to the postback rules.
      {"<a href=\"javascript:go()\">", "<a href=\"javascript:go()\">", 0},
      // A "<meta" naming the character set is skipped and sets the code page.
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">", 0},
      // A refresh address is a link.
      {"<meta http-equiv=\"refresh\" content=\"0; url=http://site.example/dir/r.htm\">",
       "<meta http-equiv=\"refresh\" content=\"0; url=r.htm\">", 1},
      // "datasrc" is not "src"; "dynsrc" of an image is.
      {"<img datasrc=\"#d\" src=\"http://site.example/dir/i.gif\">", "<img datasrc=\"#d\" src=\"i.gif\">", 1},
      // An unterminated script swallows the rest of the page unchanged.
      {"<script>var a; <a href=\"x.htm\">", "<script>var a; <a href=\"x.htm\">", 0},
  };
  for (const Case& c : cases) {
    collector_->Found.clear();
    collector_->Refused.clear();
    EXPECT_EQ(Process(c.page), c.written) << c.page;
    // A refused link was handed over too, so both lists count.
    EXPECT_EQ(collector_->Found.size() + collector_->Refused.size(), c.handed) << c.page;
  }
}

TEST_F(DocumentTest, ScriptBlocksGoToTheScriptExtractorWithTheirEnd) {
  std::string seen;
  onExtractor_ = [&](TExtractor kind, TDocParseState& state, std::string&) {
    // RunHook lowers TextEnd to the start of the closing tag while the extractor runs, and
    // LowRange reads the lower-cased text, hence "<script>var a;" for an upper-case tag.
    if (kind == TExtractor::kScript) seen = state.LowRange(state.CurrentEntry().Pos, state.TextEnd);
    return true;
  };
  Process("<p><SCRIPT>var a;</script></p>");
  EXPECT_EQ(seen, "<script>var a;");
  // The tag loop reads this flag when it is constructed, so it must be set before Process.
  project_->EnableScript = false;
  seen.clear();
  Process("<p><script>var a;</script></p>");
  EXPECT_EQ(seen, "");
}

TEST_F(DocumentTest, BlockPatternsSelectWhereLinksAreFollowed) {
  const std::string page =
      "<table><tr><td><a href=\"http://site.example/dir/out.htm\">o</a></td></tr></table>"
      "<div><a href=\"http://site.example/dir/in.htm\">i</a></div>";
  // A pattern naming the div after the table's structure.
  const std::string before = EncodeStructureSignature(std::string("\x01\x03\x04\x02\x05", 5));
  const std::string after = EncodeStructureSignature(std::string("\x06", 1));
  // The signature is computed from the page itself, but the two pattern parts are fixed bytes and
  // must be changed by hand if the page's tags change.
  const std::string patterns = "IntegrityData=" + EncodeStructureSignature(StructureSignature(page)) +
                               "\r\npattern=" + before + "\t" + after + "\r\n";
  project_->SetExtractionPatterns(
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{foundation::Base64Encode(patterns)}));
  Process(page);
  ASSERT_EQ(collector_->Found.size(), 1u);
  EXPECT_EQ(collector_->Found[0]->URL, "http://site.example/dir/in.htm");
  bool outRefused = false;
  // The link outside the pattern must be reported as refused, not silently dropped.
  for (const auto& r : collector_->Refused) outRefused |= r->URL == "http://site.example/dir/out.htm";
  EXPECT_TRUE(outRefused);
}

TEST_F(DocumentTest, PageWithoutAProjectGetsAHeader) {
  rec_->Project = nullptr;
  rec_->MIMEType = "text/html; charset=UTF-8";
  EXPECT_EQ(
      Process("<html lang=\"en\"><body>x</body></html>"),
      "<html lang=\"en\"><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><body>x</body></html>");
  rec_->MIMEType = "text/html";
  // This type names no character set and no meta tag is added; an "<html>" further down does not
  // spare the page the header in front.
  EXPECT_EQ(Process("<p>a</p><html>"), "<HTML>\r\n<p>a</p><html>");
  EXPECT_EQ(Process("<!DOCTYPE html><html>x</html>"), "<!doctype html><html>x</html>");
}

TEST_F(DocumentTest, PrimaryCopyOfAModifiedPageKeptInMemory) {
  project_->KeepPrimary = true;
  const std::string page = "<a href=\"http://site.example/dir/a.htm\">a</a>";
  rec_->Buffer = std::make_unique<char[]>(page.size());
  std::copy(page.begin(), page.end(), rec_->Buffer.get());
  // BufferEnd points one past the last byte; the buffer has no terminator.
  rec_->BufferEnd = rec_->Buffer.get() + page.size();
  EXPECT_EQ(ProcessFile("", Path("dl/page.htm")), "<a href=\"a.htm\">a</a>");
  // The primary copy holds the page as received, with the full address that the written page has
  // shortened.
  EXPECT_EQ(ReadFile(Path("dl/page.htm.primary")), page);
}

}  // namespace
}  // namespace vt::engine
