// Conversions between value kinds. Those that meet an object may run script
// methods ("toString", "valueOf") and so may raise whatever those raise.
#pragma once

#include <cstdint>
#include <string>

#include "script/js/value.h"

namespace vt::script {

class JSGlobal;
class JSFunc;

// No hint behaves as the number hint: "valueOf" before "toString".
enum TPrimitiveHint : uint8_t { phNone = 0, phString = 3, phNumber = 4 };

// Objects go through DefaultValue; every other kind is copied.
TVart ToPrimitive(const TVart& value, TPrimitiveHint hint);
// Calls "toString"/"valueOf" (in hint order) and takes the first primitive
// result; raises EjsTypeError "ToObject" when neither gives one.
TVart DefaultValue(TJSObject& object, TPrimitiveHint hint);

bool ToBoolean(const TVart& value);
double ToNumber(const TVart& value);
int64_t ToInteger(const TVart& value);
int32_t ToInt32(const TVart& value);
uint32_t ToUint32(const TVart& value);
uint16_t ToUint16(const TVart& value);
std::string ToString(const TVart& value);
// ToString as a shared text: a string value's own text is not copied.
TText ToText(const TVart& value);

// Objects unchanged; booleans, strings and numbers wrapped by their
// constructor; undefined and null give the global object.
TJSObject* ToObject(JSGlobal& global, const TVart& value);

// The instanceof test: whether the function's "prototype" (which must be an
// object, else EjsTypeError "ToObject") is on the value's prototype chain.
bool HasInstance(JSFunc& function, const TVart& value);

// The function object a value holds, or null.
JSFunc* AsFunction(const TVart& value);

}  // namespace vt::script
