/*
 * Deletes a project's saved files with the folders they leave empty, and copies or deletes whole
 * folder trees. DeleteMapFiles takes the paths from the open file map and DeleteSavedFiles deletes
 * those inside the download folder, noting their folders. RemoveEmptyFolders then climbs from each
 * noted folder towards the download folder, which itself stays. Only paths reported back as
 * handled lose their rows, so a file that was kept stays listed. The tree walks do not enter links
 * to folders, and a file they cannot delete or copy is logged while the walk goes on.
 */
#include "ui/main/store/project_files.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/scheduler/record_paths.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "platform/ascii.h"
#include "platform/path_parts.h"
#include "ui/main/session_log.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// Written in lower case because names are lowered before they are compared with these.
constexpr const char* kServiceFiles[] = {"descr.qn3", "descr.dat", "%&ovrl.tmp"};
constexpr std::string_view kPrimary = ".primary";

// "/a/b//" becomes "/a/b", while "/" stays as it is.
std::string WithoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string WithSlash(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

bool Exists(const std::string& path) {
  return foundation::WidePathExists(foundation::Utf8ToWide(path));
}

// A file that is already gone counts as deleted, so its row can still leave the file map.
bool DeleteIfThere(const std::string& path) {
  return !Exists(path) || foundation::WideDeleteFile(foundation::Utf8ToWide(path));
}

// Both name the same folder once resolved.
bool SameFolder(const std::string& a, const std::string& b) {
  return engine::PathWithinFolder(a, b) && engine::PathWithinFolder(b, a);
}

// The entries of `folder` (not following links), by name; empty when it
// cannot be listed.
std::vector<fs::directory_entry> Entries(const std::string& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code code;
  // The whole list is read before it is returned, so callers may delete entries while they go
  // through it.
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  return entries;
}

bool IsRealFolder(const fs::directory_entry& entry) {
  std::error_code code;
  // is_directory follows links, so the second test is needed: a link to a folder is treated as a
  // file and its target is not entered.
  return entry.is_directory(code) && !entry.is_symlink(code);
}

// Names the tree walks pass over.
bool Skipped(const std::string& name) {
  const std::string lower = platform::LowerAscii(name);
  return lower == "descr.qn3" || lower == "thumbs.db";
}

bool Matches(const std::string& name, const std::string& mask) {
  // With FNM_PERIOD "*" does not match ".hidden"; an empty mask does. The walks apply the mask to
  // folders too, so "*.jpg" does not enter a folder "a".
  return mask.empty() || fnmatch(mask.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

void Advance(TWalkCount& count) {
  // Reports before counting: with a Total of 4 the values are 0, 25, 50, 75. A Total of 0 reports
  // nothing, which also avoids the division.
  if (count.Progress && count.Total > 0) count.Progress(count.Count * 100 / count.Total);
  ++count.Count;
}

// Removes `folder` when it holds nothing but service files and ".primary"
// files whose companions are gone (those are deleted first). A folder that
// holds anything else is left untouched.
bool RemoveWhenEmpty(const std::string& folder) {
  // Collected first and deleted after the loop, since a later entry may show that the folder has
  // to stay.
  std::vector<std::string> doomed;
  for (const fs::directory_entry& entry : Entries(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string lower = platform::LowerAscii(name);
    if (std::find(std::begin(kServiceFiles), std::end(kServiceFiles), lower) != std::end(kServiceFiles)) {
      doomed.push_back(entry.path().string());
      continue;
    }
    if (IsRealFolder(entry)) return false;
    const bool primary = lower.size() > kPrimary.size() && lower.ends_with(kPrimary);
    if (!primary) return false;
    // "x.jpg.primary" without its last 8 characters gives "x.jpg".
    const std::string companion = entry.path().string().substr(0, entry.path().string().size() - kPrimary.size());
    if (Exists(companion)) return false;
    doomed.push_back(entry.path().string());
  }
  for (const std::string& path : doomed) DeleteIfThere(path);
  return foundation::WideRemoveDir(foundation::Utf8ToWide(folder));
}

}  // namespace

void RemoveEmptyFolders(const std::vector<std::string>& folders, const std::string& stopFolder) {
  const std::string stop = WithoutSlash(stopFolder);
  // Backwards, because the callers' lists have a parent before its children: "dl/a/b/" must go
  // before "dl/a/" can be empty.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::string current = WithoutSlash(*it);
    if (!engine::PathWithinFolder(current, stop)) {
      LogFailure("RemoveEmptyFolders: folder outside " + stop + " left: " + current);
      continue;
    }
    while (current.size() >= 3 && engine::PathWithinFolder(current, stop) && !SameFolder(current, stop)) {
      // A folder that is already gone does not end the climb; its parent may be empty now. The
      // first one that has to stay ends it.
      if (Exists(current) && !RemoveWhenEmpty(current)) break;
      current = platform::FolderOf(current);
    }
  }
}

void DeleteFolderFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& files,
                       std::vector<std::string>& folders, TWalkCount& count) {
  const std::string base = WithSlash(folder);
  for (const fs::directory_entry& entry : Entries(base)) {
    const std::string name = entry.path().filename().string();
    if (Skipped(name) || !Matches(name, mask)) continue;
    Advance(count);
    if (IsRealFolder(entry)) {
      // The folder is only noted, before its contents, which is the order RemoveEmptyFolders
      // expects.
      folders.push_back(base + name + "/");
      DeleteFolderFiles(base + name + "/", mask, files, folders, count);
      continue;
    }
    files.push_back(base + name);
    if (!DeleteIfThere(base + name)) LogFailure("DeleteFolderFiles: Cannot delete file " + base + name);
  }
}

bool CopyDir(const std::string& src, const std::string& dst, TWalkCount& count, const std::string& mask) {
  const std::string from = WithSlash(src);
  const std::string to = WithSlash(dst);
  if (!foundation::WideForceDirectories(foundation::Utf8ToWide(WithoutSlash(to)))) {
    LogFailure("CopyDir: Cannot create folder " + to);
    return false;
  }
  bool ok = true;
  for (const fs::directory_entry& entry : Entries(from)) {
    const std::string name = entry.path().filename().string();
    if (Skipped(name) || !Matches(name, mask)) continue;
    Advance(count);
    if (IsRealFolder(entry)) {
      // The call stands before `ok`, so an earlier failure does not keep the remaining folders
      // from being copied.
      ok = CopyDir(from + name + "/", to + name + "/", count, mask) && ok;
      continue;
    }
    if (!foundation::WideCopyFile(foundation::Utf8ToWide(from + name), foundation::Utf8ToWide(to + name), false)) {
      LogFailure("CopyDir: Cannot copy file " + from + name + " to " + to + name);
      ok = false;
    }
  }
  return ok;
}

std::vector<std::string> DeleteSavedFiles(const std::vector<std::string>& paths, const std::string& downloadFolder,
                                          const std::string& projectThumbnail, const TProgress& progress) {
  std::vector<std::string> handled;
  std::set<std::string> folders;
  const std::string stop = WithoutSlash(downloadFolder);
  std::error_code code;
  // The path is resolved first, so a folder that leads to the root through ".." or a link is
  // refused as well.
  if (stop.empty() || fs::weakly_canonical(stop, code) == fs::path("/")) {
    LogFailure("DeleteMapFiles: no download folder to delete in (\"" + downloadFolder + "\"): nothing deleted");
    return handled;
  }
  for (size_t row = 0; row < paths.size(); ++row) {
    // Every tenth row reports: 25 rows give 0, 40 and 80.
    if (progress && row % 10 == 0) progress(static_cast<int>(row * 100 / paths.size()));
    const std::string& path = paths[row];
    if (path.empty() || path == projectThumbnail) continue;
    if (SameFolder(path, stop) || !engine::PathWithinFolder(path, stop)) {
      LogFailure("DeleteMapFiles: path outside the download folder " + stop + " kept: " + path);
      continue;
    }
    const std::string folder = platform::FolderWithSeparator(path);
    folders.insert(folder);
    // RemoveWhenEmpty does not count this name among the service files, so left here it would keep
    // the folder.
    DeleteIfThere(folder + "Thumbs.db");
    DeleteIfThere(folder + "thumbs.db");
    DeleteIfThere(path + std::string(kPrimary));
    if (!DeleteIfThere(path)) {
      LogFailure("DeleteMapFiles: Cannot delete file " + path);
      // Not added to `handled`, so the row of a file that is still there stays in the map.
      continue;
    }
    handled.push_back(path);
  }
  RemoveEmptyFolders(std::vector<std::string>(folders.begin(), folders.end()), stop);
  return handled;
}

void DeleteMapFiles(TResultsTables& tables, const std::string& downloadFolder, const TProgress& progress) {
  const std::string thumbnail = WithSlash(tables.FileMapFolder()) + tables.FileMapName() + ".jpg";
  // The loop runs over the returned list, not over the map, so rows can be deleted inside it.
  for (const std::string& path : DeleteSavedFiles(tables.FileMapPaths(), downloadFolder, thumbnail, progress)) {
    tables.DeleteFileMapEntry(path);
  }
}

}  // namespace vt::ui
