// Byte-range locks on open files, with the rules Windows code relies on.
//
// A lock is exclusive and granted at once or not at all (no waiting). It
// conflicts with any overlapping lock, whoever holds it: another process,
// another handle of this process, or the same handle. An unlock must name
// exactly the offset and length that were locked, through the handle that
// locked them. Offsets reach far beyond 2^32 (up to 2^63 - 1 for the end of
// a range). Closing a handle releases every lock it holds. Locks are advisory:
// they do not stop reads or writes of the locked bytes.
//
// Within the process a table of held ranges decides; between processes
// open-file-description locks do. Every failure sets the thread's last error.
#pragma once

#include <cstdint>

namespace vt::platform {

class TFile;

// Locks `length` bytes from `offset` through `file`. False with
// kErrorLockViolation when any overlapping range is locked, or
// kErrorInvalidParameter when the range ends beyond 2^63 - 1. A length of 0
// locks nothing and conflicts with nothing, but must be unlocked like any
// other. Thread-safe.
bool LockFile(TFile& file, uint64_t offset, uint64_t length);

// Releases a range that `file` locked with exactly this offset and length.
// False with kErrorNotLocked otherwise (part of a range, a range of another
// handle). Thread-safe.
bool UnlockFile(TFile& file, uint64_t offset, uint64_t length);

// Forgets every range `file` holds; the operating system drops its own locks
// when the descriptor closes. Called by TFile's destructor.
void ReleaseFileLocks(const TFile& file);

}  // namespace vt::platform
