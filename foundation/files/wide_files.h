// File and folder operations on wide (UTF-16) paths, for the windows, the
// dialogs, the trace log and the language files, whose folders may hold any
// character. Paths are converted to the system's 8-bit form (UTF-8) at the
// platform boundary.
//
// Nothing raises: failures are false, empty texts, null handles or
// platform::kInvalidFileAttributes. Every retry is exactly one further attempt
// after the stated clean-up. No state: any thread may call these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"

namespace vt::foundation {

// Operating-system wrappers.

// The opened file, or null.
std::unique_ptr<platform::TFile> WideCreateFile(const std::u16string& path, uint32_t access, uint32_t share,
                                                platform::TCreation creation,
                                                uint32_t flags = platform::kFileAttributeNormal);
// The attribute bits; platform::kInvalidFileAttributes when the path does not exist.
uint32_t WideGetFileAttributes(const std::u16string& path);
bool WideSetFileAttributes(const std::u16string& path, uint32_t attributes);
// Removes an empty folder.
bool WideRemoveDir(const std::u16string& path);
// Creates one folder (its parent must exist).
bool WideCreateDir(const std::u16string& path);
// The program's full file name.
std::u16string WideGetModuleFileName();

// Composite operations.

// An existing file or folder.
bool WidePathExists(const std::u16string& path);
bool WideDirectoryExists(const std::u16string& path);
// An existing entry that is not a folder.
bool IsExistingFile(const std::u16string& path);
// The same by a UTF-8 path: what the wide form answers for its UTF-16
// conversion (an ASCII path is looked up as it is, with no conversion).
bool IsExistingFile(const std::string& path);
// Deletes the file; when that fails on a read-only file, clears the attribute
// and deletes once more.
bool WideDeleteFile(const std::u16string& path);
// Copies; when that fails while both files exist, deletes the target and
// copies once more, so an existing target is replaced whatever the flag says.
bool WideCopyFile(const std::u16string& source, const std::u16string& target, bool failIfExists);
// Moves; when that fails while both paths exist, deletes the new path and
// moves once more. The two names behave identically.
bool WideMoveFile(const std::u16string& oldPath, const std::u16string& newPath);
bool WideRenameFile(const std::u16string& oldPath, const std::u16string& newPath);
// Deletes every file below the folder (read-only ones too) and every subfolder,
// depth first, then the folder itself. What resists stays in place.
void WideDeleteFolderTree(const std::u16string& folder);
// True when the folder holds nothing, and also when it cannot be listed.
bool WideIsFolderEmpty(const std::u16string& folder);
// Removes an empty folder (once more after clearing its read-only attribute);
// false when it is not empty or cannot be removed.
bool WideRemoveEmptyFolder(const std::u16string& folder);
// True when the folder exists or was created with all missing parents,
// parent first.
bool WideForceDirectories(const std::u16string& folder);
// The whole file; empty when it cannot be opened or read.
std::string WideReadFileToString(const std::u16string& path);
// The temporary folder with its trailing separator, created when missing.
std::u16string WideGetTempFolder();
// True when the file cannot be opened for reading with exclusive sharing:
// another holds it open, or it does not exist (callers test existence first).
bool IsFileInUse(const std::u16string& path);

}  // namespace vt::foundation
