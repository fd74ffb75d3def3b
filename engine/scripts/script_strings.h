// The pieces of the heuristic script-string scan that tests and the script
// extractor use on their own. Positions are offsets into LowText; `blockStart`
// is the first position of the script block: no test looks before it (nor
// before the text), and nothing reads past the end of the text.
#pragma once

#include <cstddef>
#include <string_view>

namespace vt::engine {

struct TDocParseState;

// The markers the scan opens and ends script strings with, by index.
inline constexpr std::string_view kScriptMarkers[19] = {
    "\\\"",   "\"", "\\'",          "&quot;",   " src=",  " href=", "'",     ">", "%27",    "%22",
    ",&^$#@", "|",  " background=", " href = ", " code=", ";url=",  "&#39;", ":", " value="};

// True when the string at `s` (ending at `end`) is script code rather than a
// link.
bool IsNotLinkString(const TDocParseState& state, size_t blockStart, size_t s, size_t end);

// False when the candidate string [s, end) of a script reads as code (a
// regular expression, a property, a comparison, an expression being built)
// rather than as something that may be a link; `state.ScanPos` is where the
// scan's copy has got to.
bool ScriptStringAccepted(const TDocParseState& state, size_t blockStart, size_t s, size_t end);

// Whether the block from the state's ScanPos to its TextEnd is a tag of plain
// attributes (` name="words"`, "<span class=\"pre\">") that the string scan
// passes over whole: ScanScriptStrings then leaves no trace. The block begins
// at `blockStart`; siteForce as ScanScriptStrings takes it.
bool ScanLeavesPlainTag(const TDocParseState& state, bool siteForce, size_t blockStart);

// The string scan with every candidate taken through all the rules: the scan
// skips the rules for strings that cannot lead anywhere, and must leave what
// this one leaves (the page, the links, the state).
void ScanScriptStringsFully(TDocParseState& state, bool siteForce, size_t blockStart, size_t scriptTagEnd);

// Walking back from `p` over blanks and quotes, the first other byte is `ch`.
bool PlusBefore(const TDocParseState& state, size_t blockStart, size_t p, char ch);

// Among the up to five bytes before `p`, walking back, a "." comes before any
// byte of code 45 ("-") or less.
bool ShortExtBefore(const TDocParseState& state, size_t blockStart, size_t p);

}  // namespace vt::engine
