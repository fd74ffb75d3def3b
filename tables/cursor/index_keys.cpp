/*
 * Turns record images into the fixed-layout byte keys of one index and ranks such keys against
 * each other. Load picks the index and caches its definition, key fields and comparison shortcuts;
 * building, comparing and measuring keys then work from that state, so it has to run first and
 * again whenever the index changes. Building and comparing share the handling of descending
 * fields: without a locale the key bytes are inverted while building, with one the comparison
 * flips its result. A change to one side needs the matching change on the other.
 */
#include "tables/cursor/index_keys.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tables/base/collation.h"
#include "tables/base/key_bytes.h"
#include "tables/errors/engine_error.h"
#include "tables/expr/field_keys.h"
#include "tables/storage/data_header.h"
#include "tables/storage/record.h"

namespace vt::tables {
namespace {

constexpr size_t kAutoIncKeySize = 4;
constexpr size_t kDeletedKeySize = 5;
// Text index key: 3 plain bytes, the 61-byte word, the 4-byte suffix.
constexpr size_t kTextWordStart = 3;
constexpr size_t kTextWordSize = 61;

int Bytes(const uint8_t* a, const uint8_t* b, size_t count) {
  // The cast loses nothing: CompareKeys caps its length at KeySize, which Load limits to
  // kMaxKeyBytes.
  return CompareBytes(a, b, static_cast<uint16_t>(count), false);
}

int32_t RecordAutoInc(const uint8_t* record) {
  return LoadStoredValue<int32_t>(record + kRecordAutoIncOffset);
}

// The bytes a field's descending inversion covers (as BuildFieldKey does).
size_t InvertedSpan(const TFieldDefinition& field) {
  return field.DataType == kFieldTypeString ? field.PhysicalSize : size_t{GetFieldKeySize(field)} + 1;
}

}  // namespace

// Both checks work on locals and come before the first member is assigned, so an index that raises
// leaves the previously loaded one in place.
void TIndexKeys::Load(int number, const TIndexDefinition& definition, const std::vector<TFieldDefinition>& tableFields,
                      std::string_view tableName) {
  std::vector<TFieldDefinition> fields;
  size_t keyBytes = 0;
  // The two system slots take no key fields from the definition. Their parts_ stay empty, and
  // BuildKey and CompareKeys branch on the slot number instead.
  const bool system = number == kDeletedIndex || number == kTextIndex;
  const size_t count = system ? 0 : std::min<size_t>(definition.KeyFieldCount, kMaxKeyFields);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t fieldNumber = definition.KeyFields[i];
    if (fieldNumber == 0 || fieldNumber > tableFields.size()) {
      RaiseEngineError(VTDB_INDEXCORRUPT, {}, {}, {}, tableName, {}, definition.IndexName);
    }
    // Field numbers in the definition count from 1, so number 1 is tableFields[0].
    fields.push_back(tableFields[fieldNumber - 1u]);
    keyBytes += GetFieldKeySize(fields.back()) + 1u;
  }
  // The fields must fit in KeySize because BuildKey writes them one after another with no further
  // check. The suffix of a non-unique key is not counted here; BuildKey tests for its room itself.
  if (definition.KeySize > kMaxKeyBytes || keyBytes > definition.KeySize) {
    RaiseEngineError(VTDB_INDEXCORRUPT, {}, {}, {}, tableName, {}, definition.IndexName);
  }
  number_ = number;
  definition_ = definition;
  keyFields_ = std::move(fields);
  parts_.clear();
  for (size_t i = 0; i < keyFields_.size(); ++i) {
    // FieldDescending reads definition_, so the new definition has to be stored before this loop
    // runs.
    parts_.push_back({GetFieldKeySize(keyFields_[i]), keyFields_[i].DataType == kFieldTypeString, FieldDescending(i)});
  }
  // Without a locale descending fields were inverted when the key was
  // built. With one, a key without text whose fields all keep the index's
  // direction orders as its bytes too.
  const bool wholeDescending = definition_.Descending != 0;
  // For example, under a locale an integer field marked descending in an index that is ascending
  // as a whole fails this test: its part must be reversed but the suffix must not, so one reversal
  // at the end cannot give the order.
  bytewise_ = language_ == 0 || std::all_of(parts_.begin(), parts_.end(), [&](const TKeyPart& part) {
                return !part.text && part.descending == wholeDescending;
              });
  oneText_ = !bytewise_ && !system && parts_.size() == 1 && parts_.front().text;
}

