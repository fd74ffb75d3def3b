#include "tables/storage/blob_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/byte_order.h"
#include "tables/base/lock_map.h"
#include "tables/base/numbers.h"
#include "tables/errors/engine_error.h"
#include "tables/expr/field_keys.h"
#include "tables/storage/storage_io.h"

namespace vt::tables {
namespace {

constexpr size_t kChangeCounter = 0;
static_assert(kChangeCounter == 0, "the header view reads the counter as the file's first word");
constexpr size_t kVersion = 8;
constexpr size_t kFirstFree = 9;
constexpr size_t kNextBlock = 13;
constexpr size_t kHeaderChangedFlag = 17;
constexpr uint8_t kBlobVersion = 5;

// Keys of the table scrambler for the header and the block images.
constexpr uint8_t kBlobKey1 = 0x3E;
constexpr uint8_t kBlobKey2 = 0xA5;

constexpr size_t kCapacityStep = 32;
constexpr int64_t kMaxBlobFileBytes = 4000000000;
constexpr int32_t kReadAheadBytes = 16384;
// A short memo of small blocks is read in one go.
constexpr int32_t kFirstReadBytes = 512;

int32_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(platform::ReadLittleEndian32(p));
}

}  // namespace

TBlobFile::TBlobFile(TStorageOwner* owner, TFileList* list) : TFileHandler(list), owner_(owner), stack_(this) {
  if (owner_ == nullptr) {
    ownOwner_ = std::make_unique<TStandaloneOwner>();
    owner_ = ownOwner_.get();
  }
}

TBlobFile::~TBlobFile() {
  if (open) TBlobFile::CloseFile();
}

void TBlobFile::RaiseError(TErrorCode code) const {
  std::string table = owner_->TableName().empty() ? fileName : owner_->TableName();
  RaiseEngineError(code, {}, {}, owner_->DirectoryName(), table);
}

int64_t TBlobFile::BlockOffset(int32_t number) const {
  return static_cast<int64_t>(kBlobHeaderSize) + int64_t{number - 1} * blockSize;
}

size_t TBlobFile::CacheLimit() const {
  const TStorageSettings& settings = Owner().Settings();
  size_t limit = settings.blobBufferCount;
  if (blockSize != 0) limit = std::min<size_t>(settings.blobBufferMemory / blockSize, limit);
  return limit;
}

void TBlobFile::ApplyLimits() {
  cache_.SetCapacity(std::max<size_t>(CacheLimit(), 1));
  readAheadMax_ = blockSize == 0 ? 1 : std::max(1, kReadAheadBytes / blockSize);
  firstReadBlocks_ = blockSize == 0 ? 1 : std::max(1, kFirstReadBytes / blockSize);
  ahead_.SetUnitSize(blockSize);
  heads_.SetUnitSize(blockSize);
}

void TBlobFile::ResetHeader() {
  version_ = kBlobVersion;
  firstFree_ = 0;
  nextBlock_ = 1;
  headerChanged_ = true;
}

// ---------------------------------------------------------------------------
// Open, create, header

