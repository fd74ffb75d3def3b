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

}  // namespace vt::foundation
