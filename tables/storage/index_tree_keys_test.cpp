#include "tables/storage/index_tree_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "tables/files/file_list.h"
#include "tables/storage/index_test_support.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

using testing::TKey;
using testing::TOwnerDouble;
using testing::TTreeChecker;

constexpr uint16_t kKeySize = 12;

class IndexTreeKeysTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    vt::testing::TempFolderTest::SetUp();
    file_.fileName = Path("T.IDX");
    file_.CreateFile();
    TIndexDefinition definition;
    definition.KeySize = kKeySize;
    definition.Unique = 1;
    definition.KeyFieldCount = 1;
    definition.KeyFields[0] = 1;
    file_.SetIndexDefinition(0, definition);
  }

  void TearDown() override {
    file_.CloseFile();
    vt::testing::TempFolderTest::TearDown();
  }

  TKey MakeKey(uint32_t n) {
    TKey key(kKeySize, 0);
    for (int i = 0; i < 4; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
    return key;
  }

  // The tree is sound and holds exactly the model's keys and records
  // (`wholeFile`: its pages and free chain are every page of the file).
  void Verify(TIndexTreeCursor& tree, const std::map<TKey, int32_t>& model, bool wholeFile = true) {
    TTreeChecker checker(tree);
    checker.checkAllPages = wholeFile;
    std::vector<TKey> keys = checker.Check();
    ASSERT_EQ(keys.size(), model.size());
    size_t i = 0;
    for (const auto& [key, record] : model) ASSERT_EQ(keys[i++], key);
  }

  TOwnerDouble owner_;
  TFileList list_;
  TIndexFile file_{&owner_, &list_};
};

TEST_F(IndexTreeKeysTest, InsertsDeletesAndReplacesFollowAModel) {
  TIndexTreeCursor tree(file_, 0);
  TIndexKeyTree keys(tree);
  std::map<TKey, int32_t> model;
  std::mt19937 random(5);
  int32_t record = 0;
  for (int i = 0; i < 20000; ++i) {
    const TKey key = MakeKey(static_cast<uint32_t>(random() % 100000));
    if (model.count(key) != 0) continue;
    keys.InsertKey(key.data(), ++record);
    model[key] = record;
  }
  ASSERT_NO_FATAL_FAILURE(Verify(tree, model));
  std::vector<TKey> present;
  for (const auto& [key, number] : model) present.push_back(key);
  std::shuffle(present.begin(), present.end(), random);
  for (size_t i = 0; i < present.size() / 2; ++i) {
    const TKey& key = present[i];
    if (i % 3 == 0) {
      // Replaced by a key outside the model's range.
      const TKey moved = MakeKey(200000 + static_cast<uint32_t>(i));
      keys.ReplaceKey(key.data(), moved.data(), model[key]);
      model[moved] = model[key];
    } else {
      keys.DeleteKey(key.data());
    }
    model.erase(key);
  }
  ASSERT_NO_FATAL_FAILURE(Verify(tree, model));

  for (const auto& [key, number] : model) {
    ASSERT_TRUE(keys.KeyExists(key.data()));
    ASSERT_TRUE(keys.KeyExistsForRecord(key.data(), number));
    ASSERT_FALSE(keys.KeyExistsForRecord(key.data(), number + 1));
    ASSERT_TRUE(keys.IsDuplicateKey(key.data(), true));
    ASSERT_FALSE(keys.IsDuplicateKey(key.data(), false));
  }
  for (size_t i = 0; i < present.size() / 2; ++i) {
    ASSERT_FALSE(keys.KeyExists(present[i].data()));
  }
}

