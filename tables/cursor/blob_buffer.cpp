#include "tables/cursor/blob_buffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "platform/byte_order.h"

namespace vt::tables {

namespace {

// Keeps one pin on a block and gives it back on every exit.
class TPinnedBlock {
 public:
  explicit TPinnedBlock(TBlobFile& file) : file_(file) {}
  ~TPinnedBlock() { Reset(nullptr); }
  TPinnedBlock(const TPinnedBlock&) = delete;
  TPinnedBlock& operator=(const TPinnedBlock&) = delete;
  void Reset(TBlock* block) {
    if (block_ != nullptr) file_.ReleaseBlock(block_);
    block_ = block;
  }
  TBlock* operator->() const { return block_; }
  TBlock* get() const { return block_; }

 private:
  TBlobFile& file_;
  TBlock* block_ = nullptr;
};

// The blocks a chain walk has met, to refuse a chain that comes back to
// one: the few of a short chain are searched in place, without taking
// memory; a long chain's go to a set.
class TVisitedBlocks {
 public:
  explicit TVisitedBlocks(int32_t first) : highest_(first) { few_[count_++] = first; }
  // False when the block was met before.
  bool Insert(int32_t number) {
    // Chains mostly run upwards through the file: a block above every one
    // met so far is new without a search.
    const bool above = number > highest_;
    if (above) highest_ = number;
    if (count_ < few_.size()) {
      if (!above && std::find(few_.begin(), few_.begin() + static_cast<std::ptrdiff_t>(count_), number) !=
                        few_.begin() + static_cast<std::ptrdiff_t>(count_))
        return false;
      few_[count_++] = number;
      return true;
    }
    if (many_ == nullptr) many_ = std::make_unique<std::unordered_set<int32_t>>(few_.begin(), few_.end());
    return many_->insert(number).second;
  }

