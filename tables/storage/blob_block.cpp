/*
 * Converts a cached BLOB block between its little-endian image and its fields, and recycles block
 * objects. Unpack fills fields and data from an unscrambled image, the setters and WriteData
 * change them, and Pack writes them back. The Dirty flag ties a block to its file: the first
 * change after a clean state reports the block's number, which the file's flush later looks up.
 * TBlockStack hands out zeroed blocks sized to the file's current capacity.
 */
#include "tables/storage/blob_block.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "tables/storage/blob_file.h"

namespace vt::tables {
namespace {

constexpr size_t kPrevious = kBlockPreviousAt;
constexpr size_t kNext = kBlockNextAt;
constexpr size_t kUsed = kBlockUsedAt;
constexpr size_t kOwner = kBlockOwnerAt;
constexpr size_t kTotalLength = kBlockTotalLengthAt;

int32_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(platform::ReadLittleEndian32(p));
}

// Skipping equal values keeps an unchanged block clean, so a flush doesn't rewrite it.
template <typename T>
void Update(TBlock& block, T& field, T value) {
  if (field == value) return;
  field = value;
  block.MarkDirty();
}

}  // namespace

TBlockView TBlockView::Of(const TBlock& block) {
  TBlockView view;
  view.Next = block.Next;
  view.Used = block.Used;
  view.Owner = block.Owner;
  view.TotalLength = block.TotalLength;
  view.Data = block.Data.data();
  view.Capacity = block.Data.size();
  return view;
}

TBlock::TBlock(TBlobFile* file) : File(file) {
  Resize();
}

// Reached through MarkDirty only while the block is clean, so repeated changes add its number to
// the file's list once.
void TBlock::NoteDirty() {
  Dirty = true;
  if (File != nullptr) File->NoteDirtyBlock(*this);
}

void TBlock::Resize() {
  Data.assign(File != nullptr ? File->GetDataCapacity() : 0, 0);
}

// Copies as many data bytes as Data already holds, so the buffer must be sized to the file's
// capacity beforehand.
void TBlock::Unpack(const uint8_t* image) {
  std::memcpy(HeaderImage.data(), image, kBlockHeaderSize);
  std::memcpy(Data.data(), image + kBlockHeaderSize, Data.size());
  Previous = Int32At(image + kPrevious);
  Next = Int32At(image + kNext);
  Used = static_cast<uint16_t>(platform::ReadLittleEndian16(image + kUsed));
  Owner = Int32At(image + kOwner);
  TotalLength = Int32At(image + kTotalLength);
  Dirty = false;
}

// Clears Dirty before anything reaches the disk; FlushBlocks sets it again until its write is
// done.
void TBlock::Pack(uint8_t* image) {
  platform::WriteLittleEndian32(&HeaderImage[kPrevious], static_cast<uint32_t>(Previous));
  platform::WriteLittleEndian32(&HeaderImage[kNext], static_cast<uint32_t>(Next));
  platform::WriteLittleEndian16(&HeaderImage[kUsed], Used);
  platform::WriteLittleEndian32(&HeaderImage[kOwner], static_cast<uint32_t>(Owner));
  platform::WriteLittleEndian32(&HeaderImage[kTotalLength], static_cast<uint32_t>(TotalLength));
  std::memcpy(image, HeaderImage.data(), kBlockHeaderSize);
  std::memcpy(image + kBlockHeaderSize, Data.data(), Data.size());
  Dirty = false;
}

// Clears Next too, so AllocateBlock reads the free chain's successor before calling this.
// BlockNumber, pins and cache links stay.
void TBlock::Reset() {
  HeaderImage.fill(0);
  std::fill(Data.begin(), Data.end(), 0);
  Used = 0;
  Owner = TotalLength = Previous = Next = 0;
  Dirty = false;
}

int TBlock::ReadData(int offset, int count, uint8_t* destination) const {
  // The signs are tested first, as a negative int would turn into a huge size_t. With 494 data
  // bytes, offset 490 takes a count of 4 but not 5.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > Data.size()) {
    File->RaiseError(VTDB_INVALIDBLOBLEN);
  }
  std::memcpy(destination, Data.data() + offset, static_cast<size_t>(count));
  return count;
}

int TBlock::WriteData(int offset, int count, const uint8_t* source) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > Data.size()) {
    File->RaiseError(VTDB_INVALIDBLOBLEN);
  }
  std::memcpy(Data.data() + offset, source, static_cast<size_t>(count));
  MarkDirty();
  return count;
}

void TBlock::SetTotalLength(int32_t value) {
  Update(*this, TotalLength, value);
}
void TBlock::SetOwner(int32_t value) {
  Update(*this, Owner, value);
}
void TBlock::SetPrevious(int32_t value) {
  Update(*this, Previous, value);
}
void TBlock::SetNext(int32_t value) {
  Update(*this, Next, value);
}
void TBlock::SetUsed(uint16_t value) {
  Update(*this, Used, value);
}

std::unique_ptr<TBlock> TBlockStack::Pop() {
  if (spares_.empty()) return std::make_unique<TBlock>(file_);
  std::unique_ptr<TBlock> block = std::move(spares_.back());
  spares_.pop_back();
  // The file's capacity may differ from when the spare was pushed.
  if (block->Data.size() != file_->GetDataCapacity()) block->Resize();
  block->Reset();
  block->ClearPins();
  return block;
}

void TBlockStack::Push(std::unique_ptr<TBlock>& block) {
  if (!block) return;
  const size_t bytes = sizeof(TBlock) + block->Data.size();
  // The larger bound wins: at 1024 bytes a block 1024 spares are kept, at 65536 bytes 32 rather
  // than 16.
  if (spares_.size() < std::max(kCapacity, kSpareBytes / bytes)) {
    block->Newer = block->Older = nullptr;
    spares_.push_back(std::move(block));
  }
  block.reset();
}

}  // namespace vt::tables
