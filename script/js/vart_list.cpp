#include "script/js/vart_list.h"

#include <algorithm>
#include <utility>

namespace vt::script {

namespace {

// Ordinal comparison of two names. Names are short ("12345", "length"): a
// loop over their bytes beats a call to memcmp, which the sanitizer build
// also checks on every call.
int CompareNames(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  if (common > 16) {
    const int cmp = a.compare(0, common, b.substr(0, common));
    if (cmp != 0) return cmp;
  } else {
    for (size_t i = 0; i < common; ++i) {
      const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool TVartList::Find(std::string_view name, size_t& index) const {
  const size_t count = Count();
  size_t low = 0, high = count;
  // The gap stands where the last insertion was, and the next name looked
  // up is often its neighbour (an array filled in index order): the names
  // on either side of it narrow the search before it starts.
  if (!order_.empty() && gapAt_ > 0) {
    const int cmp = CompareNames(items_[order_[gapAt_ - 1]].Name, name);
    if (cmp == 0) {
      index = gapAt_ - 1;
      return true;
    }
    if (cmp < 0) {
      low = gapAt_;
    } else {
      high = gapAt_ - 1;
    }
  }
  if (!order_.empty() && low == gapAt_ && gapAt_ < count) {
    const int cmp = CompareNames(items_[order_[gapAt_ + gap_]].Name, name);
    if (cmp == 0) {
      index = gapAt_;
      return true;
    }
    if (cmp > 0)
      high = gapAt_;
    else
      low = gapAt_ + 1;
  }
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    // Bytes compare as unsigned chars: ordinal order.
    int cmp = CompareNames(Item(mid).Name, name);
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

void TVartList::MoveGap(size_t index) {
  if (index < gapAt_) {
    // The places from index up to the gap go behind it.
    std::copy_backward(order_.begin() + static_cast<std::ptrdiff_t>(index),
                       order_.begin() + static_cast<std::ptrdiff_t>(gapAt_),
                       order_.begin() + static_cast<std::ptrdiff_t>(gapAt_ + gap_));
  } else if (index > gapAt_) {
    // The places behind the gap up to index come before it.
    std::copy(order_.begin() + static_cast<std::ptrdiff_t>(gapAt_ + gap_),
              order_.begin() + static_cast<std::ptrdiff_t>(index + gap_),
              order_.begin() + static_cast<std::ptrdiff_t>(gapAt_));
  }
  gapAt_ = index;
}

void TVartList::Insert(size_t index, std::string name, const TVart& value, uint8_t attributes) {
  const size_t count = Count();
  if (count == capacity_) {
    // Small lists grow by 4, middle ones by 16, large ones by a quarter.
    // The arrays themselves grow by doubling: growing by a quarter would
    // copy a long list into fresh memory again and again.
    capacity_ += capacity_ <= 8 ? 4 : capacity_ <= 64 ? 16 : capacity_ / 4;
  }
  // Most lists hold a few entries: room for four at once, not one, then
  // two, then four.
  if (items_.empty()) items_.reserve(4);
  if (order_.empty()) {
    if (count < kSmallList) {
      items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), TVartItem{std::move(name), value, attributes});
      return;
    }
    // Grown beyond a small list: the items stay where they are, in name
    // order, and get their places.
    order_.reserve(2 * count);
    order_.resize(count);
    for (size_t i = 0; i < count; ++i) order_[i] = static_cast<uint32_t>(i);
    gapAt_ = count;
    gap_ = 0;
  }
  items_.push_back(TVartItem{std::move(name), value, attributes});
  if (gap_ == 0) {
    // Full: a new gap as large as the places, at the end for now.
    gapAt_ = count;
    gap_ = std::max<size_t>(count, 4);
    order_.resize(count + gap_);
  }
  MoveGap(index);
  order_[gapAt_++] = static_cast<uint32_t>(items_.size() - 1);
  --gap_;
}

void TVartList::Remove(size_t index) {
  if (order_.empty()) {
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return;
  }
  MoveGap(index + 1);
  const uint32_t slot = order_[--gapAt_];
  ++gap_;
  const auto last = static_cast<uint32_t>(items_.size() - 1);
  if (slot != last) {
    // The last added item takes the freed place.
    items_[slot] = std::move(items_[last]);
    for (size_t i = 0; i < Count(); ++i) {
      uint32_t& place = order_[Place(i)];
      if (place == last) {
        place = slot;
        break;
      }
    }
  }
  items_.pop_back();
}

void TVartList::SetCapacity(size_t n) {
  if (n < Count()) n = Count();
  items_.reserve(n);
  capacity_ = n;
}

}  // namespace vt::script
