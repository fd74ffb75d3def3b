// The project a crawl runs: read from a project file or made with the
// engine's defaults, then shaped by the command line.
#pragma once

#include <memory>
#include <string>

#include "apps/vistrel-crawl/crawl_options.h"

namespace vt::engine {
class TDClass;
}

namespace vt::crawl {

// The first project of a settings text (what "Copy settings to clipboard"
// writes) or of a stream file. Null, with `reason` saying why, when the file
// cannot be read or holds no project.
std::unique_ptr<engine::TDClass> ReadProjectFile(const std::string& fileName, std::string& reason);

// A project with the engine's defaults: every kind of file taken, depth 1.
std::unique_ptr<engine::TDClass> DefaultProject();

// Applies the command line to `project`: the download folder (relative
// names against `currentFolder`), depth, filters, kinds, limits, mode, and
// the start text (the project's own lines, then the --option lines, then the
// URLs). False, with `error` set, for a kind list that names an unknown kind.
bool ApplyCrawlOptions(const TCrawlOptions& options, const std::string& currentFolder, engine::TDClass& project,
                       std::string& error);

}  // namespace vt::crawl
