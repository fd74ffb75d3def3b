/*
 * Drives ProcessDocument with small documents and compares what it leaves behind: the page written
 * to the destination, the links that reach the collector, the failure texts and the extractor
 * kinds that ran. The fixture supplies the record, the project and the folders; Process takes the
 * body as text, ProcessFile takes a source path, or an empty one when the body is in rec_->Buffer.
 * Tests set the record's type and name or the project's options first, then run, then look at the
 * results. ran_, reports_ and the collector gather over several runs, so tests that run more than
 * once clear what they look at again, or rebuild the fixture with TearDown and SetUp.
 */
#include "engine/document/document_processor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/document_test_support.h"
#include "engine/model/low_disk_notice.h"
#include "engine/model/params.h"
#include "engine/storage/overflow_folders.h"
#include "platform/files.h"

namespace vt::engine {
namespace {

using testing::DocumentTest;

// The cases shorten one line step by step, from three fields and a mark down to nothing. A third
// field followed by a tab but no further text gives kind 0, just as one without that tab does:
// only a rest that is not empty leads to 1, 2 or 3.
TEST(SplitSubstitutionLineTest, FieldsAndKinds) {
  struct Case {
    const char* line;
    int32_t kind;
    const char* f1;
    const char* f2;
    const char* f3;
  } cases[] = {
      {"*.htm\tfoo\tbar\tT", 3, "*.htm", "foo", "bar"},
      {"*.htm\tfoo\tbar\tD", 2, "*.htm", "foo", "bar"},
      {"*.htm\tfoo\tbar\tX", 1, "*.htm", "foo", "bar"},
      {"*.htm\tfoo\tbar", 0, "*.htm", "foo", "bar"},
      {"*.htm\tfoo\tbar\t", 0, "*.htm", "foo", "bar"},
      {"*.htm\tfoo", 0, "*.htm", "foo", ""},
      {"only", 0, "only", "", ""},
      {"", 0, "", "", ""},
  };
  for (const Case& c : cases) {
    // The outputs start with values that no case expects, so a field the function forgets to write
    // fails the comparison. This matters most for "only" and the empty line, whose missing fields
    // must come back empty.
    int32_t kind = -1;
    std::string f1 = "x", f2 = "x", f3 = "x";
    SplitSubstitutionLine(c.line, kind, f1, f2, f3);
    EXPECT_EQ(kind, c.kind) << c.line;
    EXPECT_EQ(f1, c.f1) << c.line;
    EXPECT_EQ(f2, c.f2) << c.line;
    EXPECT_EQ(f3, c.f3) << c.line;
  }
}

// The pass-over test given with an extractor replaces its run where it says
// so, only while the hook of the registered extractors is installed, and
// goes with the extractor when that is removed.
TEST_F(DocumentTest, PassOverTestIsAskedOnlyThroughTheRegisteredHook) {
  // These two are static because the pass-over test is a plain function pointer: its lambda may
  // capture nothing and reaches only objects of static duration. The extractor is a std::function
  // and can capture the local counter.
  static int asked = 0;
  static bool passOver = true;
  int runs = 0;
  const auto install = [&runs] {
    // The extractor counts its runs and returns true, since ++runs is above zero, so it reports
    // that it ran. The pass-over test counts the question before it answers, which lets a case
    // tell "asked and declined" from "not asked".
    SetExtractor(
        TExtractor::kScript, [&runs](TDocParseState&, std::string&) { return ++runs > 0; },
        [](TDocParseState&) {
          ++asked;
          return passOver;
        });
  };
  const std::string page = "<p><span class=\"a\">x</span></p>";
  // The first case reaches the extractor through the fixture's own hook, so the test is not asked
  // (0) and the extractor runs (1). Under the registered hook the test is asked once, and its
  // answer decides the run: true gives 0 runs, false gives 1. With the extractor removed both
  // counts stay 0.
  struct Case {
    bool engineHook;
    bool passOver;
    bool removed;
    int asked;
    int runs;
  } cases[] = {
      {false, true, false, 0, 1},
      {true, true, false, 1, 0},
      {true, false, false, 1, 1},
      {true, true, true, 0, 0},
  };
  for (const Case& c : cases) {
    install();
    // An empty function takes the pass-over test away too, because the third parameter defaults to
    // null. Installing first and removing afterwards is what proves that the test does not outlive
    // its extractor.
    if (c.removed) SetExtractor(TExtractor::kScript, {});
    asked = 0;
    runs = 0;
    passOver = c.passOver;
    if (c.engineHook) {
      DocumentExtractors() = RegisteredExtractors();
    } else {
      // The registered extractors still run here, but behind the fixture's hook.
      // DocumentExtractors() is then not a hook that RegisteredExtractors() made, so the pass-over
      // test must stay out of use.
      onExtractor_ = RegisteredExtractors();
    }
    EXPECT_EQ(Process(page), page);
    EXPECT_EQ(asked, c.asked) << c.engineHook << c.passOver << c.removed;
    EXPECT_EQ(runs, c.runs) << c.engineHook << c.passOver << c.removed;
    // The order matters: the framework has already called SetUp for this test and calls TearDown
    // once more after it, so the loop has to end with the fixture set up.
    TearDown();
    SetUp();
  }
  // The registration outlives the fixture, and the extractor refers to the local `runs`. Left in
  // place, it would be called by later tests with a dangling reference.
  SetExtractor(TExtractor::kScript, {});
}

// The limit is inclusive for both types: 100000 bytes still reach an extractor, 100001 do not. The
// written copy is the same either way, so ran_ is what tells parsing from copying.
TEST_F(DocumentTest, LargeRealAudioAndQuickTimeBodiesAreOnlyCopied) {
  struct Case {
    const char* mime;
    size_t size;
    bool parsed;
  } cases[] = {
      {"audio/x-pn-realaudio", 100000, true},
      {"audio/x-pn-realaudio", 100001, false},
      {"video/quicktime", 100000, true},
      {"video/quicktime", 100001, false},
  };
  for (const Case& c : cases) {
    rec_->MIMEType = c.mime;
    rec_->FName = "clip.ram";
    ran_.clear();
    const std::string body(c.size, 'a');
    EXPECT_EQ(Process(body, "clip.ram"), body) << c.mime << " " << c.size;
    EXPECT_EQ(!ran_.empty(), c.parsed) << c.mime << " " << c.size;
    if (!c.parsed) {
      EXPECT_TRUE(deleteTemp_) << "a copied source is deleted afterwards";
    }
  }
}

// Both markers have to lie wholly inside their stretch of the text: "<?xml" at 15 ends at 20 and
// passes, at 16 it fails; "<rss" at 196 ends at 200 and passes, at 197 it fails. The upper-case
// spelling shows that case does not count.
TEST_F(DocumentTest, FeedIsConvertedOnlyWithItsMarkersNearTheStart) {
  struct Case {
    size_t xmlAt;
    size_t rssAt;
    bool converted;
  } cases[] = {{0, 196, true}, {15, 100, true}, {16, 100, false}, {0, 197, false}};
  for (const Case& c : cases) {
    std::string text(c.rssAt, ' ');
    // Five characters replace five blanks, so the length stays rssAt and the "<RSS" appended next
    // begins at exactly that offset.
    text.replace(c.xmlAt, 5, "<?XML");
    text += "<RSS version=\"2.0\"></rss>";
    ran_.clear();
    Process(text, "feed.xml");
    EXPECT_EQ(Ran(TExtractor::kFeed), c.converted) << c.xmlAt << " " << c.rssAt;
  }
  // The text below has both markers at its very start, so only the project's switch can keep the
  // converter from running.
  project_->ConvertRSS = false;
  ran_.clear();
  Process("<?xml?><rss></rss>", "feed.xml");
  EXPECT_FALSE(Ran(TExtractor::kFeed));
}

// What the converter leaves in `text` becomes the document: the destination receives the new page
// and nothing of the feed.
TEST_F(DocumentTest, FeedConverterReplacesTheText) {
  onExtractor_ = [](TExtractor kind, TDocParseState&, std::string& text) {
    if (kind == TExtractor::kFeed) text = "<html>feed links</html>";
    return true;
  };
  EXPECT_EQ(Process("<?xml version=\"1.0\"?>\n<rss></rss>", "feed.xml"), "<html>feed links</html>");
}

TEST_F(DocumentTest, SourceFolderIsReadThroughItsDefaultPage) {
  WriteFile("src/folder/default.htm", "<a href=\"x.htm\">x</a>");
  // The URL has no closing slash, so resolving "x.htm" against it as it stands would give
  // /dir/x.htm. The expected link keeps "folder/", which shows that the record is treated as the
  // folder's page.
  rec_->URL = "http://site.example/dir/folder";
  ProcessFile(Path("src/folder"), Path("dl/out.htm"));
  ASSERT_EQ(collector_->Found.size(), 1u);
  // The default page stands for the folder: its links are relative to it.
  EXPECT_EQ(collector_->Found[0]->URL, "http://site.example/dir/folder/x.htm");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(DocumentTest, DestinationFolderGetsItsDefaultPage) {
  // Process writes to dl/page.htm unless told otherwise. A directory of that name turns the
  // destination into a folder, so the page goes to default.htm inside it and the record's URL
  // gains a closing slash.
  platform::CreateDirectory(Path("dl/page.htm"));
  const std::string text = "<p>plain</p>";
  Process(text);
  EXPECT_EQ(ReadFile(Path("dl/page.htm/default.htm")), text);
  EXPECT_EQ(rec_->URL, std::string(testing::kDocPage) + "/");
  EXPECT_EQ(rec_->Depth, 3);
}

// The requested path is under dl, while the body is under the other download folder at the same
// relative place, "sub". The search there depends on the marker file, whose content does not
// matter: it is empty here.
TEST_F(DocumentTest, MissingFileIsFoundInTheSecondOverflowFolderOfTheOtherDownloadFolder) {
  project_->OtherDownloadDir = Path("other");
  WriteFile("other/sub/" + std::string("%&Ovrl.tmp"), "");
  // Overflow folder 0 exists but lacks the page, so the search has to go on to folder 1 and not
  // stop at the first one it meets.
  platform::CreateDirectory(OverflowSubfolder(Path("other/sub"), 0));
  WriteFile("other/sub/" + OverflowFolderName(1) + "/page.htm", "from the overflow folder");
  EXPECT_EQ(ProcessFile(Path("dl/sub/page.htm"), Path("dl/out.htm")), "from the overflow folder");
  EXPECT_TRUE(reports_.empty());
  // Without the marker file the overflow folders are not searched.
  platform::DeleteFile(Path("other/sub/%&Ovrl.tmp"));
  // The first run left its copy at this destination. Without the delete, the empty result expected
  // below would be hidden by that old text.
  platform::DeleteFile(Path("dl/out.htm"));
  EXPECT_EQ(ProcessFile(Path("dl/sub/page.htm"), Path("dl/out.htm")), "");
  ASSERT_EQ(reports_.size(), 1u);
}

TEST_F(DocumentTest, UnreadableSourceIsReportedWithItsCode) {
  const std::string missing = Path("src/missing.htm");
  EXPECT_EQ(ProcessFile(missing, Path("dl/out.htm")), "");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].Text, "Error reading from file: " + missing + " Error code=00000002 File not found");
  EXPECT_FALSE(reports_[0].StopAll);
  EXPECT_FALSE(IsExistingFile(Path("dl/out.htm")));

