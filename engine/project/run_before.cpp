#include "engine/project/run_before.h"

#include "foundation/files/byte_path_files.h"
#include "foundation/system/small_utilities.h"
#include "platform/process_start.h"

namespace vt::engine {

bool StartCommandLine(const std::string& commandLine) {
  std::string program = commandLine;
  std::string parameters;
  foundation::SplitCommandLine(program, parameters);
  std::vector<std::string> arguments = platform::SplitProgramArguments(parameters);
  if (parameters.empty() && !foundation::PathExists(program)) {
    // "/usr/bin/tool -x" has no extension to cut at: the first word (which
    // may be quoted) is the program.
    arguments = platform::SplitProgramArguments(commandLine);
    if (arguments.empty()) return false;
    program = arguments.front();
    arguments.erase(arguments.begin());
  }
  return platform::StartProgram(program, arguments) > 0;
}

std::string RunBeforeFailedText(const std::string& commandLine, const std::string& caption) {
  return "Failed executing the " + commandLine + " when starting the download of the \"" + caption + "\" project.";
}

}  // namespace vt::engine
