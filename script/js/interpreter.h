// The interpreter: runs compiled scripts over the simulated window under a
// step limit and turns every engine failure into a script Error object.
//
// Owns the global environment, the value stack, the scope chain, the compiler
// and every script object it makes. Used by one thread at a time; takes no
// locks. Nothing it runs can raise out of Run: compile errors, script errors
// and the step limit come back as result codes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "script/js/builtins.h"
#include "script/js/byte_code.h"
#include "script/js/data_stack.h"
#include "script/js/host.h"
#include "script/js/object.h"
#include "script/js/scope_chain.h"

namespace vt::script {

class CParser;

// Value kinds that only the executor sees: a "for"-"in" iterator on the value
// stack (its number is the iterator's key), and a completion value that was
// never set.
inline constexpr TVartKind vkIterator = static_cast<TVartKind>(7);
inline constexpr TVartKind vkEmpty = static_cast<TVartKind>(8);

struct rcompletion {
  bool Abrupt = false;  // a script error ended the current code
  TVart Value;          // the last value of oc_setval, or the error object
  bool CalledNonFunction = false;
};

class TInterpret : public TInterpreterLink {
 public:
  using TStringHook = std::function<void(TInterpret& sender, const std::string& name, const TText& value)>;
  // `kind` 3: a string in `text`; 4: a number in `number`; anything else: no
  // simple value.
  using THostQueryHook = std::function<void(TInterpret& sender, const std::string& name, std::string& text,
                                            double& number, uint8_t& kind)>;

  TInterpret();
  ~TInterpret() override;
  TInterpret(const TInterpret&) = delete;
  TInterpret& operator=(const TInterpret&) = delete;

  // Compiles and runs one text: -1 it does not compile, -2 a script error
  // ended it, -3 the step limit did, 0 it completed, 1 it completed and
  // something that is not a function was called. Globals persist between
  // runs; the step counter starts again at 0.
  int Run(const std::string& text);
  // Installs the code's functions and "var"s in the innermost scope and runs
  // it to its end; false when a script error or the step limit ended it.
  bool Execute(TByteCod& code);
  // One instruction at the code's PC; every script error becomes the
  // completion value (an Error object) and sets Abrupt. Other exceptions (no
  // memory, a fault of the engine) pass through to the caller of Run.
  void Step(TByteCod& code);

  // The global eval: a non-string is the result as it is; "" gives
  // undefined; otherwise the text runs in the current scope chain.
  // EjsSyntaxError "eval" when it does not compile.
  void Eval(const TVart& text, TVart& result);

  // TInterpreterLink. A text handed to the host costs its bytes, since the
  // host examines all of them.
  void ReportString(const std::string& name, const TVart& value) override;
  bool QueryHost(const std::string& name, TVart& value) override;
  // Native work counted as steps; at the limit raises EjsRangeError "steps",
  // which ends the run with the limit's result. Nothing is counted while a
  // text compiles (see TCompiling).
  void ChargeSteps(uint64_t steps) override;

  // A text that a script hands to eval or the Function constructor is
  // charged before it compiles (the page's own scripts compile for free),
  // and its code when it has compiled. Every compile costs kStepsPerCompile
  // for the objects it makes (a reader, a code object, for Function a
  // function with its prototype), whatever the text.
  //
  // A long text (kLongSourceBytes and more) is packed code that a page
  // unpacks once: it is compiled in one pass into room taken at once, and
  // the first kCheapSourceBytes of long text in a run cost a step per
  // kSourceBytesPerStep bytes, so that a page unpacking 50 to 100 KB still
  // has most of its steps left; every further byte costs
  // kStepsPerSourceByte, so a loop compiling long texts again and again
  // ends after few rounds.
  //
  // A short text costs a step per byte and a step per instruction it
  // compiled to: compiling a statement costs far more than running one, and
  // a loop compiling short texts over and over must end as soon as one
  // running that much work would.
  static constexpr size_t kCheapSourceBytes = 100 * 1024;
  static constexpr size_t kLongSourceBytes = 4096;
  static constexpr size_t kSourceBytesPerStep = 4;
  static constexpr uint64_t kStepsPerSourceByte = 1;
  static constexpr uint64_t kStepsPerCompile = 32;
  void ChargeSource(size_t bytes);
  // After the text of ChargeSource compiled to `instructions` instructions.
  void ChargeCode(size_t bytes, size_t instructions);

  // The total nesting of script calls and eval is bounded so that no script
  // can exhaust the thread's stack; Enter raises EjsRangeError with `what`
  // beyond it.
  static constexpr int kMaxNestedCalls = 200;
  void EnterCall(const char* what);
  void LeaveCall() { --CallDepth; }

  // Writes the listing of a code object, one line per instruction.
  void List(const TByteCod& code) const;

  TWall Objects;  // declared first: the objects outlive everything below
  JSGlobal* Global = nullptr;
  // Indexed by TErrorKind.
  std::array<JSErrorConstr*, 7> ErrorConstructors{};
  TStackSymbolTable Scopes;
  TDataStack Stack;
  std::unique_ptr<CParser> Compiler;

  int16_t Delta = 0;
  rcompletion Completion;
  TStringHook OnString;
  THostQueryHook OnHostQuery;
  // How many holds of `text`'s buffer the host keeps that read only the
  // bytes the text had when it was taken (a copy of a reported value, say):
  // they let the text grow in place.
  std::function<long(const TText& text)> OnCountPrefixHolds;
  bool Trace = false;
  std::ostream* TraceOut;  // standard output unless set
  int Steps = 0;
  int StepLimit = 2147483647;
  // Compiles under way (TCompiling).
  int Compiling = 0;
  int CallDepth = 0;
  // Bytes of long eval and Function text charged during this run.
  size_t SourceBytes = 0;

 private:
  struct TForIn {
    size_t Position = 0;
    std::vector<std::string> Names;
    // Every name in Names once KnownFilled is set; filled only when a name
    // has to be checked against the others (an inherited name, or the list
    // used up and the object looked at again for names the body added).
    std::unordered_set<std::string> Known;
    bool KnownFilled = false;
    TJSObject* Object = nullptr;
    size_t Inherited = 0;
  };

  void Exec(TByteCod& code);
  bool AppendToVariable(const TByteCod& code, TVart& left, const TVart& right);
  void Push(TVart value);
  void Fail(TErrorKind kind, const std::string& message);
  void Call(int count);
  void New(int count);
  void PopArguments(int count, TArgs& args);
  void Capture(const TVart& function);
  void ForIn();
  void NextName(int16_t operand);
  bool TakeAddedNames(TForIn& it);
  TForIn& Iterator(const TVart& value, const char* what);
  void TraceStep(const TByteCod& code) const;

  std::map<int, TForIn> iterators_;
  int nextIterator_ = 0;
};

// Marks a compile by the interpreter's compiler: what the compiler builds on
// the way (a regular-expression literal's program) is not charged, since
// compiling is paid for by ChargeSource and ChargeCode (a page's own
// scripts compile for free), and a compile started after a run that reached
// the step limit must not end at it.
class TCompiling {
 public:
  explicit TCompiling(TInterpret& interpreter) : interpreter_(interpreter) { ++interpreter_.Compiling; }
  ~TCompiling() { --interpreter_.Compiling; }
  TCompiling(const TCompiling&) = delete;
  TCompiling& operator=(const TCompiling&) = delete;

 private:
  TInterpret& interpreter_;
};

// The interpreter whose global object this is; EjsTypeError when the global
// object belongs to no interpreter.
TInterpret& InterpreterOf(JSGlobal& global);

}  // namespace vt::script
