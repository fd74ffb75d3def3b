// The project archive: a project at rest is one zip file "<name>.vtp" in the
// projects folder; while it is in use its parts lie loose beside it under the
// same base name: the file map table (".blb", ".dat", ".idx"), the thumbnail
// (".jpg"), the project XML (".xml") and, for a suspended project, its queue
// files (".qnq", ".qnqh").
//
// Archive layout: a standard zip file whose members are stored without
// compression under bare file names (base name and extension, no folder),
// in the order of kProjectMemberExtensions, each only when its loose file
// existed and was not busy. Any subset may be present.
//
// Before packing, an existing archive is renamed to "<name>.bak", which is
// kept afterwards: it always holds the archive as it was before the last
// packing. Whoever needs the archive and finds it missing renames the ".bak"
// back first.
//
// A part's loose file is found whatever the case of its name (the table
// engine writes "Cats.DAT"); unpacking replaces the file of that spelling.
// Two spellings of one part are left alone and logged.
//
// A file is busy when it cannot be opened for reading with exclusive sharing
// (another handle holds it open).
//
// Main thread only (they write the session log).
#pragma once

#include <string>
#include <vector>

#include "ui/main/session_log.h"

namespace vt::ui {

// The loose parts of a project, in the order they are packed.
inline constexpr const char* kProjectMemberExtensions[] = {".blb", ".dat", ".idx", ".jpg", ".xml", ".qnq", ".qnqh"};
inline constexpr char kProjectArchiveExt[] = ".vtp";
inline constexpr char kProjectBackupExt[] = ".bak";

// An archive that cannot be written, or read whole. The message names it.
class EProjectArchiveError : public EFOpenError {
 public:
  using EFOpenError::EFOpenError;
};

// `path` with its extension (from the last "." of its file name) replaced by
// `extension` (dot included); a name without one gets it appended.
std::string ReplaceProjectExt(const std::string& path, const std::string& extension);

// The paths the project part `extension` (".dat", dot included) of the
// project file `path` may have on disk: as given and in capitals (the table
// engine writes "Cats.DAT"), once each.
std::vector<std::string> ProjectPartPaths(const std::string& path, const std::string& extension);
// Whether the project of `path` has its file map loose beside it (it is
// opened, not only packed).
bool ProjectMapIsLoose(const std::string& path);

// Packs the loose parts found beside `archive` into a new archive (written
// whole or not at all: a temporary file, flushed and renamed over it). A busy
// part is left out and kept, and the session log names it; a part that cannot
// be added is logged and left out. With `deleteLoose`, the parts that went in
// are deleted once the archive is in place, never before.
// Throws EProjectArchiveError when parts were found but no archive could be
// written; the ".bak" then holds the previous archive and no part is deleted.
// Without any part nothing is written (the old archive is only renamed to
// ".bak") and nothing is thrown.
void ZipProject(const std::string& archive, bool deleteLoose);

// Unpacks `archive` beside it, after renaming its ".bak" back when the archive
// is missing. A member is put back by its extension alone, as "<base of the
// archive><extension>" (the extension spelled as in the member's name, or as
// the part already on disk), and only when that extension is one of
// kProjectMemberExtensions in any case: other members are logged and skipped,
// so no member name can place a file anywhere else. Each part is
// written through a temporary file renamed over the old one; a busy part is
// kept as it is. Unpacked parts lose their read-only bit.
// Throws EProjectArchiveError, before any file is touched, when the archive
// cannot be opened or any member's data is damaged. A missing archive (and
// ".bak") is no error: nothing happens.
void UnZipProject(const std::string& archive);

// Gives the project of `oldArchive` the base name of `newArchive` (in the
// same folder): packs its loose parts (deleting them once the archive holds
// them), renames the archive (its ".bak" when the archive is missing) and
// the ".bak" to the new name without replacing anything, and unpacks the
// parts under the new name. At every moment one archive holds the project.
// A change of letter case alone renames the files in place. Nothing is left
// under the old name but parts that were busy.
// Throws EProjectArchiveError (its message says why) when the parts could
// not be packed or the archive could not be renamed: the project is then
// unpacked again under its old name, as it was. Once renamed, an archive
// that cannot be unpacked is only logged: it holds the project.
void RenameProjectArchive(const std::string& oldArchive, const std::string& newArchive);

// The name of a project in `folder` (with its separator) that equals `name`
// but for letter case (projects are told apart without regard to case),
// spelled as its archive, the archive's backup or its XML is; "" when there
// is none. Any of the three holds the name: a project whose archive is
// missing comes back from its backup, and a project being made is its XML.
std::string ExistingProjectSpelling(const std::string& folder, const std::string& name);

}  // namespace vt::ui
