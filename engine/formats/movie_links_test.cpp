/*
 * Builds small movies in memory, scans them through one fixture and checks three things: the links
 * reported, the bytes left in the body, and what a separate Python tag walker reads from the
 * result. The fixture owns a project and a record that tests adjust before calling Scan, since the
 * record's referring page decides whether a rewritten link shrinks or grows. Scan gives each run
 * its own collector and parse state, and Walk saves a body to disk and runs the walker over it.
 * Further tests call the tag-length update directly, share one companion between threads, and read
 * a Director file through the built companion library.
 */
#include "engine/formats/movie_links.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/document_processor.h"
#include "engine/formats/movie_companion.h"
#include "engine/formats/movie_test_support.h"
#include "engine/links/doc_parse_state.h"
#include "engine/links/link_probe.h"
#include "engine/model/engine_test_support.h"
#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "tests/support/real_server.h"
#include "tests/support/test_paths.h"

namespace vt::engine {
namespace {

using namespace vt::engine::testing;
using vt::testing::RequireProgram;
using vt::testing::RunProgram;

// The movie and the pages that embed it lie in different folders. A relative name therefore
// resolves to two distinct links, and a local name written into the movie shows which of the two
// it was made relative to.
constexpr const char* kMovieUrl = "http://s.ex/movies/m.swf";
// The embedding page lies six folders deep, so links relative to it are
// longer than the absolute URLs they replace.
constexpr const char* kDeepPage = "http://s.ex/a/b/c/d/e/f/page.htm";
constexpr const char* kShallowPage = "http://s.ex/pages/page.htm";

// What one scan left.
struct TMovieScan {
  std::string body;
  std::vector<std::string> found;
};

// Tests change project_ and rec_ between SetUp and Scan. Both outlive a single scan, so a change
// holds for the later scans of the same test, while collector and parse state start fresh each
// time.
class MovieLinksTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_ = std::make_unique<TDClass>();
    project_->ResetDefaults();
    project_->SetURL(kShallowPage);
    project_->Dir = Path("dl");
    project_->Lev = 5;
    rec_.URL = kMovieUrl;
    rec_.Referer = kShallowPage;
    rec_.Project = project_.get();
    rec_.Lev = 3;
    rec_.Img = true;
    rec_.Depth = 2;
  }

  // Runs one scan over a copy of `movie`, so the caller can compare the result with the bytes it
  // built. Without a `companion` it uses one pointing at a folder with no library, which is enough
  // for "FWS" bodies because they need no expanding.
  TMovieScan Scan(const std::string& movie, TDocumentCompanion* companion = nullptr) {
    TFoundLinkCollector collector;
    rec_.Parser = collector.ParserToken();
    TDocParseState state;
    state.Rec = &rec_;
    state.Writable = true;
    SetPageParts(state);
    state.UseAltLocalName = true;
    TMovieScan scan;
    scan.body = movie;
    TDocumentCompanion missing(Path("no-companion"));
    ExtractFlashLinks(scan.body, state, companion != nullptr ? *companion : missing);
    // The URLs are copied out as strings because the found records belong to the collector, which
    // ends with this call.
    for (const auto& found : collector.Found) scan.found.push_back(found->URL);
    // rec_ outlives the collector, so the token must not stay in it after the return.
    rec_.Parser = nullptr;
    return scan;
  }

  // The independent walker's verdict on `movie`: its JSON line; the test
  // fails when the walker finds the structure broken.
  std::string Walk(const std::string& movie) {
    const std::string file = Path("walked.swf");
    WriteFile("walked.swf", movie);
    std::string output;
    // The walker's output is returned even when it fails, so a caller's own checks still run and
    // print it. EXPECT is used because a fatal ASSERT needs a function returning void.
    const bool ok = RunProgram({RequireProgram("python3"), Walker(), file}, "", &output);
    EXPECT_TRUE(ok) << output;
    return output;
  }
  static std::string Walker() { return vt::testing::SourcePath("tests/integration/movies/swf_walk.py"); }

