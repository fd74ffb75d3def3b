#include "tables/cursor/blob_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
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
using testing::TCountingBlobFile;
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
    // Read straight into a caller's memory: the same checks, and never
    // room for more than the file's blocks hold.
    file().DropCache();
    std::string into;
    const auto room = [&into](size_t size) {
      into.assign(size, '\0');
      return reinterpret_cast<uint8_t*>(into.data());
    };
    EXPECT_EQ(CodeOf([&] { TBlobBuffer::LoadInto(file(), nullptr, 1, c.owner, room); }), c.code) << c.what;
    EXPECT_LE(into.size(), file().GetDataCapacity() * static_cast<size_t>(file().GetBlockCount())) << c.what;
    if (c.code == VTDB_NONE) {
      EXPECT_EQ(into, Text('a', 138));
    }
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

// A change check that finds the table changed at its `at`-th call only.
class TChangedOnce : public testing::TCursorDouble {
 public:
  bool TableChanged() override {
    testing::TCursorDouble::TableChanged();
    return changeChecks == at;
  }
  int at = 0;
};

// Freed blocks are handed out again last freed first, so a memo written
// over a deleted one runs backwards through the file: the head's read takes
// the few blocks before it too (a short memo comes whole), and the rest of
// a longer one comes in one read that ends at the block asked for (a read
// from there on would find one new block each time), block by block as
// stored, a changed cached block before its older bytes in the run.
TEST_F(BlobBufferTest, AMemoWrittenOverFreedBlocksRunsBackwardsAndComesInOneRead) {
  struct TCase {
    int32_t blocks;
    int changedAt;  // the change check that finds the table changed, 0 none
    bool patched;   // a block of the chain changed in the cache since
  };
  // A first read of a chain met out of order: 512 bytes of 64-byte blocks.
  constexpr int32_t kFirstReadBlocks = 8;
  for (const TCase& test : {TCase{3, 0, false}, TCase{8, 0, false}, TCase{9, 0, false}, TCase{12, 0, false},
                            TCase{12, 2, false}, TCase{12, 0, true}, TCase{400, 0, false}}) {
    SCOPED_TRACE(test.blocks);
    SCOPED_TRACE(test.changedAt);
    holder_.reset();
    std::string text;
    for (int32_t i = 0; i < test.blocks * 46; ++i) text += static_cast<char>('a' + (i / 46) % 26);
    int32_t head = 0;
    {
      TBlobFile writer(&owner_, &list_);
      writer.fileName = Path("R.BLB");
      writer.blockSize = 64;
      writer.CreateFile();
      int32_t freed = StoreBlob(writer, std::string(static_cast<size_t>(test.blocks) * 46, 'x'), kOther);
      StoreBlob(writer, "after", kOther + 1);
      ASSERT_TRUE(writer.FreeChain(nullptr, freed, false, 1, kOther));
      head = StoreBlob(writer, text, kOwner);
      writer.FlushBlocks();
      writer.WriteHeader(false);
    }
    ASSERT_EQ(head, test.blocks);  // the last block freed, the chain's own last
    TCountingBlobFile file(&owner_, &list_);
    file.fileName = Path("R.BLB");
    file.blockSize = 64;
    file.OpenFile();
    const int32_t middle = std::max(1, test.blocks / 2);
    if (test.patched) {
      TBlock* block = nullptr;
      file.GetBlock(nullptr, middle, block, 1, false);
      const uint8_t changed = 'Z';
      block->WriteData(0, 1, &changed);
      file.ReleaseBlock(block);
      // The block after the head (the head's own read is to come).
      text[static_cast<size_t>(test.blocks - middle) * 46] = 'Z';
    }
    file.reads = 0;
    TChangedOnce check;
    check.at = test.changedAt;
    TBlobBuffer buffer(&file, 1);
    buffer.FirstBlock = head;
    buffer.SequenceNumber = kOwner;
    buffer.Load(&check);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.GetData()), static_cast<size_t>(buffer.Size())), text);
    // The head's read with the blocks of a first read before it, then the
    // runs back to block 1 (a restart takes the head from the cache; the
    // cached block is read from nowhere else).
    const int32_t run =
        std::max(1, std::min<int32_t>(file.ReadAheadMaximum(), static_cast<int32_t>(file.CacheCapacity() / 2)));
    const int32_t withHead = std::min(kFirstReadBlocks - 1, test.blocks - 1);
    EXPECT_EQ(file.reads, 1 + (test.blocks - 1 - withHead + run - 1) / run);
  }
}

