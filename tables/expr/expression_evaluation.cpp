/*
 * Computes the value of a typed expression tree for one record. TEvaluator walks the tree
 * recursively: Evaluate copies a node into a fresh token, hands it to the method for its kind, and
 * returns it as a constant without links, so the source tree is left unchanged. Column values come
 * from the caller's fetch callback, and operators are delegated to shared functions that write
 * into a result token whose buffer must already be large enough. Most results take their type from
 * the node, so the tree has to be checked beforehand. TPreparedComparison is a shortcut for a
 * column compared with a constant, which reuses its tokens from record to record.
 */
#include "tables/expr/expression_evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tables/base/collation.h"
#include "tables/base/conversion_tests.h"
#include "tables/base/like_pattern.h"
#include "tables/base/numbers.h"
#include "tables/base/text_helpers.h"
#include "tables/base/value_text.h"
#include "tables/errors/engine_error.h"
#include "tables/expr/binary_operators.h"
#include "tables/expr/evaluation_cursor.h"
#include "tables/expr/expression_types.h"
#include "tables/expr/field_definition.h"
#include "tables/expr/filter_preparation.h"
#include "tables/expr/sql_services.h"

namespace vt::tables {

namespace {

// The size in bytes of a BCD value, the widest of the fixed-size types. A buffer this large can
// take a result whose type is settled only after the operands are known.
constexpr int32_t kWidestValue = 34;

// Holds what stays the same during one evaluation. The fetch callback is kept by reference, so it
// must outlive the evaluator.
class TEvaluator {
 public:
  TEvaluator(const uint8_t* record, void* owner, const TColumnFetch& fetch, uint16_t language, uint16_t sort)
      : record_(record), owner_(owner), fetch_(fetch), language_(language), sort_(sort) {}

  TExpTree Evaluate(const TExpToken& node);

 private:
  // A missing argument counts as NULL, so callers needn't test for it. Each call evaluates the
  // argument anew, columns included, so a value needed twice should be kept.
  TExpTree Argument(const TExpToken& node, size_t index) {
    const TExpToken* argument = node.GetArgument(index);
    if (argument == nullptr) return Null();
    return Evaluate(*argument);
  }
  static TExpTree Null() {
    TExpTree token = NewExpTree();
    token->Kind = kKindConstant;
    token->IsNull = 1;
    return token;
  }

  TExpTree Binary(const TExpToken& node, TExpTree result);
  TExpTree Function(const TExpToken& node, TExpTree result);
  TExpTree Predicate(const TExpToken& node, TExpTree result);
  TExpTree Extract(const TExpToken& node, TExpTree result);
  bool Equal(const TExpToken& left, const TExpToken& right);
  bool Holds(uint8_t code, const TExpToken& left, const TExpToken& right);

