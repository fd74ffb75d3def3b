// The handler of a table's BLOB file: its header, a cache of blocks with
// read-ahead and write-behind, the allocation and release of blocks and of
// whole chains, the chain and header checks of repair, and the file's two
// byte-range locks.
//
// File:  0..511   header
//        512..    blocks 1, 2, 3 ... of B bytes; block n at 512 + (n - 1) x B
//                 (the block image: tables/storage/blob_block.h)
// Header (512 bytes, little-endian), the one place that reads and writes it:
//   0   int32   change counter, raised on every header write
//   4   4       reserved, 0
//   8   uint8   format version, 5
//   9   int32   first free block, 0 = none
//   13  int32   next block number: block count + 1
//   17  uint8   header-changed flag as held when written; no meaning on read
//   18  494     reserved, 0
//
// One BLOB file per shared open table per process; its callers hold the
// table's locks and use it from one thread at a time. Failures raise engine
// errors with the table and directory names; a failed read leaves the cache
// as it was.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/files/file_handler.h"
#include "tables/storage/blob_block.h"
#include "tables/storage/buffer_cache.h"
#include "tables/storage/read_ahead.h"
#include "tables/storage/storage_owner.h"

namespace vt::tables {

inline constexpr std::string_view kBlobFileExtension = ".BLB";
inline constexpr size_t kBlobHeaderSize = 512;
inline constexpr int32_t kMaxBlobBlocks = 2000000000;

class TBlobFile : public TFileHandler {
 public:
  // Without an owner the file works with default settings.
  explicit TBlobFile(TStorageOwner* owner = nullptr, TFileList* list = nullptr);
  ~TBlobFile() override;

  // Set by the table from the data header before every open or create.
  uint16_t blockSize = 512;
  bool encrypted = false;

  // The table scrambler of an encrypted table's BLOB file, for code that
  // reads or writes it without an open BLOB file (the upgrade): the
  // 512-byte header, and a block image of `size` bytes (its 18-byte header
  // and its data are two runs).
  static void ScrambleHeader(uint8_t* bytes);
  static void UnscrambleHeader(uint8_t* bytes);
  static void ScrambleBlock(uint8_t* image, size_t size);
  static void UnscrambleBlock(uint8_t* image, size_t size);

  // Opens the file and reads the header; 12035 for another version, 8961
  // for a block size below 64. A failure leaves it closed.
  void OpenFile() override;
  // Drops the cache without writing and closes.
  void CloseFile() override;
  // A new file; the fresh header (version 5, no blocks, changed) reaches the
  // disk at the next flush.
  void CreateFile() override;

