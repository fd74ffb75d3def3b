// What the cursor's filter files share: the column reader that binds filter
// trees to the cursor's record buffers, and record bits read and written
// with their bounds checked. The cursor's filter methods themselves are
// declared in data_cursor.h; filter_evaluation.cpp holds the reading side
// (record tests, scans, index key ranges, rating), cursor_filters.cpp the
// filter list and the upkeep of the bitmaps.
#pragma once

#include <cstdint>

#include "tables/expr/expression_evaluation.h"
#include "tables/expr/records_bitmap.h"

namespace vt::tables {

// Reads a column of a record buffer for an expression; the owner it is
// given is the TDataCursor whose filter is evaluated.
const TColumnFetch& FilterColumnFetch();

// Sets or clears the bit of record `n`; a number outside the bitmap
// changes nothing.
inline void SetRecordBit(TRecordsBitmap& bitmap, int32_t n, bool value) {
  if (n < 1 || n > bitmap.RecordCount) return;
  if (value)
    bitmap.Include(n);
  else
    bitmap.Exclude(n);
}

// Whether record `n` is inside the bitmap and its bit set.
inline bool IsRecordBitSet(const TRecordsBitmap& bitmap, int32_t n) {
  return n >= 1 && n <= bitmap.RecordCount && bitmap.IsSet(n);
}

}  // namespace vt::tables
