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
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

std::string SelfDeleteScriptText(const std::string& programPath, int32_t pid, const std::string& scriptPath,
                                 const std::vector<std::string>& extraLines, const TSelfDeleteTiming& timing) {
  const std::string program = ShellQuote(programPath);
  const std::string pause = ShellQuote(timing.Pause);
  std::string extra;
  for (const std::string& line : extraLines) extra += line + "\n";
  if (extraLines.empty()) extra = "\n";
  return "#!/bin/sh\n"
         "while kill -0 " +
         std::to_string(pid) + " 2>/dev/null; do sleep " + pause +
         "; done\n"
         "n=0; until rm -f -- " +
         program + " 2>/dev/null && [ ! -e " + program +
         " ]; do\n"
         "n=$((n+1)); if [ \"$n\" -ge " +
         std::to_string(timing.Tries) + " ]; then break; fi; sleep " + pause + "; done\n" + extra + "rm -f -- " +
         ShellQuote(scriptPath) +
         "\n"
         "exit 0\n";
}

std::vector<std::string> RemoveFolderLines(const std::string& programPath) {
  const std::string folder = platform::FolderToOpen(programPath);
  return {"cd /", "rmdir -- " + ShellQuote(folder) + " 2>/dev/null"};
}

std::string RunSelfDeleteScriptFor(int32_t pid, const std::string& programPath,
                                   const std::vector<std::string>& extraLines, const TSelfDeleteTiming& timing) {
  const std::string placeholder = MakeTempFileName(kScriptPrefix);
  if (placeholder.empty()) return {};
  const std::string script = placeholder.substr(0, placeholder.size() - 4) + kScriptExtension;
  const bool written =
      platform::WriteFileWhole(script, SelfDeleteScriptText(programPath, pid, script, extraLines, timing));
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
