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
