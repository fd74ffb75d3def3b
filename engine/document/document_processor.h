// The document processor: turns one downloaded document into found links
// and, when asked, into the saved local copy of the page. It reads the
// document (the body kept in memory, or its file), decides its type from the
// record's MIME type, its local name and its first bytes, prepares the text
// and hands it to the matching extractor, while the page writer
// (page_writer.h) copies it to the destination with every link translated.
//
// Thread rule: any thread; several parser threads run it at once, each on its
// own record. It takes no lock of its own (found-link processing, the URL
// table and the project counters lock as they say).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vt::engine {

class TDBURLs2;
class TGetRec;
class TParser;
struct TDocParseState;

// Processes `rec`'s document. `sourceFile` holds the body unless it is kept
// in memory (rec.Buffer); the page goes to `destFile` when `writable`.
// `deleteTemp` (in and out): delete `sourceFile` at the end; set when the
// source was only copied. `refiling`: an existing file re-processed as a
// folder's default page. `urlTable` may be null (the process-wide table).
// Failure texts go to the report seam below with the record's Parser (null:
// the main thread). Nothing is returned: links leave through found-link
// processing. The signature is that of the parse queue's processor hook.
void ProcessDocument(TGetRec& rec, const std::string& sourceFile, const std::string& destFile, bool writable,
                     bool& deleteTemp, bool refiling, TDBURLs2* urlTable);

// A source another program holds exclusively is tried again this many
// times, `wait` apart (120 times 250 ms: 30 s of patience). Tests shorten the
// wait; zero restores it.
inline constexpr int32_t kSharingRetries = 120;
void SetSharingRetryWait(std::chrono::milliseconds wait);

// Where failure texts go. The parse queue installs its own (the parser
// thread's Report); while unset, a text with a null parser goes to the queue
// manager's status (kind 102) when there is one, and any other text is
// dropped. stopAll: low disk space.
using TDocumentReport = std::function<void(TParser* parser, const std::string& text, bool stopAll)>;
TDocumentReport& DocumentReport();

// The extractors of the special formats, scripts, feeds and site rules hang
// here by kind. While one is unset its document or block is copied unchanged.
enum class TExtractor {
  kMetalink,
  kPlaylist,
  kScript,  // a script or XML document, or a script block of a page
  kM3u,
  kPdf,
  kStyleSheet,  // a style sheet, or a style block of a page
  kToc,
  kProjectList,
  kAuthorware,
  kNsc,  // `text` receives the announced stream's URL
  kJavaClass,
  kFlash,  // may replace `text`
  kDirector,
  kQuickTime,
  kFeed,       // replaces `text` by a page of the feed's links
  kSiteRules,  // the site rules run before the tag loop
  kTitle,      // the title block of a page
  kForm,       // a form field, a "<textarea" or the end of a form
  kPostback,   // a "javascript:" or postback value, and ASP.NET-style anchors
  kFlashVars,  // parameter and option values, an embed's flash variables
  kImageMap,   // an image tag of a project that explores image maps
};
// Blocks and values of a page are handed over with the tag entry in force
// (TagIndex, its Pos the start) and TextEnd at their end while the hook runs.
// `text`: the document for kFeed and kFlash (in and out), the document's
// bytes for kJavaClass and kQuickTime (the state holds no text yet), the
// returned URL for kNsc; unused otherwise. True when the extractor ran.
using TExtractorHook = std::function<bool(TExtractor kind, TDocParseState& state, std::string& text)>;
TExtractorHook& DocumentExtractors();

// The extractors of the program, one per kind, registered at engine start
// (before any document is processed; read without a lock afterwards). An
// empty function removes the kind's extractor.
using TExtractorFn = std::function<bool(TDocParseState& state, std::string& text)>;
// `passOver` (optional): a cheap test of a block or value, given the state
// as the extractor would see it, true when the extractor would leave it as
// it is; it then does to the state what a run would have done, and the
// extractor is not called. The tag loop asks it of the blocks of tags only;
// of a tag's own block before the tag's end is looked for, so a test of a
// tag reads the tag and not TextEnd.
using TPassOverFn = bool (*)(TDocParseState& state);
void SetExtractor(TExtractor kind, TExtractorFn fn, TPassOverFn passOver = nullptr);
// The hook that runs each kind's registered extractor (false for a kind
// without one). Engine start installs it as DocumentExtractors().
TExtractorHook RegisteredExtractors();
// The pass-over test registered with the kind's extractor while
// DocumentExtractors() is a hook RegisteredExtractors() made; null otherwise
// (another hook sees every block).
TPassOverFn RegisteredPassOver(TExtractor kind);

// Cuts a substitution line into its first three tab-separated fields (a
// field without a following tab takes the rest and leaves nothing). Kind: 0
// when nothing is left after the third field, 3 when the rest is "T", 2 when
// it is "D", 1 otherwise.
void SplitSubstitutionLine(const std::string& line, int32_t& kind, std::string& field1, std::string& field2,
                           std::string& field3);

}  // namespace vt::engine
