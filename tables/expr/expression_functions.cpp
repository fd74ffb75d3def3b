// The functions of the expression language and the SQL data type names, as
// TExpressionParser reads them.
#include <string>

#include "tables/expr/expression_parser.h"

namespace vt::tables {

namespace {

// These messages stop after an opening quote, ready for the text of the token found instead.
constexpr std::string_view kTrimWhereExpected =
    "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '";
constexpr std::string_view kExtractPartExpected =
    "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after EXTRACT keyword, "
    "instead found '";
constexpr std::string_view kCoalesceRight =
    "Expected right parentheses after COALESCE expression arguments, instead found '";
constexpr std::string_view kDataTypeExpected = "SQL data type keyword expected, instead found '";

// The position in this array is added to kCodeTrimLeading, so the order must match consecutive
// codes: TRAILING, at index 1, becomes kCodeTrimLeading + 1.
constexpr std::string_view kTrimWhere[] = {"LEADING", "TRAILING", "BOTH"};
// Ordered like the codes from kCodeExtractYear to kCodeExtractSecond for the same reason: HOUR, at
// index 6, becomes kCodeExtractYear + 6.
constexpr std::string_view kExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",   "DAYOFWEEK",
                                              "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND"};

// Result types the parser already knows.
uint8_t ParsedFunctionType(uint8_t code) {
  // Function asks with the code it was called with, before TRIM or EXTRACT settle on their
  // variant; that does no harm, as all variants of each share one type. ABS, IF, IFNULL and
  // COALESCE stay unknown here, while ROUND and CAST receive their type as their arguments are
  // read.
  switch (code) {
    case kCodeLower:
    case kCodeUpper:
    case kCodeSubstring:
    case kCodeReplace:
    case kCodeTrimLeading:
    case kCodeTrimTrailing:
    case kCodeTrimBoth:
      return kFieldTypeString;
    case kCodeLength:
    case kCodePos:
    case kCodeOccurs:
    case kCodeLastAutoInc:
    case kCodeIdentCurrent:
      return kFieldTypeInteger;
    case kCodeTextSearch:
      return kFieldTypeBoolean;
    case kCodeTextOccurs:
      return kFieldTypeWord;
    default:
      return (code >= kCodeExtractYear && code <= kCodeExtractSecond) ? kFieldTypeInteger : kDataTypeUnknown;
  }
}

// Functions whose closing parenthesis message speaks of one argument.
bool HasSingleArgument(uint8_t code) {
  // Governs the wording only, not how many arguments are read: the text search functions are
  // listed although they store two operands.
  switch (code) {
    case kCodeLower:
    case kCodeUpper:
    case kCodeLength:
    case kCodeAbs:
    case kCodeTextSearch:
    case kCodeTextOccurs:
    case kCodeLastAutoInc:
    case kCodeIdentCurrent:
      return true;
    default:
      return false;
  }
}

// One type keyword with what ParseDataType stores for it and what it lets follow.
struct TTypeWord {
  std::string_view Word;
  uint8_t DataType;
  // Tells apart words that share a DataType, such as INTEGER and AUTOINC, or FLOAT and MONEY.
  uint8_t SubType;
  // kNone reads no parentheses; kPrecision allows one or two arguments in optional parentheses;
  // kLength demands parentheses with exactly one; kBlob has optional parentheses, but demands two
  // arguments once they are open.
  enum { kNone, kPrecision, kLength, kBlob } Arguments;
};

// The last column decides what may follow a word, also among synonyms: BLOB can take arguments,
// while LONGVARBINARY, with the same type and subtype, leaves a following parenthesis to the
// caller.
constexpr TTypeWord kTypeWords[] = {
    {"SMALLINT", kFieldTypeSmallInt, 0, TTypeWord::kNone},
    {"WORD", kFieldTypeWord, 0, TTypeWord::kNone},
    {"INTEGER", kFieldTypeInteger, 0, TTypeWord::kNone},
    {"INT", kFieldTypeInteger, 0, TTypeWord::kNone},
    {"LARGEINT", kFieldTypeLargeInt, 0, TTypeWord::kNone},
    {"AUTOINC", kFieldTypeInteger, kSubTypeAutoInc, TTypeWord::kNone},
    {"DECIMAL", kFieldTypeBcd, 0, TTypeWord::kPrecision},
    {"NUMERIC", kFieldTypeBcd, 0, TTypeWord::kPrecision},
    {"FLOAT", kFieldTypeFloat, 0, TTypeWord::kPrecision},
    {"MONEY", kFieldTypeFloat, kSubTypeMoney, TTypeWord::kNone},
    {"CHARACTER", kFieldTypeString, 0, TTypeWord::kLength},
    {"CHAR", kFieldTypeString, 0, TTypeWord::kLength},
    {"VARCHAR", kFieldTypeString, 0, TTypeWord::kLength},
    {"BYTES", kFieldTypeBytes, 0, TTypeWord::kLength},
    {"VARBYTES", kFieldTypeBytes, 0, TTypeWord::kLength},
    {"BINARY", kFieldTypeBytes, 0, TTypeWord::kLength},
    {"VARBINARY", kFieldTypeBytes, 0, TTypeWord::kLength},
    {"DATE", kFieldTypeDate, 0, TTypeWord::kNone},
    {"TIME", kFieldTypeTime, 0, TTypeWord::kNone},
    {"TIMESTAMP", kFieldTypeTimestamp, 0, TTypeWord::kNone},
    {"BOOLEAN", kFieldTypeBoolean, 0, TTypeWord::kNone},
    {"BOOL", kFieldTypeBoolean, 0, TTypeWord::kNone},
    {"BIT", kFieldTypeBoolean, 0, TTypeWord::kNone},
    {"BLOB", kFieldTypeBlob, kSubTypeBinary, TTypeWord::kBlob},
    {"LONGVARBINARY", kFieldTypeBlob, kSubTypeBinary, TTypeWord::kNone},
    {"LONGVARCHAR", kFieldTypeBlob, kSubTypeMemo, TTypeWord::kNone},
    {"MEMO", kFieldTypeBlob, kSubTypeMemo, TTypeWord::kNone},
    {"GRAPHIC", kFieldTypeBlob, kSubTypeGraphic, TTypeWord::kNone},
};

}  // namespace

