#include "tables/expr/field_keys.h"

#include <algorithm>
#include <cstring>
#include <string>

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

void PutText(const TFieldDefinition& field, uint8_t* value, uint8_t* keyBytes, bool ignoreCase, uint16_t localeId,
             uint16_t sortId) {
  const size_t size = field.PhysicalSize;
  if (size == 0) return;
  const char* chars = reinterpret_cast<const char*>(value);
  std::string text(chars, strnlen(chars, size - 1));
  if (ignoreCase) {
    UpperText(localeId == 0 ? kDefaultCaseLocale : localeId, sortId, text);
    // Case mapping may lengthen a text; it keeps to the field's size.
    text.resize(std::min(text.size(), size - 1));
    std::memset(value, 0, size);
    std::memcpy(value, text.data(), text.size());
  }
  std::memcpy(keyBytes, text.data(), text.size());
  keyBytes[text.size()] = 0;
}

}  // namespace

void BuildFieldKey(const TFieldDefinition& field, uint8_t* value, uint8_t* keyPart, bool ignoreCase, bool descending,
                   uint16_t localeId, uint16_t sortId) {
  uint8_t* keyBytes = keyPart + 1;
  switch (field.DataType) {
    case kFieldTypeString:
      PutText(field, value, keyBytes, ignoreCase, localeId, sortId);
      break;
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
  if (localeId == 0 && descending) {
    // A text's last byte position stays: it is the terminator of a text of
    // full length, zero in every key.
    size_t count = field.DataType == kFieldTypeString ? field.PhysicalSize : size_t{GetFieldKeySize(field)} + 1;
    InvertKeyBytes(keyPart, count);
  }
}

int CompareRecordKeys(const TRecord* a, const TRecord* b) {
  return a->DataFile->CompareKeys(a->SortKey.data(), b->SortKey.data(), true);
}

}  // namespace vt::tables
