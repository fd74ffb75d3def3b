// The script engine's tagged value and the number constants.
//
// A `TVart` is copied by value. Strings are 8-bit texts; a value never owns the
// object it points to (objects belong to the interpreter's `TWall`).
#pragma once

#include <cstdint>
#include <string>

namespace vt::script {

class TJSObject;

enum TVartKind : uint8_t {
  vkUndefined = 0,
  vkNull = 1,
  vkBoolean = 2,
  vkString = 3,
  vkNumber = 4,
  vkObject = 5,
  vkReference = 6,  // base object in `Obj` (none when unresolved), property name in `Str`
};

struct TVart {
  TVartKind Kind = vkUndefined;
  std::string Str;
  bool Bool = false;
  double Num = 0;
  TJSObject* Obj = nullptr;

  static TVart Undefined() { return TVart(); }
  static TVart Null();
  static TVart Boolean(bool value);
  static TVart String(std::string text);
  static TVart Number(double value);
  static TVart Object(TJSObject* object);
  // A reference; `base` null makes an unresolved reference.
  static TVart Reference(TJSObject* base, std::string name);

  bool IsPrimitive() const { return Kind < vkObject; }
};

// The four number constants: NaN is the double with bits 0x7FFFFFFFFFFFFFFF.
extern const double kNaN;
extern const double kInfinity;
extern const double kNegInfinity;
extern const double kNegativeZero;

bool IsNaN(double number);
// True only for the double with bits 0x8000000000000000.
bool IsNegativeZero(double number);

}  // namespace vt::script
