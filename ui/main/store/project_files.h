// The folder routines the project commands and the results browser share:
// deleting a project's saved files, removing the folders they leave empty,
// deleting a folder tree's files and copying a folder tree.
//
// Deletions stay inside the folder they are given: a saved path outside the
// project's download folder (file maps arrive in imported and restored
// archives) is refused, logged and left with its row, and the clean-up of
// emptied folders never climbs above its stop folder. Folders are written
// with a trailing "/". The engine's service files ("descr.qn3", "descr.dat",
// "%&ovrl.tmp") and a ".primary" file whose companion is gone do not keep a
// folder alive. Failures are logged (session log and trace log) and the
// routine goes on with the next entry.
//
// Main thread only.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vt::ui {

class TResultsTables;

// Position of the status progress bar, 0..100;
// may be empty.
using TProgress = std::function<void(int position)>;

// The running count of a tree walk: `Count` is advanced per entry and, with a
// progress sink, drives it as Count * 100 / Total.
struct TWalkCount {
  int Count = 0;
  int Total = 0;
  TProgress Progress;
};

// Removes each folder of `folders` (from the last to the first) and its
// emptied parents, going up to, not including, `stopFolder`. A folder not
// below `stopFolder` is refused and logged. Before each removal the folder's
// service files and orphaned ".primary" files are deleted; a folder holding
// any other file, or a sub-folder, stays.
void RemoveEmptyFolders(const std::vector<std::string>& folders, const std::string& stopFolder);

// Deletes the files of the tree `folder` whose names match `mask` (a shell
// pattern, "*" for all), except "descr.qn3" and "thumbs.db". Appends each
// file path to `files` and each sub-folder (with "/") to `folders`; removes
// no folder.
void DeleteFolderFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& files,
                       std::vector<std::string>& folders, TWalkCount& count);

// Copies the tree `src` into `dst` (created with its parents), replacing
// existing targets, skipping "descr.qn3" and "thumbs.db". False when a file
// could not be copied (each logged).
bool CopyDir(const std::string& src, const std::string& dst, TWalkCount& count, const std::string& mask = "*");

// Deletes the saved files `paths` lying below `downloadFolder` (each with
// its ".primary" companion and its folder's "Thumbs.db"), except
// `projectThumbnail`, then removes the emptied folders below
// `downloadFolder`. Paths elsewhere are logged and kept; an empty download
// folder, or one that is the file-system root, deletes nothing. Returns the
// paths deleted (or already gone), whose rows may go.
std::vector<std::string> DeleteSavedFiles(const std::vector<std::string>& paths, const std::string& downloadFolder,
                                          const std::string& projectThumbnail, const TProgress& progress);

// The saved files of the active file map, as DeleteSavedFiles; the rows of
// the files handled leave the map, the rows of refused paths stay.
void DeleteMapFiles(TResultsTables& tables, const std::string& downloadFolder, const TProgress& progress);

}  // namespace vt::ui
