/*
 * Creates and runs functions written in script. A call first swaps the scope chain for the
 * function's closure, if it has one; CallScriptFunction then pushes an activation object, binds
 * arguments, inner functions and variables to it, and steps through the bytecode. Guards on the
 * C++ stack put the interpreter's shared state back on return or exception, so the order in which
 * they are declared is part of the logic. The Function constructor compiles text into the same
 * kind of function and keeps the results for reuse.
 */
#include "script/js/user_function.h"

#include <cmath>
#include <utility>

#include "script/js/compiler.h"
#include "script/js/conversions.h"
#include "script/js/errors.h"
#include "script/js/host.h"
#include "script/js/interpreter.h"
#include "script/js/numbers.h"
#include "script/js/operators.h"

namespace vt::script {
namespace {

// Puts the interpreter's scope chain back however the call ends.
class TScopeSwap {
 public:
  TScopeSwap(TStackSymbolTable& scopes, const std::vector<TJSObject*>& closure)
      : scopes_(scopes), saved_(scopes.AboveGlobal()) {
    // saved_ was copied in the initialiser list, before this drops the entries. With a chain of
    // global, A and a closure of B, the body sees global, B, and the destructor restores global,
    // A.
    scopes_.PopToGlobal();
    for (TJSObject* scope : closure) scopes_.Push(scope);
  }
  ~TScopeSwap() {
    scopes_.PopToGlobal();
    for (TJSObject* scope : saved_) scopes_.Push(scope);
  }
  TScopeSwap(const TScopeSwap&) = delete;
  TScopeSwap& operator=(const TScopeSwap&) = delete;

 private:
  TStackSymbolTable& scopes_;
  std::vector<TJSObject*> saved_;
};

// What a script call changes in its interpreter, restored when it ends.
class TCallState {
 public:
  // Must be created after EnterCall and after the activation is pushed, since the destructor
  // undoes both. scopeCount_ includes the activation: with global and activation it is 2, so the
  // destructor pops down to 2 and then once more. The PC is saved because a recursive call runs
  // the same TByteCod and would otherwise lose the outer call's position.
  TCallState(TInterpret& interpreter, TByteCod& code)
      : in_(interpreter),
        code_(code),
        completion_(interpreter.Completion),
        delta_(interpreter.Delta),
        pc_(code.PC),
        stackDepth_(interpreter.Stack.Count()),
        scopeCount_(interpreter.Scopes.Count()) {}
  ~TCallState() {
    // A body that ended early leaves its operands behind; the caller's must
    // be on top again.
    while (in_.Stack.Count() > stackDepth_) in_.Stack.Drop();
    while (in_.Scopes.Count() > scopeCount_) in_.Scopes.Pop();
    in_.Scopes.Pop();  // the activation object
    in_.Completion = completion_;
    in_.Delta = delta_;
    code_.PC = pc_;
    in_.LeaveCall();
  }
  TCallState(const TCallState&) = delete;
  TCallState& operator=(const TCallState&) = delete;

