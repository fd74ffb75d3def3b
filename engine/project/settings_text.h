// The settings text of an engine object: what "Copy settings to clipboard"
// puts on the clipboard and ASSIGNSETTINGS reads back.
#pragma once

#include <string>

#include "foundation/containers/object_stream.h"

namespace vt::engine {

// One block: "[Object]", "Type=" with the object's type number (0 for a
// project) and the object's key lines, each line ending in CR LF; no header
// lines, and never the project map.
std::string SaveObjectToText(foundation::TClass& object);

}  // namespace vt::engine
