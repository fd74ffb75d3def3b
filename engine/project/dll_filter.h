// The user filter library of a project (its routines: dll_filter_abi.h):
// loaded by a "dllfilter=" line of the start text, asked about downloaded
// pages while the run lasts, shut down and unloaded when the run ends.
//
// The library handle and its three routines live in the project's
// FilterLibrary, FilterInitialize, FilterAllowFile and FilterShutdown
// (either all set or all null); FilterData is the value the library keeps.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::engine {

class TDClass;

// One "dllfilter=" value, "library,parameter"; nothing without a ",". The
// parameter (macros expanded against the project's LastStart) goes to the
// library's Initialize. The library is loaded first unless the project has
// one loaded already: a name without a leading "/" is a file in the
// program's folder; a missing file, a file that does not load and a library
// lacking any of the three routines are not used, without a message. A
// load is reported as "DLL Init: " + file name through the queue manager's
// status event (kind 3) when it has one.
void ApplyDllFilterLine(TDClass& project, std::string_view value);

// Ends the project's use of its filter library: Shutdown, then unloads it
// and forgets the routines. Nothing when none is loaded. The run's finish
// calls this.
void UnloadDllFilter(TDClass& project);

// Asks the project's filter library about a downloaded body of type
// `contentType`: true when the library wants it discarded. `message`
// receives the text the library left for the log ("" for none). False
// without a library.
bool DllFilterDiscards(TDClass& project, std::string_view body, const std::string& contentType, std::string& message);

}  // namespace vt::engine
