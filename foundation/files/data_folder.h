// The engine's data folder: the root of its queue, URL-table, map and index
// files.
#pragma once

#include <string>

namespace vt::foundation {

// $VISTREL_HOME/data when VISTREL_HOME is set, else $XDG_DATA_HOME/vistrel
// (the user's application-data folder). Returned without a trailing
// separator and created (mode 0700) when missing; the environment is read at
// every call, so a test may point it elsewhere. Thread-safe.
std::string DataFolder();

}  // namespace vt::foundation
