#include "ui/main/store/project_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/path_parts.h"
#include "platform/zip_archive.h"

namespace vt::ui {
namespace {

std::u16string Wide(const std::string& path) {
  return foundation::Utf8ToWide(path);
}

bool Exists(const std::string& path) {
  return foundation::IsExistingFile(Wide(path));
}

// The project part a member stands for: the extension of the last name in
// the member's path, as spelled there, when it is one of ours in any case;
// empty otherwise. Member names come from outside and may hold folders, "..",
// or no extension at all: only these few letters of them are ever used.
std::string MemberExtension(const std::string& memberName) {
  const std::string name = platform::NameOf(memberName, "/\\");
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  const std::string extension = name.substr(dot);
  for (const char* known : kProjectMemberExtensions) {
    if (foundation::LowerAscii(extension) == known) return extension;
  }
  return "";
}

// The part's file as spelled on disk. The table engine creates its files
// with upper-case extensions ("Cats.DAT") and finds them in any case, so a
// part is the file whose name equals the wanted one but for letter case;
// `wanted` itself when there is none. False when two spellings exist: which
// one is the part cannot be told.
bool PartOnDisk(const std::string& wanted, std::string* onDisk) {
  *onDisk = wanted;
  const std::string folder = platform::FolderWithSeparator(wanted, "/\\");
  const std::string key = foundation::LowerAscii(platform::NameOf(wanted, "/\\"));
  std::vector<std::string> names;
  if (!platform::ListFolderNames(folder.empty() ? "." : folder, &names)) return true;
  int found = 0;
  for (const std::string& name : names) {
    if (foundation::LowerAscii(name) != key) continue;
    *onDisk = folder + name;
    ++found;
  }
  return found <= 1;
}

// True when both paths reach one file (names that differ in letter case
// only, on a file system that ignores case).
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

// Renames without replacing another file; a change of letter case on a file
// system that ignores case renames the one file in place.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  return platform::MoveFile(from, to, Exists(to) && SameFile(from, to));
}

void AddToSessionLog(const std::string& line) {
  if (TSessionLog* log = SessionLog()) log->Add(line);
}

void Enter(const char* routine) {
  if (TSessionLog* log = SessionLog()) log->Enter(routine);
}

void Exit(const char* routine) {
  if (TSessionLog* log = SessionLog()) log->Exit(routine);
}

}  // namespace

std::vector<std::string> ProjectPartPaths(const std::string& path, const std::string& extension) {
  std::vector<std::string> paths = {ReplaceProjectExt(path, extension)};
  const std::string upper = ReplaceProjectExt(path, foundation::UpperAscii(extension));
  if (upper != paths.front()) paths.push_back(upper);
  return paths;
}

bool ProjectMapIsLoose(const std::string& path) {
  for (const std::string& part : ProjectPartPaths(path, ".dat")) {
    std::error_code code;
    if (std::filesystem::is_regular_file(part, code)) return true;
  }
  return false;
}

std::string ReplaceProjectExt(const std::string& path, const std::string& extension) {
  const size_t nameStart = path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return path + extension;
  return path.substr(0, dot) + extension;
}

void ZipProject(const std::string& archive, bool deleteLoose) {
  Trace("Entering to ZipProject, deleting old zip");
  Enter("ZipProject");
  if (Exists(archive)) {
    const std::string backup = ReplaceProjectExt(archive, kProjectBackupExt);
    if (!foundation::WideRenameFile(Wide(archive), Wide(backup))) {
      // The new archive still replaces the old one whole, only the ".bak"
      // stays as it was.
      LogFailure("ZipProject: Rename " + archive + " to " + backup + " failed");
    }
  }
  Trace("ZipProject:Creating Zip");
  platform::TZipWriter writer(archive);
  int attempts = 0;
  std::vector<std::string> added;
  for (const char* extension : kProjectMemberExtensions) {
    Trace(std::string("ZipProject:Zipping ") + (extension + 1));
    std::string part;
    if (!PartOnDisk(ReplaceProjectExt(archive, extension), &part)) {
      ++attempts;
      LogFailure("ZipProject: Zip " + ReplaceProjectExt(archive, extension) + " failed: two files differ only in case");
      continue;
    }
    if (!Exists(part)) continue;
    if (foundation::IsFileInUse(Wide(part))) {
      AddToSessionLog("ZipProject: File " + part + " is busy; Time: " + LogTimeText());
      continue;
    }
    ++attempts;
    std::string error;
    if (writer.AddFile(platform::NameOf(part, "/\\"), part, &error)) {
      added.push_back(part);
    } else {
      LogFailure("ZipProject: Zip " + part + " failed: " + error);
    }
  }
  Trace("ZipProject:Saving Zip");
  if (!added.empty()) {
    std::string error;
    if (!writer.Commit(&error)) {
      LogFailure("ZipProject: Zip " + archive + " failed: " + error);
      throw EProjectArchiveError("Cannot write project archive " + archive + ": " + error);
    }
    // Only now that the archive holds them may the loose parts go.
    if (deleteLoose) {
      for (const std::string& part : added) {
        if (!foundation::WideDeleteFile(Wide(part))) LogFailure("ZipProject: Cannot delete file " + part);
      }
    }
  } else if (attempts > 0) {
    throw EProjectArchiveError("Cannot write project archive " + archive + ": no part could be added");
  }
  Trace("Exiting from ZipProject");
  Exit("ZipProject");
}

