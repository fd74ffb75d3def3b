// Stored hashed string set, written at the caller's position in a binary file
// (all numbers 32-bit little-endian):
//
//   offset  size              field
//   0       4                 used: bytes taken in the last block (multiple of 16)
//   4       4                 count: strings added (dead nodes included)
//   8       4                 n: number of blocks, at least 1
//   12      n * block size    the blocks, whole, in order
//
// A block holds 16-byte node records from offset 0:
//
//   0  4  key0
//   4  4  key1
//   8  8  link words: meaningful only in memory (node number + 1 of the left
//         and right child, 0 for none); ignored when read
//
// Every record of the blocks before the last is in use; in the last block
// only those below `used`. The block size is not stored: a set is read back by
// a set of the same block size. Older writers stored n as 0; such a file has
// 4-byte filler words up to a word equal to count div (block size div 16) + 1,
// and the blocks follow that word.
#include "foundation/containers/hash_strings.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/files.h"

namespace vt::foundation {

namespace {

constexpr uint32_t kNodeSize = 16;
constexpr int64_t kMinBlockSize = 1024;
constexpr int64_t kMaxBlockSize = 10000000;

using platform::ReadLittleEndian32;
using platform::WriteLittleEndian32;

bool ReadLE32(std::istream& in, uint32_t& value) {
  uint8_t bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), 4)) return false;
  value = ReadLittleEndian32(bytes);
  return true;
}

// Bytes from the current position to the end, or -1 when the stream cannot seek.
int64_t RemainingBytes(std::istream& in) {
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1)) return -1;
  in.seekg(0, std::ios::end);
  const std::istream::pos_type end = in.tellg();
  in.seekg(here);
  if (end == std::istream::pos_type(-1) || !in) {
    in.clear();
    in.seekg(here);
    return -1;
  }
  return static_cast<int64_t>(end - here);
}

}  // namespace

THashStrings::THashStrings(int64_t blockSize)
    : blockSize_(static_cast<uint32_t>(blockSize < kMinBlockSize || blockSize > kMaxBlockSize ? kDefaultBlockSize
                                                                                              : blockSize)),
      nodesPerBlock_(blockSize_ / kNodeSize) {
  AppendBlock();
}

THashStrings::~THashStrings() = default;

uint8_t* THashStrings::NodeAt(uint32_t link) const {
  const uint32_t node = link - 1;
  return blocks_[node / nodesPerBlock_].get() + (node % nodesPerBlock_) * kNodeSize;
}

THashKey THashStrings::KeyAt(uint32_t link) const {
  const uint8_t* node = NodeAt(link);
  return {ReadLittleEndian32(node), ReadLittleEndian32(node + 4)};
}

THashKey THashStrings::KeyOfLocked(std::string_view s) {
  md5_.Init();
  md5_.UpdateString(s);
  const TMD5Digest digest = md5_.Digest();
  const uint8_t* d = digest.data();
  return {ReadLittleEndian32(d) + ReadLittleEndian32(d + 8), ReadLittleEndian32(d + 4) + ReadLittleEndian32(d + 12)};
}

uint32_t THashStrings::Find(THashKey key, uint8_t** parentLink) const {
  const uint64_t sought = key.Value();
  uint32_t link = root_;
  if (parentLink != nullptr) *parentLink = nullptr;
  while (link != kNoNode) {
    uint8_t* node = NodeAt(link);
    const uint64_t here = (uint64_t{ReadLittleEndian32(node)} << 32) | ReadLittleEndian32(node + 4);
    if (here == sought) return link;
    uint8_t* next = here > sought ? node + 8 : node + 12;
    if (parentLink != nullptr) *parentLink = next;
    link = ReadLittleEndian32(next);
  }
  return kNoNode;
}

void THashStrings::AppendBlock() {
  // Zeroed so that the filler after the last node is written as zeros.
  blocks_.push_back(std::make_unique<uint8_t[]>(blockSize_));
  used_ = 0;
}

uint32_t THashStrings::AppendNode(THashKey key) {
  const uint32_t link = static_cast<uint32_t>((blocks_.size() - 1) * nodesPerBlock_ + used_ / kNodeSize + 1);
  uint8_t* node = blocks_.back().get() + used_;
  WriteLittleEndian32(node, key.key0);
  WriteLittleEndian32(node + 4, key.key1);
  WriteLittleEndian32(node + 8, kNoNode);
  WriteLittleEndian32(node + 12, kNoNode);
  used_ += kNodeSize;
  // The last block always keeps room for one more whole node.
  if (used_ + kNodeSize > blockSize_) AppendBlock();
  return link;
}

bool THashStrings::Insert(uint32_t link) {
  if (root_ == kNoNode) {
    root_ = link;
    return true;
  }
  uint8_t* parentLink = nullptr;
  if (Find(KeyAt(link), &parentLink) != kNoNode) return false;
  WriteLittleEndian32(parentLink, link);
  return true;
}

