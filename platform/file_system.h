// Operations on files and folders by path, with the results and last-error
// numbers Windows code expects.
//
// Attributes are derived as Windows code reads them: read-only when no write
// bit is set, hidden when the name starts with ".", directory for folders,
// archive for every other file; kInvalidFileAttributes (all bits set) means
// the path does not exist.
//
// Nothing is ever created, changed or deleted directly in the file-system root
// "/": such a call fails with kErrorAccessDenied. A missing file gives
// kErrorFileNotFound, a missing folder on the way kErrorPathNotFound. Every
// routine is thread-safe and sets the thread's last error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vt::platform {

// The attribute bits, or kInvalidFileAttributes.
uint32_t GetFileAttributes(const std::string& path);

// Applies kFileAttributeReadOnly (clears every write bit) or its absence
// (gives the owner write permission back); other bits have no equivalent here
// and are ignored.
bool SetFileAttributes(const std::string& path, uint32_t attributes);

// Removes a file (not a folder: kErrorAccessDenied).
bool DeleteFile(const std::string& path);

// Creates one folder; kErrorAlreadyExists when something has that name.
bool CreateDirectory(const std::string& path);

// Removes an empty folder; kErrorDirNotEmpty otherwise.
bool RemoveDirectory(const std::string& path);

// Moves a file or folder. An existing target is replaced only with
// `replaceExisting` (else kErrorAlreadyExists); a file is copied and the
// source removed when the target lies on another file system.
bool MoveFile(const std::string& from, const std::string& to, bool replaceExisting);

// Copies a file's content and permissions. With `failIfExists` an existing
// target gives kErrorFileExists. Copying a file onto itself fails with
// kErrorSharingViolation and leaves it intact.
bool CopyFile(const std::string& from, const std::string& to, bool failIfExists);

struct TFileInfo {
  std::string name;  // the entry's name, without its folder
  uint32_t attributes = kInvalidFileAttributes;
  int64_t size = 0;                // 0 for folders
  int64_t lastWriteUnixNanos = 0;  // last write time, in nanoseconds since 1970-01-01 UTC
};

// Facts about one path. False when it does not exist.
bool GetFileInfo(const std::string& path, TFileInfo* info);

// Every entry of a folder except "." and "..", in the order the system lists
// them. False when the folder cannot be listed.
bool ListFolder(const std::string& folder, std::vector<TFileInfo>* entries);
// The names of a folder's entries except "." and "..", without asking for
// their details: one cheap pass, for name lookups. False when the folder
// cannot be listed.
bool ListFolderNames(const std::string& folder, std::vector<std::string>* names);

// Writes everything waiting for the disk on the file system holding `path`
// (a file or folder): one sync for many files written unsynced. False when
// the path cannot be opened or the sync fails.
bool SyncFileSystemOf(const std::string& path);

}  // namespace vt::platform
