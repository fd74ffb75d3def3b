// Thumbnail geometry and bitmap resampling for the results browser.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/media/media_size.h"

namespace vt::foundation {

// Side of the square box every thumbnail fits into.
inline constexpr int32_t kThumbnailBox = 150;

// The mode of FitThumbnailSize that fits into the stored-thumbnail box (150 by
// 150, fixed); every other mode fits into the list's cell bounds.
inline constexpr int kStoredThumbnailMode = 0;

// Fits `size` into `bounds` keeping its proportions (sides rounded to the
// nearest pixel, halves to even): a portrait size to the height bound, any
// other to the width bound, and when the width is then still above its bound,
// to the width bound. Sizes below both bounds stay as they are; a side that
// would round to 0 becomes 1; a size with a side of 0 or less gives (0, 0).
// Thread-safe.
TMediaSize FitThumbnailSizeInto(TMediaSize size, TMediaSize bounds);

// Fits `size` into the stored-thumbnail box (mode kStoredThumbnailMode) or the
// list's cell bounds (any other mode), as FitThumbnailSizeInto.
TMediaSize FitThumbnailSize(TMediaSize size, int mode);

// The list's cell bounds, 150 by 150 at start; the thumbnail list sets them
// from its size setting. Process-wide; thread-safe.
TMediaSize ThumbnailCellBounds();
void SetThumbnailCellBounds(TMediaSize bounds);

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