  const uint8_t* record_;
  void* owner_;
  const TColumnFetch& fetch_;
  uint16_t language_;
  uint16_t sort_;
};

// Room for every fixed-size value in the result's buffer.
void EnsureValue(TExpToken& token) {
  // SetDataSize is used only to enlarge the buffer. DataSize is put back because it is the logical
  // size of the value: an integer keeps its 4 although the buffer now has 34 bytes.
  if (token.ValueCapacity >= kWidestValue) return;
  int32_t size = token.DataSize;
  token.SetDataSize(kWidestValue);
  token.DataSize = size;
}

void StoreInt32(TExpToken& token, int32_t value) {
  EnsureValue(token);
  token.IsNull = 0;
  StoreStoredValue<int32_t>(token.Value, value);
}

void StoreBoolean(TExpToken& token, bool value) {
  EnsureValue(token);
  token.IsNull = 0;
  StoreStoredValue<uint16_t>(token.Value, value ? 1 : 0);
}

// The bytes are cleared as well, so that code reading the value without looking at IsNull finds
// zero. The clamp keeps the clearing inside the buffer: a DataSize of 34 with a capacity of 4
// clears 4 bytes.
void MakeNull(TExpToken& token) {
  token.IsNull = 1;
  if (token.Value != nullptr) {
    std::memset(token.Value, 0, static_cast<size_t>(std::clamp(token.DataSize, 0, token.ValueCapacity)));
  }
}

// A text result; the empty text is NULL.
void StoreTextEmptyNull(TExpToken& token, const std::string& text) {
  token.SetValueText(text);
  // Set after the text, so that the flag depends on the text alone. TRIM of a text made up of the
  // trim character thus gives NULL.
  token.IsNull = text.empty() ? 1 : 0;
}

TEvaluationCursor* CursorOf(const TExpToken& node) {
  TCursorLink* link = CursorLinkOf(node.Cursor);
  return link != nullptr ? link->LinkedCursor() : nullptr;
}

TExpTree TEvaluator::Evaluate(const TExpToken& node) {
  // The copy brings along type, size, scale and value. For a constant that is already the answer,
  // which is why the switch has no case for it.
  TExpTree result = NewExpTree();
  result->Assign(node);
  // The copy shares the node's operands; it must never own them.
  result->Left = nullptr;
  result->Right = nullptr;
  result->Args.clear();
  switch (node.Kind) {
    case kKindUnary: {
      TExpTree operand = Evaluate(*node.Left);
      EnsureValue(*result);
      EvaluateUnaryOperator(node.Code, *operand, *result);
      break;
    }
    case kKindBinary:
      result = Binary(node, std::move(result));
      break;
    case kKindStringCompare: {
      TExpTree left = Evaluate(*node.Left);
      TExpTree right = Evaluate(*node.Right);
      EnsureValue(*result);
      // The evaluated operand's type decides, not the node's. The string comparison takes the
      // right operand before the left one, the reverse of the call in the other branch, so the two
      // can't be merged by swapping names. PartialLength is cut to its low 16 bits.
      if (left->DataType == kFieldTypeString || left->DataType == kFieldTypeBlob) {
        EvaluateStringComparison(node.Code, static_cast<uint16_t>(node.PartialLength & 0xFFFF), node.NoCase != 0,
                                 language_, sort_, *result, *right, *left);
      } else {
        EvaluateBinaryOperator(node.Code, *left, *right, *result, language_, sort_);
      }
      break;
    }
    case kKindColumn:
      // The callback fills the copy in place. Without one a column has no value, which is an error
      // unless the column was written as quoted text; then the copy is kept as it is.
      if (fetch_) {
        fetch_(owner_, record_, *result);
      } else if (node.FromString == 0) {
        RaiseEngineError(VTDB_SQLPARSE, {}, {}, {}, {}, {}, {},
                         "Internal error: Column '" + node.ColumnName + "'" + " specified illegally");
      }
      break;
    case kKindFunction:
      result = Function(node, std::move(result));
      break;
    case kKindPredicate:
      result = Predicate(node, std::move(result));
      break;
    default:
      break;
  }
  // A value is a constant to whoever uses it. A sub-select becomes a column instead, because
  // Predicate puts it into the filter tested = column, where it must still refer to a column of
  // the result.
  result->Kind = result->Kind == kKindSubSelect ? kKindColumn : kKindConstant;
  // Cleared again because the helpers may have returned a different token from the one cleared
  // above.
  result->Left = nullptr;
  result->Right = nullptr;
  result->Args.clear();
  return result;
}

TExpTree TEvaluator::Binary(const TExpToken& node, TExpTree result) {
  EnsureValue(*result);
  if (node.Code == kCodeAnd || node.Code == kCodeOr) {
    // The right operand decides first: a false right side of AND or a true
    // one of OR is the result, and the left side is not evaluated.
    TExpTree right = Evaluate(*node.Right);
    bool rightTrue = LoadStoredValue<int16_t>(StoredBytes(*right, 2)) != 0;
    // For AND the test reads rightTrue == false, for OR rightTrue == true, so a single line covers
    // both shortcuts. With a true right side, AND goes on to evaluate the left one.
    if (rightTrue == (node.Code == kCodeOr)) return right;
    TExpTree left = Evaluate(*node.Left);
    EvaluateBinaryOperator(node.Code, *left, *right, *result, language_, sort_);
    return result;
  }
  TExpTree left = Evaluate(*node.Left);
  TExpTree right = Evaluate(*node.Right);
  // The type is worked out again from the evaluated operands, since these are what the operator
  // reads. AND and OR skip this step and keep the node's type.
  SetBinaryResultType(*result, *left, *right);
  EvaluateBinaryOperator(node.Code, *left, *right, *result, language_, sort_);
  return result;
}

// Runs a single comparison into a throwaway boolean. IN and BETWEEN go through here and so compare
// with the same language and sort order as the plain operators.
bool TEvaluator::Holds(uint8_t code, const TExpToken& left, const TExpToken& right) {
  TExpTree test = NewExpTree();
  test->DataType = kFieldTypeBoolean;
  test->DataSize = 2;
  EvaluateBinaryOperator(code, left, right, *test, language_, sort_);
  return LoadStoredValue<uint16_t>(test->Value) != 0;
}

bool TEvaluator::Equal(const TExpToken& left, const TExpToken& right) {
  return Holds(kCodeEqual, left, right);
}

// Brings a date, time or timestamp to a day number and milliseconds of the day, then picks one
// part. A NULL value gives NULL.
TExpTree TEvaluator::Extract(const TExpToken& node, TExpTree result) {
  TExpTree value = Argument(node, 0);
  if (value->IsNull) {
    MakeNull(*result);
    return result;
  }
  // Day number (from 1 January of year 1) and milliseconds of the day; a
  // TIME lies on 30 December 1899.
  int64_t day = kDateDelta;
  int64_t ms = 0;
  if (value->DataType == kFieldTypeDate) {
    day = LoadStoredValue<int32_t>(value->Value);
  } else if (value->DataType == kFieldTypeTime) {
    ms = LoadStoredValue<int32_t>(value->Value);
  } else if (value->DataType == kFieldTypeTimestamp) {
    // A timestamp is a count of milliseconds held in a double; rounding first keeps a tiny
    // fraction from lowering the last second.
    int64_t total = std::llround(LoadStoredValue<double>(value->Value));
    day = total / kMsPerDay;
    ms = total % kMsPerDay;
    // Division in C++ rounds toward zero, so a negative total leaves a negative remainder. A total
    // of -1 gives day 0 and ms -1, which becomes the last millisecond of day -1.
    if (ms < 0) {
      ms += kMsPerDay;
      --day;
    }
  }
  TDateTime date = static_cast<TDateTime>(day - kDateDelta);
  int year = 0;
  int month = 0;
  int dayOfMonth = 0;
  // A TIME has no date of its own, so year, month and day of month stay 0. Week, day of week and
  // day of year are still computed, from 30 December 1899.
  if (value->DataType != kFieldTypeTime) DecodeDate(date, year, month, dayOfMonth);
  bool hasTime = value->DataType != kFieldTypeDate;
  int32_t part = 0;
  // Relies on the EXTRACT codes following one another in the order of these cases. Function admits
  // only codes up to kCodeExtractSecond, so the default is the second.
  switch (node.Code - kCodeExtractYear) {
    case 0:
      part = year;
      break;
    case 1:
      part = month;
      break;
    case 2:
      part = IsoWeekNumber(date);
      break;
    case 3:
      part = dayOfMonth;
      break;
    case 4:
      part = IsoDayOfWeek(date);
      break;
    case 5:
      part = DayOfYear(date);
      break;
    case 6:
      // For 10:30:00 ms is 37800000: divided by 3600000 it gives hour 10, 37800000 / 60000 = 630
      // and 630 % 60 gives minute 30, and 37800 % 60 gives second 0. A DATE answers 0 for all
      // three.
      part = hasTime ? static_cast<int32_t>(ms / 3600000) : 0;
      break;
    case 7:
      part = hasTime ? static_cast<int32_t>(ms / 60000 % 60) : 0;
      break;
    default:
      part = hasTime ? static_cast<int32_t>(ms / 1000 % 60) : 0;
      break;
  }
  StoreInt32(*result, part);
  return result;
}

// The result arrives as a copy of the node, so it already has the type the function must return.
// Some cases fill it; others return the evaluated argument itself.
TExpTree TEvaluator::Function(const TExpToken& node, TExpTree result) {
  uint8_t code = node.Code;
  if (code >= kCodeExtractYear && code <= kCodeExtractSecond) return Extract(node, std::move(result));
  switch (code) {
    case kCodeSum:
    case kCodeRunSum:
    case kCodeCount:
    case kCodeMin:
    case kCodeMax:
    case kCodeAvg:
      // No rows are added up here: an aggregate passes on the value of its argument for this
      // record.
      return Argument(node, 0);
    case kCodeUpper:
    case kCodeLower: {
      TExpTree text = Argument(node, 0);
      std::string mapped = text->ValueText();
      code == kCodeUpper ? UpperText(language_, sort_, mapped) : LowerText(language_, sort_, mapped);
      int32_t size = text->DataSize;
      bool isNull = text->IsNull != 0;
      text->SetValueText(mapped);
      // Setting the text also sets the size to fit it. The larger of the two is kept so that a
      // column's declared width doesn't shrink to the length of one value, and the NULL state is
      // restored in the same way.
      text->DataSize = std::max(size, text->DataSize);
      text->IsNull = isNull ? 1 : 0;
      return text;
    }
    case kCodeSubstring: {
      std::string text = Argument(node, 0)->ValueText();
      TExpTree startToken = Argument(node, 1);
      // Positions count from 1 and smaller starts are raised to 1 without shortening the count.
      // For 'Smith' from 2 for 3, length is 5 and substr(1, 3) gives 'mit'; without FOR the count
      // is 5 - 2 + 1 = 4, giving 'mith'. A start past the end or a count below 1 gives the empty
      // text, hence NULL.
      int64_t start = std::max<int64_t>(TokenInteger(*startToken), 1);
      int64_t length = static_cast<int64_t>(text.size());
      int64_t count = length - start + 1;
      if (node.GetArgument(2) != nullptr) count = TokenInteger(*Argument(node, 2));
      count = std::max<int64_t>(count, 0);
      // The result holds what is taken, never more: a count far past the
      // text's end must not size a buffer.
      std::string taken =
          start > length ? std::string()
                         : text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(std::min(count, length)));
      StoreTextEmptyNull(*result, taken);
      return result;
    }
    case kCodeReplace: {
      // The arguments keep the order in which they are written: search text, replacement, then the
      // text after IN.
      std::string text = Argument(node, 2)->ValueText();
      std::string replacement = Argument(node, 1)->ValueText();
      std::string search = Argument(node, 0)->ValueText();
      StoreTextEmptyNull(*result, ReplaceAllText(search, replacement, text));
      return result;
    }
    case kCodePos:
    case kCodeOccurs: {
      TExpTree search = Argument(node, 0);
      TExpTree text = Argument(node, 1);
      size_t found = 0;
      // A NULL text gives 0, not NULL, unlike LENGTH below.
      if (!text->IsNull) {
        found = code == kCodePos ? TextPos(search->ValueText(), text->ValueText())
                                 : CountOccurrences(search->ValueText(), text->ValueText());
      }
      StoreInt32(*result, static_cast<int32_t>(found));
      return result;
    }
    case kCodeTrimLeading:
    case kCodeTrimTrailing:
    case kCodeTrimBoth: {
      std::string text = Argument(node, 1)->ValueText();
      const TExpToken* trim = node.GetArgument(0);
      // The trim character is read from the node without evaluating it, since the checker admits
      // only a single character constant there. If it is missing or empty, the text stays as it
      // is.
      char c = trim != nullptr && !trim->ValueText().empty() ? trim->ValueText()[0] : '\0';
      if (c != '\0') {
        code == kCodeTrimLeading    ? TrimLeadingChar(text, c)
        : code == kCodeTrimTrailing ? TrimTrailingChar(text, c)
                                    : TrimCharBoth(text, c);
      }
      StoreTextEmptyNull(*result, text);
      return result;
    }
    case kCodeLength: {
      TExpTree text = Argument(node, 0);
      if (text->IsNull) {
        MakeNull(*result);
      } else {
        StoreInt32(*result, static_cast<int32_t>(text->ValueText().size()));
      }
      return result;
    }
    case kCodeCast:
      // The target type is already in the result, so converting into it is the whole cast.
      AssignConvertedValue(*result, *Argument(node, 0));
      return result;
    case kCodeIf: {
      TExpTree condition = Argument(node, 0);
      bool chosen = LoadStoredValue<int16_t>(StoredBytes(*condition, 2)) != 0;
      // Only the chosen branch is evaluated. The conversion is needed because the branches may
      // differ in type: with IF(I > 1, F, I) the integer must be returned as a float.
      AssignConvertedValue(*result, *Argument(node, chosen ? 1 : 2));
      return result;
    }
    case kCodeCoalesce:
      // Stops at the first value that isn't NULL, so later arguments are not evaluated.
      for (size_t i = 0; i < node.Args.size(); ++i) {
        TExpTree value = Argument(node, i);
        if (!value->IsNull) {
          AssignConvertedValue(*result, *value);
          return result;
        }
      }
      MakeNull(*result);
      return result;
    case kCodeIfNull: {
      bool isNull = Argument(node, 0)->IsNull != 0;
      AssignConvertedValue(*result, *Argument(node, isNull ? 1 : 2));
      return result;
    }
    case kCodeAbs:
    case kCodeRound: {
      TExpTree value = Argument(node, 0);
      if (value->IsNull) {
        MakeNull(*result);
        return result;
      }
      // The value is already loaded here, so enlarging must keep its bytes. The pointer is taken
      // only afterwards, because the buffer may have moved.
      EnsureValue(*value);
      uint8_t* v = value->Value;
      if (code == kCodeAbs) {
        // Wrapping: the most negative value stays itself.
        switch (value->DataType) {
          case kFieldTypeSmallInt: {
            int16_t x = LoadStoredValue<int16_t>(v);
            // Negating in unsigned arithmetic avoids signed overflow. For -5 the bits are 65531,
            // and 0 - 65531 cut to 16 bits is 5; for -32768 the same step gives 32768, which reads
            // back as -32768.
            if (x < 0) StoreStoredValue<uint16_t>(v, static_cast<uint16_t>(0u - static_cast<uint16_t>(x)));
            break;
          }
          case kFieldTypeInteger: {
            int32_t x = LoadStoredValue<int32_t>(v);
            if (x < 0) StoreStoredValue<uint32_t>(v, 0u - static_cast<uint32_t>(x));
            break;
          }
          case kFieldTypeLargeInt: {
            int64_t x = LoadStoredValue<int64_t>(v);
            if (x < 0) StoreStoredValue<uint64_t>(v, 0ull - static_cast<uint64_t>(x));
            break;
          }
          case kFieldTypeFloat:
            StoreStoredValue<double>(v, std::fabs(LoadStoredValue<double>(v)));
            break;
          case kFieldTypeBcd: {
            TCurrency x = TokenCurrency(*value);
            StoreCurrency(*value, x < 0 ? static_cast<TCurrency>(0ull - static_cast<uint64_t>(x)) : x, value->Scale);
            break;
          }
          default:
            break;
        }
        return value;
      }
      int decimals = 0;
      if (node.GetArgument(1) != nullptr) decimals = static_cast<uint8_t>(TokenInteger(*Argument(node, 1)));
      if (value->DataType == kFieldTypeFloat) {
        StoreStoredValue<double>(v, RoundFloat(decimals, LoadStoredValue<double>(v)));
      } else if (value->DataType == kFieldTypeBcd) {
        // A TCurrency has four decimals, so a larger request changes nothing. The rounded value is
        // stored with the node's scale, not the number of decimals: 1.27 rounded to 1 in a column
        // of scale 2 is 1.30.
        TCurrency rounded = RoundCurrency(std::min(decimals, 4), TokenCurrency(*value));
        StoreCurrency(*value, rounded, node.Scale);
        value->Scale = node.Scale;
      }
      return value;
    }
    case kCodeTextSearch:
    case kCodeTextOccurs: {
      TExpTree search = Argument(node, 0);
      TExpTree column = Argument(node, 1);
      const TExpToken* columnNode = node.GetArgument(1);
      // The cursor and field number come from the node, the text from the evaluated column, as the
      // search is done by the cursor for that field. Without a cursor nothing matches and the
      // count is 0.
      TEvaluationCursor* cursor = columnNode != nullptr ? CursorOf(*columnNode) : nullptr;
      EnsureValue(*result);
      result->IsNull = 0;
      if (code == kCodeTextSearch) {
        bool match =
            cursor != nullptr && cursor->TextSearchMatch(columnNode->FieldNo, search->ValueText(), column->ValueText());
        // True is stored as -1 here and as 1 by StoreBoolean, so code that reads a boolean should
        // test for nonzero, as Binary and IF do.
        StoreStoredValue<int16_t>(result->Value, match ? -1 : 0);
      } else {
        int32_t count = cursor != nullptr
                            ? cursor->TextOccurrenceCount(columnNode->FieldNo, search->ValueText(), column->ValueText())
                            : 0;
        StoreInt32(*result, count);
      }
      return result;
    }
    case kCodeLastAutoInc:
    case kCodeIdentCurrent: {
      // The link was set on the node when the table name was checked, so the name argument isn't
      // evaluated. If the link is missing, isn't a source table or has no cursor, the result is 0.
      TCursorLink* link = CursorLinkOf(node.Cursor);
      TEvaluationCursor* cursor = link != nullptr && link->IsSourceTable() ? link->LinkedCursor() : nullptr;
      StoreInt32(*result, cursor != nullptr ? cursor->GetLastAutoIncValue() : 0);
      return result;
    }
    default:
      return result;
  }
}

// Each predicate works out the positive form and negates it for the NOT code. The outcome is true
// or false, not NULL: a NULL subject makes LIKE false and therefore NOT LIKE true.
TExpTree TEvaluator::Predicate(const TExpToken& node, TExpTree result) {
  bool value = false;
  switch (node.Code) {
    case kCodeLike:
    case kCodeNotLike: {
      TExpTree subject = Argument(node, 0);
      TExpTree pattern = Argument(node, 1);
      bool like = !subject->IsNull && !pattern->IsNull &&
                  MatchLikePattern(language_, sort_, subject->ValueText(), pattern->ValueText());
      value = node.Code == kCodeLike ? like : !like;
      break;
    }
    case kCodeInList:
    case kCodeNotInList: {
      TExpTree tested = Argument(node, 0);
      bool found = false;
      // Args[0] is the tested value and the list starts at 1. The loop ends at the first match, so
      // for I IN (1, 2) with I = 1 the 2 is not evaluated.
      for (size_t i = 1; i < node.Args.size() && !found; ++i) found = Equal(*tested, *Argument(node, i));
      value = node.Code == kCodeInList ? found : !found;
      break;
    }
    case kCodeInSubSelect:
    case kCodeNotInSubSelect: {
      TExpTree tested = Argument(node, 0);
      TExpTree column = Argument(node, 1);
      const TExpToken* subSelect = node.GetArgument(1);
      TDataQuery* query = subSelect != nullptr ? subSelect->SubQuery : nullptr;
      bool found = false;
      if (query != nullptr) {
        // For the moment the result is the comparison tested = column, the
        // filter of the sub-select's result; the operands stay owned here.
        uint8_t kind = result->Kind;
        uint8_t code = result->Code;
        result->Kind = kKindBinary;
        result->Code = kCodeEqual;
        result->Left = tested.get();
        result->Right = column.get();
        struct TRestore {
          TExpToken& token;
          uint8_t kind, code;
          // The links must be gone before tested and column are freed, even if the query throws.
          // This object is destroyed at the end of the block, ahead of both.
          ~TRestore() {
            token.Kind = kind;
            token.Code = code;
            token.Left = nullptr;
            token.Right = nullptr;
          }
        } restore{*result, kind, code};
        query->SetResultFilter(*result);
        TEvaluationCursor* cursor = query->ResultCursor();
        // Membership is decided by whether the filtered result has any record left. The count is
        // taken while the filter token is still whole.
        found = cursor != nullptr && cursor->GetRecordCount() > 0;
      }
      value = node.Code == kCodeInSubSelect ? found : !found;
      break;
    }
    case kCodeBetween:
    case kCodeNotBetween: {
      TExpTree tested = Argument(node, 0);
      // Both bounds are included: 5 BETWEEN 1 AND 5 holds, as 5 >= 1 and 5 <= 5. If the lower
      // bound fails, the upper one is not evaluated.
      bool between =
          Holds(kCodeGreaterEqual, *tested, *Argument(node, 1)) && Holds(kCodeLessEqual, *tested, *Argument(node, 2));
      value = node.Code == kCodeBetween ? between : !between;
      break;
    }
    default:
      return result;
  }
  StoreBoolean(*result, value);
  return result;
}

}  // namespace