 private:
  // Only the first count_ entries are ever read.
  std::array<int32_t, 32> few_;
  size_t count_ = 0;
  int32_t highest_;
  // Made for a long chain only: a short one neither builds nor clears it.
  std::unique_ptr<std::unordered_set<int32_t>> many_;
};

// Reads the chain from `first`, whose blocks `owner` owns, into the memory
// `room(length)` (which touches no file) gives for the length its head
// block states; `got` tells how many bytes arrived. False when a block fetch found the table changed
// (the caller starts again). Raises the errors TBlobBuffer::Load names,
// each before memory is asked for or more blocks are read.
template <typename TRoom>
bool ReadChain(TBlobFile& file, TStorageCursor* changeCheck, int32_t first, int32_t owner, const TRoom& room,
               int64_t& length, int64_t& got) {
  const int64_t capacity = static_cast<int64_t>(file.GetDataCapacity());
  const int32_t blockCount = file.GetBlockCount();
  // Blocks of the file's read-ahead run are read where they lie, without
  // a cache entry; others come through the cache, pinned while read.
  TPinnedBlock block(file);
  int32_t current = 0;
  // The run read ahead that the last block came from: the chain's blocks
  // that lie in it (mostly the next one) are read in place, with no look-up
  // each. Nothing but this walk touches the file while it is kept; a fetch
  // through the cache, or any read, lets it go.
  const size_t blockSize = file.blockSize;
  const uint8_t* run = nullptr;
  int32_t runFirst = 0;
  int32_t runCount = 0;
  auto fetch = [&](int32_t number, int64_t expected, TBlockView& view) {
    run = nullptr;
    block.Reset(nullptr);
    const int32_t previous = current;
    current = number;
    auto heldAhead = [&] {
      run = file.ReadAheadRun(number, runFirst, runCount);
      if (run == nullptr) return file.ReadAheadImage(number);
      return run + static_cast<size_t>(number - runFirst) * blockSize;
    };
    const uint8_t* image = heldAhead();
    // The rest of a chain that runs backwards comes in one read.
    if (image == nullptr && expected > 0 && number < previous) {
      if (!file.ReadRunEndingAt(changeCheck, number, static_cast<int32_t>(std::min<int64_t>(expected, blockCount))))
        return false;
      image = heldAhead();
    }
    if (image != nullptr) {
      view = TBlockView::OfImage(image, blockSize);
      return true;
    }
    TBlock* fetched = nullptr;
    const bool got = expected == 0 ? file.GetChainHead(changeCheck, number, fetched)
                                   : file.GetChainBlock(changeCheck, number, fetched, static_cast<int32_t>(expected));
    if (!got) return false;
    block.Reset(fetched);
    if (fetched->PinCount > 1) file.RaiseError(VTDB_MEMOCORRUPT);
    view = TBlockView::Of(*fetched);
    return true;
  };
  // The walk keeps the block at hand, the length and the bytes read in
  // locals (registers, mostly), not in the fetch's or the caller's memory.
  TBlockView view;
  {
    TBlockView head;
    if (!fetch(first, 0, head)) return false;
    view = head;
  }
  if (view.Owner != owner) file.RaiseError(VTDB_KEYORRECDELETED);
  // The length comes from the file: it must fit in the blocks the file has
  // before memory is taken for it.
  const int64_t total = view.TotalLength;
  length = total;
  if (total < 0 || total > capacity * blockCount) file.RaiseError(VTDB_MEMOCORRUPT);
  const int64_t needed = std::max<int64_t>(1, capacity <= 0 ? 1 : (total + capacity - 1) / capacity);
  uint8_t* data = room(static_cast<size_t>(total));
  TVisitedBlocks seen(first);
  const auto inRun = [&](int32_t number) {
    return run != nullptr && static_cast<uint64_t>(int64_t{number} - runFirst) < static_cast<uint64_t>(runCount);
  };
  got = 0;
  int64_t copied = 0;
  int64_t walked = 0;
  for (;;) {
    ++walked;
    if (view.Owner != owner) file.RaiseError(VTDB_KEYORRECDELETED);
    const int64_t wanted = std::min(capacity, total - copied);
    const int take = static_cast<int>(std::min<int64_t>(wanted, view.Used));
    if (take > 0) {
      if (static_cast<size_t>(take) > view.Capacity) file.RaiseError(VTDB_INVALIDBLOBLEN);
      std::memcpy(data + copied, view.Data, static_cast<size_t>(take));
    }
    copied += take;
    if (take < wanted) break;
    if (copied >= total) {
      if (view.Next != 0) file.RaiseError(VTDB_MEMOCORRUPT);  // longer than its length
      break;
    }
    const int32_t next = view.Next;
    if (next < 1 || next > blockCount || !seen.Insert(next)) file.RaiseError(VTDB_MEMOCORRUPT);
    if (inRun(next)) {
      current = next;
      const uint8_t* image = run + static_cast<size_t>(next - runFirst) * blockSize;
      // The chain's full blocks before its last that follow one another in
      // the run are copied here, each with the checks of the step below;
      // a block that would fail one, or leads out of the run, goes to it.
      while (total - copied > capacity) {
        if (static_cast<int32_t>(platform::ReadLittleEndian32(image + kBlockOwnerAt)) != owner ||
            platform::ReadLittleEndian16(image + kBlockUsedAt) < capacity)
          break;
        const auto after = static_cast<int32_t>(platform::ReadLittleEndian32(image + kBlockNextAt));
        if (after < 1 || after > blockCount || !inRun(after)) break;
        if (!seen.Insert(after)) file.RaiseError(VTDB_MEMOCORRUPT);
        std::memcpy(data + copied, image + kBlockHeaderSize, static_cast<size_t>(capacity));
        copied += capacity;
        ++walked;
        current = after;
        image = run + static_cast<size_t>(after - runFirst) * blockSize;
      }
      view = TBlockView::OfImage(image, blockSize);
      continue;
    }
    TBlockView fetched;
    if (!fetch(next, std::max<int64_t>(1, needed - walked), fetched)) {
      got = copied;
      return false;
    }
    view = fetched;
  }
  got = copied;
  return true;
}

}  // namespace

void TBlobBuffer::Renew(TBlobFile* file, int32_t handle) {
  file_ = file;
  handle_ = handle;
  data_.clear();
  std::vector<uint8_t>().swap(loadedCopy_);
  unread_ = false;
  Modified = false;
  SequenceNumber = 0;
  RecordNumber = 0;
  FieldNumber = 0;
  FirstBlock = 0;
  OpenMode = kBlobOpenRead;
  RefCount = 0;
  ReleaseAfterPost = false;
  RemoteHandle = 0;
}

void TBlobBuffer::SetSize(int32_t n) {
  if (n == Size()) return;
  Modified = true;
  data_.resize(static_cast<size_t>(std::max(n, 0)), 0);
}

int64_t TBlobBuffer::BlocksFor(int64_t length) const {
  const int64_t capacity = static_cast<int64_t>(File().GetDataCapacity());
  if (capacity <= 0) return 1;
  return std::max<int64_t>(1, (length + capacity - 1) / capacity);
}

void TBlobBuffer::Load(TStorageCursor* changeCheck) {
  // A restart follows a refresh of the table's buffers, after which the
  // check finds nothing new.
  while (!LoadChain(changeCheck)) {
  }
}

// False when a block fetch found the table changed (nothing is kept then).
bool TBlobBuffer::LoadChain(TStorageCursor* changeCheck) {
  // The value is read into the memory the buffer has; a failed load keeps
  // nothing.
  std::vector<uint8_t> data;
  bool taken = false;
  auto room = [&](size_t length) {
    data = std::move(data_);
    data_.clear();
    taken = true;
    data.assign(length, 0);
    return data.data();
  };
  int64_t length = 0;
  int64_t got = 0;
  bool read = false;
  try {
    read = ReadChain(File(), changeCheck, FirstBlock, SequenceNumber, room, length, got);
  } catch (...) {
    if (taken) data_.clear();
    throw;
  }
  if (!read) {
    if (taken) data_.clear();
    return false;
  }
  data_ = std::move(data);
  unread_ = false;
  Modified = false;
  if (got < length) {
    data_.resize(static_cast<size_t>(got));
    File().RaiseError(VTDB_ENDOFBLOB);
  }
  return true;
}

void TBlobBuffer::LoadInto(TBlobFile& file, TStorageCursor* changeCheck, int32_t first, int32_t owner, TByteRoom room) {
  int64_t length = 0;
  int64_t got = 0;
  // A restart follows a refresh of the table's buffers, after which the
  // check finds nothing new.
  while (!ReadChain(file, changeCheck, first, owner, room, length, got)) {
  }
  if (got < length) file.RaiseError(VTDB_ENDOFBLOB);
}

// Saving runs under the table's write lock, whose taking took in every
// change of other processes: blocks are fetched without a change check.
void TBlobBuffer::Save() {
  if (!Modified || data_.empty()) return;
  TBlobFile& file = File();
  const int64_t capacity = static_cast<int64_t>(file.GetDataCapacity());
  const int32_t blockCount = file.GetBlockCount();
  TPinnedBlock block(file);
  TBlock* fetched = nullptr;

  // The old chain as far as its length reaches, checked whole before any
  // block is written.
  std::vector<int32_t> old;
  if (FirstBlock != 0) {
    file.GetBlock(nullptr, FirstBlock, fetched, 1, false);
    block.Reset(fetched);
    CheckUnreadHead(*block.get());
    const int64_t covered = std::min<int64_t>(BlocksFor(std::max<int32_t>(block->TotalLength, 0)), blockCount);
    TVisitedBlocks seen(FirstBlock);
    old.push_back(FirstBlock);
    int32_t next = block->Next;
    while (next != 0 && static_cast<int64_t>(old.size()) < covered) {
      if (next < 1 || next > blockCount || !seen.Insert(next)) file.RaiseError(VTDB_MEMOCORRUPT);
      block.Reset(nullptr);
      file.GetBlock(nullptr, next, fetched, static_cast<int32_t>(covered - static_cast<int64_t>(old.size())), true);
      block.Reset(fetched);
      // A chain no load has checked holds no block of another BLOB either.
      if (unread_ && block->Owner != unreadOwner_) file.RaiseError(VTDB_MEMOCORRUPT);
      old.push_back(next);
      next = block->Next;
    }
    block.Reset(nullptr);
  }

  const int64_t size = static_cast<int64_t>(data_.size());
  size_t index = 0;
  if (old.empty()) {
    block.Reset(file.AllocateBlock(nullptr));
    FirstBlock = block->BlockNumber;
  } else {
    file.GetBlock(nullptr, old[0], fetched, 1, false);
    block.Reset(fetched);
  }
  block->SetOwner(SequenceNumber);
  block->SetPrevious(0);
  block->SetTotalLength(static_cast<int32_t>(size));
  int64_t written = 0;
  for (;;) {
    const int count = static_cast<int>(std::min(capacity, size - written));
    block->WriteData(0, count, data_.data() + written);
    block->SetUsed(static_cast<uint16_t>(count));
    written += count;
    if (written >= size) break;
    TBlock* next = nullptr;
    if (index + 1 < old.size()) {
      file.GetBlock(nullptr, old[index + 1], next, static_cast<int32_t>(old.size() - index - 1), true);
    } else {
      next = file.AllocateBlock(nullptr);
    }
    block->SetNext(next->BlockNumber);
    next->SetPrevious(block->BlockNumber);
    next->SetOwner(SequenceNumber);
    next->SetTotalLength(0);
    block.Reset(next);
    ++index;
  }
  block->SetNext(0);
  block.Reset(nullptr);
  // The old blocks the new data no longer needs.
  for (size_t i = index + 1; i < old.size(); ++i) {
    file.GetBlock(nullptr, old[i], fetched, 1, false);
    block.Reset(fetched);
    block->SetOwner(SequenceNumber);
    file.FreeBlock(fetched);
    block.Reset(nullptr);
  }
  Modified = false;
  unread_ = false;
}

void TBlobBuffer::TakeEmptied() {
  data_.clear();
  unreadOwner_ = SequenceNumber;
  unread_ = true;
  Modified = true;
}

void TBlobBuffer::CheckUnreadHead(const TBlock& head) const {
  if (unread_ && head.Owner != unreadOwner_) File().RaiseError(VTDB_KEYORRECDELETED);
}

void TBlobBuffer::FreeBlocks() {
  if (!Modified || !data_.empty()) return;
  // A chain no load has checked is checked against the owner it was taken
  // with (the post gives the buffer a new sequence number before this):
  // a head of another BLOB first, as a stale record image.
  if (FirstBlock != 0 && unread_) {
    {
      TPinnedBlock head(File());
      TBlock* fetched = nullptr;
      // With the blocks after it, which the release walks next.
      File().GetChainHead(nullptr, FirstBlock, fetched);
      head.Reset(fetched);
      CheckUnreadHead(*head.get());
    }
    File().FreeChain(nullptr, FirstBlock, false, RecordNumber, unreadOwner_);
  } else if (FirstBlock != 0)
    File().FreeChain(nullptr, FirstBlock, true, RecordNumber, SequenceNumber);
  FirstBlock = 0;
  Modified = false;
}

}  // namespace vt::tables
