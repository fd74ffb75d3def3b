// The cache of the data file's record images and of the BLOB file's blocks:
// the buffers hashed by their number (looked up after the four most
// recently used) in an open-addressed table that takes no memory of its own
// per buffer, and a most-recently-used chain through the same buffers.
// Adding or taking out a buffer costs the same however many are cached;
// the walks in number order (ranges, runs to write) sort what they visit.
// A pinned or dirty buffer is never taken out to be re-used.
//
// A buffer type supplies BufferNumber, BufferDirty, PinCount and the links
// Newer and Older. Not thread-safe: the owning file's callers serialise use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tables/expr/field_keys.h"

namespace vt::tables {

// Buffers owned by their number: linear probing in a power-of-two table at
// most half full; a removal shifts the entries after it back, so no
// removed marks pile up.
template <typename TBuffer>
class TBufferTable {
 public:
  size_t Size() const { return count_; }

  TBuffer* Find(int32_t number) const {
    if (count_ == 0) return nullptr;
    for (size_t i = Home(number);; i = (i + 1) & mask_) {
      const TSlot& slot = slots_[i];
      if (!slot.buffer) return nullptr;
      if (slot.number == number) return slot.buffer.get();
    }
  }

  // A buffer already held under the number is replaced (and destroyed).
  void Insert(int32_t number, std::unique_ptr<TBuffer> buffer) {
    if ((count_ + 1) * 2 > slots_.size()) Rehash(std::max<size_t>(16, slots_.size() * 2));
    size_t i = Home(number);
    while (slots_[i].buffer && slots_[i].number != number) i = (i + 1) & mask_;
    if (!slots_[i].buffer) ++count_;
    slots_[i].number = number;
    slots_[i].buffer = std::move(buffer);
  }

