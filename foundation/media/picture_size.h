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

// Bytes of a picture that is not held in memory whole, such as a large file
// read through a small window.
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // Number of bytes the source holds.
  virtual int64_t Count() const = 0;
  // The `length` bytes at `position`, valid until the next call; null when
  // they are not all inside the source or cannot be read.
  virtual const uint8_t* Bytes(int64_t position, int64_t length) = 0;
};

// The same walk over a source: only the marker, length and frame header bytes
// are asked for, so a frame header after megabytes of metadata is found
// without those bytes ever being held.
bool ProbeJpegSize(TByteSource& source, TMediaSize& size);
// Walks the codestream markers up to the SIZ segment.
bool ProbeJpeg2000Size(const uint8_t* bytes, int64_t count, TMediaSize& size);
// Knows the core header (12 bytes), the info headers of 13 to 64 bytes and the
// 108-byte header; any other header size is not measured.
bool ProbeBmpSize(const uint8_t* bytes, int64_t count, TMediaSize& size);

}  // namespace vt::foundation
