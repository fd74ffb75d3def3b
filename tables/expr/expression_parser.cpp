// The recursive descent of TExpressionParser: OR, AND, NOT, comparisons and
// extended predicates, + - ||, * /, signs and primaries.
#include "tables/expr/expression_parser.h"

#include <charconv>
#include <ctime>

#include "tables/base/path_helpers.h"
#include "tables/base/text_helpers.h"

namespace vt::tables {

namespace {

// The endings of these messages matter: RaiseParseError adds the current token and the context
// after a final single quote, and only the context after a final " in ". The ones that fit neither
// ending, or need different wording, are joined by hand and go through RaiseMessage.
constexpr std::string_view kAggregatesNotAllowed = "Aggregate functions are not allowed in ";
constexpr std::string_view kAllColumnsNotAllowed = "* (all columns) symbol is not allowed in ";
constexpr std::string_view kPredicatesNotAllowed =
    "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in ";
constexpr std::string_view kParametersNotAllowed = "Parameters are not allowed in ";
constexpr std::string_view kSubSelectsNotAllowed = "Sub-select queries are not allowed in ";
constexpr std::string_view kUnknownSymbol = "Unknown or unexpected symbol '";
constexpr std::string_view kUnknownFunction = "Unknown or unexpected function '";
constexpr std::string_view kFoundIn = "' found in ";
constexpr std::string_view kRightParenthesis = "Right parentheses expected, instead found '";
constexpr std::string_view kSecondBar =
    "Second concatenation symbol '|' expected after first concatentation symbol, instead found '";
constexpr std::string_view kCorrelationPart =
    "Symbol or string expression expected after table correlation name separator '.', instead found '";
constexpr std::string_view kCharacterRange = "Character constants (#) must be within the range of ";
constexpr std::string_view kNestedTooDeeply = "Expression nested too deeply in ";
constexpr std::string_view kDatExtension = ".DAT";

// One row of a keyword table. Words are compared through IsKeyword, so the user's letter case does
// not matter, and the first matching row wins.
struct TCodeWord {
  std::string_view Word;
  uint8_t Code;
};

constexpr TCodeWord kAggregates[] = {{"SUM", kCodeSum}, {"RUNSUM", kCodeRunSum}, {"AVG", kCodeAvg},
                                     {"MIN", kCodeMin}, {"MAX", kCodeMax},       {"COUNT", kCodeCount}};

constexpr TCodeWord kFunctions[] = {{"LOWER", kCodeLower},
                                    {"UPPER", kCodeUpper},
                                    {"LENGTH", kCodeLength},
                                    {"SUBSTRING", kCodeSubstring},
                                    {"REPLACE", kCodeReplace},
                                    {"POS", kCodePos},
                                    {"OCCURS", kCodeOccurs},
                                    {"CAST", kCodeCast},
                                    {"TRIM", kCodeTrimBoth},
                                    {"EXTRACT", kCodeExtractYear},
                                    {"ABS", kCodeAbs},
                                    {"ROUND", kCodeRound},
                                    {"IF", kCodeIf},
                                    {"IFNULL", kCodeIfNull},
                                    {"COALESCE", kCodeCoalesce},
                                    {"TEXTSEARCH", kCodeTextSearch},
                                    {"TEXTOCCURS", kCodeTextOccurs},
                                    {"LASTAUTOINC", kCodeLastAutoInc},
                                    {"IDENT_CURRENT", kCodeIdentCurrent}};

// DateTimeConstant tests for the first two spellings exactly and treats whatever else it is given
// as a timestamp, so a word added here also needs its own branch there.
constexpr std::string_view kCurrentKeywords[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"};

// A `dataType` left at 0 means the parser does not know the type yet, as with columns, parameters
// and NULL; typing is the checker's work.
TExpTree NewNode(uint8_t kind, uint8_t code, std::string text, uint8_t dataType = 0) {
  TExpTree node = NewExpTree();
  node->Kind = kind;
  node->Code = code;
  node->Text = std::move(text);
  node->DataType = dataType;
  return node;
}

// Cuts to 255 bytes for the column and table name fields. The node's Text keeps the uncut
// spelling.
std::string ShortString(std::string_view text) {
  return std::string(text.substr(0, 255));
}

// The node's value as a constant of `dataType`, `size` bytes.
template <typename T>
TExpTree NewConstant(std::string text, uint8_t dataType, T value) {
  // T decides the stored width as well as the value, so it must be the storage type of `dataType`:
  // a Boolean, for instance, is passed as uint16_t and takes two bytes. The size is set before the
  // value is written.
  TExpTree node = NewNode(kKindConstant, 0, std::move(text), dataType);
  node->SetDataSize(sizeof(T));
  StoreStoredValue<T>(node->Value, value);
  return node;
}

// RAII depth counter for the recursion through primaries.
class TDepthGuard {
 public:
  // The count goes up before PrimaryLevel tests it. When that test raises, the guard is already
  // constructed, so its destructor still takes the level back and the parser can be used again
  // with the depth at its old value.
  explicit TDepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~TDepthGuard() { --depth_; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  int& depth_;
};

}  // namespace

// Wraps the outermost call of a descent. The levels call each other's private Level methods
// directly, so one guard covers the whole tree: the parameter count is noted on entry, and on a
// raise the statement is cut back to it. By the time the handler runs, unwinding has destroyed the
// partial trees, so the parameter pointers registered since then would dangle.
template <typename TParse>
TExpTree TExpressionParser::Guarded(TParse parse) {
  size_t params = Owner != nullptr ? Owner->ParamCount() : 0;
  try {
    return parse();
  } catch (...) {
    // The unfinished tree has gone back to the pool: the statement must not
    // keep the parameters that lay in it.
    if (Owner != nullptr) Owner->TruncateParams(params);
    throw;
  }
}

TExpTree TExpressionParser::ParseExpression(int flags) {
  return Guarded([&] { return OrLevel(flags); });
}
TExpTree TExpressionParser::ParseAnd(int flags) {
  return Guarded([&] { return AndLevel(flags); });
}
TExpTree TExpressionParser::ParseNot(int flags) {
  return Guarded([&] { return NotLevel(flags); });
}
TExpTree TExpressionParser::ParseComparison(int flags) {
  return Guarded([&] { return ComparisonLevel(flags); });
}
TExpTree TExpressionParser::ParseSum(int flags) {
  return Guarded([&] { return SumLevel(flags); });
}
TExpTree TExpressionParser::ParseTerm(int flags) {
  return Guarded([&] { return TermLevel(flags); });
}
TExpTree TExpressionParser::ParseSignedFactor(int flags) {
  return Guarded([&] { return SignedFactorLevel(flags); });
}
TExpTree TExpressionParser::ParsePrimary(int flags) {
  return Guarded([&] { return PrimaryLevel(flags); });
}

// Only tests the current token and does not advance. Callers follow it with NextToken, which keeps
// the offending token current so that the message can quote it.
void TExpressionParser::Expect(int symbol, std::string_view message) {
  if (!IsToken(symbol)) RaiseParseError(message);
}

void TExpressionParser::ExpectKeyword(std::string_view word, std::string_view message) {
  if (!IsKeyword(word)) RaiseParseError(message);
}

// Each level parses its operands with the next tighter level, which is what gives AND precedence:
// `a OR b AND c` becomes OR(a, AND(b, c)). The loop makes equal operators group to the left, so `a
// OR b OR c` becomes OR(OR(a, b), c).
TExpTree TExpressionParser::OrLevel(int flags) {
  TExpTree tree = AndLevel(flags);
  while (IsKeyword("OR")) {
    TExpTree node = NewNode(kKindBinary, kCodeOr, GetTokenText(), kFieldTypeBoolean);
    // The finished left side is handed to the new node before the right side is parsed. If the
    // right side raises, `node` owns everything built so far and releases it.
    node->Left = tree.release();
    NextToken();
    node->Right = AndLevel(flags).release();
    tree = std::move(node);
  }
  return tree;
}

TExpTree TExpressionParser::AndLevel(int flags) {
  TExpTree tree = NotLevel(flags);
  while (IsKeyword("AND")) {
    TExpTree node = NewNode(kKindBinary, kCodeAnd, GetTokenText(), kFieldTypeBoolean);
    node->Left = tree.release();
    NextToken();
    node->Right = NotLevel(flags).release();
    tree = std::move(node);
  }
  return tree;
}

// NOT takes a whole comparison as its operand, so `NOT a = b` means NOT (a = b), while `NOT a AND
// b` negates only `a`.
TExpTree TExpressionParser::NotLevel(int flags) {
  if (!IsKeyword("NOT")) return ComparisonLevel(flags);
  TExpTree node = NewNode(kKindUnary, kCodeNot, GetTokenText(), kFieldTypeBoolean);
  NextToken();
  node->Left = ComparisonLevel(flags).release();
  return node;
}

// Handles at most one comparison or predicate after the first sum. In `a = b = c` the second `=`
// is left as the current token for the caller to deal with.
TExpTree TExpressionParser::ComparisonLevel(int flags) {
  TExpTree left = SumLevel(flags);
  uint8_t code = 0;
  std::string text;
  if (IsToken('=')) {
    code = kCodeEqual;
    text = "=";
    NextToken();
  } else if (IsToken('<')) {
    // The scanner delivers one-character symbols, so `<>` and `<=` arrive as two tokens and are
    // put together here. The `<` is already consumed when the plain case is reached, which is why
    // that branch does not advance.
    NextToken();
    if (IsToken('>')) {
      code = kCodeNotEqual;
      text = "< >";
      NextToken();
    } else if (IsToken('=')) {
      code = kCodeLessEqual;
      text = "< =";
      NextToken();
    } else {
      code = kCodeLess;
      text = "<";
    }
  } else if (IsToken('>')) {
    NextToken();
    if (IsToken('=')) {
      code = kCodeGreaterEqual;
      text = "> =";
      NextToken();
    } else {
      code = kCodeGreater;
      text = ">";
    }
  }
  if (code != 0) {
    TExpTree node = NewNode(kKindBinary, code, text, kFieldTypeBoolean);
    node->Left = left.release();
    node->Right = SumLevel(flags).release();
    return node;
  }
  // NOT in this position follows an operand, as in `a NOT LIKE b`; a leading NOT has already been
  // taken by NotLevel. AND and OR are not looked for here, so they end the comparison and return
  // to the outer levels.
  bool extended = IsKeyword("NOT") || IsKeyword("LIKE") || IsKeyword("BETWEEN") || IsKeyword("IN") || IsKeyword("IS");
  if (!extended) return left;
  if ((flags & kParseExtendedPredicates) == 0) RaiseParseError(kPredicatesNotAllowed);
  if (IsKeyword("IS")) {
    std::string words = GetTokenText();
    NextToken();
    // IS NULL has no code of its own. It is built as an equality, and IS NOT NULL as an
    // inequality, against a NULL constant. `a = NULL` gives a tree of the same shape, and only the
    // node's Text tells the two apart.
    code = kCodeEqual;
    if (IsKeyword("NOT")) {
      words += " " + GetTokenText();
      code = kCodeNotEqual;
      NextToken();
    }
    if (!IsKeyword("NULL"))
      RaiseMessage(std::string(kUnknownSymbol) + GetTokenText() + std::string(kFoundIn) + ErrorContext);
    words += " " + GetTokenText();
    TExpTree nullConstant = NewNode(kKindConstant, 0, "NULL");
    nullConstant->IsNull = 1;
    NextToken();
    TExpTree node = NewNode(kKindBinary, code, words, kFieldTypeBoolean);
    node->Left = left.release();
    node->Right = nullConstant.release();
    return node;
  }
  if (IsKeyword("NOT")) {
    std::string notText = GetTokenText();
    NextToken();
    // The word after NOT is checked here because ExtendedPredicate treats whatever is neither LIKE
    // nor BETWEEN as IN.
    if (!IsKeyword("LIKE") && !IsKeyword("BETWEEN") && !IsKeyword("IN")) RaiseParseError(kUnknownSymbol);
    return ExtendedPredicate(std::move(left), flags, true, notText);
  }
  return ExtendedPredicate(std::move(left), flags, false, {});
}

// Expects LIKE, BETWEEN or IN to be the current token. The tested expression becomes argument 0
// and the operands follow from 1. Negation is folded into the code, so no separate NOT node is
// built.
TExpTree TExpressionParser::ExtendedPredicate(TExpTree tested, int flags, bool negated, std::string notText) {
  std::string text = negated ? notText + " " + GetTokenText() : GetTokenText();
  std::string_view inWords = negated ? "NOT IN" : "IN";
  TExpTree node = NewNode(kKindPredicate, 0, text, kFieldTypeBoolean);
  node->SetArgument(0, tested.release());
  if (IsKeyword("LIKE")) {
    node->Code = negated ? kCodeNotLike : kCodeLike;
    NextToken();
    node->SetArgument(1, SumLevel(flags).release());
  } else if (IsKeyword("BETWEEN")) {
    node->Code = negated ? kCodeNotBetween : kCodeBetween;
    NextToken();
    // The bounds are parsed as sums, which stop at AND. In `a BETWEEN 1 AND 5 AND b`, the first
    // AND therefore separates the bounds and the second is left for AndLevel.
    node->SetArgument(1, SumLevel(flags).release());
    ExpectKeyword("AND", std::string("Expected AND operator in ") + (negated ? "NOT BETWEEN" : "BETWEEN") +
                             " operator, instead found '");
    NextToken();
    node->SetArgument(2, SumLevel(flags).release());
  } else {
    node->Code = negated ? kCodeNotInList : kCodeInList;
    NextToken();
    Expect('(', "Expected left parentheses for " + std::string(inWords) + " operator, instead found '");
    NextToken();
    if (IsKeyword("SELECT")) {
      if ((flags & kParseSubSelects) == 0 || Owner == nullptr) RaiseParseError(kSubSelectsNotAllowed);
      node->Code = negated ? kCodeNotInSubSelect : kCodeInSubSelect;
      TExpTree subSelect = NewNode(kKindSubSelect, 0, "SELECT");
      std::unique_ptr<TDataQuery> query = Owner->CreateDataQuery();
      // Ownership of the query moves to the statement, while the tree keeps only this raw pointer.
      // The statement must therefore outlive any use of the tree's sub-select node.
      TDataQuery* borrowed = query.get();
      Owner->AddQuery(std::move(query));
      borrowed->SetSubSelect(true);
      subSelect->SubQuery = borrowed;
      node->SetArgument(1, subSelect.release());
      // SELECT is still the current token at this point. The check for `)` that follows reads this
      // parser's token, so ParseStatement has to consume the sub-select through this same parser
      // and stop right after it.
      borrowed->ParseStatement();
      Expect(')', "Expected right parentheses for " + std::string(inWords) + " operator, instead found '");
    } else {
      // At least one value is required: for `IN ()` the primary level meets `)` and raises.
      // Further values are appended after the first, in the order written.
      node->SetArgument(1, SumLevel(flags).release());
      while (IsToken(',')) {
        NextToken();
        node->Args.push_back(SumLevel(flags).release());
      }
      Expect(')', "Expected right parentheses after " + std::string(inWords) + " operator, instead found '");
    }
    NextToken();
  }
  return node;
}

// Groups to the left, so `10 - 4 - 3` is (10 - 4) - 3 = 3. Concatenation shares this level with +
// and -.
TExpTree TExpressionParser::SumLevel(int flags) {
  TExpTree tree = TermLevel(flags);
  for (;;) {
    uint8_t code;
    std::string text;
    if (IsToken('+')) {
      code = kCodeAdd;
      text = "+";
    } else if (IsToken('-')) {
      code = kCodeSubtract;
      text = "-";
    } else if (IsToken('|')) {
      NextToken();
      if (!IsToken('|')) RaiseParseError(kSecondBar);
      // `||` gets the same code as `+`; only the Text differs.
      code = kCodeAdd;
      text = "||";
    } else {
      return tree;
    }
    NextToken();
    // The result type is taken provisionally from the left operand. It has to be read here, before
    // the next line releases `tree` and leaves it null.
    TExpTree node = NewNode(kKindBinary, code, text, tree->DataType);
    node->Left = tree.release();
    node->Right = TermLevel(flags).release();
    tree = std::move(node);
  }
}

TExpTree TExpressionParser::TermLevel(int flags) {
  TExpTree tree = SignedFactorLevel(flags);
  while (IsToken('*') || IsToken('/')) {
    // Remembered before NextToken, which replaces the operator as the current token. `8 / 4 * 2`
    // groups as (8 / 4) * 2 = 4.
    bool multiply = IsToken('*');
    NextToken();
    TExpTree node = NewNode(kKindBinary, multiply ? kCodeMultiply : kCodeDivide, multiply ? "*" : "/", tree->DataType);
    node->Left = tree.release();
    node->Right = SignedFactorLevel(flags).release();
    tree = std::move(node);
  }
  return tree;
}

// A sign binds tighter than * and /, so `-a * b` is (-a) * b. It applies to a primary, so a second
// sign directly after it is refused by PrimaryLevel unless parentheses stand between.
TExpTree TExpressionParser::SignedFactorLevel(int flags) {
  if (!IsToken('+') && !IsToken('-')) return PrimaryLevel(flags);
  bool minus = IsToken('-');
  TExpTree node = NewNode(kKindUnary, minus ? kCodeMinusSign : kCodePlusSign, minus ? "-" : "+");
  NextToken();
  node->Left = PrimaryLevel(flags).release();
  // Copied only now because the operand's type is not known until it has been parsed.
  node->DataType = node->Left->DataType;
  return node;
}

// All nesting through parentheses passes here, so this is where depth is limited. Each parenthesis
// costs one level and the innermost operand one more: a constant inside 199 pairs reaches 200 and
// passes, inside 200 pairs it reaches 201 and raises.
TExpTree TExpressionParser::PrimaryLevel(int flags) {
  TDepthGuard depth(depth_);
  if (depth_ > kMaxParseDepth) RaiseParseError(kNestedTooDeeply);
  switch (TokenKind) {
    case kTokenName:
      return NameOrKeyword(flags);
    case kTokenBracketed: {
      // The text is copied before NextToken moves on. Bracketed names skip the keyword tables, so
      // `[SUM]` is a column where plain `SUM` starts an aggregate.
      std::string name = GetTokenText();
      NextToken();
      if (IsToken('.')) return Correlation(name, flags);
      TExpTree node = NewNode(kKindColumn, 0, name);
      node->ColumnName = ShortString(name);
      return node;
    }
    case kTokenSingleQuoted:
    case kTokenDoubleQuoted: {
      std::string text = GetTokenText();
      NextToken();
      // A quoted token followed by a dot is a table name; otherwise it is a string constant.
      if (IsToken('.')) return Correlation(text, flags);
      TExpTree node = NewNode(kKindConstant, 0, text, kFieldTypeString);
      node->SetValueText(text);
      // An empty string literal is marked as NULL.
      node->IsNull = text.empty() ? 1 : 0;
      return node;
    }
    case kTokenCharacter:
      return CharacterConstant();
    case kTokenInteger:
    case kTokenNumber:
      return NumberConstant();
    // Parentheses leave no node of their own; the grouping survives only in the shape of the tree.
    // The inner expression starts again at the loosest level, with the caller's flags unchanged.
    case '(': {
      NextToken();
      TExpTree inner = OrLevel(flags);
      Expect(')', kRightParenthesis);
      NextToken();
      return inner;
    }
    // Only a `*` standing where an operand is expected gets here. One that follows an operand is
    // consumed by TermLevel as multiplication.
    case '*': {
      if ((flags & kParseAllColumns) == 0) RaiseParseError(kAllColumnsNotAllowed);
      NextToken();
      TExpTree node = NewNode(kKindColumn, 0, "*");
      node->ColumnName = "*";
      return node;
    }
    case '?': {
      if ((flags & kParseParameters) == 0) RaiseParseError(kParametersNotAllowed);
      NextToken();
      TExpTree node = NewNode(kKindConstant, 0, "?");
      node->IsParam = 1;
      // The statement receives a plain pointer to a node that the tree owns, in the order the
      // parameters appear in the text. Guarded withdraws these pointers if the parse fails later.
      if (Owner != nullptr) Owner->AddParam(node.get());
      return node;
    }
    default:
      RaiseMessage(std::string(kUnknownSymbol) + GetTokenText() + std::string(kFoundIn) + ErrorContext);
  }
}

// Called with the dot as the current token. The column part may be a plain, bracketed or quoted
// name, or `*` where the flags allow it.
TExpTree TExpressionParser::Correlation(std::string firstPart, int flags) {
  NextToken();
  std::string column;
  if (IsNameToken()) {
    column = GetTokenText();
  } else if (IsToken('*')) {
    if ((flags & kParseAllColumns) == 0) RaiseParseError(kAllColumnsNotAllowed);
    column = "*";
  } else {
    RaiseParseError(kCorrelationPart);
  }
  NextToken();
  TExpTree node = NewNode(kKindColumn, 0, firstPart + "." + column);
  node->ColumnName = ShortString(column);
  // The first part may be a file path, so it is reduced to a bare table name, while Text keeps
  // what the user wrote.
  node->TableName = ShortString(ExtractBareFileName(NormalizePathDelimiters(firstPart), kDatExtension));
  return node;
}

// Keywords are tried before the name is taken as a column, and a match in the aggregate or
// function table does not depend on a following parenthesis.
TExpTree TExpressionParser::NameOrKeyword(int flags) {
  for (const auto& aggregate : kAggregates) {
    if (IsKeyword(aggregate.Word)) return Aggregate(flags, aggregate.Code);
  }
  for (const auto& function : kFunctions) {
    if (IsKeyword(function.Word)) return Function(flags, function.Code, function.Word);
  }
  std::string name = GetTokenText();
  if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
    TExpTree node = NewConstant<uint16_t>(name, kFieldTypeBoolean, IsKeyword("TRUE") ? 1 : 0);
    NextToken();
    return node;
  }
  if (IsKeyword("NULL")) {
    TExpTree node = NewNode(kKindConstant, 0, name);
    node->IsNull = 1;
    NextToken();
    return node;
  }
  for (auto keyword : kCurrentKeywords) {
    if (IsKeyword(keyword)) return DateTimeConstant(keyword);
  }
  NextToken();
  // Known functions have been handled above, so a name still followed by `(` is an unknown
  // function.
  if (IsToken('(')) RaiseMessage(std::string(kUnknownFunction) + name + std::string(kFoundIn) + ErrorContext);
  if (IsToken('.')) return Correlation(name, flags);
  TExpTree node = NewNode(kKindColumn, 0, name);
  node->ColumnName = ShortString(name);
  return node;
}

TExpTree TExpressionParser::Aggregate(int flags, uint8_t code) {
  if ((flags & kParseAggregates) == 0) RaiseParseError(kAggregatesNotAllowed);
  std::string name = GetTokenText();
  TExpTree node = NewNode(kKindFunction, code, name);
  NextToken();
  Expect('(', "Left parentheses expected after aggregate function '" + name + "', instead found '");
  NextToken();
  // The argument is a sum, so a comparison inside an aggregate ends at its operator and fails the
  // check for `)`. `COUNT(*)` needs kParseAllColumns as well as kParseAggregates, because the `*`
  // is accepted by PrimaryLevel.
  node->SetArgument(0, SumLevel(flags).release());
  Expect(')', "Right parentheses expected after aggregate " + name + " function argument, instead found '");
  NextToken();
  return node;
}

// Reads the local clock while parsing and stores the result as an ordinary constant. `keyword` is
// the table's spelling and picks the type; the node's Text keeps the user's.
TExpTree TExpressionParser::DateTimeConstant(std::string_view keyword) {
  std::string text = GetTokenText();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  TDateTime date = 0;
  // std::tm counts years from 1900 and months from 0, hence the two corrections.
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  int32_t dayNumber = static_cast<int32_t>(date) + kDateDelta;
  // Milliseconds since midnight, in whole seconds: 01:02:03 gives (62 * 60 + 3) * 1000 = 3723000.
  int32_t ms = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000;
  TExpTree node;
  if (keyword == "CURRENT_DATE") {
    node = NewConstant<int32_t>(text, kFieldTypeDate, dayNumber);
  } else if (keyword == "CURRENT_TIME") {
    node = NewConstant<int32_t>(text, kFieldTypeTime, ms);
  } else {
    // The day number is converted to double before multiplying, since the milliseconds of that
    // many days do not fit in 32 bits.
    node = NewConstant<double>(text, kFieldTypeTimestamp, double(dayNumber) * kMsPerDay + ms);
  }
  NextToken();
  // An empty pair of parentheses is optional, so `CURRENT_DATE` and `CURRENT_DATE()` give the same
  // node.
  if (IsToken('(')) {
    NextToken();
    Expect(')',
           "Right parentheses expected after first " + std::string(keyword) + " function parentheses, instead found '");
    NextToken();
  }
  return node;
}

// Picks the narrowest type that holds the literal: 42 becomes a 32-bit integer, 3000000000 a
// 64-bit one, and 1.5 or an integer too big for 64 bits a double.
TExpTree TExpressionParser::NumberConstant() {
  std::string text = GetTokenText();
  TExpTree node;
  int32_t small = 0;
  int64_t large = 0;
  if (TokenKind == kTokenInteger && ParseDecimal(text, small)) {
    node = NewConstant<int32_t>(text, kFieldTypeInteger, small);
  } else if (TokenKind == kTokenInteger && ParseDecimal(text, large)) {
    node = NewConstant<int64_t>(text, kFieldTypeLargeInt, large);
  } else {
    double number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character it cannot use without reporting an error, so the end
    // position is checked too. A value outside the range of double is reported as an error and
    // also raises.
    if (error != std::errc() || end != text.data() + text.size()) {
      RaiseMessage("Constant '" + text + "' is not a valid number " + " in " + ErrorContext);
    }
    node = NewConstant<double>(text, kFieldTypeFloat, number);
  }
  NextToken();
  return node;
}

TExpTree TExpressionParser::CharacterConstant() {
  std::string text = GetTokenText();
  int code = -1;
  // The first character is the # mark and is skipped. `code` stays an int until its range is
  // checked, because the cast to one byte below would otherwise wrap larger values.
  if (!ParseDecimal(std::string_view(text).substr(1), code) || code < 0 || code > 255) {
    RaiseMessage(std::string(kCharacterRange) + "0 to 255 in " + ErrorContext);
  }
  TExpTree node = NewNode(kKindConstant, 0, text, kFieldTypeString);
  // One character plus a terminating zero: `#65` is stored as the bytes 65 and 0, a one-letter
  // string "A".
  node->SetDataSize(2);
  node->Value[0] = static_cast<uint8_t>(code);
  node->Value[1] = 0;
  NextToken();
  return node;
}

}  // namespace vt::tables
