// The cache of the data file's record images and of the BLOB file's blocks:
// the buffers sorted by their number (searched by bisection, after the four
// most recently used and a direct probe for buffers read in order), and a
// most-recently-used chain through the same buffers. A pinned or dirty
// buffer is never taken out to be re-used.
//
// A buffer type supplies BufferNumber, BufferDirty, PinCount and the links
// Newer and Older. Not thread-safe: the owning file's callers serialise use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "tables/expr/field_keys.h"

namespace vt::tables {

template <typename TBuffer>
class TBufferCache {
 public:
  TBufferCache() = default;
  TBufferCache(const TBufferCache&) = delete;
  TBufferCache& operator=(const TBufferCache&) = delete;

  size_t Count() const { return entries_.size(); }
  size_t Capacity() const { return capacity_; }
  void SetCapacity(size_t capacity) { capacity_ = capacity; }

  // The cached buffer with that number, or null. The chain is left alone.
  TBuffer* Find(int32_t number) const {
    TBuffer* recent = newest_;
    for (int i = 0; i < 4 && recent != nullptr; ++i, recent = recent->Older) {
      if (BufferNumber(*recent) == number) return recent;
    }
    size_t at = Position(number);
    return at < entries_.size() && BufferNumber(*entries_[at]) == number ? entries_[at].get() : nullptr;
  }

  // Calls `visit` with each cached buffer numbered `first` to `last`, in
  // ascending order. The chain is left alone.
  template <typename TVisit>
  void ForEachInRange(int32_t first, int32_t last, const TVisit& visit) const {
    for (size_t at = Position(first); at < entries_.size() && BufferNumber(*entries_[at]) <= last; ++at)
      visit(*entries_[at]);
  }

  // Adds a buffer whose number is not cached, as the most recent.
  void Insert(std::unique_ptr<TBuffer> buffer) {
    TBuffer* raw = buffer.get();
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(Position(BufferNumber(*raw))), std::move(buffer));
    LinkNewest(raw);
  }

  void MoveToNewest(TBuffer* buffer) {
    if (newest_ == buffer) return;
    Unlink(buffer);
    LinkNewest(buffer);
  }

  // The least recently used buffer that is neither dirty nor pinned.
  TBuffer* Evictable() const { return EvictableFrom(oldest_); }

  // Takes a cached buffer out; null when it is missing from the sorted list.
  std::unique_ptr<TBuffer> Take(TBuffer* buffer) {
    size_t at = Position(BufferNumber(*buffer));
    if (at >= entries_.size() || entries_[at].get() != buffer) return nullptr;
    std::unique_ptr<TBuffer> taken = std::move(entries_[at]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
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
    if (entries_.size() < capacity_) return nullptr;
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
    while (entries_.size() > limit) {
      TBuffer* victim = Evictable();
      if (victim == nullptr) {
        flush();
        victim = Evictable();
        if (victim == nullptr) break;
      }
      std::unique_ptr<TBuffer> taken = Take(victim);
      if (!taken) return false;
      release(taken);
    }
    capacity_ = std::max(entries_.size(), std::max<size_t>(limit, 1));
    return true;
  }

  // Empties the cache, giving every buffer to `release`.
  template <typename TRelease>
  void Clear(const TRelease& release) {
    for (std::unique_ptr<TBuffer>& buffer : entries_) release(buffer);
    entries_.clear();
    newest_ = oldest_ = scanFrom_ = nullptr;
  }

  // Calls `write` with each run of consecutively numbered buffers for which
  // `eligible` holds, in ascending order. True when any run was written.
  template <typename TEligible, typename TWrite>
  bool ForEachRun(const TEligible& eligible, const TWrite& write) {
    bool wrote = false;
    std::vector<TBuffer*> run;
    size_t i = 0;
    while (i < entries_.size()) {
      if (!eligible(*entries_[i])) {
        ++i;
        continue;
      }
      run.assign(1, entries_[i].get());
      for (++i;
           i < entries_.size() && eligible(*entries_[i]) && BufferNumber(*entries_[i]) == BufferNumber(*run.back()) + 1;
           ++i) {
        run.push_back(entries_[i].get());
      }
      write(run);
      wrote = true;
    }
    return wrote;
  }

 private:
  TBuffer* EvictableFrom(TBuffer* start) const {
    for (TBuffer* buffer = start; buffer != nullptr; buffer = buffer->Newer) {
      if (!BufferDirty(*buffer) && buffer->PinCount == 0) return buffer;
    }
    return nullptr;
  }

  size_t Position(int32_t number) const {
    if (!entries_.empty()) {
      int64_t guess = int64_t{number} - BufferNumber(*entries_.front());
      if (guess >= 0 && guess < static_cast<int64_t>(entries_.size()) &&
          BufferNumber(*entries_[static_cast<size_t>(guess)]) == number) {
        return static_cast<size_t>(guess);
      }
    }
    auto at = std::lower_bound(entries_.begin(), entries_.end(), number,
                               [](const std::unique_ptr<TBuffer>& cached, int32_t wanted) {
                                 return CompareBufferNumber(cached.get(), wanted) < 0;
                               });
    return static_cast<size_t>(at - entries_.begin());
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

  std::deque<std::unique_ptr<TBuffer>> entries_;
  size_t capacity_ = 0;
  TBuffer* newest_ = nullptr;
  TBuffer* oldest_ = nullptr;
  // Where a scan that may not write starts: every buffer older than it was
  // changed or pinned when last looked at.
  mutable TBuffer* scanFrom_ = nullptr;
};

}  // namespace vt::tables
