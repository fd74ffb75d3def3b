// File work by 8-bit name: opening in three fixed ways, exact reads and
// writes through a handle, 64-bit seeking and sizing, and small whole
// operations by name (the head of a file, appending, testing the first bytes).
//
// Every open shares reading and writing with other openers and carries the
// sequential-scan hint, so a parser thread can read a file the download client
// is still writing. A handle is a platform file; a null handle is the invalid
// handle, and every routine given one fails as its comment says. Nothing
// raises, nothing is retried, no state is shared: any thread may call these,
// one thread at a time per handle.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_mapping.h"
#include "platform/files.h"

namespace vt::foundation {

// An open file; null means the invalid handle. Closed when released.
using TFileHandle = std::unique_ptr<platform::TFile>;

// "All bits set": the 32-bit results of a failed seek or size query.
inline constexpr uint32_t kInvalidLow32 = 0xFFFFFFFFu;

// Read access; fails (null) when the file does not exist.
TFileHandle OpenFileForRead(const std::string& fileName);
// Read and write access; an existing file keeps its content, a missing one is created empty.
TFileHandle OpenFileAlways(const std::string& fileName);
// Read and write access; an existing file is truncated to 0 bytes, a missing one created empty.
TFileHandle CreateFileAlways(const std::string& fileName);

// True when exactly `count` bytes were read.
bool FileReadExact(platform::TFile* handle, void* buffer, int64_t count);
// True when the read succeeded; fewer bytes at the end of the file is success.
bool FileReadCount(platform::TFile* handle, void* buffer, int64_t count, int64_t& bytesRead);
// True when all `count` bytes were written.
bool FileWriteExact(platform::TFile* handle, const void* buffer, int64_t count);
// Moves by `distance` from the current position; the new position's low 32
// bits, kInvalidLow32 on failure.
uint32_t FileSeekCurrent(platform::TFile* handle, int32_t distance);
// Moves to `position` from the start; false on failure.
bool FileSeek64(platform::TFile* handle, int64_t position);
// Moves to the end; the new position's low 32 bits, kInvalidLow32 on failure.
uint32_t FileSeekEnd(platform::TFile* handle);
// The size's low 32 bits; kInvalidLow32 for the invalid handle or a failed query.
uint32_t FileSizeOfHandle(platform::TFile* handle);
// The 64-bit size; 0 when it cannot be read.
int64_t FileSizeOfHandle64(platform::TFile* handle);

// The size's low 32 bits of the file opened for reading; kInvalidLow32 when it cannot be opened.
uint32_t FileSizeByName(const std::string& fileName);
// The size of the file opened for reading; -1 when it cannot be opened, 0
// when its size cannot be read.
int64_t FileSizeByName64(const std::string& fileName);
// Reads `count` bytes from the start of an existing file; true only when exactly that many came.
bool ReadFileHead(const std::string& fileName, void* buffer, int64_t count);
// Writes the bytes at the end of the file (created when missing); true when all were written.
bool AppendToFile(const std::string& fileName, const void* buffer, int64_t count);
// True when the file's first bytes equal `text`; false for an empty text, a
// file that cannot be opened or one shorter than the text.
bool FileStartsWith(const std::string& fileName, std::string_view text);
// Reads as many bytes as the longest pattern from the start; true when they
// begin with any pattern (case-sensitive; a NUL among the file's bytes before
// a pattern's end means no match for it). A pattern longer than the file
// never matches; false when the file cannot be opened.
bool FileStartsWithAny(const std::string& fileName, std::span<const std::string_view> patterns);

// True when the path names an existing file or folder; false for an empty path.
bool PathExists(const std::string& path);
// Bytes free to the calling user on the volume that holds `path`; -1 when no
// root can be formed (an empty or relative path: only absolute paths have one
// here) or the query fails.
int64_t GetFreeDiskSpace(const std::string& path);

// The view of a whole file mapped for reading (its first byte), with the open
// file and the mapping kept by the caller until UnmapFile; `size` receives the
// file's size. Null on any failure, with nothing left open (a missing or
// empty file fails: an empty file cannot be mapped).
const char* MapFileReadOnly(const std::string& fileName, TFileHandle& file,
                            std::unique_ptr<platform::TFileMapping>& mapping, int64_t& size);
// The same for reading and writing; the file is opened with OpenFileAlways, so
// a missing file is created (and stays, empty) although the mapping fails.
char* MapFileReadWrite(const std::string& fileName, TFileHandle& file, std::unique_ptr<platform::TFileMapping>& mapping,
                       int64_t& size);
// Unmaps the view, then closes the mapping and the file.
void UnmapFile(TFileHandle& file, std::unique_ptr<platform::TFileMapping>& mapping, const char* view);

// Creates, in order, every prefix of `path` that ends just before a separator
// ("/" or "\"), ignoring errors, so existing folders are harmless; `folder`
// receives the last such prefix. Unchanged when the path holds no separator.
void CreateFoldersOfPath(const std::string& path, std::string& folder);
// The folder of the program file, without a trailing separator.
std::string GetProgramFolder();

// One item of a folder listing: its text and its object value (1 for a
// folder, 0 for a file).
struct TFolderEntry {
  std::string text;
  intptr_t object = 0;
};
// Appends one entry per item of `folder` except "." and "..", in the order the
// system lists them: a folder as its name with the value 1, a file as its name
// (followed, with `withSizes`, by a tab and its 64-bit size in decimal) with
// the value 0. Nothing is added when the folder cannot be listed.
void ListFolderEntries(const std::string& folder, std::vector<TFolderEntry>& list, bool withSizes);

// Every "/" becomes the platform's path separator.
std::string SlashesToBackslashes(std::string_view text);
// The path with the platform's separator appended unless it already ends in
// "/" or "\"; an empty path stays empty.
std::string IncludeTrailingSlashA(std::string_view path);
// The text after the last "." of the last segment ("/" and "\" separate
// segments), ending before the first "?" or "#"; without the dot; empty when
// there is none.
std::string ExtractUrlFileExt(std::string_view url);

}  // namespace vt::foundation
