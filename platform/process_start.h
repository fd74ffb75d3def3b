// Starting another program: the stand-in for opening a program file with
// parameters. No shell takes part, so no character of a parameter has a
// meaning beyond the argument splitting below.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {

// Splits a parameter text into arguments: blanks (spaces and TABs) outside
// double quotes separate them, runs of blanks count once, double quotes are
// removed and only group ("a b" is one argument a b; "" is an empty one).
// Every other byte, ";", "|", "$", "*" and backslashes included, stays as
// written.
std::vector<std::string> SplitProgramArguments(std::string_view parameters);

// Starts `program` with `arguments` as its arguments after the program name,
// each passed as it stands. A program name without "/" is looked up on PATH.
// The program runs in its own session with the caller's environment, its
// input from /dev/null, the caller's output streams and no other inherited
// file; the caller does not wait for it, and it is reaped when it ends so no
// zombie stays behind. With `workingFolder` not empty the program starts in
// that folder (and fails to start when it cannot be entered); otherwise in
// the caller's. Returns its process id, or 0 when it cannot be started
// (missing, not executable, or the system refuses another process).
int64_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder = {});

}  // namespace vt::platform
