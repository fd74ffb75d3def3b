// The sorted property list of a script object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/js/value.h"

namespace vt::script {

// Property attribute bits.
enum : uint8_t {
  atReadOnly = 1,    // Put leaves the value unchanged
  atDontEnum = 2,    // not enumerated
  atDontDelete = 4,  // Delete refuses it
  atDeleted = 8,     // an entry of Properties that hides the built-in of its name
};

struct TVartItem {
  std::string Name;
  TVart Value;
  uint8_t Attributes = 0;
};

// Items kept sorted by name in ordinal byte order (a proper prefix first).
// `Add` does not check for an existing entry of the name: callers search first.
class TVartList {
 public:
  // Found flag; `index` is the entry, or where the name would be inserted.
  bool Find(std::string_view name, size_t& index) const;
  // Inserts in order and returns the entry's index.
  size_t Add(std::string name, const TVart& value, uint8_t attributes);
  // Inserts at `index`, where Find said the name (not in the list) belongs.
  void Insert(size_t index, std::string name, const TVart& value, uint8_t attributes);
  void Remove(size_t index);
  void SetCapacity(size_t n);

  size_t Count() const { return items_.size(); }
  size_t Capacity() const { return capacity_; }
  TVartItem& Item(size_t index) { return order_.empty() ? items_[index] : items_[order_[Place(index)]]; }
  const TVartItem& Item(size_t index) const { return order_.empty() ? items_[index] : items_[order_[Place(index)]]; }

 private:
  // Lists of up to this many entries keep their items in name order
  // themselves and have no places (most objects: an activation, a call's
  // arguments, a wrapper): one allocation instead of two, and an insertion
  // moves a few items.
  static constexpr size_t kSmallList = 8;

  // Where in order_ the entry of name-order position `index` stands.
  size_t Place(size_t index) const { return index < gapAt_ ? index : index + gap_; }
  // Moves the gap so that it begins at position `index`.
  void MoveGap(size_t index);

  // Beyond kSmallList entries: the items where they were added, and their
  // places in name order: an insertion moves four bytes a place and not the
  // items. The places have
  // a gap (gap_ unused entries at gapAt_) where the last insertion or
  // removal was, so that the next one near it moves only the places in
  // between: an array filled in index order ("10" sorts before "2") inserts
  // each name right after the one before, and moves almost nothing.
  std::vector<TVartItem> items_;
  std::vector<uint32_t> order_;
  size_t gapAt_ = 0;
  size_t gap_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vt::script