TEST_F(IndexTreeKeysTest, EmptyIndexAndMissingKeys) {
  TIndexTreeCursor tree(file_, 0);
  TIndexKeyTree keys(tree);
  const TKey key = MakeKey(1);
  EXPECT_FALSE(keys.KeyExists(key.data()));
  EXPECT_FALSE(keys.KeyExistsForRecord(key.data(), 1));
  try {
    keys.DeleteKey(key.data());
    ADD_FAILURE() << "deleted a key from an empty index";
  } catch (const EVTDBEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), VTDB_INDEXCORRUPT);
  }
  std::map<TKey, int32_t> model;
  for (uint32_t n = 0; n < 3000; n += 2) {
    keys.InsertKey(MakeKey(n).data(), static_cast<int32_t>(n + 1));
    model[MakeKey(n)] = static_cast<int32_t>(n + 1);
  }
  // A missing key raises and leaves every count as it was.
  for (const TKey& missing : {MakeKey(7), MakeKey(5000)}) {
    EXPECT_THROW(keys.DeleteKey(missing.data()), EVTDBEngineError);
    EXPECT_THROW(keys.ReplaceKey(missing.data(), MakeKey(9).data(), 1), EVTDBEngineError);
  }
  ASSERT_NO_FATAL_FAILURE(Verify(tree, model));
  EXPECT_FALSE(keys.KeyExists(MakeKey(9).data()));
}

// A write looks into each of its indexes first and then changes each at the
// place it looked, after the other index of the same file has changed: the
// trees and their counts come out as if every change had descended afresh.
TEST_F(IndexTreeKeysTest, ChangesAtAProbedPlaceFollowAModel) {
  TIndexDefinition second = file_.GetIndexDefinition(0);
  second.IndexName = "Second";
  file_.SetSecondaryIndexCount(1);
  file_.SetIndexDefinition(1, second);
  TIndexTreeCursor firstTree(file_, 0), secondTree(file_, 1);
  TIndexKeyTree first(firstTree), other(secondTree);
  std::map<TKey, int32_t> firstModel, secondModel;
  std::mt19937 random(9);
  for (int32_t record = 1; record <= 6000; ++record) {
    // The second index orders the records the other way round.
    const uint32_t n = static_cast<uint32_t>(random() % 4000);
    const TKey key = MakeKey(n), reversed = MakeKey(~n);
    int32_t holder = -1;
    const bool inFirst = first.Probe(key.data(), &holder);
    const bool inSecond = other.Probe(reversed.data());
    ASSERT_EQ(inFirst, firstModel.count(key) != 0);
    ASSERT_EQ(inSecond, secondModel.count(reversed) != 0);
    ASSERT_EQ(holder, inFirst ? firstModel[key] : 0);
    if (!inFirst) {
      first.InsertAtProbe(key.data(), record);
      other.InsertAtProbe(reversed.data(), record);
      firstModel[key] = secondModel[reversed] = record;
    } else if (record % 2 == 0) {
      first.DeleteAtProbe();
      other.DeleteAtProbe();
      firstModel.erase(key);
      secondModel.erase(reversed);
    }
  }
  ASSERT_NO_FATAL_FAILURE(Verify(firstTree, firstModel, false));
  ASSERT_NO_FATAL_FAILURE(Verify(secondTree, secondModel, false));
  for (const auto& [key, record] : firstModel) ASSERT_TRUE(first.KeyExistsForRecord(key.data(), record));
}

// What a probe cannot be followed by: a removal of a key it did not find,
// or a second removal for one probe. Each raises 8965 and changes nothing;
// an insert after a probe of an empty index makes the root.
TEST_F(IndexTreeKeysTest, ChangesAtAProbeThatCannotHoldRaise) {
  TIndexTreeCursor tree(file_, 0);
  TIndexKeyTree keys(tree);
  EXPECT_FALSE(keys.Probe(MakeKey(5).data()));
  EXPECT_THROW(keys.DeleteAtProbe(), EVTDBEngineError);
  keys.InsertAtProbe(MakeKey(5).data(), 5);
  std::map<TKey, int32_t> model{{MakeKey(5), 5}};
  for (uint32_t n = 10; n < 3000; n += 3) {
    ASSERT_FALSE(keys.Probe(MakeKey(n).data()));
    keys.InsertAtProbe(MakeKey(n).data(), static_cast<int32_t>(n));
    model[MakeKey(n)] = static_cast<int32_t>(n);
  }
  const struct {
    const char* name;
    uint32_t key;
    bool removeTwice;
  } cases[] = {{"a key before every key", 1, false},
               {"a key between two keys", 11, false},
               {"a key after every key", 9000, false},
               {"a present key removed twice", 13, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.removeTwice) {
      ASSERT_TRUE(keys.Probe(MakeKey(c.key).data()));
      keys.DeleteAtProbe();
      model.erase(MakeKey(c.key));
    } else {
      ASSERT_FALSE(keys.Probe(MakeKey(c.key).data()));
    }
    try {
      keys.DeleteAtProbe();
      ADD_FAILURE() << "removed a key the probe did not find";
    } catch (const EVTDBEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), VTDB_INDEXCORRUPT);
    }
    ASSERT_NO_FATAL_FAILURE(Verify(tree, model));
  }
}

