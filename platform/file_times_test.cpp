/*
 * Checks the conversion against worked values, and the path query against a file with stamped
 * times, a folder and a missing name.
 */
#include "platform/file_times.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>

#include "platform/last_error.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

class FileTimesTest : public vt::testing::TempFolderTest {};

TEST_F(FileTimesTest, FilesAndFolders) {
  WriteFile("a.txt", "12345");
  // 1 March 2009, 07:05:09.5 UTC as the last-write time.
  const struct timeval stamps[2] = {{1235891109, 0}, {1235891109, 500000}};
  // utimes takes the access time first, so only the last-write time gets the half second.
  ASSERT_EQ(utimes(Path("a.txt").c_str(), stamps), 0);
  TFileTimes times;
  ASSERT_TRUE(GetFileTimes(Path("a.txt"), times));
  // 1235891109 + 11644473600 = 12880364709 seconds, times 10000000; the half second adds 5000000.
  EXPECT_EQ(times.lastWrite, 128803647090000000ull + 5000000ull);
  EXPECT_EQ(times.lastAccess, 128803647090000000ull);
  EXPECT_NE(times.creation, 0u);

  std::filesystem::create_directories(Path("folder"));
  EXPECT_TRUE(GetFileTimes(Path("folder"), times));

  EXPECT_FALSE(GetFileTimes(Path("missing"), times));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST(FileTimeFromUnixTest, Epochs) {
  EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ull);
  EXPECT_EQ(FileTimeFromUnix(-11644473600, 0), 0u);
  EXPECT_EQ(FileTimeFromUnix(-11644473601, 0), 0u);
  // 999 / 100 drops the remainder and adds 9 units.
  EXPECT_EQ(FileTimeFromUnix(0, 999), 116444736000000009ull);
}

}  // namespace
}  // namespace vt::platform
