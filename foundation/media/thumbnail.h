// Thumbnail geometry and bitmap resampling for the results browser.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/media/media_size.h"

namespace vt::foundation {

// Side of the square box every thumbnail fits into.
inline constexpr int32_t kThumbnailBox = 150;

// Fits `size` into the thumbnail box keeping its proportions (sides rounded to
// the nearest pixel, halves to even). Sizes already inside the box stay as they
// are; a side that would round to 0 becomes 1; a size with a side of 0 or less
// gives (0, 0). `mode` picks one of two boxes, which today are the same.
TMediaSize FitThumbnailSize(TMediaSize size, int mode);

// A picture of 32-bit pixels, row after row from the top. Each pixel holds, from
// the low byte up, blue, green, red and one unused byte.
struct TBitmap32 {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // width * height entries

  bool IsEmpty() const { return width <= 0 || height <= 0; }
  uint32_t& At(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Resamples `source` into `destination` at width x height with a box filter:
// enlarging repeats the nearest source pixel, reducing averages the source
// pixels under each destination pixel. Leaves `destination` alone when the
// source is empty; a width or height of 0 or less gives an empty destination.
void ScaleBitmap(int32_t width, int32_t height, const TBitmap32& source, TBitmap32& destination);

}  // namespace vt::foundation