TEST_F(IndexTreeKeysTest, DamagedChildNumbersAndCyclesRaiseIndexCorrupt) {
  TIndexTreeCursor tree(file_, 0);
  TIndexKeyTree keys(tree);
  for (uint32_t n = 0; n < 3000; ++n) keys.InsertKey(MakeKey(n).data(), static_cast<int32_t>(n + 1));
  const int32_t root = file_.GetRootPageNumber(0);
  const int32_t next = file_.GetNextPageNumber(0);
  TPage* page = tree.GetPage(root);
  ASSERT_FALSE(page->IsLeaf());
  const int32_t child = page->GetValue(1);
  const int64_t weight = page->GetWeight(1);
  tree.ReleasePage(page);

  // The first key descends through the root's first entry.
  const TKey first = MakeKey(0);
  for (int32_t damaged : {0, -3, next, next + 10, root}) {
    page = tree.GetPage(root);
    page->SetValue(1, damaged);
    tree.ReleasePage(page);
    try {
      keys.InsertKey(first.data(), 1);
      ADD_FAILURE() << "child " << damaged;
    } catch (const EVTDBEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), VTDB_INDEXCORRUPT) << "child " << damaged;
    }
    // No page was made for a number past the end, and a child that could
    // not be followed did not count the key.
    EXPECT_EQ(file_.GetNextPageNumber(0), next) << "child " << damaged;
    page = tree.GetPage(root);
    if (damaged != root) {
      EXPECT_EQ(page->GetWeight(1), weight) << "child " << damaged;
    }
    page->SetValue(1, child);
    page->SetWeight(1, weight);
    tree.ReleasePage(page);
  }
  EXPECT_TRUE(keys.KeyExists(first.data()));
}

TEST_F(IndexTreeKeysTest, FreeingATreePutsEachPageOnTheFreeChainOnce) {
  TIndexTreeCursor tree(file_, 0);
  TIndexKeyTree keys(tree);
  for (uint32_t n = 0; n < 3000; ++n) keys.InsertKey(MakeKey(n).data(), static_cast<int32_t>(n + 1));
  const int32_t next = file_.GetNextPageNumber(0);
  const int32_t root = file_.GetRootPageNumber(0);

  // A node whose two entries lead to one child: nothing is freed.
  TPage* page = tree.GetPage(root);
  ASSERT_FALSE(page->IsLeaf());
  const int32_t second = page->GetValue(2);
  page->SetValue(2, page->GetValue(1));
  tree.ReleasePage(page);
  EXPECT_THROW(keys.FreePageTree(), EVTDBEngineError);
  EXPECT_EQ(file_.GetRootPageNumber(0), root);
  EXPECT_EQ(file_.GetFreePage(0), 0);
  page = tree.GetPage(root);
  page->SetValue(2, second);
  tree.ReleasePage(page);

  keys.FreePageTree();
  EXPECT_EQ(file_.GetRootPageNumber(0), 0);
  // The checker walks the free chain: every page of the file is on it once.
  ASSERT_NO_FATAL_FAILURE(Verify(tree, {}));
  // New keys take the freed pages before the file grows.
  for (uint32_t n = 0; n < 3000; ++n) keys.InsertKey(MakeKey(n).data(), static_cast<int32_t>(n + 1));
  EXPECT_EQ(file_.GetNextPageNumber(0), next);
}

}  // namespace
}  // namespace vt::tables
