// Links in scripts: script blocks and event-handler values of a page, script
// files a project asks to run, and the values of parameter and option tags.
// The tag loop hands each block over with the tag entry in force and
// TextEnd at the block's end; the text up to ScanPos has been written.
//
// Thread rule: the parser thread that processes the document; the page's
// script engine (TDocParseState::Js) lives on that thread only.
#pragma once

#include <cstddef>
#include <string>

namespace vt::engine {

struct TDocParseState;

// A script block or event-handler value: the site and page rules, escaped
// HTML undone in place, the script engine when asked, then the heuristic
// string scan. On return the text up to ScanPos has been written.
void ScanScriptBlock(TDocParseState& state);

// The engine pass over [p, end): links the page's script engine produces go
// to found-link processing; the page is not rewritten for them.
void RunScriptEngine(TDocParseState& state, size_t& p, size_t end);

// Runs the engine pass over a saved script file (nothing written).
void ParseScriptFile(const std::string& fileName, TDocParseState& state);

// True when the block at p was an escaped-HTML script and has been replaced
// in place in both texts.
bool UnescapeScriptBlock(TDocParseState& state, size_t p, size_t end);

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
