// The keyboard state of a thread: which modifier keys its window toolkit
// last reported held down. A thread whose toolkit reports nothing (a worker,
// a program without a window) knows no key as down.
//
// Each thread has its own state; both calls touch only the calling thread's.
#pragma once

namespace vt::platform {

enum class TModifierKey { kShift, kControl, kAlt };

// Records a key going down or up; the toolkit calls it on the thread that
// receives the key events.
void SetModifierKeyDown(TModifierKey key, bool down);

// True when the calling thread's last report shows `key` down; false when
// nothing was reported.
bool IsModifierKeyDown(TModifierKey key);

}  // namespace vt::platform
