#include "tables/storage/index_tree_keys.h"

#include <algorithm>

namespace vt::tables {

int32_t TIndexKeyTree::CheckedChild(int32_t number) {
  // A page number at or past NextPageNumber would not be read but made:
  // the file would hand out a fresh empty page in its place.
  if (number < 1 || number >= tree_.File().GetNextPageNumber(tree_.Index())) tree_.Raise(VTDB_INDEXCORRUPT);
  return number;
}

TPage* TIndexKeyTree::Descend(const uint8_t* key, int adjust, bool& found) {
  found = false;
  TKeyPath& path = tree_.Path();
  const int32_t root = tree_.File().GetRootPageNumber(tree_.Index());
  if (root == 0) return nullptr;
  int32_t number = CheckedChild(root);
  int32_t parent = 0;
  for (int level = 1;; ++level) {
    if (level > kMaxPathLevels) tree_.Raise(VTDB_INDEXCORRUPT);
    TPage* page = tree_.GetPage(number);
    path.Parents[static_cast<size_t>(level)] = parent;
    path.Level = level;
    int position = 0;
    try {
      if (page->IsLeaf()) {
        found = page->FindKeyOrZero(tree_, key, position);
        path.Slots[static_cast<size_t>(level)] = position;
        return page;
      }
      page->FindKey(tree_, key, position);
      path.Slots[static_cast<size_t>(level)] = position;
      parent = number;
      number = CheckedChild(page->GetValue(position));
      if (adjust != 0 && page->HasCounts()) page->SetWeight(position, page->GetWeight(position) + adjust);
    } catch (...) {
      tree_.ReleasePage(page);
      throw;
    }
    tree_.ReleasePage(page);
  }
}

bool TIndexKeyTree::KeyExists(const uint8_t* key) {
  bool found = false;
  if (TPage* leaf = Descend(key, 0, found)) tree_.ReleasePage(leaf);
  return found;
}

bool TIndexKeyTree::KeyExistsForRecord(const uint8_t* key, int32_t record) {
  bool found = false;
  TPage* leaf = Descend(key, 0, found);
  if (leaf == nullptr) return false;
  const bool same = found && leaf->GetValue(tree_.Path().Slots[static_cast<size_t>(tree_.Path().Level)]) == record;
  tree_.ReleasePage(leaf);
  return same;
}

bool TIndexKeyTree::IsDuplicateKey(const uint8_t* key, bool unique) {
  const bool keyedUnique = unique || tree_.Index() == kDeletedIndex || tree_.Index() == kTextIndex;
  return keyedUnique && Probe(key);
}

void TIndexKeyTree::InsertKey(const uint8_t* key, int32_t record) {
  placedLeaf_ = 0;
  TKeyPath& path = tree_.Path();
  bool found = false;
  TPage* leaf = Descend(key, 1, found);
  if (leaf == nullptr) {
    leaf = tree_.AllocatePage();
    leaf->SetPageKind(kRootLeaf);
    path.Level = 1;
    path.Slots[1] = 0;
    path.Parents[1] = 0;
    try {
      leaf->InsertKey(tree_, key, 1, record);
      tree_.SetRootPage(leaf->PageNumber);
    } catch (...) {
      tree_.ReleasePage(leaf);
      throw;
    }
    tree_.ReleasePage(leaf);
    return;
  }
  try {
    leaf->InsertKey(tree_, key, 1, record);
  } catch (...) {
    tree_.ReleasePage(leaf);
    throw;
  }
  tree_.ReleasePage(leaf);
}

void TIndexKeyTree::DeleteKey(const uint8_t* key) {
  // Looking first keeps the counts of a tree that lacks the key as they are.
  if (!Probe(key)) tree_.Raise(VTDB_INDEXCORRUPT);
  DeleteAtProbe();
}

bool TIndexKeyTree::Probe(const uint8_t* key, int32_t* record) {
  probed_ = false;
  placedLeaf_ = 0;
  bool found = false;
  TPage* leaf = Descend(key, 0, found);
  probedLeaf_ = leaf == nullptr ? 0 : leaf->PageNumber;
  probeFound_ = found;
  if (record != nullptr)
    *record = found ? leaf->GetValue(tree_.Path().Slots[static_cast<size_t>(tree_.Path().Level)]) : 0;
  if (leaf != nullptr) tree_.ReleasePage(leaf);
  probed_ = true;
  return found;
}

void TIndexKeyTree::AdoptProbe(const TKeyPath& path, int32_t leaf, bool found) {
  TKeyPath& own = tree_.Path();
  own.Level = path.Level;
  const auto levels = static_cast<size_t>(path.Level) + 1;
  std::copy_n(path.Slots.begin(), levels, own.Slots.begin());
  std::copy_n(path.Parents.begin(), levels, own.Parents.begin());
  probedLeaf_ = leaf;
  probeFound_ = found;
  placedLeaf_ = 0;
  probed_ = true;
}

void TIndexKeyTree::AdjustProbedPath(int adjust) {
  const TKeyPath& path = tree_.Path();
  // The page at level L is the parent recorded for level L + 1.
  for (int level = 1; level < path.Level; ++level) {
    TPage* page = tree_.GetPage(path.Parents[static_cast<size_t>(level + 1)]);
    if (page->HasCounts()) {
      const int position = path.Slots[static_cast<size_t>(level)];
      page->SetWeight(position, page->GetWeight(position) + adjust);
    }
    tree_.ReleasePage(page);
  }
}

void TIndexKeyTree::InsertAtProbe(const uint8_t* key, int32_t record) {
  const bool probed = probed_;
  probed_ = false;
  placedLeaf_ = 0;
  // Without a probe, or into an empty index, the plain insert does it.
  if (!probed || probedLeaf_ == 0) return InsertKey(key, record);
  AdjustProbedPath(1);
  TPage* leaf = tree_.GetPage(probedLeaf_);
  const int before = leaf->KeyCount;
  try {
    leaf->InsertKey(tree_, key, 1, record);
  } catch (...) {
    tree_.ReleasePage(leaf);
    throw;
  }
  // A split moves keys to another page and may add a level: then the place
  // is not known from the path.
  if (leaf->KeyCount == before + 1) {
    placedLeaf_ = probedLeaf_;
    placedSlot_ = tree_.Path().Slots[static_cast<size_t>(tree_.Path().Level)];
  }
  tree_.ReleasePage(leaf);
}

bool TIndexKeyTree::PlaceAfterChange(int32_t& leaf, int& slot, int64_t& rank) {
  if (placedLeaf_ == 0) return false;
  const TKeyPath& path = tree_.Path();
  leaf = placedLeaf_;
  slot = placedSlot_;
  // The keys before the slot in the leaf, and those under every entry left
  // of the path in the nodes above.
  rank = slot;
  for (int level = 1; level < path.Level; ++level) {
    TPage* page = tree_.GetPage(path.Parents[static_cast<size_t>(level + 1)]);
    rank += page->KeysBefore(path.Slots[static_cast<size_t>(level)]);
    tree_.ReleasePage(page);
  }
  return true;
}

void TIndexKeyTree::DeleteAtProbe() {
  const bool probed = probed_;
  probed_ = false;
  placedLeaf_ = 0;
  if (!probed || !probeFound_) tree_.Raise(VTDB_INDEXCORRUPT);
  AdjustProbedPath(-1);
  TPage* leaf = tree_.GetPage(probedLeaf_);
  const int before = leaf->KeyCount;
  const int slot = tree_.Path().Slots[static_cast<size_t>(tree_.Path().Level)];
  try {
    leaf->DeleteKey(tree_);
  } catch (...) {
    tree_.ReleasePage(leaf);
    throw;
  }
  // A leaf that lost only this key keeps the path; the key after it moved
  // up into its slot.
  if (!leaf->Free && leaf->KeyCount == before - 1 && slot <= leaf->KeyCount) {
    placedLeaf_ = probedLeaf_;
    placedSlot_ = slot;
  }
  tree_.ReleasePage(leaf);
}

void TIndexKeyTree::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t record) {
  DeleteKey(oldKey);
  InsertKey(newKey, record);
}