// Starts on the function's keyword and returns with the token after the closing parenthesis as the
// current one. `keyword` serves only the error messages. The tree holds the node all the while, so
// a parse error frees it together with the arguments attached so far.
TExpTree TExpressionParser::Function(int flags, uint8_t code, std::string_view keyword) {
  TExpTree node = NewExpTree();
  node->Kind = kKindFunction;
  node->Code = code;
  // Has to be read before NextToken, while the function's own keyword is still the current token.
  node->Text = GetTokenText();
  node->DataType = ParsedFunctionType(code);
  NextToken();
  Expect('(', "Left parentheses expected after " + std::string(keyword) + " keyword, instead found '");
  NextToken();
  FunctionArguments(*node, flags, keyword);
  // Looks at the node's code and not at the parameter, since FunctionArguments may have replaced
  // it for TRIM and EXTRACT.
  if (node->Code == kCodeCoalesce) {
    Expect(')', kCoalesceRight);
  } else if (HasSingleArgument(node->Code)) {
    Expect(')', "Right parentheses expected after " + std::string(keyword) + " function argument, instead found '");
  } else {
    Expect(')', "Right parentheses expected after " + std::string(keyword) + " function arguments, instead found '");
  }
  NextToken();
  return node;
}

// Starts on the first token after the opening parenthesis and stops where the closing one should
// be, which Function checks. Each operand is released straight into the node, which owns it from
// then on. The position in Args is what gives an operand its meaning, so the order of storing must
// stay as it is.
void TExpressionParser::FunctionArguments(TExpToken& node, int flags, std::string_view keyword) {
  std::string name(keyword);
  // Reads the keyword that separates two arguments ("FROM", "IN", ...).
  auto separator = [&](std::string_view word, std::string_view ordinal) {
    ExpectKeyword(word, std::string(word) + " keyword expected after " + std::string(ordinal) + " " + name +
                            " function argument, instead found '");
    NextToken();
  };
  // THEN and ELSE of IF and IFNULL, or commas in their place.
  auto choice = [&](std::string_view word, std::string_view ordinal) {
    // Each separator is checked by itself, so the two styles may be mixed, as in IF(a, b ELSE c).
    if (!IsKeyword(word) && !IsToken(',')) {
      RaiseParseError(std::string(word) + " keyword or comma expected after " + std::string(ordinal) + " " + name +
                      " function argument, instead found '");
    }
    NextToken();
  };
  switch (node.Code) {
    case kCodeLower:
    case kCodeUpper:
    case kCodeLength:
    case kCodeAbs:
      node.SetArgument(0, SumLevel(flags).release());
      break;
    case kCodeSubstring:
      node.SetArgument(0, SumLevel(flags).release());
      separator("FROM", "first");
      node.SetArgument(1, SumLevel(flags).release());
      // Without FOR only two arguments are stored, which evaluation takes as the rest of the text.
      if (IsKeyword("FOR")) {
        NextToken();
        node.SetArgument(2, SumLevel(flags).release());
      }
      break;
    case kCodeReplace:
      // Stored as written: the text to find, its replacement, then the text to change.
      node.SetArgument(0, SumLevel(flags).release());
      separator("WITH", "first");
      node.SetArgument(1, SumLevel(flags).release());
      separator("IN", "second");
      node.SetArgument(2, SumLevel(flags).release());
      break;
    case kCodePos:
    case kCodeOccurs:
      node.SetArgument(0, SumLevel(flags).release());
      separator("IN", "first");
      node.SetArgument(1, SumLevel(flags).release());
      break;
    case kCodeCast:
      node.SetArgument(0, SumLevel(flags).release());
      separator("AS", "first");
      // The value keeps slot 0; the target type goes into the node itself, and any length or
      // precision into slots 1 and 2. The type is required, hence false.
      ParseDataType(node, flags, false);
      break;
    // TRIM arrives under this code whichever form is written. The keyword after the parenthesis is
    // mandatory and replaces the code.
    case kCodeTrimBoth: {
      // 0 means that no keyword matched, so none of the real codes may be 0.
      uint8_t code = 0;
      for (size_t i = 0; i < std::size(kTrimWhere); ++i) {
        if (IsKeyword(kTrimWhere[i])) code = static_cast<uint8_t>(kCodeTrimLeading + i);
      }
      if (code == 0) RaiseParseError(kTrimWhereExpected);
      node.Code = code;
      NextToken();
      node.SetArgument(0, PrimaryLevel(flags).release());
      // The LEADING, TRAILING or BOTH keyword counts as the first argument in the message, so the
      // characters to trim are the second.
      separator("FROM", "second");
      node.SetArgument(1, SumLevel(flags).release());
      break;
    }
    // Works like TRIM: the part becomes the code and not an operand, which leaves the value as the
    // only argument.
    case kCodeExtractYear: {
      uint8_t code = 0;
      for (size_t i = 0; i < std::size(kExtractParts); ++i) {
        if (IsKeyword(kExtractParts[i])) code = static_cast<uint8_t>(kCodeExtractYear + i);
      }
      if (code == 0) RaiseParseError(kExtractPartExpected);
      node.Code = code;
      NextToken();
      separator("FROM", "second");
      node.SetArgument(0, SumLevel(flags).release());
      break;
    }
    case kCodeRound: {
      node.SetArgument(0, SumLevel(flags).release());
      // The result takes type, size and scale from the number being rounded, which must therefore
      // be parsed and stored first.
      const TExpToken& number = *node.Args[0];
      node.DataType = number.DataType;
      node.DataSize = number.DataSize;
      node.Scale = number.Scale;
      if (IsKeyword("TO")) {
        NextToken();
        node.SetArgument(1, PrimaryLevel(flags).release());
      }
      break;
    }
    case kCodeIf:
    case kCodeIfNull:
      // Only the condition of IF is parsed with extended predicates switched on; the two result
      // operands, and the whole of IFNULL, use the caller's flags.
      node.SetArgument(0, OrLevel(node.Code == kCodeIf ? flags | kParseExtendedPredicates : flags).release());
      choice("THEN", "first");
      node.SetArgument(1, SumLevel(flags).release());
      choice("ELSE", "second");
      node.SetArgument(2, SumLevel(flags).release());
      break;
    case kCodeCoalesce:
      node.SetArgument(0, SumLevel(flags).release());
      // A single argument is accepted. Appending is right because slot 0 is already filled, so
      // COALESCE(a, b, c) stores a, b and c in order.
      while (IsToken(',')) {
        NextToken();
        node.Args.push_back(SumLevel(flags).release());
      }
      break;
    case kCodeTextSearch:
    case kCodeTextOccurs:
      node.SetArgument(0, SumLevel(flags).release());
      separator("IN", "first");
      // Evaluation takes the cursor and the field number from this operand.
      node.SetArgument(1, PrimaryLevel(flags).release());
      break;
    // A function code without a case of its own ends up here and is read with one primary operand.
    default:  // LASTAUTOINC, IDENT_CURRENT
      node.SetArgument(0, PrimaryLevel(flags).release());
      break;
  }
}

