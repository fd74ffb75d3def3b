// The cache of the data file's record images and of the BLOB file's blocks:
// the buffers hashed by their number (looked up after the four most
// recently used), and a most-recently-used chain through the same buffers.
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
#include <unordered_map>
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
    auto at = entries_.find(number);
    return at != entries_.end() ? at->second.get() : nullptr;
  }

  // Calls `visit` with each cached buffer numbered `first` to `last`, in
  // ascending order. The chain is left alone.
  template <typename TVisit>
  void ForEachInRange(int32_t first, int32_t last, const TVisit& visit) const {
    if (last < first) return;
    // A short range is probed number by number, a long one filtered from
    // every buffer and sorted.
    if (static_cast<uint64_t>(int64_t{last} - first) < entries_.size()) {
      for (int64_t number = first; number <= last; ++number) {
        auto at = entries_.find(static_cast<int32_t>(number));
        if (at != entries_.end()) visit(*at->second);
      }
      return;
    }
    std::vector<TBuffer*> found;
    for (const auto& [number, buffer] : entries_)
      if (number >= first && number <= last) found.push_back(buffer.get());
    SortByNumber(found);
    for (TBuffer* buffer : found) visit(*buffer);
  }

  // Adds a buffer whose number is not cached, as the most recent.
  void Insert(std::unique_ptr<TBuffer> buffer) {
    TBuffer* raw = buffer.get();
    entries_[BufferNumber(*raw)] = std::move(buffer);
    LinkNewest(raw);
  }

  void MoveToNewest(TBuffer* buffer) {
    if (newest_ == buffer) return;
    Unlink(buffer);
    LinkNewest(buffer);
  }

  // The least recently used buffer that is neither dirty nor pinned.
  TBuffer* Evictable() const { return EvictableFrom(oldest_); }

  // Changed buffers were written and are clean again: the next scan that
  // may not write starts at the oldest buffer, or the clean ones behind the
  // point an earlier scan reached would never be re-used and the cache
  // would grow by every buffer a write under a lock touches.
  void BuffersCleaned() { scanFrom_ = nullptr; }

  // Takes a cached buffer out; null when it is missing from the sorted list.
  std::unique_ptr<TBuffer> Take(TBuffer* buffer) {
    auto at = entries_.find(BufferNumber(*buffer));
    if (at == entries_.end() || at->second.get() != buffer) return nullptr;
    std::unique_ptr<TBuffer> taken = std::move(at->second);
    entries_.erase(at);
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
    for (auto& entry : entries_) release(entry.second);
    entries_.clear();
    newest_ = oldest_ = scanFrom_ = nullptr;
  }

  // Calls `write` with each run of consecutively numbered buffers for which
  // `eligible` holds, in ascending order. True when any run was written.
  template <typename TEligible, typename TWrite>
  bool ForEachRun(const TEligible& eligible, const TWrite& write) {
    std::vector<TBuffer*> ordered;
    for (const auto& entry : entries_)
      if (eligible(*entry.second)) ordered.push_back(entry.second.get());
    if (ordered.empty()) return false;
    SortByNumber(ordered);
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

  std::unordered_map<int32_t, std::unique_ptr<TBuffer>> entries_;
  size_t capacity_ = 0;
  TBuffer* newest_ = nullptr;
  TBuffer* oldest_ = nullptr;
  // Where a scan that may not write starts: every buffer older than it was
  // changed or pinned when last looked at.
  mutable TBuffer* scanFrom_ = nullptr;
};

}  // namespace vt::tables
