// The tokenizer and recursive-descent parser of the filter and SQL
// expression language. The parser only builds trees; the checker binds and
// types them.
//
// A parser belongs to one table cursor or SQL statement and is used by one
// thread at a time. Every syntax error raises `ErrorCode` with the composed
// message (cut to 255 characters), `ErrorTable` and `ErrorDatabase`; the
// parser stays usable, and SetText starts afresh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tables/errors/engine_error.h"
#include "tables/expr/exp_token.h"
#include "tables/expr/sql_services.h"

namespace vt::tables {

// Parse flags: which parts of the language a caller allows.
inline constexpr int kParseAggregates = 1;
inline constexpr int kParseAllColumns = 2;
inline constexpr int kParseExtendedPredicates = 4;
inline constexpr int kParseParameters = 8;
inline constexpr int kParseSubSelects = 16;

// Token kinds; any other kind is a one-character symbol, its code the kind.
inline constexpr uint8_t kTokenEnd = 0;
inline constexpr uint8_t kTokenName = 1;
inline constexpr uint8_t kTokenBracketed = 2;
inline constexpr uint8_t kTokenSingleQuoted = 3;
inline constexpr uint8_t kTokenDoubleQuoted = 4;
inline constexpr uint8_t kTokenCharacter = 5;
inline constexpr uint8_t kTokenInteger = 6;
inline constexpr uint8_t kTokenNumber = 7;

// Deepest nesting of parentheses and function arguments a text may use; a
// deeper text is refused with a parse error instead of exhausting the stack.
inline constexpr int kMaxParseDepth = 200;

class TExpressionParser {
 public:
  // `owner` is the SQL statement that owns the parser, or null for a table
  // cursor; parameters and sub-selects are registered with the statement.
  explicit TExpressionParser(TQueryStatement* owner = nullptr);
  virtual ~TExpressionParser() = default;
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  TQueryStatement* Owner;
  int16_t ErrorCode = 0;
  std::string ErrorDatabase;
  std::string ErrorTable;
  std::string ErrorContext;

  // Loads a copy of `text`; the caller then calls NextToken for the first
  // token.
  void SetText(std::string_view text);
  void ClearText();
  // Scans the next token and returns its kind. Raises for an unterminated
  // comment, quote or bracket.
  uint8_t NextToken();
  std::string GetTokenText() const;
  uint8_t TokenKindNow() const { return TokenKind; }
  bool IsToken(int kind) const { return TokenKind == kind; }
  // A name token equal to `word` ignoring case; quoted and bracketed tokens
  // never are keywords.
  bool IsKeyword(std::string_view word) const;
  bool IsNameToken() const { return TokenKind >= kTokenName && TokenKind <= kTokenDoubleQuoted; }
  void MarkStart() { MarkPos = TokenStart; }
  // The text from the mark to the end of the previous token, without CR
  // and LF.
  std::string GetMarkedText() const;

  // The levels of the descent. Each returns its tree and leaves the first
  // token after it current; a raise releases whatever was built and
  // withdraws the parameters registered on the way.
  TExpTree ParseExpression(int flags);
  TExpTree ParseAnd(int flags);
  TExpTree ParseNot(int flags);
  TExpTree ParseComparison(int flags);
  TExpTree ParseSum(int flags);
  TExpTree ParseTerm(int flags);
  TExpTree ParseSignedFactor(int flags);
  TExpTree ParsePrimary(int flags);
  // Reads an SQL data type name and its arguments into `token` (`DataType`,
  // `SubType`, `Args` positions 1 and 2). Returns false when no type keyword
  // is current and `optional` is set; raises when it is not.
  bool ParseDataType(TExpToken& token, int flags, bool optional);

  // Raises `ErrorCode` with `text` completed by the message rule: a text
  // ending in a single quote gets the current token's text, "'", " in " and
  // the context; one ending in " in " gets the context.
  [[noreturn]] void RaiseParseError(std::string_view text) const;
  // Raises `ErrorCode` with exactly `message` (cut to 255 characters).
  [[noreturn]] void RaiseMessage(std::string_view message) const;

 private:
  template <typename TParse>
  TExpTree Guarded(TParse parse);
  TExpTree OrLevel(int flags);
  TExpTree AndLevel(int flags);
  TExpTree NotLevel(int flags);
  TExpTree ComparisonLevel(int flags);
  TExpTree SumLevel(int flags);
  TExpTree TermLevel(int flags);
  TExpTree SignedFactorLevel(int flags);
  TExpTree PrimaryLevel(int flags);
  TExpTree ExtendedPredicate(TExpTree tested, int flags, bool negated, std::string notText);
  TExpTree NameOrKeyword(int flags);
  TExpTree Correlation(std::string firstPart, int flags);
  TExpTree Aggregate(int flags, uint8_t code);
  TExpTree Function(int flags, uint8_t code, std::string_view keyword);
  TExpTree DateTimeConstant(std::string_view keyword);
  TExpTree NumberConstant();
  TExpTree CharacterConstant();
  void FunctionArguments(TExpToken& node, int flags, std::string_view keyword);
  void Expect(int symbol, std::string_view message);
  void ExpectKeyword(std::string_view word, std::string_view message);
  void ScanQuoted(char quote, std::string_view message);
  void SkipBlanksAndComments();

  std::string Source;
  int32_t SourceSize = 0;
  size_t ScanPos = 0;
  size_t TokenStart = 0;
  uint8_t TokenKind = 0;
  size_t TokenEnd = 0;
  size_t MarkPos = 0;
  size_t PrevEnd = 0;
  int depth_ = 0;
};

}  // namespace vt::tables
