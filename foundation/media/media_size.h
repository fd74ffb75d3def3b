// Width and height of pictures and movies, read from their headers without
// decoding any pixel.
//
// Every probe works on a caller's buffer, reads only inside it and keeps no
// state, so all routines here are thread-safe and never raise.
#pragma once

#include <cstdint>
#include <string>

namespace vt::foundation {

// A picture size in pixels. A top-down BMP reports a negative height.
struct TMediaSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const TMediaSize&) const = default;
};

// Measures the first `count` bytes with the probe that `mimeType` names: the
// first of "gif", "png", "jpeg"/"jpg", "j2c"/"jp2"/"j2k", "bmp", "flash" and
// "flv" that the type text contains. True when the probe found a size and
// stored it in `size`; false for a buffer of 9 bytes or fewer, a type without
// a probe, or bytes the probe cannot read, and then `size` is left as it was.
bool ProbeMediaSize(const std::string& mimeType, const uint8_t* bytes, int64_t count, TMediaSize& size);

}  // namespace vt::foundation
