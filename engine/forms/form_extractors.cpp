#include "engine/forms/form_extractors.h"

namespace vt::engine {

// No form handler yet: forms are copied unchanged.
void InstallFormExtractors() {}

}  // namespace vt::engine
