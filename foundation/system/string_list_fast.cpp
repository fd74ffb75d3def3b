/*
 * Keeps a sorted list of distinct byte strings in a vector. Lookup and insertion both start from
 * the same binary search, so new items must go in through Add, which keeps the order the search
 * relies on.
 */
#include "foundation/system/string_list_fast.h"

#include <cstring>

namespace vt::foundation {

int TStringListFast::CompareStrings(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    // Without the casts, bytes from 0x80 up could count as negative and sort before plain letters.
    const int diff = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    if (diff != 0) return diff;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Items before `low` are less than `s`, those from `high` on are not; the result equals the item
// count when all are less.
size_t TStringListFast::LowerBound(std::string_view s) const {
  size_t low = 0, high = items_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (CompareStrings(items_[mid], s) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

int TStringListFast::IndexOf(std::string_view s) const {
  const size_t at = LowerBound(s);
  return at < items_.size() && CompareStrings(items_[at], s) == 0 ? static_cast<int>(at) : -1;
}

int TStringListFast::Add(std::string_view s) {
  const size_t at = LowerBound(s);
  if (at == items_.size() || CompareStrings(items_[at], s) != 0) items_.emplace(items_.begin() + at, s);
  return static_cast<int>(at);
}

void TStringListFast::Delete(int index) {
  if (index >= 0 && static_cast<size_t>(index) < items_.size()) items_.erase(items_.begin() + index);
}

}  // namespace vt::foundation
