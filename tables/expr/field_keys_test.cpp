/*
 * Checks how field values turn into index key bytes and how those keys and the storage buffers are
 * ordered. Small helpers build a field definition and the stored bytes of a value; Key then sets
 * the flag byte and calls BuildFieldKey. The ordering test sends ascending value lists through Key
 * and compares the pairs with TDataFile::CompareKeys, and under locale 0 also as plain bytes. The
 * remaining tests pin exact key bytes, upper-casing in place, sizes, and the buffer comparisons.
 */
#include "tables/expr/field_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tables/base/numbers.h"
#include "tables/storage/data_file.h"

namespace vt::tables {
namespace {

using TBytes = std::vector<uint8_t>;

// DataType and Size have to be set before ComputeFieldStoredSize, which derives PhysicalSize from
// them; the tests size their value buffers by it. A text of Size 10 takes 11 bytes, one for the
// terminator.
TFieldDefinition Field(uint8_t type, uint8_t size = 0) {
  TFieldDefinition field;
  field.DataType = type;
  field.Size = size;
  ComputeFieldStoredSize(field);
  return field;
}

template <typename T>
TBytes Stored(T value) {
  TBytes bytes(sizeof(T));
  StoreStoredValue(bytes.data(), value);
  return bytes;
}

// Adds no terminator: the callers copy the text to the front of a zeroed buffer of PhysicalSize
// bytes, which ends it.
TBytes StoredText(const std::string& text) {
  return TBytes(text.begin(), text.end());
}

// The value counts ten-thousandths, so 15000 is the amount 1.5. The bytes follow the stored
// layout: precision, the sign and places byte, then the fraction.
TBytes StoredBcd(TCurrency value) {
  TBcd bcd;
  EXPECT_TRUE(CurrencyToBcd(4, bcd, value));
  // Built whole: growing a two-byte vector by insert makes GCC 12 warn falsely.
  TBytes bytes(2 + bcd.fraction.size());
  bytes[0] = bcd.precision;
  bytes[1] = bcd.signSpecialPlaces;
  std::copy(bcd.fraction.begin(), bcd.fraction.end(), bytes.begin() + 2);
  return bytes;
}

// The key of one field and the auto-increment tail; an empty value is NULL.
TBytes Key(const TFieldDefinition& field, const TBytes* value, bool ignoreCase, bool descending, uint16_t locale) {
  TBytes key(1 + GetFieldKeySize(field) + TDataFile::kKeyTailSize, 0);
  // A zeroed copy of the full stored size gives a text its terminator and takes the upper-casing
  // that BuildFieldKey does in place, so the caller's value stays as it was.
  TBytes stored(field.PhysicalSize, 0);
  if (value != nullptr) {
    std::copy(value->begin(), value->end(), stored.begin());
    // The flag has to be in place before BuildFieldKey, which inverts it together with the value
    // for a descending field under locale 0 (1 becomes 0xFE). A NULL keeps flag 0 and is keyed
    // from a zeroed value.
    key[0] = 1;
  }
  BuildFieldKey(field, stored.data(), key.data(), ignoreCase, descending, locale, 0);
  return key;
}

template <typename T>
std::vector<TBytes> StoredAll(std::initializer_list<T> values) {
  std::vector<TBytes> all;
  for (T value : values) all.push_back(Stored(value));
  return all;
}

// Values of each key type in ascending order, for a locale and case rule.
struct TOrderedValues {
  TFieldDefinition field;
  std::vector<TBytes> ascending;
};

std::vector<TOrderedValues> OrderedValues(uint16_t locale, bool ignoreCase) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<std::string> texts;
  // One list serves both case rules here, since its order does not depend on case: a, ab, b, bz,
  // c.
  if (locale != 0) {
    texts = {"", "a", "Ab", "b", "Bz", "c"};  // the collation puts a before B
  } else if (ignoreCase) {
    texts = {"", "a", "AB", "abc", "b", "Bz"};
  } else {
    texts = {"", "A", "Ab", "B", "a", "ab", "b"};  // byte order
  }
  std::vector<TBytes> textValues;
  for (const std::string& text : texts) textValues.push_back(StoredText(text));
  // The extremes and both sides of zero show whether the sign is handled: as plain big-endian
  // bytes -1 would sort after INT32_MAX.
  std::vector<TBytes> int32Values = StoredAll<int32_t>({INT32_MIN, -70000, -1, 0, 1, 70000, INT32_MAX});
  std::vector<TBytes> doubleValues = StoredAll<double>({-kInf, -1e300, -2.5, -1, -1e-300, 0, 1e-300, 1, 2.5, 1e300});
  std::vector<TBytes> rawValues = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {255, 255, 255}};
  return {
      {Field(kFieldTypeString, 10), textValues},
      {Field(kFieldTypeDate), int32Values},
      {Field(kFieldTypeInteger), int32Values},
      {Field(kFieldTypeTime), int32Values},
      {Field(kFieldTypeSmallInt), StoredAll<int16_t>({INT16_MIN, -300, -1, 0, 1, 300, INT16_MAX})},
      {Field(kFieldTypeBoolean), StoredAll<uint16_t>({0, 1})},
      {Field(kFieldTypeWord), StoredAll<uint16_t>({0, 1, 255, 256, 65535})},
      {Field(kFieldTypeFloat), doubleValues},
      {Field(kFieldTypeTimestamp), doubleValues},
      {Field(kFieldTypeLargeInt), StoredAll<int64_t>({INT64_MIN, -(int64_t{1} << 40), -1, 0, 1, INT64_MAX})},
      {Field(kFieldTypeBcd),
       {StoredBcd(-10000000000000000), StoredBcd(-15000), StoredBcd(-1), StoredBcd(0), StoredBcd(1), StoredBcd(15000),
        StoredBcd(10000000000000000)}},
      {Field(kFieldTypeBytes, 3), rawValues},
      {Field(kFieldTypeVarBytes, 3), rawValues},
  };
}

