/*
 * Writes a sh script that deletes a program file once its process has ended, and starts it through
 * nice. RunSelfDeleteScriptFor reserves a temporary name, stores the text from
 * SelfDeleteScriptText under the same stem and launches it. Paths pass through ShellQuote on their
 * way into the text, but extra lines are copied as they are, so callers must quote inside those.
 */
#include "ui/setup/self_delete_script.h"

#include <unistd.h>

#include <cstdio>

#include "platform/path_parts.h"
#include "platform/process_alive.h"
#include "platform/process_start.h"
#include "platform/whole_file.h"
#include "ui/setup/elevation.h"

namespace vt::ui {
namespace {

constexpr char kScriptPrefix[] = "DEL";
constexpr char kScriptExtension[] = ".sh";
constexpr char kShell[] = "/bin/sh";

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the group is closed, an escaped quote
      // added and a new group opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// The wait uses kill -0, which sends no signal and only tests the process. The count is checked
// after each failed try: with Tries at 5 the fifth failure breaks the loop, after five deletions
// and four pauses.
std::string SelfDeleteScriptText(const std::string& programPath, int32_t pid, const std::string& scriptPath,
                                 const std::vector<std::string>& extraLines, const TSelfDeleteTiming& timing) {
  const std::string program = ShellQuote(programPath);
  const std::string pause = "sleep " + ShellQuote(timing.Pause);
  // The script outlives the program: it lets go of the program's output
  // streams at once.
  std::vector<std::string> lines = {
      "#!/bin/sh",
      "exec >/dev/null 2>&1; while kill -0 " + std::to_string(pid) + "; do " + pause + "; done",
      "n=0; until rm -f -- " + program + " && [ ! -e " + program + " ]; do",
      "n=$((n+1)); if [ \"$n\" -ge " + std::to_string(timing.Tries) + " ]; then break; fi; " + pause + "; done",
  };
  if (extraLines.empty()) lines.emplace_back();
  lines.insert(lines.end(), extraLines.begin(), extraLines.end());
  // The extra lines may have changed the current folder, so `scriptPath` should be absolute.
  lines.push_back("rm -f -- " + ShellQuote(scriptPath));
  lines.push_back("exit 0");
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> RemoveFolderLines(const std::string& programPath) {
  const std::string folder = platform::FolderToOpen(programPath);
  // rmdir refuses a folder that still holds something, so other files there are kept.
  return {"cd /", "rmdir -- " + ShellQuote(folder)};
}

std::string RunSelfDeleteScriptFor(int32_t pid, const std::string& programPath,
                                   const std::vector<std::string>& extraLines, const TSelfDeleteTiming& timing) {
  const std::string placeholder = MakeTempFileName(kScriptPrefix);
  if (placeholder.empty()) return {};
  // 4 is the length of ".tmp": DELabcdef.tmp holds the place for DELabcdef.sh.
  const std::string script = placeholder.substr(0, placeholder.size() - 4) + kScriptExtension;
  const bool written =
      platform::WriteFileWhole(script, SelfDeleteScriptText(programPath, pid, script, extraLines, timing));
  // Removed before the result is tested, so it goes on failure too.
  unlink(placeholder.c_str());
  if (!written) return {};
  // Detached in its own session at the lowest priority, from its own folder.
  if (platform::StartProgram("nice", {"-n", "19", kShell, script}, platform::FolderToOpen(script)) <= 0) {
    unlink(script.c_str());
    return {};
  }
  return script;
}

std::string RunSelfDeleteScript(const std::string& programPath, const std::vector<std::string>& extraLines,
                                const TSelfDeleteTiming& timing) {
  return RunSelfDeleteScriptFor(platform::CurrentProcessId(), programPath, extraLines, timing);
}

}  // namespace vt::ui
