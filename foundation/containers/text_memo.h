// A memo of texts by texts, for answers a thread works out again and again
// (the names of found links and of their files): its room is taken once, at
// the first entry, and an entry takes no heap block of its own.
//
// The entries lie one after the other in a single block, key and value side
// by side:
//
//   offset 0  4 bytes  key size     (native byte order: never stored or sent)
//          4  4 bytes  value size
//          8  1 byte   tag
//          9           key bytes, then value bytes
//
// A table of slots, at least twice as many as entries and a power of two, is
// searched from the key's hash onwards (open addressing, one slot after the
// other). A slot keeps the hash's high half, so the slots of other keys are
// passed over without reading the block. An entry is found by its key bytes
// and a small tag (the kind of question asked about the key) together.
//
// When the entries or the block are full, Put empties the memo first: a full
// memo forgets, so an answer is worked out again, never given wrong.
//
// Threads: none of its own; an object is used by one thread at a time (each
// thread keeps its own memo).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "foundation/text/text_hash.h"

namespace vt::foundation {

// The hash TTextMemo files its entries under.
struct TTextMemoHash {
  uint64_t operator()(std::string_view key, uint8_t tag) const {
    return QuickTextHash(key) ^ (uint64_t{tag} * 0x9E3779B97F4A7C15ULL);
  }
};

// THash: uint64_t(std::string_view key, uint8_t tag); tests give one that
// makes keys collide.
template <typename THash = TTextMemoHash>
class TTextMemoOf {
 public:
  // The bytes an entry takes besides its key and value.
  static constexpr size_t kEntryHead = 9;

  // Room for `entries` entries (at least one) and `bytes` bytes of entries
  // (at most 4 GB), taken at the first Put.
  TTextMemoOf(size_t entries, size_t bytes)
      : entryLimit_(std::max<size_t>(entries, 1)),
        byteLimit_(std::min<size_t>(bytes, std::numeric_limits<uint32_t>::max() - 1)),
        mask_(std::bit_ceil(2 * entryLimit_) - 1) {}
  TTextMemoOf(const TTextMemoOf&) = delete;
  TTextMemoOf& operator=(const TTextMemoOf&) = delete;

  // True with the value kept for `key` and `tag` in `value` (a view into the
  // memo, valid until the next Put or Clear); false when none is kept.
  bool Find(std::string_view key, uint8_t tag, std::string_view& value) const {
    if (count_ == 0) return false;
    const uint32_t at = slots_[SlotOf(key, tag, THash()(key, tag))].At;
    if (at == 0) return false;
    const char* entry = block_.get() + at - 1;
    value = std::string_view(entry + kEntryHead + key.size(), Read32(entry + 4));
    return true;
  }

  // Keeps `value` for `key` and `tag` in place of any kept before. Empties
  // the memo first when it is full; an entry larger than the whole block is
  // not kept.
  void Put(std::string_view key, uint8_t tag, std::string_view value) {
    const size_t size = kEntryHead + key.size() + value.size();
    if (size > byteLimit_) return;
    if (slots_ == nullptr) {
      slots_ = std::make_unique<TSlot[]>(mask_ + 1);
      block_.reset(new char[byteLimit_]);
    }
    if (count_ >= entryLimit_ || size > byteLimit_ - used_) Clear();
    const uint64_t hash = THash()(key, tag);
    TSlot& slot = slots_[SlotOf(key, tag, hash)];
    if (slot.At == 0) ++count_;
    char* entry = block_.get() + used_;
    Write32(entry, static_cast<uint32_t>(key.size()));
    Write32(entry + 4, static_cast<uint32_t>(value.size()));
    entry[8] = static_cast<char>(tag);
    if (!key.empty()) std::memcpy(entry + kEntryHead, key.data(), key.size());
    if (!value.empty()) std::memcpy(entry + kEntryHead + key.size(), value.data(), value.size());
    slot.Check = static_cast<uint32_t>(hash >> 32);
    slot.At = static_cast<uint32_t>(used_ + 1);
    used_ += size;
  }

  // Forgets every entry; the room stays.
  void Clear() {
    if (slots_ != nullptr) std::fill_n(slots_.get(), mask_ + 1, TSlot{});
    count_ = 0;
    used_ = 0;
  }

  size_t Count() const { return count_; }
  size_t EntryLimit() const { return entryLimit_; }

 private:
  struct TSlot {
    uint32_t Check = 0;  // the hash's high half
    uint32_t At = 0;     // the entry's offset in the block plus one; 0: free
  };

  static uint32_t Read32(const char* p) {
    uint32_t n;
    std::memcpy(&n, p, sizeof n);
    return n;
  }
  static void Write32(char* p, uint32_t n) { std::memcpy(p, &n, sizeof n); }

  // The slot that holds `key` and `tag`, or the free slot that ends their
  // chain (a table at most half full always has one).
  size_t SlotOf(std::string_view key, uint8_t tag, uint64_t hash) const {
    const auto check = static_cast<uint32_t>(hash >> 32);
    for (size_t i = static_cast<size_t>(hash) & mask_;; i = (i + 1) & mask_) {
      const TSlot& slot = slots_[i];
      if (slot.At == 0) return i;
      if (slot.Check != check) continue;
      const char* entry = block_.get() + slot.At - 1;
      if (Read32(entry) == key.size() && static_cast<uint8_t>(entry[8]) == tag &&
          (key.empty() || std::memcmp(entry + kEntryHead, key.data(), key.size()) == 0))
        return i;
    }
  }

  size_t entryLimit_;
  size_t byteLimit_;
  size_t mask_;  // slots minus one
  size_t count_ = 0;
  size_t used_ = 0;  // bytes of the block taken
  std::unique_ptr<TSlot[]> slots_;
  std::unique_ptr<char[]> block_;
};

using TTextMemo = TTextMemoOf<>;

}  // namespace vt::foundation
