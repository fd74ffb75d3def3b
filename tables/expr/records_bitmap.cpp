/*
 * Keeps sets of records as one bit per record, record 1 in bit 0 of the first 32-bit word, and
 * recycles such sets through a pool. SetRecordCount sizes the storage; the other methods then
 * test, change, count, combine or step through the bits. Bits of the last word beyond RecordCount
 * may be ones, for instance after Invert or SetAll, so counting and moving mask them off. The pool
 * hands bitmaps out cleared and takes them back under a mutex; a second mutex guards the single
 * process-wide pool.
 */
#include "tables/expr/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace vt::tables {

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// The bits `first` to `last` (0-based, first <= last <= 31) of a word.
uint32_t BitRange(int32_t first, int32_t last) {
  // Shifting a 32-bit value by 32 is undefined, so bit 31 has its own case. For bits 2 to 4, upTo
  // is 31, and taking away the low two bits leaves 28, binary 11100.
  uint32_t upTo = last == 31 ? kAllOnes : (1u << (last + 1)) - 1;
  return upTo & ~((1u << first) - 1);
}

// Set bits of `count` whole words. Counting is the cost of every record
// count of a filtered cursor, so processors with a population-count
// instruction use it; the build itself targets processors without one.
__attribute__((target("popcnt"))) int32_t CountWordsWithInstruction(const uint32_t* words, int32_t count) {
  uint64_t total = 0;
  int32_t i = 0;
  for (; i + 1 < count; i += 2) {
    uint64_t pair;
    // Copying two words through memcpy avoids reading uint32_t storage as a uint64_t, which
    // alignment and aliasing rules do not allow.
    std::memcpy(&pair, words + i, sizeof pair);
    total += static_cast<uint64_t>(__builtin_popcountll(pair));
  }
  if (i < count) total += static_cast<uint64_t>(__builtin_popcount(words[i]));
  return static_cast<int32_t>(total);
}

int32_t CountWordsPortably(const uint32_t* words, int32_t count) {
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += std::popcount(words[i]);
  return total;
}

int32_t CountWords(const uint32_t* words, int32_t count) {
  // The processor is asked once, on the first call. The test must come before the other version is
  // called, since its instruction would fault on a processor that lacks it.
  static const bool instruction = __builtin_cpu_supports("popcnt");
  return instruction ? CountWordsWithInstruction(words, count) : CountWordsPortably(words, count);
}

}  // namespace

// Storage only grows, in steps of kCapacityStep, except that a size below 1 frees it. Old words
// are kept on growth and the added ones are zero.
void TRecordsBitmap::SetCapacity(int32_t bytes) {
  if (bytes < 1) {
    Bits.reset();
    BitsCapacity = 0;
    return;
  }
  int32_t rounded = (bytes + kCapacityStep - 1) / kCapacityStep * kCapacityStep;
  if (rounded <= BitsCapacity) return;
  auto grown = std::make_unique<uint32_t[]>(static_cast<size_t>(rounded) / 4);  // zeroed
  if (BitsCapacity > 0) std::memcpy(grown.get(), Bits.get(), static_cast<size_t>(BitsCapacity));
  Bits = std::move(grown);
  BitsCapacity = rounded;
}

// Rounds up to whole words: 33 records give a RoundedCount of 64, 8 bytes and 2 words. Bits
// already in the storage are not cleared; a count of 0 frees it.
void TRecordsBitmap::SetRecordCount(int32_t count) {
  if (count == RecordCount) return;
  RecordCount = count;
  RoundedCount = (count + 31) / 32 * 32;
  SetCapacity(RoundedCount / 8);
  WordCount = RoundedCount / 32;
}

// Record 32 is bit 31 of word 0, record 33 is bit 0 of word 1. The record must lie between 1 and
// RecordCount; Include and Exclude ask the same.
bool TRecordsBitmap::IsSet(int32_t record) const {
  return (Word((record - 1) / 32) >> ((record - 1) % 32)) & 1u;
}

void TRecordsBitmap::Include(int32_t record) {
  Bits[static_cast<size_t>((record - 1) / 32)] |= 1u << ((record - 1) % 32);
}

void TRecordsBitmap::Exclude(int32_t record) {
  Bits[static_cast<size_t>((record - 1) / 32)] &= ~(1u << ((record - 1) % 32));
}

int32_t TRecordsBitmap::CountSet() const {
  return CountBefore(RecordCount + 1);
}

