#include "script/js/compiler.h"

#include "script/js/errors.h"
#include "script/js/host.h"
#include "script/js/numbers.h"

namespace vt::script {

// Counts one level of nesting for as long as it lives; fails the compile
// beyond the bound.
class TNestingGuard {
 public:
  explicit TNestingGuard(CParser& parser) : parser_(parser) {
    if (++parser_.Nesting > CParser::kMaxNesting) {
      --parser_.Nesting;
      throw EjsSyntaxError("nesting");
    }
  }
  ~TNestingGuard() { --parser_.Nesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  CParser& parser_;
};

namespace {

// Precedences. "&&" binds tighter than "||", and "&" tighter than "^" tighter
// than "|", as ECMAScript groups them: a || b && c is a || (b && c).
constexpr double kPrefix = 10;
constexpr double kAssign = 1;
constexpr double kLogicalOr = 1.4;
constexpr double kLogicalAnd = 1.5;

struct TBinary {
  TTokenCode Token;
  uint8_t Op;
  double Precedence;
};

constexpr TBinary kBinaries[] = {
    {tkStar, oc_multiply, 9},
    {tkSlash, oc_divide, 9},
    {tkPercent, oc_modulo, 9},
    {tkPlus, oc_plus, 8},
    {tkMinus, oc_minus, 8},
    {tkShiftLeft, oc_leftshift, 7},
    {tkShiftRight, oc_rightshift, 7},
    {tkUnsignedShiftRight, oc_unsignedrightshift, 7},
    {tkGreater, oc_greaterthan, 6},
    {tkLess, oc_lessthan, 6},
    {tkLessEqual, oc_lessthanequal, 6},
    {tkGreaterEqual, oc_greaterthanequal, 6},
    {tkInstanceof, oc_instanceof, 6},
    {tkIn, oc_in, 6},
    {tkEqual, oc_equal, 5},
    {tkNotEqual, oc_notequal, 5},
    {tkStrictEqual, oc_strictequal, 5},
    {tkStrictNotEqual, oc_strictnotequal, 5},
    {tkBitAnd, oc_bitwiseand, 4.3},
    {tkBitXor, oc_bitwisexor, 4.2},
    {tkBitOr, oc_bitwiseor, 4.1},
};

struct TAssignment {
  TTokenCode Token;
  int Op;  // -1 for "="
};

constexpr TAssignment kAssignments[] = {
    {tkAssign, -1},
    {tkPlusAssign, oc_plus},
    {tkMinusAssign, oc_minus},
    {tkStarAssign, oc_multiply},
    {tkSlashAssign, oc_divide},
    {tkPercentAssign, oc_modulo},
    {tkShiftLeftAssign, oc_leftshift},
    {tkShiftRightAssign, oc_rightshift},
    {tkUnsignedShiftRightAssign, oc_unsignedrightshift},
    {tkAndAssign, oc_bitwiseand},
    {tkOrAssign, oc_bitwiseor},
    {tkXorAssign, oc_bitwisexor},
};

struct TPrefix {
  TTokenCode Token;
  uint8_t Op;
};

constexpr TPrefix kPrefixes[] = {
    {tkNot, oc_logicalnot}, {tkTilde, oc_bitwisenot}, {tkDelete, oc_delete},    {tkVoid, oc_void},
    {tkTypeof, oc_typeof},  {tkIncrement, oc_preinc}, {tkDecrement, oc_predec}, {tkPlus, oc_uplus},
    {tkMinus, oc_uminus},   {tkNew, oc_new},
};

const TBinary* FindBinary(TTokenCode code) {
  for (const auto& row : kBinaries)
    if (row.Token == code) return &row;
  return nullptr;
}
const TAssignment* FindAssignment(TTokenCode code) {
  for (const auto& row : kAssignments)
    if (row.Token == code) return &row;
  return nullptr;
}
const TPrefix* FindPrefix(TTokenCode code) {
  for (const auto& row : kPrefixes)
    if (row.Token == code) return &row;
  return nullptr;
}

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

double NumberLiteral(const std::string& text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    size_t first = 2;
    if (first == text.size()) return kNaN;
    while (first < text.size() && text[first] == '0') ++first;
    if (text.size() - first > 8) return kNaN;
    uint32_t value = 0;
    for (size_t i = first; i < text.size(); ++i) value = value * 16 + static_cast<uint32_t>(HexDigitValue(text[i]));
    return static_cast<double>(static_cast<int32_t>(value));
  }
  if (text.empty()) return kNaN;
  if (text[0] != '0' || text.find_first_of(".89eE") != std::string::npos) return StringToNumber(text);
  double value = 0;
  for (char c : text) value = value * 8 + (c - '0');
  return value;
}

std::string StringLiteral(const std::string& body) {
  if (body.find('\\') == std::string::npos) return body;
  std::string out;
  out.reserve(body.size());
  const size_t n = body.size();
  for (size_t i = 0; i < n; ++i) {
    char c = body[i];
    if (c != '\\' || i + 1 >= n) {
      out += c;
      continue;
    }
    char e = body[i + 1];
    auto hexAt = [&](size_t from, size_t count) {
      if (from + count > n) return false;
      for (size_t k = from; k < from + count; ++k)
        if (!IsHexDigit(body[k])) return false;
      return true;
    };
    if (e == 'x' || e == 'u') {
      size_t digits = e == 'x' ? 2 : 4;
      if (!hexAt(i + 2, digits)) {
        out += '\\';  // the letter follows as an ordinary character
        continue;
      }
      size_t low = i + 2 + digits - 2;
      out += static_cast<char>(HexDigitValue(body[low]) * 16 + HexDigitValue(body[low + 1]));
      i += 1 + digits;
      continue;
    }
    if (IsDecimalDigit(e)) {
      if (e == '0' && (i + 2 >= n || !IsDecimalDigit(body[i + 2]))) {
        out += '\0';
        i += 1;
        continue;
      }
      int value = 0;
      size_t j = i + 1;
      for (; j < n && IsDecimalDigit(body[j]); ++j) value = (value * 8 + (body[j] - '0')) % 256;
      out += static_cast<char>(value);
      i = j - 1;
      continue;
    }
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      default:
        out += e;
    }
    i += 1;
  }
  return out;
}

CParser::CParser(TCallRoutine callRoutine, JSGlobal* global) : CallRoutine(callRoutine), Global(global) {}

// ---- driver ---------------------------------------------------------------

bool CParser::Compile(const std::string& text, std::unique_ptr<TByteCod>& code) {
  code.reset();
  Text = text;
  Lexer = std::make_unique<CLexer>(text);
  Code = std::make_unique<TByteCod>();
  Labels.clear();
  Pending.clear();
  InBlock = InFunction = false;
  LoopDepth = SwitchDepth = ForInDepth = WithDepth = BreakWithDepth = ContinueWithDepth = 0;
  Nesting = 0;
  try {
    Advance();
    while (Token.Code != tkEnd) {
      if (Token.Code == tkSemicolon) {
        Advance();
      } else {
        Statement();
      }
    }
  } catch (const Ejs&) {
    // Syntax errors, operands beyond the byte code's range, nesting too deep,
    // or a script error a literal's constructor raised: the text does not
    // compile. Anything else (no memory, a fault of the engine) is no verdict
    // on the text and goes on to the caller.
    Code.reset();
    Lexer.reset();
    return false;
  }
  code = std::move(Code);
  Lexer.reset();
  return true;
}

// Everything a function body is compiled with of its own; restored when it
// ends, however it ends.
struct CParser::TSaved {
  std::unique_ptr<TByteCod> Code;
  std::vector<TLabl> Labels;
  std::vector<TAbr> Pending;
  bool InBlock, InFunction;
  int LoopDepth, SwitchDepth, ForInDepth, WithDepth, BreakWithDepth, ContinueWithDepth;
};

bool CParser::CompileFunction(bool ownText, TVart& func, const std::string& text) {
  std::unique_ptr<CLexer> savedLexer;
  TToken savedToken = Token;
  if (ownText) {
    savedLexer = std::move(Lexer);
    Lexer = std::make_unique<CLexer>(text);
    Nesting = 0;
  }
  TSaved saved{std::move(Code), std::move(Labels), std::move(Pending), InBlock,        InFunction,       LoopDepth,
               SwitchDepth,     ForInDepth,        WithDepth,          BreakWithDepth, ContinueWithDepth};
  Code = std::make_unique<TByteCod>();
  Labels.clear();
  Pending.clear();
  InBlock = false;
  InFunction = true;
  LoopDepth = SwitchDepth = ForInDepth = WithDepth = BreakWithDepth = ContinueWithDepth = 0;
  bool ok = true;
  auto restore = [&] {
    Code = std::move(saved.Code);
    Labels = std::move(saved.Labels);
    Pending = std::move(saved.Pending);
    InBlock = saved.InBlock;
    InFunction = saved.InFunction;
    LoopDepth = saved.LoopDepth;
    SwitchDepth = saved.SwitchDepth;
    ForInDepth = saved.ForInDepth;
    WithDepth = saved.WithDepth;
    BreakWithDepth = saved.BreakWithDepth;
    ContinueWithDepth = saved.ContinueWithDepth;
    if (ownText) {
      Lexer = std::move(savedLexer);
      Token = savedToken;
    }
  };
  try {
    if (ownText) Advance();
    func = FunctionBody();
    if (ownText && Token.Code != tkEnd) Fail();
  } catch (const Ejs&) {
    ok = false;
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return ok;
}

TVart CParser::FunctionBody() {
  TNestingGuard guard(*this);
  std::string name;
  if (Token.Code == tkIdentifier) {
    name = TokenText();
    Advance();
  }
  Expect(tkLeftParen);
  Advance();
  while (Token.Code != tkRightParen) {
    if (Token.Code == tkIdentifier) {
      Code->AddParam(TokenText());
    } else if (Token.Code != tkComma) {
      Fail();
    }
    Advance();
  }
  Advance();
  Expect(tkLeftBrace);
  Statement();
  const int paramCount = static_cast<int>(Code->Params.size());
  auto* function = NewObject<JSUserFunc>(Global->Wall(), Global, CallRoutine, std::move(Code), paramCount, name);
  return TVart::Object(function);
}

void CParser::FunctionLiteral(bool isExpression) {
  Advance();  // past "function"
  const bool named = Token.Code == tkIdentifier;
  const std::string name = named ? TokenText() : std::string();
  TVart func;
  if (!CompileFunction(false, func, Text)) Fail();
  if (isExpression) {
    Code->EmitConst(oc_func, func);
  } else if (named) {
    Code->AddFunction(name, func);
  } else {
    Code->EmitConst(oc_func, func);
    Code->Emit(oc_setval);
    Code->Emit(oc_drop);
  }
}

// ---- small helpers --------------------------------------------------------

void CParser::Advance() {
  Lexer->Next(Token);
}

void CParser::Expect(TTokenCode code) {
  if (Token.Code != code) Fail();
}

void CParser::Fail() const {
  throw EjsSyntaxError("parse");
}

std::string CParser::TokenText() const {
  return Lexer->Text.substr(static_cast<size_t>(Token.Start - 1), static_cast<size_t>(Token.Length));
}

// A quoted key of an object literal decodes as every other string literal,
// so {"a\x41": 1} and o["aA"] name the same property.
std::string CParser::StringTokenText() const {
  const std::string token = TokenText();
  const bool closed = token.size() >= 2 && token.back() == token.front();
  return StringLiteral(token.substr(1, closed ? token.size() - 2 : std::string::npos));
}

int CParser::EmitJumpTo(uint8_t op, int target) {
  return Code->EmitJump(op, target - Code->Here());
}

// ---- statements -----------------------------------------------------------

void CParser::Statement() {
  TNestingGuard guard(*this);
  const size_t labelMark = Labels.size();
  while (Token.Code == tkIdentifier) {
    TToken next;
    Lexer->Peek(next);
    if (next.Code != tkColon) break;
    Labels.push_back(TLabl{TokenText(), Code->Here(), false, false, WithDepth, ForInDepth});
    Advance();
    Advance();
  }
  bool loop = false;
  switch (Token.Code) {
    case tkIf:
      IfStatement();
      break;
    case tkWhile:
      WhileStatement(labelMark);
      loop = true;
      break;
    case tkDo:
      DoStatement(labelMark);
      loop = true;
      break;
    case tkFor:
      ForStatement(labelMark);
      loop = true;
      break;
    case tkContinue:
      JumpStatement(0);
      break;
    case tkBreak:
      JumpStatement(1);
      break;
    case tkReturn:
      ReturnStatement();
      break;
    case tkWith:
      WithStatement();
      break;
    case tkSwitch:
      SwitchStatement();
      break;
    case tkVar:
      VarList(false);
      // The end of the text ends the statement as a line break would, so
      // eval('var q = 5') declares q.
      if (Token.Code == tkSemicolon) {
        Advance();
      } else if (!Token.NewlineBefore && Token.Code != tkEnd) {
        Fail();
      }
      break;
    case tkFunction:
      FunctionLiteral(false);
      break;
    case tkLeftBrace: {
      const bool savedInBlock = InBlock;
      InBlock = true;
      Advance();
      StatementList();
      Expect(tkRightBrace);
      Advance();
      InBlock = savedInBlock;
      break;
    }
    case tkSemicolon:
      Advance();
      break;
    default:
      if (!Expression(TExprFlags{})) Fail();
      Code->Emit(oc_setval);
      Code->Emit(oc_drop);
      if (Token.Code == tkSemicolon) Advance();
  }
  if (!loop) {
    // A labelled statement that is not a loop: "break label" leaves it.
    while (Labels.size() > labelMark) {
      PatchPending(0, Labels.back().Name, Code->Here(), Labels.back().Position, true);
      Labels.pop_back();
    }
  }
}

void CParser::StatementList() {
  while (Token.Code != tkRightBrace && Token.Code != tkEnd) {
    Statement();
    while (Token.Code == tkSemicolon) Advance();
  }
}

void CParser::Condition() {
  Expect(tkLeftParen);
  Advance();
  TExprFlags flags;
  flags.ParenOK = true;
  if (!Expression(flags)) Fail();
  Expect(tkRightParen);
  Advance();
}

void CParser::IfStatement() {
  Advance();
  Condition();
  const int toElse = Code->EmitJump(oc_if, 0);
  Statement();
  if (Token.Code == tkElse) {
    const int toEnd = Code->EmitJump(oc_jmp, 0);
    Code->Patch(toElse, Code->Here());
    Advance();
    Statement();
    Code->Patch(toEnd, Code->Here());
  } else {
    Code->Patch(toElse, Code->Here());
  }
  if (Token.Code == tkSemicolon) Advance();
}

void CParser::BeginLoop(size_t labelMark, bool isForIn) {
  for (size_t i = labelMark; i < Labels.size(); ++i) {
    Labels[i].IsLoop = true;
    Labels[i].IsForIn = isForIn;
  }
  ++LoopDepth;
  BreakWithDepth = WithDepth;
  ContinueWithDepth = WithDepth;
}

void CParser::EndLoop(size_t labelMark, size_t pendingMark, int breakTarget, int continueTarget) {
  PatchPending(pendingMark, "", breakTarget, continueTarget, true);
  while (Labels.size() > labelMark) {
    PatchPending(pendingMark, Labels.back().Name, breakTarget, continueTarget, true);
    Labels.pop_back();
  }
  --LoopDepth;
}

void CParser::PatchPending(size_t pendingMark, const std::string& label, int breakTarget, int continueTarget,
                           bool continues) {
  size_t kept = pendingMark;
  for (size_t i = pendingMark; i < Pending.size(); ++i) {
    const TAbr& jump = Pending[i];
    const bool mine = jump.Label == label && (jump.Kind == 1 || continues);
    if (mine) {
      Code->Patch(jump.JumpIndex, jump.Kind == 1 ? breakTarget : continueTarget);
    } else {
      Pending[kept++] = jump;
    }
  }
  Pending.resize(kept);
}

// Saves and restores the "with" depths that a loop or "switch" redefines.
struct TLoopDepths {
  int& breakDepth;
  int& continueDepth;
  int savedBreak = breakDepth;
  int savedContinue = continueDepth;
  ~TLoopDepths() {
    breakDepth = savedBreak;
    continueDepth = savedContinue;
  }
};

void CParser::WhileStatement(size_t labelMark) {
  TLoopDepths depths{BreakWithDepth, ContinueWithDepth};
  BeginLoop(labelMark, false);
  const size_t pendingMark = Pending.size();
  Advance();
  const int top = Code->Here();
  Condition();
  const int exit = Code->EmitJump(oc_if, 0);
  Statement();
  EmitJumpTo(oc_jmp, top);
  const int end = Code->Here();
  Code->Patch(exit, end);
  EndLoop(labelMark, pendingMark, end, top);
}

void CParser::DoStatement(size_t labelMark) {
  TLoopDepths depths{BreakWithDepth, ContinueWithDepth};
  BeginLoop(labelMark, false);
  const size_t pendingMark = Pending.size();
  Advance();
  const int top = Code->Here();
  Statement();
  Expect(tkWhile);
  Advance();
  const int condition = Code->Here();
  Condition();
  EmitJumpTo(oc_ifnot, top);
  EndLoop(labelMark, pendingMark, Code->Here(), condition);
  if (Token.Code == tkSemicolon) Advance();
}

void CParser::ForStatement(size_t labelMark) {
  TLoopDepths depths{BreakWithDepth, ContinueWithDepth};
  BeginLoop(labelMark, false);
  const size_t pendingMark = Pending.size();
  Advance();
  Expect(tkLeftParen);
  Advance();

  // Compile the first clause on trial, only to see whether "in" follows.
  const TToken first = Token;
  const int mark = Code->Here();
  const bool isVar = Token.Code == tkVar;
  TExprFlags trial;
  trial.NoIn = trial.NoComma = true;
  if (isVar) {
    Advance();
  } else {
    trial.NoAssign = true;
  }
  Expression(trial);
  const bool forIn = Token.Code == tkIn;
  Code->Count = mark;
  Token = first;
  Lexer->Pos = first.Start + first.Length;

  if (forIn) {
    for (size_t i = labelMark; i < Labels.size(); ++i) Labels[i].IsForIn = true;
    ForInLoop(labelMark, pendingMark);
    return;
  }

  if (isVar) {
    VarList(true);
  } else if (Expression(TExprFlags{})) {
    Code->Emit(oc_drop);
  }
  Expect(tkSemicolon);
  Advance();
  const int conditionStart = Code->Here();
  int exit = -1;
  if (Expression(TExprFlags{})) exit = Code->EmitJump(oc_if, 0);
  Expect(tkSemicolon);
  Advance();
  const int toBody = Code->EmitJump(oc_jmp, 0);
  const int update = Code->Here();
  TExprFlags updateFlags;
  updateFlags.ParenOK = true;
  if (Expression(updateFlags)) Code->Emit(oc_drop);
  EmitJumpTo(oc_jmp, conditionStart);
  Expect(tkRightParen);
  Advance();
  Code->Patch(toBody, Code->Here());
  Statement();
  EmitJumpTo(oc_jmp, update);
  const int end = Code->Here();
  if (exit >= 0) Code->Patch(exit, end);
  EndLoop(labelMark, pendingMark, end, update);
}

void CParser::ForInLoop(size_t labelMark, size_t pendingMark) {
  TExprFlags target;
  target.NoIn = target.NoAssign = target.NoComma = true;
  TExprFlags object;
  object.ParenOK = true;
  int top = 0;
  if (Token.Code == tkVar) {
    Advance();
    Expect(tkIdentifier);
    const std::string name = TokenText();
    Code->AddVar(name);
    TToken next;
    Lexer->Peek(next);
    if (next.Code == tkAssign) {
      TExprFlags init;
      init.NoIn = init.NoComma = true;
      Expression(init);
      Code->Emit(oc_drop);
    } else {
      Advance();
    }
    Expect(tkIn);
    Advance();
    if (!Expression(object)) Fail();
    Expect(tkRightParen);
    Advance();
    Code->Emit(oc_forin);
    top = Code->Here();
    Code->EmitConst(oc_ident, TVart::String(name));
  } else {
    // The target is compiled where the loop assigns each name: skip it now,
    // come back to it after the object, then go on with the body.
    const TToken lhs = Token;
    const int mark = Code->Here();
    if (!Expression(target)) Fail();
    Code->Count = mark;
    Expect(tkIn);
    Advance();
    if (!Expression(object)) Fail();
    Expect(tkRightParen);
    Advance();
    const TToken body = Token;
    Code->Emit(oc_forin);
    top = Code->Here();
    Token = lhs;
    Lexer->Pos = lhs.Start + lhs.Length;
    Expression(target);
    Token = body;
    Lexer->Pos = body.Start + body.Length;
  }
  ++ForInDepth;
  const int next = Code->EmitJump(oc_next, 0);
  Statement();
  EmitJumpTo(oc_jmp, top);
  const int end = Code->Here();
  Code->Patch(next, end);
  EndLoop(labelMark, pendingMark, end, top);
  Code->Emit(oc_droplist);
  --ForInDepth;
}

void CParser::JumpStatement(int kind) {
  TToken next;
  Lexer->Peek(next);
  const bool unlabelled =
      next.NewlineBefore || next.Code == tkEnd || next.Code == tkRightBrace || next.Code == tkSemicolon;
  if (unlabelled) {
    if (LoopDepth == 0 && (kind == 0 || SwitchDepth == 0)) Fail();
    const int pops = WithDepth - (kind == 0 ? ContinueWithDepth : BreakWithDepth);
    for (int i = 0; i < pops; ++i) Code->Emit(oc_popscope);
    Pending.push_back(TAbr{kind, "", Code->EmitJump(oc_jmp, 0)});
    Advance();
  } else {
    Advance();
    Expect(tkIdentifier);
    const std::string name = TokenText();
    const TLabl* label = nullptr;
    for (auto it = Labels.rbegin(); it != Labels.rend(); ++it) {
      if (it->Name == name) {
        label = &*it;
        break;
      }
    }
    if (!label || (kind == 0 && !label->IsLoop)) Fail();
    // The labelled "for"-"in" loop keeps its own iterator: a continue needs
    // it, and its end drops it after a break.
    const int drops = ForInDepth - label->ForInDepth - (label->IsForIn ? 1 : 0);
    for (int i = 0; i < drops; ++i) Code->Emit(oc_droplist);
    for (int i = 0; i < WithDepth - label->WithDepth; ++i) Code->Emit(oc_popscope);
    Pending.push_back(TAbr{kind, name, Code->EmitJump(oc_jmp, 0)});
    Advance();
  }
  if (Token.Code == tkSemicolon) Advance();
}

void CParser::ReturnStatement() {
  if (InFunction) {
    for (int i = 0; i < ForInDepth; ++i) Code->Emit(oc_droplist);
    Advance();
    bool produced = false;
    if (!Token.NewlineBefore) produced = Expression(TExprFlags{});
    if (!produced) Code->Emit(oc_undefined);
    for (int i = 0; i < WithDepth; ++i) Code->Emit(oc_popscope);
    Code->Emit(oc_return);
  } else {
    // At the top level "return" evaluates its value and the script goes on.
    Advance();
    if (!Token.NewlineBefore && Expression(TExprFlags{})) Code->Emit(oc_drop);
  }
  if (Token.Code == tkSemicolon) Advance();
}

void CParser::WithStatement() {
  Advance();
  Condition();
  Code->Emit(oc_pushscope);
  ++WithDepth;
  Statement();
  --WithDepth;
  Code->Emit(oc_popscope);
}

void CParser::SwitchStatement() {
  TLoopDepths depths{BreakWithDepth, ContinueWithDepth};
  const bool savedInBlock = InBlock;
  ++SwitchDepth;
  InBlock = true;
  BreakWithDepth = WithDepth;
  const size_t pendingMark = Pending.size();
  Advance();
  Condition();
  Expect(tkLeftBrace);
  Advance();
  int failJump = Code->EmitJump(oc_jmp, 0);
  int fallJump = -1;
  int defaultEntry = -1;
  auto body = [&] {
    if (fallJump >= 0) Code->Patch(fallJump, Code->Here());
    while (Token.Code != tkCase && Token.Code != tkDefault && Token.Code != tkRightBrace && Token.Code != tkEnd) {
      Statement();
      while (Token.Code == tkSemicolon) Advance();
    }
    fallJump = Code->EmitJump(oc_jmp, 0);
    if (Token.Code == tkSemicolon) Advance();
  };
  while (Token.Code != tkRightBrace && Token.Code != tkEnd) {
    if (Token.Code == tkCase) {
      Code->Patch(failJump, Code->Here());
      Code->Emit(oc_dup);
      Advance();
      TExprFlags flags;
      flags.ColonOK = true;
      if (!Expression(flags)) Fail();
      Expect(tkColon);
      Advance();
      Code->Emit(oc_equal);
      failJump = Code->EmitJump(oc_if, 0);
      Code->Emit(oc_drop);
      body();
    } else if (Token.Code == tkDefault) {
      if (defaultEntry >= 0) Fail();
      Advance();
      Expect(tkColon);
      Advance();
      defaultEntry = Code->Here();
      Code->Emit(oc_drop);
      body();
    } else {
      Fail();
    }
  }
  Expect(tkRightBrace);
  if (defaultEntry < 0) {
    Code->Patch(failJump, Code->Here());
    Code->Emit(oc_drop);
  } else {
    Code->Patch(failJump, defaultEntry);
  }
  if (fallJump >= 0) Code->Patch(fallJump, Code->Here());
  PatchPending(pendingMark, "", Code->Here(), 0, false);
  Advance();
  if (Token.Code == tkSemicolon) Advance();
  --SwitchDepth;
  InBlock = savedInBlock;
}

void CParser::VarList(bool noIn) {
  for (;;) {
    Advance();  // past "var" or ","
    Expect(tkIdentifier);
    Code->AddVar(TokenText());
    TToken next;
    Lexer->Peek(next);
    if (next.Code == tkAssign) {
      TExprFlags flags;
      flags.NoComma = true;
      flags.NoIn = noIn;
      Expression(flags);
      Code->Emit(oc_drop);
    } else {
      Advance();
    }
    if (Token.Code != tkComma) return;
  }
}

// ---- expressions ----------------------------------------------------------

void CParser::EmitOperator(const TOpr& op) {
  switch (op.Op) {
    case oc_and:
    case oc_or:
      Code->Patch(op.Extra, Code->Here());
      Code->Emit(oc_getval);
      return;
    case oc_setvar:
      if (op.Extra >= 0) Code->Emit(static_cast<uint8_t>(op.Extra));
      Code->Emit(oc_setvar);
      return;
    case oc_new:
      Code->EmitJump(oc_new, 0);
      return;
    default:
      Code->Emit(op.Op);
  }
}

void CParser::EmitPending(std::vector<TOpr>& ops, double precedence, bool inclusive) {
  while (!ops.empty() && (inclusive ? ops.back().Precedence >= precedence : ops.back().Precedence > precedence)) {
    TOpr op = ops.back();
    ops.pop_back();
    EmitOperator(op);
  }
}

bool CParser::Expression(const TExprFlags& flags) {
  TNestingGuard guard(*this);
  const int start = Code->Here();
  std::vector<TOpr> ops;
  bool haveOperand = false;
  bool callable = false;
  for (;;) {
    const TTokenCode t = Token.Code;
    if (t == tkEnd || t == tkSemicolon) break;
    if (t == tkRightParen || t == tkColon || t == tkRightBracket || t == tkRightBrace) {
      const bool allowed = (t == tkRightParen && flags.ParenOK) || (t == tkColon && flags.ColonOK) ||
                           (t == tkRightBracket && flags.BracketOK) || (t == tkRightBrace && InBlock);
      if (!allowed) Fail();
      break;
    }
    if (t == tkIn && flags.NoIn) break;
    if (t == tkComma) {
      if (flags.NoComma) break;
      if (!haveOperand) Fail();
      EmitPending(ops, kAssign, true);
      Code->Emit(oc_getval);
      Code->Emit(oc_drop);
      haveOperand = callable = false;
      Advance();
      continue;
    }

    if (haveOperand) {
      if (t == tkIncrement || t == tkDecrement) {
        if (Token.NewlineBefore) break;  // "x\n++y" is two statements
        Code->Emit(t == tkIncrement ? oc_postinc : oc_postdec);
        callable = false;
        Advance();
        continue;
      }
      if (t == tkDot) {
        if (!callable) Fail();
        Advance();
        Expect(tkIdentifier);
        Code->EmitConst(oc_literal, TVart::String(TokenText()));
        Code->Emit(oc_memb);
        Advance();
        continue;
      }
      if (t == tkLeftBracket && callable) {
        Advance();
        TExprFlags index;
        index.BracketOK = true;
        if (!Expression(index)) Fail();
        if (Token.Code != tkRightBracket) throw EjsSyntaxError("parseExpr");
        Code->Emit(oc_memb);
        Advance();
        continue;
      }
      if (t == tkLeftParen && callable) {
        const int count = Arguments();
        if (!ops.empty() && ops.back().Op == oc_new) {
          ops.pop_back();
          Code->EmitJump(oc_new, count);
        } else {
          Code->EmitJump(oc_call, count);
        }
        continue;
      }
      if (const TBinary* binary = FindBinary(t)) {
        EmitPending(ops, binary->Precedence, true);
        ops.push_back(TOpr{binary->Op, binary->Precedence, -1});
        haveOperand = callable = false;
        Advance();
        continue;
      }
      if (t == tkLogicalAnd || t == tkLogicalOr) {
        const double precedence = t == tkLogicalAnd ? kLogicalAnd : kLogicalOr;
        const uint8_t op = t == tkLogicalAnd ? oc_and : oc_or;
        EmitPending(ops, precedence, true);
        ops.push_back(TOpr{op, precedence, Code->EmitJump(op, 0)});
        haveOperand = callable = false;
        Advance();
        continue;
      }
      if (t == tkQuestion) {
        EmitPending(ops, kLogicalOr, true);
        const int toElse = Code->EmitJump(oc_if, 0);
        Advance();
        TExprFlags middle;
        middle.ColonOK = true;
        if (!Expression(middle)) Fail();
        if (Token.Code != tkColon) throw EjsSyntaxError("parseExpr");
        const int toEnd = Code->EmitJump(oc_jmp, 0);
        Code->Patch(toElse, Code->Here());
        Advance();
        // The last operand ends where the enclosing expression would, so
        // f(a ? b : c, d) passes two arguments.
        if (!Expression(flags)) Fail();
        Code->Patch(toEnd, Code->Here());
        Code->Emit(oc_getval);
        break;
      }
      if (const TAssignment* assignment = FindAssignment(t)) {
        if (flags.NoAssign) break;
        EmitPending(ops, kAssign, false);
        if (assignment->Op >= 0) Code->Emit(oc_dup);
        ops.push_back(TOpr{oc_setvar, kAssign, assignment->Op});
        haveOperand = callable = false;
        Advance();
        continue;
      }
      // Anything else after an operand ends the expression on a new line.
      if (Token.NewlineBefore) break;
      Fail();
    }

    // An operand is expected.
    if (const TPrefix* prefix = FindPrefix(t)) {
      ops.push_back(TOpr{prefix->Op, kPrefix, -1});
      Advance();
      continue;
    }
    callable = false;
    switch (t) {
      case tkIdentifier:
        Code->EmitConst(oc_ident, TVart::String(TokenText()));
        callable = true;
        Advance();
        break;
      case tkThis:
        Code->Emit(oc_this);
        callable = true;
        Advance();
        break;
      case tkNull:
      case tkTrue:
      case tkFalse:
        Code->Emit(t == tkNull ? oc_null : t == tkTrue ? oc_true : oc_false);
        Advance();
        break;
      case tkInteger:
      case tkNumber:
        Code->EmitConst(oc_literal, TVart::Number(NumberLiteral(TokenText())));
        Advance();
        break;
      case tkString:
        Code->EmitConst(oc_literal, TVart::String(StringTokenText()));
        Advance();
        break;
      case tkLeftParen: {
        Advance();
        TExprFlags inner;
        inner.ParenOK = true;
        if (!Expression(inner)) Fail();
        Expect(tkRightParen);
        Advance();
        callable = true;
        break;
      }
      case tkLeftBracket:
        ArrayLiteral();
        callable = true;
        break;
      case tkLeftBrace:
        ObjectLiteral();
        callable = true;
        break;
      case tkFunction:
        FunctionLiteral(true);
        break;
      case tkSlash:
      case tkSlashAssign:
        RegExpLiteral();
        callable = true;
        break;
      default:
        if (Token.NewlineBefore && Code->Here() != start) goto done;
        Fail();
    }
    haveOperand = true;
  }
done:
  if (!haveOperand && (!ops.empty() || Code->Here() != start)) Fail();
  EmitPending(ops, -1, true);
  return Code->Here() != start;
}

int CParser::Arguments() {
  Advance();  // past "("
  int count = 0;
  if (Token.Code == tkRightParen) {
    Advance();
    return 0;
  }
  TExprFlags flags;
  flags.ParenOK = flags.NoComma = true;
  for (;;) {
    if (!Expression(flags)) Fail();  // also an empty argument after a comma
    ++count;
    if (Token.Code == tkComma) {
      Advance();
      continue;
    }
    Expect(tkRightParen);
    Advance();
    return count;
  }
}

void CParser::ArrayLiteral() {
  TNestingGuard guard(*this);
  Code->EmitConst(oc_ident, TVart::String("Array"));
  Code->EmitJump(oc_new, 0);
  Advance();
  TExprFlags flags;
  flags.BracketOK = flags.NoComma = true;
  int index = 0;
  bool any = false;
  while (Token.Code != tkRightBracket) {
    any = true;
    if (Token.Code == tkComma) {
      ++index;
      Advance();
      continue;
    }
    if (!Expression(flags)) Fail();
    Code->EmitConst(oc_setprop, TVart::String(std::to_string(index)));
    if (Token.Code == tkComma) {
      ++index;
      Advance();
    } else if (Token.Code != tkRightBracket) {
      Fail();
    }
  }
  Code->EmitConst(oc_literal, TVart::Number(any ? index + 1 : 0));
  Code->EmitConst(oc_setprop, TVart::String("length"));
  Advance();
}

void CParser::ObjectLiteral() {
  TNestingGuard guard(*this);
  const bool savedInBlock = InBlock;
  InBlock = true;
  Code->EmitConst(oc_ident, TVart::String("Object"));
  Code->EmitJump(oc_new, 0);
  Advance();
  TExprFlags flags;
  flags.NoComma = true;
  while (Token.Code != tkRightBrace) {
    std::string key;
    switch (Token.Code) {
      case tkIdentifier:
      case tkInteger:
      case tkNumber:
        key = TokenText();
        break;
      case tkString:
        key = StringTokenText();
        break;
      default:
        throw EjsSyntaxError("parseExpr");
    }
    Advance();
    if (Token.Code != tkColon) throw EjsSyntaxError("parseExpr");
    Advance();
    if (!Expression(flags)) Fail();
    Code->EmitConst(oc_setprop, TVart::String(key));
    if (Token.Code == tkComma) Advance();
  }
  Advance();
  InBlock = savedInBlock;
}

void CParser::RegExpLiteral() {
  // The lexer read "/" or "/="; the body starts right after the "/".
  Lexer->Pos = Token.Start + 1;
  std::string body, flags;
  Lexer->ReadRegExp(body, flags);
  TVart object;
  if (Global->RegExpConstructor) {
    TArgs args = MakeArgs({TVart::String(body), TVart::String(flags)});
    Global->RegExpConstructor->Construct(args, object);
  }
  if (object.Kind != vkObject) {
    // No regular-expression engine yet: an object without a compiled program,
    // as an invalid pattern gives.
    auto* plain = NewObject<TJSObject>(Global->Wall(), Global, Global->ObjectPrototype);
    plain->ClassName = "RegExp";
    object = TVart::Object(plain);
  }
  Code->EmitConst(oc_literal, object);
  Advance();
}

}  // namespace vt::script
