// Names of the engine's temporary files: swap files of the project queues
// (prefix "que"), of the parse queue ("pqu") and download bodies ("htt").
//
// A name carries the id of the process that made it: prefix, process id, "-",
// a unique hexadecimal part, ".tmp" (for example "que4711-1a2b3c4d.tmp"). The
// stale-file clean-up at start-up reads the owner back and keeps the files of
// a process that is still running, so two running processes never delete
// each other's live files. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vt::engine {

inline constexpr char kQueueSwapPrefix[] = "que";
inline constexpr char kParseSwapPrefix[] = "pqu";
inline constexpr char kDownloadTempPrefix[] = "htt";
// The folder of swap and suspend files inside the engine's data folder.
inline constexpr char kQueueFolderName[] = "Queue";

// Creates a new empty file in `folder` (which must exist) under a fresh name
// of the form above, exclusively, so no other caller or process gets the same
// name, and returns its path. Empty when no file could be created.
std::string NewEngineTempFile(const std::string& folder, const std::string& prefix);

// The process id in a name made by NewEngineTempFile with `prefix` (`fileName`
// may carry a folder; letter case of prefix and ".tmp" is ignored). Nothing
// for a name without one, such as those of older versions.
std::optional<int32_t> EngineTempFileOwner(const std::string& fileName, const std::string& prefix);

// The folder "Queue" of the engine's data folder, created when missing; ends
// without a separator. Empty when it cannot be made.
std::string EngineQueueFolder();

}  // namespace vt::engine
