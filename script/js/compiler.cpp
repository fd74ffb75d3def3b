// The compiler's driver: whole scripts, function literals and the token
// helpers every part uses.
#include "script/js/compiler.h"

#include <utility>

#include "script/js/errors.h"
#include "script/js/host.h"

namespace vt::script {

CParser::TNestingGuard::TNestingGuard(CParser& parser) : parser_(parser) {
  if (++parser_.Nesting > CParser::kMaxNesting) {
    --parser_.Nesting;
    throw EjsSyntaxError("nesting");
  }
}

CParser::CParser(TCallRoutine callRoutine, JSGlobal* global) : CallRoutine(callRoutine), Global(global) {}

// ---- driver ---------------------------------------------------------------

bool CParser::Compile(const std::string& text, std::unique_ptr<TByteCod>& code) {
  code.reset();
  Text = text;
  Lexer = std::make_unique<CLexer>(text);
  State() = TCodeState{};
  Code = std::make_unique<TByteCod>();
  Code->ReserveFor(text.size());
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
  Written += static_cast<size_t>(Code->Count);
  code = std::move(Code);
  Lexer.reset();
  return true;
}

bool CParser::CompileFunction(bool ownText, TVart& func, const std::string& text) {
  // The enclosing code's state, and with a text of its own the enclosing
  // lexer and token, come back when the function ends, however it ends: a
  // failure that is not the text's passes on with the compiler intact.
  struct TRestore {
    CParser& parser;
    TCodeState state;
    bool ownText;
    std::unique_ptr<CLexer> lexer;
    TToken token;
    ~TRestore() {
      parser.State() = std::move(state);
      if (!ownText) return;
      parser.Lexer = std::move(lexer);
      parser.Token = token;
    }
  } restore{*this, std::exchange(State(), TCodeState{}), ownText, nullptr, Token};
  if (ownText) {
    restore.lexer = std::exchange(Lexer, std::make_unique<CLexer>(text));
    Nesting = 0;
  }
  Code = std::make_unique<TByteCod>();
  if (ownText) Code->ReserveFor(text.size());
  InFunction = true;
  try {
    if (ownText) Advance();
    func = FunctionBody();
    if (ownText && Token.Code != tkEnd) Fail();
  } catch (const Ejs&) {
    return false;
  }
  return true;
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
  Written += static_cast<size_t>(Code->Count);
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

int CParser::EmitJumpTo(uint8_t op, int target) {
  return Code->EmitJump(op, target - Code->Here());
}

}  // namespace vt::script
