// The well-known folders of the user and the program, and free disk space.
//
// Folders are returned without a trailing separator. Each routine is
// thread-safe and reads the environment at every call, so a test may point
// HOME, TMPDIR or the XDG variables elsewhere.
#pragma once

#include <cstdint>
#include <string>

namespace vt::platform {

// $TMPDIR, else /tmp; created with its parents when missing.
std::string TempFolder();

// Full path of the running program file, and the folder that holds it.
std::string ProgramPath();
std::string ProgramFolder();

// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs in
// $XDG_CONFIG_HOME (else $HOME/.config), with "$HOME" expanded; $HOME when the
// entry is missing, as the XDG rules say. Not created.
std::string DocumentsFolder();

// Per-user application data: $XDG_DATA_HOME, else $HOME/.local/share. Not
// created; the program adds its own subfolder.
std::string AppDataFolder();

// Bytes free to the calling user on the file system that holds `path`. Where
// Windows code asks for a drive root, it passes the folder itself here; a path
// that does not exist yet is measured at its nearest existing parent folder.
// -1 for an empty path or when the query fails (last error set).
int64_t DiskFreeSpace(const std::string& path);

}  // namespace vt::platform
