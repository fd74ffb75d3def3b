// The descent a cursor makes to insert, delete and find a key in one index
// of an index file (keys compare as the tree cursor compares them), for
// tests and benchmarks until the table cursor does it.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/storage/index_file.h"

namespace vt::tables::testing {

// Walks from the root to the leaf where `key` belongs, filling the path;
// `adjust` is added to the subtree count of every node entry taken.
inline TPage* Descend(TIndexTreeCursor& tree, const uint8_t* key, int adjust, bool& found) {
  TIndexFile& file = tree.File();
  TKeyPath& path = tree.Path();
  int32_t number = file.GetRootPageNumber(tree.Index());
  int32_t parent = 0;
  for (int level = 1;; ++level) {
    if (level > kMaxPathLevels) tree.Raise(VTDB_INDEXCORRUPT);
    TPage* page = tree.GetPage(number);
    path.Parents[static_cast<size_t>(level)] = parent;
    path.Level = level;
    int position = 0;
    if (page->IsLeaf()) {
      found = page->FindKeyOrZero(tree, key, position);
      path.Slots[static_cast<size_t>(level)] = position;
      return page;
    }
    page->FindKey(tree, key, position);
    if (adjust != 0) page->SetWeight(position, page->GetWeight(position) + adjust);
    path.Slots[static_cast<size_t>(level)] = position;
    parent = number;
    number = page->GetValue(position);
    tree.ReleasePage(page);
  }
}

inline void InsertTreeKey(TIndexTreeCursor& tree, const std::vector<uint8_t>& key, int32_t record) {
  TIndexFile& file = tree.File();
  TKeyPath& path = tree.Path();
  if (file.GetRootPageNumber(tree.Index()) == 0) {
    TPage* root = tree.AllocatePage();
    root->SetPageKind(kRootLeaf);
    path.Level = 1;
    path.Slots[1] = 0;
    path.Parents[1] = 0;
    root->InsertKey(tree, key.data(), 1, record);
    file.SetRootPageNumber(tree.Index(), root->PageNumber);
    tree.ReleasePage(root);
    return;
  }
  bool found = false;
  TPage* leaf = Descend(tree, key.data(), 1, found);
  try {
    leaf->InsertKey(tree, key.data(), 1, record);
  } catch (...) {
    tree.ReleasePage(leaf);
    throw;
  }
  tree.ReleasePage(leaf);
}

inline bool FindTreeKey(TIndexTreeCursor& tree, const std::vector<uint8_t>& key, int32_t* record = nullptr) {
  if (tree.File().GetRootPageNumber(tree.Index()) == 0) return false;
  bool found = false;
  TPage* leaf = Descend(tree, key.data(), 0, found);
  if (found && record != nullptr) *record = leaf->GetValue(tree.Path().Slots[static_cast<size_t>(tree.Path().Level)]);
  tree.ReleasePage(leaf);
  return found;
}

// The key must exist.
inline void DeleteTreeKey(TIndexTreeCursor& tree, const std::vector<uint8_t>& key) {
  bool found = false;
  TPage* leaf = Descend(tree, key.data(), -1, found);
  if (!found) {
    tree.ReleasePage(leaf);
    tree.Raise(VTDB_INDEXCORRUPT);
  }
  try {
    leaf->DeleteKey(tree);
  } catch (...) {
    tree.ReleasePage(leaf);
    throw;
  }
  tree.ReleasePage(leaf);
}

}  // namespace vt::tables::testing