void TBlobFile::OpenFile() {
  if (open) return;
  TFileHandler::OpenFile();
  try {
    // A block must hold its own header and some data.
    if (blockSize < 64) RaiseError(VTDB_HEADERCORRUPT);
    ReadHeader();
    CheckVersion();
    ApplyLimits();
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TBlobFile::CloseFile() {
  DropCache();
  ahead_.Release();
  heads_.Drop();
  TFileHandler::CloseFile();
}

void TBlobFile::CreateFile() {
  DropCache();
  TFileHandler::CreateFile();
  changeCounter_ = 0;
  ResetHeader();
  ApplyLimits();
}

void TBlobFile::ScrambleHeader(uint8_t* bytes) {
  ScrambleBuffer(bytes, kBlobHeaderSize, kBlobKey1, kBlobKey2);
}

void TBlobFile::UnscrambleHeader(uint8_t* bytes) {
  UnscrambleBuffer(bytes, kBlobHeaderSize, kBlobKey1, kBlobKey2);
}

void TBlobFile::ScrambleBlock(uint8_t* image, size_t size) {
  ScrambleBuffer(image, kBlockHeaderSize, kBlobKey1, kBlobKey2);
  ScrambleBuffer(image + kBlockHeaderSize, size - kBlockHeaderSize, kBlobKey1, kBlobKey2);
}

void TBlobFile::UnscrambleBlock(uint8_t* image, size_t size) {
  UnscrambleBuffer(image, kBlockHeaderSize, kBlobKey1, kBlobKey2);
  UnscrambleBuffer(image + kBlockHeaderSize, size - kBlockHeaderSize, kBlobKey1, kBlobKey2);
}

void TBlobFile::ReadHeader() {
  uint8_t bytes[kBlobHeaderSize];
  {
    TFileSection section(*this);
    Seek(0, 0);
    ReadBuffer(bytes, kBlobHeaderSize, false);
  }
  if (encrypted) UnscrambleBuffer(bytes, kBlobHeaderSize, kBlobKey1, kBlobKey2);
  changeCounter_ = Int32At(bytes + kChangeCounter);
  version_ = bytes[kVersion];
  firstFree_ = Int32At(bytes + kFirstFree);
  nextBlock_ = Int32At(bytes + kNextBlock);
  headerChanged_ = false;
}

void TBlobFile::ReceiveHeader(const TReplyParamReader& next) {
  const std::string image = next();
  if (image.size() != kBlobHeaderSize) RaiseError(VTDB_HEADERCORRUPT);
  const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
  changeCounter_ = Int32At(bytes + kChangeCounter);
  version_ = bytes[kVersion];
  firstFree_ = Int32At(bytes + kFirstFree);
  nextBlock_ = Int32At(bytes + kNextBlock);
  headerChanged_ = false;
}

TStoredCount TBlobFile::StoredCount() {
  uint8_t lead[4];
  if (!PeekStoredLead(lead)) return TStoredCount::kUnseen;
  if (encrypted) UnscrambleBuffer(lead, 4, kBlobKey1, kBlobKey2);
  return Int32At(lead) == changeCounter_ ? TStoredCount::kSame : TStoredCount::kMoved;
}

bool TBlobFile::HeaderChanged() {
  if (StoredCount() == TStoredCount::kSame) return false;
  uint8_t bytes[kBlobHeaderSize];
  {
    TFileSection section(*this);
    Seek(0, 0);
    ReadBuffer(bytes, kBlobHeaderSize, false);
  }
  if (encrypted) UnscrambleBuffer(bytes, kBlobHeaderSize, kBlobKey1, kBlobKey2);
  if (Int32At(bytes + kChangeCounter) == changeCounter_) return false;
  changeCounter_ = Int32At(bytes + kChangeCounter);
  version_ = bytes[kVersion];
  firstFree_ = Int32At(bytes + kFirstFree);
  nextBlock_ = Int32At(bytes + kNextBlock);
  headerChanged_ = false;
  return true;
}

bool TBlobFile::WriteHeader(bool force) {
  if (!force && !headerChanged_) return false;
  changeCounter_ += 1;
  uint8_t bytes[kBlobHeaderSize] = {};
  platform::WriteLittleEndian32(bytes + kChangeCounter, static_cast<uint32_t>(changeCounter_));
  bytes[kVersion] = version_;
  platform::WriteLittleEndian32(bytes + kFirstFree, static_cast<uint32_t>(firstFree_));
  platform::WriteLittleEndian32(bytes + kNextBlock, static_cast<uint32_t>(nextBlock_));
  bytes[kHeaderChangedFlag] = headerChanged_ ? 1 : 0;
  if (encrypted) ScrambleBuffer(bytes, kBlobHeaderSize, kBlobKey1, kBlobKey2);
  {
    TFileSection section(*this);
    Seek(0, 0);
    WriteBuffer(bytes, kBlobHeaderSize);
  }
  Owner().MarkWritten();
  if (capture == nullptr) headerChanged_ = false;
  return true;
}

void TBlobFile::MarkHeaderChanged() {
  changeCounter_ += 1;
  headerChanged_ = true;
  Owner().MarkWritten();
}

void TBlobFile::SetFirstFree(int32_t number) {
  if (firstFree_ == number) return;
  firstFree_ = number;
  headerChanged_ = true;
}

void TBlobFile::Empty() {
  // Cached blocks would name blocks that no longer exist.
  DropCache();
  {
    TFileSection section(*this);
    Seek(0, kBlobHeaderSize);
    WriteBuffer(nullptr, 0);
  }
  if (Owner().Settings().forceBufferFlush) FlushBuffers();
  ResetHeader();
}

void TBlobFile::CheckVersion() const {
  if (version_ != kBlobVersion) RaiseError(VTDB_OLDVERSION);
}

void TBlobFile::CheckHeader() {
  CheckVersion();
  const int32_t count = GetBlockCount();
  const bool valid = firstFree_ == 0 || (count > 0 && firstFree_ >= 1 && firstFree_ <= count);
  if (!valid) RaiseError(VTDB_HEADERCORRUPT);
}

bool TBlobFile::VerifyHeader(TStorageCursor* cursor, bool checkOnly) {
  bool sound = true;
  auto finding = [&](const std::string& text) {
    sound = false;
    if (cursor != nullptr) cursor->ReportRepairLog(checkOnly ? text : text + ", error fixed");
  };
  int64_t length = GetFileSize();
  const int64_t size = blockSize;
  if (length > static_cast<int64_t>(kBlobHeaderSize) && (length - kBlobHeaderSize) % size != 0) {
    finding("BLOB blocks not aligned on even block size boundaries");
    if (!checkOnly) {
      length -= (length - kBlobHeaderSize) % size;
      {
        TFileSection section(*this);
        Seek(0, length);
        WriteBuffer(nullptr, 0);
      }
      if (Owner().Settings().forceBufferFlush) FlushBuffers();
    }
  }
  const int64_t blocks = length > static_cast<int64_t>(kBlobHeaderSize) ? (length - kBlobHeaderSize) / size : 0;
  if (nextBlock_ != blocks + 1) {
    finding("Physical BLOB block count not correct");
    if (!checkOnly) {
      nextBlock_ = static_cast<int32_t>(blocks + 1);
      // Cached blocks past the new end are gone with it.
      DropCache();
    }
  }
  const int32_t count = static_cast<int32_t>(checkOnly ? GetBlockCount() : blocks);
  if ((count <= 0 && firstFree_ != 0) || (count > 0 && (firstFree_ < 0 || firstFree_ > count))) {
    finding("Invalid free BLOB block pointer in header");
    if (!checkOnly) firstFree_ = 0;
  }
  if (!checkOnly) {
    version_ = kBlobVersion;
    headerChanged_ = true;
  }
  return sound;
}

// ---------------------------------------------------------------------------
// The cache

std::unique_ptr<TBlock> TBlobFile::ObtainEntry(int32_t number) {
  bool missing = false;
  // Blocks changed by a write under way (write lock) or by an open
  // transaction stay in the cache: written early, a rollback or a kill would
  // leave them over blocks that committed memos still own.
  const bool mayFlush = !Owner().WriteLocked() && !Owner().TransactionLocked();
  std::unique_ptr<TBlock> block = cache_.Reclaim(
      mayFlush, [this] { FlushBlocks(); }, kCapacityStep, missing);
  if (missing) RaiseError(VTDB_MEMOCORRUPT);
  if (!block) {
    block = stack_.Pop();
  } else if (block->Data.size() != GetDataCapacity()) {
    block->Resize();
  }
  block->File = this;
  block->Reset();
  block->ClearPins();
  block->BlockNumber = number;
  return block;
}

void TBlobFile::DropCache() {
  ahead_.Drop();
  heads_.Drop();
  capturedBlocks_.clear();
  changedBlocks_.clear();
  cache_.Clear([this](std::unique_ptr<TBlock>& block) { stack_.Push(block); });
}

void TBlobFile::TrimCache() {
  bool sound = cache_.TrimTo(
      CacheLimit(), [this] { FlushBlocks(); }, [this](std::unique_ptr<TBlock>& block) { stack_.Push(block); });
  if (!sound) RaiseError(VTDB_MEMOCORRUPT);
}

void TBlobFile::ShrinkCache() {
  if (cache_.Capacity() > std::max<size_t>(CacheLimit(), 1)) TrimCache();
}

// ---------------------------------------------------------------------------
// Blocks

bool TBlobFile::GetBlock(TStorageCursor* cursor, int32_t number, TBlock*& block, int32_t expectedCount,
                         bool readAhead) {
  int32_t count = 1;
  if (readAhead) count = std::max(1, std::min({readAheadMax_, expectedCount, nextBlock_ - number}));
  return GetBlockRun(cursor, number, block, count, count);
}

bool TBlobFile::GetChainBlock(TStorageCursor* cursor, int32_t number, TBlock*& block, int32_t expectedCount) {
  // A chain that goes on where the last read ended (a memo read in the
  // order the memos were stored) reads a read-ahead run: the memos read
  // next start right after it.
  if (number == sequentialNext_ && number > 0 && number < nextBlock_ && !AtHand(number)) {
    block = nullptr;
    if (cursor != nullptr && cursor->TableChanged()) return false;
    FillReadAhead(number, std::min(ReadAheadBlocks(), nextBlock_ - number));
  }
  return GetBlock(cursor, number, block, expectedCount, true);
}

bool TBlobFile::GetChainHead(TStorageCursor* cursor, int32_t number, TBlock*& block) {
  // Blocks past the head are read while the file has them: many when the
  // chain continues where the last read ended, or right after a cached
  // block (memos read in the order they were written, with a few rewritten
  // elsewhere read in between).
  const bool sequential = number == sequentialNext_ || (number > 1 && AtHand(number - 1));
  if (sequential && number > 0 && number < nextBlock_ && !AtHand(number)) {
    block = nullptr;
    if (cursor != nullptr && cursor->TableChanged()) return false;
    FillReadAhead(number, std::min(ReadAheadBlocks(), nextBlock_ - number));
  }
  const int32_t wanted = std::max(1, std::min(sequential ? readAheadMax_ : firstReadBlocks_, nextBlock_ - number));
  // A head met out of order may start a chain that runs backwards: a memo
  // rewritten in place takes its old blocks back from the free list in the
  // reverse order of their release. The blocks just before the head come
  // in the same read, so that such a chain needs no second one; they are
  // held beside the cache as ReadRunEndingAt holds a backward run, and
  // evict nothing from it.
  const int32_t before = sequential ? 0 : std::min(firstReadBlocks_ - 1, number - 1);
  if (before > 0 && number < nextBlock_ && !AtHand(number) && blockSize > kBlockHeaderSize) {
    block = nullptr;
    if (cursor != nullptr && cursor->TableChanged()) return false;
    const int32_t first = number - before;
    const int32_t count = before + wanted;
    const auto budget = static_cast<int32_t>(std::max<size_t>(1, cache_.Capacity() / 2));
    heads_.Hold(ReadImages(first, count, heads_.Prepare(first, count, std::max(budget, count))));
    sequentialNext_ = number + wanted;
  }
  return GetBlockRun(cursor, number, block, wanted, 1);
}

int32_t TBlobFile::ReadImages(int32_t number, int32_t count, uint8_t* bytes) {
  const size_t size = blockSize;
  int64_t got;
  {
    TFileSection section(*this);
    Seek(0, BlockOffset(number));
    got = ReadBuffer(bytes, static_cast<int64_t>(size) * count, true);
  }
  const auto whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / static_cast<int64_t>(size));
  if (encrypted) UnscrambleImages(bytes, whole);
  return whole;
}

void TBlobFile::UnscrambleImages(uint8_t* bytes, int32_t count) const {
  const size_t size = blockSize;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* image = bytes + static_cast<size_t>(i) * size;
    UnscrambleBuffer(image, kBlockHeaderSize, kBlobKey1, kBlobKey2);
    UnscrambleBuffer(image + kBlockHeaderSize, size - kBlockHeaderSize, kBlobKey1, kBlobKey2);
  }
}

