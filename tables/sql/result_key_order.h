// The order in which the physical sort of a result table puts its rows,
// for rows held in memory: the same key form of the chosen result columns
// and the same comparison. The index key layer keys fields exactly as the
// sort does (has-value byte, then the field's key form, descending fields
// inverted or reversed), so it builds and compares the keys here. Rows with
// equal keys stay in arrival order, as the sort keeps them in the order
// they were appended.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tables/cursor/data_cursor.h"
#include "tables/cursor/index_keys.h"

namespace vt::sql {

class TResultKeyOrder {
 public:
  // The columns (result field number, descending) of `result`, strings
  // ignoring case with `caseInsensitive`. False when they cannot form one
  // key (a BLOB, more than 16 columns, more than 522 key bytes): the caller
  // then leaves the rows to the table's sort.
  bool Load(const vt::tables::TDataCursor& result, const std::vector<std::pair<uint16_t, bool>>& fields,
            bool caseInsensitive);
  size_t KeySize() const { return keys_.KeySize(); }
  // The key of a result record buffer into KeySize bytes.
  void BuildKey(const uint8_t* record, uint8_t* key) const { keys_.BuildKey(record, key); }
  // -1, 0 or 1 in the sort's order.
  int Compare(const uint8_t* a, const uint8_t* b) const { return keys_.CompareKeys(a, b, keys_.KeySize()); }

 private:
  vt::tables::TIndexKeys keys_{0, 0};
};

}  // namespace vt::sql
