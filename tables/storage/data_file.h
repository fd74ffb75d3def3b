// The handler of a table's data file. What the key comparison needs of it:
// the table's locale and the key fields of the keys it compares.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/expr/field_definition.h"
#include "tables/files/file_handler.h"

namespace vt::tables {

class TDataFile : public TFileHandler {
 public:
  using TFileHandler::TFileHandler;

  // Bytes after the key fields: the record number, 4 bytes.
  static constexpr size_t kKeyTailSize = 4;

  // Compares two keys built from KeyFields (BuildFieldKey): -1, 0 or 1. With
  // a locale (LanguageId not 0) a text field compares its flag byte, then
  // its text under the table's collation over its key size, and any other
  // field its flag and key bytes; each field's result is negated when it is
  // descending. Without a locale all bytes compare as unsigned values
  // (descending fields are inverted in the key). `withRest` compares the
  // tail after the fields too.
  int CompareKeys(const uint8_t* a, const uint8_t* b, bool withRest) const;

  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  std::vector<TFieldDefinition> KeyFields;
};

}  // namespace vt::tables