void TBlobFile::FillReadAhead(int32_t number, int32_t count) {
  if (count < 1 || blockSize <= kBlockHeaderSize) return;
  const int32_t whole = ReadImages(number, count, ahead_.Prepare(number, count));
  ahead_.Hold(whole);
  sequentialNext_ = number + whole;
}

bool TBlobFile::TakeFromReadAhead(int32_t number, TBlock*& block) {
  if (!ahead_.Holds(number) && !heads_.Holds(number)) return false;
  std::unique_ptr<TBlock> entry = ObtainEntry(number);
  // Making room may have flushed, which drops the runs.
  const uint8_t* image = ahead_.Find(number);
  if (image == nullptr) image = heads_.Find(number);
  if (image == nullptr) {
    stack_.Push(entry);
    return false;
  }
  entry->Unpack(image);
  entry->Pin();
  block = entry.get();
  cache_.Insert(std::move(entry));
  return true;
}

void TBlobFile::WillWrite() {
  ahead_.Drop();
  heads_.Drop();
}

bool TBlobFile::GetBlockRun(TStorageCursor* cursor, int32_t number, TBlock*& block, int32_t count, int32_t required) {
  block = nullptr;
  if (number <= 0 || number > nextBlock_) RaiseError(VTDB_MEMOCORRUPT);
  if (number == nextBlock_) {
    if (nextBlock_ > kMaxBlobBlocks || BlockOffset(number) + blockSize > kMaxBlobFileBytes) {
      RaiseError(VTDB_TABLEFULL);
    }
    std::unique_ptr<TBlock> added = ObtainEntry(number);
    added->Pin();
    block = added.get();
    cache_.Insert(std::move(added));
    nextBlock_ += 1;
    headerChanged_ = true;
    return true;
  }
  if (TBlock* hit = cache_.Find(number)) {
    cache_.MoveToNewest(hit);
    hit->Pin();
    block = hit;
    return true;
  }
  if (TakeFromReadAhead(number, block)) return true;
  if (cursor != nullptr && cursor->TableChanged()) return false;
  ReadBlocks(number, count, required);
  TBlock* read = cache_.Find(number);
  if (read == nullptr) RaiseError(VTDB_MEMOCORRUPT);
  cache_.MoveToNewest(read);
  read->Pin();
  block = read;
  return true;
}

