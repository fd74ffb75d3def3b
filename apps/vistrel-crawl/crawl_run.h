// One run of vistrel-crawl: the engine set up around one project, the
// project started (or resumed from a suspend file), the main thread's
// message loop served until the project finishes or the user interrupts,
// and the engine torn down again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "apps/vistrel-crawl/crawl_display.h"
#include "apps/vistrel-crawl/crawl_options.h"

namespace vt::engine {
class TDClass;
}

namespace vt::crawl {

// Exit statuses of the program.
inline constexpr int kExitDone = 0;
inline constexpr int kExitBadArguments = 2;  // also: unreadable project, nothing admitted
inline constexpr int kExitStopped = 3;       // interrupted, suspended, or a limit stopped the project
inline constexpr int kExitSomeFailed = 4;

// What the run did, from the project's counters.
struct TCrawlStatistics {
  int32_t Saved = 0;
  int32_t NotModified = 0;
  int32_t Errors = 0;         // failed transfers and error answers
  int32_t Refused = 0;        // stopped by the project's filters or by a stop
  int64_t Bytes = 0;          // bytes saved
  int64_t ScriptEngines = 0;  // pages whose scripts ran in the script engine
};

// The statistics lines printed at the end.
std::string FormatStatistics(const TCrawlStatistics& statistics);

// The exit status of a run that ended: stopped early beats failed URLs.
int ExitStatusOf(bool stoppedEarly, const TCrawlStatistics& statistics);

// Runs `project` as the options say and prints the statistics through
// `display`'s writer. Returns the exit status. Main thread; once per process
// (the engine's process-wide state is set up and torn down here).
int RunCrawl(const TCrawlOptions& options, std::unique_ptr<engine::TDClass> project, TProgressDisplay& display,
             TCrawlStatistics& statistics);

}  // namespace vt::crawl
