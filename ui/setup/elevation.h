// Elevation and its small helpers: how elevated this process runs, starting
// a program (elevated when asked), the program's own command line, and
// temporary files named by the system.
//
// Elevation goes through "pkexec" (found on PATH), and only for the callers
// that the user asked to elevate: nothing here decides that on its own.
//
// Main thread only, unless a routine says otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

namespace vt::ui {

// Levels of GetIntegrityLevel.
inline constexpr int kIntegrityUnknown = 0;
inline constexpr int kIntegrityLow = 2;
inline constexpr int kIntegrityMedium = 3;
inline constexpr int kIntegrityHigh = 4;

// kIntegrityHigh when the process runs with the administrator's rights
// (effective user root), else kIntegrityMedium. Thread-safe.
int GetIntegrityLevel();

// The verb that starts a program elevated.
inline constexpr char kRunAsVerb[] = "runas";
// Show command of a normal window; the only one that matters here is none.
inline constexpr int kShowNormal = 1;

// Starts `file` with `parameters` (split as SplitProgramArguments does) in
// `folder` (the current folder when empty). The verb "runas" starts it
// through pkexec; any other verb starts an executable file directly and hands
// any other file to the desktop's opener (which takes neither parameters nor
// a folder). Returns above 32 on success, 2 for a missing file, and another
// value of 32 or below when it cannot be started; the started program is not
// waited for.
int ShellExecuteWide(const std::string& verb, const std::string& file, int showCommand, const std::string& folder,
                     const std::string& parameters);

// Argument `index` of the command line `commandLine`, counted after the
// program name it starts with; empty when there are fewer. Each step skips
// blanks and control characters and empty quote pairs, then takes characters
// up to the next blank or control character; a double quote opens a group,
// which may hold blanks, up to the next double quote or the end; quotes are
// dropped; an argument keeps at most 8192 characters. The walk also ends at
// the first step that yields nothing.
std::string ParamStrW(std::string_view commandLine, int index);

// Argument `index` of this process: 0 is the program file's full path, the
// others come from the command line it was started with (empty when there
// are fewer).
std::string ParamStrW(int index);

// The arguments of this process after the program name, as it was started.
std::vector<std::string> ProgramArguments();

// `arguments` as one parameter text that SplitProgramArguments and
// ParamStrW take apart again: an argument that holds a blank or is empty is
// put in double quotes. (An argument holding a double quote cannot make the
// trip whole.)
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// A new empty file in the temporary folder named by the system, whose name
// starts with the first three letters of `prefix` and ends in ".tmp"; ""
// when none can be made. Thread-safe.
std::string MakeTempFileName(const std::string& prefix);

// True unless the path lies on a network file system, from where an elevated
// start should not run it. Thread-safe.
bool IsOnFixedDrive(const std::string& path);

// Starts `programPath` elevated with "/hwnd=" and `helperWindow` in decimal,
// a blank and `ownCommandLine` as its parameters, with "/remapp " in front
// when `selfDelete`. True when pkexec could be started.
bool LaunchElevated(const std::string& programPath, bool selfDelete, platform::TWindowHandle helperWindow,
                    const std::string& ownCommandLine);

}  // namespace vt::ui
