// Literals: number and string tokens, array and object literals, and
// regular-expression literals built at compile time.
#include <string>
#include <utility>

#include "script/js/compiler.h"
#include "script/js/errors.h"
#include "script/js/escapes.h"
#include "script/js/host.h"
#include "script/js/numbers.h"

namespace vt::script {
namespace {

// A script's string literals: ECMAScript's letters, hexadecimal escapes of
// which a byte keeps the low half, and a backslash before digits reading
// every decimal digit that follows in base 8 ("\101" is "A", "\0" alone is
// byte 0), as the scripts of the pages this engine reads expect.
constexpr TEscapeRules::TLetter kLiteralLetters[] = {
    {'b', "\b"}, {'f', "\f"}, {'n', "\n"}, {'r', "\r"}, {'t', "\t"}, {'v', "\v"},
};
constexpr TEscapeRules kLiteralEscapes{kLiteralLetters, true, '9', std::string::npos};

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
  return UndoEscapes(body, kLiteralEscapes);
}

// A quoted key of an object literal decodes as every other string literal,
// so {"a\x41": 1} and o["aA"] name the same property.
std::string CParser::StringTokenText() const {
  const std::string token = TokenText();
  const bool closed = token.size() >= 2 && token.back() == token.front();
  return StringLiteral(token.substr(1, closed ? token.size() - 2 : std::string::npos));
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
    Code->EmitText(oc_setprop, std::to_string(index));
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
    Code->EmitText(oc_setprop, std::move(key));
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