// The entry point for a single evaluation. The caller owns the returned token, and the evaluator
// exists only for this call.
TExpTree EvaluateExpression(const TExpToken& node, const uint8_t* record, void* owner, const TColumnFetch& fetch,
                            uint16_t language, uint16_t sort) {
  TEvaluator evaluator(record, owner, fetch, language, sort);
  return evaluator.Evaluate(node);
}

std::unique_ptr<TPreparedComparison> TPreparedComparison::Prepare(const TExpToken& node, void* owner,
                                                                  const TColumnFetch& fetch, uint16_t language,
                                                                  uint16_t sort) {
  if (!fetch || node.Kind != kKindBinary || node.Code < kCodeEqual || node.Code > kCodeLessEqual) return nullptr;
  const TExpToken* left = node.Left;
  const TExpToken* right = node.Right;
  // A BLOB column's fetch sizes the token to each value; other columns
  // overwrite the same bytes of it every time.
  if (left == nullptr || left->Kind != kKindColumn || left->DataType == kFieldTypeBlob) return nullptr;
  if (right == nullptr || right->Kind != kKindConstant) return nullptr;
  return std::unique_ptr<TPreparedComparison>(new TPreparedComparison(node, owner, fetch, language, sort));
}

TPreparedComparison::TPreparedComparison(const TExpToken& node, void* owner, const TColumnFetch& fetch,
                                         uint16_t language, uint16_t sort)
    : code_(node.Code),
      owner_(owner),
      fetch_(fetch),
      language_(language),
      sort_(sort),
      column_(NewExpTree()),
      constant_(NewExpTree()),
      result_(NewExpTree()) {
  // The tokens are what the evaluator would make of the three nodes, with
  // their links dropped so that they own nothing.
  auto copy = [](TExpToken& token, const TExpToken& from) {
    token.Assign(from);
    token.Left = nullptr;
    token.Right = nullptr;
    token.Args.clear();
  };
  copy(*column_, *node.Left);
  copy(*constant_, *node.Right);
  copy(*result_, node);
  constant_->Kind = kKindConstant;
  EnsureValue(*result_);
  // The operand types don't change between records, so the result type is set once here instead of
  // per record. The buffer was enlarged first and can take whichever type this yields.
  SetBinaryResultType(*result_, *column_, *constant_);
}

// Overwrites the column and result tokens on each call, so one object must not be used by two
// threads at once.
bool TPreparedComparison::Holds(const uint8_t* record) {
  fetch_(owner_, record, *column_);
  EvaluateBinaryOperator(code_, *column_, *constant_, *result_, language_, sort_);
  // A NULL outcome counts as not fulfilled. The buffer is tested before its two bytes are read.
  return result_->IsNull == 0 && result_->Value != nullptr && result_->ValueCapacity >= 2 &&
         LoadStoredValue<uint16_t>(result_->Value) != 0;
}

}  // namespace vt::tables
