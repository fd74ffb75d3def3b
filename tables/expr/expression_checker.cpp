/*
 * Types a parsed expression tree in place, from the leaves up, and raises an engine error at the
 * first operand, argument or name that does not fit. TChecker::Check links a node to its parent,
 * may reinterpret a string constant as a column, and hands the node to the routine for its kind;
 * that routine checks a child before it reads the child's type, then sets its own result.
 * Completion of bare booleans depends on Parent, so the link must be set before a node is typed.
 * CheckTypeSizeArguments and ResolveChoiceType work without a checker and settle results that
 * depend on type arguments or on several alternatives.
 */
#include "tables/expr/expression_checker.h"

#include <algorithm>
#include <string>

#include "tables/base/value_text.h"
#include "tables/expr/expression_types.h"

namespace vt::tables {

namespace {

constexpr std::string_view kDateTimeExpected = "Date, time, or timestamp expression expected, instead found '";
constexpr std::string_view kSubSelectColumns = "More than 1 column for sub-select  specified in ";
// Upper limit, inclusive, for a length argument. A string type stores one more than its length in
// DataSize, so its largest DataSize from an argument is 251.
constexpr int32_t kMaxTypeLength = 250;

bool IsStringOrMemo(const TExpToken& node) {
  return node.DataType == kFieldTypeString || (node.DataType == kFieldTypeBlob && node.SubType == kSubTypeMemo);
}

// An untyped NULL literal. Parameters are excluded even while they have no value, and a NULL that
// already has a data type does not count either. CAST lets such a node through without a
// conversion rule, and the choice functions refuse a list made up of nothing else.
bool IsNullConstant(const TExpToken& node) {
  return node.Kind == kKindConstant && node.IsNull != 0 && node.IsParam == 0 && node.DataType == kDataTypeUnknown;
}

bool IsDateTimeType(uint8_t type) {
  return type == kFieldTypeDate || type == kFieldTypeTime || type == kFieldTypeTimestamp;
}

// A constant without stored data reads as 0, so range checks built on this see 0 rather than a
// null pointer.
int32_t IntegerValue(const TExpToken& node) {
  return node.Value != nullptr ? LoadStoredValue<int32_t>(node.Value) : 0;
}

// Word for a node in mismatch messages. Kinds outside the switch, such as predicates and
// sub-selects, give an empty word, which leaves two spaces in the message.
std::string_view KindWord(const TExpToken& node) {
  switch (node.Kind) {
    case kKindUnary:
    case kKindBinary:
      return "expression";
    case kKindColumn:
      return "column";
    case kKindConstant:
      return "constant";
    case kKindFunction:
      return "function";
    default:
      return "";
  }
}

// Covers the functions whose messages are put together from a name. A function that shares one of
// those message paths needs an entry here, or its errors show an empty name.
std::string_view FunctionName(uint8_t code) {
  switch (code) {
    case kCodeSum:
      return "SUM";
    case kCodeRunSum:
      return "RUNSUM";
    case kCodeCount:
      return "COUNT";
    case kCodeMin:
      return "MIN";
    case kCodeMax:
      return "MAX";
    case kCodeAvg:
      return "AVG";
    case kCodeUpper:
      return "UPPER";
    case kCodeLower:
      return "LOWER";
    case kCodePos:
      return "POS";
    case kCodeOccurs:
      return "OCCURS";
    case kCodeIf:
      return "IF";
    case kCodeIfNull:
      return "IFNULL";
    case kCodeCoalesce:
      return "COALESCE";
    case kCodeTextSearch:
      return "TEXTSEARCH";
    case kCodeTextOccurs:
      return "TEXTOCCURS";
    case kCodeLastAutoInc:
      return "LASTAUTOINC";
    case kCodeIdentCurrent:
      return "IDENT_CURRENT";
    default:
      return "";
  }
}

// The default stands for NOT BETWEEN, so a new predicate code would be reported under that name
// until it gets its own case.
std::string_view PredicateName(uint8_t code) {
  switch (code) {
    case kCodeLike:
      return "LIKE";
    case kCodeNotLike:
      return "NOT LIKE";
    case kCodeInList:
    case kCodeInSubSelect:
      return "IN";
    case kCodeNotInList:
    case kCodeNotInSubSelect:
      return "NOT IN";
    case kCodeBetween:
      return "BETWEEN";
    default:
      return "NOT BETWEEN";
  }
}

// The first column reference of a tree, depth first; null when none.
TExpToken* FirstColumn(TExpToken* node) {
  if (node == nullptr) return nullptr;
  if (node->Kind == kKindColumn) return node;
  // Only operands and arguments are searched. Columns inside a SubQuery are not found.
  for (TExpToken* child : {node->Left, node->Right, node->Third}) {
    if (TExpToken* found = FirstColumn(child)) return found;
  }
  for (TExpToken* argument : node->Args) {
    if (TExpToken* found = FirstColumn(argument)) return found;
  }
  return nullptr;
}

// A column that was written as a string constant becomes that constant again.
void RevertToConstant(TExpToken& node) {
  // Needs the Saved fields that StringsAsColumns fills before it binds. The stored text itself is
  // not saved, so this relies on Value still holding it.
  node.Kind = kKindConstant;
  node.ColumnName.clear();
  node.DataType = node.SavedType;
  node.SubType = node.SavedSubType;
  node.DataSize = node.SavedSize;
  node.Scale = node.SavedScale;
}

// Converts a date, time or timestamp text held by `node` in place into the
// stored value of `type`. False (and the text kept) when it does not read.
bool ConvertTextValue(TExpToken& node, uint8_t type) {
  if (node.Value == nullptr) return false;
  // The conversion works inside the node's own buffer and may overwrite the text, so a copy is
  // taken first. EXTRACT depends on the restore, because it tries several types on the same text
  // one after another.
  std::string text = node.ValueText();
  std::span<uint8_t> buffer(node.Value, static_cast<size_t>(node.ValueCapacity));
  if (ConvertDateTimeText(buffer, type)) return true;
  node.SetValueText(text);
  return false;
}

// Holds what stays the same during one CheckExpression call. The strings-as-columns choice is
// passed as a parameter instead, because it changes from one argument to the next. The string
// views and bind_ refer to the caller's objects, so a checker must not outlive the call that made
// it.
class TChecker {
 public:
  TChecker(TErrorCode code, std::string_view database, std::string_view table, bool completeBooleans,
           const TBindColumn& bind, TDataQuery* query, std::string_view context)
      : code_(code),
        database_(database),
        table_(table),
        completeBooleans_(completeBooleans),
        bind_(bind),
        query_(query),
        context_(context) {}

