// The wrapper objects of strings, booleans and numbers, and the Image object.
// Their prototypes are given by the constructors that make them.
#pragma once

#include <string>

#include "script/js/object.h"

namespace vt::script {

// Has a built-in "length" (attributes 7), the length of its text.
class JSString : public TJSObject {
 public:
  JSString(JSGlobal* global, TText text, TJSObject* prototype);
  TText Value;
};

class JSBoolean : public TJSObject {
 public:
  JSBoolean(JSGlobal* global, bool value, TJSObject* prototype);
  bool Value;
};

class JSNumber : public TJSObject {
 public:
  JSNumber(JSGlobal* global, double value, TJSObject* prototype);
  double Value;
};

// Its "src" is written like any property, so it reaches the string sink.
class JSImage : public TJSObject {
 public:
  JSImage(JSGlobal* global, TJSObject* prototype);
};

}  // namespace vt::script
