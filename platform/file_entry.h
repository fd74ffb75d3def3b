// The entry of a file or folder as a directory search reports it: attributes,
// times and size.
//
// Attributes use the bits of platform/files.h, read from what this file system
// keeps: directory for a folder; archive for a regular file; system for
// anything that is neither (device, pipe, socket, link); read-only when the
// owner may not write; hidden for a name that begins with ".".
//
// File times are 64-bit counts of 100-nanosecond units since 1 January 1601,
// UTC. The creation time is the file system's birth time where it keeps one;
// where it does not, the last-write time stands in for it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace vt::platform {

struct TFileEntry {
  uint32_t attributes = 0;
  uint64_t creation = 0;
  uint64_t lastWrite = 0;
  uint64_t lastAccess = 0;
  int64_t size = 0;  // bytes; 0 for a folder
  bool isDirectory = false;
};

// Reads the entry of `path` (not following a final symbolic link). False with
// the last error set (kErrorFileNotFound, kErrorPathNotFound) when there is none.
// Thread-safe.
bool GetFileEntry(const std::string& path, TFileEntry& times);

// Seconds and nanoseconds since 1970 (UTC) as a file time.
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

}  // namespace vt::platform
