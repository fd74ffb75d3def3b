// Removal of the engine's stale temporary and swap files, run by the engine's
// start-up and by its teardown.
#pragma once

namespace vt::engine {

// Deletes, in the options' TempDir, every file named "htt*.tmp" (any case),
// and in the folder "Queue" of the data folder every file named "que*.tmp"
// or "pqu*.tmp" (any case) whose last write lies more than two days back
// (local time) or cannot be read as a date. A file whose name carries the
// number of another process that is still running stays whatever its age:
// it is that process's live swap or temporary file. Folders are never
// deleted; failures are ignored. Main thread.
void RemoveStaleFiles();

}  // namespace vt::engine
