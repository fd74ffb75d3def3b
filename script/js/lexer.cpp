/*
 * Splits script text into tokens on demand: each call of Next skips blanks and comments from Pos,
 * then reads one token and leaves Pos just behind it. A token carries its code, start, length and
 * whether a line break came before it, not a copy of its text. Positions count from 1, and the
 * readers share Text, Pos, Start and NewlineSeen. ReadRegExp stands apart from Next, which reports
 * a slash as a punctuator, so the caller has to ask for a pattern.
 */
#include "script/js/lexer.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "script/js/numbers.h"

namespace vt::script {

// ReadIdentifier compares a whole word with each entry, so the order here does not matter to it,
// and "index" is not taken for "in".
const RKeyWord KeyWords[28] = {
    {tkBreak, "break"},
    {tkCase, "case"},
    {tkCatch, "catch"},
    {tkContinue, "continue"},
    {tkDefault, "default"},
    {tkDelete, "delete"},
    {tkDo, "do"},
    {tkElse, "else"},
    {tkFalse, "false"},
    {tkFinally, "finally"},
    {tkFor, "for"},
    {tkFunction, "function"},
    {tkIf, "if"},
    {tkIn, "in"},
    {tkInstanceof, "instanceof"},
    {tkNew, "new"},
    {tkNull, "null"},
    {tkReturn, "return"},
    {tkSwitch, "switch"},
    {tkThis, "this"},
    {tkThrow, "throw"},
    {tkTry, "try"},
    {tkTypeof, "typeof"},
    {tkTrue, "true"},
    {tkVar, "var"},
    {tkVoid, "void"},
    {tkWhile, "while"},
    {tkWith, "with"},
};

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsIdentifierStart(char c) {
  return c == '$' || c == '_' || IsLetter(c);
}
bool IsIdentifierPart(char c) {
  return IsIdentifierStart(c) || IsDigit(c);
}
bool IsLineBreak(char c) {
  return c == '\n' || c == '\r';
}
// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return, so line breaks
// are blanks too and Next has to test for them separately.
bool IsBlank(char c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

}  // namespace

CLexer::CLexer(std::string text) : Text(std::move(text)) {}

// Reading outside the text gives '\0', which lets the readers look ahead without checking bounds
// and ends their loops.
char CLexer::At(int pos) const {
  if (pos < 1 || static_cast<size_t>(pos) > Text.size()) return '\0';
  return Text[pos - 1];
}

void CLexer::Next(TToken& token) {
  NewlineSeen = false;
  for (;;) {
    // Set again on each round, so the blanks and comments already skipped are not part of the
    // token.
    Start = Pos;
    char c = At(Pos);
    TTokenCode code = tkUnknown;
    if (c == '\0') {
      // Pos stays where it is, so further calls give tkEnd again.
      token = TToken{tkEnd, Pos, 0, NewlineSeen};
      return;
    } else if (IsBlank(c)) {
      NewlineSeen = NewlineSeen || IsLineBreak(c);
      ++Pos;
    } else if (IsIdentifierStart(c)) {
      code = ReadIdentifier();
    } else if (IsDigit(c) || (c == '.' && IsDigit(At(Pos + 1)))) {
      code = ReadNumber();
    } else if (c == '"' || c == '\'') {
      ReadString();
      code = tkString;
    } else if (c == '/' && At(Pos + 1) == '/') {
      SkipLineComment();
    } else if (c == '/' && At(Pos + 1) == '*') {
      SkipBlockComment();
    } else if (c == '<' && At(Pos + 1) == '!' && At(Pos + 2) == '-' && At(Pos + 3) == '-') {
      Pos += 4;
    } else if (c == '-' && At(Pos + 1) == '-' && At(Pos + 2) == '>' && AtLineStart()) {
      // "-->" closes an HTML comment only where a line begins; elsewhere, as
      // in "x-->0", it is "--" followed by ">".
      Pos += 3;
    } else if ((code = ReadPunctuator(c)) == tkUnknown) {
      ++Pos;  // characters of no token are skipped
    }
    // Still tkUnknown after a blank, a comment or a skipped character; the loop then goes on from
    // the new Pos.
    if (code != tkUnknown) {
      token = TToken{code, Start, Pos - Start, NewlineSeen};
      return;
    }
  }
}

bool CLexer::AtLineStart() const {
  // Only blanks and comments may come before it on its line; a comment
  // skipped in this same call that held a line break counts as a line start.
  if (NewlineSeen || Pos == 1) return true;
  for (int p = Pos - 1; p >= 1; --p) {
    char c = At(p);
    if (IsLineBreak(c)) return true;
    if (c != ' ' && c != '\t' && c != '\v' && c != '\f') return false;
  }
  // Only blanks back to the start of the text, as for "-->" after two spaces on the first line.
  return true;
}

// Restores Pos alone; Start and NewlineSeen keep the peeked token's values until the following
// Next sets them again.
void CLexer::Peek(TToken& token) {
  int saved = Pos;
  Next(token);
  Pos = saved;
}

// When the next token has another code, both `token` and Pos stay as they were.
void CLexer::SkipIf(TToken& token, TTokenCode code) {
  TToken peeked;
  Peek(peeked);
  if (peeked.Code == code) Next(token);
}

// Expects Start == Pos at the first character of the word, as Next leaves them.
TTokenCode CLexer::ReadIdentifier() {
  while (IsIdentifierPart(At(Pos))) ++Pos;
  // A view into Text, so no copy is made; the -1 turns the 1-based Start into an index.
  std::string_view word(Text.data() + Start - 1, static_cast<size_t>(Pos - Start));
  for (const RKeyWord& k : KeyWords) {
    if (word == k.Word) return k.Code;
  }
  return tkIdentifier;
}

// Plain digits such as "12" give tkInteger; a hex prefix, a point or an exponent gives tkNumber,
// as in "0x1F", "1.5" and "2e3". For ".5" the first digit loop reads nothing and the point is
// taken next.
TTokenCode CLexer::ReadNumber() {
  if (At(Pos) == '0' && (At(Pos + 1) == 'x' || At(Pos + 1) == 'X')) {
    Pos += 2;
    while (IsHexDigit(At(Pos))) ++Pos;
    return tkNumber;
  }
  TTokenCode code = tkInteger;
  while (IsDigit(At(Pos))) ++Pos;
  if (At(Pos) == '.') {
    ++Pos;
    while (IsDigit(At(Pos))) ++Pos;
    code = tkNumber;
  }
  if (At(Pos) == 'e' || At(Pos) == 'E') {
    ++Pos;
    if (At(Pos) == '+' || At(Pos) == '-') ++Pos;
    while (IsDigit(At(Pos))) ++Pos;
    code = tkNumber;
  }
  return code;
}

// Both quotes stay in the token, and escapes are stepped over, not decoded. A line break inside
// neither ends the string nor sets NewlineSeen.
void CLexer::ReadString() {
  const char quote = At(Pos++);
  for (;;) {
    char c = At(Pos);
    if (c == '\0') return;  // unterminated: the token runs to the end
    ++Pos;
    if (c == quote) return;
    // A backslash takes the next character with it, so "a\\" closes at its
    // quote and 'it\'s' does not close early.
    if (c == '\\' && At(Pos) != '\0') ++Pos;
  }
}

TTokenCode CLexer::ReadPunctuator(char c) {
  // Longest match: each entry lists the spellings that start with its
  // character, longest first.
  static const struct {
    const char* text;
    TTokenCode code;
  } kPunctuators[] = {
      {">>>=", tkUnsignedShiftRightAssign},
      {"===", tkStrictEqual},
      {"!==", tkStrictNotEqual},
      {"<<=", tkShiftLeftAssign},
      {">>=", tkShiftRightAssign},
      {">>>", tkUnsignedShiftRight},
      {"++", tkIncrement},
      {"--", tkDecrement},
      {"||", tkLogicalOr},
      {"&&", tkLogicalAnd},
      {"==", tkEqual},
      {"!=", tkNotEqual},
      {"<=", tkLessEqual},
      {">=", tkGreaterEqual},
      {"<<", tkShiftLeft},
      {">>", tkShiftRight},
      {"+=", tkPlusAssign},
      {"-=", tkMinusAssign},
      {"*=", tkStarAssign},
      {"/=", tkSlashAssign},
      {"&=", tkAndAssign},
      {"|=", tkOrAssign},
      {"^=", tkXorAssign},
      {"%=", tkPercentAssign},
      {"{", tkLeftBrace},
      {"}", tkRightBrace},
      {"(", tkLeftParen},
      {")", tkRightParen},
      {"[", tkLeftBracket},
      {"]", tkRightBracket},
      {";", tkSemicolon},
      {",", tkComma},
      {".", tkDot},
      {":", tkColon},
      {"?", tkQuestion},
      {"~", tkTilde},
      {"!", tkNot},
      {"+", tkPlus},
      {"-", tkMinus},
      {"*", tkStar},
      {"/", tkSlash},
      {"%", tkPercent},
      {"&", tkBitAnd},
      {"|", tkBitOr},
      {"^", tkBitXor},
      {"=", tkAssign},
      {"<", tkLess},
      {">", tkGreater},
  };
  // For ">>=1", ">>>=" fails at its third character, then ">>=" matches and Pos moves by 3. A
  // shorter spelling placed before a longer one that it begins would hide the longer one.
  for (const auto& p : kPunctuators) {
    if (p.text[0] != c) continue;
    size_t n = std::strlen(p.text);
    size_t k = 1;
    while (k < n && At(Pos + static_cast<int>(k)) == p.text[k]) ++k;
    if (k == n) {
      Pos += static_cast<int>(n);
      return p.code;
    }
  }
  return tkUnknown;
}

// Stops in front of the line break, so that Next reads it as a blank and sets NewlineSeen.
void CLexer::SkipLineComment() {
  Pos += 2;
  for (char c = At(Pos); c != '\0' && !(c >= 10 && c <= 13); c = At(Pos)) ++Pos;
}

void CLexer::SkipBlockComment() {
  Pos += 2;
  for (;;) {
    char c = At(Pos);
    if (c == '\0') return;
    if (c == '*' && At(Pos + 1) == '/') {
      Pos += 2;
      return;
    }
    // A comment that spans lines counts as a line break before the next token.
    NewlineSeen = NewlineSeen || IsLineBreak(c);
    ++Pos;
  }
}

// Pos must be just behind the opening slash. If the text or the line ends before the closing
// slash, body and flags stay empty and Pos remains where the scan stopped.
void CLexer::ReadRegExp(std::string& body, std::string& flags) {
  body.clear();
  flags.clear();
  const int first = Pos;
  for (;;) {
    char c = At(Pos);
    if (c == '\0' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return;
    if (c == '/') break;
    // An escaped character is passed over with its backslash, so "\/" does not end the pattern;
    // the body keeps both characters.
    if (c == '\\') {
      if (At(Pos + 1) == '\0') return;
      ++Pos;
    }
    ++Pos;
  }
  // For "/ab/g", first is 2 and Pos is 4 at the closing slash, so substr(1, 2) gives "ab"; the
  // loop below then reads "g".
  body = Text.substr(static_cast<size_t>(first - 1), static_cast<size_t>(Pos - first));
  ++Pos;
  for (char c = At(Pos); c == 'g' || c == 'i' || c == 'm'; c = At(Pos)) {
    flags += c;
    ++Pos;
  }
}

}  // namespace vt::script