TEST(FieldKeysTest, KeyOrderIsValueOrderForEveryKeyType) {
  for (uint16_t locale : {uint16_t{0}, uint16_t{1033}}) {
    for (bool ignoreCase : {false, true}) {
      for (bool descending : {false, true}) {
        for (TOrderedValues& values : OrderedValues(locale, ignoreCase)) {
          SCOPED_TRACE(testing::Message() << "type " << int{values.field.DataType} << " locale " << locale
                                          << (ignoreCase ? " ignoring case" : "") << (descending ? " descending" : ""));
          // Set before the field is copied into KeyFields, because with a locale it is CompareKeys
          // that turns the order round, by this flag.
          values.field.Descending = descending;
          TDataFile dataFile;
          dataFile.LanguageId = locale;
          dataFile.KeyFields = {values.field};

          // NULL first, then the values; a descending field reverses it all.
          std::vector<TBytes> keys = {Key(values.field, nullptr, ignoreCase, descending, locale)};
          for (const TBytes& value : values.ascending) {
            keys.push_back(Key(values.field, &value, ignoreCase, descending, locale));
          }
          if (descending) std::reverse(keys.begin(), keys.end());
          for (size_t i = 0; i < keys.size(); ++i) {
            // The tail is zero in these keys, so comparing with it (true) or without it (false)
            // must give the same order.
            EXPECT_EQ(dataFile.CompareKeys(keys[i].data(), keys[i].data(), true), 0) << i;
            for (size_t j = i + 1; j < keys.size(); ++j) {
              EXPECT_EQ(dataFile.CompareKeys(keys[i].data(), keys[j].data(), true), -1) << i << " " << j;
              EXPECT_EQ(dataFile.CompareKeys(keys[j].data(), keys[i].data(), false), 1) << j << " " << i;
              // Without a locale the key bytes alone carry the order.
              if (locale == 0) {
                // Vectors of uint8_t compare byte by byte as unsigned numbers, the order a memcmp
                // of the keys would give.
                EXPECT_LT(keys[i], keys[j]) << i << " " << j;
              }
            }
          }
        }
      }
    }
  }
}

