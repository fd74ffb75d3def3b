// Small tables for key tests: field definitions laid out as a data file lays
// them out, record images with chosen values, and index definitions over
// them.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tables/base/key_bounds.h"
#include "tables/cursor/index_keys.h"
#include "tables/expr/exp_token.h"
#include "tables/expr/field_definition.h"
#include "tables/storage/record.h"

namespace vt::tables::testing {

// A field's value: null, an integer (integer, small integer, date, time,
// word, boolean, large integer), a double (float, timestamp) or a text.
using TKeyValue = std::variant<std::monostate, int64_t, double, std::string>;

class TKeyTable {
 public:
  // (type, declared size) per field, numbered from 1.
  explicit TKeyTable(std::initializer_list<std::pair<uint8_t, uint8_t>> fields) {
    uint16_t offset = kRecordFieldsOffset;
    for (const auto& [type, size] : fields) {
      TFieldDefinition field;
      field.FieldNumber = static_cast<uint16_t>(fields_.size() + 1);
      field.FieldName = "F" + std::to_string(field.FieldNumber);
      field.DataType = type;
      field.Size = size;
      ComputeFieldStoredSize(field);
      CopyFieldScale(field);
      field.Offset = offset;
      offset = static_cast<uint16_t>(offset + 1 + field.PhysicalSize);
      fields_.push_back(field);
    }
    recordSize_ = offset;
  }

  const std::vector<TFieldDefinition>& Fields() const { return fields_; }

  // A record image with the values in field order and the auto-increment
  // value.
  std::vector<uint8_t> Record(const std::vector<TKeyValue>& values, int32_t autoInc, uint8_t deleted = 0) const {
    std::vector<uint8_t> record(recordSize_, 0);
    record[kRecordDeletedOffset] = deleted;
    StoreStoredValue<int32_t>(record.data() + kRecordAutoIncOffset, autoInc);
    for (size_t i = 0; i < values.size() && i < fields_.size(); ++i) SetValue(record.data(), fields_[i], values[i]);
    return record;
  }

  // An index over the fields (1-based numbers), its key size computed.
  TIndexDefinition Index(std::vector<uint16_t> keyFields, bool unique, bool descending = false,
                         bool caseInsensitive = false, std::vector<bool> fieldDescending = {}) const {
    TIndexDefinition definition;
    definition.IndexName = "I";
    definition.Unique = unique ? 1 : 0;
    definition.Descending = descending ? 1 : 0;
    definition.CaseInsensitive = caseInsensitive ? 1 : 0;
    for (size_t i = 0; i < keyFields.size(); ++i) {
      definition.KeyFields[i] = keyFields[i];
      definition.KeyFieldDescending[i] = i < fieldDescending.size() && fieldDescending[i] ? 1 : 0;
    }
    definition.KeySize = TIndexKeys::ComputeKeySize(definition, fields_, definition.KeyFieldCount);
    return definition;
  }

 private:
  static void SetValue(uint8_t* record, const TFieldDefinition& field, const TKeyValue& value) {
    uint8_t* stored = record + field.Offset;
    if (std::holds_alternative<std::monostate>(value)) return;
    stored[0] = 1;
    uint8_t* data = stored + 1;
    if (const auto* text = std::get_if<std::string>(&value)) {
      std::memcpy(data, text->data(), std::min<size_t>(text->size(), field.PhysicalSize - 1u));
      return;
    }
    const bool isDouble = std::holds_alternative<double>(value);
    const double d = isDouble ? std::get<double>(value) : 0;
    const int64_t n = isDouble ? 0 : std::get<int64_t>(value);
    switch (field.PhysicalSize) {
      case 2:
        StoreStoredValue<int16_t>(data, static_cast<int16_t>(n));
        break;
      case 4:
        StoreStoredValue<int32_t>(data, static_cast<int32_t>(n));
        break;
      default:
        if (isDouble) {
          StoreStoredValue<double>(data, d);
        } else {
          StoreStoredValue<int64_t>(data, n);
        }
        break;
    }
  }

  std::vector<TFieldDefinition> fields_;
  uint16_t recordSize_ = 0;
};

// A comparison of the first key field with a constant: the constant's key
// (for between also the upper constant's key) as BuildKey made them.
struct TBoundsCase {
  uint8_t op = 0;
  uint16_t prefix = 0;
  std::vector<uint8_t> constant;
  std::vector<uint8_t> upper;
};

// Whether a key satisfies the comparison, by the index's own comparison of
// the first field (or its first `prefix` key bytes).
inline bool SatisfiesComparison(const TIndexKeys& keys, const TBoundsCase& c, const std::vector<uint8_t>& key) {
  if (c.op == kCodeIsNull) return key[0] == 0;
  if (key[0] == 0) return false;
  const size_t width = GetFieldKeySize(keys.KeyFieldDefs()[0]);
  const size_t significant = c.prefix > 0 ? size_t{c.prefix} + 1 : width + 1;
  // The first field's order in value terms: the index's order, turned round
  // for a descending index.
  const int direction = keys.Definition().Descending != 0 ? -1 : 1;
  auto versus = [&](const std::vector<uint8_t>& value) {
    return direction * keys.CompareKeys(key.data(), value.data(), significant);
  };
  switch (c.op) {
    case kCodeIsNotNull:
      return true;
    case kCodeEqual:
    case kCodeNotEqual:  // the interval of the value, which callers invert
      return versus(c.constant) == 0;
    case kCodeGreater:
      return versus(c.constant) > 0;
    case kCodeLess:
      return versus(c.constant) < 0;
    case kCodeGreaterEqual:
      return versus(c.constant) >= 0;
    case kCodeLessEqual:
      return versus(c.constant) <= 0;
    default:  // between and its inversion
      return versus(c.constant) >= 0 && versus(c.upper) <= 0;
  }
}

// Builds the bounds of the comparison (`bounds` set to the index) and
// answers the first stored key that lies inside them without satisfying
// the comparison or satisfies it outside them; -1 when there is none.
inline int FindBoundsMismatch(const TIndexKeys& keys, const TKeyBounds& bounds, const TBoundsCase& c,
                              const std::vector<std::vector<uint8_t>>& stored) {
  const size_t size = keys.KeySize();
  std::vector<uint8_t> low = c.constant;
  std::vector<uint8_t> high = c.upper.empty() ? std::vector<uint8_t>(size, 0) : c.upper;
  const TFieldDefinition& first = keys.KeyFieldDefs()[0];
  const bool any = bounds.BuildKeyBounds(c.op, first.DataType, high.data(), low.data(),
                                         keys.Definition().Descending != 0, c.prefix, GetFieldKeySize(first));
  for (size_t i = 0; i < stored.size(); ++i) {
    const std::vector<uint8_t>& key = stored[i];
    const bool inside = any && keys.CompareKeys(low.data(), key.data(), size) <= 0 &&
                        keys.CompareKeys(key.data(), high.data(), size) <= 0;
    if (inside != SatisfiesComparison(keys, c, key)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vt::tables::testing
