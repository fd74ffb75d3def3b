/*
 * Runs the file routines on real files in a temporary folder and checks both their results and
 * their failure values. Within a test the steps build on files and variables left by earlier ones,
 * so their order matters. Handles and views are checked with ASSERT before use, which ends the
 * test where going on would dereference null. The text helpers touch no file and are tested from a
 * plain table without the fixture.
 */
#include "foundation/files/byte_path_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

class BytePathFilesTest : public vt::testing::TempFolderTest {};

TEST_F(BytePathFilesTest, OpeningInTheThreeWays) {
  EXPECT_EQ(OpenFileForRead(Path("missing")), nullptr);

  // The returned handle is a temporary that closes at the end of this statement; the size check
  // then opens the file anew.
  ASSERT_NE(OpenFileAlways(Path("new")), nullptr);
  EXPECT_EQ(FileSizeByName64(Path("new")), 0);  // created empty

  WriteFile("kept", "content");
  {
    // The inner block closes this handle before CreateFileAlways opens the same file and truncates
    // it.
    auto file = OpenFileAlways(Path("kept"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FileSizeOfHandle(file.get()), 7u);
  }
  ASSERT_NE(CreateFileAlways(Path("kept")), nullptr);
  EXPECT_EQ(ReadFile(Path("kept")), "");  // truncated

  // A reader and a writer of one file at the same time: both opens share.
  auto writer = OpenFileAlways(Path("shared"));
  // Each handle has its own position, so the reader starts at byte 0 although the writer has moved
  // on to 3, and it sees the bytes while the writer is still open.
  auto reader = OpenFileForRead(Path("shared"));
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(FileWriteExact(writer.get(), "abc", 3));
  char got[3];
  EXPECT_TRUE(FileReadExact(reader.get(), got, 3));
  EXPECT_EQ(std::string(got, 3), "abc");
}

TEST_F(BytePathFilesTest, ExactAndCountedReadsSeeksAndSizes) {
  WriteFile("ten", "0123456789");
  auto file = OpenFileForRead(Path("ten"));
  ASSERT_NE(file, nullptr);
  char buffer[16];
  EXPECT_EQ(FileSeekCurrent(file.get(), 4), 4u);
  EXPECT_EQ(FileSeekCurrent(file.get(), -2), 2u);
  EXPECT_TRUE(FileSeek64(file.get(), 6));
  EXPECT_FALSE(FileReadExact(file.get(), buffer, 8));  // only 4 bytes are left
  // Seeks again, so that the counted read starts at 6 wherever the failed exact read left the
  // position.
  EXPECT_TRUE(FileSeek64(file.get(), 6));
  // Starts at a value no successful read can give, which shows that the routine sets it.
  int64_t count = -1;
  EXPECT_TRUE(FileReadCount(file.get(), buffer, 8, count));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(FileSeekEnd(file.get()), 10u);
  // From 10 a move by -20 would end at -10, which the seek refuses.
  EXPECT_EQ(FileSeekCurrent(file.get(), -20), kInvalidLow32);  // before the start
  EXPECT_EQ(FileSizeOfHandle64(file.get()), 10);

  // The invalid handle fails every operation with its stated result.
  EXPECT_FALSE(FileReadExact(nullptr, buffer, 1));
  EXPECT_FALSE(FileReadCount(nullptr, buffer, 1, count));
  EXPECT_FALSE(FileWriteExact(nullptr, buffer, 1));
  EXPECT_FALSE(FileSeek64(nullptr, 0));
  EXPECT_EQ(FileSeekCurrent(nullptr, 0), kInvalidLow32);
  EXPECT_EQ(FileSeekEnd(nullptr), kInvalidLow32);
  EXPECT_EQ(FileSizeOfHandle(nullptr), kInvalidLow32);
  EXPECT_EQ(FileSizeOfHandle64(nullptr), 0);
  EXPECT_EQ(FileSizeByName(Path("missing")), kInvalidLow32);
  EXPECT_EQ(FileSizeByName64(Path("missing")), -1);
}

TEST_F(BytePathFilesTest, SizesAboveFourGigabytes) {
  {
    auto file = CreateFileAlways(Path("sparse"));
    ASSERT_NE(file, nullptr);
    // One byte written at offset 5 * 2^30 - 1 makes the file exactly 5 * 2^30 bytes long.
    ASSERT_TRUE(FileSeek64(file.get(), (int64_t{5} << 30) - 1));
    ASSERT_TRUE(FileWriteExact(file.get(), "x", 1));  // a sparse file: no 5 GB written
  }
  EXPECT_EQ(FileSizeByName64(Path("sparse")), int64_t{5} << 30);
  // 5 * 2^30 is 2^32 + 2^30, so the low 32 bits that remain are 2^30.
  EXPECT_EQ(FileSizeByName(Path("sparse")), static_cast<uint32_t>(int64_t{1} << 30));
}

TEST_F(BytePathFilesTest, WholeOperationsByName) {
  EXPECT_TRUE(AppendToFile(Path("log"), "one ", 4));  // created when missing
  EXPECT_TRUE(AppendToFile(Path("log"), "two", 3));
  EXPECT_EQ(ReadFile(Path("log")), "one two");
  // Opening creates a missing file but not the folders above it.
  EXPECT_FALSE(AppendToFile(Path("no/folder/log"), "x", 1));

  char head[4];
  EXPECT_TRUE(ReadFileHead(Path("log"), head, 4));
  EXPECT_EQ(std::string(head, 4), "one ");
  char big[16];
  EXPECT_FALSE(ReadFileHead(Path("log"), big, 16));  // the file is shorter
  EXPECT_FALSE(ReadFileHead(Path("missing"), big, 1));

  EXPECT_TRUE(FileStartsWith(Path("log"), "one"));
  EXPECT_FALSE(FileStartsWith(Path("log"), ""));
  // The file's 7 bytes all agree with this 13-byte text; the short read alone makes it fail.
  EXPECT_FALSE(FileStartsWith(Path("log"), "one two three"));
  EXPECT_FALSE(FileStartsWith(Path("missing"), "one"));
}

TEST_F(BytePathFilesTest, FileStartsWithAnyReadsTheLongestPatternsLength) {
  WriteFile("tiny.zip", std::string("PK\x03\x04", 4));
  // The explicit length keeps the bytes behind the NUL, where a plain literal would end.
  WriteFile("nul", std::string("ab\0cd", 5));
  // The second pattern makes the routine ask for 30 bytes of a 4-byte file; the short read must
  // not spoil the match with "PK".
  const std::string_view zipOrLong[] = {"PK", "a pattern longer than the file"};
  const std::string_view withNul[] = {std::string_view("ab\0c", 4)};  // a NUL in the file ends every match
  // The whole file is a prefix of this pattern, which is the wrong way round and must not count as
  // a match.
  const std::string_view longOnly[] = {"PK\x03\x04 and more"};
  EXPECT_TRUE(FileStartsWithAny(Path("tiny.zip"), zipOrLong));
  EXPECT_FALSE(FileStartsWithAny(Path("nul"), std::span<const std::string_view>(withNul)));
  EXPECT_FALSE(FileStartsWithAny(Path("tiny.zip"), longOnly));
  EXPECT_FALSE(FileStartsWithAny(Path("missing"), zipOrLong));
}

TEST_F(BytePathFilesTest, MappingWholeFiles) {
  WriteFile("data", "mapped bytes");
  TFileHandle file;
  std::unique_ptr<platform::TFileMapping> mapping;
  int64_t size = -1;
  const char* view = MapFileReadOnly(Path("data"), file, mapping, size);
  ASSERT_NE(view, nullptr);
  // The view has no terminator, so the string is built with the size received from the mapping.
  EXPECT_EQ(std::string(view, static_cast<size_t>(size)), "mapped bytes");
  UnmapFile(file, mapping, view);
  EXPECT_EQ(file, nullptr);

  // Uses the same file and mapping variables again, which UnmapFile has left null.
  char* writable = MapFileReadWrite(Path("data"), file, mapping, size);
  ASSERT_NE(writable, nullptr);
  writable[0] = 'M';
  UnmapFile(file, mapping, writable);
  // The changed byte is read back from the file itself, so the write through the view must have
  // reached it.
  EXPECT_EQ(ReadFile(Path("data")), "Mapped bytes");

  EXPECT_EQ(MapFileReadOnly(Path("missing"), file, mapping, size), nullptr);
  // The open creates the file before the mapping fails, which is why the path exists with size 0
  // below while file and mapping are null.
  EXPECT_EQ(MapFileReadWrite(Path("created"), file, mapping, size), nullptr);  // empty: cannot be mapped
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(mapping, nullptr);
  EXPECT_TRUE(PathExists(Path("created")));
  EXPECT_EQ(FileSizeByName64(Path("created")), 0);
}

TEST_F(BytePathFilesTest, FoldersListingsAndFreeSpace) {
  // A marker value, to be replaced by the last prefix created.
  std::string folder = "unchanged";
  CreateFoldersOfPath(Path("a/b/c/file.txt"), folder);
  EXPECT_EQ(folder, Path("a/b/c"));
  EXPECT_TRUE(PathExists(Path("a/b/c")));
  EXPECT_FALSE(PathExists(Path("a/b/c/file.txt")));  // the name itself is not created
  CreateFoldersOfPath("plain-name", folder);
  // A path without a separator has no prefix, so the folder of the earlier call stays.
  EXPECT_EQ(folder, Path("a/b/c"));
  EXPECT_FALSE(PathExists(""));

  WriteFile("a/b/file.bin", "12345");
  std::vector<TFolderEntry> list;
  ListFolderEntries(Path("a/b"), list, true);
  ASSERT_EQ(list.size(), 2u);
  // The system lists entries in no fixed order; sorting puts "c" before "file.bin" for the checks
  // by index.
  std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.text < y.text; });
  EXPECT_EQ(list[0].text, "c");
  EXPECT_EQ(list[0].object, 1);
  EXPECT_EQ(list[1].text, "file.bin\t5");
  EXPECT_EQ(list[1].object, 0);
  list.clear();
  ListFolderEntries(Path("a/b/"), list, false);
  EXPECT_EQ(list.size(), 2u);
  ListFolderEntries(Path("missing"), list, false);
  // The list was not cleared, so the 2 entries are those of the call before: a failed listing adds
  // nothing and removes nothing.
  EXPECT_EQ(list.size(), 2u);

  EXPECT_GT(GetFreeDiskSpace(Home()), 0);
  EXPECT_EQ(GetFreeDiskSpace("relative/path"), -1);
  EXPECT_EQ(GetFreeDiskSpace(""), -1);
  EXPECT_FALSE(GetProgramFolder().empty());
}

TEST(BytePathTextTest, ExtensionsAndSeparators) {
  struct {
    const char* url;
    const char* ext;
  } cases[] = {
      {"http://host/dir/file.tar.gz?x=1.2#frag.3", "gz"},
      {"http://host/dir.d/file", ""},
      {"c:\\folder.x\\name", ""},
      {"name.", ""},
      {"page.HTML", "HTML"},
      {"/a/b.jpg#top", "jpg"},
  };
  // Prints the URL on a mismatch, since the rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(ExtractUrlFileExt(c.url), c.ext) << c.url;

  EXPECT_EQ(IncludeTrailingSlashA(""), "");
  EXPECT_EQ(IncludeTrailingSlashA("/tmp/x/"), "/tmp/x/");
  EXPECT_EQ(IncludeTrailingSlashA("c:\\x\\"), "c:\\x\\");
  EXPECT_EQ(IncludeTrailingSlashA("/tmp/x"), "/tmp/x/");
  EXPECT_EQ(SlashesToBackslashes("a/b/c"), "a/b/c");  // the separator here is "/"
}

}  // namespace
}  // namespace vt::foundation