// The float rows show the two sign cases: 1.0 is 3FF0... and gets its sign bit set, giving
// BFF0..., while -1.0 is BFF0... and has its bits inverted, giving 400FFF.... In the descending
// text 'a' (61) becomes 9E, 'b' (62) becomes 9D and the terminator FF, while the last byte stays
// 0.
TEST(FieldKeysTest, KeyBytes) {
  struct {
    const char* name;
    TFieldDefinition field;
    TBytes value;
    bool descending;
    uint16_t locale;
    TBytes key;
  } cases[] = {
      {"integer -1", Field(kFieldTypeInteger), Stored<int32_t>(-1), false, 0, {1, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"integer 0", Field(kFieldTypeInteger), Stored<int32_t>(0), false, 0, {1, 0x80, 0, 0, 0}},
      {"float -1", Field(kFieldTypeFloat), Stored(-1.0), false, 0, {1, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float +1", Field(kFieldTypeFloat), Stored(1.0), false, 0, {1, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"descending integer 0", Field(kFieldTypeInteger), Stored<int32_t>(0), true, 0, {0xFE, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"descending with a locale stays", Field(kFieldTypeInteger), Stored<int32_t>(0), true, 1033, {1, 0x80, 0, 0, 0}},
      {"word", Field(kFieldTypeWord), Stored<uint16_t>(0x1234), false, 0, {1, 0x12, 0x34}},
      {"BCD keys as currency", Field(kFieldTypeBcd), StoredBcd(1), false, 0, {1, 0x80, 0, 0, 0, 0, 0, 0, 1}},
      {"text of full length", Field(kFieldTypeString, 3), StoredText("abc"), false, 0, {1, 'a', 'b', 'c', 0}},
      {"descending text keeps its last byte",
       Field(kFieldTypeString, 3),
       StoredText("ab"),
       true,
       0,
       {0xFE, 0x9E, 0x9D, 0xFF, 0}},
      {"bytes as stored", Field(kFieldTypeBytes, 2), TBytes{0xFF, 0}, false, 0, {1, 0xFF, 0}},
  };
  for (const auto& c : cases) {
    TBytes stored(c.field.PhysicalSize, 0);
    std::copy(c.value.begin(), c.value.end(), stored.begin());
    TBytes key(1 + GetFieldKeySize(c.field), 0);
    key[0] = 1;
    BuildFieldKey(c.field, stored.data(), key.data(), false, c.descending, c.locale, 0);
    EXPECT_EQ(key, c.key) << c.name;
  }
}

TEST(FieldKeysTest, IgnoringCaseUpperCasesTheValueItself) {
  TFieldDefinition field = Field(kFieldTypeString, 10);
  for (uint16_t locale : {uint16_t{0}, uint16_t{1033}}) {
    char value[11] = "mixed Case";
    TBytes key(12, 0);
    key[0] = 1;
    BuildFieldKey(field, reinterpret_cast<uint8_t*>(value), key.data(), true, false, locale, 0);
    EXPECT_STREQ(value, "MIXED CASE");
    EXPECT_EQ(std::string(key.begin() + 1, key.begin() + 11), "MIXED CASE");
    EXPECT_EQ(key[11], 0);
  }
}

// Type 8 is the one row where the two sizes differ: 34 stored bytes are keyed as an 8-byte
// currency number.
TEST(FieldKeysTest, StoredSizesAndKeySizes) {
  struct {
    uint8_t type, size, stored, key;
  } cases[] = {{1, 20, 21, 21}, {2, 0, 4, 4},    {3, 0, 8, 8},  {4, 0, 2, 2},  {5, 0, 2, 2},  {6, 0, 4, 4},
               {7, 0, 8, 8},    {8, 0, 34, 8},   {9, 7, 7, 7},  {10, 0, 4, 4}, {11, 0, 8, 8}, {12, 0, 2, 2},
               {13, 0, 4, 4},   {14, 0, 10, 10}, {15, 5, 5, 5}, {18, 0, 8, 8}};
  for (const auto& c : cases) {
    TFieldDefinition field;
    field.DataType = c.type;
    field.Size = c.size;
    field.Decimals = 3;
    ComputeFieldStoredSize(field);
    CopyFieldScale(field);
    EXPECT_EQ(field.PhysicalSize, c.stored) << int{c.type};
    EXPECT_EQ(field.PhysicalDecimals, 3);
    EXPECT_EQ(GetFieldKeySize(field), c.key) << int{c.type};
  }
}

// Both keys hold the integer 5 and differ in the tail, 9 for low and 1 for high, while the record
// numbers are 7 and 3. Despite its name, low is the greater one by number and by key.
TEST(FieldKeysTest, BufferListOrders) {
  TDataFile dataFile;
  dataFile.KeyFields = {Field(kFieldTypeInteger)};
  TRecord low(&dataFile);
  low.RecordNumber = 7;
  low.SortKey = {1, 0x80, 0, 0, 5, 0x80, 0, 0, 9};
  TRecord high(&dataFile);
  high.RecordNumber = 3;
  high.SortKey = {1, 0x80, 0, 0, 5, 0x80, 0, 0, 1};
  EXPECT_EQ(CompareBufferNumber(&low, 7), 0);
  EXPECT_EQ(CompareBufferNumber(&low, 8), -1);
  EXPECT_EQ(CompareBufferNumber(&low, -8), 1);
  EXPECT_EQ(CompareBufferNumbers(&high, &low), -1);
  EXPECT_EQ(CompareBufferNumbers(&low, &high), 1);
  // Equal fields: the auto-increment tail decides.
  EXPECT_EQ(CompareRecordKeys(&low, &high), 1);
  EXPECT_EQ(CompareRecordKeys(&high, &low), -1);
  EXPECT_EQ(dataFile.CompareKeys(low.SortKey.data(), high.SortKey.data(), false), 0);
}

}  // namespace
}  // namespace vt::tables
