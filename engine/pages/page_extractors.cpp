#include "engine/pages/page_extractors.h"

namespace vt::engine {

// No page-element handler yet: such tags are copied unchanged.
void InstallPageExtractors() {}

}  // namespace vt::engine
