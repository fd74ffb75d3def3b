// Tokenizer of script texts for the single-pass compiler.
//
// Works on the bytes of an 8-bit text whose end is its terminating NUL (a NUL
// inside the text ends it too). Literals are not converted: a token is a span
// of the text. Regular-expression literals are read only on request, since
// only the compiler knows whether a "/" starts one. Positions are 1-based.
#pragma once

#include <cstdint>
#include <string>

namespace vt::script {

// The compiler keys its operator handling on these numeric values.
enum TTokenCode : uint8_t {
  tkUnknown = 0,  // never returned
  tkEnd = 1,
  tkIf = 2,
  tkFor = 3,
  tkDo = 4,
  tkWhile = 5,
  tkContinue = 6,
  tkBreak = 7,
  tkReturn = 8,
  tkWith = 9,
  tkSwitch = 10,
  tkThrow = 11,
  tkTry = 12,
  tkVar = 13,
  tkFunction = 14,
  tkLeftBrace = 15,
  tkSemicolon = 16,
  tkNull = 17,
  tkTrue = 18,
  tkFalse = 19,
  tkThis = 20,
  tkIdentifier = 21,
  tkString = 22,
  tkInteger = 23,
  tkNumber = 24,  // with fraction, exponent or hexadecimal digits
  tkLeftParen = 25,
  tkLeftBracket = 26,
  tkDot = 27,
  tkNot = 28,
  tkTilde = 29,
  tkDelete = 30,
  tkVoid = 31,
  tkTypeof = 32,
  tkIncrement = 33,
  tkDecrement = 34,
  tkPlus = 35,
  tkMinus = 36,
  tkLogicalOr = 37,
  tkLogicalAnd = 38,
  tkBitOr = 39,
  tkBitXor = 40,
  tkBitAnd = 41,
  tkEqual = 42,
  tkNotEqual = 43,
  tkStrictEqual = 44,
  tkStrictNotEqual = 45,
  tkGreater = 46,
  tkLess = 47,
  tkLessEqual = 48,
  tkGreaterEqual = 49,
  tkShiftLeft = 50,
  tkShiftRight = 51,
  tkUnsignedShiftRight = 52,
  tkStar = 53,
  tkSlash = 54,
  tkPercent = 55,
  tkInstanceof = 56,
  tkIn = 57,
  tkAssign = 58,
  tkPlusAssign = 59,
  tkMinusAssign = 60,
  tkStarAssign = 61,
  tkSlashAssign = 62,
  tkAndAssign = 63,
  tkOrAssign = 64,
  tkXorAssign = 65,
  tkPercentAssign = 66,
  tkShiftLeftAssign = 67,
  tkShiftRightAssign = 68,
  tkUnsignedShiftRightAssign = 69,
  tkQuestion = 70,
  tkColon = 71,
  tkComma = 72,
  tkCase = 73,
  tkCatch = 74,
  tkDefault = 75,
  tkElse = 76,
  tkFinally = 77,
  tkNew = 78,
  tkRightParen = 79,
  tkRightBrace = 80,
  tkRightBracket = 81,
};

struct TToken {
  TTokenCode Code = tkUnknown;
  int Start = 0;   // 1-based position of the first character
  int Length = 0;  // meaningless for tkEnd
  bool NewlineBefore = false;
};

struct RKeyWord {
  TTokenCode Code;
  const char* Word;
};
extern const RKeyWord KeyWords[28];

class CLexer {
 public:
  explicit CLexer(std::string text);

  // Reads the next token and leaves Pos after it. At the end it keeps
  // returning tkEnd without moving.
  void Next(TToken& token);
  // Reads the next token and restores Pos (not Start or NewlineSeen).
  void Peek(TToken& token);
  // Reads the next token into `token` only when it has `code`.
  void SkipIf(TToken& token, TTokenCode code);
  // With Pos on the first character of a regular-expression body (just after
  // its "/"): reads the body up to the closing "/" and the "g", "i", "m"
  // flags after it. A line break or the end before the closing "/" leaves
  // both empty, which marks the literal unusable.
  void ReadRegExp(std::string& body, std::string& flags);

  // Character at a 1-based position; NUL at and beyond the end.
  char At(int pos) const;

  std::string Text;
  int Start = 0;
  int Pos = 1;  // the compiler may set it back to re-read from an earlier token
  bool NewlineSeen = false;

 private:
  TTokenCode ReadIdentifier();
  TTokenCode ReadNumber();
  void ReadString();
  TTokenCode ReadPunctuator(char c);
  void SkipLineComment();
  void SkipBlockComment();
  bool AtLineStart() const;
};

}  // namespace vt::script
