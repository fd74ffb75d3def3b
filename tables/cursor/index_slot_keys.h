// One index slot of a cursor's open table, ready to build a record's key
// and to find, insert or remove it in the slot's tree, in the index's key
// order. Made for one operation and dropped after it: it copies the slot's
// definition as it is now.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/cursor/data_cursor.h"
#include "tables/cursor/data_table.h"
#include "tables/cursor/index_keys.h"
#include "tables/storage/index_file.h"
#include "tables/storage/index_tree_keys.h"

namespace vt::tables {

class TIndexSlotKeys {
 public:
  // `fields` are the table's field definitions in position order.
  TIndexSlotKeys(TDataCursor& cursor, int slot, const std::vector<TFieldDefinition>& fields)
      : keys_(cursor.GetLanguageId(), cursor.GetSortId()), tree_(cursor.Table()->IndexFile(), slot) {
    keys_.Load(slot, cursor.Table()->IndexFile().GetIndexDefinition(slot), fields, cursor.TableName());
    tree_.SetCompare([](void* context, const uint8_t* a, const uint8_t* b,
                        size_t size) { return static_cast<TIndexKeys*>(context)->CompareKeys(a, b, size); },
                     &keys_);
  }
  TIndexSlotKeys(const TIndexSlotKeys&) = delete;
  TIndexSlotKeys& operator=(const TIndexSlotKeys&) = delete;

  std::vector<uint8_t> KeyOf(const uint8_t* record) const {
    std::vector<uint8_t> key(kMaxKeyBytes, 0);
    keys_.BuildKey(record, key.data());
    return key;
  }
  TIndexKeyTree& Tree() { return keyTree_; }

 private:
  TIndexKeys keys_;
  TIndexTreeCursor tree_;
  TIndexKeyTree keyTree_{tree_};
};

}  // namespace vt::tables
