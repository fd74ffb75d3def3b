// Test helpers for evaluation: constant tokens of every type and readers of
// a result's value. Used only by the tests of this folder.
#pragma once

#include <cstring>
#include <string>

#include "tables/base/numbers.h"
#include "tables/base/value_text.h"
#include "tables/expr/binary_operators.h"
#include "tables/expr/exp_token.h"
#include "tables/expr/expression_types.h"
#include "tables/expr/field_definition.h"

namespace vt::tables::testing {

// `size` only goes into DataSize. The value takes sizeof(T) bytes of the zeroed step that a pooled
// token comes with, so the buffer needs no growth here. T has to be the storage type that belongs
// to `type`, because nothing in this helper converts the value.
template <typename T>
TExpTree Constant(uint8_t type, T value, int32_t size = sizeof(T)) {
  TExpTree token = NewExpTree();
  token->Kind = kKindConstant;
  token->DataType = type;
  token->DataSize = size;
  StoreStoredValue<T>(token->Value, value);
  return token;
}

inline TExpTree SmallInt(int16_t v) {
  return Constant<int16_t>(kFieldTypeSmallInt, v);
}
inline TExpTree Integer(int32_t v) {
  return Constant<int32_t>(kFieldTypeInteger, v);
}
inline TExpTree Word(uint16_t v) {
  return Constant<uint16_t>(kFieldTypeWord, v);
}
inline TExpTree LargeInt(int64_t v) {
  return Constant<int64_t>(kFieldTypeLargeInt, v);
}
inline TExpTree Float(double v) {
  return Constant<double>(kFieldTypeFloat, v);
}
// Held as a two-byte 0 or 1, the width that BooleanOf reads back.
inline TExpTree Boolean(bool v) {
  return Constant<uint16_t>(kFieldTypeBoolean, v ? 1 : 0);
}

// A DECIMAL with `scale` places from its currency value (value × 10,000).
inline TExpTree Bcd(TCurrency currency, uint8_t scale = 2) {
  TExpTree token = NewExpTree();
  token->Kind = kKindConstant;
  token->DataType = kFieldTypeBcd;
  token->DataSize = 34;
  token->Scale = scale;
  // `currency` is in ten-thousandths whatever `scale` is: 12.34 is passed as 123400 even with two
  // places.
  StoreCurrency(*token, currency, scale);
  return token;
}

// Day number of a date (day 1 = 1 January of year 1).
inline int32_t DayNumber(int year, int month, int day) {
  TDateTime date = 0;
  TryEncodeDate(year, month, day, date);
  return static_cast<int32_t>(date) + kDateDelta;
}

inline TExpTree Date(int year, int month, int day) {
  return Constant<int32_t>(kFieldTypeDate, DayNumber(year, month, day));
}
inline TExpTree Time(int32_t ms) {
  return Constant<int32_t>(kFieldTypeTime, ms);
}
// Milliseconds counted on the DayNumber scale, so day 2 at 500 ms is 2 × kMsPerDay + 500. The day
// number becomes a double before the multiplication because the product for a present-day date is
// far beyond 32 bits.
inline TExpTree Timestamp(int year, int month, int day, int32_t ms) {
  return Constant<double>(kFieldTypeTimestamp, double(DayNumber(year, month, day)) * kMsPerDay + ms);
}

inline TExpTree Text(std::string_view text, int32_t size = 0) {
  TExpTree token = NewExpTree();
  token->Kind = kKindConstant;
  token->DataType = kFieldTypeString;
  token->SetValueText(text);
  // `size` can only widen the declared size: "abc" has DataSize 4 with its terminator, a size of
  // 21 makes it 21, and a size of 2 leaves it at 4. The text and its buffer stay as SetValueText
  // left them.
  if (size > token->DataSize) token->DataSize = size;
  return token;
}

// A NULL of the given type (0: the NULL constant), its value zero.
inline TExpTree Null(uint8_t type = kDataTypeUnknown, int32_t size = 0) {
  TExpTree token = NewExpTree();
  token->Kind = kKindConstant;
  token->DataType = type;
  token->DataSize = size;
  token->IsNull = 1;
  token->Text = "NULL";
  return token;
}

inline TExpTree Column(std::string_view name, uint8_t type, int32_t size, uint16_t fieldNo) {
  TExpTree token = NewExpTree();
  token->Kind = kKindColumn;
  token->ColumnName = std::string(name);
  token->Text = std::string(name);
  token->DataType = type;
  token->DataSize = size;
  token->FieldNo = fieldNo;
  return token;
}

inline TExpTree Binary(uint8_t code, TExpTree left, TExpTree right) {
  TExpTree node = NewExpTree();
  node->Kind = kKindBinary;
  node->Code = code;
  // The result type is derived while both handles still hold their operands; after release() they
  // are null. Until then a throw gives all the tokens back, and afterwards the node owns the
  // operands while their Parent links only borrow it.
  SetBinaryResultType(*node, *left, *right);
  node->Left = left.release();
  node->Right = right.release();
  node->Left->Parent = node.get();
  node->Right->Parent = node.get();
  return node;
}

inline TExpTree Call(uint8_t kind, uint8_t code, std::initializer_list<TExpToken*> args) {
  TExpTree node = NewExpTree();
  node->Kind = kind;
  node->Code = code;
  size_t i = 0;
  for (TExpToken* arg : args) {
    // A null argument still takes its position, so later arguments keep their index. The node
    // takes over the tokens passed in, and its DataType stays 0 unless the test sets it.
    if (arg != nullptr) arg->Parent = node.get();
    node->SetArgument(i++, arg);
  }
  return node;
}

inline int64_t IntegerOf(const TExpToken& token) {
  return TokenInteger(token);
}
// Reads the stored bytes as a double without looking at DataType, so it suits Float and Timestamp
// tokens but not integer ones.
inline double FloatOf(const TExpToken& token) {
  return LoadStoredValue<double>(token.Value);
}
inline TCurrency CurrencyOf(const TExpToken& token) {
  return TokenCurrency(token);
}
inline int16_t BooleanOf(const TExpToken& token) {
  return LoadStoredValue<int16_t>(token.Value);
}

}  // namespace vt::tables::testing