int32_t TRecordsBitmap::CountBefore(int32_t record) const {
  if (record < 2) return 0;
  int32_t counted = record - 1;  // records 1 to record - 1
  int32_t fullWords = counted / 32;
  int32_t result = CountWords(Bits.get(), fullWords);
  // For record 40, 39 records are counted: one whole word, then bits 0 to 6 of the next. With no
  // remainder the next word is not read, as it may lie past the end.
  if (counted % 32 != 0) result += std::popcount(Word(fullWords) & BitRange(0, counted % 32 - 1));
  return result;
}

bool TRecordsBitmap::Any() const {
  const int32_t fullWords = RecordCount / 32;
  for (int32_t i = 0; i < fullWords; ++i)
    if (Word(i) != 0) return true;
  return RecordCount % 32 != 0 && (Word(fullWords) & BitRange(0, RecordCount % 32 - 1)) != 0;
}

// Numbers outside the set are ignored, and duplicates do no harm because including a record twice
// changes nothing.
void TRecordsBitmap::KeepOnly(const std::vector<int32_t>& records) {
  // The members among `records` are noted before the words are cleared.
  std::vector<int32_t> kept;
  kept.reserve(records.size());
  for (int32_t record : records)
    if (record >= 1 && record <= RecordCount && IsSet(record)) kept.push_back(record);
  if (WordCount > 0) std::memset(Bits.get(), 0, static_cast<size_t>(WordCount) * sizeof(uint32_t));
  for (int32_t record : kept) Include(record);
}

void TRecordsBitmap::ExcludeAll(const std::vector<int32_t>& records) {
  for (int32_t record : records)
    if (record >= 1 && record <= RecordCount) Exclude(record);
}

// Steps forward over `count` members, adding one to `sequence` for each. If the set ends first it
// returns false, with `record` and `sequence` at the last member reached, or unchanged if there
// was none. A `count` below 1 is never met and runs to the end.
bool TRecordsBitmap::MoveNext(int32_t& record, int32_t count, int32_t& sequence) const {
  int32_t next = std::max(record + 1, 1);
  if (next > RecordCount) return false;
  int32_t found = 0;
  while (next <= RecordCount) {
    int32_t wordIndex = (next - 1) / 32;
    int32_t wordEnd = std::min((wordIndex + 1) * 32, RecordCount);
    uint32_t members = Word(wordIndex) & BitRange((next - 1) % 32, (wordEnd - 1) % 32);
    while (members != 0) {
      record = wordIndex * 32 + std::countr_zero(members) + 1;
      ++sequence;
      if (++found == count) return true;
      // Clears the lowest set bit, the member just visited.
      members &= members - 1;
    }
    next = wordEnd + 1;
    // Whole words of members are passed at once while the target lies
    // beyond them. Only words wholly within the set qualify: the tail bits
    // of the last word are not members even when they are ones.
    while (next + 31 <= RecordCount && Word((next - 1) / 32) == kAllOnes && found + 32 < count) {
      // From record 0 with count 100 over full words, word 0 goes bit by bit, two words pass here
      // to make 96, and the last four members are again taken singly. The strict comparison leaves
      // the target itself to the bit loop, which is where true is returned.
      found += 32;
      sequence += 32;
      next += 32;
      record = next - 1;
    }
    while (next <= RecordCount && Word((next - 1) / 32) == 0) next += 32;
  }
  return false;
}

// The mirror of MoveNext: members are taken from the highest bit down and `sequence` falls by one
// for each.
bool TRecordsBitmap::MovePrior(int32_t& record, int32_t count, int32_t& sequence) const {
  // A cursor past the end moves back from the last record.
  int32_t next = std::min(record - 1, RecordCount);
  if (next < 1) return false;
  int32_t found = 0;
  while (next >= 1) {
    int32_t wordIndex = (next - 1) / 32;
    uint32_t members = Word(wordIndex) & BitRange(0, (next - 1) % 32);
    while (members != 0) {
      int32_t bit = 31 - std::countl_zero(members);
      record = wordIndex * 32 + bit + 1;
      --sequence;
      if (++found == count) return true;
      members &= ~(1u << bit);
    }
    next = wordIndex * 32;  // the last record of the word below
    // Words below the starting one lie wholly within the set, so no tail check is needed as in
    // MoveNext.
    while (next >= 32 && Word((next - 1) / 32) == kAllOnes && found + 32 < count) {
      found += 32;
      sequence -= 32;
      next -= 32;
      record = next + 1;
    }
    while (next >= 1 && Word((next - 1) / 32) == 0) next -= 32;
  }
  return false;
}

// `other` must have at least as many words as this set; its further words are ignored. OrWith has
// the same condition.
void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  assert(other.WordCount >= WordCount);
  for (int32_t i = 0; i < WordCount; ++i) Bits[static_cast<size_t>(i)] &= other.Word(i);
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  assert(other.WordCount >= WordCount);
  for (int32_t i = 0; i < WordCount; ++i) Bits[static_cast<size_t>(i)] |= other.Word(i);
}