void THashStrings::Add(std::string_view s) {
  std::lock_guard<std::mutex> hold(lock_);
  const THashKey key = KeyOfLocked(s);
  uint8_t* parentLink = nullptr;
  if (Find(key, &parentLink) != kNoNode) return;
  const uint32_t link = AppendNode(key);
  if (parentLink == nullptr) {
    root_ = link;
  } else {
    WriteLittleEndian32(parentLink, link);
  }
  ++count_;
}

void THashStrings::Remove(std::string_view s) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint32_t link = Find(KeyOfLocked(s), nullptr);
  if (link == kNoNode) return;
  // The node stays where it is with its key moved up by one: still greater
  // than everything on its left, so the tree order holds.
  uint8_t* node = NodeAt(link);
  const uint32_t key1 = ReadLittleEndian32(node + 4) + 1;
  WriteLittleEndian32(node + 4, key1);
  if (key1 == 0) WriteLittleEndian32(node, ReadLittleEndian32(node) + 1);
}

uint32_t THashStrings::Count() const {
  // Written by `Add` under the lock; read under it too, so a thread that
  // asks while others add sees a whole value.
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

bool THashStrings::Contains(std::string_view s) {
  std::lock_guard<std::mutex> hold(lock_);
  return Find(KeyOfLocked(s), nullptr) != kNoNode;
}

bool THashStrings::ContainsKey(THashKey key) {
  // Locked as well: a search running beside `Add` could read a block list
  // that is being reallocated.
  std::lock_guard<std::mutex> hold(lock_);
  return Find(key, nullptr) != kNoNode;
}

THashKey THashStrings::KeyOf(std::string_view s) {
  // The engine is shared with `Add` and friends, so it is used under the lock.
  std::lock_guard<std::mutex> hold(lock_);
  return KeyOfLocked(s);
}

void THashStrings::Clear() {
  blocks_.clear();
  AppendBlock();
  root_ = kNoNode;
  count_ = 0;
}

bool THashStrings::WriteStored(const std::function<bool(const uint8_t*, size_t)>& put) const {
  uint8_t header[12];
  WriteLittleEndian32(header, used_);
  WriteLittleEndian32(header + 4, count_);
  WriteLittleEndian32(header + 8, static_cast<uint32_t>(blocks_.size()));
  if (!put(header, sizeof header)) return false;
  for (const auto& block : blocks_) {
    if (!put(block.get(), blockSize_)) return false;
  }
  return true;
}

bool THashStrings::SaveToFile(std::ostream& out) const {
  // A buffered stream may hold the last bytes until it is flushed: the save
  // has succeeded only once they have left.
  return WriteStored([&out](const uint8_t* bytes, size_t size) {
           return static_cast<bool>(
               out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size)));
         }) &&
         static_cast<bool>(out.flush());
}

bool THashStrings::SaveToFile(platform::TFile& file) const {
  return WriteStored(
      [&file](const uint8_t* bytes, size_t size) { return file.Write(bytes, size) == static_cast<int64_t>(size); });
}

int64_t THashStrings::LoadFromFile(std::istream& in) {
  Clear();
  uint32_t used = 0, storedCount = 0, blockCount = 0;
  if (!ReadLE32(in, used) || !ReadLE32(in, storedCount) || !ReadLE32(in, blockCount)) return kDamagedFile;
  if (blockCount == 0) {
    blockCount = storedCount / nodesPerBlock_ + 1;
    uint32_t word = 0;
    do {
      if (!ReadLE32(in, word)) return kDamagedFile;
    } while (word != blockCount);
  }

  // The counts must describe the file that holds them: `used` leaves room for a
  // node in the last block, the count equals the nodes stored, and the blocks
  // are all there. Checked before anything is allocated.
  if (used % kNodeSize != 0 || used + kNodeSize > blockSize_) return kDamagedFile;
  const uint64_t nodes = uint64_t{blockCount - 1} * nodesPerBlock_ + used / kNodeSize;
  if (nodes != storedCount || nodes >= 0xFFFFFFFFu) return kDamagedFile;
  const int64_t remaining = RemainingBytes(in);
  if (remaining >= 0 && static_cast<uint64_t>(remaining) < uint64_t{blockCount} * blockSize_) return kDamagedFile;

  // Block 0 goes into the existing first block; a stream that cannot seek is
  // still read block by block, so a short file fails at its end.
  for (uint32_t b = 0; b < blockCount; ++b) {
    if (b > 0) blocks_.push_back(std::make_unique<uint8_t[]>(blockSize_));
    if (!in.read(reinterpret_cast<char*>(blocks_.back().get()), blockSize_)) {
      Clear();
      return kDamagedFile;
    }
  }
  used_ = used;

  // Every stored node must hang in the tree: a node whose key is already
  // there would count as a member yet never be found, so a file holding a
  // key twice is forged or damaged, not a set.
  for (uint64_t n = 0; n < nodes; ++n) {
    const uint32_t link = static_cast<uint32_t>(n + 1);
    uint8_t* node = NodeAt(link);
    WriteLittleEndian32(node + 8, kNoNode);
    WriteLittleEndian32(node + 12, kNoNode);
    if (!Insert(link)) {
      Clear();
      return kDamagedFile;
    }
  }
  count_ = storedCount;
  return storedCount;
}

}  // namespace vt::foundation