bool TIndexKeys::FieldDescending(size_t field) const {
  // The two flags do not cancel out: a marked field in an index descending as a whole is still
  // reversed just once.
  return definition_.Descending != 0 || (field < kMaxKeyFields && definition_.KeyFieldDescending[field] != 0);
}

TKeyBoundIndex TIndexKeys::BoundIndex() const {
  TKeyBoundIndex index;
  index.Slot = number_;
  index.KeySize = definition_.KeySize;
  index.Descending = definition_.Descending != 0;
  for (size_t i = 0; i < keyFields_.size(); ++i) {
    // Passes the field's own mark, not FieldDescending, since the flag of the whole index travels
    // separately in index.Descending.
    index.Fields.push_back(
        {keyFields_[i].DataType, GetFieldKeySize(keyFields_[i]), definition_.KeyFieldDescending[i] != 0});
  }
  return index;
}

void TIndexKeys::BuildDeletedIndexKey(const uint8_t* record, uint8_t* key) {
  BuildDeletedIndexKey(record, key, record[kRecordDeletedOffset]);
}

void TIndexKeys::BuildDeletedIndexKey(const uint8_t* record, uint8_t* key, uint8_t deleted) {
  key[0] = deleted;
  const std::array<uint8_t, 4> suffix = EncodeInt32Key(RecordAutoInc(record));
  std::memcpy(key + 1, suffix.data(), suffix.size());
}

void TIndexKeys::BuildKey(const uint8_t* record, uint8_t* key) const {
  if (number_ == kDeletedIndex) {
    // Five bytes are written even if KeySize is smaller, so the buffer must hold at least that
    // many.
    std::memset(key, 0, std::max<size_t>(definition_.KeySize, kDeletedKeySize));
    BuildDeletedIndexKey(record, key);
    return;
  }
  std::memset(key, 0, definition_.KeySize);
  if (number_ == kTextIndex) return;  // text keys are built per word
  const bool wholeDescending = definition_.Descending != 0;
  size_t at = 0;
  for (size_t i = 0; i < keyFields_.size(); ++i) {
    const TFieldDefinition& field = keyFields_[i];
    const bool descending = !wholeDescending && definition_.KeyFieldDescending[i] != 0;
    // An auto-increment field is the record's own value at bytes 5-8: it
    // has no has-value byte and is never null.
    const bool autoInc = IsAutoIncField(field);
    const uint8_t* stored = record + field.Offset;
    // Other fields start with their has-value byte, so their value begins one byte later.
    if (autoInc || stored[0] != 0) {
      key[at] = 1;
      BuildStoredFieldKey(field, autoInc ? stored : stored + 1, key + at, definition_.CaseInsensitive != 0, descending,
                          language_, sort_);
    } else if (descending && language_ == 0) {
      // A null stays all zero before the inversion, so that in a reversed
      // field it sorts after every value, as it sorts before them otherwise.
      InvertKeyBytes(key + at, InvertedSpan(field));
    }
    // A null takes the same room as a value, which keeps later fields at fixed positions that
    // CompareKeys can step through by width.
    at += GetFieldKeySize(field) + 1u;
  }
  if (definition_.Unique == 0 && at + kAutoIncKeySize <= definition_.KeySize) {
    const std::array<uint8_t, 4> suffix = EncodeInt32Key(RecordAutoInc(record));
    std::memcpy(key + at, suffix.data(), suffix.size());
  }
}

int TIndexKeys::CompareText(const uint8_t* a, const uint8_t* b, size_t count) const {
  int result = texts_.CompareFields(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), count);
  // A locale the platform cannot use still gives a total order.
  if (result == -2) result = Bytes(a, b, count);
  return result;
}

