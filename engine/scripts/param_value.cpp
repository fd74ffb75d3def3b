#include "engine/links/doc_parse_state.h"
#include "engine/scripts/script_links.h"

namespace vt::engine {

// Not scanned yet: the value is copied unchanged by the caller.
void ScanParamValue(TDocParseState&) {}

}  // namespace vt::engine