bool TBlobFile::PrefetchChainHeads(TStorageCursor* cursor, const std::vector<int32_t>& wanted) {
  // Sorted and thinned in a list whose memory stays from call to call.
  std::vector<int32_t>& heads = headScratch_;
  heads.assign(wanted.begin(), wanted.end());
  std::erase_if(heads, [&](int32_t n) { return n < 1 || n >= nextBlock_ || AtHand(n); });
  if (heads.empty()) return true;
  if (cursor != nullptr && cursor->TableChanged()) return false;
  std::sort(heads.begin(), heads.end());
  heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
  // Most heads within one read-ahead run of the first, no further apart
  // on average than a short memo's first read: memos stored one after
  // another, read as one run up to a chain's read-ahead past the last.
  const int32_t first = heads.front();
  const auto span = static_cast<int32_t>(
      std::min<int64_t>({ReadAheadBlocks(), nextBlock_ - first, int64_t{heads.back()} - first + readAheadMax_}));
  const auto nearEnd = std::lower_bound(heads.begin(), heads.end(), int64_t{first} + span);
  const auto near = nearEnd - heads.begin();
  if (near >= 2 && static_cast<size_t>(near) * 2 > heads.size() &&
      int64_t{*(nearEnd - 1)} - first <= int64_t{near} * firstReadBlocks_) {
    // A run that starts where the last read ended continues the reading of
    // memos in the order they were stored: it reads as far as a chain in
    // order would, or the next memo past the heads takes a read of its own
    // for the blocks right after them.
    const int32_t sequential = sequentialNext_;
    if (first == sequential) {
      FillReadAhead(first, std::min(ReadAheadBlocks(), nextBlock_ - first));
    } else {
      FillReadAhead(first, span);
      sequentialNext_ = sequential;
    }
    std::erase_if(heads, [&](int32_t n) { return ahead_.Holds(n); });
    if (heads.empty()) return true;
  }
  // The heads' own reads must not count as the sequential reading of one
  // chain after another.
  const int32_t sequentialNext = sequentialNext_;
  const auto budget = static_cast<int64_t>(std::max<size_t>(1, cache_.Capacity() / 2));
  // Each run of heads is one piece of a single batch of reads.
  std::vector<TReadPiece>& pieces = headPieces_;
  pieces.clear();
  int64_t blocks = 0;
  for (size_t i = 0; i < heads.size() && blocks < budget;) {
    const int32_t first = heads[i];
    const auto limit =
        static_cast<int32_t>(std::min<int64_t>({int64_t{first} + readAheadMax_, nextBlock_, first + budget - blocks}));
    int32_t end = std::min(first + firstReadBlocks_, limit);
    // Heads that the span reaches, or that lie a few blocks past it, come
    // in the same read; memos stored one after another (records read in the
    // order they were written) are read as far ahead as a chain in order.
    const size_t from = i;
    for (++i; i < heads.size() && heads[i] < limit && heads[i] <= end + firstReadBlocks_; ++i)
      end = std::min(heads[i] + firstReadBlocks_, limit);
    if (i - from > 1) end = limit;
    while (i < heads.size() && heads[i] < end) ++i;
    if (blockSize > kBlockHeaderSize) {
      TReadPiece& piece = pieces.emplace_back();
      piece.offset = BlockOffset(first);
      piece.count = size_t{blockSize} * static_cast<size_t>(end - first);
    }
    blocks += end - first;
  }
  ReadHeadPieces(pieces, static_cast<int32_t>(budget));
  sequentialNext_ = sequentialNext;
  return true;
}

