#include "engine/formats/format_extractors.h"

namespace vt::engine {

// No format extractor yet: such documents are copied unchanged.
void InstallFormatExtractors() {}

}  // namespace vt::engine