void TIndexKeyTree::CollectPages(int32_t number, int level, std::vector<int32_t>& order, std::vector<bool>& seen) {
  if (level > kMaxPathLevels || seen[static_cast<size_t>(number)]) tree_.Raise(VTDB_INDEXCORRUPT);
  seen[static_cast<size_t>(number)] = true;
  TPage* page = tree_.GetPage(number);
  std::vector<int32_t> children;
  try {
    // A free page is on the free chain already: freeing it again would
    // close the chain into a cycle and hand the page out twice.
    if (page->Free) tree_.Raise(VTDB_INDEXCORRUPT);
    if (!page->IsLeaf()) {
      for (int position = 1; position <= page->KeyCount; ++position) {
        children.push_back(CheckedChild(page->GetValue(position)));
      }
    }
  } catch (...) {
    tree_.ReleasePage(page);
    throw;
  }
  tree_.ReleasePage(page);
  for (int32_t child : children) CollectPages(child, level + 1, order, seen);
  order.push_back(number);
}

void TIndexKeyTree::FreePageTree() {
  const int32_t root = tree_.File().GetRootPageNumber(tree_.Index());
  if (root == 0) return;
  CheckedChild(root);
  // Every page number is below NextPageNumber, so the marks bound the walk
  // to the file's pages, each once.
  std::vector<bool> seen(static_cast<size_t>(tree_.File().GetNextPageNumber(tree_.Index())), false);
  std::vector<int32_t> order;
  CollectPages(root, 1, order, seen);
  for (int32_t number : order) {
    TPage* page = tree_.GetPage(number);
    tree_.FreePage(page);
    tree_.ReleasePage(page);
  }
  tree_.SetRootPage(0);
}

}  // namespace vt::tables
