// The sort order of the results list's table view.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>

#include "ui/main/results/thumbnail_list.h"

namespace vt::ui {

// The Type text that marks a folder (compared without regard to case).
inline constexpr char kFolderTypeText[] = "Folder";

// Compares items A and B by `column` (0 caption, 1 size, 2 type, 3 date by
// the file time of column 6, 4 attributes, 5 dimensions) in `direction`:
// negative, 0 or positive. Folders come before files and compare by
// caption; while the project runs every pair is equal; a column outside 0
// to 5 or the direction None gives 0.
int CompareListItems(const TListItem& a, const TListItem& b, int32_t column, TSortDirection direction,
                     bool projectRunning);

}  // namespace vt::ui
