// Information about saved files and download folders for the properties box
// of the results view: size, dates, attributes, media type and picture size,
// and the size of a folder tree. Paths are wide; nothing keeps state or
// raises, so every routine may run on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace vt::foundation {

// Information of a folder. Created empty by the caller.
struct TDirInfo {
  int64_t size = 0;
  std::string typeText;  // the folder type name (UI text 83)
  std::string created;   // date text of the creation time
};

// Information of a file. Created empty by the caller.
struct TFileInfo {
  int64_t size = 0;
  std::string attributes;  // names of the set attributes, without separator
  std::string created;     // date texts (FileTimeToText)
  std::string modified;
  std::string opened;  // when the record was filled, in the user's date and time format
  std::string mimeType;
  int32_t width = 0;
  int32_t height = 0;
};

// Fills `info` from the file: size, the names of its attributes (appended),
// creation and last-write date texts, the time of filling, the media type of
// its content and, when one can be read, its picture size. Leaves `info` as
// it was when the path does not exist.
void FillFileInfo(const std::u16string& path, TFileInfo& info);

// Sets the folder's own entry size (0 for ordinary folders), its creation date
// text and the folder type name. Leaves `info` as it was when the path does
// not exist.
void FillDirInfo(const std::u16string& path, TDirInfo& info);

// Size of the file, opened for reading while others may only read; -1 when it
// cannot be opened (missing, a folder, held exclusively by another).
int64_t WideGetFileSize(const std::u16string& path);

// Letters of the set attributes in the order "R" read-only, "H" hidden, "S"
// system, "A" archive, "D" directory; "" when the path does not exist.
std::string WideFileAttrLetters(const std::u16string& path);

// The "FileVersion" text of the file's version resource (a Windows program
// file) or version record (a program of this project); "" when it has none
// (ReadFileVersion).
std::u16string WideGetFileVersion(const std::u16string& path);

// "dd.mm.yyyy hh:nn:ss" of a file time (100 ns units since 1601, UTC), in UTC.
std::string FileTimeToText(uint64_t fileTime);

// The file's creation time as a date-time number (days since 30 December 1899,
// the fraction the time of day), in UTC and to the whole second; the current
// local date and time when the file cannot be opened for reading (sharing
// reading only) or found.
double GetFileCreationTime(const std::u16string& path);
// The raw creation file time, or 0 under the same conditions. True when read.
bool GetFileCreationFileTime(const std::u16string& path, uint64_t& fileTime);

// Adds the sizes of all files below `folder` (which ends in the separator) to
// `total`. Links to folders are not followed, so a link back up the tree
// cannot count the tree again and again.
void AddFolderSize(const std::u16string& folder, int64_t& total);

// The message AddFolderSizeNotify posts after each file it added: the first
// parameter is a heap copy of the running total as a decimal text, which the
// receiver takes with TakeFolderSizeText; the second is 0.
inline constexpr uint32_t kFolderSizeMessage = platform::WM_USER + 9;

// As AddFolderSize, adding to `info.size` and posting kFolderSizeMessage to
// `window` after each file. The walk runs on the caller's thread. A copy that
// cannot be posted (the window is gone) is freed at once.
void AddFolderSizeNotify(const std::u16string& folder, platform::TWindowHandle window, TDirInfo& info);

// The text of a kFolderSizeMessage's first parameter; frees the copy. Call
// exactly once per message.
std::string TakeFolderSizeText(platform::TWParam copy);

}  // namespace vt::foundation
