// Field types, the field definition record and the byte forms of stored
// field values.
//
// Stored value forms (little-endian, the bytes a record holds for a field):
//   1  string     zero-terminated 8-bit text, at most Size (<= 250) bytes
//   2  date       int32 day number, day 1 = 1 January of year 1
//   3  BLOB       8-byte reference into the BLOB file
//   4  boolean    uint16 0 or 1
//   5  smallint   int16            6  integer   int32
//   7  float      IEEE double      8  BCD       34-byte TBcd (tables/base/numbers.h)
//   9  bytes      Size raw bytes   10 time      int32 milliseconds since midnight
//   11 timestamp  double: day number x 86,400,000 + milliseconds of the day
//   12 word       uint16           13 4 bytes, 14 10 bytes (never converted)
//   15 varbytes   Size raw bytes   18 largeint  int64
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "tables/base/value_text.h"

namespace vt::tables {

// kFieldTypeDate, kFieldTypeTime and kFieldTypeTimestamp: tables/base/value_text.h.
inline constexpr uint8_t kFieldTypeString = 1;
inline constexpr uint8_t kFieldTypeBlob = 3;
inline constexpr uint8_t kFieldTypeBoolean = 4;
inline constexpr uint8_t kFieldTypeSmallInt = 5;
inline constexpr uint8_t kFieldTypeInteger = 6;
inline constexpr uint8_t kFieldTypeFloat = 7;
inline constexpr uint8_t kFieldTypeBcd = 8;
inline constexpr uint8_t kFieldTypeBytes = 9;
inline constexpr uint8_t kFieldTypeWord = 12;
inline constexpr uint8_t kFieldTypeUnsigned = 13;
inline constexpr uint8_t kFieldTypeTenByteFloat = 14;
inline constexpr uint8_t kFieldTypeVarBytes = 15;
inline constexpr uint8_t kFieldTypeLargeInt = 18;

// Subtypes refine a type; conversion looks at types only.
inline constexpr uint8_t kSubTypeMoney = 21;
inline constexpr uint8_t kSubTypeMemo = 22;
inline constexpr uint8_t kSubTypeBinary = 23;
inline constexpr uint8_t kSubTypeGraphic = 26;
inline constexpr uint8_t kSubTypeAutoInc = 29;

// The storage files' record of one field. A plain structure: the data file
// reads and writes its stored form; value conversion and key building read
// the type, sizes and scales, and index keys read the descending mark.
struct TFieldDefinition {
  uint16_t FieldNumber = 0;  // 1-based position
  std::string FieldName;     // at most 30 characters
  std::string FieldDescription;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Size = 0;      // declared: 1-250 for types 1, 9 and 15, else 0
  uint8_t Decimals = 0;  // declared scale; only BCD has one
  uint8_t PhysicalSize = 0;
  uint8_t PhysicalDecimals = 0;
  uint16_t Offset = 0;  // the field's has-value byte in the record
  uint8_t Required = 0;
  uint8_t CharCase = 0;
  std::string MinValue;  // value texts, at most 50 characters each
  std::string MaxValue;
  std::string DefaultValue;
  uint8_t Calculated = 0;
  uint8_t Descending = 0;  // as a key field of an index or sort
  uint8_t Hidden = 0;      // kept out of a dataset's visible fields
};

// PhysicalSize from the type and declared size: type 1 Size + 1; 2, 6, 10,
// 13: 4; 3, 7, 11, 18: 8; 4, 5, 12: 2; 8: 34; 14: 10; any other: Size.
void ComputeFieldStoredSize(TFieldDefinition& field);
// PhysicalDecimals := Decimals.
void CopyFieldScale(TFieldDefinition& field);
// Bytes of the field's value inside an index key: 8 for BCD (kept as a
// currency number there), otherwise PhysicalSize.
uint8_t GetFieldKeySize(const TFieldDefinition& field);

// Little-endian reads and writes of the integer and double value forms.
template <typename T>
T LoadStoredValue(const uint8_t* p) {
  static_assert(std::is_arithmetic_v<T>);
  uint64_t bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) bits |= uint64_t{p[i]} << (8 * i);
  T value;
  if constexpr (sizeof(T) == 8) {
    std::memcpy(&value, &bits, 8);
  } else {
    using U = std::make_unsigned_t<std::conditional_t<std::is_integral_v<T>, T, int32_t>>;
    U narrow = static_cast<U>(bits);
    std::memcpy(&value, &narrow, sizeof(T));
  }
  return value;
}

template <typename T>
void StoreStoredValue(uint8_t* p, T value) {
  static_assert(std::is_arithmetic_v<T>);
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace vt::tables
