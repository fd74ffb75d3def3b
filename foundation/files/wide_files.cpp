/*
 * Carries out file and folder operations by turning UTF-16 paths into UTF-8 and handing them to
 * the platform layer. Existence and kind both come from one attribute lookup, and the composite
 * operations build on that. Delete, copy and move make the plain call first and look at attributes
 * only after it has failed, so the usual case costs one call. Tree deletion and folder creation
 * recurse: the first empties children before their parent, the second makes parents before their
 * children.
 */
#include "foundation/files/wide_files.h"

#include <algorithm>
#include <vector>

#include "foundation/files/wide_paths.h"
#include "foundation/text/encoding.h"
#include "platform/file_system.h"
#include "platform/folders.h"

namespace vt::foundation {

namespace {

std::string Native(const std::u16string& path) {
  return WideToUtf8(path);
}

// The invalid value is a marker, not a set of bits, so this test must come before any single bit
// is looked at.
bool HasAttributes(uint32_t attributes) {
  return attributes != platform::kInvalidFileAttributes;
}

}  // namespace

std::unique_ptr<platform::TFile> WideCreateFile(const std::u16string& path, uint32_t access, uint32_t share,
                                                platform::TCreation creation, uint32_t flags) {
  return platform::TFile::Open(Native(path), access, share, creation, flags);
}

uint32_t WideGetFileAttributes(const std::u16string& path) {
  return platform::GetFileAttributes(Native(path));
}

bool WideSetFileAttributes(const std::u16string& path, uint32_t attributes) {
  return platform::SetFileAttributes(Native(path), attributes);
}

bool WideRemoveDir(const std::u16string& path) {
  return platform::RemoveDirectory(Native(path));
}

bool WideCreateDir(const std::u16string& path) {
  return platform::CreateDirectory(Native(path));
}

std::u16string WideGetModuleFileName() {
  return Utf8ToWide(platform::ProgramPath());
}

bool WidePathExists(const std::u16string& path) {
  return HasAttributes(WideGetFileAttributes(path));
}

bool WideDirectoryExists(const std::u16string& path) {
  const uint32_t attributes = WideGetFileAttributes(path);
  return HasAttributes(attributes) && (attributes & platform::kFileAttributeDirectory) != 0;
}

namespace {

// Both IsExistingFile overloads end here, so they cannot differ on what counts as a file.
bool IsFileAttributes(uint32_t attributes) {
  return HasAttributes(attributes) && (attributes & platform::kFileAttributeDirectory) == 0;
}

}  // namespace

bool IsExistingFile(const std::u16string& path) {
  return IsFileAttributes(WideGetFileAttributes(path));
}

// The cast to unsigned char matters where char is signed: a byte such as 0xC3 would be negative
// there and pass as ASCII. An empty path counts as ASCII and goes straight to the platform call.
bool IsExistingFile(const std::string& path) {
  // ASCII comes back from UTF-16 byte for byte; other bytes take the round
  // trip, which may change a byte that is no UTF-8.
  const bool ascii = std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return IsFileAttributes(ascii ? platform::GetFileAttributes(path) : WideGetFileAttributes(Utf8ToWide(path)));
}

bool WideDeleteFile(const std::u16string& path) {
  if (platform::DeleteFile(Native(path))) return true;
  // Read only after the failure: a path that is missing or not read-only returns false with no
  // second attempt.
  const uint32_t attributes = WideGetFileAttributes(path);
  if (!HasAttributes(attributes) || (attributes & platform::kFileAttributeReadOnly) == 0) return false;
  WideSetFileAttributes(path, platform::kFileAttributeNormal);
  return platform::DeleteFile(Native(path));
}

bool WideCopyFile(const std::u16string& source, const std::u16string& target, bool failIfExists) {
  if (platform::CopyFile(Native(source), Native(target), failIfExists)) return true;
  // Both must exist before the target is given up: without a source the retry could not succeed,
  // and the old target would be lost for nothing.
  if (!WidePathExists(source) || !WidePathExists(target)) return false;
  WideDeleteFile(target);
  // The flag can stay as it is, since the target has just been deleted. The result of that delete
  // is not needed; what counts is whether this copy succeeds.
  return platform::CopyFile(Native(source), Native(target), failIfExists);
}

bool WideMoveFile(const std::u16string& oldPath, const std::u16string& newPath) {
  if (platform::MoveFile(Native(oldPath), Native(newPath), false)) return true;
  if (!WidePathExists(oldPath) || !WidePathExists(newPath)) return false;
  // Going through WideDeleteFile rather than the platform call lets a read-only target be replaced
  // as well.
  WideDeleteFile(newPath);
  return platform::MoveFile(Native(oldPath), Native(newPath), false);
}

bool WideRenameFile(const std::u16string& oldPath, const std::u16string& newPath) {
  return WideMoveFile(oldPath, newPath);
}

// Each call handles one level, with the listing complete in its own vector before the first
// delete. The trailing separator in the prefix lets entry names be appended directly: "/x" and
// "/x/" both give "/x/a.txt".
void WideDeleteFolderTree(const std::u16string& folder) {
  const std::u16string prefix = WideIncludeTrailingBackslash(folder);
  std::vector<platform::TFileInfo> entries;
  if (platform::ListFolder(Native(prefix), &entries)) {
    for (const platform::TFileInfo& entry : entries) {
      const std::u16string path = prefix + Utf8ToWide(entry.name);
      if ((entry.attributes & platform::kFileAttributeDirectory) != 0) {
        WideDeleteFolderTree(path);
      } else {
        WideDeleteFile(path);
      }
    }
  }
  // Results of the single deletes are not collected. An entry that stayed makes this removal fail,
  // since only an empty folder can be removed, and so the folders above it stay too.
  if (WidePathExists(folder)) WideRemoveDir(WideExcludeTrailingBackslash(folder));
}

bool WideIsFolderEmpty(const std::u16string& folder) {
  std::vector<platform::TFileInfo> entries;
  // A caller that must tell a missing folder from an empty one has to test existence itself.
  return !platform::ListFolder(Native(folder), &entries) || entries.empty();
}

bool WideRemoveEmptyFolder(const std::u16string& folder) {
  if (!WideIsFolderEmpty(folder)) return false;
  if (WideRemoveDir(folder)) return true;
  // A missing folder gets here too, because it counts as empty above; both removals then fail and
  // the answer is false.
  WideSetFileAttributes(folder, platform::kFileAttributeNormal);
  return WideRemoveDir(folder);
}

// Climbs until it meets an existing folder or an empty text, then creates on the way back. For
// "a/b/" with nothing there, dir is "a/b" and its parent "a/" recurses with dir "a", whose parent
// "" returns true; so "a" is created first and "a/b" second. A parent that cannot be made stops
// the chain.
bool WideForceDirectories(const std::u16string& folder) {
  if (folder.empty()) return true;
  const std::u16string dir = WideExcludeTrailingBackslash(folder);
  if (dir.empty()) return true;  // the root
  if (WideDirectoryExists(dir) || WideExtractFilePath(dir) == dir) return true;
  const std::u16string parent = WideExtractFilePath(dir);
  if (!WideForceDirectories(parent)) return false;
  return WideCreateDir(dir);
}

std::string WideReadFileToString(const std::u16string& path) {
  auto file =
      WideCreateFile(path, platform::kGenericRead, platform::kFileShareRead, platform::TCreation::kOpenExisting);
  if (file == nullptr) return {};
  const int64_t size = file->Size();
  if (size < 0) return {};
  std::string content(static_cast<size_t>(size), '\0');
  // A short read, say of a file truncated after its size was taken, gives an empty text rather
  // than a partial one. An empty file skips the read.
  if (size > 0 && file->Read(content.data(), content.size()) != size) return {};
  return content;
}

std::u16string WideGetTempFolder() {
  const std::u16string folder = WideIncludeTrailingBackslash(Utf8ToWide(platform::TempFolder()));
  // The path is returned whether or not the creation works.
  if (!WideDirectoryExists(folder)) WideForceDirectories(folder);
  return folder;
}

// Share mode 0 asks to be the sole opener, so a handle held elsewhere makes the attempt fail. The
// file opened for the test is released when the statement ends, so the check leaves nothing held.
bool IsFileInUse(const std::u16string& path) {
  return WideCreateFile(path, platform::kGenericRead, 0, platform::TCreation::kOpenExisting) == nullptr;
}

}  // namespace vt::foundation
