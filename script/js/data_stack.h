// The interpreter's value stack.
#pragma once

#include <vector>

#include "script/js/value.h"

namespace vt::script {

// Holds copies of values. `Pop`, `Drop` and `Peek` on an empty stack raise
// `EDataStackEmpty`.
class TDataStack {
 public:
  void Push(const TVart& value) { items_.push_back(value); }
  void Pop(TVart& value);
  void Drop();
  void Peek(TVart& value) const;
  // The top value itself, or null on an empty stack; valid until the stack changes.
  const TVart* Top() const { return items_.empty() ? nullptr : &items_.back(); }
  void Clear() { items_.clear(); }
  size_t Count() const { return items_.size(); }

 private:
  std::vector<TVart> items_;
};

}  // namespace vt::script
