/*
 * Resolves names against a stack of borrowed objects, and shrinks that stack without dropping its
 * first entry, the global object.
 */
#include "script/js/scope_chain.h"

#include "script/js/object.h"

namespace vt::script {

void TStackSymbolTable::Pop() {
  if (entries_.size() > 1) entries_.pop_back();
}

void TStackSymbolTable::PopToGlobal() {
  if (entries_.size() > 1) entries_.resize(1);
}

bool TStackSymbolTable::Lookup(const TText& name, TVart& ref) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if ((*it)->HasProperty(name)) {
      // The reference names the chain entry, even when the property is inherited from its
      // prototype.
      ref = TVart::Reference(*it, name);
      return true;
    }
  }
  return false;
}

std::vector<TJSObject*> TStackSymbolTable::AboveGlobal() const {
  if (entries_.size() <= 1) return {};
  return std::vector<TJSObject*>(entries_.begin() + 1, entries_.end());
}

}  // namespace vt::script
