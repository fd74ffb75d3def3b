#include "tables/expr/field_keys.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "tables/base/collation.h"
#include "tables/base/key_bytes.h"
#include "tables/base/numbers.h"
#include "tables/storage/data_file.h"

namespace vt::tables {
namespace {

constexpr uint16_t kDefaultCaseLocale = 1033;

template <size_t N>
void Put(uint8_t* keyBytes, const std::array<uint8_t, N>& form) {
  std::memcpy(keyBytes, form.data(), N);
}

TCurrency BcdKeyValue(const uint8_t* value) {
  TBcd bcd;
  bcd.precision = value[0];
  bcd.signSpecialPlaces = value[1];
  std::memcpy(bcd.fraction.data(), value + 2, bcd.fraction.size());
  try {
    return BcdToCurrency(bcd);
  } catch (const EConvertError&) {
    return 0;
  }
}

// The key text of a stored text (its bytes up to the first zero, at most
// the field's size), upper-cased when `ignoreCase` and kept to the field's
// size, then a zero; answers the text's length.
size_t PutText(const TFieldDefinition& field, const uint8_t* value, uint8_t* keyBytes, bool ignoreCase,
               uint16_t localeId, uint16_t sortId) {
  const size_t size = field.PhysicalSize;
  if (size == 0) return 0;
  const char* chars = reinterpret_cast<const char*>(value);
  const std::string_view text(chars, strnlen(chars, size - 1));
  const uint16_t caseLocale = localeId == 0 ? kDefaultCaseLocale : localeId;
  if (!ignoreCase) {
    std::memcpy(keyBytes, text.data(), text.size());
  } else if (!UpperAsciiText(caseLocale, sortId, text, reinterpret_cast<char*>(keyBytes))) {
    std::string upper(text);
    UpperText(caseLocale, sortId, upper);
    // Case mapping may lengthen a text; it keeps to the field's size.
    upper.resize(std::min(upper.size(), size - 1));
    std::memcpy(keyBytes, upper.data(), upper.size());
    keyBytes[upper.size()] = 0;
    return upper.size();
  }
  keyBytes[text.size()] = 0;
  return text.size();
}

// The key form after the flag byte, before any inversion; for a text its
// length, else 0.
size_t PutFieldKey(const TFieldDefinition& field, const uint8_t* value, uint8_t* keyBytes, bool ignoreCase,
                   uint16_t localeId, uint16_t sortId) {
  switch (field.DataType) {
    case kFieldTypeString:
      return PutText(field, value, keyBytes, ignoreCase, localeId, sortId);
    case kFieldTypeDate:
    case kFieldTypeInteger:
    case kFieldTypeTime:
      Put(keyBytes, EncodeInt32Key(LoadStoredValue<int32_t>(value)));
      break;
    case kFieldTypeSmallInt:
      Put(keyBytes, EncodeInt16Key(LoadStoredValue<int16_t>(value)));
      break;
    case kFieldTypeBoolean:
    case kFieldTypeWord:
      Put(keyBytes, EncodeWordKey(LoadStoredValue<uint16_t>(value)));
      break;
    case kFieldTypeFloat:
    case kFieldTypeTimestamp:
      Put(keyBytes, EncodeDoubleKey(LoadStoredValue<double>(value)));
      break;
    case kFieldTypeBcd:
      Put(keyBytes, EncodeCurrencyKey(BcdKeyValue(value)));
      break;
    case kFieldTypeLargeInt:
      Put(keyBytes, EncodeInt64Key(LoadStoredValue<int64_t>(value)));
      break;
    default:
      std::memcpy(keyBytes, value, field.PhysicalSize);
      break;
  }
  return 0;
}

void InvertDescending(const TFieldDefinition& field, uint8_t* keyPart, bool descending, uint16_t localeId) {
  if (localeId != 0 || !descending) return;
  // A text's last byte position stays: it is the terminator of a text of
  // full length, zero in every key.
  size_t count = field.DataType == kFieldTypeString ? field.PhysicalSize : size_t{GetFieldKeySize(field)} + 1;
  InvertKeyBytes(keyPart, count);
}

}  // namespace

void BuildFieldKey(const TFieldDefinition& field, uint8_t* value, uint8_t* keyPart, bool ignoreCase, bool descending,
                   uint16_t localeId, uint16_t sortId) {
  const size_t text = PutFieldKey(field, value, keyPart + 1, ignoreCase, localeId, sortId);
  if (ignoreCase && field.DataType == kFieldTypeString && field.PhysicalSize > 0) {
    std::memset(value, 0, field.PhysicalSize);
    std::memcpy(value, keyPart + 1, text);
  }
  InvertDescending(field, keyPart, descending, localeId);
}

void BuildStoredFieldKey(const TFieldDefinition& field, const uint8_t* value, uint8_t* keyPart, bool ignoreCase,
                         bool descending, uint16_t localeId, uint16_t sortId) {
  PutFieldKey(field, value, keyPart + 1, ignoreCase, localeId, sortId);
  InvertDescending(field, keyPart, descending, localeId);
}

int CompareRecordKeys(const TRecord* a, const TRecord* b) {
  return a->DataFile->CompareKeys(a->SortKey.data(), b->SortKey.data(), true);
}

}  // namespace vt::tables
