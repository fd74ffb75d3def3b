// Arrays and the document's collections.
#pragma once

#include "script/js/object.h"

namespace vt::script {

// Elements are ordinary properties named by the decimal text of their index;
// "length" (attributes 6) follows the highest index written, and writing a
// smaller "length" deletes the elements beyond it.
class JSArray : public TJSObject {
 public:
  JSArray(JSGlobal* global, TJSObject* prototype);
  // Ignores `attributes`. Raises EjsRangeError "PutArray" for a length that is
  // not a whole number from 0 to 4294967295.
  void Put(const std::string& name, const TVart& value, uint8_t attributes) override;
};

// A document collection: an array (prototype Array.prototype) that answers
// every name it does not hold with its one `AnyItem`.
class JSCollection : public TJSObject {
 public:
  explicit JSCollection(JSGlobal* global);
  void Get(const std::string& name, TVart& result) override;
  void Put(const std::string& name, const TVart& value, uint8_t attributes) override;

  TJSObject* AnyItem;
};

// The array write rules shared by arrays and collections.
void PutArrayProperty(TJSObject& array, const std::string& name, const TVart& value);

// What Put does for the element `name` of an array made by the caller and
// filled in index order, without Put's checks and its length update: nothing
// along such an array's prototype chain holds an element read-only (a
// script's properties are writable, built-ins are named), and the caller
// writes the length once the array is full. Reports and charges as Put.
void AppendArrayElement(TJSObject& array, const std::string& name, const TVart& value);

}  // namespace vt::script