  reports_.clear();
  // With neither a path nor a body in memory there is no file name to report, so the text names
  // the record's URL instead. rfind at position 0 makes this a prefix check, which leaves the
  // error code after it open.
  rec_->URL = "http://site.example/x";
  ProcessFile("", Path("dl/out.htm"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].Text.rfind("Error reading from file: (7) http://site.example/x Error code=", 0), 0u);
}

TEST_F(DocumentTest, SourceHeldExclusivelyIsReportedAsSharingViolation) {
  WriteFile("src/held.htm", "x");
  // The share mode is 0, so no other open of the file succeeds while `holder` lives.
  auto holder =
      platform::TFile::Open(Path("src/held.htm"), platform::kGenericRead, 0, platform::TCreation::kOpenExisting);
  ASSERT_NE(holder, nullptr);
  // At 1 ms the 120 retries take roughly an eighth of a second instead of 30 s. The setting is
  // shared by the process, so it is put back with zero right after the run, before the checks can
  // end the test early.
  SetSharingRetryWait(std::chrono::milliseconds(1));
  ProcessFile(Path("src/held.htm"), Path("dl/out.htm"));
  SetSharingRetryWait(std::chrono::milliseconds(0));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].Text.find("Error code=00000020 Sharing violation"), std::string::npos);
  // The same path is read again after the release, which ties the failure to the holder and not to
  // the file.
  holder.reset();
  reports_.clear();
  EXPECT_EQ(ProcessFile(Path("src/held.htm"), Path("dl/out.htm")), "x");
  EXPECT_TRUE(reports_.empty());
}

