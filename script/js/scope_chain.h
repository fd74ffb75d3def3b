// The scope chain: the objects in which names are looked up, innermost last.
#pragma once

#include <string>
#include <vector>

#include "script/js/value.h"

namespace vt::script {

class TJSObject;

// Borrows its objects (they belong to the interpreter's wall). Entry 0 is the
// global object, pushed first and never removed.
class TStackSymbolTable {
 public:
  void Push(TJSObject* object) { entries_.push_back(object); }
  // Removes the innermost entry unless only the global object is left.
  void Pop();
  void PopToGlobal();
  // From the innermost entry outwards, the first object that has the name
  // (own or inherited) gives the reference (object, name); false when none.
  bool Lookup(const TText& name, TVart& ref) const;

  TJSObject* Innermost() const { return entries_.empty() ? nullptr : entries_.back(); }
  size_t Count() const { return entries_.size(); }
  // The entries above the global object, innermost last.
  std::vector<TJSObject*> AboveGlobal() const;

 private:
  std::vector<TJSObject*> entries_;
};

}  // namespace vt::script