// Returns false with no token consumed if the type is optional and no type word follows; a missing
// required type raises an error. Otherwise it fills in the type and subtype, puts arguments into
// slots 1 and 2, leaving slot 0 for the value of a CAST, and moves past the type.
bool TExpressionParser::ParseDataType(TExpToken& token, int flags, bool optional) {
  const TTypeWord* type = nullptr;
  for (const auto& candidate : kTypeWords) {
    if (IsKeyword(candidate.Word)) {
      type = &candidate;
      break;
    }
  }
  if (type == nullptr) {
    if (optional) return false;
    RaiseParseError(kDataTypeExpected);
  }
  token.DataType = type->DataType;
  token.SubType = type->SubType;
  std::string keyword(type->Word);
  NextToken();
  const std::string rightMessage =
      "Right parentheses expected after " + keyword + " data type arguments, instead found '";
  const std::string commaMessage = "Comma expected after first " + keyword + " argument, instead found '";
  switch (type->Arguments) {
    // Returns without looking for a parenthesis, which is left for the caller to judge.
    case TTypeWord::kNone:
      return true;
    // The length cannot be left out: CHAR alone raises an error, while DECIMAL alone is accepted
    // by the next case.
    case TTypeWord::kLength:
      Expect('(', "Left parentheses expected after " + keyword + " data type, instead found '");
      break;
    case TTypeWord::kPrecision:
    case TTypeWord::kBlob:
      if (!IsToken('(')) return true;
      break;
  }
  NextToken();
  token.SetArgument(1, PrimaryLevel(flags).release());
  // BLOB without arguments keeps the binary subtype from the table. With arguments the subtype is
  // cleared, and the comma is checked here, so the second argument is always read below.
  if (type->Arguments == TTypeWord::kBlob) {
    token.SubType = 0;
    Expect(',', commaMessage);
  }
  // DECIMAL(10, 2) stores 10 and 2, and DECIMAL(10) stores only 10. DECIMAL(10 2) raises the comma
  // message, while a comma in CHAR(10, 2) is not taken here and fails at the check for the closing
  // parenthesis.
  if (type->Arguments != TTypeWord::kLength && IsToken(',')) {
    NextToken();
    token.SetArgument(2, PrimaryLevel(flags).release());
  } else if (type->Arguments == TTypeWord::kPrecision && !IsToken(')')) {
    RaiseParseError(commaMessage);
  }
  Expect(')', rightMessage);
  NextToken();
  return true;
}

}  // namespace vt::tables
