// Size probes for Flash movies (SWF, plain or zlib-compressed) and Flash
// video (FLV). Same contract as the picture probes.
#pragma once

#include <cstdint>

#include "foundation/media/media_size.h"

namespace vt::foundation {

// Reads the frame rectangle (twips) of an "FWS" or "CWS" movie.
bool ProbeSwfSize(const uint8_t* bytes, int64_t count, TMediaSize& size);
// Reads the picture size from the codec data of the first video tag.
bool ProbeFlvSize(const uint8_t* bytes, int64_t count, TMediaSize& size);
// The time stamp (milliseconds) of the last tag of a Flash video, read from
// the end: `tail` holds the file's last `count` bytes, and the last tag must
// lie whole inside them. The length of a movie whose streams do not give
// theirs. False when the end is not that of a chain of tags.
bool ProbeFlvEndTime(const uint8_t* tail, int64_t count, int64_t& milliseconds);

}  // namespace vt::foundation
