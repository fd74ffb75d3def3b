// Media type and picture size of a file on disk.
//
// These read the start of the file (10,240 bytes at most) and hand it to
// MimeTypeFromBuffer and ProbeMediaSize. A JPEG file's frame header may follow
// large metadata segments, so its marker walk goes on through the whole file,
// reading only a small window at each segment: memory stays bounded whatever
// the file's size. They never raise, keep no state and are thread-safe. Paths
// are wide (UTF-16).
#pragma once

#include <string>

#include "foundation/media/media_size.h"

namespace vt::foundation {

// Media type of the first 512 bytes of the file; "" when the file cannot be
// opened or read, or when its bytes match no known type.
std::string MimeTypeOfFile(const std::u16string& path);

// Sets `mimeType` from the file's first bytes and probes its size. False when
// the file cannot be opened, is empty, its type has no probe or the probe
// fails; `size` is written only when the probe succeeds.
bool GetMediaDimensions(const std::u16string& path, std::string& mimeType, TMediaSize& size);

// Size read as GetMediaDimensions does; (0, 0) when none is found.
TMediaSize GetMediaSize(const std::u16string& path);

}  // namespace vt::foundation
