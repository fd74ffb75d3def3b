// The command line of vistrel-crawl: what to crawl, how, and where to put it.
//
//   vistrel-crawl [options] URL...
//   vistrel-crawl [options] --project FILE [URL...]
//
// Every option that is given overrides the project's own setting; an option
// that is absent leaves the project's value (or the engine's default) alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::crawl {

struct TCrawlOptions {
  std::vector<std::string> Urls;  // start URLs, in the order given
  std::string ProjectFile;        // a project's settings text or stream file
  std::string OutputDir;          // -o
  std::optional<int32_t> Depth;   // -d
  bool SameServer = false;
  bool BelowStart = false;
  std::optional<std::string> Kinds;       // --kinds: comma list of file kinds to take
  std::optional<std::string> Extensions;  // --ext: comma list of further extensions
  std::optional<int32_t> MinSizeKB, MaxSizeKB;
  std::optional<int32_t> MinWidth, MaxWidth, MinHeight, MaxHeight;
  std::optional<int32_t> MaxFiles;
  std::optional<int32_t> MaxTotalKB;
  std::optional<int32_t> Connections;  // -c
  std::optional<int32_t> Mode;
  std::vector<std::string> OptionLines;  // --option, in order
  std::string SuspendFile;               // --suspend
  std::string ResumeFile;                // --resume
  bool Quiet = false;
};

enum class TParseOutcome {
  kRun,      // options are complete: crawl
  kHelp,     // --help: print the usage, exit 0
  kVersion,  // --version: print the version, exit 0
  kError,    // a bad argument: `error` says which, exit 2
};

// Reads argv[1..argc). On kError `error` holds one line (without the
// program's name) naming the argument at fault.
TParseOutcome ParseCrawlOptions(int argc, const char* const* argv, TCrawlOptions& options, std::string& error);

// The usage text printed by --help and after a bad argument.
extern const char kCrawlUsage[];

}  // namespace vt::crawl
