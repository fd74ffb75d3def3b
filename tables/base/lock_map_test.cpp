/*
 * Checks the lock offsets against worked-out numbers and counts what the retry loop does.
 * Callbacks that only record stand in for the lock and the sleep, so even the longest rule runs
 * without waiting.
 */
#include "tables/base/lock_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt::tables {
namespace {

TEST(LockMapTest, Offsets) {
  EXPECT_EQ(RecordLockOffset(1), 4294967293u);
  EXPECT_EQ(RecordLockOffset(2), 4294967292u);
  EXPECT_EQ(kTableLockOffset, 4294967295u);
  EXPECT_EQ(kWriterRangeOffset, 4294901759u);
  // The range ends just before the table byte: its last byte is 2^32 - 2, which is also reader
  // slot 1.
  EXPECT_EQ(kWriterRangeOffset + kWriterRangeLength, kLockMapTop - 1);
  // The table byte lies outside every record's byte and outside the writer range.
  EXPECT_LT(RecordLockOffset(1), kTableLockOffset);
  // Every reader slot lies inside the writer range and misses its first byte.
  for (uint32_t r : {1u, 2u, 32768u, 65535u}) {
    uint64_t offset = ReaderSlotOffset(static_cast<uint16_t>(r));
    EXPECT_GT(offset, kWriterRangeOffset) << r;
    EXPECT_LT(offset, kWriterRangeOffset + kWriterRangeLength) << r;
  }
}

TEST(LockMapTest, DrawsStayInRange) {
  SeedLockRandom(7);
  for (int i = 0; i < 10000; ++i) {
    uint16_t slot = DrawReaderSlot();
    // Only the lower bound needs a check, as a uint16_t cannot exceed 65535.
    ASSERT_GE(slot, 1);
  }
}

struct TRetryRun {
  int attempts = 0;
  int retries = 0;
  std::vector<uint32_t> sleeps;
};

// Attempts count from 1, so a succeedAt of 0 never matches and the rule runs out.
TRetryRun RunRetries(const TLockRetryRule& rule, int succeedAt) {
  TRetryRun run;
  bool granted = RetryLock(
      rule, [&] { return ++run.attempts == succeedAt; }, [&] { ++run.retries; },
      [&](uint32_t ms) { run.sleeps.push_back(ms); });
  EXPECT_EQ(granted, succeedAt > 0 && run.attempts == succeedAt);
  return run;
}

TEST(LockMapTest, RecordRetryCounts) {
  struct {
    uint8_t retryCount;
    uint16_t waitMs;
    int succeedAt;  // 0: never
    int attempts;
    size_t sleeps;
  } cases[] = {
      {kDefaultLockRetryCount, kDefaultLockWaitTime, 0, 16, 15},
      {0, 100, 0, 1, 0},
      {3, 0, 0, 4, 0},  // no wait: retries follow at once
      {15, 5, 3, 3, 2},
  };
  for (const auto& c : cases) {
    TRetryRun run = RunRetries(RecordLockRule(c.retryCount, c.waitMs), c.succeedAt);
    EXPECT_EQ(run.attempts, c.attempts);
    EXPECT_EQ(run.retries, c.attempts - 1);
    EXPECT_EQ(run.sleeps.size(), c.sleeps);
    for (uint32_t ms : run.sleeps) EXPECT_EQ(ms, c.waitMs);
  }
  // The last attempt has no wait after it, hence one sleep fewer than attempts.
  TRetryRun file = RunRetries(kFileLockRule, 0);
  EXPECT_EQ(file.attempts, 32767);
  EXPECT_EQ(file.sleeps.size(), 32766u);
}

}  // namespace
}  // namespace vt::tables
