// The times of a file or folder: creation, last write and last access.
//
// File times are 64-bit counts of 100-nanosecond units since 1 January 1601,
// UTC. The creation time is the file system's birth time where it keeps one;
// where it does not, the last-write time stands in for it. Attributes, sizes
// and listings come from platform/file_system.h.
#pragma once

#include <cstdint>
#include <string>

namespace vt::platform {

struct TFileTimes {
  uint64_t creation = 0;
  uint64_t lastWrite = 0;
  uint64_t lastAccess = 0;
};

// Reads the times of `path`. False with the last error set (kErrorFileNotFound)
// when it does not exist. Thread-safe.
bool GetFileTimes(const std::string& path, TFileTimes& times);

// Seconds and nanoseconds since 1970 (UTC) as a file time; 0 before 1601.
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

}  // namespace vt::platform