void TBlobFile::ReadHeadPieces(std::vector<TReadPiece>& pieces, int32_t budget) {
  const size_t size = blockSize;
  auto firstOf = [&](const TReadPiece& piece) {
    return static_cast<int32_t>((piece.offset - static_cast<int64_t>(kBlobHeaderSize)) / static_cast<int64_t>(size)) +
           1;
  };
  if (pieces.size() == 1) {
    const int32_t first = firstOf(pieces.front());
    const auto count = static_cast<int32_t>(pieces.front().count / size);
    heads_.Hold(ReadImages(first, count, heads_.Prepare(first, count, budget)));
    return;
  }
  if (pieces.empty()) return;
  size_t total = 0;
  for (const TReadPiece& piece : pieces) total += piece.count;
  GrowIoBuffer(readBuffer_, total);
  size_t at = 0;
  for (TReadPiece& piece : pieces) {
    piece.buffer = readBuffer_.data() + at;
    at += piece.count;
  }
  ReadPieces(pieces);
  for (const TReadPiece& piece : pieces) {
    const int32_t first = firstOf(piece);
    const auto count = static_cast<int32_t>(piece.count / size);
    const auto whole =
        static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(piece.got, 0) / static_cast<int64_t>(size), count));
    auto* images = static_cast<uint8_t*>(piece.buffer);
    if (encrypted) UnscrambleImages(images, whole);
    uint8_t* room = heads_.Prepare(first, count, budget);
    std::memcpy(room, images, static_cast<size_t>(whole) * size);
    heads_.Hold(whole);
  }
}

bool TBlobFile::ReadRunEndingAt(TStorageCursor* cursor, int32_t number, int32_t count) {
  if (number < 1 || number >= nextBlock_ || blockSize <= kBlockHeaderSize || AtHand(number)) return true;
  if (cursor != nullptr && cursor->TableChanged()) return false;
  const auto budget = static_cast<int32_t>(std::max<size_t>(1, cache_.Capacity() / 2));
  const int32_t first = std::max(1, number - std::clamp(count, 1, std::min(readAheadMax_, budget)) + 1);
  const int32_t blocks = number - first + 1;
  heads_.Hold(ReadImages(first, blocks, heads_.Prepare(first, blocks, budget)));
  return true;
}

void TBlobFile::ReleaseBlock(TBlock* block) {
  if (block != nullptr) block->Unpin();
}

void TBlobFile::ReadBlocks(int32_t number, int32_t k, int32_t required) {
  const size_t size = blockSize;
  const size_t length = size * static_cast<size_t>(k);
  GrowIoBuffer(readBuffer_, length);
  struct TWindow {
    TBlobFile& file;
    ~TWindow() { file.windowOffset_ = file.windowLength_ = 0; }
  } window{*this};
  windowOffset_ = BlockOffset(number);
  windowLength_ = static_cast<int64_t>(length);
  sequentialNext_ = number + k;
  int64_t got;
  {
    TFileSection section(*this);
    Seek(0, windowOffset_);
    got = ReadBuffer(readBuffer_.data(), static_cast<int64_t>(length), true);
  }
  if (got < static_cast<int64_t>(size) * required) {
    // New blocks may still live only in the cache.
    bool accepted = (Owner().Exclusive() || Owner().WriteLocked() || Owner().TransactionLocked()) && Owner().Written();
    if (!accepted) RaiseError(VTDB_READERR);
  }
  const int32_t whole = static_cast<int32_t>(got / static_cast<int64_t>(size));
  for (int32_t i = whole - 1; i >= 0; --i) {
    uint8_t* image = &readBuffer_[static_cast<size_t>(i) * size];
    if (encrypted) {
      UnscrambleBuffer(image, kBlockHeaderSize, kBlobKey1, kBlobKey2);
      UnscrambleBuffer(image + kBlockHeaderSize, size - kBlockHeaderSize, kBlobKey1, kBlobKey2);
    }
    const int32_t current = number + i;
    if (TBlock* cached = cache_.Find(current)) {
      if (!cached->Dirty && cached->PinCount == 0) cached->Unpack(image);
      cache_.MoveToNewest(cached);
      continue;
    }
    std::unique_ptr<TBlock> entry = ObtainEntry(current);
    entry->Unpack(image);
    cache_.Insert(std::move(entry));
  }
}

