// Links in scripts: script blocks and event-handler values of a page, script
// files a project asks to run, and the values of parameter and option tags.
// The tag loop hands each block over with the tag entry in force and
// TextEnd at the block's end; the text up to ScanPos has been written.
//
// Thread rule: the parser thread that processes the document; the page's
// script engine (TDocParseState::Js) lives on that thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::engine {

struct TDocParseState;

// A script block or event-handler value: the site and page rules, escaped
// HTML undone in place, the script engine when asked, then the heuristic
// string scan. On return the text up to ScanPos has been written.
void ScanScriptBlock(TDocParseState& state);

// The engine pass over OrigText [p, end), run only under the engine
// condition (the project parses complex scripts, or the page is on a site
// that always needs it): links the page's script engine produces go to
// found-link processing; the page is not rewritten for them. `p` moves past
// an opening "<script" tag and a "<!--" line to where the script starts.
// Creates the page's engine (state.Js) at its first use.
void RunScriptEngine(TDocParseState& state, size_t& p, size_t end);

// Runs the engine pass over a saved script file (nothing written). A file
// that is missing or empty, or that is already being run further up the
// call chain (a script naming itself), is passed over.
void ParseScriptFile(const std::string& fileName, TDocParseState& state);

// True when the block at p was an escaped-HTML script and has been replaced
// in place in both texts: the closing script tag, the decoded HTML, an
// opening script tag and blanks, all within the stretch the escaped script
// held. False, and nothing changed, for any other block and for one whose
// decoded text would not fit in that stretch.
bool UnescapeScriptBlock(TDocParseState& state, size_t p, size_t end);

// The key of a keyed escaped script: from the first "key =" (any case) in
// `block`, past tabs, line breaks, blanks and double quotes, up to the next
// double quote. Empty when there is none or no closing double quote.
std::string ScriptKeyValue(std::string_view block);

// The text from `p` up to the first zero byte, double or single quote (or
// the end of `text`); `p` moves there.
std::string QuotedArg(std::string_view text, size_t& p);

// How many page script engines this process has created (one per document
// at most, only where the engine condition held). Any thread.
uint64_t CreatedPageEngines();

// The heuristic scan of the block from ScanPos to TextEnd: quoted strings
// and attribute-like values that look like links go to the attribute-value
// scanner, which writes their translation. `scriptTagEnd` is kNoPos for
// blocks without an opening "<script" tag.
void ScanScriptStrings(TDocParseState& state, bool siteForce, size_t blockStart, size_t scriptTagEnd);

// A parameter or option value (TextEnd at its end): flash variables that hold
// addresses, or the segments that look like file names.
void ScanParamValue(TDocParseState& state);

// Registers the script extractors with the document processor and the
// included-script pass with found-link processing. Engine start calls it.
void InstallScriptExtractors();

}  // namespace vt::engine