// A source held for a while (here a second) is waited for, not given up:
// the retries are spread over half a minute.
TEST_F(DocumentTest, SourceHeldForASecondIsReadOnceReleased) {
  WriteFile("src/held.htm", "x");
  auto holder =
      platform::TFile::Open(Path("src/held.htm"), platform::kGenericRead, 0, platform::TCreation::kOpenExisting);
  ASSERT_NE(holder, nullptr);
  // With the usual 250 ms between tries, one second covers about four of the 120 retries. The
  // thread releases `holder` through a reference, so it must be joined before this function
  // returns.
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    holder.reset();
  });
  EXPECT_EQ(ProcessFile(Path("src/held.htm"), Path("dl/out.htm")), "x");
  release.join();
  EXPECT_TRUE(reports_.empty());
}

TEST_F(DocumentTest, Utf16PageIsConvertedAndNoLongerDeclaresUtf16) {
  const std::u16string page = u"<?xml encoding=\"UTF-16\"?><html><a href=\"x.htm\">x</a></html>";
  // FF FE is the little-endian byte order mark, so the loop writes the low byte of each unit
  // first: "x" becomes 78 00.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : page) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  rec_->MIMEType = "text/html";
  const std::string written = Process(bytes);
  EXPECT_EQ(written.find('\0'), std::string::npos);
  // The six characters of "UTF-16" are blanked, not removed, so the declaration keeps its length
  // while it no longer contradicts the converted text.
  EXPECT_NE(written.find("encoding=\"      \""), std::string::npos) << written;
  ASSERT_EQ(collector_->Found.size(), 1u);
  EXPECT_EQ(collector_->Found[0]->URL, "http://site.example/dir/x.htm");
}