// Memos read in the order they were stored: a memo longer than a head's
// first read goes on where that read ended, and the read of its rest runs
// on over the memos stored after it, which then come without a read of
// their own; a change check that finds the table changed before that read
// reads nothing and the load starts again.
// A long chain comes in runs read ahead and is walked where the blocks
// lie: damage in the middle of the first run or a later one is found as
// anywhere else, and a sound chain arrives whole.
TEST_F(BlobBufferTest, DamageDeepInALongChainIsFoundInEveryRunItIsReadIn) {
  constexpr int32_t kBlocks = 20;
  std::string text;
  for (int32_t j = 0; j < kBlocks * 46 - 10; ++j) text += static_cast<char>('a' + (j / 46) % 26);
  struct TCase {
    const char* what;
    int32_t block;
    std::function<void(TBlock&)> damage;
    TErrorCode code;
  } cases[] = {
      {"sound", 5, [](TBlock&) {}, VTDB_NONE},
      {"back to an earlier block", 5, [](TBlock& b) { b.SetNext(2); }, VTDB_MEMOCORRUPT},
      {"back to an earlier block in a later run", 14, [](TBlock& b) { b.SetNext(3); }, VTDB_MEMOCORRUPT},
      {"onto itself", 9, [](TBlock& b) { b.SetNext(9); }, VTDB_MEMOCORRUPT},
      {"next outside the file", 14, [](TBlock& b) { b.SetNext(999); }, VTDB_MEMOCORRUPT},
      {"block of another BLOB", 6, [](TBlock& b) { b.SetOwner(kOther); }, VTDB_KEYORRECDELETED},
      {"block holding fewer bytes", 6, [](TBlock& b) { b.SetUsed(20); }, VTDB_ENDOFBLOB},
      {"last block holding fewer bytes", kBlocks, [](TBlock& b) { b.SetUsed(20); }, VTDB_ENDOFBLOB},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    holder_.reset();
    holder_ = std::make_unique<TBlobFile>(&owner_, &list_);
    holder_->fileName = Path("L.BLB");
    holder_->blockSize = 64;
    holder_->CreateFile();
    ASSERT_EQ(StoreBlob(file(), text, kOwner), 1);
    StoreBlob(file(), Text('z', 3 * 46), kOther);
    Patch(c.block, c.damage);
    file().FlushBlocks();
    file().DropCache();
    std::string into;
    const auto room = [&into](size_t size) {
      into.assign(size, '\0');
      return reinterpret_cast<uint8_t*>(into.data());
    };
    EXPECT_EQ(CodeOf([&] { TBlobBuffer::LoadInto(file(), nullptr, 1, kOwner, room); }), c.code);
    if (c.code == VTDB_NONE) {
      EXPECT_EQ(into, text);
    }
    file().DropCache();
    EXPECT_EQ(CodeOf([&] { Buffer()->Load(); }), c.code);
  }
}

TEST_F(BlobBufferTest, AMemoPastItsFirstReadBringsTheMemosStoredAfterIt) {
  struct TCase {
    int32_t blocks;  // of the first memo; its first read takes 8
    int changedAt;   // the change check that finds the table changed, 0 none
    int reads;       // for the first memo and the three after it
  };
  for (const TCase& test : {TCase{5, 0, 2}, TCase{12, 0, 2}, TCase{12, 2, 2}, TCase{40, 0, 2}}) {
    SCOPED_TRACE(test.blocks);
    SCOPED_TRACE(test.changedAt);
    holder_.reset();
    std::vector<std::string> texts;
    std::vector<int32_t> heads;
    {
      TBlobFile writer(&owner_, &list_);
      writer.fileName = Path("S.BLB");
      writer.blockSize = 64;
      writer.CreateFile();
      for (int i = 0; i < 4; ++i) {
        const int32_t blocks = i == 0 ? test.blocks : 3 + i;
        texts.push_back(std::string(static_cast<size_t>(blocks) * 46, static_cast<char>('a' + i)));
        heads.push_back(StoreBlob(writer, texts.back(), kOwner + i));
      }
      writer.FlushBlocks();
      writer.WriteHeader(false);
    }
    TCountingBlobFile file(&owner_, &list_);
    file.fileName = Path("S.BLB");
    file.blockSize = 64;
    file.OpenFile();
    file.reads = 0;
    TChangedOnce check;
    check.at = test.changedAt;
    for (int i = 0; i < 4; ++i) {
      TBlobBuffer buffer(&file, 1);
      buffer.FirstBlock = heads[static_cast<size_t>(i)];
      buffer.SequenceNumber = kOwner + i;
      buffer.Load(&check);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.GetData()), static_cast<size_t>(buffer.Size())),
                texts[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(file.reads, test.reads);
  }
}

