// A set of strings that keeps only a 64-bit key per member.
//
// The key is folded from the MD5 digest of the string's bytes; members live
// as 16-byte nodes of an unbalanced binary tree carved out of fixed-size
// blocks, so a member costs 16 bytes whatever its length and a large set
// allocates once per block. A removed member leaves a dead node behind
// (its key moved by one) that still takes room and still counts in `Count`.
//
// Threads: `Add`, `Remove`, `Contains`, `ContainsKey`, `KeyOf` and `Count` hold the
// set's own lock and may be called from several threads at once. `Clear`,
// `SaveToFile` and `LoadFromFile` take no lock: callers that share a set hold
// a lock of their own around them.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>
#include <vector>

#include "foundation/containers/md5.h"

namespace vt::platform {
class TFile;
}  // namespace vt::platform

namespace vt::foundation {

// key0 is the high half: keys order as the 64-bit number key0:key1.
struct THashKey {
  uint32_t key0 = 0;
  uint32_t key1 = 0;

  uint64_t Value() const { return (uint64_t{key0} << 32) | key1; }
  friend bool operator==(const THashKey&, const THashKey&) = default;
};

class THashStrings {
 public:
  static constexpr uint32_t kDefaultBlockSize = 65536;
  // `LoadFromFile` result for a stored set that is truncated or inconsistent.
  static constexpr int64_t kDamagedFile = -1;

  // A block size below 1,024 or above 10,000,000 bytes is replaced by 65,536.
  explicit THashStrings(int64_t blockSize = kDefaultBlockSize);
  ~THashStrings();
  THashStrings(const THashStrings&) = delete;
  THashStrings& operator=(const THashStrings&) = delete;

  // Adds `s` unless its key is a member; `Count` grows only when it was added.
  void Add(std::string_view s);
  // Makes `s` no longer a member; nothing when it is not one. `Count` stays.
  void Remove(std::string_view s);
  bool Contains(std::string_view s);
  bool ContainsKey(THashKey key);
  // key0 = d0 + d2, key1 = d1 + d3 of the digest read as four little-endian words.
  THashKey KeyOf(std::string_view s);

  // Back to one empty block; `Count` 0.
  void Clear();

  // Writes the set at the current position of a stream or file (layout in
  // hash_strings.cpp). False when any write fails, the stream's flush at the
  // end included, so a full disk is never taken for a saved set.
  bool SaveToFile(std::ostream& out) const;
  bool SaveToFile(platform::TFile& file) const;
  // Replaces the contents by a set stored with the same block size and returns
  // its stored count. A truncated, forged or foreign file (one that holds a
  // key twice included) gives kDamagedFile and leaves the set empty; nothing
  // is allocated beyond what the file holds.
  int64_t LoadFromFile(std::istream& in);

  // Strings added (dead nodes included), or the stored count after a load.
  // Read under the set's lock.
  uint32_t Count() const;
  uint32_t BlockSize() const { return blockSize_; }
  size_t BlockCount() const { return blocks_.size(); }
  // Bytes taken in the last block (a multiple of 16).
  uint32_t Used() const { return used_; }
  // A number for the owner's use; 0 at creation.
  uint32_t Id() const { return id_; }
  void SetId(uint32_t id) { id_ = id; }

 private:
  static constexpr uint32_t kNoNode = 0;  // link words hold node number + 1

  uint8_t* NodeAt(uint32_t link) const;
  THashKey KeyAt(uint32_t link) const;
  THashKey KeyOfLocked(std::string_view s);
  // The node holding `key`, or kNoNode; `parentLink` receives the link word the
  // key would hang on when absent.
  uint32_t Find(THashKey key, uint8_t** parentLink) const;
  // Copies a node record to the end of the last block; returns its link value.
  uint32_t AppendNode(THashKey key);
  void AppendBlock();
  // Hangs an appended node into the tree; false when its key is already there.
  bool Insert(uint32_t link);
  // Hands the stored layout to `put` piece by piece; false as soon as `put` does.
  bool WriteStored(const std::function<bool(const uint8_t*, size_t)>& put) const;

  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint32_t root_ = kNoNode;
  uint32_t used_ = 0;
  mutable std::mutex lock_;
  TMD5 md5_;
  uint32_t blockSize_;
  uint32_t nodesPerBlock_;
  uint32_t count_ = 0;
  uint32_t id_ = 0;
};

}  // namespace vt::foundation
