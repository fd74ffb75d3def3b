// Where the program keeps its per-user state on this platform.
//
// Every folder here honours VISTREL_HOME first, so that a test (which always
// sets it to a temporary folder) never touches the user's real settings and
// two tests running side by side never see each other's named objects.
#pragma once

#include <string>

namespace vt::platform {

// The path separator of this platform. Stored formats keep their own.
inline constexpr char kPathDelim = '/';

// Folder of the registry store and other settings files: $VISTREL_HOME, else
// $XDG_CONFIG_HOME/vistrel, else $HOME/.config/vistrel. Created on first use;
// returns the path without a trailing separator. Thread-safe.
std::string ConfigFolder();

// Folder of named objects shared between processes (named mutexes, announced
// windows): $VISTREL_HOME/run, else $XDG_RUNTIME_DIR/vistrel, else
// /tmp/vistrel-<uid>. Created (mode 0700) on first use. Thread-safe.
std::string RuntimeFolder();

// Value of an environment variable, or `fallback` when unset or empty.
std::string EnvOr(const char* name, const std::string& fallback);

// Creates `path` and its missing parents (mode 0700). True when the folder exists afterwards.
bool EnsureFolder(const std::string& path);

}  // namespace vt::platform
