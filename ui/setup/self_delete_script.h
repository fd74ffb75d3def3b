// The self-deleting script: removes the program file once the program's
// process has ended, then runs a few extra lines and removes itself. It runs
// detached (its own session, lowest priority) and outlives the program.
//
// Its lines, P the program file, B the script itself, X the extra lines
// (one empty line when there are none):
//
//   1  #!/bin/sh
//   2  wait while the program's process lives, a pause apart
//   3  try to delete P until it is gone ...
//   4  ... at most `Tries` times, a pause apart
//   5  X
//   6  delete B
//   7  exit 0
//
// A program file that cannot be deleted ends the tries; the script still
// runs X and removes itself, so nothing waits for ever.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::ui {

struct TSelfDeleteTiming {
  int Tries = 120;
  std::string Pause = "1";  // seconds, as sleep(1) takes them
};

// `text` quoted for sh, inside single quotes.
std::string ShellQuote(const std::string& text);

// The script's text for program `programPath` of process `pid`, the script
// at `scriptPath`.
std::string SelfDeleteScriptText(const std::string& programPath, int32_t pid, const std::string& scriptPath,
                                 const std::vector<std::string>& extraLines, const TSelfDeleteTiming& timing = {});

// The extra lines that remove the program's folder (when it is empty by
// then): the folder is the program file's, without a trailing separator.
std::vector<std::string> RemoveFolderLines(const std::string& programPath);

// Writes the script to a new temporary file "DEL….sh" and starts it for
// this process. The script's path, or "" when it could not be written or
// started (nothing is left behind then).
std::string RunSelfDeleteScript(const std::string& programPath, const std::vector<std::string>& extraLines,
                                const TSelfDeleteTiming& timing = {});
// The same for another process `pid` (what a test uses).
std::string RunSelfDeleteScriptFor(int32_t pid, const std::string& programPath,
                                   const std::vector<std::string>& extraLines, const TSelfDeleteTiming& timing);

}  // namespace vt::ui
