// The process-wide handle of the companion MP3 capture library
// (mp3_library_abi.h): loaded from the program's folder at the first
// hand-off that needs it, tried again at the next one when that failed, and
// kept until UnloadMp3Library. Any thread.
#pragma once

#include <string>

#include "net/streams/mp3_library_abi.h"

namespace vt::net {

struct TMp3Library {
  VtInitMFile InitMFile = nullptr;
  VtOpenMFile OpenMFile = nullptr;
  VtCloseMFile CloseMFile = nullptr;
};

// The loaded library with all three entry points, loading it when it is not
// loaded yet; null when the file is missing or lacks an entry point.
const TMp3Library* LoadMp3Library();
// The library when loaded, else null; never loads.
const TMp3Library* LoadedMp3Library();
// How often the file was loaded in this process.
int Mp3LibraryLoads();
// Unloads the library (at program end, and in tests). Only when no capture
// runs.
void UnloadMp3Library();
// Where the library is looked for: the program's folder, unless a test
// points elsewhere (empty: the program's folder again).
void SetMp3LibraryFolder(const std::string& folder);

}  // namespace vt::net
