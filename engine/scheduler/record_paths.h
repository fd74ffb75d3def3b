// The local paths a queued record names, checked when a record comes back
// from a suspend file: such a file may come from elsewhere, and later steps
// write, move and delete the files its records name.
#pragma once

#include <string>

namespace vt::engine {

class TGetRec;

// True when `path`, made absolute with "." and ".." resolved (and links as
// far as they exist), is `folder` itself or lies below it. False for an empty
// folder or path.
bool PathWithinFolder(const std::string& path, const std::string& folder);

// Clears every path key of `record` (Temp, Path with RFile, MovedFrom,
// MovedTo, thrS, thrD, CopyFrom, CopyTo, WaitFor, FName) that lies neither
// in the record's project download folder nor in the options' TempDir; an
// RFile that is not a plain name goes with its Path. The record itself and
// its other keys stay. Returns the number of keys cleared.
int ClearForeignPaths(TGetRec& record);

}  // namespace vt::engine
