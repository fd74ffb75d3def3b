/*
 * Turns the program's arguments into a TCrawlOptions by looking them up in a table. A rule in
 * kOptions pairs an option name with a pointer to the member it fills, and the type of that
 * pointer decides how Apply stores the value. ParseCrawlOptions walks the arguments once, stopping
 * at the first error or at a help or version request, and checks what depends on the complete set
 * after the loop. Values stored before an early stop stay in `options`, so the struct is complete
 * only on kRun.
 */
#include "apps/vistrel-crawl/crawl_options.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <variant>

namespace vt::crawl {

// The header's extern declaration gives this const array external linkage; without that include it
// would be local to this file. The ranges in the text are typed by hand and have to follow
// kOptions and KnownMode.
const char kCrawlUsage[] =
    "Usage: vistrel-crawl [options] URL...\n"
    "       vistrel-crawl [options] --project FILE [URL...]\n"
    "Downloads what the start URLs link to, as a project of the crawl engine.\n"
    "\n"
    "  --project FILE    a project's settings text (or stream file) to start from\n"
    "  -o DIR            download folder\n"
    "  -d N              link depth\n"
    "  --same-server     follow links on the start servers only\n"
    "  --below-start     follow links below the start folders only (start servers too)\n"
    "  --kinds LIST      file kinds to take, comma separated: text, images, video, audio,\n"
    "                    archive, user, other\n"
    "  --ext LIST        further extensions to take, comma separated\n"
    "  --min-size KB, --max-size KB           size limits of pictures, media and archives\n"
    "  --min-width N, --max-width N, --min-height N, --max-height N   picture limits\n"
    "  --max-files N     stop after N files\n"
    "  --max-total KB    stop after KB kilobytes\n"
    "  -c N              connections (1 to 500)\n"
    "  --mode N          download mode (0, 1, 2, 3 or 7)\n"
    "  --option LINE     a settings line of the start text (\"additional=...\", \"delay=...\");\n"
    "                    may be repeated\n"
    "  --suspend FILE    on an interrupt, suspend the run to FILE (exit 3)\n"
    "  --resume FILE     continue a run suspended to FILE\n"
    "  -q                print only the statistics\n"
    "  --help, --version\n"
    "\n"
    "Bounds: a transfer fails after the time-out (--option timeout=SECONDS, default 60)\n"
    "of silence, also once its answer has begun, and when its body arrives slower than\n"
    "1024 bytes a second over a whole time-out; a chain of redirects fails after 20 steps;\n"
    "a page larger than 64 MB is given up.\n"
    "\n"
    "Output: one line per file: \"Saved PATH (N bytes)\", \"Not modified PATH\",\n"
    "\"Failed URL: reason\" or \"Refused URL: reason\"; then the statistics.\n"
    "\n"
    "Exit status: 0 done, 4 some URLs failed, 3 stopped early, 2 bad arguments or nothing to do.\n";

namespace {

// An integer option with its inclusive bounds; a value outside them is refused before the field is
// touched.
struct TIntTarget {
  std::optional<int32_t> TCrawlOptions::*field;
  int32_t min;
  int32_t max;
};
using TTarget =
    std::variant<bool TCrawlOptions::*, std::string TCrawlOptions::*, std::optional<std::string> TCrawlOptions::*,
                 std::vector<std::string> TCrawlOptions::*, TIntTarget>;

// A new option whose member has one of the TTarget types needs only a row in kOptions to be
// parsed; another member type also needs an overload in Apply's visitor.
struct TOptionRule {
  const char* name;
  TTarget target;
};

constexpr int32_t kAny = std::numeric_limits<int32_t>::max();

// Every option, by name. Flags are bool members; the rest take the next
// argument as their value.
const TOptionRule kOptions[] = {
    {"--project", &TCrawlOptions::ProjectFile},
    {"-o", &TCrawlOptions::OutputDir},
    {"-d", TIntTarget{&TCrawlOptions::Depth, 0, kAny}},
    {"--same-server", &TCrawlOptions::SameServer},
    {"--below-start", &TCrawlOptions::BelowStart},
    {"--kinds", &TCrawlOptions::Kinds},
    {"--ext", &TCrawlOptions::Extensions},
    {"--min-size", TIntTarget{&TCrawlOptions::MinSizeKB, 0, kAny}},
    {"--max-size", TIntTarget{&TCrawlOptions::MaxSizeKB, 0, kAny}},
    {"--min-width", TIntTarget{&TCrawlOptions::MinWidth, 0, kAny}},
    {"--max-width", TIntTarget{&TCrawlOptions::MaxWidth, 0, kAny}},
    {"--min-height", TIntTarget{&TCrawlOptions::MinHeight, 0, kAny}},
    {"--max-height", TIntTarget{&TCrawlOptions::MaxHeight, 0, kAny}},
    {"--max-files", TIntTarget{&TCrawlOptions::MaxFiles, 1, kAny}},
    {"--max-total", TIntTarget{&TCrawlOptions::MaxTotalKB, 1, kAny}},
    {"-c", TIntTarget{&TCrawlOptions::Connections, 1, 500}},
    {"--mode", TIntTarget{&TCrawlOptions::Mode, 0, 7}},
    {"--option", &TCrawlOptions::OptionLines},
    {"--suspend", &TCrawlOptions::SuspendFile},
    {"--resume", &TCrawlOptions::ResumeFile},
    {"-q", &TCrawlOptions::Quiet},
};

// The download modes the engine knows.
bool KnownMode(int32_t mode) {
  // The table's range of 0 to 7 for --mode also lets 4, 5 and 6 through, so this check has to
  // follow it.
  return (mode >= 0 && mode <= 3) || mode == 7;
}

bool ParseNumber(const std::string& text, int32_t& value) {
  const char* end = text.data() + text.size();
  // from_chars skips no blanks, takes no plus sign and reports overflow as an error. For "4x" it
  // reads 4 and stops at the x, so `at` differs from `end` and the text is refused.
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end && !text.empty();
}

// Applies one option whose value (when it takes one) is `value`.
bool Apply(const TOptionRule& rule, const std::string& value, TCrawlOptions& options, std::string& error) {
  // std::visit picks the overload for the pointer type the rule holds. Flags ignore `value`;
  // single values overwrite, so the last of a repeated option wins; vector members append and keep
  // them all.
  struct TVisitor {
    const TOptionRule& rule;
    const std::string& value;
    TCrawlOptions& options;
    std::string& error;
    bool operator()(bool TCrawlOptions::*field) const {
      options.*field = true;
      return true;
    }
    bool operator()(std::string TCrawlOptions::*field) const {
      options.*field = value;
      return true;
    }
    bool operator()(std::optional<std::string> TCrawlOptions::*field) const {
      options.*field = value;
      return true;
    }
    bool operator()(std::vector<std::string> TCrawlOptions::*field) const {
      (options.*field).push_back(value);
      return true;
    }
    bool operator()(const TIntTarget& target) const {
      // Parsing goes into a local, so a refused value leaves the field as it was. For -d, "-1"
      // parses but falls below the minimum 0 and gets the same message as "x".
      int32_t number = 0;
      if (!ParseNumber(value, number) || number < target.min || number > target.max) {
        error = std::string("bad value '") + value + "' for " + rule.name;
        return false;
      }
      options.*(target.field) = number;
      return true;
    }
  };
  return std::visit(TVisitor{rule, value, options, error}, rule.target);
}

}  // namespace

TParseOutcome ParseCrawlOptions(int argc, const char* const* argv, TCrawlOptions& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Tested as the arguments are reached: a bad option further left is reported first, and a
    // "--help" standing where an option's value belongs is taken as that value.
    if (arg == "--help" || arg == "-h") return TParseOutcome::kHelp;
    if (arg == "--version") return TParseOutcome::kVersion;
    if (arg.size() < 2 || arg[0] != '-') {
      options.Urls.push_back(arg);
      continue;
    }
    const TOptionRule* rule = nullptr;
    for (const TOptionRule& candidate : kOptions) {
      if (arg == candidate.name) rule = &candidate;
    }
    if (rule == nullptr) {
      error = "unknown option '" + arg + "'";
      return TParseOutcome::kError;
    }
    std::string value;
    if (!std::holds_alternative<bool TCrawlOptions::*>(rule->target)) {
      if (i + 1 >= argc) {
        error = std::string("missing value for ") + rule->name;
        return TParseOutcome::kError;
      }
      // Takes the next argument whatever it looks like, so "-d -1" reaches the range check instead
      // of being read as an option. The increment keeps the loop from seeing the value again.
      value = argv[++i];
    }
    if (!Apply(*rule, value, options, error)) return TParseOutcome::kError;
  }
  // Runs after the loop, so the last --mode counts: "--mode 5 --mode 2" passes with 2.
  if (options.Mode && !KnownMode(*options.Mode)) {
    error = "bad value '" + std::to_string(*options.Mode) + "' for --mode";
    return TParseOutcome::kError;
  }
  // This too needs the complete set, since a URL or a --project may stand after other options.
  if (options.Urls.empty() && options.ProjectFile.empty() && options.ResumeFile.empty()) {
    error = "no start URL and no project";
    return TParseOutcome::kError;
  }
  return TParseOutcome::kRun;
}

}  // namespace vt::crawl
