// Size probes for still pictures: GIF, PNG, JPEG, JPEG 2000 codestreams, BMP.
//
// Each returns true and sets `size` when the header holds a size inside the
// first `count` bytes; otherwise false with `size` untouched.
#pragma once

#include <cstdint>

#include "foundation/media/media_size.h"

namespace vt::foundation {

bool ProbeGifSize(const uint8_t* bytes, int64_t count, TMediaSize& size);
bool ProbePngSize(const uint8_t* bytes, int64_t count, TMediaSize& size);
// Walks the marker segments up to the first start-of-frame segment.
bool ProbeJpegSize(const uint8_t* bytes, int64_t count, TMediaSize& size);
// Walks the codestream markers up to the SIZ segment.
bool ProbeJpeg2000Size(const uint8_t* bytes, int64_t count, TMediaSize& size);
// Knows the core header (12 bytes), the info headers of 13 to 64 bytes and the
// 108-byte header; any other header size is not measured.
bool ProbeBmpSize(const uint8_t* bytes, int64_t count, TMediaSize& size);

}  // namespace vt::foundation
