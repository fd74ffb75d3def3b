// The tree operations over many random keys, proven sound after every batch
// of inserts and deletes, and read back by a second process.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tables/files/file_list.h"
#include "tables/storage/index_file.h"
#include "tables/storage/index_test_support.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::tables::index_tree {
namespace {

using testing::DeleteTreeKey;
using testing::FindTreeKey;
using testing::InsertTreeKey;
using testing::TKey;
using testing::TOwnerDouble;
using testing::TTreeChecker;

constexpr uint16_t kKeySize = 20;

struct TTreeCase {
  uint8_t compression;
  bool unique;
  int keys;
  uint32_t indexMemory;  // bytes of cached pages per index
};

std::string Name(const ::testing::TestParamInfo<TTreeCase>& info) {
  return std::string(info.param.unique ? "Unique" : "NonUnique") + "Scheme" + std::to_string(info.param.compression) +
         "Keys" + std::to_string(info.param.keys);
}

// Text-like keys: a short run of few letters, zero-padded, so that leaves
// share prefixes and end in zeros. A non-unique key repeats its text often
// and ends in the 4-byte sequence suffix.
std::vector<TKey> MakeKeys(const TTreeCase& c, uint32_t seed) {
  std::mt19937 random(seed);
  std::set<TKey> seen;
  std::vector<TKey> keys;
  while (static_cast<int>(keys.size()) < c.keys) {
    TKey key(kKeySize, 0);
    const size_t textBytes = c.unique ? kKeySize - 1 : 6;
    const size_t length = 1 + random() % textBytes;
    for (size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>('A' + random() % (c.unique ? 4 : 3));
    if (!c.unique) {
      const uint32_t suffix = static_cast<uint32_t>(keys.size() + 1) ^ 0x80000000u;
      for (int i = 0; i < 4; ++i)
        key[kKeySize - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(suffix >> (24 - 8 * i));
    }
    if (seen.insert(key).second) keys.push_back(key);
  }
  return keys;
}

class IndexTreeTest : public vt::testing::TempFolderTest, public ::testing::WithParamInterface<TTreeCase> {
 protected:
  void Verify(TIndexTreeCursor& tree, const std::set<TKey>& expected) {
    TTreeChecker checker(tree);
    std::vector<TKey> keys = checker.Check();
    ASSERT_EQ(keys.size(), expected.size());
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), expected.begin()));
    for (const TKey& key : expected) ASSERT_TRUE(FindTreeKey(tree, key));
  }
};

TEST_P(IndexTreeTest, InsertsAndDeletesKeepTheTreeSound) {
  const TTreeCase c = GetParam();
  TOwnerDouble owner;
  owner.settings.indexBufferMemory = c.indexMemory;
  TFileList list;
  TIndexFile file(&owner, &list);
  file.fileName = Path("T.IDX");
  file.CreateFile();
  const int index = c.unique ? 0 : 1;
  TIndexDefinition definition;
  definition.IndexName = c.unique ? "" : "ByText";
  definition.KeySize = kKeySize;
  definition.Unique = c.unique ? 1 : 0;
  definition.Compression = c.compression;
  definition.KeyFieldCount = 1;
  definition.KeyFields[0] = 1;
  if (!c.unique) file.SetSecondaryIndexCount(1);
  file.SetIndexDefinition(index, definition);
  TIndexTreeCursor tree(file, index);

  std::vector<TKey> keys = MakeKeys(c, 21u + c.compression);
  std::set<TKey> expected;
  const int batch = std::max(1, c.keys / 8);
  for (int i = 0; i < c.keys; ++i) {
    InsertTreeKey(tree, keys[static_cast<size_t>(i)], i + 1);
    expected.insert(keys[static_cast<size_t>(i)]);
    if ((i + 1) % batch == 0) {
      ASSERT_NO_FATAL_FAILURE(Verify(tree, expected));
    }
  }
  std::mt19937 random(7);
  std::shuffle(keys.begin(), keys.end(), random);
  for (int i = 0; i < c.keys / 2; ++i) {
    DeleteTreeKey(tree, keys[static_cast<size_t>(i)]);
    expected.erase(keys[static_cast<size_t>(i)]);
    if ((i + 1) % batch == 0) {
      ASSERT_NO_FATAL_FAILURE(Verify(tree, expected));
    }
  }
  ASSERT_NO_FATAL_FAILURE(Verify(tree, expected));
  file.FlushPages(false);
  file.WriteHeader(false);
  file.CloseFile();

  // A second process opens the flushed file on its own and walks the same
  // keys.
  vt::testing::TChildProcess child;
  const std::string name = file.fileName;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess&) {
    TOwnerDouble otherOwner;
    otherOwner.settings.indexBufferMemory = 1 << 22;
    TFileList otherList;
    TIndexFile other(&otherOwner, &otherList);
    other.fileName = name;
    other.OpenFile();
    TIndexTreeCursor otherTree(other, index);
    TTreeChecker checker(otherTree);
    std::vector<TKey> walked = checker.Check();
    bool same = walked.size() == expected.size() && std::equal(walked.begin(), walked.end(), expected.begin());
    return same && !::testing::Test::HasFailure() ? 0 : 1;
  }));
  EXPECT_EQ(child.Wait(), 0);
}