  // Declared before rec_, which holds a plain pointer to it: members are destroyed in reverse
  // order, so the record goes first.
  std::unique_ptr<TDClass> project_;
  TGetRec rec_;
};

// Puts quotes around `s` without escaping, to search the walker's JSON. With both quotes in the
// pattern a match means the whole string, trailing blanks included, and not just a part of a
// longer one.
std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// The URL has 28 characters and the local name 19, so 9 blanks fill the gap. The strings of a
// constant pool follow one another up to their 0 bytes, so the padding keeps "x" at its old offset
// and no tag length has to change.
TEST_F(MovieLinksTest, AConstantPoolUrlIsFoundAndPaddedWithBlanksInPlace) {
  const std::string movie = Movie(DoAction(ConstantPool({"http://s.ex/movies/other.swf", "x"})));
  const TMovieScan scan = Scan(movie);
  EXPECT_EQ(scan.found, std::vector<std::string>{"http://s.ex/movies/other.swf"});
  const std::string local = "../movies/other.swf";
  const std::string padded =
      local + std::string(std::string("http://s.ex/movies/other.swf").size() - local.size(), ' ');
  EXPECT_EQ(scan.body.size(), movie.size());
  EXPECT_NE(scan.body.find(padded + Zero() + "x" + Zero()), std::string::npos);
  EXPECT_NE(Walk(scan.body).find("\"pool\": [" + Quoted(padded) + ", \"x\"]"), std::string::npos);
}

// The URL has 17 characters and the local name 23, six "../" and "x.htm", so each movie must grow
// by 6. The cases differ in which lengths enclose the string: a short or long tag, a sprite around
// the tag, or a button with its condition-action records.
TEST_F(MovieLinksTest, AGetUrlThatGrowsGrowsItsTagsAndTheFileLength) {
  rec_.Referer = kDeepPage;
  const std::string url = "http://s.ex/x.htm";
  const std::string local = "../../../../../../x.htm";
  const int64_t delta = static_cast<int64_t>(local.size() - url.size());
  struct Case {
    const char* where;
    std::string movie;
  } cases[] = {
      {"main timeline", Movie(DoAction(Push("a") + GetUrl(url, "_top")))},
      {"long-form tag", Movie(Tag(9, "\x01\x02\x03") + DoAction(GetUrl(url, "_top"), true))},
      {"inside a sprite", Movie(Sprite(DoAction(Push("a") + GetUrl(url, "_top"))))},
      {"in a button", Movie(Button({GetUrl("FSCommand:quit"), GetUrl(url, "_top")}, true))},
      {"in a button's first record", Movie(Button({GetUrl(url, "_top"), GetUrl("FSCommand:quit")}, true))},
  };
  for (const Case& c : cases) {
    // Besides the size, the length field at offset 4 must equal the new body size. The walker then
    // has to reach both the new link and the target behind it, which it could not do if an
    // enclosing length were stale.
    const TMovieScan scan = Scan(c.movie);
    EXPECT_EQ(scan.found, std::vector<std::string>{url}) << c.where;
    EXPECT_EQ(static_cast<int64_t>(scan.body.size()), static_cast<int64_t>(c.movie.size()) + delta) << c.where;
    EXPECT_EQ(scan.body.substr(4, 4), Le(scan.body.size(), 4)) << c.where;
    const std::string walked = Walk(scan.body);
    EXPECT_NE(walked.find(Quoted(local)), std::string::npos) << c.where << walked;
    EXPECT_NE(walked.find("\"_top\""), std::string::npos) << c.where << walked;
  }
}

