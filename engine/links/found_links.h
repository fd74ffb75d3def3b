// Found-link processing: the one funnel through which every link found in a
// downloaded document passes. AddFoundLink completes a new record from the
// document's record, applies the applet and site rules, asks URL admission,
// decides whether the link is followed or only noted, and hands the record
// on: to the parser thread's found-link list, to the queue manager, to the
// caller (KeepRecord) or to the open form (form actions).
//
// Thread rule: runs on the thread processing the document (a parser thread
// or the main thread) and works on that document's TDocParseState; the
// visited set and the queue manager are reached under their own locks.
// Positions are 0-based offsets into the state's LowText.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vt::engine {

class TGetRec;
class TParser;
struct TDocParseState;

// Takes `link` (its URL the absolute URL as found) and returns the record
// when it was accepted: queued, collected by the parser thread, kept for the
// caller or kept as the form's record. Null when it was refused or dropped
// (the record is then freed).
// Ownership: `link` is emptied whenever the record is passed on or freed; it
// still holds the record on return only when `keepRecord` was set and the
// link was accepted: the caller then owns it. A queued or collected record
// belongs to its new owner; the caller may only look at it.
// isScript: a string from a script or flash variables. scriptFile: the link
// is a script file to be parsed. noPageGuess: script strings are not judged
// as pages. isGenerated: a link made by this routine (parent directories).
TGetRec* AddFoundLink(TDocParseState& state, std::unique_ptr<TGetRec>& link, bool isScript, bool scriptFile,
                      bool noPageGuess, bool isGenerated, bool keepRecord);

// A record for a found link, every field as a new record has it: one the
// thread took back before (its texts keep their room) when there is one.
std::unique_ptr<TGetRec> NewFoundRecord();
// Takes back a record its holder is done with, emptying `record`; a record
// that holds a file, or a copy to clean up, is freed as such.
void DropFoundRecord(std::unique_ptr<TGetRec>& record);

// While "/../" occurs, the first one goes with the path segment before it
// (back to the previous "/").
void CollapseDotDot(std::string& url);

// "\xHH" escapes of a script string, from the left: an escape with both
// digits present becomes its byte; a zero or invalid value ends the decoding
// and a shorter escape at the end stays.
void DecodeScriptHexEscapes(std::string& url);

// A local name that ends in a FileNameHash: longer than 10 characters and
// its last 8 are "0"-"9" or "A"-"F".
bool IsHashName(std::string_view name);

// True when the state has no block list, or when `pos` lies inside the block
// that starts nearest at or before it (pos < start + length). Positions as
// the block list holds them.
bool InSelectedBlock(const TDocParseState& state, int64_t pos);

// Puts the shop-site session parameters the local names left out
// ("BV_SessionID=", "BV_EngineID=") back into `url`, when the project knows
// both and the URL is on one of the shop sites.
void ReinsertSiteSession(const TDocParseState& state, std::string& url);

// The visible text of the link whose tag starts at `tagPos`: the first run
// of text after a ">" that is not directly followed by "<", up to the next
// "<" (a "<font" tag restarts it; a ">" inside the run gives nothing), at
// most 500 bytes in the downloaded case, bytes below 32 dropped. Only the
// 4096 bytes from the tag on are looked at.
std::string LinkText(const TDocParseState& state, size_t tagPos);
// The same into `text` (replaced; its room is reused).
void LinkText(const TDocParseState& state, size_t tagPos, std::string& text);

// Within the tag at `tagPos` (up to ">" or the end of the text), the value
// of "alt=" / "name=" in lower case: after a quote up to the same quote,
// otherwise up to a blank; a byte below 32 or ">" also ends it. Empty when
// the tag has none.
std::string AltText(const TDocParseState& state, size_t tagPos);
std::string NameText(const TDocParseState& state, size_t tagPos);

// Where accepted links of a document processed on a parser thread go, and
// the script pass over included script files. The parse queue and the script
// extractor install these; while they are unset every followed link goes to
// the queue manager (and is freed when there is none) and refused links are
// only freed. Set them before
// any document is processed; they are read without a lock.
struct TFoundLinkHandlers {
  // The thread's found-link list takes the record; returns it when the list
  // keeps it, null when it dropped it as a duplicate or visited URL.
  std::function<TGetRec*(TParser& parser, std::unique_ptr<TGetRec> record)> AddFound;
  // Whether the thread keeps a refused-link list.
  std::function<bool(TParser& parser)> KeepsRefused;
  // The thread's refused-link list takes the record (LinkFlags hold why).
  std::function<void(TParser& parser, std::unique_ptr<TGetRec> record)> AddRefused;
  // Runs the script engine over a script file just saved (included scripts
  // of projects that parse complex scripts); nothing while unset.
  std::function<void(const std::string& fileName, TDocParseState& state)> ParseScriptFile;
};
TFoundLinkHandlers& FoundLinkHandlers();

}  // namespace vt::engine
