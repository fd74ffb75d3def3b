#include "engine/formats/format_extractors.h"

namespace vt::engine {

// No movie extractor yet: movies are copied unchanged.
void InstallMovieExtractors() {}

}  // namespace vt::engine