TEST_F(DocumentTest, ZeroBytesAreKeptInAPdfAndBlankedElsewhere) {
  // The length is passed because a constructor taking only the literal would stop at the first
  // zero byte: 8 characters, 2 zeros, 6 characters and 1 zero make 17.
  const std::string pdf("%PDF-1.4\0\0binary\0", 17);
  rec_->MIMEType = "application/pdf";
  rec_->FName = "doc.pdf";
  EXPECT_EQ(Process(pdf, "doc.pdf"), pdf);
  EXPECT_TRUE(Ran(TExtractor::kPdf));

  rec_->MIMEType = "text/html";
  rec_->FName = "page.htm";
  // One zero byte becomes one blank, so the text keeps its length of 10 and the positions in it do
  // not shift.
  EXPECT_EQ(Process(std::string("<p>a\0b</p>", 10)), "<p>a b</p>");
}

// Both bodies come with the same MIME type and name, so only the content can choose between the
// script and the playlist extractor. The upper-case "<ASX" is recognised as well.
TEST_F(DocumentTest, AsxIsAScriptDocumentOnlyWithAnAsxTag) {
  rec_->MIMEType = "video/x-ms-asf";
  rec_->FName = "list.asx";
  Process("<ASX version=\"3\"><entry><ref href=\"a.wmv\"/></entry></asx>", "list.asx");
  EXPECT_TRUE(Ran(TExtractor::kScript));
  EXPECT_FALSE(Ran(TExtractor::kPlaylist));
  ran_.clear();
  Process("[Reference]\nRef1=http://site.example/a.wmv\n", "list.asx");
  EXPECT_TRUE(Ran(TExtractor::kPlaylist));
  EXPECT_FALSE(Ran(TExtractor::kScript));
}

TEST_F(DocumentTest, ScriptServedAsHtmlIsMarkedAsAScriptFile) {
  rec_->FName = "menu.js";
  const std::string script = "var a = 'x.htm';";
  EXPECT_EQ(Process(script, "menu.js"), script);
  EXPECT_TRUE(rec_->ScriptFile);
  EXPECT_TRUE(Ran(TExtractor::kScript));
  // With "<html>" in it the same name is a page.
  rec_->ScriptFile = false;
  ran_.clear();
  Process("<html>var a;</html>", "menu.js");
  EXPECT_FALSE(rec_->ScriptFile);
  EXPECT_FALSE(Ran(TExtractor::kScript));
}

// The cases mix types that settle the matter by themselves with general ones such as text/plain
// and application/octet-stream, where the name or the first bytes must decide.
TEST_F(DocumentTest, DispatchByTypeAndName) {
  struct Case {
    const char* mime;
    const char* name;
    const char* text;
    TExtractor kind;
  } cases[] = {
      {"application/metalink+xml", "a.metalink", "<metalink/>", TExtractor::kMetalink},
      {"audio/x-mpegurl", "a.m3u", "a.mp3", TExtractor::kM3u},
      {"text/css", "a.css", "body{}", TExtractor::kStyleSheet},
      {"application/x-dmbproject", "a.dmb", "x", TExtractor::kProjectList},
      {"text/plain", "a.aam", "x", TExtractor::kAuthorware},
      {"text/html", "a.htm", "<p>x</p>", TExtractor::kSiteRules},
      {"application/x-shockwave-flash", "a.swf", "FWS\x05", TExtractor::kFlash},
      {"application/octet-stream", "A.class", "\xCA\xFE", TExtractor::kJavaClass},
      {"text/xml", "a.xml", "<x/>", TExtractor::kScript},
  };
  for (const Case& c : cases) {
    rec_->MIMEType = c.mime;
    rec_->FName = c.name;
    ran_.clear();
    EXPECT_EQ(Process(c.text, c.name), c.text) << c.name;
    ASSERT_FALSE(ran_.empty()) << c.name;
    // Only the first kind counts, because a page may go on to call others for its blocks and
    // values. For an ordinary page that first kind is kSiteRules, which runs before the tag loop.
    EXPECT_EQ(ran_.front(), c.kind) << c.name;
  }
}

TEST_F(DocumentTest, NscFileGetsTheAnnouncedStreamAppended) {
  rec_->MIMEType = "application/octet-stream";
  rec_->FName = "radio.nsc";
  onExtractor_ = [](TExtractor kind, TDocParseState&, std::string& text) {
    if (kind == TExtractor::kNsc) text = "mms://site.example/live";
    return true;
  };
  const std::string text = "[Address]\r\nUnicast URL=x\r\n";
  // The source already ends with a line break, so the appended "\r\n" leaves a blank line before
  // the new entry. The rest of the file stays as it was.
  EXPECT_EQ(Process(text, "radio.nsc"), text + "\r\nOriginal URL=mms://site.example/live\r\n");
}

