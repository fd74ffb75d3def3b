// Functions written in script: the function object with its compiled body and
// captured scopes, the arguments object of a call, and the Function
// constructor that compiles a function from strings at run time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/js/byte_code.h"
#include "script/js/object.h"

namespace vt::script {

class JSUserFunc;

// Runs a script function's body; the interpreter gives the compiler this
// routine for every function object it makes.
using TCallRoutine = void (*)(JSGlobal& global, JSUserFunc& function, TArgs& args, TVart& result);

class JSUserFunc : public JSConstr {
 public:
  // "length" and ArgSlots are both `paramCount`; "prototype" is a fresh plain
  // object whose "constructor" is this function.
  JSUserFunc(JSGlobal* global, TCallRoutine callRoutine, std::shared_ptr<TByteCod> code, int paramCount,
             std::string name);

  // With a closure, runs with the interpreter's scope chain replaced by the
  // captured scopes (restored afterwards, also when the body raises); without
  // one, below whatever scopes the caller has.
  void Call(TJSObject* thisObject, TArgs& args, TVart& result) override;
  void Execute(TArgs& args, TVart& result) override;
  // A new object whose prototype is "prototype" when that is an object (else
  // Object.prototype); the call's result when it is an object, else the new
  // object.
  void Construct(TArgs& args, TVart& result) override;
  bool IsNative() const override { return false; }

  // Shared by the functions the Function constructor made from one text.
  std::shared_ptr<TByteCod> Code;
  TCallRoutine CallRoutine;
  // Scopes captured by the latest evaluation of the function expression;
  // unset for declarations and Function-made functions.
  std::optional<std::vector<TJSObject*>> Closure;
};

// The arguments object of one call. Indexes below the number of formal
// parameters are the parameters themselves (the variables in the activation
// object); everything else is an ordinary own property.
class TArguments : public TJSObject {
 public:
  TArguments(JSGlobal* global, JSUserFunc* callee, JSActivate* activation, int count);
  void Get(const std::string& name, TVart& result) override;
  void Put(const std::string& name, const TVart& value, uint8_t attributes) override;

  JSUserFunc* Callee;
  JSActivate* Activation;
  int Count;

 private:
  // The parameter an index names, or null.
  const std::string* Parameter(const std::string& name) const;
};

// The global Function: a call does what construction does, compiling
// "(" + parameters + "){" + body + "}". EjsSyntaxError "JSFuncConstr" when
// that does not compile.
//
// A text compiled before is not compiled again: the new function shares the
// code of the first function made from it (each is a function of its own,
// with its own prototype), and is charged as a compile is. A page making a
// function from the same text in a loop so costs a function object a round.
class JSFuncConstr : public JSConstr {
 public:
  // Texts kept at most; later ones are compiled every time.
  static constexpr size_t kMaxKeptTexts = 1024;

  explicit JSFuncConstr(JSGlobal* global);
  void Execute(TArgs& args, TVart& result) override { Construct(args, result); }
  void Construct(TArgs& args, TVart& result) override;

 private:
  struct TCompiled {
    JSUserFunc* Function;
    size_t Instructions;  // what the compile wrote, function bodies included
  };
  std::unordered_map<std::string, TCompiled> compiled_;
};

// The call routine: activation object, arguments object and parameters, the
// body's declarations, then the body's own run loop under the interpreter's
// step limit. A script error ends the function with undefined and is dropped;
// the caller goes on. Raises EjsRangeError "CallScriptFunction" when script
// calls are already nested as deep as the interpreter allows.
void CallScriptFunction(JSGlobal& global, JSUserFunc& function, TArgs& args, TVart& result);

}  // namespace vt::script
