// What tells one state of a file's content from another without reading it:
// its identity, size and last write time. Equal stamps mean "unchanged" as
// far as the file system can tell (two writes within one tick of its clock
// that keep the size look alike). Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace vt::platform {

struct TFileStamp {
  TFileId id;
  int64_t size = -1;
  int64_t lastWriteNanos = 0;
  bool operator==(const TFileStamp&) const = default;
};

// The stamp of the file `path` names (links followed). False when it does
// not exist or is not a regular file.
bool StampOfPath(const std::string& path, TFileStamp& stamp);
// The stamp of an open file now; false when it cannot be asked for.
bool StampOfFile(const TFile& file, TFileStamp& stamp);

}  // namespace vt::platform