TEST_F(DocumentTest, TorrentIsCopiedAndAnnouncedAsABttpLink) {
  rec_->MIMEType = "application/x-bittorrent";
  rec_->FName = "file.torrent";
  const std::string body = "d8:announce3:urle";
  EXPECT_EQ(Process(body, "file.torrent"), body);
  bool announced = false;
  // The link is built from the record's local name, not from the tracker inside the body. Both
  // lists are searched because the test is about the link being announced, whether or not the
  // collector accepts it.
  for (const auto& r : collector_->Found) announced |= r->URL == "bttp://file.torrent";
  for (const auto& r : collector_->Refused) announced |= r->URL == "bttp://file.torrent";
  EXPECT_TRUE(announced);
}

TEST_F(DocumentTest, ContentSubstitutionsApplyToMatchingPages) {
  // The first field is a mask for the page's address and the next two are the text and its
  // replacement. "Colour" and "COLOUR" both become "color", so case is ignored in the search and
  // the replacement goes in as written. The second line's mask does not match this site, so "page"
  // stays.
  project_->Substs = "*site.example*\tcolour\tcolor\tT\r\n*other.example*\tpage\tPAGE\tT";
  EXPECT_EQ(Process("<p>Colour page COLOUR</p>"), "<p>color page color</p>");
}

TEST_F(DocumentTest, SkipParsingAfterEndsTheText) {
  project_->SkipParsingAfter = "<!-- END -->";
  // The marker is found although its case differs, and it is dropped together with what follows.
  // The cut applies to the written copy as well as to the links.
  EXPECT_EQ(Process("<a href=\"a.htm\">a</a><!-- end --><a href=\"b.htm\">b</a>"), "<a href=\"a.htm\">a</a>");
  ASSERT_EQ(collector_->Found.size(), 1u);
  EXPECT_EQ(collector_->Found[0]->URL, "http://site.example/dir/a.htm");
}

TEST_F(DocumentTest, DocumentAboveTheLimitIsPlacedUnparsed) {
  // The limit is inclusive: 1001 bytes are copied and reported without any extractor or link, 1000
  // bytes are parsed. Padding with blanks changes the size and leaves the one link alone.
  Params().MaxParseSize = 1000;
  std::string page = "<a href=\"a.htm\">a</a>";
  page.resize(1001, ' ');
  EXPECT_EQ(Process(page), page);
  EXPECT_TRUE(collector_->Found.empty());
  EXPECT_TRUE(ran_.empty());
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].Text, "Document too large to parse: " + Path("src/page.htm"));

  // At the limit it is parsed.
  reports_.clear();
  page.resize(1000);
  Process(page);
  EXPECT_EQ(collector_->Found.size(), 1u);
  EXPECT_TRUE(reports_.empty());

  // A body kept in memory is placed the same way.
  page.resize(1001, ' ');
  // The buffer holds the bare bytes with no terminator, and BufferEnd points one past the last of
  // them, so the size of the body is the difference of the two pointers.
  rec_->Buffer = std::make_unique<char[]>(page.size());
  std::memcpy(rec_->Buffer.get(), page.data(), page.size());
  rec_->BufferEnd = rec_->Buffer.get() + page.size();
  platform::DeleteFile(Path("dl/mem.htm"));
  EXPECT_EQ(ProcessFile("", Path("dl/mem.htm")), page);
  // The record gives up its buffer even when the document was too large to parse.
  EXPECT_EQ(rec_->Buffer, nullptr);
}

TEST_F(DocumentTest, BodyInMemoryIsParsedAndFreed) {
  const std::string page = "<a href=\"a.htm\">a</a>";
  rec_->Buffer = std::make_unique<char[]>(page.size());
  std::memcpy(rec_->Buffer.get(), page.data(), page.size());
  rec_->BufferEnd = rec_->Buffer.get() + page.size();
  EXPECT_EQ(ProcessFile("", Path("dl/page.htm")), "<a href=\"a.htm\">a</a>");
  EXPECT_EQ(collector_->Found.size(), 1u);
  EXPECT_EQ(rec_->Buffer, nullptr);
  EXPECT_EQ(rec_->BufferEnd, nullptr);
}

