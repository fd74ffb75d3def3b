// The engine's operating-system layer for files, folders and machine facts.
//
// Names are short strings (at most 255 bytes); a longer name is refused
// (invalid handle, false or -1, last error kErrorFilenameExcedRange) rather
// than cut to a different name. Every operation reports failure by its
// result and leaves the reason in the thread's last error (LastOSError); none
// raises. All are thread-safe; a handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "tables/base/value_text.h"

namespace vt::tables {

// An open file; null is the invalid handle.
using TFileHandle = std::unique_ptr<platform::TFile>;

// Open modes: access in the low two bits (0 read, 1 write, 2 read and
// write), sharing in the high four (0 and 1 none, 2 others may read, 3 others
// may write, 4 others may read and write).
inline constexpr uint8_t kOpenReadExclusive = 16;
inline constexpr uint8_t kOpenReadShared = 64;
inline constexpr uint8_t kOpenReadWriteExclusive = 18;
inline constexpr uint8_t kOpenReadWriteShared = 66;

std::string GetCurrentDir();
// The temporary-files folder, ending in the path delimiter.
std::string GetTempDir();
// The computer's name, at most 15 characters.
std::string GetMachineName();

// Attribute bits (platform/files.h), -1 when the name cannot be read.
int32_t GetAttributes(std::string_view name);
// Last write time in local time as a packed DOS date (high 16 bits) and time
// (low 16 bits); -1 for a missing file, a folder, or a time DOS cannot hold.
int32_t GetFileAge(std::string_view name);
bool FileAgeExists(std::string_view name);

// Opens an existing file with the access and sharing of `mode` (exclusive
// opens hold between processes too). A temporary file is deleted when its
// handle closes.
TFileHandle OpenExisting(std::string_view name, uint8_t mode, bool temporary);
// Creates or empties the file for reading and writing, shared with no one.
TFileHandle CreateAlways(std::string_view name, bool temporary);
// Closes and resets the handle; true when there was one to close.
bool CloseFileHandle(TFileHandle& handle);
bool DeleteByName(std::string_view name);
// Moves a file to a name that does not exist yet.
bool MoveByName(std::string_view oldName, std::string_view newName);

// Byte-range lock without waiting; true when granted. Unlock needs exactly
// the offset and length that were locked.
bool LockBytes(platform::TFile& handle, uint64_t offset, uint64_t length);
bool UnlockBytes(platform::TFile& handle, uint64_t offset, uint64_t length);

// Origin 0 start, 1 current, 2 end. The new position, -1 on failure.
int64_t SeekHandle(platform::TFile& handle, int origin, int64_t offset);
// Bytes read or written, -1 on failure.
int64_t ReadHandle(platform::TFile& handle, void* buffer, size_t count);
int64_t WriteHandle(platform::TFile& handle, const void* buffer, size_t count);
// One read of a batch: `count` bytes at `offset` into `buffer`. `got` says
// how many arrived (fewer only at the end of the file), -1 for a failure.
struct TReadPiece {
  int64_t offset = 0;
  void* buffer = nullptr;
  size_t count = 0;
  int64_t got = 0;
};
// Reads every piece, the file position untouched: the whole batch in one
// system call through the calling thread's submission ring (io_uring) where
// the system grants one, one positioned read a piece otherwise. True when
// no piece failed.
bool ReadPieces(platform::TFile& handle, std::span<TReadPiece> pieces);
bool SetEndOfHandle(platform::TFile& handle);
// Whether the open file lies on a file system that writes a page over in
// place: there a store through a shared mapping into a page the file already
// holds cannot run out of room. One that copies on write needs new room for
// every store, and would end the process where a write fails with a full
// disk. False when the file system cannot be told.
bool OverwritesInPlace(int descriptor);
bool FlushHandle(platform::TFile& handle);

// The kernel's major and minor version as a currency value (6.1 for "6.1.0").
TCurrency GetOSVersion();
// The platform id: 2, the family whose case mapping works in place.
int32_t GetOSPlatform();

}  // namespace vt::tables
