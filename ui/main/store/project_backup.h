// Project backups: one ".vtb" file that carries a project and every file it
// saved to another folder or computer, and the restore that puts them back.
//
// Layout: a zip file of stored members under bare file names: first the
// project's saved files, one member per file map row in the file map's path
// order (rows of missing or busy files, and projects' thumbnails, left
// out), then the project archive (".vtp"). Two saved files of one name give
// two members of that name; the restore pairs the n-th row of a name with
// the n-th member of that name.
//
// The restore recognises a backup by its member named like the backup with
// ".vtp" (any letter case). It writes only into the projects folder (the
// project) and the download folder (the saved files):
// - a row below the project's old download folder keeps its place below the
//   new one; a row anywhere else lands in the new folder under its name;
// - a row or member naming "..", ".", a relative path or a NUL is refused
//   and logged, and its row keeps its path;
// - each file is written as "Temporary_<name>" beside its place first (a
//   damaged member leaves nothing), then settled by the conflict rule.
// The archive is closed on every path out.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vt::ui {

class TResultsTables;

inline constexpr char kProjectBackupFileExt[] = ".vtb";
inline constexpr char kRestoreCopyPrefix[] = "Temporary_";

// The status bar's progress over a backup's or a restore's file map rows:
// `Show` with the number of rows, `Step` after each row, `Hide` at the end
// (also when the work stops early). Parts left empty are skipped.
struct TProgressSteps {
  std::function<void(int rows)> Show;
  std::function<void()> Step;
  std::function<void()> Hide;
};

// The paths of the projects on the project tree (their XML files): their
// thumbnails (".jpg") are never carried.
struct TBackupContext {
  TResultsTables* Tables = nullptr;
  std::vector<std::string> ProjectXmlPaths;
  TProgressSteps Progress;
};

// Writes the backup of the project archive `archive` into `folder` as
// "<name>.vtb" and returns its path; "" when `archive` does not exist.
// The file map shown before is open again afterwards, and PDoc holds the
// document it held. Throws EProjectArchiveError when the backup cannot be
// written (the old backup file, if any, is then as it was).
std::string BackupProject(const std::string& archive, const std::string& folder, const TBackupContext& context);

struct TRestoreContext {
  std::string ProjectsFolder;  // with its trailing "/"
  std::string DownloadFolder;  // with its trailing "/"
  TResultsTables* Tables = nullptr;
  std::vector<std::string> ProjectXmlPaths;
  QWidget* DialogParent = nullptr;
  // The overwrite choice: saves and packs the open project of that XML
  // path (matched without regard to case by the caller).
  std::function<void(const std::string& xmlPath)> CloseProject;
  TProgressSteps Progress;
};

// One restore's remembered answers (see ResolveRestoreConflict).
struct TRestoreRun {
  // -1 no project of that name existed; else 0 overwrite, 1 rename.
  int Choice = -1;
  // The answers for copies older / newer than the existing file: 0 not asked,
  // 1 replace, -1 keep.
  int OlderAnswer = 0;
  int NewerAnswer = 0;
};

// Restores the backup `backupPath` and returns the restored project archive
// (to be opened by the caller), or "" when nothing was restored: a missing
// file, no project member (a warning box names the file), cancelled.
std::string RestoreProject(const std::string& backupPath, const TRestoreContext& context);

// Settles a restored copy `copyPath` against `existingPath`: false when
// there is no existing file (the copy is then the caller's to place) or the
// existing one is kept; true when the copy replaced it. Equal creation
// times replace without a question; otherwise the overwrite choice or the
// remembered answer decide, else a Yes/No question whose answer is
// remembered for every later file of that kind.
bool ResolveRestoreConflict(const std::string& existingPath, const std::string& copyPath, TRestoreRun& run);

// Whether `name` may be used as a file name in a folder: not empty, not "."
// or "..", and without "/", "\\" or NUL.
bool SafeBareName(const std::string& name);

}  // namespace vt::ui