TEST_F(MovieLinksTest, AShortTagThatWouldReach63KeepsItsUrl) {
  rec_.Referer = kDeepPage;
  const std::string url = "http://s.ex/x.htm";
  // A DoAction of 57 bytes: growing by 6 would make it 63.
  const std::string filler = Push(std::string(29, 'f'));
  // The filler push takes 34 bytes (3 of header, 31 of payload), the GetURL action 22 and the end
  // byte 1, together 57. In the low six bits 63 marks a long-form header, so a short tag can hold
  // at most 62.
  const std::string movie = Movie(DoAction(filler + GetUrl(url)));
  ASSERT_EQ(static_cast<uint8_t>(movie[kFirstTag]) & 63, 57);
  const TMovieScan scan = Scan(movie);
  EXPECT_EQ(scan.found, std::vector<std::string>{url});
  // The link is still reported; only the rewrite is given up, and the body stays identical to the
  // last byte.
  EXPECT_EQ(scan.body, movie);
}

// Here the 28-character URL becomes a 19-character name. A GetURL action holds two strings in a
// row, so the target has to follow directly after the new name's 0 byte; blanks would become part
// of the link.
TEST_F(MovieLinksTest, AShorterGetUrlIsWrittenInPlaceWithItsTargetMovedUp) {
  const std::string movie = Movie(DoAction(Push("a") + GetUrl("http://s.ex/movies/page2.htm", "main_frame")));
  const TMovieScan scan = Scan(movie);
  EXPECT_EQ(scan.body.size(), movie.size());
  const std::string walked = Walk(scan.body);
  EXPECT_NE(walked.find("\"urls\": [\"../movies/page2.htm\"]"), std::string::npos) << walked;
  EXPECT_NE(walked.find("\"targets\": [\"main_frame\"]"), std::string::npos) << walked;
}

// Swapping '?' for '@' keeps the string's length, so the name in the movie changes without
// touching any tag. The reported link must keep the '?', since that is the address to request.
TEST_F(MovieLinksTest, AQueryNameKeepsItsQuestionMarkInTheLinkAndGetsAnAtInTheBody) {
  const std::string movie = Movie(DoAction(ConstantPool({"news.php?id=3"})));
  const TMovieScan scan = Scan(movie);
  ASSERT_FALSE(scan.found.empty());
  EXPECT_EQ(scan.found.front(), "http://s.ex/movies/news.php?id=3");
  EXPECT_NE(scan.body.find("news.php@id=3"), std::string::npos);
  EXPECT_EQ(scan.body.find("news.php?id=3"), std::string::npos);
}

TEST_F(MovieLinksTest, ARelativeMovieGivesLinksAgainstTheMovieAndTheEmbeddingPage) {
  const std::string movie = Movie(DoAction(ConstantPool({"clip.swf"})));
  const TMovieScan scan = Scan(movie);
  EXPECT_EQ(scan.found, (std::vector<std::string>{"http://s.ex/movies/clip.swf", "http://s.ex/pages/clip.swf"}));
  EXPECT_EQ(scan.body, movie) << "relative names stay as written";
}

// The first scan runs without an address list and must simply drop the address. The second has a
// list and must store it there without "mailto:", with neither a found link nor a changed body.
TEST_F(MovieLinksTest, MailtoGoesOnlyIntoTheAddressList) {
  const std::string movie = Movie(DoAction(Push("a") + GetUrl("mailto:me@s.ex")));
  EXPECT_TRUE(Scan(movie).found.empty());
  project_->Emails = std::make_unique<TSharedSortedStrings>();
  const TMovieScan scan = Scan(movie);
  EXPECT_TRUE(scan.found.empty());
  EXPECT_EQ(scan.body, movie);
  EXPECT_EQ(project_->Emails->Items(), std::vector<std::string>{"me@s.ex"});
}

// Two of the commands carry arguments that look like links on their own, "page.htm" and
// "run.php?x=1", and one is in lower case. None of these may turn up as a link.
TEST_F(MovieLinksTest, FsCommandIsNeverTaken) {
  for (const std::string command : {"FSCommand:quit", "FSCommand:open page.htm", "fscommand:exec run.php?x=1"}) {
    const std::string movie = Movie(DoAction(Push("a") + GetUrl(command, "true")));
    const TMovieScan scan = Scan(movie);
    EXPECT_EQ(scan.found, std::vector<std::string>{}) << command;
  }
}

