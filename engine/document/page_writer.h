// The page writer: creates the destination of a processed page, adds what a
// saved page begins with, runs the HTML tag loop that streams the page into
// it with every link translated, and ends every call of the document
// processor (the kept primary copy, the description record, the clean-up).
//
// A page is written to a temporary file beside its destination ("%&" before
// the name, a form no local name takes) and renamed over it only when the
// whole page is there, so a crash never leaves a truncated page under its
// final name. Every file placed whole by the processor goes the same way.
//
// Thread rule: works on one call's state only; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/links/doc_parse_state.h"

namespace vt::engine {

class TGetRec;
class TParser;

// One call of the document processor: the shared parse state plus what only
// the processor and the writer use.
struct TDocumentCall {
  TDocParseState State;
  std::string TempFile;       // the page being written, until it is renamed
  bool BodyInMemory = false;  // the record's body was kept in memory
};

// Reports `text` for the call's record (nothing without a project), to the
// record's parser thread or, without one, the main thread.
void ReportDocumentText(TDocumentCall& call, const std::string& text, bool stopAll = false);

// The free bytes of the disk of a path (negative when unknown). Tests set a
// stand-in; an empty function restores the real query.
using TFreeSpaceQuery = std::function<int64_t(const std::string& path)>;
void SetFreeSpaceQuery(TFreeSpaceQuery query);

// Creates the page file after the disk-space check: the temporary file
// beside DestFile becomes OutFile. A DestFile that is a folder becomes that
// folder's default page (the record's URL, Depth and page parts follow).
// False when the call must end (the text has been reported).
bool CreatePageFile(TDocumentCall& call);

// What a saved HTML page begins with: the start markers, the address of
// origin, the header of a page without a project and the project's block
// list. Runs before the tag loop.
void StartHtmlPage(TDocumentCall& call);

// The HTML tag loop: walks the page from tag to tag, hands each link value
// to its rule and streams the text into the page.
void RunTagLoop(TDocumentCall& call);

// Copies up to the end of the current tag's name; the loop's tag finder
// goes on from there.
void SkipTag(TDocParseState& state);

// The normal end of a text document: the rest of the text, the page renamed
// into place, the primary copy and the description record; then Finish.
void FinishPage(TDocumentCall& call);

// The end of every call: drops an unfinished page, deletes the source when
// DeleteTemp says so and frees a body kept in memory.
void Finish(TDocumentCall& call);

// Writes `bytes` as the whole file `fileName` through a temporary file beside
// it. False (and nothing under the final name changed) on failure.
bool PlaceFileBytes(const std::string& fileName, std::string_view bytes);

// The temporary name beside `fileName`: "%&" before its last component.
std::string TemporaryNameBeside(const std::string& fileName);

// " Error code=" + the code as 8 hexadecimal digits + " " + its text.
std::string FileErrorCodeText(uint32_t code);

bool IsExistingFolder(const std::string& path);
bool IsExistingFile(const std::string& path);

// Gives the description record of the record's file (Path, RFile) its
// final-copy mark (NeedPrimary 1) when it exists without it.
void MarkFinalCopy(TGetRec& rec);

}  // namespace vt::engine