// A body kept in memory is copied and lower-cased in one pass, into room a
// page before it left: whatever the order of pages and whatever the text
// becomes before it is parsed, it must read exactly as the same bytes read
// from a file.
TEST_F(DocumentTest, BodyInMemoryReadsAsTheSameFile) {
  struct TCase {
    const char* what;
    std::string body;
    std::string mime;
    std::string skipAfter;
    std::string substs;
  };
  const std::string html = "text/html";
  const std::string upperTail = "<P>" + std::string(40, 'x') + "<A HREF=\"Up/Case.HTM\">U</A>";
  std::string utf16 = "\xFF\xFE";
  // A zero after each ASCII character gives its little-endian UTF-16 form, matching the mark in
  // front.
  for (const char c : std::string("<?xml encoding=\"UTF-16\"?><html><a href=\"w.htm\">w</a></html>")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  // Longer than the stack chunks the text is made in: tags straddle their
  // borders, with a zero byte past the first.
  std::string chunks = std::string(4090, 'x') + "<A HREF=\"Border.HTM\">";
  // `chunks` holds 4111 bytes at this point, 4090 of filler and a tag of 21, so that tag lies
  // across offset 4096. The zero byte needs its explicit length, since "\0" alone would make an
  // empty string.
  chunks += std::string("\0", 1) + std::string(4100 - chunks.size() % 4096, 'y') + "<IMG SRC=\"Pic2.GIF\">";
  // The order of the cases is part of the test, because one page's room serves the next: longer
  // pages follow shorter ones, and the last case puts a short page where a far longer one has
  // been.
  const std::vector<TCase> cases = {
      {"short page", "<a href=\"s.htm\">s</a>", html, "", ""},
      {"longer page, upper case across blocks and in the tail", upperTail + "<IMG SRC=\"Pic.GIF\"><A HREF=\"t.htm\">",
       html, "", ""},
      {"bytes above 127 that are upper-case letters plus 128",
       "<a href=\"\xC1\xDA\xC4.htm\">\xC1</a><a HREF=\"\xDA" + std::string(20, '\xC1') + ".htm\">", html, "", ""},
      {"zero bytes in a block and in the tail", std::string("<p>a\0b</p><A HREF=\"z.htm\">\0</A>\0", 32), html, "", ""},
      {"pdf keeps its zero bytes", std::string("%PDF-1.4\0\0<a href=\"p.htm\">\0", 28), "application/pdf", "", ""},
      {"utf-16 body", utf16, html, "", ""},
      {"skipped after a marker", "<a href=\"a.htm\">a</a><!-- END --><A HREF=\"b.htm\">b</A>", html, "<!-- end -->",
       ""},
      {"content substitution", "<a href=\"colour.htm\">Colour</a><A HREF=\"COLOUR2.htm\">", html, "",
       "*site.example*\tcolour\tcolor\tT"},
      {"page over several chunks", chunks, html, "", ""},
      {"page over several chunks, partly in the room it left", chunks + chunks, html, "", ""},
      {"short page again", "<A href=\"S.htm\">", html, "", ""},
  };
  for (const TCase& c : cases) {
    // Index 1 holds the run from memory and index 0 the run from a file; `inMemory` itself serves
    // as the index into `urls`.
    std::vector<std::string> urls[2];
    std::string written[2];
    // The body in memory goes first, into the room the last case's page left.
    for (const bool inMemory : {true, false}) {
      // A new fixture for each run keeps the links and the written page of one run out of the
      // other. The options are set afterwards because the record and the project are new as well.
      TearDown();
      SetUp();
      rec_->MIMEType = c.mime;
      project_->SkipParsingAfter = c.skipAfter;
      project_->Substs = c.substs;
      if (inMemory) {
        rec_->Buffer = std::make_unique<char[]>(c.body.size());
        std::memcpy(rec_->Buffer.get(), c.body.data(), c.body.size());
        rec_->BufferEnd = rec_->Buffer.get() + c.body.size();
        written[1] = ProcessFile("", Path("dl/page.htm"));
      } else {
        written[0] = Process(c.body);
      }
      urls[inMemory] = FoundUrls();
      // Refused links are compared too, so a URL that is read differently shows up even if the
      // collector would not have taken it.
      for (const auto& r : collector_->Refused) urls[inMemory].push_back(r->URL);
    }
    EXPECT_EQ(written[1], written[0]) << c.what;
    EXPECT_EQ(urls[1], urls[0]) << c.what;
    // A pdf's links are its extractor's, which this fixture does not run.
    EXPECT_TRUE(c.mime != html || !urls[0].empty()) << c.what;
  }
}

TEST_F(DocumentTest, PageAppearsWholeUnderItsNameOnlyAtTheEnd) {
  WriteFile("dl/page.htm", "old copy");
  std::string during;
  bool tempExisted = false;
  onExtractor_ = [&](TExtractor kind, TDocParseState&, std::string&) {
    // The site rules run before the tag loop, so this looks at the disk in the middle of
    // processing: the old copy is still under its name and the new page grows beside it as
    // "%&page.htm".
    if (kind == TExtractor::kSiteRules) {
      during = ReadFile(Path("dl/page.htm"));
      tempExisted = IsExistingFile(Path("dl/%&page.htm"));
    }
    return false;
  };
  EXPECT_EQ(Process("<p>new copy</p>"), "<p>new copy</p>");
  EXPECT_EQ(during, "old copy");
  EXPECT_TRUE(tempExisted);
  EXPECT_FALSE(IsExistingFile(Path("dl/%&page.htm")));
}

TEST_F(DocumentTest, LowDiskSpaceStopsAllAndWritesNothing) {
  // The notice is shared by the process, so an older one is cleared to make sure that the text and
  // path checked below come from this run.
  ClearLowDiskNotice();
  project_->Caption = "Pictures";
  // The answer is fixed whatever path is asked about. 5 * 1048576 is 5242880, and 5242890 free
  // less 20 for the page less the 5242880 kept back gives the -10 in the message.
  SetFreeSpaceQuery([](const std::string&) { return int64_t{5} * 1048576 + 10; });
  EXPECT_EQ(Process("<p>0123456789</p>"), "");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].StopAll);
  // 5 MiB + 10 free, 17 bytes * 1.2 = 20 needed, 5 MiB kept free.
  EXPECT_EQ(reports_[0].Text, "Not enough disk space(-10 free, min 5242880 required): " + Path("dl/page.htm"));
  EXPECT_EQ(LowDiskNotice().Text, "Low disk space. Project \"Pictures\" stopped.");
  EXPECT_EQ(LowDiskNotice().Path, Path("dl/page.htm"));
  EXPECT_FALSE(IsExistingFile(Path("dl/%&page.htm")));
}