// Each row puts a link into another kind of surrounding. The name record's length 6 counts the
// five letters of "intro" and the 0 byte. In the href and script rows the 24-character URL becomes
// 15 characters, and the 9 blanks go behind the closing quote or bracket, so that they don't end
// up inside the link.
TEST_F(MovieLinksTest, NameRecordsHrefQuotesAndScriptSuffixes) {
  struct Case {
    const char* what;
    std::string movie;
    std::vector<std::string> found;
    std::string bodyHas;
  } cases[] = {
      {"name record",
       Movie(Tag(56, std::string(1, '\n') + Le(6, 4) + "intro" + Zero())),
       {"http://s.ex/movies/intro.swf"},
       "intro"},
      {"href quote",
       Movie(Tag(37, "<a href=\"http://s.ex/movies/b.htm\" target>x</a>")),
       {"http://s.ex/movies/b.htm"},
       "<a href=\"../movies/b.htm\"          target>"},
      {"script suffix",
       Movie(DoAction(ConstantPool({"javascript:go('http://s.ex/movies/b.htm')"}))),
       {"http://s.ex/movies/b.htm"},
       "javascript:go('../movies/b.htm')         " + Zero()},
      {"root-relative", Movie(DoAction(ConstantPool({"/movies/c.htm"}))), {"http://s.ex/movies/c.htm"}, ""},
  };
  for (const Case& c : cases) {
    const TMovieScan scan = Scan(c.movie);
    EXPECT_EQ(scan.found, c.found) << c.what;
    // An empty bodyHas is found in every body, so the root-relative row is decided by its link
    // alone.
    EXPECT_NE(scan.body.find(c.bodyHas), std::string::npos) << c.what << ": " << scan.body.substr(kFirstTag);
  }
}

// The method governs rewriting only: the link is still reported although the body must not change.
TEST_F(MovieLinksTest, LinkMethodTwoLeavesTheMovieAsItWas) {
  project_->LTMethod = 2;
  const std::string movie = Movie(DoAction(ConstantPool({"http://s.ex/movies/other.swf"})));
  const TMovieScan scan = Scan(movie);
  EXPECT_EQ(scan.found, std::vector<std::string>{"http://s.ex/movies/other.swf"});
  EXPECT_EQ(scan.body, movie);
}

// Movies whose tags lie about their sizes: the scan reads and writes only
// inside the body, and a string whose tags cannot be updated stays.
TEST_F(MovieLinksTest, BrokenTagsLeaveTheGrowingStringAsItWas) {
  rec_.Referer = kDeepPage;
  // The local name would be 6 bytes longer than this URL, so writing it needs the tag lengths
  // updated, and that is the step the broken sizes must stop.
  const std::string url = "http://s.ex/x.htm";
  const std::string action = Push("a") + GetUrl(url);
  const std::string good = Movie(DoAction(action));
  std::string tooLong = good;
  // The tag really holds 29 bytes: 6 for the push, 22 for the GetURL action and 1 end byte. Only 2
  // more follow it in the body, so a claim of 62 runs past the end.
  tooLong[kFirstTag] = static_cast<char>((12 << 6) | 62);  // the tag claims more than the body holds
  std::string longClaim = Movie(DoAction(action, true));
  // A length this close to the 32-bit limit also catches an end position computed in 32 bits,
  // which would wrap around and seem to lie inside the body.
  longClaim.replace(kFirstTag + 2, 4, Le(0xFFFFFFF0u, 4));
  std::string sprite = Movie(Sprite(DoAction(action)));
  // Offset 6 skips the sprite's 2-byte header and the 4 bytes of its id and frame count. From
  // there the sprite has 31 bytes left for the inner tag's data, fewer than the 40 claimed.
  sprite[kFirstTag + 6] = static_cast<char>((12 << 6) | 40);  // inner tag longer than the sprite
  std::string button = Movie(Button({GetUrl("http://s.ex/first.htm"), action}));
  button.replace(kFirstTag + 5, 2, Le(0xFFF0, 2));  // action offset far outside
  std::string header = good.substr(0, 10);          // no room for the first tag
  header += Zero() + action;
  struct Case {
    const char* what;
    std::string movie;
  } cases[] = {{"short tag past the body", tooLong},
               {"long tag past the body", longClaim},
               {"sprite", sprite},
               {"button offset", button},
               {"no tags", header}};
  for (const Case& c : cases) {
    const TMovieScan scan = Scan(c.movie);
    EXPECT_EQ(scan.body.size(), c.movie.size()) << c.what;
    EXPECT_NE(scan.body.find(url), std::string::npos) << c.what;
  }
}

