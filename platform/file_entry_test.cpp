/*
 * Creates files, folders and a link with known properties and compares the entries read back. The
 * time conversion is also tested on its own, with values around its two epochs.
 */
#include "platform/file_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "platform/last_error.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

class FileEntryTest : public vt::testing::TempFolderTest {};

TEST_F(FileEntryTest, FilesAndFolders) {
  WriteFile("a.txt", "12345");
  // 1 March 2009, 07:05:09 UTC as the last-write time.
  const struct timeval stamps[2] = {{1235891109, 0}, {1235891109, 500000}};
  ASSERT_EQ(utimes(Path("a.txt").c_str(), stamps), 0);
  TFileEntry times;
  ASSERT_TRUE(GetFileEntry(Path("a.txt"), times));
  EXPECT_EQ(times.size, 5);
  EXPECT_FALSE(times.isDirectory);
  // 1235891109 + 11644473600 seconds, times 10,000,000, gives the first number. The 500,000
  // microseconds of the second stamp, which is the modification time, add 5,000,000 units.
  EXPECT_EQ(times.lastWrite, 128803647090000000ull + 5000000ull);
  EXPECT_NE(times.creation, 0u);

  std::filesystem::create_directories(Path("folder"));
  ASSERT_TRUE(GetFileEntry(Path("folder"), times));
  EXPECT_TRUE(times.isDirectory);
  // The same entry held the file's size of 5 before, so this also shows that old values are
  // overwritten.
  EXPECT_EQ(times.size, 0);

  EXPECT_FALSE(GetFileEntry(Path("missing"), times));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST_F(FileEntryTest, Attributes) {
  WriteFile("plain.txt", "x");
  WriteFile(".hidden", "x");
  WriteFile("readonly.txt", "x");
  chmod(Path("readonly.txt").c_str(), 0444);
  std::filesystem::create_directories(Path(".config"));
  std::filesystem::create_symlink(Path("plain.txt"), Path("link"));
  const struct {
    const char* name;
    uint32_t attributes;
  } cases[] = {
      {"plain.txt", kFileAttributeArchive},
      {".hidden", kFileAttributeArchive | kFileAttributeHidden},
      {"readonly.txt", kFileAttributeArchive | kFileAttributeReadOnly},
      {".config", kFileAttributeDirectory | kFileAttributeHidden},
      {".config/", kFileAttributeDirectory | kFileAttributeHidden},
      {"link", kFileAttributeSystem},
  };
  // ".config/" checks that a trailing separator does not hide the leading dot. "link" points to a
  // regular file, so it would come out as archive if the link were followed.
  for (const auto& c : cases) {
    TFileEntry entry;
    ASSERT_TRUE(GetFileEntry(Path(c.name), entry)) << c.name;
    EXPECT_EQ(entry.attributes, c.attributes) << c.name;
  }
}

TEST(FileTimeFromUnixTest, Epochs) {
  EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ull);
  // Exactly the start of 1601, the earliest moment that is not clamped.
  EXPECT_EQ(FileTimeFromUnix(-11644473600, 0), 0u);
  // 999 nanoseconds are 9 whole units; the remainder is dropped.
  EXPECT_EQ(FileTimeFromUnix(0, 999), 116444736000000009ull);
}

}  // namespace
}  // namespace vt::platform