TEST_F(DocumentTest, DestinationInAMissingFolderIsReported) {
  // An ordinary run comes first and its reports are dropped, so the single report counted below
  // belongs to the destination whose folder does not exist.
  Process("<p>x</p>");
  reports_.clear();
  WriteFile("src/page.htm", "<p>x</p>");
  ProcessFile(Path("src/page.htm"), Path("dl/missing/page.htm"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].Text,
            "Error creating file: " + Path("dl/missing/page.htm") + " Error code=00000003 Path not found Attempts=0");
}

TEST_F(DocumentTest, NotWritableFindsLinksAndWritesNothing) {
  // The destination is off limits, but the document is still parsed and its links still leave.
  writable_ = false;
  EXPECT_EQ(Process("<a href=\"a.htm\">a</a>"), "");
  EXPECT_EQ(collector_->Found.size(), 1u);
  EXPECT_FALSE(IsExistingFile(Path("dl/page.htm")));
}

// The links a page's tags give, for the forms an attribute takes: the
// attribute walk reads a tag sixteen bytes at a time, so the forms stand
// also at every place against a block's edge.
TEST_F(DocumentTest, AttributeFormsGiveTheirLinks) {
  const std::string dir = "http://site.example/dir/";
  struct Case {
    std::string page;
    std::vector<std::string> urls;
  };
  // The expected links stand in the order of their attributes. In the title left unclosed, the
  // value ends only at the quote after "href=", so that name lies inside the value and gives
  // nothing. A "<" before the tag's ">" starts a new tag, which is why the last case gives both
  // links.
  std::vector<Case> cases = {
      {"<a href=x.htm>a</a>", {dir + "x.htm"}},
      {"<a href='x.htm'>a</a>", {dir + "x.htm"}},
      {"<a href=\"x.htm\">a</a>", {dir + "x.htm"}},
      {"<a href>a</a><a href=>b</a>", {}},
      {"<a href = \"x.htm\">a</a>", {dir + "x.htm"}},
      {"<a\nhref\n=\n'x.htm'>a</a>", {dir + "x.htm"}},
      // ">" inside a value ends no tag; a quote not opened by "=" is no value.
      {"<a title=\"a>b\" href=\"x.htm\">a</a>", {dir + "x.htm"}},
      {"<a title=\"b href=y.htm\" href=\"x.htm\">a</a>", {dir + "x.htm"}},
      {"<a title=x\"a>b\" href=\"y.htm\">a</a>", {}},
      {"<a title=\"it's\" href=\"x.htm\">a</a>", {dir + "x.htm"}},
      {"<a title='say \"hi\"' href='x.htm'>a</a>", {dir + "x.htm"}},
      {"<A HREF=\"X.htm\">a</A>", {dir + "X.htm"}},
      {"<IMG SRC='I.gif' LOWSRC='L.gif'>", {dir + "I.gif", dir + "L.gif"}},
      {"<a href=\"x.htm?a=1&amp;b=2\">a</a>", {dir + "x.htm?a=1&b=2"}},
      // Names that only end in the one asked for.
      {"<img datasrc=\"d.gif\" src=\"i.gif\">", {dir + "i.gif"}},
      // A link behind an event handler is still given.
      {"<a onclick=\"go()\" href=\"x.htm\">a</a>", {dir + "x.htm"}},
      {"<a onmouseover='f(\"<b>\")' href=x.htm>a</a>", {dir + "x.htm"}},
      // A tag cut off by the end of the page.
      {"<a href=\"x.htm", {dir + "x.htm"}},
      {"<a title=\"t\" href", {}},
      {"<a title=\"unclosed href=\"x.htm\">", {}},
      // Comments and scripts hold no tags.
      {"<!-- <a href=\"c.htm\"> --><a href=\"x.htm\">a</a>", {dir + "x.htm"}},
      {"<script>var s = '<a href=\"s.htm\">';</script><a href=\"x.htm\">a</a>", {dir + "x.htm"}},
      {"<a href=\"x.htm\" <img src=\"i.gif\">", {dir + "x.htm", dir + "i.gif"}},
  };
  // Twenty paddings are more than the sixteen bytes of a block, so the shifted part meets every
  // position against a block's edge, and a few positions twice.
  for (size_t pad = 0; pad < 20; ++pad) {
    const std::string blanks(pad, ' ');
    cases.push_back({"<a" + blanks + " href=\"p.htm\">a</a>", {dir + "p.htm"}});
    // Here the blanks sit inside the quoted value, which moves the ">" and the closing quote over
    // the edge: the state of being inside quotes has to carry from one block to the next.
    cases.push_back({"<a title=\"" + blanks + ">\" href='p.htm'>a</a>", {dir + "p.htm"}});
    cases.push_back({"<td" + blanks + " class=x background=b.gif>", {dir + "b.gif"}});
    cases.push_back({"<a" + blanks + " href=\"p.htm", {dir + "p.htm"}});
  }
  for (const Case& c : cases) EXPECT_EQ(GivenUrls(c.page), c.urls) << c.page;
}