bool TBlobFile::FlushBlocks() {
  if (capture == nullptr) cache_.BuffersCleaned();
  const size_t size = blockSize;
  // The blocks to write, in ascending order, and in `kept` what stays dirty
  // once the writes are done: blocks not written now, and captured blocks
  // until MarkFlushed (or the next flush, should the capture fail).
  // The lists' room serves every flush (a row written through flushes once
  // a row); it is taken out while in use.
  std::vector<TBlock*> blocks = std::move(flushList_);
  blocks.clear();
  std::vector<int32_t> kept = std::move(spareNumbers_);
  kept.clear();
  auto take = [&](TBlock& block) {
    const int64_t at = BlockOffset(block.BlockNumber);
    // Blocks being re-read stay dirty, so the stale read cannot overwrite them.
    const bool writable = block.PinCount == 0 &&
                          (at + static_cast<int64_t>(size) <= windowOffset_ || at >= windowOffset_ + windowLength_);
    if (!writable || capture != nullptr) kept.push_back(block.BlockNumber);
    return writable;
  };
  if (changedBlocks_.size() * 4 < cache_.Count()) {
    std::sort(changedBlocks_.begin(), changedBlocks_.end());
    changedBlocks_.erase(std::unique(changedBlocks_.begin(), changedBlocks_.end()), changedBlocks_.end());
    for (int32_t number : changedBlocks_) {
      TBlock* block = cache_.Find(number);
      if (block != nullptr && block->Dirty && take(*block)) blocks.push_back(block);
    }
  } else {
    // Most cached blocks are dirty (a transaction's): a walk over the cache
    // costs less than looking up each noted one.
    blocks = cache_.SortedWhere([&](TBlock& block) { return block.Dirty && take(block); });
  }
  const bool wrote = TBufferCache<TBlock>::WriteRuns(blocks, [&](const std::vector<TBlock*>& run) {
    GrowIoBuffer(writeBuffer_, run.size() * size);
    auto pack = [&](uint8_t* images) {
      for (size_t j = 0; j < run.size(); ++j) {
        uint8_t* image = images + j * size;
        run[j]->Pack(image);
        run[j]->Dirty = true;  // clean only once written
        if (encrypted) {
          ScrambleBuffer(image, kBlockHeaderSize, kBlobKey1, kBlobKey2);
          ScrambleBuffer(image + kBlockHeaderSize, size - kBlockHeaderSize, kBlobKey1, kBlobKey2);
        }
      }
    };
    {
      TFileSection section(*this);
      Seek(0, BlockOffset(run.front()->BlockNumber));
      WriteFilled(writeBuffer_.data(), static_cast<int64_t>(run.size() * size), pack);
    }
    if (capture == nullptr) {
      for (TBlock* block : run) block->Dirty = false;
    } else {
      for (TBlock* block : run) capturedBlocks_.push_back(block->BlockNumber);
    }
    Owner().MarkWritten();
  });
  changedBlocks_.swap(kept);
  sweepAt_ = std::max<size_t>(kSweepMinimum, changedBlocks_.size() * 2);
  flushList_ = std::move(blocks);
  spareNumbers_ = std::move(kept);
  return wrote;
}

void TBlobFile::NoteDirtyBlock(const TBlock& block) {
  changedBlocks_.push_back(block.BlockNumber);
  if (changedBlocks_.size() < sweepAt_) return;
  // Without repeats the list holds no more than the cache (a transaction's
  // blocks all stay cached and dirty): only a longer one is swept.
  if (changedBlocks_.size() <= cache_.Count()) {
    sweepAt_ = std::max(sweepAt_, 2 * cache_.Count());
    return;
  }
  SweepDirtyBlocks();
}

void TBlobFile::SweepDirtyBlocks() {
  std::erase_if(changedBlocks_, [this](int32_t number) {
    const TBlock* block = cache_.Find(number);
    return block == nullptr || !block->Dirty;
  });
  // Blocks written early by a full cache and changed again are noted again:
  // a sweep keeps the list near the count of dirty blocks.
  sweepAt_ = std::max<size_t>(kSweepMinimum, changedBlocks_.size() * 2);
}

void TBlobFile::MarkFlushed() {
  // The blocks the captured flushes wrote, found by number: a cache that a
  // transaction grew holds many more, which the flush looked at already.
  // Nothing changes a block between its capture and this call, so every
  // changed, unpinned block of the list was captured.
  for (int32_t number : capturedBlocks_) {
    TBlock* block = cache_.Find(number);
    if (block != nullptr && block->Dirty && block->PinCount == 0) block->Dirty = false;
  }
  capturedBlocks_.clear();
  // The list then names mostly clean blocks: swept, it tells readers of
  // the runs read ahead whether a cached block may be newer than its image.
  if (!changedBlocks_.empty()) SweepDirtyBlocks();
  cache_.BuffersCleaned();
  headerChanged_ = false;
}