  // Block `number`, pinned. number = block count + 1 appends a block. False
  // (no block) when the cursor's change check finds the table changed. Raises
  // 8963 for block 0 or a block beyond the file, 9479 past the limits, 9217
  // for a short read.
  bool GetBlock(TStorageCursor* cursor, int32_t number, TBlock*& block, int32_t expectedCount, bool readAhead);
  // GetBlock (reading ahead) for the next block of a chain a reader loads:
  // a block right after the last read comes with a read-ahead run, as
  // GetChainHead reads for a chain that starts there, so that the memos
  // stored after the chain come without reads of their own.
  bool GetChainBlock(TStorageCursor* cursor, int32_t number, TBlock*& block, int32_t expectedCount);
  // GetBlock for the first block of a chain whose length is not known yet:
  // a few blocks after it come along (a read-ahead run of up to 128 KB of
  // blocks, kept beside the cache, when the chain starts where the last
  // read ended or right after a block at hand, as memos read in the order
  // they were written do). Blocks of the read-ahead run are taken into the
  // cache as they are asked for, without a read.
  bool GetChainHead(TStorageCursor* cursor, int32_t number, TBlock*& block);
  // Reads the first blocks of the chains starting at `heads` as
  // GetChainHead reads a chain it meets out of order (heads a few blocks
  // apart in one read) and holds them beside the cache, so that a cursor stepping through scattered
  // records takes the change check once for the memos of the run it will
  // visit, not at each memo. Heads at hand and numbers outside the file are
  // left out; when most heads lie close together (memos stored one after
  // another) they come in one read-ahead run, the others take the room of
  // half the cache at most. Blocks the file lacks are
  // not an error here (the chain's own read reports them). False, before
  // any read, when the cursor's change check finds the table changed.
  bool PrefetchChainHeads(TStorageCursor* cursor, const std::vector<int32_t>& heads);
  // Reads the run of up to `count` blocks (no more than a chain's
  // read-ahead) that ends at block `number`, beside the cache as
  // PrefetchChainHeads holds heads, for a chain that runs backwards through
  // the file: blocks taken from the free list come in the reverse order of
  // their release, so a memo written over a deleted one meets its blocks
  // one before another, and each would take a read of its own. A block at
  // hand, or a number outside the file, reads nothing. False, before any read, when the
  // cursor's change check finds the table changed.
  bool ReadRunEndingAt(TStorageCursor* cursor, int32_t number, int32_t count);
  void ReleaseBlock(TBlock* block);
  // Block `number` is cached or held read ahead: reading it costs no I/O.
  bool AtHand(int32_t number) const {
    return cache_.Find(number) != nullptr || ahead_.Holds(number) || heads_.Holds(number);
  }
  // The image of block `number` in the read-ahead run when the cache does
  // not hold the block (the cache's copy may be newer), else null. Valid
  // until the next call that reads, writes or drops anything.
  const uint8_t* ReadAheadImage(int32_t number) const {
    // A chain walk asks for every block: most are not cached.
    if (cache_.FindUnlikely(number) != nullptr) return nullptr;
    const uint8_t* image = ahead_.Find(number);
    return image != nullptr ? image : heads_.Find(number);
  }
  // The run of block images read ahead that holds block `number`, for a
  // chain walk that reads the blocks it meets there in place: the image of
  // the run's first block, `first` and `count` telling which blocks it
  // holds. Only while no cached block changed since it was last written
  // (a clean cached block is what the run holds), else null, as for a
  // block held nowhere ahead. Valid as ReadAheadImage's answer.
  const uint8_t* ReadAheadRun(int32_t number, int32_t& first, int32_t& count) const {
    if (!changedBlocks_.empty()) return nullptr;
    const uint8_t* run = ahead_.FindRun(number, first, count);
    return run != nullptr ? run : heads_.FindRun(number, first, count);
  }
  // The first free block (popped off the chain) or a new block at the end,
  // pinned, zeroed and clean. A free-chain head outside 1..count raises 8963
  // and nothing changes. Null when the table changed.
  TBlock* AllocateBlock(TStorageCursor* cursor);
  // Pushes the block onto the free chain.
  void FreeBlock(TBlock* block);
  // What a chain release changed in one block: its link and owner before.
  struct TReleasedBlock {
    int32_t number = 0;
    int32_t next = 0;
    int32_t owner = 0;
  };
  // While set, FreeChain notes here each block of the chain it walks before
  // it changes the block, so that the release can be undone.
  std::vector<TReleasedBlock>* releaseLog = nullptr;
  // Releases the whole chain from `first` (owned by `owner`) and sets first
  // to 0. The chain is checked whole before any block is freed: a number
  // outside 1..count, a block met twice, or (unless `repair`, which re-marks
  // them) an owner mismatch raises 8963 and frees nothing.
  bool FreeChain(TStorageCursor* cursor, int32_t& first, bool repair, int32_t recordNumber, int32_t owner);
  // The same from a block the caller holds pinned; the caller's pin is
  // released in every case.
  bool FreeChainAfter(TStorageCursor* cursor, TBlock* block, bool repair, int32_t owner, int32_t expectedCount);
  // Checks one BLOB's chain for repair and verification, logging each
  // finding and (unless `checkOnly`) mending it; the walk ends at the first
  // pointer finding and never visits a block twice. True when sound.
  bool VerifyChain(TStorageCursor* cursor, bool checkOnly, bool repairOwner, int32_t recordNumber, int32_t owner,
                   int32_t& first);

  // Writes dirty unpinned blocks, consecutive ones in one write; true when
  // anything was written.
  bool FlushBlocks();
  // Called by a block on its first change since it was last clean.
  void NoteDirtyBlock(const TBlock& block);
  // After the writes of FlushBlocks and WriteHeader were captured and have
  // reached the file: the blocks and the header they wrote count as clean.
  void MarkFlushed();
  bool WriteHeader(bool force);
  void MarkHeaderChanged();
  void ReadHeader();
  // Remote sessions: the header image from the server's reply; a wrong size
  // raises VTDB_HEADERCORRUPT and keeps the header held before.
  void ReceiveHeader(const TReplyParamReader& next);
  // The stored change counter against the held one, without a system call.
  TStoredCount StoredCount();
  // Reads the stored header; when its change counter differs, takes it over.
  bool HeaderChanged();
  void DropCache();
  void TrimCache();
  // Trims the cache when a write under a lock grew it past its limit (a
  // long memo's blocks all stay cached until they are written).
  void ShrinkCache();
  // Cuts the file to its header and resets it.
  void Empty();
  void CheckVersion() const;
  // 12035 for another version, 8961 for an invalid free pointer.
  void CheckHeader();
  bool VerifyHeader(TStorageCursor* cursor, bool checkOnly);

  bool WriteLock();
  bool WriteUnlock();
  bool ReadLock(uint16_t& slot);
  bool ReadUnlock(uint16_t slot);

