/*
 * Turns a filter expression into a prepared copy and supplies the value conversions and string
 * comparison that go with it. TPreparer walks the tree from the root down; in comparisons, lists
 * and function arguments an operand without a column is evaluated right away and, where possible,
 * brought to the type of the side it is compared with. Texts with trailing wildcards become prefix
 * comparisons, carried by PartialLength. The source tree is left unchanged. ConvertNumericValue
 * does the numeric part for ConvertConstantOperand, while EvaluateStringComparison and
 * AssignConvertedValue write into a result token given by the caller.
 */
#include "tables/expr/filter_preparation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tables/base/collation.h"
#include "tables/base/numbers.h"
#include "tables/expr/binary_operators.h"
#include "tables/expr/field_conversion.h"
#include "tables/expr/field_definition.h"
#include "tables/expr/tree_operations.h"

namespace vt::tables {

namespace {

constexpr char kFilterWildcard = '*';
constexpr char kLikeWildcard = '%';
constexpr char kLikeOneChar = '_';

// Truncates toward zero. A value beyond the 64-bit range (or NaN) has no
// integer: it saturates instead of being undefined.
int64_t TruncateToInt64(long double value) {
  // NaN has to be caught first: it fails both range tests below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0L) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0L) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// A number's value as a currency count (value × 10,000), rounded; saturated
// beyond the currency range.
TCurrency ToCurrency(long double value) {
  // Rounding happens before the truncation, so 1.23456 scales to 12345.6 and becomes 12346, not
  // 12345.
  long double scaled = std::nearbyint(value * kCurrencyScale);
  return TruncateToInt64(scaled);
}

bool IsUpperOrLowerOfColumn(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindFunction && (node->Code == kCodeUpper || node->Code == kCodeLower) &&
         node->Args.size() == 1 && node->Args[0] != nullptr && node->Args[0]->Kind == kKindColumn;
}

bool IsUpperCall(const TExpToken* node) {
  return node != nullptr && node->Kind == kKindFunction && node->Code == kCodeUpper;
}

// UPPER(column) against UPPER(...): the comparison may ignore case.
bool IsCaseFreePair(const TExpToken* columnSide, const TExpToken* other) {
  // Equal codes are required on top of the two shape tests, so LOWER(column) against UPPER(...) is
  // no pair.
  return IsUpperOrLowerOfColumn(columnSide) && IsUpperCall(other) && columnSide->Code == other->Code;
}

// Drops the trailing wildcards of a constant text and returns the length
// that remains.
int32_t StripWildcards(TExpToken& constant, char wildcard) {
  // Changes the constant itself and works on trailing wildcards alone: "Sm**" becomes "Sm" and 2
  // is returned, the number of bytes the prefix comparison then uses.
  std::string text = constant.ValueText();
  while (!text.empty() && text.back() == wildcard) text.pop_back();
  constant.SetValueText(text);
  return static_cast<int32_t>(text.size());
}

// Holds the settings of one preparation so that the recursion need not pass them on. `fetch_` is a
// reference, so the caller's function has to outlive the object.
class TPreparer {
 public:
  TPreparer(void* owner, const TColumnFetch& fetch, bool noPartialCompare, bool caseInsensitive, uint16_t language,
            uint16_t sort)
      : owner_(owner),
        fetch_(fetch),
        noPartialCompare_(noPartialCompare),
        caseInsensitive_(caseInsensitive),
        language_(language),
        sort_(sort) {}

  TExpTree Prepare(const TExpToken& node, TExpToken* parent);

 private:
  // The operand as prepared, or, without a column, its value converted
  // against `columnSide`.
  TExpTree Operand(const TExpToken& operand, const TExpToken& columnSide, TExpToken* parent) {
    if (ContainsColumn(&operand)) return Prepare(operand, parent);
    TExpTree converted = ConvertConstantOperand(columnSide, operand, owner_, language_, sort_, fetch_);
    // The evaluated value takes the operand's place in the tree, so it needs the parent link that
    // Prepare would have set.
    converted->Parent = parent;
    return converted;
  }
  void Comparison(const TExpToken& node, TExpToken& copy);
  void Predicate(const TExpToken& node, TExpToken& copy);

  void* owner_;
  const TColumnFetch& fetch_;
  bool noPartialCompare_;
  bool caseInsensitive_;
  uint16_t language_;
  uint16_t sort_;
};

TExpTree TPreparer::Prepare(const TExpToken& node, TExpToken* parent) {
  // The copy owns each prepared operand as soon as it exists: when a
  // constant's evaluation raises, releasing the copy gives back all of it.
  TExpTree copy = NewExpTree();
  copy->Assign(node);
  // The child links are emptied before the prepared children go in, so that the copy holds no node
  // of the source tree.
  copy->Left = nullptr;
  copy->Right = nullptr;
  copy->Args.clear();
  copy->Parent = parent;
  switch (node.Kind) {
    case kKindUnary:
      copy->Left = Prepare(*node.Left, copy.get()).release();
      break;
    case kKindBinary:
      // Relies on the comparison codes lying together between kCodeEqual and kCodeLessEqual; a new
      // comparison code has to fall inside that range to be handled here.
      if (node.Code >= kCodeEqual && node.Code <= kCodeLessEqual) {
        Comparison(node, *copy);
      } else {
        copy->Left = Prepare(*node.Left, copy.get()).release();
        copy->Right = Prepare(*node.Right, copy.get()).release();
      }
      break;
    case kKindFunction:
      // Sized with nulls beforehand, so an absent argument keeps its position and a raise halfway
      // leaves just nulls and owned nodes.
      copy->Args.resize(node.Args.size(), nullptr);
      for (size_t i = 0; i < node.Args.size(); ++i) {
        // A function argument has no column to be matched with, so it is passed as its own column
        // side: without a column it is evaluated now, and its own type is the target.
        if (node.Args[i] != nullptr) copy->Args[i] = Operand(*node.Args[i], *node.Args[i], copy.get()).release();
      }
      break;
    case kKindPredicate:
      Predicate(node, *copy);
      break;
    default:
      break;
  }
  return copy;
}

void TPreparer::Comparison(const TExpToken& node, TExpToken& copy) {
  // Tested on the source nodes, because preparing the right side evaluates a call such as
  // UPPER('abc') to a constant and the pair could no longer be recognised.
  if (IsCaseFreePair(node.Left, node.Right)) copy.NoCase = 1;
  copy.Left = Prepare(*node.Left, &copy).release();
  // The left side has to be prepared first, as its type decides what a constant on the right is
  // converted to.
  copy.Right = Operand(*node.Right, *copy.Left, &copy).release();
  TExpToken& right = *copy.Right;
  if (right.Kind != kKindConstant || right.DataType != kFieldTypeString) return;
  // Order operators keep the plain comparison, where a star in the constant is not treated as a
  // wildcard.
  if (node.Code != kCodeEqual && node.Code != kCodeNotEqual) return;
  if (!caseInsensitive_ && !IsPartialPattern(right.ValueText(), kFilterWildcard)) return;
  copy.Kind = kKindStringCompare;
  copy.NoCase = caseInsensitive_ ? 1 : 0;
  // Only trailing stars make a prefix: a constant without them is compared
  // whole.
  std::string text = right.ValueText();
  bool starred = !text.empty() && text.back() == kFilterWildcard;
  // For 'Sm*' the constant becomes "Sm" with a partial length of 2. With noPartialCompare_ the
  // length is 0 and the star stays in the text as an ordinary character.
  copy.PartialLength = noPartialCompare_ || !starred ? 0 : StripWildcards(right, kFilterWildcard);
}

void TPreparer::Predicate(const TExpToken& node, TExpToken& copy) {
  const TExpToken* tested = node.GetArgument(0);
  switch (node.Code) {
    case kCodeLike:
    case kCodeNotLike: {
      if (IsCaseFreePair(tested, node.GetArgument(1))) copy.NoCase = 1;
      // Both operands stay in their owning pointers until the pattern has been looked at, since
      // its text decides whether they become Left and Right or arguments 0 and 1.
      TExpTree value = Prepare(*tested, &copy);
      TExpTree pattern = Operand(*node.GetArgument(1), *value, &copy);
      std::string text = pattern->ValueText();
      // LIKE 'Sm%' becomes an equality over 2 bytes and NOT LIKE the matching inequality. Patterns
      // such as '%m', 'S%m' or 'S_m%' need real matching and remain LIKE predicates.
      if (pattern->Kind == kKindConstant && pattern->DataType == kFieldTypeString &&
          IsPartialPattern(text, kLikeWildcard) && text.find(kLikeOneChar) == std::string::npos) {
        copy.Kind = kKindStringCompare;
        copy.Code = node.Code == kCodeLike ? kCodeEqual : kCodeNotEqual;
        copy.PartialLength = StripWildcards(*pattern, kLikeWildcard);
        copy.Left = value.release();
        copy.Right = pattern.release();
      } else {
        copy.SetArgument(0, value.release());
        copy.SetArgument(1, pattern.release());
      }
      return;
    }
    case kCodeInList:
    case kCodeNotInList:
    case kCodeBetween:
    case kCodeNotBetween: {
      // NoCase is one flag for the whole predicate, so a single list item or bound that is not an
      // UPPER call rules it out. Without items after the tested operand it stays off.
      bool caseFree = node.Args.size() > 1;
      for (size_t i = 1; i < node.Args.size(); ++i) caseFree = caseFree && IsCaseFreePair(tested, node.Args[i]);
      if (caseFree) copy.NoCase = 1;
      copy.Args.resize(node.Args.size(), nullptr);
      // Prepared before the items or bounds, because its type is the one their constants are
      // converted to.
      copy.Args[0] = Prepare(*tested, &copy).release();
      for (size_t i = 1; i < node.Args.size(); ++i) {
        if (node.Args[i] != nullptr) copy.Args[i] = Operand(*node.Args[i], *copy.Args[0], &copy).release();
      }
      return;
    }
    default:
      // Other predicates compare nothing by type here, so their arguments are prepared without
      // evaluating or converting a constant operand.
      copy.Args.resize(node.Args.size(), nullptr);
      for (size_t i = 0; i < node.Args.size(); ++i) {
        if (node.Args[i] != nullptr) copy.Args[i] = Prepare(*node.Args[i], &copy).release();
      }
      return;
  }
}

}  // namespace

TExpTree PrepareFilterExpression(const TExpToken& tree, void* owner, const TColumnFetch& fetch, bool noPartialCompare,
                                 bool caseInsensitive, uint16_t language, uint16_t sort) {
  TPreparer preparer(owner, fetch, noPartialCompare, caseInsensitive, language, sort);
  return preparer.Prepare(tree, nullptr);
}

TExpTree ConvertConstantOperand(const TExpToken& columnSide, const TExpToken& constantSide, void* owner,
                                uint16_t language, uint16_t sort, const TColumnFetch& fetch) {
  TExpTree value = EvaluateExpression(constantSide, nullptr, owner, fetch, language, sort);
  // NULLs and texts are returned as evaluated, so a text set against a numeric column remains a
  // text.
  if (value->IsNull || value->DataType == kFieldTypeString || value->DataType == columnSide.DataType) return value;
  uint8_t converted[kConvertBufferSize] = {};
  // When no conversion exists for the pair, the value keeps its own type. The 34 bytes are asked
  // for because a BCD source is read whole.
  if (!ConvertNumericValue(*value, StoredBytes(*value, 34), columnSide, converted)) return value;
  value->DataType = columnSide.DataType;
  value->SubType = columnSide.SubType;
  value->Scale = columnSide.Scale;
  // The buffer gets at least one byte even when the column side has size 0; DataSize then takes
  // that side's real size.
  value->SetDataSize(std::max(columnSide.DataSize, 1));
  value->DataSize = columnSide.DataSize;
  std::memcpy(value->Value, converted, static_cast<size_t>(std::clamp(columnSide.DataSize, 0, 34)));
  return value;
}

// Returns false for a pair it has no conversion for, BCD to BCD or float to float among them, and
// then leaves `out` untouched. Integer sources convert to integer types, float and BCD.
bool ConvertNumericValue(const TExpToken& source, const uint8_t* sourceValue, const TExpToken& target,
                         std::span<uint8_t> out) {
  // Asked for whatever the target, as a BCD result fills 34 bytes.
  if (out.size() < 34) return false;
  uint8_t s = source.DataType;
  uint8_t t = target.DataType;
  auto sourceInteger = [&]() -> int64_t {
    switch (s) {
      case kFieldTypeSmallInt:
        return LoadStoredValue<int16_t>(sourceValue);
      case kFieldTypeWord:
        return LoadStoredValue<uint16_t>(sourceValue);
      case kFieldTypeInteger:
        return LoadStoredValue<int32_t>(sourceValue);
      default:
        return LoadStoredValue<int64_t>(sourceValue);
    }
  };
  auto sourceCurrency = [&] {
    TBcd bcd;
    std::memcpy(&bcd, sourceValue, sizeof(TBcd));
    return BcdToCurrency(bcd);
  };
  bool integerSource =
      s == kFieldTypeSmallInt || s == kFieldTypeInteger || s == kFieldTypeWord || s == kFieldTypeLargeInt;
  // Integers keep their value; floats and BCD values are truncated toward
  // zero; the target then takes its own width's low bits.
  auto truncated = [&](int64_t& value) {
    if (integerSource) {
      value = sourceInteger();
    } else if (s == kFieldTypeFloat) {
      value = TruncateToInt64(LoadStoredValue<double>(sourceValue));
    } else if (s == kFieldTypeBcd) {
      // The division drops the fraction toward zero, like the float case: 27500 (2.75) gives 2 and
      // -27500 gives -2.
      value = sourceCurrency() / kCurrencyScale;
    } else {
      return false;
    }
    return true;
  };
  int64_t integer = 0;
  switch (t) {
    case kFieldTypeDate: {
      if (s != kFieldTypeTimestamp) return false;
      int64_t total = std::llround(LoadStoredValue<double>(sourceValue));
      // Rounds down to the day also before day 0: a total of -1 ms has quotient 0 and remainder
      // -1, which makes day -1, while exactly minus one day has remainder 0 and stays -1.
      int64_t day = total / kMsPerDay - (total % kMsPerDay < 0 ? 1 : 0);
      StoreStoredValue<int32_t>(out.data(), static_cast<int32_t>(day));
      return true;
    }
    case kFieldTypeTimestamp:
      if (s != kFieldTypeDate) return false;
      // The day number becomes a double before the multiplication, since the milliseconds would
      // overflow 32 bits after 24 days.
      StoreStoredValue<double>(out.data(), static_cast<double>(LoadStoredValue<int32_t>(sourceValue)) * kMsPerDay);
      return true;
    case kFieldTypeSmallInt:
    case kFieldTypeWord:
      if (!truncated(integer)) return false;
      // Both 16-bit types share the same low bits: -1 is stored as 0xFFFF, which reads back as -1
      // or as 65535. A value of 70000 keeps 4464.
      StoreStoredValue<uint16_t>(out.data(), static_cast<uint16_t>(integer));
      return true;
    case kFieldTypeInteger:
      if (!truncated(integer)) return false;
      StoreStoredValue<uint32_t>(out.data(), static_cast<uint32_t>(integer));
      return true;
    case kFieldTypeLargeInt:
      if (!truncated(integer)) return false;
      StoreStoredValue<int64_t>(out.data(), integer);
      return true;
    case kFieldTypeFloat:
      if (integerSource) {
        StoreStoredValue<double>(out.data(), static_cast<double>(sourceInteger()));
      } else if (s == kFieldTypeBcd) {
        StoreStoredValue<double>(out.data(), static_cast<double>(sourceCurrency()) / kCurrencyScale);
      } else {
        return false;
      }
      return true;
    case kFieldTypeBcd: {
      TCurrency currency;
      if (integerSource) {
        currency = ToCurrency(static_cast<long double>(sourceInteger()));
      } else if (s == kFieldTypeFloat) {
        currency = ToCurrency(LoadStoredValue<double>(sourceValue));
      } else {
        return false;
      }
      TBcd bcd;
      CurrencyToBcd(target.Scale, bcd, currency);
      std::memcpy(out.data(), &bcd, sizeof(TBcd));
      return true;
    }
    default:
      return false;
  }
}

// Accepts a text that has something before its first wildcard and nothing but wildcards after it:
// "Sm*" and "Sm**" pass, while "", "*", "*m", "S*m" and "Sm" do not.
bool IsPartialPattern(std::string_view text, char wildcard) {
  if (text.empty() || text.front() == wildcard) return false;
  size_t first = text.find(wildcard);
  if (first == std::string_view::npos) return false;
  return text.find_first_not_of(wildcard, first) == std::string_view::npos;
}

void EvaluateStringComparison(uint8_t code, uint16_t partialLength, bool noCase, uint16_t language, uint16_t sort,
                              TExpToken& result, const TExpToken& right, const TExpToken& left) {
  bool equal;
  // NULL equals NULL and differs from any value, so the outcome is true or false but not NULL.
  if (left.IsNull || right.IsNull) {
    equal = left.IsNull && right.IsNull;
  } else {
    equal = CompareTexts(language, sort, left.ValueText(), noCase, partialLength, right.ValueText()) == 0;
  }
  bool value = code == kCodeNotEqual ? !equal : equal;
  // SetDataSize also changes DataSize, so the declared size is put back once the buffer can hold
  // the 16-bit truth value.
  if (result.ValueCapacity < 2) {
    int32_t size = result.DataSize;
    result.SetDataSize(2);
    result.DataSize = size;
  }
  result.IsNull = 0;
  StoreStoredValue<uint16_t>(result.Value, value ? 1 : 0);
}

void AssignConvertedValue(TExpToken& result, const TExpToken& source) {
  if (source.IsNull) {
    result.IsNull = 1;
    return;
  }
  int32_t size = std::max(result.DataSize, 0);
  if (result.ValueCapacity < std::max(size, 1)) {
    result.SetDataSize(std::max(size, 1));
    result.DataSize = size;
  }
  result.IsNull = 0;
  bool stringResult = result.DataType == kFieldTypeString;
  if (result.DataType == kFieldTypeBlob || source.DataType == kFieldTypeBlob) {
    // Limited by the capacity as well, so that a DataSize larger than the buffer does not lead to
    // reading past it.
    int32_t available = std::clamp(source.DataSize, 0, source.ValueCapacity);
    if (stringResult) {
      if (size == 0) return;
      std::memset(result.Value, 0, static_cast<size_t>(size));
      // A text result is cut to leave room for its terminator: 25 bytes of blob into a size of 10
      // give nine bytes and a zero.
      std::memcpy(result.Value, source.Value, static_cast<size_t>(std::min(available, size)));
      result.Value[size - 1] = 0;
    } else {
      // Any other result takes on the length of the source instead of cutting it; an empty source
      // still gets a one-byte buffer.
      result.SetDataSize(std::max(available, 1));
      result.DataSize = available;
      if (available > 0) std::memcpy(result.Value, source.Value, static_cast<size_t>(available));
    }
    return;
  }
  uint8_t buffer[kConvertBufferSize] = {};
  // One byte less than the zeroed buffer is taken, so a text read from it ends in a zero even when
  // the source fills it.
  int32_t taken = std::clamp(source.DataSize, 0, std::min<int32_t>(source.ValueCapacity, kConvertBufferSize - 1));
  if (taken > 0) std::memcpy(buffer, source.Value, static_cast<size_t>(taken));
  bool converted =
      ConvertFieldValue(source.DataType, static_cast<uint16_t>(std::min(source.DataSize, 65535)), source.Scale,
                        result.DataType, static_cast<uint16_t>(std::min(size, 65535)), result.Scale, buffer);
  if (!converted) {
    // A value that cannot be converted becomes NULL with zeroed bytes; the previous value is not
    // kept.
    if (size > 0) std::memset(result.Value, 0, static_cast<size_t>(size));
    result.IsNull = 1;
    return;
  }
  // The copy below stops at kConvertBufferSize, so for a longer text field the rest would keep old
  // bytes without this clearing.
  if (stringResult && size > 0) std::memset(result.Value, 0, static_cast<size_t>(size));
  std::memcpy(result.Value, buffer, static_cast<size_t>(std::min<int32_t>(size, kConvertBufferSize)));
  if (stringResult && size > 0) result.Value[size - 1] = 0;
}

}  // namespace vt::tables