  // Takes out the buffer held under the number when it is `expected`;
  // null (nothing taken) otherwise. A table left mostly empty shrinks,
  // unless `shrink` is off (a caller taking out many calls Shrink after).
  std::unique_ptr<TBuffer> Remove(int32_t number, const TBuffer* expected, bool shrink = true) {
    if (count_ == 0) return nullptr;
    size_t hole = Home(number);
    for (;; hole = (hole + 1) & mask_) {
      if (!slots_[hole].buffer) return nullptr;
      if (slots_[hole].number == number) break;
    }
    if (slots_[hole].buffer.get() != expected) return nullptr;
    std::unique_ptr<TBuffer> taken = std::move(slots_[hole].buffer);
    --count_;
    // An entry after the hole moves into it unless its home lies between
    // the hole and the entry (it would then be found no more).
    for (size_t j = (hole + 1) & mask_; slots_[j].buffer; j = (j + 1) & mask_) {
      if (((j - Home(slots_[j].number)) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = std::move(slots_[j]);
        hole = j;
      }
    }
    if (shrink) Shrink();
    return taken;
  }

  // A table that a transaction grew shrinks with its cache, or every walk
  // over the buffers would pass its empty slots: halved while at most an
  // eighth full, rehashed once.
  void Shrink() {
    size_t size = slots_.size();
    while (size > 64 && count_ * 8 < size) size /= 2;
    if (size != slots_.size()) Rehash(size);
  }

  template <typename TVisit>
  void ForEach(const TVisit& visit) const {
    for (const TSlot& slot : slots_)
      if (slot.buffer) visit(*slot.buffer);
  }

  // Empties the table, giving every buffer to `release`.
  template <typename TRelease>
  void Clear(const TRelease& release) {
    for (TSlot& slot : slots_) {
      if (slot.buffer) release(slot.buffer);
    }
    std::vector<TSlot>().swap(slots_);
    count_ = mask_ = 0;
    shift_ = 64;
  }

 private:
  struct TSlot {
    int32_t number = 0;
    std::unique_ptr<TBuffer> buffer;
  };

  size_t Home(int32_t number) const {
    return static_cast<size_t>((uint64_t{static_cast<uint32_t>(number)} * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  void Rehash(size_t size) {
    std::vector<TSlot> old = std::move(slots_);
    slots_ = std::vector<TSlot>(size);
    mask_ = size - 1;
    shift_ = 64;
    for (size_t s = size; s > 1; s >>= 1) --shift_;
    count_ = 0;
    for (TSlot& slot : old)
      if (slot.buffer) Insert(slot.number, std::move(slot.buffer));
  }

  std::vector<TSlot> slots_;
  size_t count_ = 0;
  size_t mask_ = 0;
  unsigned shift_ = 64;
};

template <typename TBuffer>
class TBufferCache {
 public:
  TBufferCache() = default;
  TBufferCache(const TBufferCache&) = delete;
  TBufferCache& operator=(const TBufferCache&) = delete;

  size_t Count() const { return entries_.Size(); }
  size_t Capacity() const { return capacity_; }
  // Moves whenever a buffer leaves the cache (taken out, evicted, or the
  // cache emptied): a buffer found while it stays is still cached.
  uint64_t Removals() const { return removals_; }
  void SetCapacity(size_t capacity) { capacity_ = capacity; }

  // The cached buffer with that number, or null. The chain is left alone.
  TBuffer* Find(int32_t number) const {
    TBuffer* recent = newest_;
    for (int i = 0; i < 4 && recent != nullptr; ++i, recent = recent->Older) {
      if (BufferNumber(*recent) == number) return recent;
    }
    return entries_.Find(number);
  }
  // Find without the look at the most recent buffers first, for a caller
  // that asks mostly for numbers the cache does not hold.
  TBuffer* FindUnlikely(int32_t number) const { return entries_.Find(number); }

  // Calls `visit` with each cached buffer numbered `first` to `last`, in
  // ascending order. The chain is left alone.
  template <typename TVisit>
  void ForEachInRange(int32_t first, int32_t last, const TVisit& visit) const {
    if (last < first) return;
    // A short range is probed number by number, a long one filtered from
    // every buffer and sorted.
    if (static_cast<uint64_t>(int64_t{last} - first) < entries_.Size()) {
      for (int64_t number = first; number <= last; ++number) {
        if (TBuffer* buffer = entries_.Find(static_cast<int32_t>(number))) visit(*buffer);
      }
      return;
    }
    std::vector<TBuffer*> found;
    entries_.ForEach([&](TBuffer& buffer) {
      if (BufferNumber(buffer) >= first && BufferNumber(buffer) <= last) found.push_back(&buffer);
    });
    SortByNumber(found);
    for (TBuffer* buffer : found) visit(*buffer);
  }

  // Adds a buffer whose number is not cached, as the most recent.
  void Insert(std::unique_ptr<TBuffer> buffer) {
    TBuffer* raw = buffer.get();
    entries_.Insert(BufferNumber(*raw), std::move(buffer));
    LinkNewest(raw);
  }

  void MoveToNewest(TBuffer* buffer) {
    if (newest_ == buffer) return;
    Unlink(buffer);
    LinkNewest(buffer);
  }

  // The least recently used buffer, or null.
  TBuffer* OldestBuffer() const { return oldest_; }
  // The least recently used buffer that is neither dirty nor pinned.
  TBuffer* Evictable() const { return EvictableFrom(oldest_); }

  // Changed buffers were written and are clean again: the next scan that
  // may not write starts at the oldest buffer, or the clean ones behind the
  // point an earlier scan reached would never be re-used and the cache
  // would grow by every buffer a write under a lock touches.
  void BuffersCleaned() { scanFrom_ = nullptr; }

  // Takes a cached buffer out; null when it is missing from the sorted list.
  std::unique_ptr<TBuffer> Take(TBuffer* buffer, bool shrink = true) {
    std::unique_ptr<TBuffer> taken = entries_.Remove(BufferNumber(*buffer), buffer, shrink);
    if (!taken) return nullptr;
    ++removals_;
    Unlink(buffer);
    return taken;
  }

  // For a full cache: takes out the least recently used clean, unpinned
  // buffer, calling `flush` first when there is none and `mayFlush` is set;
  // when there is still none the capacity grows by `growStep`. Null when
  // nothing was taken out; `missing` is set when the chosen buffer was not
  // in the sorted list (a damaged cache).
  template <typename TFlush>
  std::unique_ptr<TBuffer> Reclaim(bool mayFlush, const TFlush& flush, size_t growStep, bool& missing) {
    missing = false;
    if (entries_.Size() < capacity_) return nullptr;
    TBuffer* victim = nullptr;
    if (mayFlush) {
      scanFrom_ = nullptr;
      victim = Evictable();
      if (victim == nullptr) {
        flush();
        victim = Evictable();
      }
    } else {
      // Nothing can be written now (a transaction holds every change), so
      // changed buffers pile up at the old end of the chain: the scan starts
      // past those an earlier scan found unusable, or every read would walk
      // all of them.
      victim = EvictableFrom(scanFrom_ != nullptr ? scanFrom_ : oldest_);
      scanFrom_ = victim != nullptr ? victim : newest_;
    }
    if (victim == nullptr) {
      capacity_ += growStep;
      return nullptr;
    }
    std::unique_ptr<TBuffer> taken = Take(victim);
    missing = !taken;
    return taken;
  }

  // Up to `count` buffers for which `wanted` holds, the least recently used
  // first. The chain is left alone.
  template <typename TWanted>
  std::vector<TBuffer*> Oldest(size_t count, const TWanted& wanted) const {
    std::vector<TBuffer*> found;
    for (TBuffer* buffer = oldest_; buffer != nullptr && found.size() < count; buffer = buffer->Newer) {
      if (wanted(*buffer)) found.push_back(buffer);
    }
    return found;
  }

  // Takes out clean, unpinned buffers (flushing once whenever none is clean)
  // until at most `limit` are cached or none can go, giving each to
  // `release`; then the capacity becomes the larger of the count and the
  // limit. False when a buffer was missing from the sorted list.
  template <typename TFlush, typename TRelease>
  bool TrimTo(size_t limit, const TFlush& flush, const TRelease& release) {
    scanFrom_ = nullptr;
    // The table shrinks once at the end, not at every halving on the way
    // (a transaction's cache is trimmed by thousands at its commit).
    bool sound = true;
    while (entries_.Size() > limit) {
      TBuffer* victim = Evictable();
      if (victim == nullptr) {
        flush();
        victim = Evictable();
        if (victim == nullptr) break;
      }
      std::unique_ptr<TBuffer> taken = Take(victim, false);
      if (!taken) {
        sound = false;
        break;
      }
      release(taken);
    }
    entries_.Shrink();
    if (!sound) return false;
    capacity_ = std::max(entries_.Size(), std::max<size_t>(limit, 1));
    return true;
  }

  // Empties the cache, giving every buffer to `release`.
  template <typename TRelease>
  void Clear(const TRelease& release) {
    entries_.Clear(release);
    ++removals_;
    newest_ = oldest_ = scanFrom_ = nullptr;
  }

  // Calls `write` with each run of consecutively numbered buffers for which
  // `eligible` holds, in ascending order. True when any run was written.
  template <typename TEligible, typename TWrite>
  bool ForEachRun(const TEligible& eligible, const TWrite& write) {
    return WriteRuns(SortedWhere(eligible), write);
  }

  // The cached buffers for which `eligible` holds, in ascending order.
  template <typename TEligible>
  std::vector<TBuffer*> SortedWhere(const TEligible& eligible) {
    std::vector<TBuffer*> ordered;
    entries_.ForEach([&](TBuffer& buffer) {
      if (eligible(buffer)) ordered.push_back(&buffer);
    });
    SortByNumber(ordered);
    return ordered;
  }

  // Calls `write` with each run of consecutively numbered buffers of
  // `ordered` (ascending, each listed once). True when any run was written.
  template <typename TWrite>
  static bool WriteRuns(const std::vector<TBuffer*>& ordered, const TWrite& write) {
    if (ordered.empty()) return false;
    std::vector<TBuffer*> run;
    for (size_t i = 0; i < ordered.size();) {
      run.assign(1, ordered[i]);
      for (++i; i < ordered.size() && BufferNumber(*ordered[i]) == BufferNumber(*run.back()) + 1; ++i)
        run.push_back(ordered[i]);
      write(run);
    }
    return true;
  }

 private:
  TBuffer* EvictableFrom(TBuffer* start) const {
    for (TBuffer* buffer = start; buffer != nullptr; buffer = buffer->Newer) {
      if (!BufferDirty(*buffer) && buffer->PinCount == 0) return buffer;
    }
    return nullptr;
  }

  static void SortByNumber(std::vector<TBuffer*>& buffers) {
    if (buffers.size() < 2) return;
    // The buffers a flush writes mostly lie close together (a transaction's
    // new blocks, records or pages): when their numbers span little more
    // than their count, each goes straight to its place.
    int32_t low = BufferNumber(*buffers.front());
    int32_t high = low;
    for (const TBuffer* buffer : buffers) {
      low = std::min(low, BufferNumber(*buffer));
      high = std::max(high, BufferNumber(*buffer));
    }
    const uint64_t span = static_cast<uint64_t>(int64_t{high} - int64_t{low}) + 1;
    if (span <= 4 * static_cast<uint64_t>(buffers.size())) {
      std::vector<TBuffer*> places(span, nullptr);
      bool once = true;
      for (TBuffer* buffer : buffers) {
        TBuffer*& place = places[static_cast<size_t>(BufferNumber(*buffer) - low)];
        once = once && place == nullptr;
        place = buffer;
      }
      if (once) {
        std::erase(places, nullptr);
        buffers.swap(places);
        return;
      }
    }
    std::sort(buffers.begin(), buffers.end(),
              [](const TBuffer* a, const TBuffer* b) { return CompareBufferNumbers(a, b) < 0; });
  }

  void LinkNewest(TBuffer* buffer) {
    buffer->Older = newest_;
    buffer->Newer = nullptr;
    if (newest_ != nullptr) newest_->Newer = buffer;
    newest_ = buffer;
    if (oldest_ == nullptr) oldest_ = buffer;
  }

  void Unlink(TBuffer* buffer) {
    if (scanFrom_ == buffer) scanFrom_ = buffer->Newer != nullptr ? buffer->Newer : buffer->Older;
    if (buffer->Newer != nullptr) buffer->Newer->Older = buffer->Older;
    if (buffer->Older != nullptr) buffer->Older->Newer = buffer->Newer;
    if (newest_ == buffer) newest_ = buffer->Older;
    if (oldest_ == buffer) oldest_ = buffer->Newer;
    buffer->Newer = buffer->Older = nullptr;
  }

  TBufferTable<TBuffer> entries_;
  size_t capacity_ = 0;
  TBuffer* newest_ = nullptr;
  TBuffer* oldest_ = nullptr;
  // Where a scan that may not write starts: every buffer older than it was
  // changed or pinned when last looked at.
  mutable TBuffer* scanFrom_ = nullptr;
  uint64_t removals_ = 0;
};

}  // namespace vt::tables
