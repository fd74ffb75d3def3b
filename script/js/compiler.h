// The single-pass compiler: script text straight to byte code, statements by
// recursive descent, expressions by an operator-precedence loop with an
// explicit operator stack. Jumps are written as placeholders and patched when
// their target is known.
//
// Accepts a subset of ECMAScript 3 without "try", "catch", "finally" and
// "throw". A failed compile is a plain false: no message, no position.
// Nesting of statements, parentheses, literals and functions is bounded, so a
// hostile text fails to compile instead of exhausting the stack.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "script/js/byte_code.h"
#include "script/js/lexer.h"
#include "script/js/user_function.h"

namespace vt::script {

class JSGlobal;

struct TLabl {
  std::string Name;
  int Position = 0;  // where the labelled statement begins
  bool IsLoop = false;
  bool IsForIn = false;  // the labelled statement is a "for"-"in" loop
  int WithDepth = 0;
  int ForInDepth = 0;
};

// A pending "break" (Kind 1) or "continue" (Kind 0) jump.
struct TAbr {
  int Kind = 0;
  std::string Label;  // empty when unlabelled
  int JumpIndex = 0;
};

struct TOpr {
  uint8_t Op = 0;
  double Precedence = 0;
  int Extra = -1;  // compound assignment: its arithmetic opcode; "&&"/"||": the jump to patch
};

// The operators one expression holds back. Most expressions hold a few, kept
// in place; only a long chain takes memory, so compiling a statement costs
// no allocation for its operators.
class TOprStack {
 public:
  bool empty() const { return size_ == 0; }
  TOpr& back() { return size_ <= kInline ? inline_[size_ - 1] : more_.back(); }
  void pop_back() {
    if (size_ > kInline) more_.pop_back();
    --size_;
  }
  void push_back(const TOpr& op) {
    if (size_ < kInline) {
      inline_[size_] = op;
    } else {
      more_.push_back(op);
    }
    ++size_;
  }

 private:
  static constexpr size_t kInline = 8;
  std::array<TOpr, kInline> inline_;
  std::vector<TOpr> more_;
  size_t size_ = 0;
};

// What the compiler carries for the code object it is writing. A function
// literal is compiled with a fresh one and gives the enclosing one back when
// it ends, however it ends.
struct TCodeState {
  std::unique_ptr<TByteCod> Code;
  std::vector<TLabl> Labels;
  std::vector<TAbr> Pending;  // unpatched "break"/"continue" jumps
  bool InBlock = false;       // inside the braces of a block, body or object literal: "}" may end an expression
  bool InFunction = false;    // compiling a function body: "return" returns
  int LoopDepth = 0;
  int SwitchDepth = 0;
  int ForInDepth = 0;
  int WithDepth = 0;
  int BreakWithDepth = 0;  // WithDepth at the start of the innermost loop or "switch"
  // WithDepth at the start of the innermost loop: an unlabelled "continue"
  // inside a "switch" leaves the "with"s opened since the loop began.
  int ContinueWithDepth = 0;
};

// The compiler's code is split by what it compiles: compiler.cpp the driver
// and function literals, compiler_statements.cpp, compiler_expressions.cpp
// and compiler_literals.cpp.
class CParser : private TCodeState {
 public:
  // Deeper nesting than this fails the compile.
  static constexpr int kMaxNesting = 200;

  CParser(TCallRoutine callRoutine, JSGlobal* global);
  CParser(const CParser&) = delete;
  CParser& operator=(const CParser&) = delete;

  // A whole script (also eval text). On failure `code` is left empty.
  bool Compile(const std::string& text, std::unique_ptr<TByteCod>& code);
  // With `ownText`, the text "(params){body}" of the Function constructor,
  // read with a lexer of its own; it must end with the body. Puts the new
  // function object into `func`.
  bool CompileFunction(bool ownText, TVart& func, const std::string& text);

  TCallRoutine CallRoutine;
  JSGlobal* Global;
  // Instructions in every code object compiled so far, function bodies
  // included: the work a compile did, for the caller to charge.
  size_t Written = 0;

 private:
  struct TExprFlags {
    bool ParenOK = false;
    bool ColonOK = false;
    bool NoIn = false;
    bool NoAssign = false;
    bool BracketOK = false;
    bool NoComma = false;
  };
  class TLoop;

  // Counts one level of nesting for as long as it lives; fails the compile
  // beyond kMaxNesting.
  class TNestingGuard {
   public:
    explicit TNestingGuard(CParser& parser);
    ~TNestingGuard() { --parser_.Nesting; }
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;

   private:
    CParser& parser_;
  };

  // These raise on a syntax error; Compile and CompileFunction catch.
  void Statement();
  void StatementList();
  // True when it wrote code.
  bool Expression(const TExprFlags& flags);
  void FunctionLiteral(bool isExpression);
  TVart FunctionBody();

  void IfStatement();
  void WhileStatement(size_t labelMark);
  void DoStatement(size_t labelMark);
  void ForStatement(size_t labelMark);
  void ForInLoop(TLoop& loop);
  // The body of a loop that tests at its top: the statement, the jump back
  // to `top`, and the loop's end, where `exitJump` leaves it.
  void LoopBody(TLoop& loop, int top, int exitJump);
  void JumpStatement(int kind);
  void ReturnStatement();
  void WithStatement();
  void SwitchStatement();
  void VarList(bool noIn);
  // "(" expression ")"; also a parenthesised expression.
  void Condition();
  // A non-empty expression that `closing` (")" or ":") ends, and `closing`.
  void ExpressionBefore(TTokenCode closing);

  // One loop being compiled, from its first token on: its labels become a
  // loop's, and the "with" depths of the enclosing loop or "switch" come
  // back when it ends.
  class TLoop {
   public:
    TLoop(CParser& parser, size_t labelMark);
    ~TLoop();
    TLoop(const TLoop&) = delete;
    TLoop& operator=(const TLoop&) = delete;
    // Patches the breaks and continues met inside the loop and pops its
    // labels.
    void End(int breakTarget, int continueTarget);

   private:
    CParser& parser_;
    size_t labelMark_;
    size_t pendingMark_;
    int savedBreakWithDepth_;
    int savedContinueWithDepth_;
  };
  void PatchPending(size_t pendingMark, const std::string& label, int breakTarget, int continueTarget, bool continues);

  // Expression pieces.
  void EmitOperator(const TOpr& op);
  void EmitPending(TOprStack& ops, double precedence, bool inclusive);
  void ArrayLiteral();
  void ObjectLiteral();
  void RegExpLiteral();
  int Arguments();

  void Advance();
  void Expect(TTokenCode code);
  [[noreturn]] void Fail() const;
  std::string TokenText() const;
  // The current string token's text between its quotes, escapes converted.
  std::string StringTokenText() const;
  int EmitJumpTo(uint8_t op, int target);

  TCodeState& State() { return *this; }

  TToken Token;
  std::unique_ptr<CLexer> Lexer;
  std::string Text;
  int Nesting = 0;
};

// Conversions of literal texts as written in a script.
// A number token: "0x" hexadecimal as a signed 32-bit integer (NaN beyond
// eight significant digits), a leading "0" without ".", "8", "9" or an
// exponent as octal, anything else as a decimal number.
double NumberLiteral(const std::string& text);
// The text between a string token's quotes with its escapes converted.
std::string StringLiteral(const std::string& body);

}  // namespace vt::script
