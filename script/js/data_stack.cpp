/*
 * Takes values off the interpreter's stack or copies the top one, checking for emptiness first
 * because back() and pop_back() on an empty vector are undefined.
 */
#include "script/js/data_stack.h"

#include <utility>

#include "script/js/errors.h"

namespace vt::script {

void TDataStack::Pop(TVart& value) {
  if (items_.empty()) throw EDataStackEmpty();
  value = std::move(items_.back());
  items_.pop_back();
}

void TDataStack::Drop() {
  if (items_.empty()) throw EDataStackEmpty();
  items_.pop_back();
}

void TDataStack::Peek(TVart& value) const {
  if (items_.empty()) throw EDataStackEmpty();
  value = items_.back();
}

}  // namespace vt::script