TBlock* TBlobFile::AllocateBlock(TStorageCursor* cursor) {
  const int32_t number = NextAllocation();
  const bool fromChain = firstFree_ != 0;
  if (fromChain && (firstFree_ < 1 || firstFree_ > GetBlockCount())) RaiseError(VTDB_MEMOCORRUPT);
  TBlock* block = nullptr;
  if (!GetBlock(cursor, number, block, 1, false)) return nullptr;
  if (fromChain) SetFirstFree(block->Next);
  block->Reset();
  return block;
}

void TBlobFile::FreeBlock(TBlock* block) {
  block->SetNext(firstFree_);
  SetFirstFree(block->BlockNumber);
}

// ---------------------------------------------------------------------------
// Chains

// The block numbers of the chain from `block` on, each checked: inside the
// file, met once, and owned by `owner` (re-marked when repairing). At most
// the block count is walked. The first kHeldBlocks blocks stay pinned in
// `held` (`block` first), the caller releasing them; on a raise they are
// released here. Raises 8963; `changed` tells the table changed.
std::vector<int32_t> TBlobFile::WalkChain(TStorageCursor* cursor, TBlock* block, bool repair, int32_t owner,
                                          int32_t expectedCount, bool& changed, std::vector<TBlock*>& held) {
  changed = false;
  held.clear();
  try {
    // Room for the blocks the head's length promises (a stored length, so
    // no more than the blocks held pinned).
    const size_t expected = std::min(static_cast<size_t>(std::max(1, expectedCount)), kHeldBlocks);
    held.reserve(expected);
    held.push_back(block);
    const int32_t count = GetBlockCount();
    std::vector<int32_t> chain;
    chain.reserve(expected);
    chain.push_back(block->BlockNumber);
    // A memo's chain is short: a block met before is looked for in it, and
    // in a set only once it is long.
    constexpr size_t kFewBlocks = 32;
    std::unordered_set<int32_t> seen;
    auto metBefore = [&](int32_t number) {
      if (chain.size() < kFewBlocks) return std::find(chain.begin(), chain.end(), number) != chain.end();
      if (seen.empty()) seen.insert(chain.begin(), chain.end());
      return !seen.insert(number).second;
    };
    int32_t next = block->Next;
    while (next != 0) {
      if (next < 1 || next > count || metBefore(next)) RaiseError(VTDB_MEMOCORRUPT);
      TBlock* current = nullptr;
      int32_t remaining = std::max(1, expectedCount - static_cast<int32_t>(chain.size()));
      if (!GetBlock(cursor, next, current, remaining, true)) {
        changed = true;
        return {};
      }
      const bool keep = held.size() < kHeldBlocks;
      if (keep) held.push_back(current);
      if (releaseLog != nullptr) releaseLog->push_back({next, current->Next, current->Owner});
      if (current->Owner != owner) {
        if (!repair) {
          if (!keep) ReleaseBlock(current);
          RaiseError(VTDB_MEMOCORRUPT);
        }
        current->SetOwner(owner);
      }
      chain.push_back(next);
      next = current->Next;
      if (!keep) ReleaseBlock(current);
    }
    return chain;
  } catch (...) {
    if (held.empty()) ReleaseBlock(block);
    for (TBlock* pinned : held) ReleaseBlock(pinned);
    held.clear();
    throw;
  }
}

bool TBlobFile::FreeChainAfter(TStorageCursor* cursor, TBlock* block, bool repair, int32_t owner,
                               int32_t expectedCount) {
  std::vector<TBlock*> held;
  bool changed = false;
  const std::vector<int32_t> chain = WalkChain(cursor, block, repair, owner, expectedCount, changed, held);
  if (changed) {
    for (TBlock* pinned : held) ReleaseBlock(pinned);
    return false;
  }
  // The whole chain is sound: free it, the blocks the walk still holds
  // first. Any further are fetched again without a change check, the table
  // having been checked by the walk just now.
  for (size_t i = 0; i < chain.size(); ++i) {
    TBlock* current = nullptr;
    if (i < held.size())
      current = held[i];
    else
      GetBlock(nullptr, chain[i], current, 1, false);
    FreeBlock(current);
    ReleaseBlock(current);
  }
  return true;
}

