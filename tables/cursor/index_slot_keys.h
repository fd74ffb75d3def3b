// One index of an open table with its key description: the key of a record
// image for it, and its B+-tree walked in the index's key order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tables/cursor/index_keys.h"
#include "tables/storage/index_file.h"
#include "tables/storage/index_tree_keys.h"

namespace vt::tables {

// Not thread-safe; used under the table's locks. Holds a pointer to itself
// in its tree, so it is neither copied nor moved.
class TIndexSlotKeys {
 public:
  // Loads slot `slot` of `file` over the table's field definitions: 8965
  // for a definition that names no field of the table or is too long.
  TIndexSlotKeys(TIndexFile& file, int slot, uint16_t language, uint16_t sort,
                 const std::vector<TFieldDefinition>& fields, std::string_view tableName,
                 TStorageCursor* cursor = nullptr)
      : keys_(language, sort), tree_(file, slot, cursor) {
    keys_.Load(slot, file.GetIndexDefinition(slot), fields, tableName);
    tree_.SetCompare([](void* context, const uint8_t* a, const uint8_t* b,
                        size_t size) { return static_cast<TIndexKeys*>(context)->CompareKeys(a, b, size); },
                     &keys_);
  }
  TIndexSlotKeys(const TIndexSlotKeys&) = delete;
  TIndexSlotKeys& operator=(const TIndexSlotKeys&) = delete;

  // The record's key, valid until the next call.
  const uint8_t* KeyOf(const uint8_t* record) {
    keys_.BuildKey(record, key_.data());
    return key_.data();
  }
  // The record's key as a buffer of its own (kMaxKeyBytes, zero-filled).
  std::vector<uint8_t> KeyCopyOf(const uint8_t* record) const {
    std::vector<uint8_t> key(kMaxKeyBytes, 0);
    keys_.BuildKey(record, key.data());
    return key;
  }
  // The primary index and slots 31 and 32 never hold a key twice.
  bool Unique() const {
    return keys_.IndexNumber() == 0 || keys_.IndexNumber() >= kDeletedIndex || keys_.Definition().Unique != 0;
  }
  const TIndexKeys& Keys() const { return keys_; }
  TIndexKeyTree& Tree() { return keyTree_; }

 private:
  TIndexKeys keys_;
  TIndexTreeCursor tree_;
  TIndexKeyTree keyTree_{tree_};
  std::vector<uint8_t> key_ = std::vector<uint8_t>(kMaxKeyBytes, 0);
};

}  // namespace vt::tables
