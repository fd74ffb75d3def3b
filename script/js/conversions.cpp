/*
 * Converts script values from one kind to another, mostly by a switch on Kind. An object is first
 * reduced to a primitive by ToPrimitive and DefaultValue, which call its script methods, and the
 * result then goes through the same conversion once more. The integer conversions all narrow what
 * ToNumber gives. ToObject works in the other direction, running the wrapper constructors held by
 * the global object.
 */
#include "script/js/conversions.h"

#include <cmath>

#include "script/js/errors.h"
#include "script/js/host.h"
#include "script/js/numbers.h"
#include "script/js/object.h"

namespace vt::script {

JSFunc* AsFunction(const TVart& value) {
  return value.Kind == vkObject ? dynamic_cast<JSFunc*>(value.Obj) : nullptr;
}

TVart DefaultValue(TJSObject& object, TPrimitiveHint hint) {
  static const char* const kStringOrder[] = {"toString", "valueOf"};
  static const char* const kNumberOrder[] = {"valueOf", "toString"};
  const char* const* order = hint == phString ? kStringOrder : kNumberOrder;
  for (int i = 0; i < 2; ++i) {
    TVart method;
    object.Get(order[i], method);
    // A property that is missing or not callable is passed over without an error, and the other
    // name gets its turn.
    if (JSFunc* function = AsFunction(method)) {
      TVart result;
      CallFunction(*function, &object, MakeArgs({}), result);
      // An object result is dropped. With the number hint, a valueOf that returns its own object
      // therefore leads on to toString.
      if (result.IsPrimitive()) return result;
    }
  }
  throw EjsTypeError("ToObject");
}

TVart ToPrimitive(const TVart& value, TPrimitiveHint hint) {
  if (value.Kind == vkObject && value.Obj) return DefaultValue(*value.Obj, hint);
  return value;
}

bool ToBoolean(const TVart& value) {
  switch (value.Kind) {
    case vkBoolean:
      return value.Bool;
    case vkString:
      return !value.Str.empty();
    case vkNumber:
      // NaN needs its own test because NaN != 0 is true in C++.
      return value.Num != 0 && !std::isnan(value.Num);
    case vkObject:
      return true;
    default:
      return false;
  }
}

double ToNumber(const TVart& value) {
  switch (value.Kind) {
    case vkUndefined:
      return kNaN;
    case vkBoolean:
      return value.Bool ? 1 : 0;
    case vkString:
      return StringToNumber(value.Str.Get());
    case vkNumber:
      return value.Num;
    case vkObject:
      // The recursion is one level deep, since DefaultValue returns primitives only.
      return ToNumber(ToPrimitive(value, phNumber));
    default:  // null, reference
      return 0;
  }
}

int64_t ToInteger(const TVart& value) {
  return NumberToInteger(ToNumber(value));
}
int32_t ToInt32(const TVart& value) {
  return NumberToInt32(ToNumber(value));
}
uint32_t ToUint32(const TVart& value) {
  return NumberToUint32(ToNumber(value));
}
uint16_t ToUint16(const TVart& value) {
  return NumberToUint16(ToNumber(value));
}

std::string ToString(const TVart& value) {
  switch (value.Kind) {
    case vkUndefined:
      return "undefined";
    case vkBoolean:
      return value.Bool ? "true" : "false";
    case vkString:
      return value.Str;
    case vkNumber:
      return NumberToString(value.Num);
    case vkObject:
      return ToString(ToPrimitive(value, phString));
    default:  // null, reference
      return "null";
  }
}

TText ToText(const TVart& value) {
  if (value.Kind == vkString) return value.Str;
  if (value.Kind == vkObject && value.Obj) {
    // A String wrapper's text through its toString, as ToString takes it,
    // without a copy when the result is a string.
    TVart primitive = ToPrimitive(value, phString);
    if (primitive.Kind == vkString) return primitive.Str;
    return ToString(primitive);
  }
  return ToString(value);
}

TJSObject* ToObject(JSGlobal& global, const TVart& value) {
  JSConstr* wrapper = nullptr;
  switch (value.Kind) {
    case vkObject:
      // An object value without an object behind it stands for the global object, like undefined
      // and null below.
      return value.Obj ? value.Obj : &global;
    case vkBoolean:
      wrapper = global.BooleanConstructor;
      break;
    case vkString:
      wrapper = global.StringConstructor;
      break;
    case vkNumber:
      wrapper = global.NumberConstructor;
      break;
    default:
      return &global;
  }
  if (!wrapper) throw EjsTypeError("ToObject");
  TArgs args = MakeArgs({value});
  TVart result;
  wrapper->Construct(args, result);
  // The caller gets a plain pointer to use, so a constructor that produced no object has to end
  // here.
  if (result.Kind != vkObject || !result.Obj) throw EjsTypeError("ToObject");
  return result.Obj;
}

bool HasInstance(JSFunc& function, const TVart& value) {
  // Primitives are answered before "prototype" is read, so they give false even when the
  // function's prototype is not an object.
  if (value.Kind != vkObject || !value.Obj) return false;
  TVart prototype;
  function.Get("prototype", prototype);
  if (prototype.Kind != vkObject || !prototype.Obj) throw EjsTypeError("ToObject");
  // The walk starts one step above the value, so a function's own prototype object is not an
  // instance of it.
  for (TJSObject* p = value.Obj->Prototype; p; p = p->Prototype) {
    if (p == prototype.Obj) return true;
  }
  return false;
}

}  // namespace vt::script
