/*
 * Checks the record bitmap against a plain vector of flags, and checks the pool's reuse of
 * bitmaps. The randomized test applies the same operation to a bitmap and to its model, compares
 * moves as they happen and compares the whole set at intervals. The other tests work out by hand
 * the cases where bits and records part ways: tail bits past the record count, moves that run out
 * of members, and storage that outlives a smaller record count.
 */
#include "tables/expr/records_bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vt::tables {
namespace {

using TModel = std::vector<bool>;  // index 0 is record 1

// Moves over the model as the bitmap promises: step `direction` (+1 or -1)
// from `record`, counting members; sets record to each member passed.
bool ModelMove(const TModel& model, int direction, int32_t& record, int32_t count, int32_t& sequence) {
  int32_t size = static_cast<int32_t>(model.size());
  // The search begins beside `record`, so the starting record itself is not counted. A start far
  // outside the set is pulled back to its edge: with 10 records, going backward from 15 begins at
  // min(14, 10) = 10.
  int32_t n = direction > 0 ? std::max(record + 1, 1) : std::min(record - 1, size);
  int32_t found = 0;
  for (; n >= 1 && n <= size; n += direction) {
    if (!model[static_cast<size_t>(n - 1)]) continue;
    record = n;
    sequence += direction;
    if (++found == count) return true;
  }
  return false;
}

void ExpectSameSet(const TRecordsBitmap& bitmap, const TModel& model) {
  // A fatal assertion leaves only this function. Here it also keeps the loop below from indexing
  // the model with a differing record count.
  ASSERT_EQ(bitmap.RecordCount, static_cast<int32_t>(model.size()));
  int32_t expectedCount = 0;
  for (int32_t n = 1; n <= bitmap.RecordCount; ++n) {
    ASSERT_EQ(bitmap.IsSet(n), model[static_cast<size_t>(n - 1)]) << "record " << n;
    // Compared before record n is added to the expectation, because CountBefore excludes its
    // argument: with members 3 and 7, CountBefore(7) is 1.
    ASSERT_EQ(bitmap.CountBefore(n), expectedCount) << "before " << n;
    expectedCount += model[static_cast<size_t>(n - 1)] ? 1 : 0;
  }
  EXPECT_EQ(bitmap.CountSet(), expectedCount);
}

// Random operations on two bitmaps and their models; navigation, counts and
// membership must agree after every step. Record counts around word and
// capacity boundaries, and dense sets, exercise the whole-word skips.
TEST(RecordsBitmapTest, AgreesWithVectorModelOverRandomOperations) {
  // The fixed seed repeats the same operations on each run, so a failure can be reproduced.
  std::mt19937 random(20261213);
  // 31, 32 and 33 lie around the end of the first word; 2048 records fill one 256-byte step
  // exactly and 2049 need a second one.
  for (int32_t size : {1, 31, 32, 33, 95, 2048, 2049, 5000}) {
    TRecordsBitmap a;
    TRecordsBitmap b;
    // Fresh storage is zeroed, so both bitmaps start out empty, like the all-false models.
    a.SetRecordCount(size);
    b.SetRecordCount(size);
    TModel modelA(static_cast<size_t>(size));
    TModel modelB(static_cast<size_t>(size));
    // The remainder is 0 to size - 1; adding 1 gives the range 1 to `size` that Include and
    // Exclude require.
    auto randomRecord = [&] { return static_cast<int32_t>(random() % static_cast<uint32_t>(size)) + 1; };
    for (int step = 0; step < 400; ++step) {
      switch (random() % 12) {
        case 0:
        case 1:
        case 2: {
          int32_t n = randomRecord();
          a.Include(n);
          modelA[static_cast<size_t>(n - 1)] = true;
          break;
        }
        case 3: {
          int32_t n = randomRecord();
          a.Exclude(n);
          modelA[static_cast<size_t>(n - 1)] = false;
          break;
        }
        case 4:
          // This also flips the bits past `size` in the last word. The model has no such bits, so
          // a later count or move that took them for members would disagree with it.
          a.Invert();
          modelA.flip();
          break;
        case 5:  // a dense or sparse partner set
          if (random() % 2) {
            b.SetAll();
            modelB.assign(modelB.size(), true);
          } else {
            b.ClearAll();
            modelB.assign(modelB.size(), false);
          }
          // A record may be drawn twice; the last value wins in the bitmap and in the model alike.
          for (int i = 0; i < 20; ++i) {
            int32_t n = randomRecord();
            bool on = random() % 2;
            on ? b.Include(n) : b.Exclude(n);
            modelB[static_cast<size_t>(n - 1)] = on;
          }
          break;
        case 6:
          // Both bitmaps have `size` records, which meets the rule that the other set has at least
          // as many words.
          a.AndWith(b);
          for (size_t i = 0; i < modelA.size(); ++i) modelA[i] = modelA[i] && modelB[i];
          break;
        case 7:
          a.OrWith(b);
          for (size_t i = 0; i < modelA.size(); ++i) modelA[i] = modelA[i] || modelB[i];
          break;
        case 8:
          a.SetAll();
          modelA.assign(modelA.size(), true);
          break;
        case 9:
          a.Assign(b);
          modelA = modelB;
          break;
        default: {  // navigation both ways, by one and by larger distances
          // Starts range from 0 to size + 1, so moves also begin just before the first record and
          // just after the last.
          int32_t start = static_cast<int32_t>(random() % static_cast<uint32_t>(size + 2));
          // About a third of the moves go by one; the others go by 1 to 100, enough to pass
          // several full words of 32 members.
          int32_t count = random() % 3 == 0 ? 1 : static_cast<int32_t>(random() % 100) + 1;
          for (int direction : {1, -1}) {
            int32_t record = start;
            int32_t sequence = 1000;
            int32_t modelRecord = start;
            int32_t modelSequence = 1000;
            bool moved = direction > 0 ? a.MoveNext(record, count, sequence) : a.MovePrior(record, count, sequence);
            bool modelMoved = ModelMove(modelA, direction, modelRecord, count, modelSequence);
            ASSERT_EQ(moved, modelMoved) << size << " from " << start << " by " << count * direction;
            ASSERT_EQ(record, modelRecord) << size << " from " << start << " by " << count * direction;
            ASSERT_EQ(sequence, modelSequence) << size << " from " << start << " by " << count * direction;
          }
        }
      }
      // The full comparison visits each record and counts the members before it, so it runs at
      // every 40th step instead of at each one.
      if (step % 40 == 0) ExpectSameSet(a, modelA);
    }
    ExpectSameSet(a, modelA);
  }
}

// 33 records take two words, which leaves 64 - 33 = 31 tail bits. SetAll sets those too, yet the
// count must stay 33.
TEST(RecordsBitmapTest, TailBitsBeyondTheRecordCountAreNeverMembers) {
  TRecordsBitmap bitmap;
  bitmap.SetRecordCount(33);
  EXPECT_EQ(bitmap.WordCount, 2);
  EXPECT_EQ(bitmap.BitsCapacity, 256);
  bitmap.SetAll();
  EXPECT_EQ(bitmap.CountSet(), 33);
  EXPECT_EQ(bitmap.CountBefore(1), 0);
  EXPECT_EQ(bitmap.CountBefore(20), 19);

  TRecordsBitmap empty;
  empty.SetRecordCount(40);
  // Inverting an empty set of 40 records also turns on the 24 tail bits of its second word.
  empty.Invert();
  EXPECT_EQ(empty.CountSet(), 40);

  // Forward from the last record: false, nothing moved.
  int32_t record = 33;
  int32_t sequence = 7;
  EXPECT_FALSE(bitmap.MoveNext(record, 1, sequence));
  EXPECT_EQ(record, 33);
  EXPECT_EQ(sequence, 7);

  // A long move over a full set of 130 records must not count the 30
  // meaningless ones of the last word.
  TRecordsBitmap full;
  full.SetRecordCount(130);
  full.SetAll();
  record = 100;
  sequence = 0;
  // From record 100 the members 101 to 130 are passed, 30 in all. The move fails to reach 1000 but
  // still reports how far it came.
  EXPECT_FALSE(full.MoveNext(record, 1000, sequence));
  EXPECT_EQ(record, 130);
  EXPECT_EQ(sequence, 30);
}

TEST(RecordsBitmapTest, MovesBetweenScatteredMembers) {
  TRecordsBitmap bitmap;
  bitmap.SetRecordCount(10);
  bitmap.Include(3);
  bitmap.Include(7);
  int32_t record = 3;
  int32_t sequence = 1;
  EXPECT_TRUE(bitmap.MoveNext(record, 1, sequence));
  EXPECT_EQ(record, 7);
  EXPECT_EQ(sequence, 2);
  // Going back two from 7 finds only record 3. The result is false, yet `record` and `sequence`
  // have moved by that one member.
  EXPECT_FALSE(bitmap.MovePrior(record, 2, sequence));
  EXPECT_EQ(record, 3);
  EXPECT_EQ(sequence, 1);
}

TEST(RecordsBitmapTest, ResizingKeepsStorageAndGrowsInSteps) {
  TRecordsBitmap bitmap;
  // 2049 records round up to 2080, which is 65 words or 260 bytes, and so two steps of 256 bytes.
  bitmap.SetRecordCount(2049);
  EXPECT_EQ(bitmap.BitsCapacity, 512);
  EXPECT_EQ(bitmap.RoundedCount, 2080);
  bitmap.Include(2049);
  bitmap.SetRecordCount(10);
  EXPECT_EQ(bitmap.BitsCapacity, 512);  // never shrinks
  bitmap.SetRecordCount(2049);
  EXPECT_TRUE(bitmap.IsSet(2049));  // allocated words keep their bits
  bitmap.SetRecordCount(0);
  EXPECT_EQ(bitmap.BitsCapacity, 0);
  EXPECT_EQ(bitmap.Bits, nullptr);
}

TEST(RecordsBitmapStackTest, ReusesClearedBitmapsAndKeepsAtMostSixtyFour) {
  TRecordsBitmapStack pool;
  TRecordsBitmap* bitmap = pool.Pop();
  bitmap->SetRecordCount(100);
  bitmap->SetAll();
  // Push sets the caller's variable to null, so the address is kept here to recognise the same
  // bitmap when it comes back.
  TRecordsBitmap* kept = bitmap;
  pool.Push(bitmap);
  EXPECT_EQ(bitmap, nullptr);
  TRecordsBitmap* again = pool.Pop();
  EXPECT_EQ(again, kept);
  EXPECT_EQ(again->RecordCount, 100);  // size of its last use
  EXPECT_EQ(again->CountSet(), 0);     // every bit cleared
  pool.Push(again);

  std::vector<TRecordsBitmap*> many;
  // The first Pop takes the one idle bitmap and the other 69 are new. Pushing all 70 back keeps 64
  // and frees 6.
  for (int i = 0; i < 70; ++i) many.push_back(pool.Pop());
  for (TRecordsBitmap*& each : many) pool.Push(each);  // the surplus is freed
  EXPECT_EQ(pool.IdleCount(), 64u);
  TRecordsBitmap* none = nullptr;
  pool.Push(none);
  EXPECT_EQ(pool.IdleCount(), 64u);
}

}  // namespace
}  // namespace vt::tables
