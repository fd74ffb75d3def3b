// A fresh interpreter's global environment: the shared prototypes, the global
// functions, Math, and the constructors Object, Array, String, Boolean,
// Number, Image and Error with its six kinds. There is no Date.
#pragma once

#include <array>
#include <string>

#include "script/js/errors.h"
#include "script/js/object.h"

namespace vt::script {

// The body of a built-in function: `self` is the function object, its this
// object is `self.Global->ThisObject`.
using TNativeBody = void (*)(JSFunc& self, TArgs& args, TVart& result);

// A built-in function whose body is a routine. A function without a body
// yields undefined.
class JSBuiltIn : public JSFunc {
 public:
  JSBuiltIn(JSGlobal* global, int argSlots, int length, std::string name, TNativeBody body);
  void Execute(TArgs& args, TVart& result) override;
  TNativeBody Body;
};

// One row of a table of built-in functions.
struct TBuiltInRow {
  const char* Name;
  int Slots;
  int Length;
  TNativeBody Body;
};

// An Error object of any kind; class name "Error".
class JSError : public TJSObject {
 public:
  JSError(JSGlobal* global, TJSObject* prototype, TErrorKind kind);
  TErrorKind Kind;
};

// The Error constructor of one kind. Call and construct both make an error
// object whose "message" (written with Put, so a non-empty one is reported)
// is the first argument as text, or "" when it is undefined.
class JSErrorConstr : public JSConstr {
 public:
  JSErrorConstr(JSGlobal* global, TErrorKind kind);
  void Execute(TArgs& args, TVart& result) override;
  void Construct(TArgs& args, TVart& result) override;
  TErrorKind Kind;
};

struct TEnvironment {
  JSGlobal* Global = nullptr;
  // Indexed by TErrorKind; the interpreter makes Error objects from engine
  // exceptions with them.
  std::array<JSErrorConstr*, 7> ErrorConstructors{};
};

// Builds the whole environment in `wall`, in the order the objects depend on
// each other: global, Function.prototype, Object.prototype, the global
// functions and constructors, the window objects, the error constructors.
TEnvironment BuildEnvironment(TWall& wall, TInterpreterLink* interpreter);

}  // namespace vt::script
