#include "tables/storage/buffer_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace vt::tables {
namespace {

// Counts how often the cache looks at a buffer's changed mark.
int dirtyLooks = 0;

struct TTestBuffer {
  int32_t Number = 0;
  bool Changed = false;
  int PinCount = 0;
  TTestBuffer* Newer = nullptr;
  TTestBuffer* Older = nullptr;
};

int32_t BufferNumber(const TTestBuffer& buffer) {
  return buffer.Number;
}

bool BufferDirty(const TTestBuffer& buffer) {
  ++dirtyLooks;
  return buffer.Changed;
}

std::unique_ptr<TTestBuffer> Buffer(int32_t number, bool changed) {
  auto buffer = std::make_unique<TTestBuffer>();
  buffer->Number = number;
  buffer->Changed = changed;
  return buffer;
}

// Inside a transaction every buffer read is changed and cannot be written:
// each read must not walk all the changed buffers before it again.
TEST(BufferCacheTest, ReclaimWithoutWritingSkipsTheChangedBuffersAnEarlierScanFound) {
  TBufferCache<TTestBuffer> cache;
  cache.SetCapacity(4);
  constexpr int kReads = 5000;
  dirtyLooks = 0;
  for (int32_t n = 1; n <= kReads; ++n) {
    bool missing = false;
    std::unique_ptr<TTestBuffer> reused = cache.Reclaim(
        false, [] {}, 4, missing);
    ASSERT_FALSE(missing);
    EXPECT_EQ(reused, nullptr) << "every cached buffer is changed";
    cache.Insert(Buffer(n, true));
  }
  EXPECT_EQ(cache.Count(), static_cast<size_t>(kReads));
  EXPECT_LT(dirtyLooks, 4 * kReads);

  // A clean buffer among them is found and re-used; a later flush-capable
  // reclaim starts again from the oldest.
  cache.Insert(Buffer(kReads + 1, false));
  cache.SetCapacity(cache.Count());
  bool missing = false;
  std::unique_ptr<TTestBuffer> reused = cache.Reclaim(
      false, [] {}, 4, missing);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(reused->Number, kReads + 1);
  TTestBuffer* oldest = cache.Find(1);
  ASSERT_NE(oldest, nullptr);
  oldest->Changed = false;
  cache.SetCapacity(cache.Count());
  reused = cache.Reclaim(
      true, [] {}, 4, missing);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(reused->Number, 1) << "the least recently used clean buffer goes first";
}

// The number table against a map through growth, removals that shift
// neighbours back (numbers that share a home, runs across the table's end)
// and shrinking (at each removal, or once after many as a trim does): every
// number held is found with its buffer, none other.
TEST(BufferCacheTest, TheNumberTableFindsWhatItHoldsThroughGrowthAndShrinking) {
  struct TPhase {
    const char* name;
    int32_t spread;  // numbers drawn from 1..spread
    int inserts;
    int removals;
    bool shrinkAfter = false;
  };
  const TPhase phases[] = {{"dense numbers", 300, 2000, 1500},
                           {"scattered numbers", 2000000000, 3000, 2990},
                           {"grown then emptied", 5000, 4000, 4000},
                           {"grown then trimmed at once", 100000, 6000, 5950, true}};
  TBufferTable<TTestBuffer> table;
  std::map<int32_t, TTestBuffer*> model;
  std::mt19937 random(5);
  for (const TPhase& phase : phases) {
    SCOPED_TRACE(phase.name);
    for (int i = 0; i < phase.inserts; ++i) {
      const auto number = static_cast<int32_t>(1 + random() % static_cast<uint32_t>(phase.spread));
      if (model.count(number) != 0) continue;
      auto buffer = Buffer(number, false);
      model[number] = buffer.get();
      table.Insert(number, std::move(buffer));
    }
    for (int i = 0; i < phase.removals && !model.empty(); ++i) {
      auto at = model.begin();
      std::advance(at, static_cast<long>(random() % model.size()));
      EXPECT_EQ(table.Remove(at->first, nullptr), nullptr);  // not the buffer held: nothing taken
      std::unique_ptr<TTestBuffer> taken = table.Remove(at->first, at->second, !phase.shrinkAfter);
      ASSERT_EQ(taken.get(), at->second);
      model.erase(at);
    }
    if (phase.shrinkAfter) table.Shrink();
    ASSERT_EQ(table.Size(), model.size());
    for (const auto& [number, buffer] : model) ASSERT_EQ(table.Find(number), buffer) << number;
    size_t visited = 0;
    table.ForEach([&](TTestBuffer& buffer) {
      ++visited;
      EXPECT_EQ(model.count(buffer.Number), 1u) << buffer.Number;
    });
    EXPECT_EQ(visited, model.size());
    for (int i = 0; i < 200; ++i) {
      const auto number = static_cast<int32_t>(1 + random() % static_cast<uint32_t>(phase.spread));
      if (model.count(number) == 0) {
        EXPECT_EQ(table.Find(number), nullptr) << number;
      }
    }
  }
}

// The buffers a flush writes come in ascending order whether their numbers
// lie close together (placed by number) or far apart (sorted), with gaps,
// at the ends of the number range, and for a part of the cache.
TEST(BufferCacheTest, SortedWhereListsTheChosenBuffersInAscendingOrder) {
  struct TCase {
    const char* name;
    std::vector<int32_t> numbers;
  };
  std::vector<int32_t> run(500);
  std::iota(run.begin(), run.end(), 1000);
  std::vector<int32_t> gaps;
  for (int32_t n = 7; n < 2000; n += 3) gaps.push_back(n);
  const TCase cases[] = {{"one run", run},
                         {"every third number", gaps},
                         {"far apart", {5, 900000, 17, 2000000000, 3}},
                         {"at the top of the range", {2147483647, 2147483645, 2147483646, 2147483600}},
                         {"one", {42}}};
  std::mt19937 random(9);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> numbers = c.numbers;
    std::shuffle(numbers.begin(), numbers.end(), random);
    TBufferCache<TTestBuffer> cache;
    cache.SetCapacity(numbers.size() + 1);
    for (size_t i = 0; i < numbers.size(); ++i) cache.Insert(Buffer(numbers[i], i % 2 == 0));
    for (const bool onlyChanged : {false, true}) {
      std::vector<int32_t> expected;
      for (size_t i = 0; i < numbers.size(); ++i)
        if (!onlyChanged || i % 2 == 0) expected.push_back(numbers[i]);
      std::sort(expected.begin(), expected.end());
      std::vector<int32_t> listed;
      for (const TTestBuffer* buffer :
           cache.SortedWhere([&](const TTestBuffer& buffer) { return !onlyChanged || buffer.Changed; }))
        listed.push_back(buffer->Number);
      EXPECT_EQ(listed, expected) << (onlyChanged ? "changed ones" : "all");
    }
  }
}

}  // namespace
}  // namespace vt::tables