// Keys that arrive in ascending order (record numbers, times) leave every
// page full but the last of its level; the tree stays sound, and deletes
// from such pages (the one key of a new last leaf among them) keep it so.
TEST_F(IndexTreeTest, KeysInOrderFillTheirPages) {
  for (const uint8_t compression : {uint8_t{0}, uint8_t{3}}) {
    SCOPED_TRACE(compression);
    TOwnerDouble owner;
    owner.settings.indexBufferMemory = 1 << 24;
    TFileList list;
    TIndexFile file(&owner, &list);
    file.fileName = Path("O" + std::to_string(compression) + ".IDX");
    file.CreateFile();
    TIndexDefinition definition;
    definition.KeySize = kKeySize;
    definition.Unique = 1;
    definition.Compression = compression;
    definition.KeyFieldCount = 1;
    definition.KeyFields[0] = 1;
    file.SetIndexDefinition(0, definition);
    TIndexTreeCursor tree(file, 0);
    std::vector<TKey> keys;
    std::set<TKey> expected;
    for (int i = 0; i < 3000; ++i) {
      TKey key(kKeySize, 0);
      const std::string text = "K" + std::to_string(100000 + i);
      std::copy(text.begin(), text.end(), key.begin());
      InsertTreeKey(tree, key, i + 1);
      keys.push_back(key);
      expected.insert(key);
    }
    ASSERT_NO_FATAL_FAILURE(Verify(tree, expected));
    // The leaves from the first: each but the last could take no further
    // entry (a packed entry takes at most the key and 6 bytes).
    int32_t number = file.GetRootPageNumber(0);
    for (TPage* page = tree.GetPage(number); !page->IsLeaf(); page = tree.GetPage(number)) {
      number = page->GetValue(1);
      tree.ReleasePage(page);
    }
    int leaves = 0;
    while (number != 0) {
      TPage* leaf = tree.GetPage(number);
      ++leaves;
      number = leaf->NextPage;
      if (number != 0) {
        if (leaf->IsCompressedLeaf())
          EXPECT_GT(leaf->UsedBytes + kKeySize + 6, kPageEntryBytes) << "leaf " << leaves;
        else
          EXPECT_EQ(leaf->KeyCount, leaf->Capacity()) << "leaf " << leaves;
      }
      tree.ReleasePage(leaf);
    }
    EXPECT_GT(leaves, 2);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
    for (size_t i = 0; i < keys.size() / 2; ++i) {
      DeleteTreeKey(tree, keys[i]);
      expected.erase(keys[i]);
    }
    ASSERT_NO_FATAL_FAILURE(Verify(tree, expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, IndexTreeTest,
                         ::testing::Values(TTreeCase{0, true, 200000, 1 << 24}, TTreeCase{1, true, 200000, 1 << 24},
                                           TTreeCase{2, true, 200000, 1 << 24}, TTreeCase{3, true, 200000, 1 << 24},
                                           TTreeCase{0, false, 200000, 1 << 24}, TTreeCase{1, false, 200000, 1 << 24},
                                           TTreeCase{2, false, 200000, 1 << 24}, TTreeCase{3, false, 200000, 1 << 24},
                                           // The default cache of two pages: constant eviction and
                                           // write-behind in the middle of tree operations.
                                           TTreeCase{3, false, 20000, 16384}, TTreeCase{0, true, 20000, 16384}),
                         Name);

}  // namespace
}  // namespace vt::tables::index_tree
