// The program a project starts before its run ("runbefore=" of the start
// text). Main thread.
#pragma once

#include <string>

namespace vt::engine {

// Starts the program of `commandLine` without waiting for it and without a
// shell. The program is what SplitCommandLine cuts off (the name up to the
// blank after its extension, blanks inside the name allowed); the rest is
// split into arguments at blanks outside double quotes, and every other
// character reaches the program as written. A line without such an
// extension (programs here rarely have one) names the program with its
// first word unless the whole line is an existing file. False when the
// program cannot be started.
bool StartCommandLine(const std::string& commandLine);

// The status line of a run-before program that could not be started.
std::string RunBeforeFailedText(const std::string& commandLine, const std::string& caption);

}  // namespace vt::engine
