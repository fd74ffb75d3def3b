// The desktop shell: opening a file with the user's program, and the type name
// and icon of a file told from its name alone.
//
// Opening goes through "xdg-open" (found on PATH). File types come from the
// shared MIME database of the desktop ($XDG_DATA_DIRS/mime/globs2 and the
// type files beside it). Icons are kept in one process-wide list of icon
// names, the system image list: an index into it stays valid for the run.
// Every routine is thread-safe.
#pragma once

#include <string>
#include <vector>

namespace vt::platform {

// Results of ShellExecuteOpen, numbered as the Windows shell numbers them:
// above 32 is success, anything else a failure.
inline constexpr int kShellOpened = 42;
inline constexpr int kShellFileNotFound = 2;    // the path does not exist
inline constexpr int kShellNoAssociation = 31;  // no program for the type, or no opener at all
inline constexpr int kShellGeneralFailure = 0;  // the opener failed otherwise

// Opens `path` with the program the desktop associates with it, and waits for
// the opener (not the program) to finish. The path is passed as one argument,
// never through a shell. Returns one of the results above.
int ShellExecuteOpen(const std::string& path);

// Type and icon of a file, told from the name's extension (no disk access).
struct TShellFileType {
  std::string typeName;  // "JPEG image"; for unknown types the database's generic name
  int iconIndex = 0;     // index into SystemImageList()
};
TShellFileType ShellFileTypeOfName(const std::string& fileName);

// Icon names (freedesktop icon naming) by index. Indexes never change.
std::vector<std::string> SystemImageList();
// Index of `iconName`, added at the end when new.
int AddToSystemImageList(const std::string& iconName);

}  // namespace vt::platform
