// The engine pass shared by script blocks and script files (inside
// engine/scripts only): the condition under which the page's script engine
// runs, and the pass itself over a text.
#pragma once

#include <cstddef>
#include <string_view>

namespace vt::engine {

struct TDocParseState;

// Whether a script of this page gets the engine: the project parses complex
// scripts, or the page is on a site that always needs it (some only when
// `script`, in any case, holds their marker).
bool EngineWanted(const TDocParseState& state, std::string_view script);

// Runs the page's engine (created on first use) over `text` from `p` to
// `end` (`p` moves past an opening "<script" tag, blanks and a "<!--" line to
// where the script starts) and hands the links it produced to found-link processing. The inline
// pass of a page's own block also runs "document.write(" strings again and
// leaves relative names of a kept primary copy or a temporary source alone.
void EnginePass(TDocParseState& state, std::string_view text, size_t& p, size_t end, bool inlinePass);

}  // namespace vt::engine
