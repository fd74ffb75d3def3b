// Tree operations that follow the stored links of a damaged index: a link
// that names no page of the file stops the operation with 8965 and never
// makes a page in its place.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tables/files/file_list.h"
#include "tables/storage/index_test_support.h"
#include "tables/storage/index_tree_keys.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"

namespace vt::tables::index_tree_links {
namespace {

using testing::TKey;
using testing::TOwnerDouble;

constexpr uint16_t kKeySize = 12;
constexpr uint32_t kKeys = 3000;

TKey MakeKey(uint32_t n) {
  TKey key(kKeySize, 0);
  for (int i = 0; i < 4; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return key;
}

uint32_t KeyNumber(const uint8_t* key) {
  return uint32_t{key[0]} << 24 | uint32_t{key[1]} << 16 | uint32_t{key[2]} << 8 | key[3];
}

class IndexTreeLinksTest : public vt::testing::TempFolderTest {
 protected:
  // A unique index of the even numbers below 2 * kKeys in file `name`,
  // inserted from the top down: every leaf split in halves stays half full,
  // so that a few inserts split one and a few deletes merge it.
  void Build(TIndexFile& file, const std::string& name) {
    file.fileName = Path(name);
    file.CreateFile();
    TIndexDefinition definition;
    definition.KeySize = kKeySize;
    definition.Unique = 1;
    definition.KeyFieldCount = 1;
    definition.KeyFields[0] = 1;
    file.SetIndexDefinition(0, definition);
    TIndexTreeCursor tree(file, 0);
    TIndexKeyTree keys(tree);
    for (uint32_t n = kKeys; n-- > 0;) keys.InsertKey(MakeKey(2 * n).data(), static_cast<int32_t>(n + 1));
  }
  // The leaf in the middle of the chain, with the numbers of its keys.
  static int32_t MiddleLeaf(TIndexTreeCursor& tree, std::vector<uint32_t>& numbers) {
    std::vector<int32_t> leaves;
    int32_t number = tree.File().GetRootPageNumber(0);
    for (bool leaf = false; !leaf;) {
      TPage* page = tree.GetPage(number);
      leaf = page->IsLeaf();
      if (!leaf) number = page->GetValue(1);
      tree.ReleasePage(page);
    }
    for (; number != 0;) {
      leaves.push_back(number);
      TPage* page = tree.GetPage(number);
      number = page->NextPage;
      tree.ReleasePage(page);
    }
    const int32_t middle = leaves[leaves.size() / 2];
    TPage* page = tree.GetPage(middle);
    for (int i = 1; i <= page->KeyCount; ++i) numbers.push_back(KeyNumber(page->EntryAt(i)));
    tree.ReleasePage(page);
    return middle;
  }

  TOwnerDouble owner_;
  TFileList list_;
};

TEST_F(IndexTreeLinksTest, LinksPastTheFileStopSplitsAndMerges) {
  struct TCase {
    const char* what;
    // The damaged NextPage, from the file's NextPageNumber.
    int32_t pastNext;
    // The i-th change to the leaf: a key inserted after or deleted at its
    // i-th key.
    std::function<void(TIndexKeyTree&, const std::vector<uint32_t>&, size_t)> change;
  } cases[] = {
      // The split allocates a page first: the link then names the number
      // the file would make next.
      {"a split that relinks the next leaf", 1,
       [](TIndexKeyTree& keys, const std::vector<uint32_t>& numbers, size_t i) {
         keys.InsertKey(MakeKey(numbers[i] + 1).data(), 1);
       }},
      {"a merge into the left leaf that relinks the next leaf", 0,
       [](TIndexKeyTree& keys, const std::vector<uint32_t>& numbers, size_t i) {
         keys.DeleteKey(MakeKey(numbers[i]).data());
       }},
  };
  int file = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TIndexFile index(&owner_, &list_);
    Build(index, "L" + std::to_string(file++) + ".IDX");
    TIndexTreeCursor tree(index, 0);
    TIndexKeyTree keys(tree);
    std::vector<uint32_t> numbers;
    const int32_t leaf = MiddleLeaf(tree, numbers);
    const int32_t damaged = index.GetNextPageNumber(0) + c.pastNext;
    TPage* page = tree.GetPage(leaf);
    page->SetNextPage(damaged);
    tree.ReleasePage(page);
    TErrorCode code = VTDB_NONE;
    // Bounded: the leaf overflows, or shrinks into its left neighbour, long
    // before as many changes as it holds keys.
    for (size_t i = 0; i < numbers.size() && code == VTDB_NONE; ++i) {
      try {
        c.change(keys, numbers, i);
      } catch (const EVTDBEngineError& error) {
        code = error.ErrorCode();
      }
    }
    EXPECT_EQ(code, VTDB_INDEXCORRUPT);
    EXPECT_LE(index.GetNextPageNumber(0), damaged) << "a page was made for the damaged link";
    index.CloseFile();
  }
}

TEST_F(IndexTreeLinksTest, FreeingATreeThatNamesAFreePageFreesNothing) {
  TIndexFile index(&owner_, &list_);
  Build(index, "F.IDX");
  TIndexTreeCursor tree(index, 0);
  TIndexKeyTree keys(tree);
  TPage* spare = tree.AllocatePage();
  const int32_t free = spare->PageNumber;
  tree.FreePage(spare);
  tree.ReleasePage(spare);
  ASSERT_EQ(index.GetFreePage(0), free);
  const int32_t root = index.GetRootPageNumber(0);
  TPage* page = tree.GetPage(root);
  ASSERT_FALSE(page->IsLeaf());
  page->SetValue(2, free);
  tree.ReleasePage(page);
  EXPECT_THROW(keys.FreePageTree(), EVTDBEngineError);
  EXPECT_EQ(index.GetRootPageNumber(0), root);
  EXPECT_EQ(index.GetFreePage(0), free);
  page = tree.GetPage(free);
  EXPECT_EQ(page->NextPage, 0);
  tree.ReleasePage(page);
  index.CloseFile();
}

}  // namespace
}  // namespace vt::tables::index_tree_links
