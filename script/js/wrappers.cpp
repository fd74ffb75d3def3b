/*
 * Builds the objects that wrap a string, boolean or number, and the Image object, each passing its
 * prototype to the base and setting its class name.
 */
#include "script/js/wrappers.h"

#include <utility>

namespace vt::script {

JSString::JSString(JSGlobal* global, TText text, TJSObject* prototype)
    : TJSObject(global, prototype), Value(std::move(text)) {
  ClassName = "String";
  // The length comes from Value because text was already moved from.
  AddBuiltIn("length", TVart::Number(static_cast<double>(Value.size())), atReadOnly | atDontEnum | atDontDelete);
}

JSBoolean::JSBoolean(JSGlobal* global, bool value, TJSObject* prototype) : TJSObject(global, prototype), Value(value) {
  ClassName = "Boolean";
}

JSNumber::JSNumber(JSGlobal* global, double value, TJSObject* prototype) : TJSObject(global, prototype), Value(value) {
  ClassName = "Number";
}

JSImage::JSImage(JSGlobal* global, TJSObject* prototype) : TJSObject(global, prototype) {
  ClassName = "Image";
}

}  // namespace vt::script