 private:
  TInterpret& in_;
  TByteCod& code_;
  rcompletion completion_;
  int16_t delta_;
  int pc_;
  size_t stackDepth_;
  size_t scopeCount_;
};

}  // namespace

JSUserFunc::JSUserFunc(JSGlobal* global, TCallRoutine callRoutine, std::shared_ptr<TByteCod> code, int paramCount,
                       std::string name)
    : JSConstr(global, paramCount, paramCount, std::move(name)), Code(std::move(code)), CallRoutine(callRoutine) {
  // Each function gets its own prototype object, linked back through "constructor", for the
  // objects that Construct will make.
  auto* prototype = NewObject<TJSObject>(global->Wall(), global, global->ObjectPrototype);
  prototype->Put("constructor", TVart::Object(this), atDontEnum);
  Put("prototype", TVart::Object(prototype), atDontDelete);
}

void JSUserFunc::Call(TJSObject* thisObject, TArgs& args, TVart& result) {
  // Without a closure the body runs on whatever scope chain the caller has.
  if (!Closure) {
    JSFunc::Call(thisObject, args, result);
    return;
  }
  TScopeSwap swap(InterpreterOf(*Global).Scopes, *Closure);
  JSFunc::Call(thisObject, args, result);
}

void JSUserFunc::Execute(TArgs& args, TVart& result) {
  CallRoutine(*Global, *this, args, result);
}

void JSUserFunc::Construct(TArgs& args, TVart& result) {
  // Read at every construction, so a prototype replaced by the script applies to objects made
  // afterwards. A value that is not an object falls back to ObjectPrototype.
  TVart prototype;
  Get("prototype", prototype);
  TJSObject* base = prototype.Kind == vkObject ? prototype.Obj : Global->ObjectPrototype;
  auto* object = NewObject<TJSObject>(Global->Wall(), Global, base);
  TVart returned;
  Call(object, args, returned);
  // An object returned by the body replaces the new one; any other value is ignored.
  result = returned.Kind == vkObject ? returned : TVart::Object(object);
}

TArguments::TArguments(JSGlobal* global, JSUserFunc* callee, JSActivate* activation, int count)
    : TJSObject(global, global->ObjectPrototype), Callee(callee), Activation(activation), Count(count) {
  ClassName = "Arguments";
}

// Maps an index to the parameter it aliases, so that arguments[0] and the first parameter share
// one value in the activation. The limit is the number of declared parameters, not Count: for f(a,
// b) called with one argument, index 1 still means b. Null sends Get and Put to the object's own
// properties.
const std::string* TArguments::Parameter(const std::string& name) const {
  uint32_t index = 0;
  if (!IsArrayIndex(name, index) || index >= Callee->Code->Params.size()) return nullptr;
  return &Callee->Code->Params[index];
}

void TArguments::Get(const std::string& name, TVart& result) {
  if (const std::string* parameter = Parameter(name)) {
    Activation->Get(*parameter, result);
  } else {
    TJSObject::Get(name, result);
  }
}

void TArguments::Put(const std::string& name, const TVart& value, uint8_t attributes) {
  if (const std::string* parameter = Parameter(name)) {
    Activation->Put(*parameter, value, attributes);
  } else {
    TJSObject::Put(name, value, attributes);
  }
}

JSFuncConstr::JSFuncConstr(JSGlobal* global) : JSConstr(global, 0, 1, "Function") {
  ProtoObject = global->FunctionPrototype;
  AddBuiltIn("prototype", TVart::Object(global->FunctionPrototype), atReadOnly | atDontEnum | atDontDelete);
  global->FunctionPrototype->AddBuiltIn("constructor", TVart::Object(this), atDontEnum);
}

// Arguments count from 1 and the last is the body: "a", "b", "return a" become the text
// (a,b){return a}, and no arguments give (){}. That text is the key for reuse, so passing "a,b" as
// one parameter string finds the same entry.
void JSFuncConstr::Construct(TArgs& args, TVart& result) {
  const size_t count = ArgCount(args);
  std::string parameters;
  std::string body;
  if (count >= 1) {
    for (size_t i = 1; i < count; ++i) {
      if (i > 1) parameters += ",";
      parameters += ToString(Arg(args, i));
    }
    body = ToString(Arg(args, count));
  }
  TInterpret& interpreter = InterpreterOf(*Global);
  const size_t bytes = parameters.size() + body.size();
  interpreter.ChargeSource(bytes);
  std::string text = "(" + parameters + "){" + body + "}";
  if (const auto found = compiled_.find(text); found != compiled_.end()) {
    // A reused text is charged the same bytes and instructions as when it was compiled, so
    // repeating it is no cheaper on the meter. The result is a new function object that shares
    // only the code.
    interpreter.ChargeCode(bytes, found->second.Instructions);
    const JSUserFunc& model = *found->second.Function;
    result = TVart::Object(NewObject<JSUserFunc>(Global->Wall(), Global, model.CallRoutine, model.Code,
                                                 static_cast<int>(model.Code->Params.size()), model.Name));
    return;
  }
  TVart function;
  const size_t written = interpreter.Compiler->Written;
  {
    TCompiling compiling(interpreter);
    if (!interpreter.Compiler->CompileFunction(true, function, text)) throw EjsSyntaxError("JSFuncConstr");
  }
  // Written is a running total, so the difference is what this function added.
  const size_t instructions = interpreter.Compiler->Written - written;
  interpreter.ChargeCode(bytes, instructions);
  // Once the table is full, new texts still compile but are not kept; nothing is evicted.
  if (compiled_.size() < kMaxKeptTexts) {
    compiled_.emplace(std::move(text), TCompiled{static_cast<JSUserFunc*>(function.Obj), instructions});
  }
  result = function;
}

void CallScriptFunction(JSGlobal& global, JSUserFunc& function, TArgs& args, TVart& result) {
  TInterpret& in = InterpreterOf(global);
  TByteCod& code = *function.Code;
  if (in.Trace) in.List(code);

  in.EnterCall("CallScriptFunction");
  auto* activation = NewObject<JSActivate>(in.Objects, &global, global.ObjectPrototype);
  in.Scopes.Push(activation);
  // Frees the activation and arguments objects once the state guard below
  // has taken them off the scope chain, unless something may still reach
  // them. A loop calling a function then keeps no more of its calls than
  // the closures they made.
  struct TRelease {
    TWall& wall;
    JSActivate* activation;
    TJSObject* arguments = nullptr;
    ~TRelease() {
      // Both objects stay or go together, because the arguments object reads parameters through
      // the activation.
      if (activation->Kept) return;
      wall.Release(arguments);
      wall.Release(activation);
    }
  } release{in.Objects, activation};
  // From here on the state guard pops the activation object again.
  TCallState state(in, code);

  // Slot 0 carries the argument count. A value that is not a number, is NaN or is not positive
  // counts as none.
  const double given = Arg(args, 0).Kind == vkNumber ? std::round(Arg(args, 0).Num) : 0;
  const int count = given > 0 ? static_cast<int>(given) : 0;
  auto* arguments = NewObject<TArguments>(in.Objects, &global, &function, activation, count);
  release.arguments = arguments;
  arguments->Put("callee", TVart::Object(&function), atDontEnum);
  arguments->Put("length", TVart::Number(count), atDontEnum);
  const int params = static_cast<int>(code.Params.size());
  // Only arguments beyond the declared parameters are stored here, under names counted from 0: one
  // parameter and three arguments give "1" and "2". Lower indices would be redirected to the
  // activation.
  for (int position = params + 1; position <= count; ++position) {
    arguments->Put(std::to_string(position - 1), Arg(args, static_cast<size_t>(position)), atDontEnum);
  }
  activation->Put("arguments", TVart::Object(arguments), atDontDelete);
  // Missing arguments are still bound, as undefined, so the check for variables below finds every
  // parameter already present.
  for (int i = 0; i < params; ++i) {
    const TVart value = i < count ? Arg(args, static_cast<size_t>(i) + 1) : TVart::Undefined();
    PutValue(global, TVart::Reference(activation, code.Params[static_cast<size_t>(i)]), value);
  }
  // Bound after the parameters, so an inner function replaces a parameter of the same name.
  for (const Riv& declared : code.Functions) {
    PutValue(global, TVart::Reference(activation, declared.Name), declared.Value);
  }
  for (const std::string& name : code.Vars) {
    size_t index = 0;
    // A variable that shares its name with a parameter, an inner function or "arguments" keeps the
    // value already bound.
    if (activation->FindOwn(name, index) == 0) PutValue(global, TVart::Reference(activation, name), TVart::Undefined());
  }

  in.Completion.Abrupt = false;
  // The code object is shared between calls, so it is rewound here; the guard has already saved
  // the outer position.
  code.Reset();
  result = TVart::Undefined();
  in.Delta = 0;
  // Steps belongs to the interpreter, so nested calls draw on one limit. Reaching it ends this
  // loop without throwing, and result stays undefined, as it does when the code runs out.
  while (in.Steps < in.StepLimit && !in.Completion.Abrupt && code.Next(in.Delta) != -1) {
    ++in.Steps;  // counted before the instruction, unlike the top-level loop
    in.Delta = 1;
    if (code.OpCode() == oc_return) {
      TVart value;
      in.Stack.Pop(value);
      // The operand may be a reference to a local, so it is resolved here, before the guards take
      // away the activation.
      result = GetValue(value);
      break;
    }
    in.Step(code);
  }
}

}  // namespace vt::script
