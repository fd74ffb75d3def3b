// The engine pass shared by script blocks and script files (inside
// engine/scripts only): the condition under which the page's script engine
// runs, and the pass itself over a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vt::engine {

struct TDocParseState;

// What a page's address says for the script rules: each rule tied to a site
// asks these bits, not the address, at every script block.
enum : uint32_t {
  kScriptSitesKnown = 1U << 0,
  kEngineAlways = 1U << 1,  // the project parses complex scripts, or the site always needs the engine
  kEngineJobSearch = 1U << 2,
  kEngineEbook = 1U << 3,
  kRegulatorPage = 1U << 4,
  kRegulatorOrgSearch = 1U << 5,
  kConversionPage = 1U << 6,
};

// The page's marks, worked out once a document and kept in its state.
uint32_t ScriptSiteMarks(const TDocParseState& state);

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