  void Check(TExpToken* parent, TExpToken* node, bool stringsAsColumns);

 private:
  [[noreturn]] void Raise(std::string_view message) const {
    RaiseEngineError(code_, {}, {}, database_, table_, {}, {}, message);
  }
  // Messages that end in " in " followed by the context.
  [[noreturn]] void RaiseIn(std::string_view text) const { Raise(std::string(text) + std::string(context_)); }

  // Raises when the argument is absent, so code that follows CheckArgument may dereference
  // node.Args at that index without another null test.
  TExpToken& Argument(TExpToken& node, size_t index, std::string_view message) const {
    TExpToken* argument = node.GetArgument(index);
    if (argument == nullptr) RaiseIn(message);
    return *argument;
  }

  void CheckArgument(TExpToken& node, size_t index, bool stringsAsColumns, std::string_view message) {
    Check(&node, &Argument(node, index, message), stringsAsColumns);
  }

  // True where a boolean stands as a condition of its own: at the root, or directly under NOT, AND
  // or OR. In "Active AND Qty > 5" the column Active qualifies; in "Active = True" it does not,
  // since its parent is the comparison. That also keeps the copy made by CompleteBooleanNode from
  // being completed again.
  bool CompletesBoolean(const TExpToken& node) const {
    return completeBooleans_ && node.DataType == kFieldTypeBoolean &&
           (node.Parent == nullptr || node.Parent->Code == kCodeNot || node.Parent->Code == kCodeAnd ||
            node.Parent->Code == kCodeOr);
  }

  void CompleteIfBoolean(TExpToken& node) {
    if (CompletesBoolean(node)) CompleteBooleanNode(node);
  }

  // Does not return, because Raise throws control out of it. CheckSubSelect depends on this when
  // it uses SubQuery right after the null test.
  void RaiseInvalidColumn(const TExpToken& node) const {
    Raise("Invalid column name '" + node.ColumnName + "' or table correlation name '" + node.TableName +
          "' specified in " + std::string(context_));
  }

  // Rewrites the text operand as a stored value of the other operand's type and takes over its
  // size and scale, so that the compatibility test afterwards sees two matching types. The message
  // quotes Text, the source form, and not the stored value.
  void ConvertDateTimeOperand(TExpToken& text, const TExpToken& typed) {
    if (!ConvertTextValue(text, typed.DataType))
      Raise(std::string(kDateTimeExpected) + text.Text + "' in " + std::string(context_));
    text.DataType = typed.DataType;
    text.DataSize = typed.DataSize;
    text.Scale = typed.Scale;
  }

  void StringsAsColumns(TExpToken& node);
  void CheckUnary(TExpToken& node, bool stringsAsColumns);
  void CheckBinary(TExpToken& node, bool stringsAsColumns);
  void CheckColumn(TExpToken& node);
  void CheckSubSelect(TExpToken& node);
  void CheckFunction(TExpToken& node, bool stringsAsColumns);
  void CheckPredicate(TExpToken& node, bool stringsAsColumns);
  void CheckTextSearch(TExpToken& node, bool stringsAsColumns);