int TIndexKeys::CompareKeys(const uint8_t* a, const uint8_t* b, size_t length) const {
  length = std::min<size_t>(length, definition_.KeySize);
  if (number_ == kTextIndex) {
    const size_t head = std::min(length, kTextWordStart);
    int result = Bytes(a, b, head);
    if (result != 0 || length <= kTextWordStart) return result;
    // With 68 bytes the word takes 61 and the last 4 are the suffix; with 10 bytes only 7 of the
    // word are compared and no suffix is reached.
    const size_t word = std::min(length - kTextWordStart, kTextWordSize);
    result = CompareText(a + kTextWordStart, b + kTextWordStart, word);
    if (result != 0) return result;
    const size_t rest = kTextWordStart + kTextWordSize;
    return length > rest ? Bytes(a + rest, b + rest, length - rest) : 0;
  }
  if (number_ == kDeletedIndex) return Bytes(a, b, length);
  const bool wholeDescending = definition_.Descending != 0;
  if (oneText_ && length > 0) {
    // The walk below for its one field: the null flag, the text, then the
    // suffix of a key that is not unique.
    const TKeyPart& part = parts_.front();
    int result = a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0;
    const size_t count = std::min(part.width, length - 1);
    if (result == 0 && count > 0) result = CompareText(a + 1, b + 1, count);
    // part.descending already includes the flag of the whole index, while the suffix below follows
    // that flag alone.
    if (result != 0) return part.descending ? -result : result;
    const size_t at = part.width + 1;
    if (at >= length) return 0;
    result = Bytes(a + at, b + at, length - at);
    return wholeDescending ? -result : result;
  }
  if (bytewise_) {
    const int result = Bytes(a, b, length);
    return wholeDescending ? -result : result;
  }
  size_t at = 0;
  for (auto part = parts_.begin(); part != parts_.end() && at < length; ++part) {
    // The loop condition keeps at below length, so this subtraction cannot wrap. With widths 4 and
    // 20 and a length of 12, the first field compares 4 value bytes, the second starts at 5 and
    // compares 6.
    const size_t count = std::min(part->width, length - at - 1);
    // The field's null flag, then its value.
    int result = a[at] < b[at] ? -1 : a[at] > b[at] ? 1 : 0;
    if (result == 0 && count > 0) {
      result = part->text ? CompareText(a + at + 1, b + at + 1, count) : Bytes(a + at + 1, b + at + 1, count);
    }
    if (result != 0) return part->descending ? -result : result;
    at += part->width + 1;
  }
  if (at >= length) return 0;
  const int result = Bytes(a + at, b + at, length - at);
  return wholeDescending ? -result : result;
}

// With key widths 4 and 20, one whole field plus 3 characters of the next gives 5 + 4 = 9 bytes.
size_t TIndexKeys::PrefixLength(size_t fieldCount, uint8_t partialLength) const {
  size_t length = 0;
  const size_t fields = std::min(fieldCount, keyFields_.size());
  for (size_t i = 0; i < fields; ++i) length += GetFieldKeySize(keyFields_[i]) + 1u;
  if (partialLength > 0) length += size_t{partialLength} + 1;
  return std::min<size_t>(length, definition_.KeySize);
}

void TIndexKeys::FillSearchKey(const TKeyBounds& bounds, uint8_t* key, size_t prefix, bool last) const {
  // True for the last key of an ascending index and the first key of a descending one, the two
  // cases that need the highest values.
  if (last != (definition_.Descending != 0)) {
    bounds.FillKeyHigh(key, prefix);
  } else {
    bounds.FillKeyLow(key, prefix);
  }
}

uint16_t TIndexKeys::ComputeKeySize(const TIndexDefinition& definition,
                                    const std::vector<TFieldDefinition>& tableFields, uint8_t& fieldCount) {
  size_t size = 0;
  fieldCount = 0;
  for (uint16_t fieldNumber : definition.KeyFields) {
    if (fieldNumber == 0) break;
    if (fieldNumber > tableFields.size()) return 0;
    size += GetFieldKeySize(tableFields[fieldNumber - 1u]) + 1u;
    ++fieldCount;
  }
  // Tested before the suffix is added, or a non-unique index without key fields would get a size
  // of 4 instead of 0.
  if (size == 0) return 0;
  // Key widths 4 and 20 give 5 + 21 = 26 bytes for a unique index and 30 for a non-unique one.
  if (definition.Unique == 0) size += kAutoIncKeySize;
  // The suffix counts against the limit: every key buffer holds 522 bytes.
  return size > kMaxKeyBytes ? 0 : static_cast<uint16_t>(size);
}

}  // namespace vt::tables