  int32_t GetBlockCount() const { return nextBlock_ - 1; }
  size_t GetDataCapacity() const { return blockSize > kBlockHeaderSize ? blockSize - kBlockHeaderSize : 0; }
  int32_t GetChangeCounter() const { return changeCounter_; }
  int32_t GetFirstFree() const { return firstFree_; }
  int32_t NextAllocation() const { return firstFree_ != 0 ? firstFree_ : nextBlock_; }
  void SetFirstFree(int32_t number);
  size_t CachedCount() const { return cache_.Count(); }
  // Blocks of chain heads held beside the cache.
  int32_t HeldHeadBlocks() const { return heads_.Units(); }
  size_t CacheCapacity() const { return cache_.Capacity(); }
  int32_t ReadAheadMaximum() const { return readAheadMax_; }
  // The blocks a read-ahead run may hold at most while a reader knows how
  // little it will read next (a range's last rows): 0 for no bound. Never
  // below a chain's own read-ahead.
  void SetReadAheadBound(int32_t blocks) { readAheadBound_ = std::max(blocks, 0); }

  [[noreturn]] void RaiseError(TErrorCode code) const;

 private:
  // Every write, captured or not, first drops the read-ahead run.
  void WillWrite() override;
  TStorageOwner& Owner() const { return *owner_; }
  // The cached blocks the settings allow (count and memory).
  size_t CacheLimit() const;
  void ResetHeader();
  void ApplyLimits();
  int64_t BlockOffset(int32_t number) const;
  std::unique_ptr<TBlock> ObtainEntry(int32_t number);
  // Drops the noted blocks that are clean or no longer cached.
  void SweepDirtyBlocks();
  // Reads k blocks from `number` on; fewer than `required` is an error
  // unless the missing ones may live only in the cache.
  void ReadBlocks(int32_t number, int32_t k, int32_t required);
  bool GetBlockRun(TStorageCursor* cursor, int32_t number, TBlock*& block, int32_t count, int32_t required);
  int32_t ReadAheadBlocks() const {
    const int32_t run = ahead_.UnitsFor(kReadAheadRunBytes);
    return std::max(readAheadMax_, readAheadBound_ > 0 ? std::min(run, readAheadBound_) : run);
  }
  // Blocks from `number` on into the read-ahead run.
  void FillReadAhead(int32_t number, int32_t count);
  // Reads `count` block images from `number` on into `bytes` (unscrambled);
  // answers how many whole blocks arrived.
  int32_t ReadImages(int32_t number, int32_t count, uint8_t* bytes);
  void UnscrambleImages(uint8_t* bytes, int32_t count) const;
  // The runs of chain heads PrefetchChainHeads chose (each a piece without
  // a buffer yet), read in one batch and held beside the cache within
  // `budget` blocks.
  void ReadHeadPieces(std::vector<TReadPiece>& pieces, int32_t budget);
  // Block `number` from the read-ahead run or the chain heads read beside
  // the cache into the cache, pinned; false when neither holds it.
  bool TakeFromReadAhead(int32_t number, TBlock*& block);
  // Blocks of a chain being freed that its walk keeps pinned, so that
  // freeing them needs no second look-up.
  static constexpr size_t kHeldBlocks = 64;
  std::vector<int32_t> WalkChain(TStorageCursor* cursor, TBlock* block, bool repair, int32_t owner,
                                 int32_t expectedCount, bool& changed, std::vector<TBlock*>& held);

  std::unique_ptr<TStorageOwner> ownOwner_;
  TStorageOwner* owner_;
  int32_t changeCounter_ = 0;
  uint8_t version_ = 0;
  int32_t firstFree_ = 0;
  int32_t nextBlock_ = 1;
  bool headerChanged_ = false;
  int32_t readAheadMax_ = 1;
  int32_t readAheadBound_ = 0;
  // Blocks GetChainHead reads, and the block after the last read: a chain
  // starting there reads the most ahead.
  int32_t firstReadBlocks_ = 1;
  int32_t sequentialNext_ = 0;
  TBufferCache<TBlock> cache_;
  TBlockStack stack_;
  static constexpr size_t kReadAheadRunBytes = 131072;
  TReadAhead ahead_;
  std::vector<int32_t> headScratch_;
  std::vector<TReadPiece> headPieces_;
  // Runs read from the heads PrefetchChainHeads is given: half the cache's
  // blocks at most.
  TReadWindows heads_;
  // Blocks written to a capture since the last MarkFlushed.
  std::vector<int32_t> capturedBlocks_;
  // Blocks changed since they were last clean, each at least once: the
  // flush writes these instead of looking at every cached block. Entries of
  // blocks cleaned or dropped since are swept out.
  static constexpr size_t kSweepMinimum = 1024;
  std::vector<int32_t> changedBlocks_;
  // Room for a flush's lists: what it writes, and what stays changed.
  std::vector<TBlock*> flushList_;
  std::vector<int32_t> spareNumbers_;
  size_t sweepAt_ = kSweepMinimum;
  int64_t windowOffset_ = 0;
  int64_t windowLength_ = 0;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> writeBuffer_;
};

}  // namespace vt::tables