  TErrorCode code_;
  std::string_view database_;
  std::string_view table_;
  bool completeBooleans_;
  const TBindColumn& bind_;
  TDataQuery* query_;
  std::string_view context_;
};

void TChecker::Check(TExpToken* parent, TExpToken* node, bool stringsAsColumns) {
  // Missing optional operands and arguments are accepted here. Callers that need one must raise
  // for it themselves, usually through CheckArgument.
  if (node == nullptr) return;
  node->Parent = parent;
  // Comes before the switch so that a constant turned into a column goes on to CheckColumn. It is
  // then bound a second time there and, if boolean, can be completed like any other column.
  if (stringsAsColumns) StringsAsColumns(*node);
  switch (node->Kind) {
    case kKindUnary:
      CheckUnary(*node, stringsAsColumns);
      break;
    case kKindBinary:
      CheckBinary(*node, stringsAsColumns);
      break;
    case kKindColumn:
      CheckColumn(*node);
      break;
    case kKindSubSelect:
      CheckSubSelect(*node);
      break;
    case kKindFunction:
      CheckFunction(*node, stringsAsColumns);
      break;
    case kKindPredicate:
      CheckPredicate(*node, stringsAsColumns);
      break;
    default:
      break;
  }
}

void TChecker::StringsAsColumns(TExpToken& node) {
  // Only literal strings are candidates. Parameters stay values even when their text matches a
  // column name.
  if (node.Kind != kKindConstant || node.DataType != kFieldTypeString || node.IsParam != 0) return;
  // Names are cut to 255 characters before the lookup.
  node.ColumnName = node.ValueText().substr(0, 255);
  if (node.ColumnName.empty() || node.ColumnName == "*") return;
  // Binding overwrites these four fields, so they are saved first. Both the failure branch below
  // and CheckBinary need them to get the constant back.
  node.SavedType = node.DataType;
  node.SavedSubType = node.SubType;
  node.SavedSize = node.DataSize;
  node.SavedScale = node.Scale;
  if (bind_ && bind_(node)) {
    // Kind changes only after a successful bind. FromString lets CheckBinary recognise later that
    // this column began as a quoted string.
    node.Kind = kKindColumn;
    node.FromString = 1;
  } else {
    // A failed bind may have touched the fields it would set.
    RevertToConstant(node);
  }
}

void TChecker::CheckUnary(TExpToken& node, bool stringsAsColumns) {
  if (node.Left == nullptr)
    Raise("Type mismatch between '" + node.Text + "' operator and '' in " + std::string(context_));
  // The operand must be checked first, since its DataType decides both whether the operator
  // accepts it and what type results.
  Check(&node, node.Left, stringsAsColumns);
  const TExpToken& operand = *node.Left;
  if (!UnaryOperandAccepted(node.Code, operand.DataType)) {
    Raise("Type mismatch between '" + node.Text + "' operator and '" + operand.Text + "' in " + std::string(context_));
  }
  node.DataType = UnaryResultType(node.Code, operand.DataType);
  node.SubType = UnaryResultSubType(node.Code, operand.DataType, operand.SubType);
  node.DataSize = operand.DataSize;
  node.Scale = operand.Scale;
}

void TChecker::CheckBinary(TExpToken& node, bool stringsAsColumns) {
  if (node.Left == nullptr || node.Right == nullptr) {
    Raise("Type mismatch between  '' and  '' in " + std::string(context_));
  }
  Check(&node, node.Left, stringsAsColumns);
  Check(&node, node.Right, stringsAsColumns);
  TExpToken& left = *node.Left;
  TExpToken& right = *node.Right;
  // The top bit is masked off for the range test below only. The compatibility test further down
  // gets the full Code.
  uint8_t code = node.Code & 0x7F;
  // Looks for a column only when the side is itself a column or a function. An arithmetic side
  // such as "A + B" yields null and so never takes part in the reversal below.
  auto columnSide = [](TExpToken& side) {
    return (side.Kind == kKindColumn || side.Kind == kKindFunction) ? FirstColumn(&side) : nullptr;
  };
  TExpToken* leftColumn = columnSide(left);
  TExpToken* rightColumn = columnSide(right);
  // With a column on both sides, one that was written in quotes is taken as text after all. If
  // City is a column, "Name = 'City'" first binds both sides, then the right one becomes the
  // constant 'City' again. The right side is tried first, so when both were quoted only the right
  // one reverts. Join conditions keep both columns.
  if (leftColumn != nullptr && rightColumn != nullptr && ((code >= 3 && code <= 8) || code == kCodeAdd) &&
      node.JoinCondition == 0) {
    if (rightColumn->FromString != 0) {
      RevertToConstant(*rightColumn);
    } else if (leftColumn->FromString != 0) {
      RevertToConstant(*leftColumn);
    }
  }
  // Runs after the reversal, because a side that has just become a constant is a string again and
  // may now need converting. With a date column on the left, a constant '2024-01-31' becomes a
  // stored date before the types are compared.
  if (left.Kind == kKindConstant || right.Kind == kKindConstant) {
    if (IsDateTimeType(left.DataType) && right.DataType == kFieldTypeString) {
      ConvertDateTimeOperand(right, left);
    } else if (IsDateTimeType(right.DataType) && left.DataType == kFieldTypeString) {
      ConvertDateTimeOperand(left, right);
    }
  }
  if (!AreOperandTypesCompatible(node.Code, left.DataType, left.SubType, right.SubType, right.DataType)) {
    Raise("Type mismatch between " + std::string(KindWord(left)) + " '" + left.Text + "' and " +
          std::string(KindWord(right)) + " '" + right.Text + "' in " + std::string(context_));
  }
  SetBinaryResultType(node, left, right);
}

void TChecker::CheckColumn(TExpToken& node) {
  // A "*" is never bound. Without a bind function the column keeps the type fields it already has.
  if (node.ColumnName != "*" && bind_) {
    if (!bind_(node)) RaiseInvalidColumn(node);
  }
  // Must follow the bind, which supplies the DataType that the completion test reads.
  CompleteIfBoolean(node);
}

void TChecker::CheckSubSelect(TExpToken& node) {
  if (node.SubQuery == nullptr) RaiseInvalidColumn(node);
  // A sub-select used as an operand stands for a single value. The width is tested before the
  // bind, so a wide sub-select gets its own message instead of an invalid column error.
  if (node.SubQuery->ResultColumnCount() > 1) RaiseIn(kSubSelectColumns);
  if (!node.SubQuery->BindSubSelectColumn(node)) RaiseInvalidColumn(node);
}

void TChecker::CheckFunction(TExpToken& node, bool strings) {
  uint8_t code = node.Code;
  std::string name(FunctionName(code));
  // Leaves SubType alone. Functions whose result takes the argument's subtype, such as the
  // aggregates and ABS, copy it themselves.
  auto setResult = [&node](uint8_t type, int32_t size, uint8_t scale) {
    node.DataType = type;
    node.DataSize = size;
    node.Scale = scale;
  };
  // A BLOB argument makes the result a memo.
  auto memoResult = [&node](const TExpToken& argument) {
    // For a string argument nothing is written, so the node keeps the DataType it came with.
    if (argument.DataType == kFieldTypeBlob) {
      node.DataType = kFieldTypeBlob;
      node.SubType = kSubTypeMemo;
    }
  };
  // Relies on the aggregate codes lying together between SUM and AVG; a code added in that range
  // gets these rules. COUNT is left out because it puts no condition on the argument's type and
  // always yields an integer.
  if (code >= kCodeSum && code <= kCodeAvg && code != kCodeCount) {
    std::string message = name + " aggregate function must contain a numeric, date, time, or timestamp expression in ";
    CheckArgument(node, 0, strings, message);
    const TExpToken& argument = *node.Args[0];
    if (!(argument.DataType == 2 || (argument.DataType >= 5 && argument.DataType <= 8) ||
          (argument.DataType >= 10 && argument.DataType <= 12) || argument.DataType == 18)) {
      RaiseIn(message);
    }
    node.SubType = argument.SubType;
    setResult(argument.DataType, argument.DataSize, argument.Scale);
    return;
  }
  if (code >= kCodeExtractYear && code <= kCodeExtractSecond) {
    constexpr std::string_view message = "FROM argument of EXTRACT function must be a date, time, or timestamp in ";
    CheckArgument(node, 0, strings, message);
    TExpToken& argument = *node.Args[0];
    if (argument.DataType == kFieldTypeString) {
      // Tries date, then time, then timestamp, and the first type that reads the text wins. If
      // none does, the argument is still a string and the test after the loop raises.
      for (auto [type, size] :
           {std::pair<uint8_t, int32_t>{kFieldTypeDate, 4}, {kFieldTypeTime, 4}, {kFieldTypeTimestamp, 8}}) {
        if (ConvertTextValue(argument, type)) {
          argument.DataType = type;
          argument.DataSize = size;
          break;
        }
      }
    }
    if (!IsDateTimeType(argument.DataType)) RaiseIn(message);
    setResult(kFieldTypeInteger, 4, 0);
    return;
  }
  switch (code) {
    case kCodeCount:
      CheckArgument(node, 0, strings, "Type mismatch between COUNT function and function argument in ");
      setResult(kFieldTypeInteger, 4, 0);
      return;
    case kCodeUpper:
    case kCodeLower: {
      std::string message = "Type mismatch between " + name + " function and function argument in ";
      CheckArgument(node, 0, strings, message);
      const TExpToken& argument = *node.Args[0];
      if (!IsStringOrMemo(argument)) RaiseIn(message);
      memoResult(argument);
      node.DataSize = argument.DataSize;
      node.Scale = 0;
      return;
    }
    case kCodeSubstring: {
      constexpr std::string_view stringMessage =
          "Expression argument of SUBSTRING function must be a string or memo in ";
      constexpr std::string_view fromMessage = "FROM argument of SUBSTRING function must be an integer value in ";
      constexpr std::string_view forMessage = "FOR argument of SUBSTRING function must be an integer value in ";
      CheckArgument(node, 0, strings, stringMessage);
      const TExpToken& text = *node.Args[0];
      if (!IsStringOrMemo(text)) RaiseIn(stringMessage);
      memoResult(text);
      // The FROM and FOR arguments are checked with strings kept as constants, so a quoted value
      // there is refused as a non-integer instead of being looked up as a column.
      CheckArgument(node, 1, false, fromMessage);
      if (node.Args[1]->DataType != kFieldTypeInteger) RaiseIn(fromMessage);
      if (TExpToken* length = node.GetArgument(2)) {
        Check(&node, length, false);
        if (length->DataType != kFieldTypeInteger) RaiseIn(forMessage);
      }
      // The full size of the source text is used whatever FOR says, since a substring cannot be
      // longer than its source.
      node.DataSize = text.DataSize;
      node.Scale = 0;
      return;
    }
    case kCodeReplace: {
      constexpr std::string_view inMessage = "IN argument of REPLACE function must be a string or memo in ";
      constexpr std::string_view searchMessage =
          "Type mismatch between REPLACE function and search string argument in ";
      // The text to work on is the last argument, position 2, and is checked first because it
      // decides whether the result is a memo. Positions 0 and 1 must be plain strings and are not
      // tried as column names.
      CheckArgument(node, 2, strings, inMessage);
      const TExpToken& text = *node.Args[2];
      if (!IsStringOrMemo(text)) RaiseIn(inMessage);
      memoResult(text);
      for (size_t i : {0, 1}) {
        CheckArgument(node, i, false, searchMessage);
        if (node.Args[i]->DataType != kFieldTypeString) RaiseIn(searchMessage);
      }
      node.DataSize = text.DataSize;
      node.Scale = 0;
      return;
    }
    case kCodePos:
    case kCodeOccurs: {
      std::string inMessage = "Type mismatch between " + name + " function and IN argument in ";
      std::string searchMessage = "Type mismatch between " + name + " function and search string argument in ";
      // Position 1 holds the text searched in and position 0 the string searched for. The text may
      // be a memo, the search string may not.
      CheckArgument(node, 1, strings, inMessage);
      if (!IsStringOrMemo(*node.Args[1])) RaiseIn(inMessage);
      CheckArgument(node, 0, false, searchMessage);
      if (node.Args[0]->DataType != kFieldTypeString) RaiseIn(searchMessage);
      setResult(kFieldTypeInteger, 4, 0);
      return;
    }
    case kCodeTrimLeading:
    case kCodeTrimTrailing:
    case kCodeTrimBoth: {
      constexpr std::string_view fromMessage = "FROM argument of TRIM function must be a string or memo in ";
      constexpr std::string_view charMessage =
          "Trim character argument of TRIM function must be a single character constant in ";
      CheckArgument(node, 1, strings, fromMessage);
      const TExpToken& text = *node.Args[1];
      if (!IsStringOrMemo(text)) RaiseIn(fromMessage);
      memoResult(text);
      CheckArgument(node, 0, strings, charMessage);
      const TExpToken& character = *node.Args[0];
      // A DataSize of 2 means one character, because string sizes count one extra: 'x' has size 2
      // and passes, while 'xy' has size 3 and is refused.
      if (character.Kind != kKindConstant || character.DataType != kFieldTypeString || character.DataSize != 2) {
        RaiseIn(charMessage);
      }
      node.DataSize = text.DataSize;
      node.Scale = 0;
      return;
    }
    case kCodeLength: {
      constexpr std::string_view message = "Type mismatch between LENGTH function and function argument in ";
      CheckArgument(node, 0, strings, message);
      if (!IsStringOrMemo(*node.Args[0])) RaiseIn(message);
      setResult(kFieldTypeInteger, 4, 0);
      return;
    }
    case kCodeCast: {
      std::string_view missing = "Type mismatch between  '' and AS argument in ";
      CheckArgument(node, 0, strings, missing);
      const TExpToken& value = *node.Args[0];
      // The node already carries the target type in DataType. An untyped NULL can be cast to every
      // target, so the conversion table is not asked about it.
      if (!IsNullConstant(value) && !CastAllowed(node.DataType, value.DataType)) {
        Raise("Type mismatch between " + std::string(KindWord(value)) + " '" + value.Text + "' and AS argument in " +
              std::string(context_));
      }
      // Sets size and scale before the completion, because completing moves the node into a copy
      // and turns this one into a comparison.
      CheckTypeSizeArguments(code_, database_, table_, node, context_);
      CompleteIfBoolean(node);
      return;
    }
    case kCodeIf:
    case kCodeIfNull: {
      constexpr std::string_view ifMessage = "First expression argument of IF function must be a boolean type in ";
      std::string missing = "At least one of the " + name + " expression arguments in ";
      CheckArgument(node, 0, strings, code == kCodeIf ? ifMessage : std::string_view(missing));
      if (code == kCodeIf && node.Args[0]->DataType != kFieldTypeBoolean) RaiseIn(ifMessage);
      // Strings in the result positions are always tried as column names, whatever the caller
      // asked for. An absent argument is passed over by Check.
      for (size_t i : {1, 2}) Check(&node, node.GetArgument(i), true);
      // Starts at position 1, so the first argument, the condition of IF or the tested value of
      // IFNULL, has no part in the result type. COALESCE starts at 0 because each of its arguments
      // can be the result.
      ResolveChoiceType(name, code_, database_, completeBooleans_, node, 1, context_, table_);
      return;
    }
    case kCodeCoalesce:
      for (TExpToken* argument : node.Args) Check(&node, argument, false);
      ResolveChoiceType(name, code_, database_, completeBooleans_, node, 0, context_, table_);
      return;
    case kCodeAbs: {
      constexpr std::string_view message =
          "Expression argument of ABS function must be an integer, floating-point, or BCD type in ";
      CheckArgument(node, 0, strings, message);
      const TExpToken& argument = *node.Args[0];
      if (!(argument.DataType >= 5 && argument.DataType <= 8) && argument.DataType != 12 && argument.DataType != 18) {
        RaiseIn(message);
      }
      node.SubType = argument.SubType;
      setResult(argument.DataType, argument.DataSize, argument.Scale);
      return;
    }
    case kCodeRound: {
      constexpr std::string_view numberMessage =
          "Expression argument of ROUND function must be a floating-point or BCD type in ";
      constexpr std::string_view placesMessage =
          "Decimal places argument of ROUND function must be an integer constant in ";
      constexpr std::string_view rangeMessage =
          "Decimal places argument of ROUND function must be an integer constant between 0 and 32 in ";
      CheckArgument(node, 0, strings, numberMessage);
      const TExpToken& number = *node.Args[0];
      if (number.DataType != kFieldTypeFloat && number.DataType != kFieldTypeBcd) RaiseIn(numberMessage);
      // The places argument is optional. When given it must be a constant, as its value is tested
      // here; 0 and 32 are both accepted.
      if (TExpToken* places = node.GetArgument(1)) {
        Check(&node, places, strings);
        if (places->Kind != kKindConstant || places->DataType != kFieldTypeInteger) RaiseIn(placesMessage);
        int32_t count = IntegerValue(*places);
        if (count < 0 || count > 32) RaiseIn(rangeMessage);
      }
      setResult(number.DataType, number.DataSize, number.Scale);
      return;
    }
    case kCodeTextSearch:
    case kCodeTextOccurs:
      CheckTextSearch(node, strings);
      return;
    case kCodeLastAutoInc:
    case kCodeIdentCurrent: {
      std::string typeMessage = "Type mismatch between " + name + " function and table name function argument in ";
      // Strings stay constants here, so a table name that equals a column name is not bound as
      // that column.
      CheckArgument(node, 0, false, typeMessage);
      const TExpToken& table = *node.Args[0];
      if (table.DataType != kFieldTypeString) RaiseIn(typeMessage);
      if (table.Kind != kKindConstant) RaiseIn(name + " table name function argument must be a string constant in ");
      // Without a query no source table is created and Cursor keeps its value, but the node is
      // still typed as an integer.
      if (query_ != nullptr) {
        TSourceTable& source = query_->CreateSourceTable();
        node.Cursor = static_cast<TCursorLink*>(&source);
        source.SetTableName(table.ValueText());
      }
      setResult(kFieldTypeInteger, 4, 0);
      return;
    }
    default:
      // Functions without a case of their own only have their arguments checked. Their result type
      // stays as it was on entry.
      for (TExpToken* argument : node.Args) Check(&node, argument, strings);
      return;
  }
}

void TChecker::CheckTextSearch(TExpToken& node, bool strings) {
  std::string name(FunctionName(node.Code));
  std::string typeMessage = "Type mismatch between " + name + " function and search text function argument in ";
  std::string constantMessage = name + " search text function argument must be a string constant in ";
  std::string columnMessage = name + " function column argument must be a valid column name in ";
  std::string columnTypeMessage = "Type mismatch between " + name + " function and column function argument in ";
  // The search text must stay a constant, while the second argument follows the caller's setting,
  // so a quoted column name there can still become a column and pass the Kind test.
  CheckArgument(node, 0, false, typeMessage);
  const TExpToken& text = *node.Args[0];
  if (!IsStringOrMemo(text)) RaiseIn(typeMessage);
  if (text.Kind != kKindConstant) RaiseIn(constantMessage);
  CheckArgument(node, 1, strings, columnMessage);
  const TExpToken& column = *node.Args[1];
  if (column.Kind != kKindColumn) RaiseIn(columnMessage);
  if (!IsStringOrMemo(column)) RaiseIn(columnTypeMessage);
  if (node.Code == kCodeTextSearch) {
    node.DataType = kFieldTypeBoolean;
    node.DataSize = 2;
  } else {
    node.DataType = kFieldTypeInteger;
    node.DataSize = 4;
  }
  node.Scale = 0;
  // Has an effect for TEXTSEARCH only; the other function is an integer by now.
  CompleteIfBoolean(node);
}

void TChecker::CheckPredicate(TExpToken& node, bool strings) {
  std::string mismatch =
      "Type mismatch between " + std::string(PredicateName(node.Code)) + " operator and expression '";
  auto raiseMismatch = [&](const TExpToken& argument) {
    Raise(mismatch + argument.Text + "' in " + std::string(context_));
  };
  CheckArgument(node, 0, strings, mismatch + "' in ");
  TExpToken& tested = *node.Args[0];
  if (node.Code == kCodeLike || node.Code == kCodeNotLike) {
    if (!IsStringOrMemo(tested)) raiseMismatch(tested);
    CheckArgument(node, 1, false, mismatch + "' in ");
    // The pattern has to be a string. A memo is accepted only as the tested value on the left.
    if (node.Args[1]->DataType != kFieldTypeString) raiseMismatch(*node.Args[1]);
  } else if (node.Code == kCodeInSubSelect || node.Code == kCodeNotInSubSelect) {
    CheckArgument(node, 1, false, mismatch + "' in ");
    const TExpToken& subSelect = *node.Args[1];
    // Checking the sub-select has given its node the type of its one column, so it can be compared
    // as if with "=".
    if (!AreOperandTypesCompatible(kCodeEqual, tested.DataType, tested.SubType, subSelect.SubType,
                                   subSelect.DataType)) {
      raiseMismatch(subSelect);
    }
  } else {
    // Raises for a list without values. The loop below would otherwise not run and the empty
    // predicate would pass.
    if (node.Args.size() < 2) CheckArgument(node, 1, false, mismatch + "' in ");
    for (size_t i = 1; i < node.Args.size(); ++i) {
      CheckArgument(node, i, false, mismatch + "' in ");
      TExpToken& argument = *node.Args[i];
      // Converts constants one by one against the tested value, before the compatibility test. For
      // a date column, each text in "IN ('2024-01-31', '2024-02-29')" becomes a stored date; the
      // first that does not read raises.
      if (IsDateTimeType(tested.DataType) && argument.Kind == kKindConstant && argument.DataType == kFieldTypeString) {
        ConvertDateTimeOperand(argument, tested);
      }
      if (!AreOperandTypesCompatible(kCodeEqual, tested.DataType, tested.SubType, argument.SubType,
                                     argument.DataType)) {
        raiseMismatch(argument);
      }
    }
  }
  // A predicate is a condition already, so unlike a boolean column it is not completed with "=
  // True".
  node.DataType = kFieldTypeBoolean;
  node.DataSize = 2;
  node.Scale = 0;
}

}  // namespace

void CheckExpression(TErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                     bool stringsAsColumns, bool completeBooleans, const TBindColumn& bind, TDataQuery* query,
                     TExpToken* parent, TExpToken* node, std::string_view context) {
  // The parent passed in decides how a boolean root is treated: null, NOT, AND or OR allows
  // completion, other parents prevent it. A null node is accepted and does nothing.
  TChecker checker(errorCode, databaseName, tableName, completeBooleans, bind, query, context);
  checker.Check(parent, node, stringsAsColumns);
}

void CheckTypeSizeArguments(TErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                            TExpToken& node, std::string_view context) {
  auto raiseIn = [&](std::string_view text) {
    RaiseEngineError(errorCode, {}, {}, databaseName, tableName, {}, {}, std::string(text) + std::string(context));
  };
  // Tests the argument's type but not its kind, and reads 0 when it has no stored value.
  auto integerArgument = [&](size_t index, std::string_view message) {
    TExpToken* argument = node.GetArgument(index);
    if (argument == nullptr || argument->DataType != kFieldTypeInteger) raiseIn(message);
    return IntegerValue(*argument);
  };
  const std::string lengthRange = "Length argument must be an integer greater than 0 and less than or equal to " +
                                  std::to_string(kMaxTypeLength) + " in ";
  TExpToken* value = node.GetArgument(0);
  switch (node.DataType) {
    case kFieldTypeString:
    case kFieldTypeBytes:
    case kFieldTypeVarBytes: {
      bool text = node.DataType == kFieldTypeString;
      if (node.GetArgument(1) != nullptr) {
        int32_t length = integerArgument(1, "Length argument must be an integer in ");
        if (length < 1 || length > kMaxTypeLength) raiseIn(lengthRange);
        // A string gets one extra place, byte types do not: length 20 gives DataSize 21 for a
        // string and 20 for bytes.
        node.DataSize = text ? length + 1 : length;
      } else {
        // Without a length the size comes from the value being cast, or is 10 when there is no
        // value, as in a column definition. A string takes an inherited size as it is, but byte
        // types must still fall within 1 to 250.
        node.DataSize = value != nullptr ? value->DataSize : 10;
        if (!text && (node.DataSize < 1 || node.DataSize > kMaxTypeLength)) raiseIn(lengthRange);
      }
      node.Scale = 0;
      return;
    }
    case kFieldTypeDate:
    case kFieldTypeInteger:
    case kFieldTypeTime:
      node.DataSize = 4;
      return;
    case kFieldTypeBoolean:
    case kFieldTypeSmallInt:
    case kFieldTypeWord:
      node.DataSize = 2;
      return;
    case kFieldTypeFloat:
    case kFieldTypeTimestamp:
    case kFieldTypeLargeInt:
      node.DataSize = 8;
      return;
    case kFieldTypeBcd:
      node.DataSize = 34;
      // Scale is read only when both arguments are present. Otherwise the node keeps the Scale it
      // had.
      if (node.GetArgument(1) != nullptr && node.GetArgument(2) != nullptr) {
        node.Scale = static_cast<uint8_t>(integerArgument(2, "Scale argument must be an integer in "));
        if (node.Scale >= 5) {
          raiseIn(
              "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the "
              "BCD data type ");
        }
      }
      return;
    case kFieldTypeBlob:
      if (value != nullptr) node.DataSize = value->DataSize;
      // A SubType already set wins and the arguments are not looked at. That also makes a repeated
      // check of the same node harmless, since the first one leaves a nonzero value here.
      if (node.SubType == 0) {
        integerArgument(1, "First BLOB type argument must be an integer in ");
        int32_t blobType = integerArgument(2, "BLOB type argument must be an integer in ");
        if (blobType != 1 && blobType != 2 && blobType != 3 && blobType != 5 && blobType != 7) {
          raiseIn("BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in ");
        }
        // Maps the accepted numbers to subtypes: 1 gives 22, 2 gives 23, 3 gives 24, 5 gives 26
        // and 7 gives 28.
        node.SubType = static_cast<uint8_t>(blobType + 21);
      }
      return;
    default:
      return;
  }
}

void ResolveChoiceType(std::string_view name, TErrorCode errorCode, std::string_view databaseName,
                       bool completeBooleans, TExpToken& node, size_t first, std::string_view context,
                       std::string_view tableName) {
  auto raise = [&](const std::string& message) {
    RaiseEngineError(errorCode, {}, {}, databaseName, tableName, {}, {}, message);
  };
  std::vector<TExpToken*> arguments;
  for (size_t i = first; i < node.Args.size(); ++i) {
    if (node.Args[i] != nullptr) arguments.push_back(node.Args[i]);
  }
  // all_of is true for an empty list, so this also raises when no argument is present. The call to
  // front() below depends on that.
  if (std::all_of(arguments.begin(), arguments.end(), [](TExpToken* a) { return IsNullConstant(*a); })) {
    raise("At least one of the " + std::string(name) + " expression arguments in " + std::string(context) +
          " must be a non-NULL value");
  }
  // Compares neighbours only, so n arguments take n - 1 tests.
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    const TExpToken& a = *arguments[i];
    const TExpToken& b = *arguments[i + 1];
    if (!AreOperandTypesCompatible(kCodeEqual, a.DataType, a.SubType, b.SubType, b.DataType)) {
      raise("Type mismatch between " + std::string(name) + " expression arguments in " + std::string(context));
    }
  }
  const TExpToken& lead = *arguments.front();
  node.DataType = lead.DataType;
  node.SubType = lead.SubType;
  node.DataSize = lead.DataSize;
  node.Scale = lead.Scale;
  bool anyBlob =
      std::any_of(arguments.begin(), arguments.end(), [](TExpToken* a) { return a->DataType == kFieldTypeBlob; });
  // The result must have room for the longest alternative: string sizes 3, 9 and 5 give 9. Other
  // types, and lists that contain a BLOB, keep the size and scale of the first argument.
  if (lead.DataType == kFieldTypeString && !anyBlob) {
    for (TExpToken* argument : arguments) {
      node.DataSize = std::max(node.DataSize, argument->DataSize);
      node.Scale = std::max(node.Scale, argument->Scale);
    }
  }
  // The same rule as TChecker::CompletesBoolean, so the two must change together. Parent has to be
  // set before the call.
  bool parentCompletes = node.Parent == nullptr || node.Parent->Code == kCodeNot || node.Parent->Code == kCodeAnd ||
                         node.Parent->Code == kCodeOr;
  if (completeBooleans && node.DataType == kFieldTypeBoolean && parentCompletes) CompleteBooleanNode(node);
}