void UnZipProject(const std::string& archive) {
  Enter("UnZipProject");
  Trace("Entering to UnZipProject");
  const std::string backup = ReplaceProjectExt(archive, kProjectBackupExt);
  if (!Exists(archive) && Exists(backup) && !foundation::WideRenameFile(Wide(backup), Wide(archive))) {
    LogFailure("UnZipProject: Cannot rename backup file " + backup);
  }
  if (!Exists(archive)) {
    Exit("UnZipProject");
    return;
  }
  Trace("UnZipProject:Creating Zip");
  std::string error;
  std::unique_ptr<platform::TZipReader> reader = platform::TZipReader::Open(archive, &error);
  // A damaged archive is found out before any loose part is replaced: the
  // parts on disk are worth more than half of a broken archive.
  for (size_t i = 0; reader != nullptr && i < reader->Count(); ++i) {
    if (!reader->Check(i, &error)) reader.reset();
  }
  if (reader == nullptr) {
    LogFailure("UnZipProject: Archive " + archive + " is damaged: " + error);
    Exit("UnZipProject");
    throw EProjectArchiveError("Project archive " + archive + " cannot be read: " + error);
  }
  const std::string folder = platform::FolderWithSeparator(archive, "/\\");
  for (size_t i = 0; i < reader->Count(); ++i) {
    const std::string name = reader->Name(i);
    Trace("UnZipProject:Unzipping " + name);
    const std::string extension = MemberExtension(name);
    if (extension.empty()) {
      LogFailure("UnZipProject: Member " + name + " of " + archive + " is no project part; skipped");
      continue;
    }
    std::string target;
    if (!PartOnDisk(ReplaceProjectExt(archive, extension), &target)) {
      LogFailure("UnZipProject: An error detected while accessing " + ReplaceProjectExt(archive, extension) +
                 ": two files differ only in case");
      continue;
    }
    Trace("UnZipProject:Saving stream to file " + folder + name);
    if (Exists(target) && foundation::IsFileInUse(Wide(target))) {
      AddToSessionLog("UnZipProject: File " + target + " is busy; kept; Time: " + LogTimeText());
    } else if (!reader->Extract(i, target, &error)) {
      LogFailure("UnZipProject: An error detected while accessing " + target + ": " + error);
    }
    if (Exists(target)) {
      Trace("UnZipProject:Setting Attributes to " + folder + name);
      foundation::WideSetFileAttributes(Wide(target), platform::kFileAttributeHidden);
    }
  }
  Trace("UnZipProject:Destroying Zip");
  Trace("Exiting from UnzipProject");
  Exit("UnZipProject");
}

}  // namespace vt::ui

namespace vt::ui {

void RenameProjectArchive(const std::string& oldArchive, const std::string& newArchive) {
  const std::string oldBackup = ReplaceProjectExt(oldArchive, kProjectBackupExt);
  const std::string newBackup = ReplaceProjectExt(newArchive, kProjectBackupExt);
  // Throws before anything is renamed.
  ZipProject(oldArchive, true);
  // The archive takes the new name; without it its backup does.
  std::string source = oldArchive;
  if (!Exists(source) && Exists(oldBackup)) source = oldBackup;
  if (!RenameWithoutReplacing(source, newArchive)) {
    const int code = errno;
    const std::string reason = Exists(newArchive) && !SameFile(source, newArchive)
                                   ? "another file has the name " + newArchive
                                   : std::string(std::strerror(code));
    LogFailure("RenameProjectArchive: Rename " + source + " to " + newArchive + " failed: " + reason);
    try {
      UnZipProject(oldArchive);
    } catch (const std::exception& error) {
      LogFailure(std::string("RenameProjectArchive: ") + error.what());
    }
    throw EProjectArchiveError(reason);
  }
  // The backup of the old archive goes with it.
  if (source != oldBackup && Exists(oldBackup) && !RenameWithoutReplacing(oldBackup, newBackup)) {
    LogFailure("RenameProjectArchive: Rename " + oldBackup + " to " + newBackup + " failed");
  }
  // The project has its new name now: an archive that cannot be unpacked
  // is logged and kept as it is.
  try {
    UnZipProject(newArchive);
  } catch (const std::exception& error) {
    LogFailure(std::string("RenameProjectArchive: ") + error.what());
  }
}

std::string ExistingProjectSpelling(const std::string& folder, const std::string& name) {
  std::error_code error;
  const std::string key = foundation::LowerAscii(name);
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string file = entry.path().filename().string();
    for (const std::string extension : {kProjectArchiveExt, kProjectBackupExt, ".xml"}) {
      if (foundation::LowerAscii(file) == key + extension) return file.substr(0, file.size() - extension.size());
    }
  }
  return {};
}

}  // namespace vt::ui
