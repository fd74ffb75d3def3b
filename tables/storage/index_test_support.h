// A checker that proves a whole tree of an index file sound, over the tree
// harness of tables/storage/index_tree_harness.h.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tables/storage/index_file.h"
#include "tables/storage/index_tree_harness.h"

namespace vt::tables::testing {

using TKey = std::vector<uint8_t>;

// Proves the tree of one index sound and answers its leaf keys in order:
// key order within and across pages, parent keys equal to the child's first
// key, subtree counts equal to leaf totals, page kinds, sibling links both
// ways along every level, packed leaves within 4083 bytes, and every page of
// the file either in this tree or on its free chain (each once).
class TTreeChecker {
 public:
  explicit TTreeChecker(TIndexTreeCursor& tree) : tree_(tree) {}

  std::vector<TKey> Check() {
    TIndexFile& file = tree_.File();
    keys_.clear();
    levels_.clear();
    pages_.clear();
    const int32_t root = file.GetRootPageNumber(tree_.Index());
    if (root != 0) Walk(root, 1, nullptr);
    for (const auto& [level, numbers] : levels_) {
      for (size_t i = 0; i < numbers.size(); ++i) {
        TPage* page = tree_.GetPage(numbers[i]);
        EXPECT_EQ(page->PrevPage, i == 0 ? 0 : numbers[i - 1]) << "page " << numbers[i];
        EXPECT_EQ(page->NextPage, i + 1 == numbers.size() ? 0 : numbers[i + 1]) << "page " << numbers[i];
        tree_.ReleasePage(page);
      }
    }
    std::set<int32_t> chain;
    for (int32_t free = file.GetFreePage(tree_.Index()); free != 0;) {
      EXPECT_TRUE(chain.insert(free).second) << "free chain loops at " << free;
      EXPECT_EQ(pages_.count(free), 0u) << "live page " << free << " on the free chain";
      if (!chain.count(free) || pages_.count(free)) break;
      TPage* page = tree_.GetPage(free);
      EXPECT_TRUE(page->Free);
      free = page->NextPage;
      tree_.ReleasePage(page);
    }
    if (checkAllPages) {
      EXPECT_EQ(pages_.size() + chain.size(), static_cast<size_t>(file.GetPageCount()));
    }
    return keys_;
  }

  bool checkAllPages = true;

 private:
  int64_t Walk(int32_t number, int level, const uint8_t* expectedFirst) {
    EXPECT_TRUE(pages_.insert(number).second) << "page " << number << " twice in the tree";
    levels_[level].push_back(number);
    TPage* page = tree_.GetPage(number);
    const size_t k = page->Format.KeySize;
    const bool root = level == 1;
    EXPECT_FALSE(page->Free);
    EXPECT_GE(page->KeyCount, 1) << "page " << number;
    if (page->IsLeaf()) {
      EXPECT_EQ(page->PageKind, root ? kRootLeaf : kLeafPage);
    } else {
      EXPECT_EQ(page->PageKind, root ? kRootNode : kNodePage);
    }
    if (page->IsCompressedLeaf()) {
      EXPECT_LE(page->UsedBytes, kPageEntryBytes);
    }
    if (expectedFirst != nullptr && page->KeyCount > 0) {
      EXPECT_EQ(std::memcmp(page->EntryAt(1), expectedFirst, k), 0) << "page " << number;
    }
    int64_t total = 0;
    std::vector<uint8_t> image(kPageSize);
    page->Pack(image.data());
    for (int i = 1; i <= page->KeyCount; ++i) {
      TKey key(page->EntryAt(i), page->EntryAt(i) + k);
      if (page->IsLeaf()) {
        if (!keys_.empty()) {
          EXPECT_LT(keys_.back(), key) << "order at page " << number;
        }
        keys_.push_back(key);
        ++total;
      } else {
        const int32_t child = page->GetValue(i);
        const int64_t weight = page->GetWeight(i);
        tree_.ReleasePage(page);
        const int64_t below = Walk(child, level + 1, key.data());
        page = tree_.GetPage(number);
        if (page->HasCounts()) {
          EXPECT_EQ(weight, below) << "count of child " << child;
        }
        total += below;
      }
    }
    tree_.ReleasePage(page);
    return total;
  }

  TIndexTreeCursor& tree_;
  std::vector<TKey> keys_;
  std::map<int, std::vector<int32_t>> levels_;
  std::set<int32_t> pages_;
};

}  // namespace vt::tables::testing
