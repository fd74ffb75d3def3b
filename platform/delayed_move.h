// Moves and deletions that wait for the program's next start.
//
// A file that is in use now (a library the running program loaded, a file an
// uninstaller could not remove) is noted in a list in the settings folder, and
// the program body carries the list out at its next start, before it opens any
// file of its own. Thread-safe within the process; the list is appended to
// under an exclusive file lock, so two processes may schedule at once.
#pragma once

#include <string>

namespace vt::platform {

// Notes that `from` is to be moved to `to` at the next start, or deleted when
// `to` is empty. Returns false when the list cannot be written.
bool ScheduleMoveAtNextStart(const std::string& from, const std::string& to);

// Carries out every noted move in the order noted and empties the list. A move
// whose target already exists is not made (the target is never replaced); a
// source that no longer exists is skipped. Returns the number of moves and
// deletions made.
int RunScheduledMoves();

}  // namespace vt::platform