// Chains read where they lie in the run read ahead: a block changed in the
// cache since the run was read is taken from the cache, and once written
// from the file, never the run's older image; blocks of the run the cache
// holds unchanged read the same either way.
TEST_F(BlobBufferTest, ChainsReadInTheRunReadAheadTakeTheBlocksChangedSince) {
  enum class TChange { kNone, kInCache, kWritten, kCachedClean };
  for (const TChange change : {TChange::kNone, TChange::kInCache, TChange::kWritten, TChange::kCachedClean}) {
    SCOPED_TRACE(static_cast<int>(change));
    holder_.reset();
    std::vector<std::string> texts;
    std::vector<int32_t> heads;
    {
      TBlobFile writer(&owner_, &list_);
      writer.fileName = Path("C.BLB");
      writer.blockSize = 64;
      writer.CreateFile();
      // A first memo past its first read (8 blocks), so that the read of its
      // rest brings the three after it in one run.
      for (int i = 0; i < 4; ++i) {
        const int32_t blocks = i == 0 ? 12 : 4 + i;
        std::string text;
        for (int32_t j = 0; j < blocks * 46; ++j) text += static_cast<char>('a' + (i * 7 + j / 46) % 26);
        texts.push_back(text);
        heads.push_back(StoreBlob(writer, texts.back(), kOwner + i));
      }
      writer.FlushBlocks();
      writer.WriteHeader(false);
    }
    TCountingBlobFile file(&owner_, &list_);
    file.fileName = Path("C.BLB");
    file.blockSize = 64;
    file.OpenFile();
    auto load = [&](int i) {
      TBlobBuffer buffer(&file, 1);
      buffer.FirstBlock = heads[static_cast<size_t>(i)];
      buffer.SequenceNumber = kOwner + i;
      buffer.Load();
      return std::string(reinterpret_cast<char*>(buffer.GetData()), static_cast<size_t>(buffer.Size()));
    };
    ASSERT_EQ(load(0), texts[0]);
    // The third memo's second and third blocks lie in the run.
    const int32_t second = heads[2] + 1;
    ASSERT_NE(file.ReadAheadImage(second), nullptr);
    ASSERT_NE(file.ReadAheadImage(second + 1), nullptr);
    auto patch = [&](int32_t number, uint8_t byte) {
      TBlock* block = nullptr;
      file.GetBlock(nullptr, number, block, 1, false);
      if (byte != 0) block->WriteData(0, 1, &byte);
      file.ReleaseBlock(block);
    };
    if (change == TChange::kCachedClean) {
      patch(second, 0);
    } else if (change != TChange::kNone) {
      patch(second, 'Z');
      texts[2][46] = 'Z';
    }
    if (change == TChange::kWritten) file.FlushBlocks();
    file.reads = 0;
    for (int i = 1; i < 4; ++i) EXPECT_EQ(load(i), texts[static_cast<size_t>(i)]) << i;
    // The run serves them without a read, unless a write let it go.
    if (change != TChange::kWritten) {
      EXPECT_EQ(file.reads, 0);
    }
  }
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

  // A chain taken emptied, never loaded, is checked as the save walks it:
  // a head of another BLOB (a stale image) or a block of another BLOB in
  // the chain stops the save before it writes.
  struct TCase {
    const char* what;
    std::function<void()> damage;
    int32_t owner;
    TErrorCode code;
  } cases[] = {
      {"stale record image", [] {}, kOwner + 1, VTDB_KEYORRECDELETED},
      {"block of another BLOB", [&] { Patch(2, [this](TBlock& b) { b.SetNext(other_); }); }, kOwner, VTDB_MEMOCORRUPT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.damage();
    file().FlushBlocks();
    auto emptied = Buffer(c.owner);
    emptied->TakeEmptied();
    emptied->SetSize(200);
    const std::vector<uint8_t> before = testing::FileBytes(Path("T.BLB"));
    EXPECT_EQ(CodeOf([&] { emptied->Save(); }), c.code);
    file().FlushBlocks();
    EXPECT_EQ(testing::FileBytes(Path("T.BLB")), before);
  }
}

}  // namespace
}  // namespace vt::tables
