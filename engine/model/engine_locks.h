// The crawl engine's locks. No path holds two of them at once. (The URL
// filters need none: their settings are published as immutable copies,
// TDClass::Settings.)
#pragma once

#include "platform/sync.h"

namespace vt::engine {

struct TEngineLocks {
  platform::TCriticalSection ParserList;      // the parse queue and parser threads
  platform::TCriticalSection ProjectCounter;  // QueueCount and ParseCount of every project
  platform::TCriticalSection HandOff;         // the external download manager's list
  platform::TCriticalSection DescrFile;       // description files
  platform::TCriticalSection UrlTable;        // the URL table and its cache
  platform::TCriticalSection VisitedSet;      // each project's Visited set
  platform::TCriticalSection FileName;        // each project's FullFolders list
  platform::TCriticalSection Overflow;        // overflow folders
  platform::TCriticalSection ProjectChange;   // state events of projects
};

// The process's locks; they exist from the first call until the process ends.
// Thread-safe.
TEngineLocks& EngineLocks();

}  // namespace vt::engine
