// vistrel-crawl: the crawl engine without a window. Builds a project from
// the command line (or a project file), runs it to its end and prints what
// it did; see crawl_options.h for the command line.
#include <cstdio>
#include <memory>
#include <string>

#include "apps/vistrel-crawl/crawl_display.h"
#include "apps/vistrel-crawl/crawl_options.h"
#include "apps/vistrel-crawl/crawl_project.h"
#include "apps/vistrel-crawl/crawl_run.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "platform/console.h"
#include "platform/version_record.h"

// Parsing the options comes first, so help, version and usage errors end the program before any
// engine state exists. Then the engine parameters are initialised, a project is made and the
// options are applied to it, and RunCrawl takes it over. Messages about bad input go to stderr,
// while progress and the closing statistics share stdout.
VT_VERSION_RECORD(VT_VERSION);

namespace {

using namespace vt::crawl;

int Fail(const std::string& message) {
  std::fprintf(stderr, "vistrel-crawl: %s\n", message.c_str());
  return kExitBadArguments;
}

}  // namespace

int main(int argc, char** argv) {
  TCrawlOptions options;
  std::string error;
  switch (ParseCrawlOptions(argc, argv, options, error)) {
    case TParseOutcome::kHelp:
      std::fputs(kCrawlUsage, stdout);
      return kExitDone;
    case TParseOutcome::kVersion:
      std::printf("Vistrel crawl engine %s\n", VT_VERSION);
      return kExitDone;
    case TParseOutcome::kError:
      std::fprintf(stderr, "vistrel-crawl: %s\n", error.c_str());
      std::fputs(kCrawlUsage, stderr);
      return kExitBadArguments;
    case TParseOutcome::kRun:
      break;
  }

  vt::engine::InitParams();
  if (!vt::engine::Params().TempDirNotice.empty()) {
    std::fprintf(stderr, "vistrel-crawl: %s\n", vt::engine::Params().TempDirNotice.c_str());
  }
  std::unique_ptr<vt::engine::TDClass> project;
  if (options.ProjectFile.empty()) {
    project = DefaultProject();
  } else {
    std::string reason;
    project = ReadProjectFile(options.ProjectFile, reason);
    if (project == nullptr) return Fail("cannot read project file '" + options.ProjectFile + "': " + reason);
  }
  if (!ApplyCrawlOptions(options, vt::platform::CurrentFolder(), *project, error)) return Fail(error);

  const bool live = vt::platform::IsTerminal(vt::platform::TStandardStream::kOutput);
  TProgressDisplay display(
      [](const std::string& text) {
        // Writes by length and flushes each time, since text without a line end could otherwise
        // sit in stdio's buffer.
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
      },
      live, live ? vt::platform::TerminalColumns(vt::platform::TStandardStream::kOutput) : 0, options.Quiet);

  // Comes before the run because its loop polls for interrupts, turning one into a suspend or an
  // orderly stop.
  vt::platform::CatchInterrupts();
  TCrawlStatistics statistics;
  const int status = RunCrawl(options, std::move(project), display, statistics);
  // With this status nothing was started and the statistics still hold their zeros. A run with 3
  // errors that was not stopped returns 4 and does print them.
  if (status != kExitBadArguments) std::fputs(FormatStatistics(statistics).c_str(), stdout);
  return status;
}
