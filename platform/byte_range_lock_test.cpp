#include "platform/byte_range_lock.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/last_error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

constexpr uint64_t k4G = 4294967296ull;
// A writer's range and a reader's byte inside it, far beyond any data.
constexpr uint64_t kWriterStart = k4G - 65537;
constexpr uint64_t kWriterLength = 65536;

class ByteRangeLockTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    WriteFile("table.dat", "data");
  }
  std::unique_ptr<TFile> OpenShared(uint32_t access = kGenericRead | kGenericWrite) {
    return TFile::Open(Path("table.dat"), access, kFileShareReadWrite, TCreation::kOpenExisting);
  }
};

TEST_F(ByteRangeLockTest, OneHandleConflictsWithItselfAndUnlocksOnlyExactRanges) {
  auto file = OpenShared();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(LockFile(*file, k4G - 1, 1));
  EXPECT_FALSE(LockFile(*file, k4G - 1, 1));
  EXPECT_EQ(GetLastError(), kErrorLockViolation);
  EXPECT_FALSE(LockFile(*file, k4G - 10, 20));  // overlaps from below
  EXPECT_TRUE(LockFile(*file, k4G - 3, 1));     // record 1's byte sits beside it
  EXPECT_TRUE(LockFile(*file, kWriterStart, kWriterLength - 5));

  // Unlock must name exactly what was locked.
  EXPECT_FALSE(UnlockFile(*file, kWriterStart, 10));
  EXPECT_EQ(GetLastError(), kErrorNotLocked);
  EXPECT_FALSE(UnlockFile(*file, k4G - 2, 1));
  EXPECT_TRUE(UnlockFile(*file, kWriterStart, kWriterLength - 5));
  EXPECT_FALSE(UnlockFile(*file, kWriterStart, kWriterLength - 5));
  EXPECT_TRUE(LockFile(*file, kWriterStart + 100, 1));

  // Offsets far beyond 2^32 work; ends beyond 2^63 - 1 are refused.
  EXPECT_TRUE(LockFile(*file, 1ull << 40, 1ull << 20));
  EXPECT_FALSE(LockFile(*file, (1ull << 40) + 5, 1));
  EXPECT_FALSE(LockFile(*file, UINT64_MAX - 1, 1));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);

  // A zero-length lock conflicts with nothing and unlocks like any other.
  EXPECT_TRUE(LockFile(*file, k4G - 1, 0));
  EXPECT_TRUE(UnlockFile(*file, k4G - 1, 0));
}

