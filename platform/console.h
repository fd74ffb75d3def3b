// The console of a program run from a shell: whether its output goes to a
// terminal, the folder it was started in, and interrupts (Ctrl+C, a polite
// kill) turned into a flag the program polls from its message loop.
#pragma once

#include <string>

namespace vt::platform {

enum class TStandardStream { kOutput, kError };

// True when the stream is a terminal (a pseudo-terminal counts); false when
// it goes to a file or a pipe.
bool IsTerminal(TStandardStream stream);

// The columns of the terminal behind the stream; 0 when it is none or does
// not say.
int TerminalColumns(TStandardStream stream);

// The current folder, without a trailing separator; empty when it cannot be
// read (it was removed).
std::string CurrentFolder();

// From now on an interrupt (SIGINT) or termination request (SIGTERM) only
// sets the flag InterruptRequested reads; the process goes on. Call once,
// from the main thread, before other threads start.
void CatchInterrupts();
// Whether an interrupt arrived since CatchInterrupts (or the last
// ClearInterrupt). Any thread.
bool InterruptRequested();
void ClearInterrupt();

}  // namespace vt::platform
