// A project's settings as its project XML gives them: the fixed
// transformations from the XML's texts to the crawl engine's project
// settings, in one place. No state; any thread, one project at a time.
#pragma once

#include <cstdint>

#include "platform/xml_document.h"

namespace vt::engine {
class TDClass;
}

namespace vt::ui {

// Copies the settings of the project XML `document` into `project`, which
// the caller has reset to the engine's defaults, and returns the project's
// mode (download_session.h). Numbers that are not numbers, and elements that
// are missing, take the default of their setting; a missing text element
// reads as empty text. Raises nothing for any document, a damaged or empty
// one included.
int32_t CopyProjectSettings(const platform::TXmlDocument& document, engine::TDClass& project);

}  // namespace vt::ui
