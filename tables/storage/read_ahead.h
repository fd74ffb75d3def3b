// A long run of a storage file's units (record slots, BLOB blocks) read in
// one go for a cursor that walks them in order, held beside the file's
// cache: a scan passes through it without evicting what the cache keeps
// for other work, and takes one change check and one read for the whole
// run instead of one for each cache-sized batch.
//
// It holds the units as the file held them when they were read, made
// ready for the cache (unscrambled). The file answers from its cache
// first, so a unit changed in the cache is never taken from here; the file
// drops the run whenever it drops its cache (another process changed the
// table) and before every write of its own, so nothing here is ever older
// than what the file holds. Not thread-safe: the owning file's callers
// serialise use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace vt::tables {

class TReadAhead {
 public:
  // Units of `unitSize` bytes, numbered from 1.
  void SetUnitSize(size_t unitSize) {
    Drop();
    unitSize_ = unitSize;
  }
  // Units a run holds at most: `bytes` worth, one at least.
  int32_t UnitsFor(size_t bytes) const {
    return unitSize_ == 0 ? 1 : static_cast<int32_t>(std::max<size_t>(1, bytes / unitSize_));
  }

  // The held image of unit n, or null.
  const uint8_t* Find(int32_t n) const {
    if (n < first_ || n >= first_ + count_) return nullptr;
    return bytes_.data() + static_cast<size_t>(n - first_) * unitSize_;
  }
  // The image of the run's first unit when the run holds unit n (`first`
  // and `count` then tell which units it holds), else null.
  const uint8_t* FindRun(int32_t n, int32_t& first, int32_t& count) const {
    if (n < first_ || n >= first_ + count_) return nullptr;
    first = first_;
    count = count_;
    return bytes_.data();
  }
  bool Holds(int32_t n) const { return n >= first_ && n < first_ + count_; }
  // The first unit after the run (0 when nothing is held).
  int32_t End() const { return count_ > 0 ? first_ + count_ : 0; }

  // Room for `count` units from `first`; what was held is dropped. Hold
  // then says how many whole units arrived.
  uint8_t* Prepare(int32_t first, int32_t count) {
    Drop();
    const size_t length = static_cast<size_t>(std::max(count, 0)) * unitSize_;
    if (bytes_.size() < length) bytes_.resize(length);
    first_ = first;
    return bytes_.data();
  }
  void Hold(int32_t count) { count_ = std::max(count, 0); }