// A name that ends a longer one ("data-href") gives its link, and the tag's
// own attribute of that name gives its link beside it.
TEST_F(DocumentTest, LongerNamesEndingInALinkNameGiveTheirLinkBesideTheRealOne) {
  const std::string dir = "http://site.example/dir/";
  // A hyphen or colon before the name makes it count, as in "data-href" and "xlink:href"; a letter
  // does not, as in "myhref". One such name is taken besides the real attribute, so of data-src
  // and data-lazy-src only the first gives a link, and the links come in the order of the
  // attributes.
  const struct {
    const char* page;
    std::vector<std::string> urls;
  } cases[] = {
      {"<a data-href=\"d.htm\" href=\"x.htm\">a</a>", {dir + "d.htm", dir + "x.htm"}},
      {"<a href=\"x.htm\" data-href=\"d.htm\">a</a>", {dir + "x.htm", dir + "d.htm"}},
      {"<img src=a.gif data-src=b.gif>", {dir + "a.gif", dir + "b.gif"}},
      {"<IMG SRC=\"a.gif\" DATA-SRC=\"b.gif\">", {dir + "a.gif", dir + "b.gif"}},
      {"<img src=\"a.gif\" alt=\"x\" data-src=\"b.gif\" data-lazy-src=\"c.gif\">", {dir + "a.gif", dir + "b.gif"}},
      {"<img src=i.gif dynsrc=v.gif>", {dir + "i.gif", dir + "v.gif"}},
      // A second real attribute or a name merely ending in the name's letters
      // gives nothing more.
      {"<img src=a.gif src=b.gif>", {dir + "a.gif"}},
      {"<img src=a.gif datasrc=b.gif>", {dir + "a.gif"}},
      {"<a data-href=\"d.htm\">a</a>", {dir + "d.htm"}},
      {"<A DATA-HREF=\"D.htm\" HREF=\"X.htm\">a</A>", {dir + "D.htm", dir + "X.htm"}},
      {"<a xlink:href=d.htm href=x.htm>a</a>", {dir + "d.htm", dir + "x.htm"}},
      // A name only ending in "href" after a letter is no hit at all.
      {"<a myhref=\"y.htm\" href=\"x.htm\">a</a>", {dir + "x.htm"}},
      {"<a myhref=y.htm data-href=d.htm title=\" href=t.htm\" href=x.htm>a</a>", {dir + "d.htm", dir + "x.htm"}},
      // The first such name gives its link, then the real one.
      {"<img data-src=\"d.gif\" data-lazy-src=\"e.gif\" src=\"i.gif\">", {dir + "d.gif", dir + "i.gif"}},
      {"<img data-src=d.gif lowsrc=l.gif src=i.gif>", {dir + "d.gif", dir + "l.gif", dir + "i.gif"}},
      {"<img dynsrc=\"v.gif\" src=\"i.gif\">", {dir + "v.gif", dir + "i.gif"}},
      // Event handlers before either name or between them.
      {"<a data-href=\"d.htm\" onclick=\"go()\" href=\"x.htm\">a</a>", {dir + "d.htm", dir + "x.htm"}},
      {"<a onclick=\"go()\" data-href=\"d.htm\" href=\"x.htm\">a</a>", {dir + "d.htm", dir + "x.htm"}},
      {"<a href=\"x.htm\" onclick=\"go()\" data-href=\"d.htm\">a</a>", {dir + "x.htm", dir + "d.htm"}},
  };
  for (const auto& c : cases) EXPECT_EQ(GivenUrls(c.page), c.urls) << c.page;
}

}  // namespace
}  // namespace vt::engine
