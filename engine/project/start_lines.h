// Reading a project's start text (its URL field) line by line: option lines
// configure the run (most of them set project fields at once), every other
// line is a start URL. What the start needs beyond the project fields is
// collected in TStartLines.
//
// Main thread (the project's start).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/macros/url_macros.h"

namespace vt::engine {

class TDClass;

struct TStartLines {
  // Start URLs after macro expansion; each Object is the level in force on
  // its line.
  TMacroTexts StartURLs;
  // One entry per "post=" and "cookie=" line after macro expansion.
  TMacroTexts PostLines;
  TMacroTexts CookieLines;
  // The first "referer=" or "referrer=" value, not expanded yet.
  bool HasReferer = false;
  std::string Referer;
  std::string Channels, ChannelsPerServer, SetCookie;
  // The level for the start URLs of the following lines.
  int32_t Level = 0;
  // Flags of "additional=" that act on the start itself.
  bool DepthFirst = false, ConvertPostToFileName = false, KeepCurrentURLs = false;
  // Values the run keeps without using them further.
  std::string RunAfter, RunAfterSuccess, RunAfterFailure, TextPipe;
  std::string ExportMapToCsv, ExportListOfLoadedFiles, LogFilter, LogFile;
  bool BrowseAfterDownload = false, NoMap = false;
};

// Reads every line of `project.URL` in order: empty lines and lines starting
// with "#" are skipped; a line that starts (any case) with an option key sets
// what the option sets, the first key in the option table deciding; any
// other line is expanded in list mode into `lines.StartURLs`. Option values
// are macro-expanded in single mode against the project's LastStart unless
// the option says otherwise. A "dllfilter=" line loads and initialises the
// user filter library (dll_filter.h) at once. `lines` starts from the
// project's level.
TStartLines ReadStartLines(TDClass& project);

// Applies the flags found (anywhere, any case) in an "additional=" text.
void ApplyAdditionalFlags(TDClass& project, std::string_view additional, TStartLines& lines);

}  // namespace vt::engine
