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