TEST(MovieTagLengthsTest, UpdatesOnlyWhatEnclosesThePosition) {
  const std::string first = DoAction(GetUrl("http://s.ex/a.htm"));
  std::string movie = Movie(first + Sprite(Tag(9, "abc") + DoAction(GetUrl("http://s.ex/b.htm"))));
  const size_t spriteAt = kFirstTag + first.size();
  // Steps over the sprite's header (2), its id and frame count (4), the whole "abc" tag (5) and
  // the DoAction header (2). The assertion below confirms that the GetURL action code 0x83 stands
  // there.
  const size_t innerAction = spriteAt + 2 + 4 + 5 + 2;
  ASSERT_EQ(static_cast<uint8_t>(movie[innerAction]), 0x83);
  const std::string before = movie;
  ASSERT_TRUE(UpdateMovieTagLengths(movie, innerAction, 5));
  EXPECT_EQ(movie.substr(0, spriteAt), before.substr(0, spriteAt)) << "tags before the position stay";
  // The sprite's length goes from 36 to 41 and the inner DoAction's from 23 to 28. Both stay below
  // 63, so the short form can hold them.
  EXPECT_EQ(static_cast<uint8_t>(movie[spriteAt]) & 63, (static_cast<uint8_t>(before[spriteAt]) & 63) + 5);
  EXPECT_EQ(static_cast<uint8_t>(movie[innerAction - 2]) & 63,
            (static_cast<uint8_t>(before[innerAction - 2]) & 63) + 5);
  movie = before;
  // Both refusals must leave the movie untouched, which the comparison with `before` checks after
  // the two calls.
  EXPECT_FALSE(UpdateMovieTagLengths(movie, before.size() + 10, 5)) << "a position past the tags";
  EXPECT_FALSE(UpdateMovieTagLengths(movie, spriteAt, 5)) << "a position inside a header";
  EXPECT_EQ(movie, before);
}

TEST_F(MovieLinksTest, ACompressedMovieIsExpandedScannedAndKeptUncompressed) {
  TDocumentCompanion companion(vt::testing::BuiltFolder("vt_document_companion"));
  const std::string plain = Movie(DoAction(ConstantPool({"http://s.ex/movies/other.swf"})));
  // The library's own output serves as the test's reference: compress with
  // python's zlib through the walker's companion, the builder.
  const std::string packed = Path("packed.swf");
  WriteFile("plain.swf", plain);
  // The first 8 bytes, signature, version and length, stay uncompressed in a packed movie. The
  // length is copied as it was, so it still gives the expanded size.
  ASSERT_TRUE(RunProgram({RequireProgram("python3"), "-c",
                          "import sys,zlib; d=open(sys.argv[1],'rb').read(); "
                          "open(sys.argv[2],'wb').write(b'CWS'+d[3:8]+zlib.compress(d[8:]))",
                          Path("plain.swf"), packed}));
  const std::string compressed = ReadFile(packed);
  const TMovieScan scan = Scan(compressed, &companion);
  EXPECT_EQ(scan.found, std::vector<std::string>{"http://s.ex/movies/other.swf"});
  EXPECT_EQ(scan.body.substr(0, 3), "FWS");
  EXPECT_EQ(scan.body.size(), plain.size());
  EXPECT_NE(Walk(scan.body).find("../movies/other.swf"), std::string::npos);

  // A body claiming more than the expansion limit stays compressed.
  std::string huge = compressed;
  // Only the claimed size changes, the packed data stays valid, so the refusal can come from
  // nothing but the limit.
  huge.replace(4, 4, Le(VT_COMPANION_MAX_EXPANDED + 1u, 4));
  const TMovieScan refused = Scan(huge, &companion);
  EXPECT_EQ(refused.body, huge);
  EXPECT_TRUE(refused.found.empty());
}

