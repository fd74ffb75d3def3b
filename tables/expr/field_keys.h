// Index key forms of field values, and the orderings of the storage files'
// buffer lists.
//
// A key field is a flag byte (1 value, 0 NULL, set by the caller) followed
// by the key form of the value, big-endian so that byte order is value order:
//   1            the text and its terminator (upper-cased for an index that
//                ignores case), PhysicalSize bytes
//   2, 6, 10     EncodeInt32Key    5   EncodeInt16Key    4, 12  EncodeWordKey
//   7, 11        EncodeDoubleKey   18  EncodeInt64Key
//   8            EncodeCurrencyKey of the BCD as a currency number
//   any other    the stored bytes as they are
// A descending field of a table without a locale (id 0) is then inverted
// byte by byte: the flag and PhysicalSize - 1 bytes for a text (its last
// byte stays), the flag and the key size for any other type. With a locale
// the data file's key comparison negates descending fields instead.
#pragma once

#include <cstdint>

#include "tables/expr/field_definition.h"
#include "tables/storage/record.h"

namespace vt::tables {

// Writes the key form of `value` (the field's stored form) after the flag
// byte at `keyPart`, which must hold 1 + GetFieldKeySize(field) bytes, then
// inverts the field's key part when descending under locale 0. With
// `ignoreCase` a text is upper-cased under the locale (0 as 1033) and the
// value text itself is changed in place. A BCD that is not valid (or out of
// the currency range) keys as zero. Thread-safe.
void BuildFieldKey(const TFieldDefinition& field, uint8_t* value, uint8_t* keyPart, bool ignoreCase, bool descending,
                   uint16_t localeId, uint16_t sortId);
// The same key, the value left as it is: `value` is the field's stored
// bytes (PhysicalSize of them, a text ending at its first zero), read where
// they lie, for instance in a record image.
void BuildStoredFieldKey(const TFieldDefinition& field, const uint8_t* value, uint8_t* keyPart, bool ignoreCase,
                         bool descending, uint16_t localeId, uint16_t sortId);

// The order of a buffer's record, page or block number against a number, and
// between two buffers: -1, 0 or 1. The buffer types supply BufferNumber.
template <typename TBuffer>
int CompareBufferNumber(const TBuffer* buffer, int32_t number) {
  int32_t own = BufferNumber(*buffer);
  return own < number ? -1 : own > number ? 1 : 0;
}
template <typename TBuffer>
int CompareBufferNumbers(const TBuffer* a, const TBuffer* b) {
  return CompareBufferNumber(a, BufferNumber(*b));
}

// The order of two records of one data file by their sort keys (the fields
// and the AutoIncValue tail): TDataFile::CompareKeys with the tail.
int CompareRecordKeys(const TRecord* a, const TRecord* b);

}  // namespace vt::tables
