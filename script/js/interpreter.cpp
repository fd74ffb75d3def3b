#include "script/js/interpreter.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <string>
#include <typeinfo>
#include <unordered_set>

#include "script/js/compiler.h"
#include "script/js/conversions.h"
#include "script/js/numbers.h"
#include "script/js/operators.h"
#include "script/js/user_function.h"
#include "script/js/work_meter.h"

namespace vt::script {
namespace {

TVart Empty() {
  TVart v;
  v.Kind = vkEmpty;
  return v;
}

bool IsEnumerable(const TVartItem& item) {
  return !(item.Attributes & (atDontEnum | atDeleted));
}

// The body of the global eval.
void EvalBody(JSFunc& self, TArgs& args, TVart& result) {
  InterpreterOf(*self.Global).Eval(Arg(args, 1), result);
}

// Replaces a built-in value of the global object.
void ReplaceGlobal(JSGlobal& global, const std::string& name, const TVart& value) {
  size_t index = 0;
  if (global.BuiltIns.Find(name, index)) global.BuiltIns.Item(index).Value = value;
}

}  // namespace

TInterpret& InterpreterOf(JSGlobal& global) {
  auto* interpreter = dynamic_cast<TInterpret*>(global.Interpreter);
  if (!interpreter) throw EjsTypeError("interpreter");
  return *interpreter;
}

TInterpret::TInterpret() : TraceOut(&std::cout) {
  TEnvironment env = BuildEnvironment(Objects, this);
  Global = env.Global;
  ErrorConstructors = env.ErrorConstructors;
  Compiler = std::make_unique<CParser>(&CallScriptFunction, Global);
  Scopes.Push(Global);
  // eval and Function need the compiler and the scope chain, which only the
  // interpreter has.
  size_t index = 0;
  if (Global->BuiltIns.Find("eval", index)) {
    if (auto* eval = dynamic_cast<JSBuiltIn*>(Global->BuiltIns.Item(index).Value.Obj)) eval->Body = &EvalBody;
  }
  ReplaceGlobal(*Global, "Function", TVart::Object(NewObject<JSFuncConstr>(Objects, Global)));
  Completion.Value = Empty();
}

TInterpret::~TInterpret() = default;

int TInterpret::Run(const std::string& text) {
  std::unique_ptr<TByteCod> code;
  {
    TCompiling compiling(*this);
    if (!Compiler->Compile(text, code)) return -1;
  }
  if (Trace) List(*code);
  Global->ThisObject = Global;
  Steps = 0;
  Completion.CalledNonFunction = false;
  CallDepth = 0;
  SourceBytes = 0;
  const bool ok = Execute(*code);
  if (ok) return Completion.CalledNonFunction ? 1 : 0;
  return Steps < StepLimit ? -2 : -3;
}

bool TInterpret::Execute(TByteCod& code) {
  TJSObject* scope = Scopes.Innermost();
  try {
    for (const Riv& function : code.Functions)
      PutValue(*Global, TVart::Reference(scope, function.Name), function.Value);
    for (const std::string& name : code.Vars) {
      size_t index = 0;
      if (scope->FindOwn(name, index) == 0) PutValue(*Global, TVart::Reference(scope, name), TVart::Undefined());
    }
  } catch (const Ejs& e) {
    Fail(e.Kind(), e.what());
    return false;
  }
  Completion.Abrupt = false;
  Completion.Value = Empty();
  code.Reset();
  Delta = 0;
  while (Steps < StepLimit && !Completion.Abrupt && code.Next(Delta) != -1) {
    Delta = 1;
    Step(code);
    // Native work or an eval inside the instruction may already have
    // brought the counter to the limit, which may be the largest int.
    if (Steps < StepLimit) ++Steps;
  }
  return !Completion.Abrupt && Steps < StepLimit;
}

void TInterpret::Step(TByteCod& code) {
  if (Trace) TraceStep(code);
  try {
    Exec(code);
  } catch (const Ejs& e) {
    Fail(e.Kind(), e.what());
  } catch (const EDataStackEmpty&) {
    // Code that pops more than it pushed is a plain Error without a message.
    // Anything else (no memory, a fault of the engine itself) is no script
    // error: it goes on to whoever runs the interpreter.
    Fail(TErrorKind::kError, "");
  }
}

void TInterpret::Fail(TErrorKind kind, const std::string& message) {
  Completion.Abrupt = true;
  try {
    TArgs args = MakeArgs({TVart::String(message)});
    TVart error;
    ErrorConstructors[static_cast<size_t>(kind)]->Construct(args, error);
    Completion.Value = error;
  } catch (const Ejs&) {
    Completion.Value = TVart::Undefined();
  }
}

void TInterpret::EnterCall(const char* what) {
  if (CallDepth >= kMaxNestedCalls) throw EjsRangeError(what);
  ++CallDepth;
}

void TInterpret::Eval(const TVart& text, TVart& result) {
  if (text.Kind != vkString) {
    result = text;
    return;
  }
  if (text.Str.empty()) {
    result = TVart::Undefined();
    return;
  }
  ChargeSource(text.Str.size());
  std::unique_ptr<TByteCod> code;
  const size_t written = Compiler->Written;
  {
    TCompiling compiling(*this);
    if (!Compiler->Compile(text.Str, code)) throw EjsSyntaxError("eval");
  }
  ChargeCode(text.Str.size(), Compiler->Written - written);
  if (Trace) List(*code);
  EnterCall("eval");
  const int16_t savedDelta = Delta;
  const bool ok = Execute(*code);
  Delta = savedDelta;
  LeaveCall();
  if (ok && Completion.Value.Kind != vkEmpty) {
    result = Completion.Value;
  } else {
    result = TVart::Undefined();  // on failure Abrupt stays set: the caller stops too
  }
}

void TInterpret::ReportString(const std::string& name, const TVart& value) {
  if (value.Kind != vkString || !OnString) return;
  ChargeText(value.Str.size());
  OnString(*this, name, value.Str);
}

bool TInterpret::QueryHost(const std::string& name, TVart& value) {
  if (!OnHostQuery) return false;
  std::string text;
  double number = 0;
  uint8_t kind = 0;
  OnHostQuery(*this, name, text, number, kind);
  if (kind == vkString) {
    value = TVart::String(std::move(text));
    return true;
  }
  if (kind == vkNumber) {
    value = TVart::Number(number);
    return true;
  }
  return false;
}

void TInterpret::ChargeSteps(uint64_t steps) {
  if (Compiling > 0) return;
  const uint64_t left = Steps < StepLimit ? static_cast<uint64_t>(StepLimit - Steps) : 0;
  if (steps < left) {
    Steps += static_cast<int>(steps);
    return;
  }
  Steps = StepLimit;
  throw EjsRangeError("steps");
}

void TInterpret::ChargeSource(size_t bytes) {
  if (bytes < kLongSourceBytes) {
    ChargeSteps(kStepsPerCompile + bytes);
    return;
  }
  const size_t cheap = SourceBytes < kCheapSourceBytes ? std::min(bytes, kCheapSourceBytes - SourceBytes) : 0;
  SourceBytes += bytes;
  ChargeSteps(kStepsPerCompile + cheap / kSourceBytesPerStep +
              static_cast<uint64_t>(bytes - cheap) * kStepsPerSourceByte);
}

void TInterpret::ChargeCode(size_t bytes, size_t instructions) {
  if (bytes < kLongSourceBytes) ChargeSteps(instructions);
}

// ---- the executor ---------------------------------------------------------

void TInterpret::Push(TVart value) {
  // A text on the stack was just built or read, and whatever takes it off
  // may examine all of it: a long text costs its bytes on top of the
  // instruction, so a loop over a text of megabytes ends after few rounds.
  if (value.Kind == vkString) ChargeText(value.Str.size());
  Stack.Push(value);
}

void TInterpret::Exec(TByteCod& code) {
  const uint8_t op = code.OpCode();
  TVart a, b;
  if (IsBinaryOperator(op)) {
    Stack.Pop(b);
    Stack.Pop(a);
    if (a.Kind == vkReference) a = GetValue(a);
    if (b.Kind == vkReference) b = GetValue(b);
    if (op == oc_plus && AppendToVariable(code, a, b)) return;
    TVart result = ApplyBinary(op, a, b);
    // A text built by "+" is a fresh copy of both operands: at the rate
    // native code pays for the texts it builds, so that a loop growing a
    // text piece by piece ("s += piece", each round copying all of s) pays
    // for the bytes it copies and not only for its instructions.
    if (result.Kind == vkString) ChargeSteps(result.Str.size() / TWorkMeter::kTextBytesPerStep);
    Push(std::move(result));
    return;
  }
  if (IsUnaryOperator(op)) {
    Stack.Pop(a);
    Push(ApplyUnary(op, GetValue(a)));
    return;
  }
  switch (op) {
    case oc_noop:
      return;
    case oc_postinc:
    case oc_preinc:
    case oc_postdec:
    case oc_predec:
      Stack.Pop(a);
      Push(ApplyIncDec(*Global, op, a));
      return;
    case oc_literal:
      Push(code.Constants.at(code.ConstIndex()));
      return;
    case oc_ident: {
      // The reference shares the constant's text: no name is copied.
      const TText& name = code.Constants.at(code.ConstIndex()).Str;
      TVart ref;
      if (!Scopes.Lookup(name, ref)) ref = TVart::Reference(nullptr, name);
      Push(ref);
      return;
    }
    case oc_setvar:
      Stack.Pop(b);
      Stack.Pop(a);
      b = GetValue(b);
      PutValue(*Global, a, b);
      Push(b);
      return;
    case oc_getval:
      Stack.Pop(a);
      Push(GetValue(a));
      return;
    case oc_drop:
      Stack.Drop();
      return;
    case oc_dup:
      Stack.Peek(a);
      Push(a);
      return;
    case oc_delete:
      Stack.Pop(a);
      Push(ApplyDelete(a));
      return;
    case oc_void:
      Stack.Pop(a);
      GetValue(a);
      Push(TVart::Undefined());
      return;
    case oc_typeof:
      Stack.Pop(a);
      Push(TVart::String(a.Kind == vkReference && !a.Obj ? "undefined" : TypeOf(GetValue(a))));
      return;
    case oc_and:
    case oc_or:
      Stack.Pop(a);
      if (ToBoolean(GetValue(a)) == (op == oc_or)) {
        Push(a);
        Delta = code.Operand();
      }
      return;
    case oc_if:
    case oc_ifnot:
      Stack.Pop(a);
      if (ToBoolean(GetValue(a)) == (op == oc_ifnot)) Delta = code.Operand();
      return;
    case oc_jmp:
      Delta = code.Operand();
      return;
    case oc_call:
      Call(code.Operand());
      return;
    case oc_new:
      New(code.Operand());
      return;
    case oc_memb:
      Stack.Pop(b);
      Stack.Pop(a);
      Push(MemberReference(*Global, a, b));
      return;
    case oc_this:
      Push(TVart::Object(Global->ThisObject ? Global->ThisObject : Global));
      return;
    case oc_func:
      Capture(code.Constants.at(code.ConstIndex()));
      return;
    case oc_pushscope:
      Stack.Pop(a);
      Scopes.Push(ToObject(*Global, GetValue(a)));
      return;
    case oc_popscope:
      Scopes.Pop();
      return;
    case oc_forin:
      ForIn();
      return;
    case oc_next:
      NextName(code.Operand());
      return;
    case oc_droplist:
      Stack.Pop(a);
      Iterator(a, "oc_droplist");
      iterators_.erase(static_cast<int>(a.Num));
      return;
    case oc_true:
    case oc_false:
      Push(TVart::Boolean(op == oc_true));
      return;
    case oc_null:
      Push(TVart::Null());
      return;
    case oc_undefined:
      Push(TVart::Undefined());
      return;
    case oc_setprop: {
      const std::string& name = code.Constants.at(code.ConstIndex()).Str;
      Stack.Pop(b);
      Stack.Peek(a);
      ToObject(*Global, GetValue(a))->Put(name, GetValue(b), 0);
      return;
    }
    case oc_setval:
      Stack.Peek(a);
      Completion.Value = GetValue(a);
      return;
  }
  // oc_return is the function run loop's; it never reaches here.
  throw EjsTypeError("unknown");
}

namespace {

// True for an object whose Put stores a value as it is, or does nothing when
// CanPut refuses: the script's plain objects, activations and the window
// (which stores every name but "location", which it never stores).
bool StoresPlainly(const TJSObject& object, const JSGlobal* global) {
  return &object == global || typeid(object) == typeid(TJSObject) || typeid(object) == typeid(JSActivate);
}

bool OpCodeAt(const TByteCod& code, int index, uint8_t op) {
  return index < code.Count && (code.Code[2 * static_cast<size_t>(index)] & 127) == op;
}

}  // namespace

// "name += piece" (oc_plus right before the oc_setvar that stores the sum)
// where the variable's text is held by nothing but the variable, the left
// operand and holds that see only its first bytes: the piece is appended to
// that buffer instead of both texts being copied into a new one, so a loop
// growing a text piece by piece no longer copies all of it every round. The
// result and the charges are those of the copy, and nobody can tell: the
// sum is stored into the variable at once (a plain writable property, so
// the store cannot be refused), and the completion value sharing the old
// text is replaced with the sum right after.
bool TInterpret::AppendToVariable(const TByteCod& code, TVart& left, const TVart& right) {
  if (left.Kind != vkString || !right.IsPrimitive() || !OpCodeAt(code, code.PC + 1, oc_setvar)) return false;
  const TVart* target = Stack.Top();
  if (!target || target->Kind != vkReference || !target->Obj || !StoresPlainly(*target->Obj, Global)) return false;
  size_t index = 0;
  if (target->Obj->FindOwn(target->Str, index) != 1 || !target->Obj->CanPut(target->Str)) return false;
  const TVart& stored = target->Obj->Properties.Item(index).Value;
  if (stored.Kind != vkString || !stored.Str.Shares(left.Str)) return false;
  long holders = 2;  // the variable and the left operand
  if (Completion.Value.Kind == vkString && Completion.Value.Str.Shares(left.Str)) {
    if (!OpCodeAt(code, code.PC + 2, oc_setval)) return false;
    ++holders;
  }
  if (OnCountPrefixHolds) holders += OnCountPrefixHolds(left.Str);
  if (left.Str.Holders() != holders) return false;
  std::string converted;
  const std::string& piece = right.Kind == vkString ? right.Str.Get() : (converted = ToString(right));
  // Charged before anything changes, as the copy and its push would be.
  const size_t size = left.Str.size() + piece.size();
  ChargeSteps(size / TWorkMeter::kTextBytesPerStep);
  ChargeText(size);
  left.Str.AppendInPlace(piece, holders);
  Stack.Push(std::move(left));
  return true;
}

void TInterpret::PopArguments(int count, TArgs& args) {
  args.assign(static_cast<size_t>(count) + 1, TVart());
  for (int i = count; i >= 1; --i) {
    TVart v;
    Stack.Pop(v);
    args[static_cast<size_t>(i)] = GetValue(v);
  }
  args[0] = TVart::Number(count);
}

void TInterpret::Call(int count) {
  TArgs args;
  PopArguments(count, args);
  TVart callee;
  Stack.Pop(callee);
  // A method's this object is its reference's base; a variable of a function
  // (found in an activation object) runs on the global object.
  TJSObject* thisObject = nullptr;
  if (callee.Kind == vkReference && callee.Obj && !dynamic_cast<JSActivate*>(callee.Obj)) thisObject = callee.Obj;
  const TVart target = GetValue(callee);
  if (JSFunc* function = AsFunction(target)) {
    TVart result;
    CallFunction(*function, thisObject, std::move(args), result);
    Push(result);
    return;
  }
  // Calling what is not a function (an undeclared name, a host property) is
  // no error: its arguments are what the page meant to hand the browser.
  Completion.CalledNonFunction = true;
  for (int i = 1; i <= count; ++i) {
    const TVart& arg = args[static_cast<size_t>(i)];
    if (arg.Kind != vkUndefined && arg.Kind != vkNull) ReportString(kHostFunctionReport, TVart::String(ToString(arg)));
  }
  Push(TVart::Undefined());
}

void TInterpret::New(int count) {
  TArgs args;
  PopArguments(count, args);
  TVart callee;
  Stack.Pop(callee);
  const TVart target = GetValue(callee);
  auto* constructor = target.Kind == vkObject ? dynamic_cast<JSConstr*>(target.Obj) : nullptr;
  if (!constructor) throw EjsTypeError("oc_new");
  if (constructor->ArgSlots > count) args.resize(static_cast<size_t>(constructor->ArgSlots) + 1);
  TVart result;
  constructor->Construct(args, result);
  Push(result);
}

void TInterpret::Capture(const TVart& function) {
  auto* user = function.Kind == vkObject ? dynamic_cast<JSUserFunc*>(function.Obj) : nullptr;
  if (user) {
    std::vector<TJSObject*> scopes = Scopes.AboveGlobal();
    // The closure keeps every activation of its chain alive.
    for (TJSObject* scope : scopes) {
      if (auto* activation = dynamic_cast<JSActivate*>(scope)) activation->Kept = true;
    }
    if (!user->Name.empty()) {
      // The function's own name, so that it can call itself.
      auto* named = NewObject<TJSObject>(Objects, Global, Global->ObjectPrototype);
      named->Put(user->Name, function, atReadOnly | atDontEnum);
      scopes.push_back(named);
    }
    user->Closure = std::move(scopes);
  }
  Push(function);
}

namespace {

// The set of the names listed so far, each name a unit.
template <typename TIterator>
void FillKnownNames(TIterator& it, TWorkMeter& meter) {
  it.Known.reserve(it.Names.size());
  for (const std::string& name : it.Names) {
    meter.Add();
    it.Known.insert(name);
  }
  it.KnownFilled = true;
}

}  // namespace

void TInterpret::ForIn() {
  TVart x;
  Stack.Pop(x);
  TForIn it;
  it.Object = ToObject(*Global, GetValue(x));
  // Every property looked at and every byte of a name copied is work of
  // this one instruction.
  TWorkMeter meter(this);
  // The own names are unique (the property list holds each once): they are
  // checked against each other only when an inherited name needs the set.
  for (size_t i = 0; i < it.Object->Properties.Count(); ++i) {
    const TVartItem& item = it.Object->Properties.Item(i);
    meter.Add();
    if (IsEnumerable(item)) {
      meter.AddText(item.Name.size());
      it.Names.push_back(item.Name);
    }
  }
  std::vector<std::string> inherited;
  for (TJSObject* p = it.Object->Prototype; p; p = p->Prototype) {
    meter.Add();
    for (size_t i = 0; i < p->Properties.Count(); ++i) {
      const TVartItem& item = p->Properties.Item(i);
      meter.Add();
      if (!IsEnumerable(item)) continue;
      if (!it.KnownFilled) FillKnownNames(it, meter);
      if (it.Known.insert(item.Name).second) {
        meter.AddText(item.Name.size());
        inherited.push_back(item.Name);
      }
    }
  }
  // Each inherited name goes to the front, so the last found comes first.
  it.Inherited = inherited.size();
  it.Names.insert(it.Names.begin(), inherited.rbegin(), inherited.rend());
  const int key = nextIterator_++;
  iterators_[key] = std::move(it);
  TVart marker;
  marker.Kind = vkIterator;
  marker.Num = key;
  Push(marker);
}

TInterpret::TForIn& TInterpret::Iterator(const TVart& value, const char* what) {
  if (value.Kind != vkIterator) throw EjsTypeError(what);
  auto found = iterators_.find(static_cast<int>(value.Num));
  if (found == iterators_.end()) throw EjsTypeError(what);
  return found->second;
}

void TInterpret::NextName(int16_t operand) {
  TVart ref, top;
  Stack.Pop(ref);
  Stack.Peek(top);
  TForIn& it = Iterator(top, "oc_next");
  do {
    while (it.Position < it.Names.size()) {
      const bool inherited = it.Position < it.Inherited;
      const std::string name = it.Names[it.Position++];
      size_t index = 0;
      const bool present = inherited ? it.Object->HasProperty(name) : it.Object->FindOwn(name, index) != 0;
      if (!present) continue;
      PutValue(*Global, ref, TVart::String(name));
      return;
    }
  } while (TakeAddedNames(it));
  Delta = operand;
}

// Names added by the loop body are visited once the list is used up: one
// look over the property list takes every name that is new since the last
// look, at a unit a property, so a body that adds a name each round pays
// for the list once a round of looks and not once a name.
bool TInterpret::TakeAddedNames(TForIn& it) {
  TJSObject& object = *it.Object;
  TWorkMeter meter(this);
  if (!it.KnownFilled) FillKnownNames(it, meter);
  const size_t before = it.Names.size();
  for (size_t i = 0; i < object.Properties.Count(); ++i) {
    const TVartItem& item = object.Properties.Item(i);
    meter.Add();
    if (!IsEnumerable(item) || !it.Known.insert(item.Name).second) continue;
    meter.AddText(item.Name.size());
    it.Names.push_back(item.Name);
  }
  return it.Names.size() > before;
}

// ---- listing and trace ----------------------------------------------------

namespace {

std::string Describe(const TVart& v, bool forListing) {
  switch (v.Kind) {
    case vkUndefined:
      return "undefined";
    case vkNull:
      return "null";
    case vkBoolean:
      return (forListing ? "boolean = " : "bool= ") + std::string(v.Bool ? "TRUE" : "FALSE");
    case vkString:
      return forListing ? "string = \"" + v.Str.Get() + "\"" : "str= " + v.Str.Get();
    case vkNumber:
      return (forListing ? "number = " : "num= ") + NumberToString(v.Num);
    case vkObject:
      return "object";
    default:
      return forListing ? "ref" : "ref= " + v.Str.Get();
  }
}

}  // namespace

void TInterpret::List(const TByteCod& code) const {
  std::ostream& out = *TraceOut;
  for (int i = 0; i < code.Count; ++i) {
    const uint8_t op = static_cast<uint8_t>(code.Code[static_cast<size_t>(2 * i)] & 127);
    const int16_t operand = static_cast<int16_t>(code.Code[static_cast<size_t>(2 * i + 1)]);
    out << std::setw(4) << i << "  " << OpCodeName(op);
    const auto constant = [&]() -> const TVart& { return code.Constants.at(static_cast<uint16_t>(operand)); };
    switch (op) {
      case oc_literal:
        out << " = " << Describe(constant(), true);
        break;
      case oc_ident:
      case oc_setprop:
        out << " = " << constant().Str;
        break;
      case oc_and:
      case oc_or:
      case oc_if:
      case oc_ifnot:
      case oc_jmp:
      case oc_next:
        out << " step to " << i + operand;
        break;
      case oc_call:
      case oc_new:
        out << " with " << operand << " arguments";
        break;
    }
    out << "\n";
  }
}

void TInterpret::TraceStep(const TByteCod& code) const {
  std::ostream& out = *TraceOut;
  out << "ip = " << code.PC << "  " << OpCodeName(code.OpCode()) << "  [" << Stack.Count() << "]... ";
  // The value stack shows only its top: copy it to read the last four.
  TDataStack copy = Stack;
  std::vector<TVart> top;
  while (top.size() < 4 && copy.Count() > 0) {
    TVart v;
    copy.Pop(v);
    top.push_back(v);
  }
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    if (it->Kind == vkObject) {
      out << "object; ";
    } else {
      out << Describe(*it, false) << "; ";
    }
  }
  out << "\n";
}

}  // namespace vt::script
