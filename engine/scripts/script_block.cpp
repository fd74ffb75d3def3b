#include "engine/links/doc_parse_state.h"
#include "engine/scripts/script_links.h"

namespace vt::engine {

// Not scanned yet: blocks are copied unchanged by the caller.
void ScanScriptBlock(TDocParseState&) {}
void RunScriptEngine(TDocParseState&, size_t& p, size_t end) { p = end; }
void ParseScriptFile(const std::string&, TDocParseState&) {}
bool UnescapeScriptBlock(TDocParseState&, size_t, size_t) { return false; }
void InstallScriptExtractors() {}

}  // namespace vt::engine