  void Drop() { count_ = 0; }
  // Drops the run and gives its memory back.
  void Release() {
    Drop();
    std::vector<uint8_t>().swap(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t unitSize_ = 0;
  int32_t first_ = 0;
  int32_t count_ = 0;
};

// Short runs of a file's units read for a cursor about to visit them
// (the first blocks of the memos of the records it steps to next), held as
// TReadAhead holds its run and under the same rules (never taken before the
// cache, dropped with the cache and before every write), so that a unit is
// copied once from the run to where it is used instead of through a cache
// entry of its own. At most a given number of units are held: a new run
// lets the oldest go first.
//
// A cursor asks for every block of every memo it reads, most of them held
// nowhere here: the runs are found by a search of their starts, kept in
// order beside them, not by a walk over all of them.
class TReadWindows {
 public:
  void SetUnitSize(size_t unitSize) {
    Drop();
    unitSize_ = unitSize;
  }
  // The held image of unit n, or null.
  const uint8_t* Find(int32_t n) const {
    int32_t first = 0;
    int32_t count = 0;
    const uint8_t* run = FindRun(n, first, count);
    return run != nullptr ? run + static_cast<size_t>(n - first) * unitSize_ : nullptr;
  }
  // The image of the first unit of a run that holds unit n
  // (`first` and `count` then tell which units it holds), else null.
  const uint8_t* FindRun(int32_t n, int32_t& first, int32_t& count) const {
    // Runs may overlap: every run starting no further back than the longest
    // one held may hold n.
    auto at = std::upper_bound(starts_.begin(), starts_.end(), n,
                               [](int32_t unit, const TStart& start) { return unit < start.first; });
    while (at != starts_.begin()) {
      --at;
      if (int64_t{n} - at->first >= longest_) break;
      if (at->serial < frontSerial_) continue;
      const TWindow& window = windows_[static_cast<size_t>(at->serial - frontSerial_)];
      if (n < window.first + window.count) {
        first = window.first;
        count = window.count;
        return window.bytes.data();
      }
    }
    return nullptr;
  }
  bool Holds(int32_t n) const { return Find(n) != nullptr; }
  int32_t Units() const { return units_; }

  // Room for `count` units from `first` beside the runs held, the oldest
  // let go while more than `limit` units would be held. Hold then says how
  // many whole units arrived.
  uint8_t* Prepare(int32_t first, int32_t count, int32_t limit) {
    count = std::max(count, 0);
    while (!windows_.empty() && units_ + count > limit) {
      units_ -= windows_.front().count;
      // A run that never held units (no Hold after its Prepare) has no start.
      // The start of a run let go stays in the list until a good part of it
      // is such starts, then all go in one pass: the oldest runs' starts
      // lie at the front in a walk in order, and erasing each there alone
      // would move every start after it.
      if (windows_.front().count > 0) ++goneStarts_;
      ++frontSerial_;
      Spare(windows_.front().bytes);
      windows_.pop_front();
    }
    if (goneStarts_ > 16 && goneStarts_ * 2 > starts_.size()) {
      std::erase_if(starts_, [this](const TStart& held) { return held.serial < frontSerial_; });
      goneStarts_ = 0;
    }
    TWindow& window = windows_.emplace_back();
    window.first = first;
    // A run's room is taken from one let go before: a walk that reads a few
    // heads a step neither allocates nor clears memory for each. The bytes
    // are overwritten by the read.
    if (!spares_.empty()) {
      window.bytes = std::move(spares_.back());
      spares_.pop_back();
    }
    // Room taken over is never made smaller, so that it need not be cleared
    // again when it grows back: only the first `count` units are read.
    const size_t bytes = static_cast<size_t>(count) * unitSize_;
    if (window.bytes.size() < bytes) window.bytes.resize(bytes);
    return window.bytes.data();
  }
  void Hold(int32_t count) {
    if (windows_.empty()) return;
    if (count <= 0) {
      Spare(windows_.back().bytes);
      windows_.pop_back();
      return;
    }
    TWindow& window = windows_.back();
    window.count = count;
    units_ += count;
    longest_ = std::max(longest_, count);
    // A run is found once it holds units; among runs of one start the
    // newest comes last.
    const TStart start{window.first, frontSerial_ + static_cast<int64_t>(windows_.size()) - 1};
    starts_.insert(std::upper_bound(starts_.begin(), starts_.end(), start.first,
                                    [](int32_t unit, const TStart& other) { return unit < other.first; }),
                   start);
  }

  void Drop() {
    for (TWindow& window : windows_) Spare(window.bytes);
    windows_.clear();
    starts_.clear();
    goneStarts_ = 0;
    frontSerial_ = 0;
    units_ = 0;
    longest_ = 0;
  }

 private:
  struct TWindow {
    int32_t first = 0;
    int32_t count = 0;
    std::vector<uint8_t> bytes;
  };
  // A held run's first unit and its serial number (its place in windows_
  // once the serial of the front one is taken off).
  struct TStart {
    int32_t first = 0;
    int64_t serial = 0;
  };
  // Keeps the room of a run let go for the next one, while it is small and
  // few are kept: at most kSpares of kSpareBytes each.
  static constexpr size_t kSpares = 32;
  static constexpr size_t kSpareBytes = 8192;
  void Spare(std::vector<uint8_t>& bytes) {
    if (spares_.size() < kSpares && bytes.capacity() <= kSpareBytes) spares_.push_back(std::move(bytes));
  }
  std::deque<TWindow> windows_;
  std::vector<std::vector<uint8_t>> spares_;
  std::vector<TStart> starts_;
  // Starts in starts_ of runs let go (a serial below frontSerial_).
  size_t goneStarts_ = 0;
  int64_t frontSerial_ = 0;
  size_t unitSize_ = 0;
  int32_t units_ = 0;
  // The most units any run held since the last drop.
  int32_t longest_ = 0;
};

}  // namespace vt::tables