// Flips the unused bits of the last word as well; CountBefore, Any and the moves leave them out.
void TRecordsBitmap::Invert() {
  for (int32_t i = 0; i < WordCount; ++i) Bits[static_cast<size_t>(i)] = ~Word(i);
}

int32_t TRecordsBitmap::AssignIntersection(const std::vector<const TRecordsBitmap*>& sets) {
  assert(!sets.empty());
  SetRecordCount(sets.front()->RecordCount);
  // Taken after SetRecordCount, which may replace the storage. The first set gives the size, and
  // the others need at least as many words.
  uint32_t* out = Bits.get();
  for (int32_t i = 0; i < WordCount; ++i) {
    uint32_t word = kAllOnes;
    for (const TRecordsBitmap* set : sets) word &= set->Word(i);
    out[static_cast<size_t>(i)] = word;
  }
  return CountSet();
}

// Clears the whole capacity, not just the words in use, so a later rise of the record count within
// it finds zeros.
void TRecordsBitmap::ClearAll() {
  if (BitsCapacity > 0) std::memset(Bits.get(), 0, static_cast<size_t>(BitsCapacity));
}

void TRecordsBitmap::SetAll() {
  if (BitsCapacity > 0) std::memset(Bits.get(), 0xFF, static_cast<size_t>(BitsCapacity));
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (this == &other) return;
  // Does not shrink larger storage, but an empty `other` frees it.
  SetCapacity(other.BitsCapacity);
  RecordCount = other.RecordCount;
  RoundedCount = other.RoundedCount;
  WordCount = other.WordCount;
  if (other.BitsCapacity > 0) std::memcpy(Bits.get(), other.Bits.get(), static_cast<size_t>(other.BitsCapacity));
}

TRecordsBitmapStack::TRecordsBitmapStack() {
  // Push never holds more than kPoolLimit bitmaps, so its push_back does not have to reallocate.
  idle_.reserve(kPoolLimit);
}

TRecordsBitmapStack::~TRecordsBitmapStack() {
  Clear();
}

// The caller owns the bitmap until it is pushed back. A recycled one has its bits cleared but
// keeps its former record count and storage, so the caller sets the count it needs.
TRecordsBitmap* TRecordsBitmapStack::Pop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (idle_.empty()) return new TRecordsBitmap();
  TRecordsBitmap* bitmap = idle_.back();
  idle_.pop_back();
  bitmap->ClearAll();
  return bitmap;
}

// Takes ownership and nulls the caller's pointer, so the bitmap cannot be used after its return.
// Beyond kPoolLimit it is deleted.
void TRecordsBitmapStack::Push(TRecordsBitmap*& bitmap) {
  if (bitmap == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (idle_.size() >= kPoolLimit) {
      delete bitmap;
    } else {
      idle_.push_back(bitmap);
    }
  }
  bitmap = nullptr;
}

void TRecordsBitmapStack::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  while (!idle_.empty()) {
    delete idle_.back();
    idle_.pop_back();
  }
}

size_t TRecordsBitmapStack::IdleCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return idle_.size();
}

namespace {

std::mutex processPoolLock;
std::unique_ptr<TRecordsBitmapStack> processPool;

}  // namespace

// Creates the pool on first use. The lock covers only the lookup: the reference holds until
// CreateRecordsBitmapPool or FreeRecordsBitmapPool destroys this pool, so neither may run while it
// is in use.
TRecordsBitmapStack& RecordsBitmapPool() {
  std::lock_guard<std::mutex> guard(processPoolLock);
  if (!processPool) processPool = std::make_unique<TRecordsBitmapStack>();
  return *processPool;
}

void CreateRecordsBitmapPool() {
  std::lock_guard<std::mutex> guard(processPoolLock);
  processPool = std::make_unique<TRecordsBitmapStack>();
}

void FreeRecordsBitmapPool() {
  std::lock_guard<std::mutex> guard(processPoolLock);
  processPool.reset();
}

bool RecordsBitmapPoolExists() {
  std::lock_guard<std::mutex> guard(processPoolLock);
  return processPool != nullptr;
}

TRecordsBitmap* NewRecordsBitmap() {
  return RecordsBitmapPool().Pop();
}

void ReleaseRecordsBitmap(TRecordsBitmap*& bitmap) {
  // Checked before the pool is asked for, as that call would create one.
  if (bitmap == nullptr) return;
  RecordsBitmapPool().Push(bitmap);
}

}  // namespace vt::tables
