// Sets of record numbers of one table, one bit per record, and their
// process-wide pool.
//
// Record n (counted from 1) is bit (n - 1) mod 32, least significant first,
// of word (n - 1) div 32. Bits past `RecordCount` in the last word, and
// words past `WordCount`, carry no meaning and are not kept clear: every
// counting and scanning operation stops at `RecordCount`.
//
// A bitmap is used by one thread at a time (its owner's locking); the pool
// is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vt::tables {

class TRecordsBitmap {
 public:
  // Storage grows in steps of this many bytes (2,048 records).
  static constexpr int32_t kCapacityStep = 256;

  // An empty set without storage.
  TRecordsBitmap() = default;
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  std::unique_ptr<uint32_t[]> Bits;
  int32_t BitsCapacity = 0;  // bytes allocated for Bits
  int32_t RecordCount = 0;
  int32_t RoundedCount = 0;  // RecordCount rounded up to a multiple of 32
  int32_t WordCount = 0;     // RoundedCount / 32

  // Below 1 frees the storage; otherwise grows it (never shrinks) to the
  // request rounded up to kCapacityStep, the new bytes zeroed.
  void SetCapacity(int32_t bytes);
  // Resizes the set; words already allocated keep their bits, so the
  // caller clears or fills the set afterwards.
  void SetRecordCount(int32_t count);

  // Require 1 <= record <= RecordCount.
  bool IsSet(int32_t record) const;
  void Include(int32_t record);
  void Exclude(int32_t record);

  // Records 1 to RecordCount in the set.
  int32_t CountSet() const;
  // Whether any of records 1 to RecordCount is in the set; stops at the
  // first member.
  bool Any() const;
  // Becomes the members that are also among `records` (numbers outside 1 to
  // RecordCount are ignored): the cost of the listed records and one clear
  // of the words in use, for a few records of a large set.
  void KeepOnly(const std::vector<int32_t>& records);
  // Removes the listed records (numbers outside 1 to RecordCount ignored).
  void ExcludeAll(const std::vector<int32_t>& records);
  // Records numbered below `record` in the set; 0 when record < 2.
  int32_t CountBefore(int32_t record) const;

  // Move forward (backward) over the set by `count` members from `record`
  // (exclusive). Each member passed sets `record` to it and moves `sequence`
  // by one (up for MoveNext, down for MovePrior). True when the count-th
  // member was reached; false when the set ran out first, `record` then
  // being the last member passed (unchanged when none was).
  bool MoveNext(int32_t& record, int32_t count, int32_t& sequence) const;
  bool MovePrior(int32_t& record, int32_t count, int32_t& sequence) const;

  // Word by word over this set's WordCount words; `other` must have at
  // least as many.
  void AndWith(const TRecordsBitmap& other);
  void OrWith(const TRecordsBitmap& other);
  // Complements every word in use, the meaningless tail bits included.
  void Invert();
  // Becomes the intersection of `sets` (at least one; the first gives the
  // record count, the others have at least its words) in one pass over
  // their words; returns its number of members.
  int32_t AssignIntersection(const std::vector<const TRecordsBitmap*>& sets);
  // Fill the whole allocated storage with zeros or ones.
  void ClearAll();
  void SetAll();
  // Becomes a copy of `other`: its record count and its whole storage.
  void Assign(const TRecordsBitmap& other);

 private:
  uint32_t Word(int32_t index) const { return Bits[static_cast<size_t>(index)]; }
};

// The pool of idle bitmaps; at most kPoolLimit are kept. Thread-safe.
class TRecordsBitmapStack {
 public:
  static constexpr size_t kPoolLimit = 64;

  TRecordsBitmapStack();
  // Frees every idle bitmap.
  ~TRecordsBitmapStack();
  TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
  TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

  // The last idle bitmap with every bit cleared (its size and capacity as
  // last used), or a new empty one.
  TRecordsBitmap* Pop();
  // Keeps the bitmap for reuse, or frees it when the pool is full; sets the
  // variable to null. Nothing for null.
  void Push(TRecordsBitmap*& bitmap);
  // Frees every idle bitmap, last first.
  void Clear();
  size_t IdleCount();

 private:
  std::mutex lock_;
  std::vector<TRecordsBitmap*> idle_;
};

// The process's pool. The engine start creates it and the engine stop frees
// it with every idle bitmap; a use outside that span makes a fresh one.
// Create and free run while no other thread uses the engine.
TRecordsBitmapStack& RecordsBitmapPool();
void CreateRecordsBitmapPool();
void FreeRecordsBitmapPool();
// Whether the process's pool exists at the moment.
bool RecordsBitmapPoolExists();

// A bitmap from the process's pool.
TRecordsBitmap* NewRecordsBitmap();
// Gives the bitmap back to the process's pool and sets the variable to
// null; nothing for null.
void ReleaseRecordsBitmap(TRecordsBitmap*& bitmap);

}  // namespace vt::tables
