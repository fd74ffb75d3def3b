#include "tables/cursor/blob_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/errors/engine_error_test_support.h"
#include "tables/files/file_list.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/faulty_system_calls.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

using testing::ChainUse;
using testing::StoreBlob;
using testing::TOwnerDouble;

using testing::CodeOf;

// 64-byte blocks hold 46 bytes each. The BLOB under test (owner 7) fills
// blocks 1-3 exactly; a second BLOB (owner 9) takes blocks 4-8.
class BlobBufferTest : public vt::testing::TempFolderTest {
 protected:
  static constexpr int32_t kOwner = 7;
  static constexpr int32_t kOther = 9;

  void SetUp() override { Fresh(); }
  // A new file holding the two BLOBs.
  void Fresh() {
    holder_.reset();
    holder_ = std::make_unique<TBlobFile>(&owner_, &list_);
    holder_->fileName = Path("T.BLB");
    holder_->blockSize = 64;
    holder_->CreateFile();
    first_ = StoreBlob(file(), Text('a', 138), kOwner);
    other_ = StoreBlob(file(), Text('z', 5 * 46), kOther);
    file().FlushBlocks();
  }
  TBlobFile& file() { return *holder_; }
  static std::string Text(char c, size_t n) { return std::string(n, c); }
  void Patch(int32_t number, const std::function<void(TBlock&)>& change) {
    TBlock* block = nullptr;
    file().GetBlock(nullptr, number, block, 1, false);
    change(*block);
    file().ReleaseBlock(block);
  }
  std::unique_ptr<TBlobBuffer> Buffer(int32_t owner = kOwner, int32_t first = 1) {
    auto buffer = std::make_unique<TBlobBuffer>(&file(), 1);
    buffer->FirstBlock = first;
    buffer->SequenceNumber = owner;
    return buffer;
  }
  std::string Loaded(int32_t owner, int32_t first) {
    auto buffer = Buffer(owner, first);
    buffer->Load();
    return std::string(reinterpret_cast<char*>(buffer->GetData()), static_cast<size_t>(buffer->Size()));
  }

  TOwnerDouble owner_;
  TFileList list_;
  std::unique_ptr<TBlobFile> holder_;
  int32_t first_ = 0;
  int32_t other_ = 0;
};

TEST_F(BlobBufferTest, DamagedChainsAreRefusedBeforeTheirLengthIsTrusted) {
  ASSERT_EQ(first_, 1);
  ASSERT_EQ(Loaded(kOwner, 1), Text('a', 138));
  struct TCase {
    const char* what;
    std::function<void()> damage;
    int32_t owner;
    TErrorCode code;
  } cases[] = {
      {"sound", [] {}, kOwner, VTDB_NONE},
      {"stale record image", [] {}, kOwner + 1, VTDB_KEYORRECDELETED},
      {"length beyond the file", [&] { Patch(1, [](TBlock& b) { b.SetTotalLength(2000000000); }); }, kOwner,
       VTDB_MEMOCORRUPT},
      {"negative length", [&] { Patch(1, [](TBlock& b) { b.SetTotalLength(-5); }); }, kOwner, VTDB_MEMOCORRUPT},
      {"block met twice",
       [&] {
         Patch(1, [](TBlock& b) { b.SetTotalLength(300); });
         Patch(3, [](TBlock& b) { b.SetNext(1); });
       },
       kOwner, VTDB_MEMOCORRUPT},
      {"chain longer than its length", [&] { Patch(1, [](TBlock& b) { b.SetTotalLength(92); }); }, kOwner,
       VTDB_MEMOCORRUPT},
      {"next outside the file", [&] { Patch(2, [](TBlock& b) { b.SetNext(99); }); }, kOwner, VTDB_MEMOCORRUPT},
      {"block of another BLOB", [&] { Patch(2, [](TBlock& b) { b.SetNext(4); }); }, kOwner, VTDB_KEYORRECDELETED},
      {"chain ends before its length", [&] { Patch(1, [](TBlock& b) { b.SetTotalLength(150); }); }, kOwner,
       VTDB_MEMOCORRUPT},
      {"block holding fewer bytes", [&] { Patch(3, [](TBlock& b) { b.SetUsed(20); }); }, kOwner, VTDB_ENDOFBLOB},
  };
  for (const TCase& c : cases) {
    Fresh();
    c.damage();
    file().FlushBlocks();
    file().DropCache();
    vt::testing::TFaultySystemCalls calls;
    auto buffer = Buffer(c.owner);
    EXPECT_EQ(CodeOf([&] { buffer->Load(); }), c.code) << c.what;
    // Never more reads than the file has blocks, and no buffer of a
    // damaged length.
    EXPECT_LE(calls.Calls(vt::testing::TFaultySystemCalls::TCall::kRead), file().GetBlockCount()) << c.what;
    EXPECT_LE(buffer->Size(), 138) << c.what;
  }
}

TEST_F(BlobBufferTest, SavingReusesTheOldChainAndFreesItsSurplus) {
  auto owned = Buffer();
  TBlobBuffer& buffer = *owned;
  buffer.Load();
  buffer.SetSize(50);
  buffer.Save();
  EXPECT_EQ(buffer.FirstBlock, 1);
  EXPECT_EQ(ChainUse(file(), 1), (std::vector<int>{46, 4}));
  EXPECT_EQ(file().GetFirstFree(), 3);
  EXPECT_EQ(Loaded(kOwner, 1), Text('a', 50));

  // Growing takes the freed block back before the file grows.
  buffer.SetSize(180);
  std::fill(buffer.GetData(), buffer.GetData() + 180, 'b');
  buffer.Save();
  EXPECT_EQ(ChainUse(file(), 1), (std::vector<int>{46, 46, 46, 42}));
  EXPECT_EQ(file().GetBlockCount(), 9);
  EXPECT_EQ(Loaded(kOwner, 1), Text('b', 180));
  EXPECT_EQ(Loaded(kOther, other_), Text('z', 230));

  buffer.SetSize(0);
  buffer.FreeBlocks();
  EXPECT_EQ(buffer.FirstBlock, 0);
  EXPECT_FALSE(buffer.Modified);
}

TEST_F(BlobBufferTest, SavingOverADamagedChainWritesNothing) {
  // A loop in the old chain: found before any block is written.
  Patch(2, [](TBlock& b) { b.SetNext(1); });
  file().FlushBlocks();
  auto looped = Buffer();
  looped->SetSize(100);
  const std::vector<uint8_t> before = testing::FileBytes(Path("T.BLB"));
  EXPECT_EQ(CodeOf([&] { looped->Save(); }), VTDB_MEMOCORRUPT);
  file().FlushBlocks();
  EXPECT_EQ(testing::FileBytes(Path("T.BLB")), before);

  // A chain that runs on past its length into another BLOB: only the blocks
  // the length covers are walked, re-used and freed, the other BLOB stays.
  Fresh();
  Patch(1, [](TBlock& b) { b.SetTotalLength(92); });
  Patch(2, [this](TBlock& b) { b.SetNext(other_); });
  auto shortened = Buffer();
  shortened->SetSize(10);
  shortened->Save();
  EXPECT_EQ(Loaded(kOwner, 1), std::string(10, '\0'));
  EXPECT_EQ(Loaded(kOther, other_), Text('z', 230));
}

}  // namespace
}  // namespace vt::tables