TEST_F(MovieLinksTest, AMissingCompanionIsReportedOnceAndTheWorkGoesOn) {
  std::vector<std::string> reports;
  // The report hook is process-wide and the replacement refers to the local `reports`. It is put
  // back before the checks, because a failing ASSERT leaves the test at once and would otherwise
  // leave the hook pointing at a dead vector.
  TDocumentReport previous = DocumentReport();
  DocumentReport() = [&reports](TParser*, const std::string& text, bool) { reports.push_back(text); };
  TDocumentCompanion missing(Path("nowhere"));
  std::string compressed = Movie(DoAction(ConstantPool({"http://s.ex/movies/other.swf"})), "CWS");
  const TMovieScan first = Scan(compressed, &missing);
  // Scans again with the same companion object: the failed binding must be remembered, so that
  // only one report arrives for both movies.
  const TMovieScan second = Scan(compressed, &missing);
  DocumentReport() = previous;
  EXPECT_EQ(first.body, compressed);
  EXPECT_TRUE(first.found.empty());
  EXPECT_EQ(second.body, compressed);
  EXPECT_FALSE(missing.Bound());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("RUdev.so"), std::string::npos);
}

TEST(DocumentCompanionTest, ThreadsBindTheLibraryOnce) {
  TDocumentCompanion companion(vt::testing::BuiltFolder("vt_document_companion"));
  std::vector<std::thread> threads;
  // Each thread writes an element of its own, which needs no lock with int. In a vector of bool
  // neighbouring elements share bytes, and the same writes would race.
  std::vector<int> bound(8, 0);
  for (size_t t = 0; t < bound.size(); ++t)
    threads.emplace_back([&companion, &bound, t] { bound[t] = companion.Bound() ? 1 : 0; });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bound, std::vector<int>(8, 1));
}

TEST_F(MovieLinksTest, DirectorLinksComeFromTheCompanionsList) {
  TDocumentCompanion companion(vt::testing::BuiltFolder("vt_document_companion"));
  // The explicit lengths keep 0 bytes inside the literals, where a plain C string would end.
  // Strings are separated by 0 or by other control bytes, and "no link here" must give neither a
  // found nor a refused record.
  WriteFile("movie.dcr", std::string("XFIR\x10\0\0\0", 8) + "http://s.ex/a.htm" + Zero() + "/root/b.htm" +
                             std::string("\x01\x02", 2) + "rel/c.dcr" + Zero() + "no link here" + Zero() +
                             "MMS://media.ex/stream.asf");
  TFoundLinkCollector collector;
  rec_.Parser = collector.ParserToken();
  TDocParseState state;
  state.Rec = &rec_;
  SetPageParts(state);
  ExtractDirectorLinks(Path("movie.dcr"), state, companion);
  rec_.Parser = nullptr;
  std::vector<std::string> found;
  for (const auto& record : collector.Found) found.push_back(record->URL);
  std::vector<std::string> refused;
  for (const auto& record : collector.Refused) refused.push_back(record->URL);
  // The root-relative name resolves against the host and "rel/c.dcr" against the movie's folder,
  // while the upper-case scheme is kept as written.
  EXPECT_EQ(found, (std::vector<std::string>{"http://s.ex/a.htm", "http://s.ex/root/b.htm",
                                             "http://s.ex/movies/rel/c.dcr", "MMS://media.ex/stream.asf"}));
  EXPECT_EQ(refused, std::vector<std::string>{});
}

}  // namespace
}  // namespace vt::engine
