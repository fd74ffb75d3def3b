// Single keys in one index's B+-tree: the descent from the root to a key's
// leaf, the key tests, and inserting, removing and replacing one key while
// the subtree counts of the node entries along the path follow.
//
// Keys compare as the tree cursor compares them (the index's key order).
// Page numbers read from the tree are not trusted: a child outside
// 1 .. NextPageNumber - 1, or a path deeper than 64 pages (a cycle), raises
// 8965 before any page is read for it.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/storage/index_file.h"

namespace vt::tables {

// Not thread-safe: the table's locks serialise the callers.
class TIndexKeyTree {
 public:
  explicit TIndexKeyTree(TIndexTreeCursor& tree) : tree_(tree) {}

  // Walks from the root to the leaf where `key` belongs, filling the path,
  // and adds `adjust` to the subtree count of every node entry taken.
  // Returns the leaf pinned (nullptr for an empty index); `found` when the
  // leaf holds an equal key at the path's last slot.
  TPage* Descend(const uint8_t* key, int adjust, bool& found);

  // Whether the index holds a key equal to `key`.
  bool KeyExists(const uint8_t* key);
  // Whether it holds an equal key that carries the record number.
  bool KeyExistsForRecord(const uint8_t* key, int32_t record);
  // Whether inserting the key would make a duplicate: the index is unique
  // (slots 31 and 32 count as unique) and holds an equal key. A unique
  // index is probed (see Probe).
  bool IsDuplicateKey(const uint8_t* key, bool unique);

  // Inserts the key with its record number; an empty index gets a root
  // leaf. Every node entry on the way counts one key more.
  void InsertKey(const uint8_t* key, int32_t record);
  // Removes the key: 8965 when it is missing, the counts then untouched.
  void DeleteKey(const uint8_t* key);
  // The old key must exist (8965); it goes and the new one comes in.
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t record);

  // A look that a change can follow without a second descent: Probe walks
  // to the key's leaf without touching a count and keeps the path;
  // InsertAtProbe and DeleteAtProbe then change the tree at that place. The
  // caller must leave this index unchanged in between (the table's write
  // lock held, no other key of this index written). Probe returns whether
  // the leaf holds an equal key; `record`, when given, gets that key's
  // record number (0 when there is none).
  bool Probe(const uint8_t* key, int32_t* record = nullptr);
  // Takes the look of another walk of this index as a probe: `path` from
  // the root to `leaf`, filled as Probe fills it: the slot of the key equal
  // to the one the walk looked for when `found`, else of the last key below.
  // The caller vouches that the index has not changed since that walk.
  void AdoptProbe(const TKeyPath& path, int32_t leaf, bool found);
  // Inserts the probed key with its record number (as InsertKey).
  void InsertAtProbe(const uint8_t* key, int32_t record);
  // Removes the key the last probe found: 8965 when it found none.
  void DeleteAtProbe();
  // After InsertAtProbe or DeleteAtProbe, when no page split, merged or
  // borrowed keys: the leaf and slot of the key inserted (of the key that
  // followed the one removed, when it is in the same leaf) and its rank in
  // the index (1 for the first key), read from the path's counts without a
  // search. False otherwise.
  bool PlaceAfterChange(int32_t& leaf, int& slot, int64_t& rank);
  // Frees every page of the index's tree, children before parents, and
  // leaves the index without a root. The whole tree is walked first: a page
  // met twice (a cycle or a shared child) or a page already free raises 8965
  // and frees nothing, so a damaged tree never puts a page on the free chain
  // twice.
  void FreePageTree();
  // Forgets the last probe and place: the next InsertAtProbe inserts by a
  // descent of its own, and DeleteAtProbe raises until a new probe.
  void ForgetProbe() {
    probed_ = false;
    placedLeaf_ = 0;
  }

 private:
  int32_t CheckedChild(int32_t number);
  // Adds `adjust` to the subtree count of every node entry on the probed
  // path, as a descent with that adjustment would have.
  void AdjustProbedPath(int adjust);
  void CollectPages(int32_t number, int level, std::vector<int32_t>& order, std::vector<bool>& seen);

  TIndexTreeCursor& tree_;
  // The last probe: whether one is pending, its leaf (0: the index was
  // empty) and whether the leaf held the key.
  bool probed_ = false;
  int32_t probedLeaf_ = 0;
  bool probeFound_ = false;
  // The place the last change at a probe left (leaf 0: none, or unknown).
  int32_t placedLeaf_ = 0;
  int placedSlot_ = 0;
};

}  // namespace vt::tables
