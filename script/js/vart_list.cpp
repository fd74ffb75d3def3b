#include "script/js/vart_list.h"

#include <utility>

namespace vt::script {

bool TVartList::Find(std::string_view name, size_t& index) const {
  size_t low = 0, high = order_.size();
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    // string_view compares bytes as unsigned chars: ordinal order.
    int cmp = std::string_view(items_[order_[mid]].Name).compare(name);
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
  Insert(index, std::move(name), value, attributes);
  return index;
}

void TVartList::Insert(size_t index, std::string name, const TVart& value, uint8_t attributes) {
  if (order_.size() == capacity_) {
    // Small lists grow by 4, middle ones by 16, large ones by a quarter.
    // The arrays themselves grow by doubling: growing by a quarter would
    // copy a long list into fresh memory again and again.
    capacity_ += capacity_ <= 8 ? 4 : capacity_ <= 64 ? 16 : capacity_ / 4;
  }
  items_.push_back(TVartItem{std::move(name), value, attributes});
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(index), static_cast<uint32_t>(items_.size() - 1));
}

void TVartList::Remove(size_t index) {
  const uint32_t slot = order_[index];
  order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(index));
  const auto last = static_cast<uint32_t>(items_.size() - 1);
  if (slot != last) {
    // The last added item takes the freed place.
    items_[slot] = std::move(items_[last]);
    for (uint32_t& place : order_) {
      if (place == last) {
        place = slot;
        break;
      }
    }
  }
  items_.pop_back();
}

void TVartList::SetCapacity(size_t n) {
  if (n < order_.size()) n = order_.size();
  items_.reserve(n);
  order_.reserve(n);
  capacity_ = n;
}

}  // namespace vt::script
