/*
 * Packs a project with its saved files into one zip file and puts such a backup back on disk. A
 * backup borrows the shared file map table and PDoc, walks the project's rows to collect files,
 * then adds the project archive last and commits. A restore first settles where the project
 * archive goes, unpacks it, and only then uses its XML and file map to place each saved file and
 * move its row, before packing the changed project again. The order matters: the rows can be read
 * only from an unpacked project, and row changes reach the archive only through the final packing.
 */
#include "ui/main/store/project_backup.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>

#include "foundation/files/file_info.h"
#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/ui/ui_strings.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/path_parts.h"
#include "platform/zip_archive.h"
#include "ui/desktop/prompt.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/main/session_log.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link counts as present even when its target is gone. A name held by a
// dangling link is therefore not treated as free.
bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Follows links, unlike Exists: a link that leads to a folder is accepted as a folder.
bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An empty folder becomes "/", so callers that must not end up at the root check for emptiness
// first.
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Only the last extension goes: "/p/a.b.vtp" gives "a.b".
std::string StemOf(const std::string& path) {
  const std::string name = platform::NameOf(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void Log(const std::string& line) {
  if (TSessionLog* log = SessionLog()) log->Add(line + "; Time: " + LogTimeText());
  Trace(line);
}

// Whether `path` is one of the projects' thumbnails.
bool IsProjectThumbnail(const std::string& path, const std::vector<std::string>& xmlPaths) {
  // The thumbnail of "/p/Cats.xml" is "/p/Cats.jpg". Both sides are lowered, so "/p/CATS.JPG"
  // matches as well.
  const std::string lower = platform::LowerAscii(path);
  for (const std::string& xml : xmlPaths) {
    if (platform::LowerAscii(ReplaceProjectExt(xml, ".jpg")) == lower) return true;
  }
  return false;
}

// An absolute path without ".", ".." or empty parts and without NUL.
bool SafeAbsolutePath(const std::string& path) {
  // The bare root "/" is refused here by its length, before the parts are looked at.
  if (path.size() < 2 || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  size_t start = 1;
  while (start <= path.size()) {
    // When no further "/" follows, find() gives npos and the clamp to size() makes the rest of the
    // path the last part. A trailing "/" leaves an empty last part, so "/a/" is refused while "/a"
    // passes.
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool Busy(const std::string& path) {
  return foundation::IsFileInUse(foundation::Utf8ToWide(path));
}

// The open file map's folder and table, opened again when the scope ends.
class TFileMapReturn {
 public:
  // The folder and name are copied now, because the work inside the scope closes this map and
  // opens another. With no table or no active map both stay empty, and the destructor then reopens
  // nothing.
  explicit TFileMapReturn(TResultsTables* tables)
      : tables_(tables),
        folder_(tables != nullptr && tables->FileMapActive() ? tables->FileMapFolder() : ""),
        name_(tables != nullptr && tables->FileMapActive() ? tables->FileMapName() : "") {}
  ~TFileMapReturn() {
    if (tables_ == nullptr) return;
    // Closes whatever map the scope left open before the earlier one is opened again, also when
    // the scope is left by an exception.
    tables_->DeactivateDB();
    if (!folder_.empty() && !name_.empty()) tables_->ActivateDB(folder_, name_, 1);
  }
  TFileMapReturn(const TFileMapReturn&) = delete;
  TFileMapReturn& operator=(const TFileMapReturn&) = delete;

 private:
  TResultsTables* tables_;
  std::string folder_, name_;
};

// The box shows the same text for every cause; the reason goes to the log alone. An empty reason,
// as for a zip without a project member, writes no log line.
void WarnNotABackup(const std::string& backupPath, const std::string& reason) {
  if (!reason.empty()) LogFailure("RestoreProject: " + backupPath + ": " + reason);
  Prompt().MessageBox(foundation::UITextOr(164, "Failed to restore Project") + " " + platform::NameOf(backupPath) +
                          "\r\n" +
                          foundation::UITextOr(165, "File might be corrupted or it is not a Project Backup file"),
                      MB_OK | MB_ICONWARNING);
}

// Shows the progress over `rows` rows and hides it again however the work
// ends.
class TRowProgress {
 public:
  TRowProgress(const TProgressSteps& steps, size_t rows) : steps_(steps) {
    if (steps_.Show) steps_.Show(static_cast<int>(rows));
  }
  ~TRowProgress() {
    if (steps_.Hide) steps_.Hide();
  }
  TRowProgress(const TRowProgress&) = delete;
  TRowProgress& operator=(const TRowProgress&) = delete;
  void Step() const {
    if (steps_.Step) steps_.Step();
  }

 private:
  // A reference, not a copy: the context that holds the steps must outlive this object.
  const TProgressSteps& steps_;
};

}  // namespace

bool SafeBareName(const std::string& name) {
  // The length 3 is given because the set itself contains a NUL. Built from the plain literal, the
  // string would end before it and a NUL in the name would pass.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// --- backup ------------------------------------------------------------------

std::string BackupProject(const std::string& archive, const std::string& folder, const TBackupContext& context) {
  Trace("Entering to BackupProject");
  if (TSessionLog* log = SessionLog()) log->Enter("BackupProject");
  // Logs the exit from a destructor, so the early return and the throw below are covered as well
  // as the normal end.
  struct TExitLine {
    ~TExitLine() {
      Trace("Exiting from BackupProject");
      if (TSessionLog* log = SessionLog()) log->Exit("BackupProject");
    }
  } exitLine;
  // An empty folder must stop here: WithSlash would turn it into "/" and the backup would go to
  // the root.
  if (folder.empty() || !Exists(archive)) return "";
  const std::string backupPath =
      WithSlash(folder) + ReplaceProjectExt(platform::NameOf(archive), kProjectBackupFileExt);
  platform::TStoredZipWriter writer(backupPath);
  std::string error;
  // A busy or unreadable file is logged and left out; it does not stop the backup. Only a failing
  // Commit does that.
  auto add = [&](const std::string& path) {
    if (Busy(path)) {
      Log("File " + path + " is busy");
      return;
    }
    if (!writer.AddFile(platform::NameOf(path), path, &error)) LogFailure("BackupProject: " + error);
  };
  // Remembered before LoadPDocFromFile below replaces the document in PDoc; it is loaded again
  // once the rows are done.
  const std::string savedDoc = LastPDocFile();
  {
    // Must be built before DeactivateDB, since it reads which map is active at this moment.
    TFileMapReturn fileMapReturn(context.Tables);
    if (context.Tables != nullptr) context.Tables->DeactivateDB();
    ZipProject(archive, false);
    const std::string xml = ReplaceProjectExt(archive, ".xml");
    // If the XML cannot be read or the map cannot be opened, no rows are added and the backup
    // carries the project archive alone.
    if (context.Tables != nullptr && LoadPDocFromFile(xml) &&
        context.Tables->ActivateDB(platform::FolderWithSeparator(xml), StemOf(xml), 1)) {
      const std::vector<std::string> rows = context.Tables->FileMapPaths();
      const TRowProgress progress(context.Progress, rows.size());
      for (const std::string& path : rows) {
        if (!IsProjectThumbnail(path, context.ProjectXmlPaths) && Exists(path)) add(path);
        progress.Step();
      }
    }
  }
  add(archive);
  if (!savedDoc.empty()) LoadPDocFromFile(savedDoc);
  if (!writer.Commit(&error)) throw EProjectArchiveError("Cannot write the backup " + backupPath + ": " + error);
  return backupPath;
}

// --- restore -----------------------------------------------------------------

bool ResolveRestoreConflict(const std::string& existingPath, const std::string& copyPath, TRestoreRun& run) {
  // False without touching the copy. The caller tells this case from "existing file kept" by
  // testing the place again.
  if (!Exists(existingPath)) return false;
  uint64_t copyTime = 0, existingTime = 0;
  foundation::GetFileCreationFileTime(foundation::Utf8ToWide(copyPath), copyTime);
  foundation::GetFileCreationFileTime(foundation::Utf8ToWide(existingPath), existingTime);
  // File times count 100 ns: closer than a millisecond is the same time.
  constexpr uint64_t kMillisecond = 10000;
  // The smaller time is taken from the larger, because an unsigned difference the other way round
  // would wrap to a huge number. Times of 50000 and 45000 are 5000 apart, below 10000, so they
  // count as equal and the copy replaces the file.
  const uint64_t apart = copyTime > existingTime ? copyTime - existingTime : existingTime - copyTime;
  bool replace = apart < kMillisecond;
  if (!replace) {
    const bool copyOlder = copyTime < existingTime;
    // A reference into `run`, so the answer given below is kept for later files of the same kind.
    // Older and newer copies are remembered apart.
    int& answer = copyOlder ? run.OlderAnswer : run.NewerAnswer;
    // Choice 0 replaces without asking. A remembered -1 matches neither branch, which leaves
    // `replace` false and keeps the existing file without a new question.
    if (answer == 1 || run.Choice == 0) {
      replace = true;
    } else if (answer == 0) {
      std::string text = copyOlder ? foundation::UITextOr(169,
                                                          "The file %s already exists and newer than current. Replace "
                                                          "new files by old ones?")
                                   : foundation::UITextOr(168,
                                                          "The file %s already exists and older than current. Replace "
                                                          "old files by new ones?");
      // A translated text without "%s" is shown unchanged, just without the file name.
      const size_t mark = text.find("%s");
      if (mark != std::string::npos) text.replace(mark, 2, platform::NameOf(existingPath));
      answer = Prompt().MessageBox(text, MB_YESNO | MB_ICONQUESTION) == IDYES ? 1 : -1;
      replace = answer == 1;
    }
  }
  if (!replace) return false;
  ::unlink(existingPath.c_str());
  // The copy lies in the same folder as the existing file, so this is a plain rename and copies no
  // data.
  return ::rename(copyPath.c_str(), existingPath.c_str()) == 0;
}

namespace {

// The place of a restored row below `newFolder`: its part below
// `oldFolder` kept, any other path by its name alone. "" when refused.
std::string RestoredPlace(const std::string& path, const std::string& oldFolder, const std::string& newFolder,
                          bool flat) {
  if (!SafeAbsolutePath(path)) return "";
  const std::string name = platform::NameOf(path);
  // The old folder is tested without its closing "/", which SafeAbsolutePath would refuse, but
  // compared with it, so "/a/dl2/x.jpg" is not taken to lie below "/a/dl/". With old "/a/dl/" and
  // new "/b/dl/", "/a/dl/x/one.jpg" becomes "/b/dl/x/one.jpg", and "/etc/passwd" becomes
  // "/b/dl/passwd".
  if (!flat && SafeAbsolutePath(oldFolder.substr(0, oldFolder.size() - 1)) && path.rfind(oldFolder, 0) == 0) {
    return newFolder + path.substr(oldFolder.size());
  }
  return newFolder + name;
}

// Needs the project already unpacked beside `target` and a non-null table. It changes the loose
// XML and the open file map; the caller closes the map and packs them. Returning early leaves the
// project restored without its saved files.
void RestoreSavedFiles(const platform::TZipReader& reader, const std::string& target, const TRestoreContext& context,
                       TRestoreRun& run) {
  TResultsTables& tables = *context.Tables;
  const std::string xml = ReplaceProjectExt(target, ".xml");
  if (!LoadPDocFromFile(xml)) return;
  tables.DeactivateDB();
  if (!tables.ActivateDB(context.ProjectsFolder, StemOf(xml), 1)) return;
  std::string projectName = StemOf(target);
  const std::optional<std::string> storedName = ProjectElementText(PDoc(), "projectname");
  // Unless the project was renamed, the name stored in the XML wins over the file's. After a
  // rename the new file name is written into the XML instead.
  if (storedName && run.Choice != 1) {
    projectName = *storedName;
  } else if (storedName) {
    SetProjectElementText(PDoc(), "projectname", projectName);
    SavePDocToFile(xml);
  }
  const std::optional<std::string> folderText = ProjectElementText(PDoc(), "folder");
  const std::string oldFolder = folderText && !folderText->empty() ? WithSlash(*folderText) : context.DownloadFolder;
  std::string newFolder = context.DownloadFolder;
  const bool masked = !CurrentMask().empty();
  // With a mask set, files go one level deeper: "/b/dl/" and the name "Dogs" give
  // "/b/dl/Dogs.images/". A download folder that already contains ".images/" is used as it is.
  if (masked && context.DownloadFolder.find(".images/") == std::string::npos) {
    // The project's name comes from its XML: it must still be one name.
    newFolder += (SafeBareName(projectName) ? projectName : StemOf(target)) + ".images/";
  }
  // A missing element is not added, and an empty one stays empty when the files go straight into
  // the download folder. The text is stored without its closing "/".
  if (folderText && newFolder != oldFolder && WithSlash(*folderText) != newFolder) {
    SetProjectElementText(PDoc(), "folder", newFolder.substr(0, newFolder.size() - 1));
    SavePDocToFile(xml);
  }
  // The members of each bare name, in archive order.
  std::map<std::string, std::vector<size_t>> members;
  for (size_t i = 0; i < reader.Count(); ++i) {
    const std::string name = reader.Name(i);
    if (!SafeBareName(name)) {
      LogFailure("RestoreProject: member name refused: " + name);
      continue;
    }
    // Keys are lowered on both sides, so "One.jpg" and "one.jpg" share one list, and the archive
    // order within it decides the pairing.
    members[platform::LowerAscii(name)].push_back(i);
  }
  // How many members of each name are used up. Rows "x/one.jpg" and "y/one.jpg" share the key
  // "one.jpg" and take its first and second member.
  std::map<std::string, size_t> taken;
  // A copy of the paths, so the SetFileMapPath calls in the loop do not disturb the walk.
  const std::vector<std::string> rows = tables.FileMapPaths();
  const TRowProgress progress(context.Progress, rows.size());
  for (const std::string& path : rows) {
    // Every row moves the bar, whatever becomes of it.
    struct TStepAtEnd {
      const TRowProgress& Progress;
      ~TStepAtEnd() { Progress.Step(); }
    } stepAtEnd{progress};
    if (IsProjectThumbnail(path, context.ProjectXmlPaths)) continue;
    const std::string key = platform::LowerAscii(platform::NameOf(path));
    const auto found = members.find(key);
    if (found == members.end()) continue;
    size_t& next = taken[key];
    // More rows than members of this name: the row keeps its old path.
    if (next >= found->second.size()) continue;
    const size_t index = found->second[next++];
    // The member is already counted as used, so a refused row still takes its own and the rows
    // after it keep theirs.
    const std::string place = RestoredPlace(path, oldFolder, newFolder, run.Choice == 1 && masked);
    if (place.empty()) {
      LogFailure("RestoreProject: saved path refused: " + path);
      continue;
    }
    const std::string dir = platform::FolderWithSeparator(place);
    std::error_code code;
    fs::create_directories(dir, code);
    // The error code above is not looked at; what counts is whether the folder is there now, made
    // just now or earlier.
    if (!IsFolder(dir)) {
      LogFailure("RestoreProject: cannot create " + dir);
      continue;
    }
    const std::string name = platform::NameOf(place);
    // A file of the user's that happens to bear the copy's name stays.
    std::string copy = dir + kRestoreCopyPrefix + name;
    // If "Temporary_p.jpg" is taken, the next tries are "Temporary_1_p.jpg", "Temporary_2_p.jpg"
    // and so on.
    for (int n = 1; Exists(copy); ++n) copy = dir + kRestoreCopyPrefix + std::to_string(n) + "_" + name;
    std::string error;
    if (!reader.Extract(index, copy, &error, platform::TZipReader::TFlush::kCallerSyncs)) {
      LogFailure("RestoreProject: " + error);
      continue;
    }
    if (!ResolveRestoreConflict(place, copy, run)) {
      // False from the conflict rule means either that the existing file stays, so the copy is
      // dropped, or that the place is free and the copy moves in.
      if (Exists(place)) {
        ::unlink(copy.c_str());
      } else if (::rename(copy.c_str(), place.c_str()) != 0) {
        ::unlink(copy.c_str());
        LogFailure("RestoreProject: cannot place " + place);
        continue;
      }
    }
    // Also runs when the existing file was kept: the row then points to that file. Rows that left
    // the loop earlier keep their old path.
    if (place != path) tables.SetFileMapPath(path, place);
  }
}

}  // namespace

std::string RestoreProject(const std::string& backupPath, const TRestoreContext& context) {
  Trace("Entering to RestoreProject");
  if (TSessionLog* log = SessionLog()) log->Enter("RestoreProject");
  struct TExitLine {
    ~TExitLine() {
      if (TSessionLog* log = SessionLog()) log->Exit("RestoreProject");
      Trace("Exiting from RestoreProject");
    }
  } exitLine;
  if (!Exists(backupPath)) return "";
  std::string error;
  // Owned here: closed on every way out.
  std::unique_ptr<platform::TZipReader> reader =
      platform::TZipReader::Open(backupPath, &error, platform::TZipNames::kMayRepeat);
  if (reader == nullptr) {
    WarnNotABackup(backupPath, error);
    return "";
  }
  const std::string wanted = platform::LowerAscii(ReplaceProjectExt(platform::NameOf(backupPath), kProjectArchiveExt));
  // Count() stands for "not found", and the loop ends at the first match.
  size_t project = reader->Count();
  for (size_t i = 0; i < reader->Count() && project == reader->Count(); ++i) {
    // The member's own spelling becomes the target's file name, so "CATS.VTP" in "Cats.vtb" is
    // restored as "CATS.VTP".
    if (platform::LowerAscii(reader->Name(i)) == wanted && SafeBareName(reader->Name(i))) project = i;
  }
  if (project == reader->Count()) {
    WarnNotABackup(backupPath, "");
    return "";
  }
  std::string target = context.ProjectsFolder + reader->Name(project);
  TRestoreRun run;
  // A new name that is taken too is asked about in turn: a rename never
  // overwrites another project unasked.
  while (Exists(target)) {
    TdlgRestoreProject dialog(context.DialogParent);
    dialog.SetQuestion(platform::NameOf(target));
    dialog.ProjectName = StemOf(target);
    const int result = Prompt().ShowDialog(dialog);
    if (result != mrOk || dialog.Choice == 2) return "";
    // Each round overwrites the choice, so the answer to the last dialog is the one that steers
    // the saved files.
    run.Choice = dialog.Choice;
    if (run.Choice != 1) {
      if (context.CloseProject) context.CloseProject(ReplaceProjectExt(target, ".xml"));
      break;
    }
    // The dialog's check, again: an empty or foreign name writes nothing.
    if (!ProjectNameAcceptable(dialog.NewName, dialog.ProjectName)) return "";
    target = platform::FolderWithSeparator(target) + dialog.NewName + kProjectArchiveExt;
  }
  if (!reader->Extract(project, target, &error)) {
    throw EProjectArchiveError("Cannot restore " + target + " from " + backupPath + ": " + error);
  }
  // Order counts from here: unpack, change the XML and rows, close the map, pack. Packing earlier
  // would leave the new paths out of the archive.
  UnZipProject(target);
  if (context.Tables != nullptr) RestoreSavedFiles(*reader, target, context, run);
  reader.reset();
  // The saved files went out unflushed: one flush of their file system.
  platform::SyncFileSystemOf(context.DownloadFolder);
  if (context.Tables != nullptr) context.Tables->DeactivateDB();
  ZipProject(target, true);
  return target;
}

}  // namespace vt::ui
