#include "tables/storage/blob_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tables/errors/engine_error.h"
#include "tables/errors/engine_error_test_support.h"
#include "tables/files/file_list.h"
#include "tables/files/write_capture.h"
#include "tables/storage/storage_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_paths.h"

namespace vt::tables {
namespace {

using testing::ChainUse;
using testing::FileBytes;
using testing::StoreBlob;
using testing::TCountingBlobFile;
using testing::TCursorDouble;
using testing::TOwnerDouble;

using testing::CodeOf;

// Rewrites block `number`'s next pointer.
void Link(TBlobFile& file, int32_t number, int32_t next) {
  TBlock* block = nullptr;
  file.GetBlock(nullptr, number, block, 1, false);
  block->SetNext(next);
  file.ReleaseBlock(block);
}

class BlobFileTest : public vt::testing::TempFolderTest {
 protected:
  std::unique_ptr<TBlobFile> NewFile(uint16_t blockSize = 512) {
    auto file = std::make_unique<TBlobFile>(&owner, &list);
    file->fileName = Path("T.BLB");
    file->blockSize = blockSize;
    file->CreateFile();
    return file;
  }

  void Flush(TBlobFile& file) {
    file.FlushBlocks();
    file.WriteHeader(false);
  }

  // A file of 64-byte blocks holding `count` memos of two blocks each, in
  // stored order: memo m is 60 bytes of one letter, its head block 2m - 1.
  void StoreTwoBlockMemos(int32_t count) {
    auto file = NewFile(64);
    for (int32_t memo = 1; memo <= count; ++memo)
      StoreBlob(*file, std::string(60, static_cast<char>('a' + memo % 26)), memo);
    Flush(*file);
  }

  std::unique_ptr<TBlobFile> Reopen(std::unique_ptr<TBlobFile> file) {
    Flush(*file);
    uint16_t blockSize = file->blockSize;
    file.reset();
    auto again = std::make_unique<TBlobFile>(&owner, &list);
    again->fileName = Path("T.BLB");
    again->blockSize = blockSize;
    again->OpenFile();
    return again;
  }

  // The free chain's block numbers; stops at a repeat.
  std::vector<int32_t> FreeChain(TBlobFile& file) {
    std::vector<int32_t> chain;
    std::set<int32_t> seen;
    for (int32_t number = file.GetFirstFree(); number != 0 && seen.insert(number).second;) {
      chain.push_back(number);
      TBlock* block = nullptr;
      file.GetBlock(nullptr, number, block, 1, false);
      number = block->Next;
      file.ReleaseBlock(block);
    }
    return chain;
  }

