// The engine-wide low-disk notice: the path whose disk was found short of
// space and the message the main window shows once all downloads stopped for
// it. Whichever thread finds the disk short writes it (the fetch on the main
// thread, a parser thread writing a page), the main window reads it; every
// access takes the notice's own lock, so a reader never sees half a text.
// All functions are thread-safe.
#pragma once

#include <string>

namespace vt::engine {

struct TLowDiskNotice {
  std::string Text;  // empty while no download was stopped for lack of space
  std::string Path;  // the path whose disk was short; empty while none was
};

// Remembers the path (the message stays as it was).
void SetLowDiskPath(const std::string& path);
// Sets the message and the path together.
void SetLowDiskNotice(const std::string& text, const std::string& path);
// A copy of both.
TLowDiskNotice LowDiskNotice();
// Forgets both (the main window, after showing the message).
void ClearLowDiskNotice();

}  // namespace vt::engine
