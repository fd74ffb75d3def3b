/*
 * Starts programs directly, through pkexec or through the desktop's opener, and handles the
 * command lines and temporary files that go with it. LaunchElevated builds one parameter text and
 * hands it to ShellExecuteWide, which splits it again into separate arguments, so the quoting in
 * the text has to survive that split. JoinCommandLine writes text of that kind. The process's own
 * arguments are read afresh from /proc on each request, and no state is kept between calls.
 */
#include "ui/setup/elevation.h"

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/process_rights.h"
#include "platform/process_start.h"
#include "platform/shell.h"

namespace vt::ui {
namespace {

constexpr char kElevator[] = "pkexec";
constexpr size_t kLongestArgument = 8192;
constexpr char kHelperSwitch[] = "/hwnd=";
constexpr char kSelfDeleteSwitch[] = "/remapp ";
// Shell results for what cannot be started otherwise.
constexpr int kShellNotStarted = 0;

// Control characters and the blank end an argument.
bool IsSeparator(char c) {
  // NUL is left out, so ParamStrW stops at it instead of skipping it. Bytes above 127 fail one of
  // the two tests whether char is signed or not, so UTF-8 text stays inside an argument.
  return c > 0 && c <= ' ';
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  // Folders usually carry the execute bit too, so access alone would take one for a program.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

int GetIntegrityLevel() {
  return platform::ProcessHasAdminRights() ? kIntegrityHigh : kIntegrityMedium;
}

int ShellExecuteWide(const std::string& verb, const std::string& file, int /*showCommand*/, const std::string& folder,
                     const std::string& parameters) {
  if (file.empty()) return platform::kShellFileNotFound;
  std::vector<std::string> arguments = platform::SplitProgramArguments(parameters);
  if (verb == kRunAsVerb) {
    // The program becomes pkexec's first argument, ahead of its own parameters. The file is not
    // checked here, so success tells only that pkexec started.
    arguments.insert(arguments.begin(), file);
    return platform::StartProgram(kElevator, arguments, folder) > 0 ? platform::kShellOpened : kShellNotStarted;
  }
  // A name without a folder is a program on PATH, as the shell finds one.
  const bool onPath = file.find(platform::kPathDelim) == std::string::npos;
  if (onPath || IsExecutableFile(file)) {
    if (platform::StartProgram(file, arguments, folder) > 0) return platform::kShellOpened;
    // A bare name that does not start counts as not found; a path does so only when nothing exists
    // there.
    return onPath || access(file.c_str(), F_OK) != 0 ? platform::kShellFileNotFound : kShellNotStarted;
  }
  return platform::ShellExecuteOpen(file);
}

std::string ParamStrW(std::string_view commandLine, int index) {
  size_t at = 0;
  std::string argument;
  // Index 0 already takes one step, because the walk begins at the program name: index 2 of "prog
  // a b" takes three steps and gives "b".
  for (int step = 0; step <= index; ++step) {
    // Blanks, control characters and empty quote pairs before the argument.
    for (;;) {
      while (at < commandLine.size() && IsSeparator(commandLine[at])) ++at;
      // Here `at` may equal the size; compare accepts that and sees an empty piece, which ends the
      // loop.
      if (commandLine.compare(at, 2, "\"\"") != 0) break;
      at += 2;
    }
    argument.clear();
    while (at < commandLine.size() && commandLine[at] != '\0' && !IsSeparator(commandLine[at])) {
      if (commandLine[at] == '"') {
        ++at;
        while (at < commandLine.size() && commandLine[at] != '"' && commandLine[at] != '\0') {
          // Characters beyond the limit are dropped but still walked over, so the next step starts
          // behind the whole argument.
          if (argument.size() < kLongestArgument) argument.push_back(commandLine[at]);
          ++at;
        }
        if (at < commandLine.size() && commandLine[at] == '"') ++at;
      } else {
        if (argument.size() < kLongestArgument) argument.push_back(commandLine[at]);
        ++at;
      }
    }
    if (argument.empty()) return {};
  }
  return argument;
}

std::vector<std::string> ProgramArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < all.size()) {
    // The kernel puts a NUL after each argument, so two in a row mean an empty argument, which is
    // kept.
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program name as it was typed
  return arguments;
}

std::string ParamStrW(int index) {
  if (index == 0) return platform::ProgramPath();
  const std::vector<std::string> arguments = ProgramArguments();
  // The list lacks the program name, so index 1 is element 0 and an index equal to the size is
  // still valid.
  if (index < 0 || static_cast<size_t>(index) > arguments.size()) return {};
  return arguments[static_cast<size_t>(index) - 1];
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line.push_back(' ');
    // Without quotes an empty argument would leave only a second blank and vanish in the split.
    const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
    if (quote) line.push_back('"');
    line += argument;
    if (quote) line.push_back('"');
  }
  return line;
}

std::string MakeTempFileName(const std::string& prefix) {
  std::string name = platform::TempFolder() + platform::kPathDelim + prefix.substr(0, 3) + "XXXXXX.tmp";
  // The X's are replaced in place, and 4 is the length of ".tmp". The file is created, not just
  // named, so the name stays taken until the caller removes it.
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) return {};
  close(fd);
  return name;
}

bool IsOnFixedDrive(const std::string& path) {
  struct statfs info {};
  if (statfs(path.c_str(), &info) != 0) return true;
  // The cast keeps values with the top bit set, such as 0xFF534D42, comparable where f_type is a
  // signed 32-bit type.
  switch (static_cast<unsigned long>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE (sshfs and other remote mounts)
      return false;
    default:
      return true;
  }
}

bool LaunchElevated(const std::string& programPath, bool selfDelete, platform::TWindowHandle helperWindow,
                    const std::string& ownCommandLine) {
  // This text is split again later, so `ownCommandLine` must arrive already quoted where its
  // arguments hold blanks.
  std::string parameters = kHelperSwitch + std::to_string(helperWindow) + " " + ownCommandLine;
  if (selfDelete) parameters = kSelfDeleteSwitch + parameters;
  return ShellExecuteWide(kRunAsVerb, programPath, kShowNormal, {}, parameters) > 32;
}

}  // namespace vt::ui
