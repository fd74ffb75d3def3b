/*
 * The tests drive the scanners through whole documents: Run gets a text, a file name and a content
 * type, and SeenUrls gives the addresses that came out. Names relative to the document are
 * expected below the folder that At puts in front. Tables cover the patterns and the near misses
 * of a format. Where the written text matters, Run's result is compared too, to show that bytes
 * outside the links survive.
 */
#include "engine/formats/text_scanners.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/formats/format_test_support.h"

namespace vt::engine {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class TextScannersTest : public testing::FormatTest {};

struct TScanCase {
  const char* what;
  // A std::string, not a C string, since some texts hold 0 bytes.
  std::string text;
  std::vector<std::string> urls;  // every URL found-link processing saw, in order
};

constexpr const char* kScannedDir = "http://site.example/dir/";

std::string At(const char* name) {
  return std::string(kScannedDir) + name;
}

TEST_F(TextScannersTest, StyleSheetValues) {
  const TScanCase cases[] = {
      {"quoted url with a blank", "a{background:url(\"my pic.gif\")}", {At("my pic.gif")}},
      {"single-quoted url", "a{background:url( 'b.png' )}", {At("b.png")}},
      {"unquoted url", "p{background:url(img/c.jpg) no-repeat}", {At("img/c.jpg")}},
      {"parenthesis inside an unquoted url", "p{background:url(d(1).gif)}", {At("d(1).gif")}},
      {"empty url", "p{background:url()} q{background:url(\"\")}", {}},
      {"quoted import", "@import \"e.css\";\n@import 'f.css' screen;", {At("e.css"), At("f.css")}},
      {"import through url taken once", "@import url(g.css);", {At("g.css")}},
      {"import before a word", "@import layer(x) url(\"h.css\");", {At("h.css")}},
      {"nothing", "body { color: red }", {}},
  };
  for (const TScanCase& c : cases) {
    // The name and content type stay the same for the whole table, so only the text decides. The
    // list must match exactly, which also proves that the near misses yield nothing.
    Run(c.text, "style.css", "text/css");
    EXPECT_THAT(SeenUrls(), ElementsAreArray(c.urls)) << c.what;
  }
}

// The relative name reads the same after translation, and the second check shows that the text
// behind the value is still written.
TEST_F(TextScannersTest, StyleSheetWritesTheRestAndTranslatesValues) {
  const std::string page = Run("a{background:url(\"pic.gif\")} b{x:y}", "style.css", "text/css");
  EXPECT_THAT(page, HasSubstr("url(\"pic.gif\")"));
  EXPECT_THAT(page, HasSubstr("} b{x:y}"));
}

TEST_F(TextScannersTest, StyleAttributeOfAPageIsScanned) {
  // Set before Process, because the relative name in the style attribute is resolved against this
  // page's folder.
  rec_->URL = "http://site.example/dir/page.htm";
  Process("<html><body><td style=\"background:url(cell.gif)\">x</td></body></html>", "page.htm");
  // Looks for the one address only, since the order and number of other links in the page are not
  // at issue.
  EXPECT_THAT(SeenUrls(), ::testing::Contains(At("cell.gif")));
}

TEST_F(TextScannersTest, LineLists) {
  const TScanCase cases[] = {
      {"comments and a short line",
       "#EXTM3U\n#EXTINF:10,Song\nsong.mp3\nx\r\nhttp://site.example/b.mp3\n",
       {At("song.mp3"), "http://site.example/b.mp3"}},
      {"last line without a break", "one.rm\ntwo.rm", {At("one.rm"), At("two.rm")}},
  };
  for (const TScanCase& c : cases) {
    Run(c.text, "list.m3u", "audio/x-mpegurl");
    EXPECT_THAT(SeenUrls(), ElementsAreArray(c.urls)) << c.what;
  }
}

TEST_F(TextScannersTest, LineListLedByTheMarkIsCopiedUnscanned) {
  // The two leading bytes are 237 and 171. Equality with the whole text shows that the names
  // behind them are neither taken nor changed.
  const std::string text =
      "\xED\xAB"
      "song.mp3\nother.mp3\n";
  EXPECT_EQ(Run(text, "list.m3u", "audio/x-mpegurl"), text);
  EXPECT_TRUE(SeenUrls().empty());
}

TEST_F(TextScannersTest, PdfLinks) {
  // Built from a count and a character, because a literal holding just a 0 byte would convert to
  // an empty string.
  const std::string zero(1, '\0');
  const TScanCase cases[] = {
      {"upper-case file key", "%PDF-1.4\n1 0 obj<</F(Other.PDF)>>\nendobj\n", {At("Other.PDF")}},
      {"file entry with a blank", "%PDF-1.4\n/Filespec /F (my doc.pdf)\n", {At("my doc.pdf")}},
      {"uri action of any extension",
       "%PDF-1.4\n/A << /URI (http://site.example/x.htm) >>\n",
       {"http://site.example/x.htm"}},
      {"other names are passed over", "%PDF-1.4\n(notes.txt)\n/F (pic.gif)\n", {}},
      {"zero bytes are passed over", "%PDF-1.4\n" + zero + zero + "\r(behind.pdf)\n", {At("behind.pdf")}},
      {"unclosed value at the end", "%PDF-1.4\n\n/F (last.pdf", {}},
  };
  for (const TScanCase& c : cases) {
    Run(c.text, "doc.pdf", "application/pdf");
    EXPECT_THAT(SeenUrls(), ElementsAreArray(c.urls)) << c.what;
  }
}

TEST_F(TextScannersTest, PdfKeepsItsZeroBytes) {
  // The length 19 is 9 bytes up to the line feed, 3 control bytes and 7 for " stream". Without it
  // the text would end at the 0 byte.
  const std::string text = std::string("%PDF-1.4\n\0\1\2 stream", 19);
  EXPECT_EQ(Run(text, "doc.pdf", "application/pdf"), text);
}

TEST_F(TextScannersTest, TocArguments) {
  // Covers a bare, a quoted and a parenthesised argument. Only the addresses are compared, not the
  // kind of link.
  Run("-t chapter.toc -t 'page.htm' -t(x.htm)", "book.toc", "application/octet-stream");
  EXPECT_THAT(SeenUrls(), ElementsAreArray(std::vector<std::string>{At("chapter.toc"), At("page.htm"), At("x.htm")}));
}

TEST_F(TextScannersTest, AuthorwareMapThirdField) {
  // The "xyz" line has enough fields but the wrong head, and "seg only" has the head but no third
  // field.
  Run("seg\tone\tseg1.aas\r\nbin 1 \"lib.u32\"\nxyz a b c\nseg only\n", "map.aam", "application/x-authorware-map");
  EXPECT_THAT(SeenUrls(), ElementsAreArray(std::vector<std::string>{At("seg1.aas"), At("lib.u32")}));
}

TEST_F(TextScannersTest, ProjectFileNames) {
  // The marker after "1" has no dot four bytes before it, and neither has the one after "noext",
  // so two names remain.
  Run("c:\\proj\\logo.gif::1\xff\xffmenu/page.htm\xff\xff noext::", "site.dmb", "application/x-dmbproject");
  EXPECT_THAT(SeenUrls(), ::testing::UnorderedElementsAre(At("logo.gif"), At("page.htm")));
}

// A reference movie naming `names`, each as a length byte and the name
// followed by a 0 byte.
std::string ReferenceMovie(const std::vector<std::string>& names, const char* kind = "rmra") {
  // The explicit length 12 keeps the 0 bytes and puts "moov" at byte 4 and `kind` at byte 12.
  std::string movie = std::string("\0\0\0\x40moov\0\0\0\x38", 12) + kind;
  for (const std::string& name : names) {
    movie += std::string("\0\0\0\x20rdrf\0\0\0\0url ", 16);
    // One byte holds the length, so a name may have at most 255 bytes.
    movie += static_cast<char>(name.size());
    movie += name;
    // The scanner looks for ".mov" followed by a 0 byte, so without this one the name would not be
    // found.
    movie += '\0';
  }
  return movie;
}

// In the last case the byte 1 stands 9 bytes before the "v" and so fits no name. The text has 16
// bytes of header, that byte, 9 of name and a final 0, which makes 27.
TEST_F(TextScannersTest, QuickTimeReferences) {
  const TScanCase cases[] = {
      {"relative and absolute",
       ReferenceMovie({"clip.mov", "http://site.example/m/big.mov"}),
       {At("clip.mov"), "http://site.example/m/big.mov"}},
      {"a plain movie", ReferenceMovie({"clip.mov"}, "mvhd"), {}},
      {"a length byte that fits nothing", std::string("\0\0\0\x40moov\0\0\0\x38rmra\x01xclip.mov\0", 27), {}},
  };
  for (const TScanCase& c : cases) {
    const std::string page = Run(c.text, "ref.mov", "video/quicktime");
    EXPECT_THAT(SeenUrls(), ElementsAreArray(c.urls)) << c.what;
    // The movie is only read, so its bytes must come back unchanged.
    EXPECT_EQ(page, c.text) << c.what;
  }
}

}  // namespace
}  // namespace vt::engine
