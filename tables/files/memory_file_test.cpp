/*
 * Checks the in-memory file through its public calls, with a new file object in each test:
 * separate positions per handle, reads and writes around the end, cutting, and range locks. Seek
 * takes origin 0 for the start, 1 for the current position and 2 for the end, and returns the new
 * position of a known handle.
 */
#include "tables/files/memory_file.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::tables {
namespace {

std::string ReadAll(TMemoryFile& file, int32_t id) {
  file.Seek(id, 0, 0);
  // The filler differs from what the tests expect, so a byte that Read left untouched would show
  // up in the comparison.
  std::string bytes(static_cast<size_t>(file.GetSize()), '?');
  EXPECT_EQ(file.Read(id, bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
  return bytes;
}

TEST(MemoryFileTest, HandlesKeepTheirOwnPositions) {
  TMemoryFile file;
  int32_t first = file.CreateNew();
  int32_t second = file.OpenHandle();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(file.Write(first, "abcdef", 6), 6);
  EXPECT_EQ(file.Seek(second, 0, 2), 2);
  char two[2];
  EXPECT_EQ(file.Read(second, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "cd");
  // Seeking by 0 from the current position only reports it: still 6 after the write, though the
  // other handle has moved to 4.
  EXPECT_EQ(file.Seek(first, 1, 0), 6);

  file.ReleaseHandle(first);
  EXPECT_EQ(file.FindHandle(first), -1);
  EXPECT_EQ(file.OpenHandle(), 3);  // ids are never re-used
  EXPECT_EQ(file.Seek(99, 0, 5), 0);
  EXPECT_EQ(file.Read(99, two, 2), 0);
}

TEST(MemoryFileTest, WritesBeyondTheEndLeaveZerosAndReadsStopAtTheEnd) {
  TMemoryFile file;
  int32_t id = file.CreateNew();
  file.Seek(id, 0, 10);
  EXPECT_EQ(file.Write(id, "xyz", 3), 3);
  EXPECT_EQ(file.GetSize(), 13);
  EXPECT_EQ(ReadAll(file, id), std::string(10, '\0') + "xyz");

  char buffer[100];
  file.Seek(id, 0, 13 - 2);
  EXPECT_EQ(file.Read(id, buffer, 100), 2);
  EXPECT_EQ(file.Seek(id, 1, 0), 13);
  EXPECT_EQ(file.Read(id, buffer, 100), 0);
  file.Seek(id, 0, 20);
  EXPECT_EQ(file.Read(id, buffer, 1), 0);
}

TEST(MemoryFileTest, ZeroByteWriteCutsAndTheGapOfALaterWriteReadsZero) {
  TMemoryFile file;
  int32_t id = file.CreateNew();
  std::string content(5000, 'a');
  file.Write(id, content.data(), 5000);
  // Lands at 5000 - 4990 = 10. The cut there keeps the buffer of two growth steps (8,192 bytes),
  // so the old bytes would show again unless they were cleared.
  file.Seek(id, 2, -4990);
  EXPECT_EQ(file.Write(id, "", 0), 0);
  EXPECT_EQ(file.GetSize(), 10);
  // The cut-off bytes must not come back when the file grows again.
  file.Seek(id, 0, 20);
  file.Write(id, "b", 1);
  EXPECT_EQ(ReadAll(file, id), std::string(10, 'a') + std::string(10, '\0') + "b");

  file.Seek(id, 0, 0);
  file.Write(id, "", 0);
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(ReadAll(file, id), "");
}

TEST(MemoryFileTest, RangeLocksRefuseOverlapsWhoeverAsks) {
  TMemoryFile file;
  file.CreateNew();
  EXPECT_TRUE(file.LockRange(100, 10));
  EXPECT_FALSE(file.LockRange(105, 10));  // starts inside
  EXPECT_FALSE(file.LockRange(90, 11));   // covers the first byte
  EXPECT_FALSE(file.LockRange(100, 10));  // the same range again
  EXPECT_TRUE(file.LockRange(110, 5));
  EXPECT_FALSE(file.UnlockRange(100, 5));  // no such entry
  EXPECT_TRUE(file.UnlockRange(100, 10));
  EXPECT_FALSE(file.UnlockRange(100, 10));
  // Bytes 105 to 109 fit between the released range and the one still held from 110.
  EXPECT_TRUE(file.LockRange(105, 5));
}

}  // namespace
}  // namespace vt::tables
