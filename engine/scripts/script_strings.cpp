#include "engine/links/doc_parse_state.h"
#include "engine/scripts/script_links.h"

namespace vt::engine {

// Not scanned yet: the block is copied unchanged by the caller.
void ScanScriptStrings(TDocParseState&, bool, size_t, size_t) {}

}  // namespace vt::engine