bool TBlobFile::FreeChain(TStorageCursor* cursor, int32_t& first, bool repair, int32_t /*recordNumber*/,
                          int32_t owner) {
  if (first == 0) return true;
  TBlock* block = nullptr;
  if (!GetBlock(cursor, first, block, 1, false)) return false;
  const size_t logged = releaseLog != nullptr ? releaseLog->size() : 0;
  if (releaseLog != nullptr) releaseLog->push_back({first, block->Next, block->Owner});
  if (block->Owner != owner) {
    if (!repair) {
      ReleaseBlock(block);
      RaiseError(VTDB_MEMOCORRUPT);
    }
    block->SetOwner(owner);
  }
  const int64_t capacity = static_cast<int64_t>(std::max<size_t>(GetDataCapacity(), 1));
  const int32_t expected = static_cast<int32_t>(std::max<int64_t>(1, (block->TotalLength + capacity - 1) / capacity));
  if (!FreeChainAfter(cursor, block, repair, owner, expected)) {
    // The table changed under the walk: nothing was released.
    if (releaseLog != nullptr) releaseLog->resize(logged);
    return false;
  }
  first = 0;
  return true;
}

bool TBlobFile::VerifyChain(TStorageCursor* cursor, bool checkOnly, bool repairOwner, int32_t recordNumber,
                            int32_t owner, int32_t& first) {
  const std::string record = std::to_string(recordNumber);
  bool sound = true;
  auto finding = [&](const char* text) {
    sound = false;
    if (cursor != nullptr) {
      cursor->ReportRepairLog(std::string(text) + record + (checkOnly ? "" : ", error fixed"));
    }
  };
  if (first == 0) return true;
  const int32_t count = GetBlockCount();
  if (first < 1 || first > count) {
    finding("Invalid BLOB offset in BLOB file for physical record # ");
    if (!checkOnly) first = 0;
    return false;
  }
  TBlock* head = nullptr;
  if (!GetBlock(cursor, first, head, 1, false)) return false;
  if (head->Owner != owner) {
    if (!repairOwner) {
      finding("Invalid BLOB offset in BLOB file for physical record # ");
      ReleaseBlock(head);
      if (!checkOnly) first = 0;
      return false;
    }
    if (!checkOnly) head->SetOwner(owner);
  }
  if (!checkOnly) head->SetPrevious(0);
  const int32_t length = head->TotalLength;
  if (length <= 0) {
    finding("BLOB size mismatch in BLOB file for physical record # ");
    ReleaseBlock(head);
    if (!checkOnly) first = 0;
    return false;
  }
  const int32_t capacity = static_cast<int32_t>(GetDataCapacity());
  const int32_t expected = static_cast<int32_t>((int64_t{length} + capacity - 1) / capacity);
  // The blocks met so far (a header's count can be large; the walk is not).
  std::unordered_set<int32_t> seen{first};
  int64_t sum = 0;
  int32_t walked = 1;
  TBlock* current = head;
  // Each block is met at most once, so the walk ends within the block count.
  while (true) {
    const int64_t before = sum;
    sum += current->Used;
    if (current->Next == 0) break;
    if (current->Used != std::min<int64_t>(capacity, length - before)) {
      finding("Invalid block size in BLOB file for physical record # ");
      if (!checkOnly) {
        current->SetNext(0);
        break;
      }
    }
    const int32_t next = current->Next;
    if (next < 1 || next > count) {
      finding("Invalid intra-block pointer in BLOB file for physical record # ");
      if (!checkOnly) current->SetNext(0);
      break;
    }
    if (seen.count(next) != 0) {
      finding("Recursive intra-block pointer in BLOB file for physical record # ");
      if (!checkOnly) current->SetNext(0);
      break;
    }
    TBlock* successor = nullptr;
    int32_t remaining = std::max(1, expected - walked);
    if (!GetBlock(cursor, next, successor, remaining, true)) {
      ReleaseBlock(current);
      return false;
    }
    if (successor->Owner != owner) {
      if (!repairOwner) {
        finding("Invalid intra-block pointer in BLOB file for physical record # ");
        ReleaseBlock(successor);
        if (!checkOnly) current->SetNext(0);
        break;
      }
      if (!checkOnly) successor->SetOwner(owner);
    }
    if (!checkOnly) successor->SetPrevious(current->BlockNumber);
    seen.insert(next);
    ++walked;
    ReleaseBlock(current);
    current = successor;
  }
  ReleaseBlock(current);
  if (sum != length) {
    finding("BLOB size mismatch in BLOB file for physical record # ");
    if (!checkOnly) {
      GetBlock(nullptr, first, head, 1, false);
      head->SetTotalLength(static_cast<int32_t>(sum));
      ReleaseBlock(head);
    }
  }
  return sound;
}

// ---------------------------------------------------------------------------
// Locks

bool TBlobFile::WriteLock() {
  return RetryLock(Owner().Settings().fileLockRule, [&] {
    return LockRange(true, static_cast<int64_t>(kWriterRangeOffset), static_cast<int64_t>(kWriterRangeLength));
  });
}

bool TBlobFile::WriteUnlock() {
  return LockRange(false, static_cast<int64_t>(kWriterRangeOffset), static_cast<int64_t>(kWriterRangeLength));
}

bool TBlobFile::ReadLock(uint16_t& slot) {
  return RetryLock(Owner().Settings().fileLockRule, [&] {
    slot = DrawReaderSlot();
    return LockRange(true, static_cast<int64_t>(ReaderSlotOffset(slot)), 1);
  });
}

bool TBlobFile::ReadUnlock(uint16_t slot) {
  return LockRange(false, static_cast<int64_t>(ReaderSlotOffset(slot)), 1);
}

}  // namespace vt::tables