void CompleteBooleanNode(TExpToken& node) {
  TExpTree copy = NewExpTree();
  TExpTree truth = NewExpTree();
  // The copy is taken before the node is overwritten below. The node keeps its address, so
  // pointers to it from the parent stay valid and the parent needs no update.
  copy->Assign(node);
  copy->Parent = &node;
  truth->Kind = kKindConstant;
  truth->Text = "True";
  truth->DataType = kFieldTypeBoolean;
  truth->SetDataSize(2);
  StoreStoredValue<uint16_t>(truth->Value, 1);
  truth->Parent = &node;
  // The operands now belong to the copy.
  if (copy->Left != nullptr) copy->Left->Parent = copy.get();
  if (copy->Right != nullptr) copy->Right->Parent = copy.get();
  for (TExpToken* argument : copy->Args) {
    if (argument != nullptr) argument->Parent = copy.get();
  }
  node.Text = "=";
  node.Kind = kKindBinary;
  node.Code = kCodeEqual;
  node.DataType = kFieldTypeBoolean;
  node.SubType = 0;
  node.DataSize = 2;
  node.Scale = 0;
  // The arguments now hang under the copy. Leaving them here too would make both nodes refer to
  // the same children.
  node.Args.clear();
  // Overwrites the old operand pointers, which the copy holds by now, and passes both new nodes to
  // this one. "Active" thus becomes "Active = True", with the original column as the left operand.
  node.Left = copy.release();
  node.Right = truth.release();
}

}  // namespace vt::tables