  TOwnerDouble owner;
  TFileList list;
};

TEST_F(BlobFileTest, NewFileMatchesTheHandDrawnBytes) {
  auto file = NewFile();
  Flush(*file);
  std::vector<uint8_t> expected = testing::ReadHexDump(vt::testing::SourcePath("testdata/tables/storage/new.BLB.hex"));
  ASSERT_EQ(expected.size(), 512u);
  EXPECT_EQ(FileBytes(file->fileName), expected);
  file = Reopen(std::move(file));
  file->CheckHeader();
  EXPECT_EQ(file->GetBlockCount(), 0);
  EXPECT_EQ(file->ReadAheadMaximum(), 32);
}

TEST_F(BlobFileTest, FreedBlocksAreReusedLastFreedFirst) {
  auto file = NewFile();
  int32_t first = StoreBlob(*file, std::string(1000, 'a'), 7);
  int32_t other = StoreBlob(*file, "b", 8);
  ASSERT_EQ(first, 1);
  ASSERT_EQ(other, 4);
  file = Reopen(std::move(file));
  EXPECT_EQ(ChainUse(*file, first), (std::vector<int>{494, 494, 12}));
  EXPECT_TRUE(file->FreeChain(nullptr, first, false, 1, 7));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(FreeChain(*file), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(StoreBlob(*file, "c", 9), 3);
  EXPECT_EQ(StoreBlob(*file, std::string(600, 'd'), 10), 2);
  EXPECT_EQ(FreeChain(*file), std::vector<int32_t>{});
  EXPECT_EQ(StoreBlob(*file, "e", 11), 5);  // the chain is empty: a new block
  file = Reopen(std::move(file));
  EXPECT_EQ(FileBytes(Path("T.BLB")).size(), 512u + 5 * 512);
  // A foreign owner is refused unless repairing.
  int32_t chain = 2;
  EXPECT_EQ(CodeOf([&] { file->FreeChain(nullptr, chain, false, 1, 99); }), VTDB_MEMOCORRUPT);
  EXPECT_TRUE(file->FreeChain(nullptr, chain, true, 1, 99));
}

TEST_F(BlobFileTest, DamagedChainsAreReportedAndNeverLoop) {
  struct TCase {
    const char* name;
    std::function<void(TBlobFile&)> damage;
    std::string line;
  };
  // One BLOB of three full blocks (1, 2, 3) that claims ten blocks' length.
  const TCase cases[] = {
      {"self-loop", [](TBlobFile& f) { Link(f, 2, 2); },
       "Recursive intra-block pointer in BLOB file for physical record # 4"},
      {"three-block cycle", [](TBlobFile& f) { Link(f, 3, 1); },
       "Recursive intra-block pointer in BLOB file for physical record # 4"},
      {"out-of-range pointer", [](TBlobFile& f) { Link(f, 2, 99); },
       "Invalid intra-block pointer in BLOB file for physical record # 4"},
  };
  for (const TCase& c : cases) {
    auto file = NewFile();
    const int capacity = static_cast<int>(file->GetDataCapacity());
    int32_t first = StoreBlob(*file, std::string(3 * capacity, 'x'), 5);
    TBlock* head = nullptr;
    file->GetBlock(nullptr, first, head, 1, false);
    head->SetTotalLength(10 * capacity);
    file->ReleaseBlock(head);
    c.damage(*file);
    file = Reopen(std::move(file));

    // Freeing checks the whole chain first: nothing is freed.
    int32_t chain = first;
    EXPECT_EQ(CodeOf([&] { file->FreeChain(nullptr, chain, false, 4, 5); }), VTDB_MEMOCORRUPT) << c.name;
    EXPECT_EQ(file->GetFirstFree(), 0) << c.name;

    TCursorDouble verify;
    EXPECT_FALSE(file->VerifyChain(&verify, true, false, 4, 5, chain)) << c.name;
    EXPECT_EQ(verify.log.at(0), c.line) << c.name;
    EXPECT_EQ(verify.log.size(), 2u) << c.name;  // then the size mismatch
    EXPECT_EQ(verify.log.at(1), "BLOB size mismatch in BLOB file for physical record # 4") << c.name;

    TCursorDouble repair;
    EXPECT_FALSE(file->VerifyChain(&repair, false, false, 4, 5, chain)) << c.name;
    EXPECT_EQ(repair.log.at(0), c.line + ", error fixed") << c.name;
    TCursorDouble again;
    EXPECT_TRUE(file->VerifyChain(&again, true, false, 4, 5, chain)) << c.name;
    EXPECT_TRUE(again.log.empty()) << c.name;
    EXPECT_TRUE(file->FreeChain(nullptr, chain, false, 4, 5)) << c.name;
    std::vector<int32_t> free = FreeChain(*file);
    EXPECT_EQ(std::set<int32_t>(free.begin(), free.end()).size(), free.size()) << c.name;
    EXPECT_FALSE(free.empty()) << c.name;
    file.reset();
    unlink(Path("T.BLB").c_str());
  }
}

TEST_F(BlobFileTest, HeaderRepairCutsAPartialBlock) {
  auto file = NewFile();
  StoreBlob(*file, std::string(800, 'x'), 1);
  file = Reopen(std::move(file));
  file->CloseFile();
  ASSERT_EQ(truncate(Path("T.BLB").c_str(), 512 + 512 * 5 / 2), 0);
  file->OpenFile();
  TCursorDouble verify;
  EXPECT_FALSE(file->VerifyHeader(&verify, true));
  EXPECT_EQ(verify.log, std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries"});
  TCursorDouble repair;
  EXPECT_FALSE(file->VerifyHeader(&repair, false));
  EXPECT_EQ(repair.log, std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries, error fixed"});
  EXPECT_EQ(file->GetFileSize(), 512 + 2 * 512);

  // A free pointer outside the blocks: reported at the check, mended by repair,
  // and never followed by an allocation.
  file->SetFirstFree(9);
  EXPECT_EQ(CodeOf([&] { file->CheckHeader(); }), VTDB_HEADERCORRUPT);
  EXPECT_EQ(CodeOf([&] { file->AllocateBlock(nullptr); }), VTDB_MEMOCORRUPT);
  EXPECT_EQ(file->GetBlockCount(), 2);
  TCursorDouble mend;
  EXPECT_FALSE(file->VerifyHeader(&mend, false));
  EXPECT_EQ(mend.log, std::vector<std::string>{"Invalid free BLOB block pointer in header, error fixed"});
  EXPECT_EQ(file->GetFirstFree(), 0);
}

TEST_F(BlobFileTest, ReadAheadAndWriteBehindCoalesce) {
  {
    auto file = NewFile(1024);
    StoreBlob(*file, std::string(40 * 1006, 'q'), 3);
    Flush(*file);
  }
  TCountingBlobFile file(&owner, &list);
  file.fileName = Path("T.BLB");
  file.blockSize = 1024;
  file.OpenFile();
  file.reads = 0;
  EXPECT_EQ(file.ReadAheadMaximum(), 16);
  std::vector<int> used = ChainUse(file, 1);  // no read-ahead: one read each
  EXPECT_EQ(used.size(), 40u);
  EXPECT_EQ(file.reads, 40);
  file.DropCache();
  file.reads = 0;
  int32_t first = 1;
  EXPECT_TRUE(file.VerifyChain(nullptr, true, false, 1, 3, first));
  EXPECT_EQ(file.reads, 1 + 3);  // the head, then 39 blocks 16 at a time
  file.writes = 0;
  for (int32_t n = 5; n <= 9; ++n) {
    TBlock* block = nullptr;
    file.GetBlock(nullptr, n, block, 1, false);
    block->SetOwner(4);
    file.ReleaseBlock(block);
  }
  EXPECT_TRUE(file.FlushBlocks());
  EXPECT_EQ(file.writes, 1);
}

// A cursor stepping through scattered records brings their memos' first
// blocks along under one change check: heads close together share a read,
// heads at hand and numbers outside the file are left out, a changed table
// reads nothing, and the blocks held beside the cache take the room of half
// the cache at most.
TEST_F(BlobFileTest, ChainHeadsComeInFewReadsUnderOneChangeCheck) {
  constexpr int32_t kMemos = 300;  // two 64-byte blocks each: heads 1, 3, 5 ...
  StoreTwoBlockMemos(kMemos);
  TCountingBlobFile file(&owner, &list);
  file.fileName = Path("T.BLB");
  file.blockSize = 64;
  file.OpenFile();
  file.reads = 0;
  TCursorDouble cursor;
  cursor.changed = true;
  EXPECT_FALSE(file.PrefetchChainHeads(&cursor, {3, 151}));
  EXPECT_EQ(file.reads, 0);
  EXPECT_EQ(file.CachedCount(), 0u);

  cursor.changed = false;
  cursor.changeChecks = 0;
  ASSERT_TRUE(file.PrefetchChainHeads(&cursor, {451, 3, 0, -2, 2 * kMemos + 1, 401}));
  EXPECT_EQ(cursor.changeChecks, 1);
  EXPECT_EQ(file.reads, 3);    // a few blocks from each head
  EXPECT_EQ(file.batches, 1);  // given to the file together
  for (int32_t head : {3, 5, 401, 451}) {
    EXPECT_EQ(ChainUse(file, head), (std::vector<int>{46, 14})) << head;
  }
  EXPECT_EQ(file.reads, 3);
  // Heads that follow one another (151, 153) are read far ahead in one
  // read; a cached one (5) is left out.
  ASSERT_TRUE(file.PrefetchChainHeads(&cursor, {153, 5, 151}));
  EXPECT_EQ(cursor.changeChecks, 2);
  EXPECT_EQ(file.reads, 4);
  for (int32_t head : {151, 153, 301, 399}) {
    EXPECT_EQ(ChainUse(file, head), (std::vector<int>{46, 14})) << head;
  }
  EXPECT_EQ(file.reads, 4);

  // Nothing left to read: no change check either.
  ASSERT_TRUE(file.PrefetchChainHeads(&cursor, {3, 151, 401}));
  EXPECT_EQ(cursor.changeChecks, 2);

  // A chain right after cached blocks is read far ahead, as the next memos
  // of a scan in written order follow it.
  file.reads = 0;
  TBlock* block = nullptr;
  ASSERT_TRUE(file.GetChainHead(&cursor, 409, block));
  file.ReleaseBlock(block);
  EXPECT_EQ(file.reads, 1);
  EXPECT_EQ(ChainUse(file, 2 * kMemos - 1), (std::vector<int>{46, 14}));
  EXPECT_EQ(file.reads, 1);

  // Heads all over the file take the room of half the cache at most; the
  // ones read then are held and read no more.
  file.DropCache();
  EXPECT_EQ(file.HeldHeadBlocks(), 0);
  std::vector<int32_t> heads;
  for (int32_t head = 1; head < 2 * kMemos; head += 10) heads.push_back(head);
  ASSERT_TRUE(file.PrefetchChainHeads(&cursor, heads));
  EXPECT_EQ(file.HeldHeadBlocks(), static_cast<int32_t>(file.CacheCapacity() / 2));
  file.reads = 0;
  EXPECT_EQ(ChainUse(file, 1), (std::vector<int>{46, 14}));
  EXPECT_EQ(file.reads, 0);
}

// A reader that knows how little it will read next (the last rows of a
// range) bounds the read-ahead runs of memos in stored order: each run
// holds no more blocks than it asked, so the memos take several runs; with
// the bound taken off one run holds them all again.
TEST_F(BlobFileTest, ABoundedReadAheadHoldsNoMoreThanTheReaderAsked) {
  constexpr int32_t kMemos = 100;  // two 64-byte blocks each: heads 1, 3, 5 ...
  StoreTwoBlockMemos(kMemos);
  TCountingBlobFile file(&owner, &list);
  file.fileName = Path("T.BLB");
  file.blockSize = 64;
  file.OpenFile();
  TCursorDouble cursor;
  auto readAll = [&] {
    file.DropCache();
    file.reads = 0;
    for (int32_t memo = 1; memo <= kMemos; ++memo) {
      TBlock* block = nullptr;
      ASSERT_TRUE(file.GetChainHead(&cursor, 2 * memo - 1, block));
      std::string text(reinterpret_cast<const char*>(block->Data.data()), block->Used);
      const int32_t next = block->Next;
      file.ReleaseBlock(block);
      ASSERT_TRUE(file.GetChainBlock(&cursor, next, block, 1));
      text.append(reinterpret_cast<const char*>(block->Data.data()), block->Used);
      file.ReleaseBlock(block);
      ASSERT_EQ(text, std::string(60, static_cast<char>('a' + memo % 26))) << memo;
    }
  };
  const int32_t bound = file.ReadAheadMaximum() + 8;
  file.SetReadAheadBound(bound);
  readAll();
  EXPECT_GE(file.reads, 2 * kMemos / bound);
  file.SetReadAheadBound(0);
  readAll();
  EXPECT_EQ(file.reads, 2);
}

// Memos read in the order they were stored come in read-ahead runs far
// longer than the cache (one read and one change check for many memos),
// from a chain that follows the last read or from heads close together;
// a block written since the run was read is never taken from the run.
TEST_F(BlobFileTest, MemosInStoredOrderComeInLongRunsThatNeverOutliveAWrite) {
  constexpr int32_t kMemos = 400;  // two 64-byte blocks each: heads 1, 3, 5 ...
  StoreTwoBlockMemos(kMemos);
  owner.settings.blobBufferMemory = 64 * 32;
  TCountingBlobFile file(&owner, &list);
  file.fileName = Path("T.BLB");
  file.blockSize = 64;
  file.OpenFile();
  ASSERT_EQ(file.CacheCapacity(), 32u);
  TCursorDouble cursor;
  auto readMemo = [&](int32_t head) {
    TBlock* block = nullptr;
    EXPECT_TRUE(file.GetChainHead(&cursor, head, block));
    if (block == nullptr) return std::string();
    std::string text(reinterpret_cast<const char*>(block->Data.data()), block->Used);
    const int32_t next = block->Next;
    file.ReleaseBlock(block);
    EXPECT_TRUE(file.GetBlock(&cursor, next, block, 1, true));
    text.append(reinterpret_cast<const char*>(block->Data.data()), block->Used);
    file.ReleaseBlock(block);
    return text;
  };
  // The first head of a scan is read alone; the next continues that read
  // and starts a run that holds every memo after it.
  file.reads = 0;
  for (int32_t memo = 1; memo <= kMemos; ++memo)
    ASSERT_EQ(readMemo(2 * memo - 1), std::string(60, static_cast<char>('a' + memo % 26))) << memo;
  EXPECT_EQ(file.reads, 2);
  EXPECT_EQ(cursor.changeChecks, 2);
  EXPECT_LE(file.CachedCount(), 32u);

  // Heads close together come in one run, the cache's limit aside.
  file.DropCache();
  file.reads = 0;
  std::vector<int32_t> heads;
  for (int32_t memo = 101; memo <= 300; ++memo) heads.push_back(2 * memo - 1);
  ASSERT_TRUE(file.PrefetchChainHeads(&cursor, heads));
  EXPECT_EQ(file.reads, 1);
  for (int32_t head : heads) ASSERT_EQ(ChainUse(file, head), (std::vector<int>{46, 14})) << head;
  EXPECT_EQ(file.reads, 1);

  // Block 301 (memo 151) rewritten and written: once the cache has let it
  // go it is read again, not taken from the run read before the write.
  TBlock* block = nullptr;
  ASSERT_TRUE(file.GetBlock(&cursor, 301, block, 1, false));
  block->Data[0] = '#';
  block->MarkDirty();
  file.ReleaseBlock(block);
  ASSERT_TRUE(file.FlushBlocks());
  for (int32_t number = 500; number < 540; ++number) {
    ASSERT_TRUE(file.GetBlock(&cursor, number, block, 1, false));
    file.ReleaseBlock(block);
  }
  EXPECT_EQ(readMemo(301)[0], '#');
}

// Memos written under the write lock keep their blocks cached until they
// are written; once written those blocks are re-used, so the cache holds
// about one memo's blocks however many memos pass through it, written
// directly or through a journal that marks them clean.
TEST_F(BlobFileTest, TheCacheHoldsAboutOneMemoAfterManyWrittenUnderTheLock) {
  const size_t limit = owner.settings.blobBufferMemory / 512;
  for (const size_t blocks : {size_t{40}, size_t{100}})
    for (const bool journalled : {false, true}) {
      SCOPED_TRACE(journalled ? "marked clean after a journal" : "written directly");
      SCOPED_TRACE(std::to_string(blocks) + " blocks a memo");
      auto file = NewFile();
      const std::string memo(blocks * file->GetDataCapacity(), 'm');
      for (int32_t row = 1; row <= 60; ++row) {
        owner.writeLocked = true;
        StoreBlob(*file, memo, row);
        owner.writeLocked = false;
        if (journalled) {
          TWriteCapture capture;
          file->capture = &capture;
          file->FlushBlocks();
          file->capture = nullptr;
          file->MarkFlushed();
        } else {
          file->FlushBlocks();
        }
        file->ShrinkCache();
        EXPECT_LE(file->CachedCount(), blocks + limit) << "after memo " << row;
      }
      EXPECT_EQ(file->CacheCapacity(), limit);
    }
}

// A memo longer than the cache makes it write blocks early; blocks changed
// again after that, and the ones never written, all reach the file with
// the next flush.
TEST_F(BlobFileTest, BlocksChangedAgainAfterAnEarlyWriteReachTheFile) {
  owner.settings.blobBufferMemory = 8 * 512;
  auto file = NewFile();
  const int32_t first = StoreBlob(*file, std::string(20 * file->GetDataCapacity(), 'm'), 7);
  ASSERT_EQ(first, 1);
  const std::vector<int32_t> changed{1, 2, 12, 20};
  for (int32_t number : changed) {
    TBlock* block = nullptr;
    ASSERT_TRUE(file->GetBlock(nullptr, number, block, 1, false));
    block->WriteData(0, 1, reinterpret_cast<const uint8_t*>("#"));
    file->ReleaseBlock(block);
  }
  file = Reopen(std::move(file));
  EXPECT_EQ(ChainUse(*file, first).size(), 20u);
  for (int32_t number = 1; number <= 20; ++number) {
    TBlock* block = nullptr;
    ASSERT_TRUE(file->GetBlock(nullptr, number, block, 1, false));
    const bool marked = std::find(changed.begin(), changed.end(), number) != changed.end();
    EXPECT_EQ(block->Data[0], marked ? '#' : 'm') << number;
    EXPECT_EQ(block->Data[1], 'm') << number;
    file->ReleaseBlock(block);
  }
}

TEST_F(BlobFileTest, EncryptedBlocksAreScrambledAndReadBack) {
  auto file = NewFile();
  file->encrypted = true;
  const std::string text = "a memo that must not be readable on disk";
  int32_t first = StoreBlob(*file, text, 6);
  Flush(*file);
  file.reset();
  std::vector<uint8_t> bytes = FileBytes(Path("T.BLB"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("memo"), std::string::npos);
  TBlobFile again(&owner, &list);
  again.fileName = Path("T.BLB");
  again.encrypted = true;
  again.OpenFile();
  again.CheckHeader();
  TBlock* block = nullptr;
  ASSERT_TRUE(again.GetBlock(nullptr, first, block, 1, false));
  EXPECT_EQ(block->Owner, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block->Data.data()), block->Used), text);
  again.ReleaseBlock(block);
  again.Empty();
  EXPECT_EQ(again.GetFileSize(), 512);
  EXPECT_EQ(again.GetBlockCount(), 0);
}

TEST_F(BlobFileTest, ReadersExcludeWritersOnly) {
  owner.settings.fileLockRule = {2, 0};
  auto file = NewFile();
  Flush(*file);
  file->CloseFile();
  file->OpenFile();
  TBlobFile other(&owner, &list);
  other.fileName = Path("T.BLB");
  other.OpenFile();
  uint16_t a = 0;
  uint16_t b = 0;
  EXPECT_TRUE(file->ReadLock(a));
  EXPECT_TRUE(other.ReadLock(b));
  EXPECT_FALSE(other.WriteLock());
  EXPECT_TRUE(file->ReadUnlock(a));
  EXPECT_TRUE(other.ReadUnlock(b));
  EXPECT_TRUE(file->WriteLock());
  EXPECT_FALSE(other.ReadLock(b));
  EXPECT_TRUE(file->WriteUnlock());
}

}  // namespace
}  // namespace vt::tables
