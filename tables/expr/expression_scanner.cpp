// The tokenizer half of TExpressionParser: blanks, comments and the token
// kinds of the expression language.
#include <cstring>

#include "tables/base/text_helpers.h"
#include "tables/expr/expression_parser.h"

namespace vt::tables {

namespace {

// Ends right before the context, whereas the three below end in an opening quote that the rest of
// the source text follows.
constexpr std::string_view kMissingCommentEnd = "Missing ending comment slash and asterisk in ";
constexpr std::string_view kMissingSingleQuote = "Missing single quote after '";
constexpr std::string_view kMissingDoubleQuote = "Missing double quote after '";
constexpr std::string_view kMissingRightBracket = "Missing right bracket after '";

bool IsExponentLetter(char c) {
  return c == 'E' || c == 'e';
}

// Folds ASCII letters alone and ignores the locale; any other byte must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TExpressionParser::TExpressionParser(TQueryStatement* owner) : Owner(owner) {}

// Reads no token yet, so NextToken has to follow before parsing. The error fields keep their
// values, which lets one parser serve many texts.
void TExpressionParser::SetText(std::string_view text) {
  ClearText();
  // The copy ends in a zero so that scanning may always look one byte ahead;
  // a zero inside the text ends it as well.
  Source.assign(text.substr(0, text.find('\0')));
  // An empty text still counts 1, so that 0 can mean "no text set", which ClearText tests.
  SourceSize = static_cast<int32_t>(Source.size() + 1);
  ScanPos = TokenStart = TokenEnd = 0;
  TokenKind = kTokenEnd;
  MarkPos = PrevEnd = 0;
}

void TExpressionParser::ClearText() {
  if (SourceSize == 0) return;
  Source.clear();
  SourceSize = 0;
  ScanPos = TokenStart = TokenEnd = MarkPos = PrevEnd = 0;
  TokenKind = kTokenEnd;
}

// Loops because blanks and comments may alternate. Any byte up to 32 counts as blank, and comments
// do not nest.
void TExpressionParser::SkipBlanksAndComments() {
  for (;;) {
    while (ScanPos < Source.size() && static_cast<unsigned char>(Source[ScanPos]) <= 32) ++ScanPos;
    if (Source.compare(ScanPos, 2, "/*") != 0) return;
    size_t close = Source.find("*/", ScanPos + 2);
    if (close == std::string::npos) RaiseMessage(std::string(kMissingCommentEnd) + ErrorContext);
    ScanPos = close + 2;
  }
}

// Finds the end of a quoted token, where a doubled quote stands for one quote inside it. In
// 'O''Brien' the quote at 2 is followed by another, so the search resumes at 4 and finds the end
// at 9; TokenEnd becomes 10.
void TExpressionParser::ScanQuoted(char quote, std::string_view message) {
  size_t pos = TokenStart + 1;
  for (;;) {
    size_t close = Source.find(quote, pos);
    if (close == std::string::npos) {
      RaiseMessage(std::string(message) + Source.substr(TokenStart + 1) + "' in " + ErrorContext);
    }
    if (close + 1 < Source.size() && Source[close + 1] == quote) {
      pos = close + 2;
      continue;
    }
    TokenEnd = ScanPos = close + 1;
    return;
  }
}

uint8_t TExpressionParser::NextToken() {
  // Taken before blanks are skipped, so marked text ends with the previous token and not with the
  // gap after it.
  PrevEnd = ScanPos;
  SkipBlanksAndComments();
  TokenStart = ScanPos;
  // Stays at the start for names, numbers and symbols, whose end is ScanPos. Quoted and bracketed
  // tokens set it to their real end.
  TokenEnd = ScanPos;
  auto at = [this](size_t i) { return i < Source.size() ? Source[i] : '\0'; };
  char c = at(ScanPos);
  if (ScanPos >= Source.size()) {
    TokenKind = kTokenEnd;
  } else if (IsNameStartChar(c)) {
    ++ScanPos;
    while (IsNameChar(at(ScanPos)) || IsSpecialPrefixChar(at(ScanPos))) ++ScanPos;
    TokenKind = kTokenName;
  } else if (c == '#') {
    ++ScanPos;
    while (IsDigitChar(at(ScanPos))) ++ScanPos;
    TokenKind = kTokenCharacter;
  } else if (c == '\'') {
    ScanQuoted('\'', kMissingSingleQuote);
    TokenKind = kTokenSingleQuoted;
  } else if (c == '"') {
    ScanQuoted('"', kMissingDoubleQuote);
    TokenKind = kTokenDoubleQuoted;
  } else if (c == '[') {
    // The first right bracket ends the name; it has no doubled form as quotes have.
    size_t close = Source.find(']', ScanPos + 1);
    if (close == std::string::npos) {
      RaiseMessage(std::string(kMissingRightBracket) + Source.substr(TokenStart + 1) + "' in " + ErrorContext);
    }
    TokenEnd = ScanPos = close + 1;
    TokenKind = kTokenBracketed;
  } else if (IsDigitChar(c)) {
    TokenKind = kTokenInteger;
    ++ScanPos;
    for (;;) {
      char next = at(ScanPos);
      // A sign belongs to the number directly after an exponent letter: 1e+3 is one token, 1+3 is
      // three.
      bool exponentSign = (next == '+' || next == '-') && IsExponentLetter(at(ScanPos - 1));
      if (IsDigitChar(next)) {
        ++ScanPos;
      } else if (next == '.' || IsExponentLetter(next) || exponentSign) {
        TokenKind = kTokenNumber;
        ++ScanPos;
      } else {
        break;
      }
    }
  } else if (c == '.' && IsDigitChar(at(ScanPos + 1))) {
    TokenKind = kTokenNumber;
    ++ScanPos;
    for (;;) {
      char next = at(ScanPos);
      bool exponentSign = (next == '+' || next == '-') && IsExponentLetter(at(ScanPos - 1));
      // A second point ends this kind of number, so .5.2 gives .5 and then .2, while 1.2.3 above
      // stays one token.
      if (!IsDigitChar(next) && !IsExponentLetter(next) && !exponentSign) break;
      ++ScanPos;
    }
  } else {
    ++ScanPos;
    TokenKind = static_cast<uint8_t>(c);
  }
  return TokenKind;
}

std::string TExpressionParser::GetTokenText() const {
  switch (TokenKind) {
    case kTokenEnd:
      return {};
    case kTokenBracketed:
      // Zero serves as a quote that cannot occur, since SetText cuts the text at the first zero.
      return UndoubleQuotes('\0', std::string_view(Source).substr(TokenStart + 1, TokenEnd - TokenStart - 2));
    case kTokenSingleQuoted:
      return UndoubleQuotes('\'', std::string_view(Source).substr(TokenStart + 1, TokenEnd - TokenStart - 2));
    case kTokenDoubleQuoted:
      return UndoubleQuotes('"', std::string_view(Source).substr(TokenStart + 1, TokenEnd - TokenStart - 2));
    default:
      return Source.substr(TokenStart, ScanPos - TokenStart);
  }
}

// Quoted and bracketed tokens never match, which lets a column carry the name of a keyword.
bool TExpressionParser::IsKeyword(std::string_view word) const {
  return TokenKind == kTokenName &&
         EqualsIgnoringCase(std::string_view(Source).substr(TokenStart, ScanPos - TokenStart), word);
}

// Gives the source from the mark to the end of the token before the current one, or nothing if no
// token has been passed since the mark.
std::string TExpressionParser::GetMarkedText() const {
  if (PrevEnd <= MarkPos) return {};
  return RemoveLineBreaks(std::string_view(Source).substr(MarkPos, PrevEnd - MarkPos));
}

// Must not return: ScanQuoted would go on with npos + 1, which wraps to 0.
void TExpressionParser::RaiseMessage(std::string_view message) const {
  RaiseEngineError(static_cast<TErrorCode>(ErrorCode), {}, {}, ErrorDatabase, ErrorTable, {}, {},
                   message.substr(0, 255));
}

// A text ending in a quote gets the current token and a closing quote before the context; any
// other text must bring its own "in ". At the end of the source the token is empty, hence "found
// ''".
void TExpressionParser::RaiseParseError(std::string_view text) const {
  std::string message(text);
  if (!text.empty() && text.back() == '\'') {
    message += GetTokenText() + "' in " + ErrorContext;
  } else {
    message += ErrorContext;
  }
  RaiseMessage(message);
}

}  // namespace vt::tables
