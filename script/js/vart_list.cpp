#include "script/js/vart_list.h"

#include <utility>

namespace vt::script {

bool TVartList::Find(std::string_view name, size_t& index) const {
  size_t low = 0, high = items_.size();
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    // string_view compares bytes as unsigned chars: ordinal order.
    int cmp = std::string_view(items_[mid].Name).compare(name);
    if (cmp == 0) {
      index = mid;
      return true;
    }
    if (cmp < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  index = low;
  return false;
}

size_t TVartList::Add(std::string name, const TVart& value, uint8_t attributes) {
  size_t index = 0;
  Find(name, index);
  if (items_.size() == capacity_) {
    // Small lists grow by 4, middle ones by 16, large ones by a quarter.
    size_t delta = capacity_ <= 8 ? 4 : capacity_ <= 64 ? 16 : capacity_ / 4;
    SetCapacity(capacity_ + delta);
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), TVartItem{std::move(name), value, attributes});
  return index;
}

void TVartList::Remove(size_t index) {
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TVartList::SetCapacity(size_t n) {
  if (n < items_.size()) n = items_.size();
  items_.reserve(n);
  capacity_ = n;
}

}  // namespace vt::script
