// Hidden utility windows that deliver their messages to an object, and the
// heap texts that travel in posted messages.
//
// A window's handler is a plain callback bound to its object; nothing is
// generated at run time. Main thread (the window's owning thread) only.
#pragma once

#include <memory>
#include <string>

#include "platform/window.h"

namespace vt::net {

// A hidden window whose messages go to `handler` (which may be empty: the
// messages are then dropped). Never fails.
platform::TWindowHandle AllocateUtilWindow(platform::TWindowProc handler);

// Destroys a window made by AllocateUtilWindow; its handler is not called
// again. Nothing for kNoWindow.
void DeallocateUtilWindow(platform::TWindowHandle window);

// A text handed to a window in a posted message is a heap copy that the
// receiver frees: HeapText makes the parameter, TakeHeapText frees it and
// returns the text ("" for 0).
platform::TLParam HeapText(std::string text);
std::string TakeHeapText(platform::TLParam parameter);

}  // namespace vt::net