// Among many held ranges (a transaction's record locks) a new lock is
// refused exactly when it meets one of some length, wherever that lies:
// below it, inside it, at its start or covering several.
TEST_F(ByteRangeLockTest, ANewRangeIsTestedAgainstEveryHeldRange) {
  auto file = OpenShared();
  auto other = OpenShared();
  ASSERT_NE(file, nullptr);
  ASSERT_NE(other, nullptr);
  constexpr uint64_t kBase = k4G - 100000;
  // Ranges [base + 10i, base + 10i + 5) for i < 1000, the odd ones through
  // the other handle, and an empty one at every base + 10i + 7.
  for (uint64_t i = 0; i < 1000; ++i) {
    ASSERT_TRUE(LockFile(i % 2 == 0 ? *file : *other, kBase + 10 * i, 5));
    ASSERT_TRUE(LockFile(*file, kBase + 10 * i + 7, 0));
  }
  struct {
    uint64_t offset;
    uint64_t length;
    bool granted;
  } cases[] = {
      {kBase - 10, 10, true},       // ends where the first begins
      {kBase - 10, 11, false},      // reaches into the first
      {kBase + 4, 1, false},        // the last byte of one
      {kBase + 5, 5, true},         // the gap between two
      {kBase + 5, 6, false},        // the gap and the next one's first byte
      {kBase + 5005, 5, true},      // a gap in the middle
      {kBase + 5003, 1, false},     // a held byte in the middle
      {kBase + 5012, 2, false},     // the other handle's bytes
      {kBase + 1002, 3000, false},  // covers many
      {kBase + 7, 0, true},         // empty, where an empty one is held
      {kBase + 2, 0, true},         // empty, inside a held range
      {kBase + 9995, 100, true},    // past the last
      {kBase + 9994, 100, false},   // the last one's last byte
  };
  for (const auto& c : cases) {
    const bool granted = LockFile(*file, c.offset, c.length);
    EXPECT_EQ(granted, c.granted) << c.offset - kBase << "+" << c.length;
    if (granted) {
      EXPECT_TRUE(UnlockFile(*file, c.offset, c.length));
    }
  }
  // Unlocks take exactly a held range of the handle, empty ones included;
  // the freed bytes can be locked again, their neighbours not.
  EXPECT_FALSE(UnlockFile(*file, kBase + 10, 5));  // the other handle's
  EXPECT_FALSE(UnlockFile(*file, kBase + 20, 4));
  EXPECT_TRUE(UnlockFile(*file, kBase + 27, 0));
  EXPECT_FALSE(UnlockFile(*file, kBase + 27, 0));
  EXPECT_TRUE(UnlockFile(*file, kBase + 20, 5));
  EXPECT_TRUE(LockFile(*file, kBase + 16, 8));
  EXPECT_FALSE(LockFile(*file, kBase + 24, 8));
}

TEST_F(ByteRangeLockTest, TwoHandlesOfOneProcessExcludeEachOtherUntilClose) {
  auto first = OpenShared();
  auto second = OpenShared(kGenericRead);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(LockFile(*second, k4G - 1000, 1));  // a reader's slot
  EXPECT_FALSE(LockFile(*first, kWriterStart, kWriterLength));
  EXPECT_FALSE(UnlockFile(*first, k4G - 1000, 1));  // not its lock
  second.reset();
  EXPECT_TRUE(LockFile(*first, kWriterStart, kWriterLength));
}

// The child opens its own handle (descriptors inherited over fork would share
// the parent's locks) and reports each result as a byte: '1' granted, '0' refused.
TEST_F(ByteRangeLockTest, LocksHoldAgainstAnotherProcessAndCloseFreesThem) {
  const std::string path = Path("table.dat");
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&path](vt::testing::TChildProcess& self) {
    auto theirs = TFile::Open(path, kGenericRead, kFileShareReadWrite, TCreation::kOpenExisting);
    if (!theirs) return 1;
    for (;;) {
      const char request = self.Receive();
      if (request == 0 || request == 'q') return 0;
      bool granted = false;
      if (request == 'r') granted = LockFile(*theirs, k4G - 3, 1);
      if (request == 'h') granted = LockFile(*theirs, (1ull << 40) + 4095, 2);
      if (request == 'o') granted = LockFile(*theirs, k4G - 4, 1);
      const bool refusedRight = granted || GetLastError() == kErrorLockViolation;
      self.Send(!refusedRight ? 'e' : granted ? '1' : '0');
    }
  }));
  auto mine = OpenShared(kGenericRead);
  ASSERT_NE(mine, nullptr);
  ASSERT_TRUE(LockFile(*mine, k4G - 3, 1));
  ASSERT_TRUE(LockFile(*mine, (1ull << 40), 4096));
  const auto ask = [&child](char request) {
    child.Send(request);
    return child.Receive();
  };
  EXPECT_EQ(ask('r'), '0');
  EXPECT_EQ(ask('h'), '0');
  EXPECT_EQ(ask('o'), '1');
  EXPECT_FALSE(LockFile(*mine, k4G - 4, 1));  // the child's lock holds here too
  mine.reset();
  EXPECT_EQ(ask('r'), '1');
  EXPECT_EQ(ask('h'), '1');
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace vt::platform
