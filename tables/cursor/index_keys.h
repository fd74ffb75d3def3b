// Index keys of records and their order: the key of a record for an index,
// the deleted-record index key, the comparison of two keys in an index's
// order, and the prefix lengths and fills that searches and ranges use.
//
// Key layout (at most 522 bytes, the index's KeySize):
//   per key field  has-value byte (1 value, 0 null), then the field's key
//                  bytes (BuildFieldKey; GetFieldKeySize of them); a null
//                  has all key bytes zero
//   non-unique     + the record's AutoIncValue as EncodeInt32Key (4 bytes)
//   slot 31        Deleted byte, EncodeInt32Key(AutoIncValue): 5 bytes
//   slot 32        0 has-value, 1-2 field number, 3-63 word, 64-67 the
//                  auto-increment value (top bit inverted)
// Without a locale a field marked descending in an index that is not
// descending as a whole has its key part inverted (has-value byte included),
// so that byte order is key order; with a locale the comparison reverses
// such a field instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tables/base/collation.h"
#include "tables/base/key_bounds.h"
#include "tables/expr/field_definition.h"
#include "tables/storage/index_file.h"

namespace vt::tables {

// The description of one index that keys are built and compared for: its
// number, definition and copies of the table's definitions of its key
// fields. Not thread-safe; one per cursor.
class TIndexKeys {
 public:
  TIndexKeys(uint16_t language, uint16_t sort) : language_(language), sort_(sort), texts_(language, sort) {}

  // Loads index `number` (0-32) with its definition and the table's fields.
  // A key field number outside the table, or a key longer than 522 bytes,
  // raises 8965 with the table's name: the header holds a broken index.
  void Load(int number, const TIndexDefinition& definition, const std::vector<TFieldDefinition>& tableFields,
            std::string_view tableName = {});

  int IndexNumber() const { return number_; }
  const TIndexDefinition& Definition() const { return definition_; }
  const std::vector<TFieldDefinition>& KeyFieldDefs() const { return keyFields_; }
  uint16_t KeySize() const { return definition_.KeySize; }
  uint8_t KeyFieldCount() const { return static_cast<uint8_t>(keyFields_.size()); }
  uint16_t Language() const { return language_; }
  uint16_t SortId() const { return sort_; }
  // Whether a key field compares reversed: the index is descending as a
  // whole or the field is marked descending.
  bool FieldDescending(size_t field) const;
  // The layout key bounds are built over (TKeyBounds::SetIndex).
  TKeyBoundIndex BoundIndex() const;

  // The key of the loaded index for a record image (its record buffer),
  // zeroed over KeySize first. Slot 31 builds the deleted-record index key.
  void BuildKey(const uint8_t* record, uint8_t* key) const;
  static void BuildDeletedIndexKey(const uint8_t* record, uint8_t* key);
  // The deleted-record index key the record has once its Deleted byte is
  // `deleted` (the record image itself unchanged).
  static void BuildDeletedIndexKey(const uint8_t* record, uint8_t* key, uint8_t deleted);

  // -1, 0 or 1: a before, equal to or after b in the index's order over
  // their first `length` bytes (at most KeySize).
  int CompareKeys(const uint8_t* a, const uint8_t* b, size_t length) const;

  // Key bytes a search on the first `fieldCount` key fields covers (their
  // key widths + 1 each), plus partialLength + 1 bytes of the next field
  // (its has-value byte and that many characters) when partialLength > 0;
  // at most KeySize.
  size_t PrefixLength(size_t fieldCount, uint8_t partialLength) const;
  // Fills the key after its first `prefix` bytes so that it is the first
  // key with that prefix in the index's order (a search, a range start) or,
  // with `last`, the last one (a range end): lowest values for the first
  // key of an ascending index, highest for the last, a descending index the
  // other way round. `bounds` is set to this index (BoundIndex).
  void FillSearchKey(const TKeyBounds& bounds, uint8_t* key, size_t prefix, bool last) const;

  // The key size of a new index over the table's fields: (key width + 1)
  // per key field up to the first field number 0 (at most 16), plus 4 for a
  // non-unique index; `fieldCount` gets the number of key fields. 0 when
  // the key would be empty, longer than 522 bytes (the suffix included) or
  // names a field the table does not have: the caller raises 10026.
  static uint16_t ComputeKeySize(const TIndexDefinition& definition, const std::vector<TFieldDefinition>& tableFields,
                                 uint8_t& fieldCount);

 private:
  int CompareText(const uint8_t* a, const uint8_t* b, size_t count) const;

  uint16_t language_;
  uint16_t sort_;
  TLocaleTexts texts_;
  int number_ = 0;
  TIndexDefinition definition_;
  std::vector<TFieldDefinition> keyFields_;
  // What CompareKeys reads of each key field, found once at Load.
  struct TKeyPart {
    size_t width;
    bool text;
    bool descending;
  };
  std::vector<TKeyPart> parts_;
  // Keys of the loaded index order as their bytes (reversed for a
  // descending index).
  bool bytewise_ = false;
  // The index has one key field, a text compared under the locale (names,
  // URLs): CompareKeys takes it without the walk over the fields.
  bool oneText_ = false;
};

}  // namespace vt::tables
