/*
 * Tests the file list through its public operations, running many of them once for disk files and
 * once for in-memory ones. The fixtures give a test a temporary folder and a list of its own, so
 * the process-wide list is not involved. A test creates or opens a file, passes the returned id to
 * reads, writes and copies, and has to close its handles before it can rename or delete that file.
 * A source that fails on purpose covers the error path of a copy, a table covers the rounding of
 * percentages, and a second fixture covers disk names that differ only in case.
 */
#include "tables/files/file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tables/base/compression.h"
#include "tables/errors/engine_error.h"
#include "tables/files/memory_file.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

constexpr int32_t kNotFound = -static_cast<int32_t>(VTDB_OSENOENT);
constexpr int32_t kDenied = -static_cast<int32_t>(VTDB_OSEACCES);

class FileListTest : public vt::testing::TempFolderTest {
 protected:
  // Opens shared; the handle id or the negated error.
  int32_t Open(const std::string& name, bool inMemory, bool exclusive, TAbstractFile*& file) {
    bool readOnly = false, readOnlyAttribute = false;
    return list_.OpenFile(name, inMemory, false, exclusive, readOnly, readOnlyAttribute, file);
  }
  // Overwrites from offset 0 and cuts nothing, so a longer earlier content would keep its tail. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  void Fill(TAbstractFile* file, int32_t id, const std::string& bytes) {
    file->Seek(id, 0, 0);
    ASSERT_EQ(file->Write(id, bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
  }
  std::string Content(TAbstractFile* file, int32_t id) {
    // Seeking to the end returns the size. The position then goes back to 0 for the read and ends
    // up behind the last byte.
    int64_t size = file->Seek(id, 2, 0);
    file->Seek(id, 0, 0);
    // Bytes that a short read leaves out would show up as '?'.
    std::string bytes(static_cast<size_t>(size), '?');
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(file->Read(id, bytes.data(), size), size);
    return bytes;
  }

  TFileList list_;
};

TEST_F(FileListTest, NamesDifferingInCaseOrBlanksShareOneObject) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory);
    std::string name = Path(inMemory ? "Mem.dat" : "Disk.dat");
    TAbstractFile* created = nullptr;
    ASSERT_EQ(list_.CreateFile(name, inMemory, false, created), 1);
    // Closing frees the disk object but keeps the in-memory one listed, so the opens below start
    // from both situations.
    ASSERT_EQ(list_.CloseFile(created, inMemory, 1), 0);

    TAbstractFile *first = nullptr, *second = nullptr;
    std::string variant = "  " + Path(inMemory ? "MEM.DAT" : "disk.DAT") + " ";
    int32_t a = Open(name, inMemory, false, first);
    // The first handle keeps the object listed, so this open is matched by Find on the whole
    // trimmed path and does not look at the disk.
    int32_t b = Open(variant, inMemory, false, second);
    EXPECT_GT(a, 0);
    // Consecutive ids show that both handles come from one object's numbering.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(list_.FileExists(variant, inMemory));
    // The same name under the other kind is a different file, and none was made.
    EXPECT_FALSE(list_.FileExists(name, !inMemory));

    EXPECT_EQ(list_.CloseFile(first, inMemory, a), 0);
    EXPECT_EQ(first->HandleCount(), 1);  // still open for the other handler
    EXPECT_EQ(list_.CloseFile(second, inMemory, b), 0);
  }
}

TEST_F(FileListTest, ConflictingRequestsWhileOpenAreDenied) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory);
    std::string name = Path(inMemory ? "m.dat" : "d.dat");
    TAbstractFile* file = nullptr;
    ASSERT_EQ(list_.CreateFile(name, inMemory, false, file), 1);
    // A created file is held exclusively by its creator.
    EXPECT_EQ(Open(name, inMemory, false, file), kDenied);
    EXPECT_EQ(list_.CloseFile(file, inMemory, 1), 0);

    TAbstractFile* shared = nullptr;
    int32_t id = Open(name, inMemory, false, shared);
    ASSERT_GT(id, 0);
    TAbstractFile* other = nullptr;
    EXPECT_EQ(Open(name, inMemory, true, other), kDenied);
    EXPECT_EQ(list_.CreateFile(name, inMemory, false, other), kDenied);
    // The target name is free, so the denial comes from the open handle and not from the check of
    // the target's spelling.
    EXPECT_EQ(list_.RenameFile(name, inMemory, Path("other.dat")), kDenied);
    EXPECT_EQ(list_.DeleteFile(name, inMemory), kDenied);
    EXPECT_EQ(list_.CloseFile(shared, inMemory, id), 0);
    // Two ways lead to this result: the disk object is no longer listed, while the in-memory one
    // is listed but has no handle.
    EXPECT_EQ(list_.CloseFile(shared, inMemory, id), kNotFound);

    TAbstractFile* exclusive = nullptr;
    id = Open(name, inMemory, true, exclusive);
    ASSERT_GT(id, 0);
    // Here the object's own mode refuses a shared request; above, the exclusive request was
    // refused by a shared object.
    EXPECT_EQ(Open(name, inMemory, false, other), kDenied);
    EXPECT_EQ(list_.CloseFile(exclusive, inMemory, id), 0);
    // The in-memory file is still listed and is deleted through its object; the disk file is not,
    // and goes through a temporary one.
    EXPECT_EQ(list_.DeleteFile(name, inMemory), 0);
    EXPECT_FALSE(list_.FileExists(name, inMemory));
    EXPECT_EQ(list_.DeleteFile(name, inMemory), kNotFound);
  }
}

TEST_F(FileListTest, InMemoryFileOutlivesItsLastHandleUntilDeleted) {
  const std::string name = "Memory/t.dat";
  TAbstractFile* file = nullptr;
  EXPECT_EQ(Open(name, true, false, file), kNotFound);
  EXPECT_FALSE(list_.FileExists(name, true));

  ASSERT_EQ(list_.CreateFile(name, true, false, file), 1);
  Fill(file, 1, "kept");
  ASSERT_EQ(list_.CloseFile(file, true, 1), 0);
  EXPECT_TRUE(list_.FileExists(name, true));

  TAbstractFile* again = nullptr;
  int32_t id = Open(name, true, false, again);
  // The object outlived its last handle, so the earlier pointer still compares equal.
  EXPECT_EQ(again, file);
  EXPECT_EQ(Content(again, id), "kept");
  ASSERT_EQ(list_.CloseFile(again, true, id), 0);

  // The name is listed without handles, so the create reuses the object instead of being denied.
  id = list_.CreateFile(name, true, false, again);
  ASSERT_GT(id, 0);
  EXPECT_EQ(Content(again, id), "");  // a re-create empties it
  Fill(again, id, "new");
  ASSERT_EQ(list_.CloseFile(again, true, id), 0);

  EXPECT_EQ(list_.RenameFile(name, true, "Memory/u.dat"), 0);
  EXPECT_FALSE(list_.FileExists(name, true));
  id = Open("Memory/u.dat", true, false, again);
  EXPECT_EQ(Content(again, id), "new");
  ASSERT_EQ(list_.CloseFile(again, true, id), 0);
  // The listed object now answers to the new name only, so the old one is unknown.
  EXPECT_EQ(list_.RenameFile(name, true, "Memory/v.dat"), kNotFound);
}

TEST_F(FileListTest, DiskFilesFollowTheDiskAndMissingOnesAreNotFound) {
  TAbstractFile* file = nullptr;
  EXPECT_EQ(Open(Path("missing.dat"), false, false, file), kNotFound);
  // A failed open leaves the caller's pointer as it was.
  EXPECT_EQ(file, nullptr);
  EXPECT_FALSE(list_.FileExists(Home(), false));  // a folder is no file

  WriteFile("a.dat", "abc");
  EXPECT_TRUE(list_.FileExists(Path("a.dat"), false));
  // Nothing is listed at this point, so the rename and the deletion below work on the disk through
  // objects that never join the list.
  EXPECT_EQ(list_.RenameFile(Path("a.dat"), false, Path("b.dat")), 0);
  EXPECT_EQ(ReadFile(Path("b.dat")), "abc");
  EXPECT_EQ(list_.DeleteFile(Path("b.dat"), false), 0);
  EXPECT_FALSE(list_.FileExists(Path("b.dat"), false));
  EXPECT_EQ(list_.DeleteFile(Path("b.dat"), false), kNotFound);
}

TEST_F(FileListTest, ZeroByteWriteCutsEitherKindAtThePosition) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory);
    TAbstractFile* file = nullptr;
    int32_t id = list_.CreateFile(Path("cut.dat"), inMemory, false, file);
    ASSERT_GT(id, 0);
    Fill(file, id, "0123456789");
    // Five back from the end of ten bytes is offset 5, so the empty write keeps "01234".
    file->Seek(id, 2, -5);
    EXPECT_EQ(file->Write(id, "", 0), 0);
    EXPECT_EQ(file->GetSize(), 5);
    EXPECT_EQ(Content(file, id), "01234");
    ASSERT_EQ(list_.CloseFile(file, inMemory, id), 0);
    ASSERT_EQ(list_.DeleteFile(Path("cut.dat"), inMemory), 0);
  }
}

TEST_F(FileListTest, CopiesReportProgressInSteps) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory);
    TAbstractFile* file = nullptr;
    int32_t id = list_.CreateFile(Path("src.dat"), inMemory, false, file);
    std::string bytes(10 * 65536 + 100, '\0');
    // The pattern repeats every 251 bytes, which does not divide 65536, so neighbouring chunks
    // differ and a repeated or swapped one would be noticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    Fill(file, id, bytes);

    std::vector<int> seen;
    TCopyProgress progress = [&](int percent) { seen.push_back(percent); };
    // The size is 655460 bytes. One chunk is 9.998 percent and rounds to 10; ten chunks are 99.98
    // and round to 100. The last 100 bytes would need 110 to be reported, so 11 chunks give 10
    // reports.
    ASSERT_EQ(list_.CopyToFile(file, id, inMemory, Path("copy.dat"), false, progress, 10), 0);
    // 11 chunks; each report at least 10 above the previous one.
    EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

    TAbstractFile* copy = nullptr;
    int32_t copyId = Open(Path("copy.dat"), inMemory, false, copy);
    ASSERT_GT(copyId, 0);
    EXPECT_EQ(Content(copy, copyId), bytes);
    ASSERT_EQ(list_.CloseFile(copy, inMemory, copyId), 0);

    seen.clear();
    // The target exists from the first copy and has no open handle, so it is created anew over the
    // old content.
    ASSERT_EQ(list_.CopyToFile(file, id, inMemory, Path("copy.dat"), false, progress, 0), 0);
    EXPECT_EQ(seen.size(), 11u);  // step 0: every chunk
    ASSERT_EQ(list_.CloseFile(file, inMemory, id), 0);
    ASSERT_EQ(list_.DeleteFile(Path("src.dat"), inMemory), 0);
    // The second copy left its target listed without a handle, which does not stand in the way of
    // deleting it.
    ASSERT_EQ(list_.DeleteFile(Path("copy.dat"), inMemory), 0);
  }
}

TEST_F(FileListTest, EmptyAndExactChunkCopies) {
  TAbstractFile* file = nullptr;
  int32_t id = list_.CreateFile("Memory/e.dat", true, false, file);
  int calls = 0;
  TCopyProgress progress = [&](int) { ++calls; };
  ASSERT_EQ(list_.CopyToFile(file, id, true, "Memory/e2.dat", false, progress, 0), 0);
  // The first read returns 0 and ends the loop before any progress is counted, even with step 0.
  EXPECT_EQ(calls, 0);

  // One full chunk compresses to one stream; the second read brings nothing.
  std::string chunk(65536, 'z');
  Fill(file, id, chunk);
  ASSERT_EQ(list_.CopyToFile(file, id, true, "Memory/packed.dat", true, progress, 0), 0);
  EXPECT_EQ(calls, 1);
  TAbstractFile* packed = nullptr;
  int32_t packedId = Open("Memory/packed.dat", true, false, packed);
  std::string stream = Content(packed, packedId);
  // The whole target is unpacked as one stream, so the content has to come back complete from a
  // single chunk.
  std::vector<uint8_t> unpacked = DecompressBuffer(stream.data(), stream.size());
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), chunk);
}

TEST_F(FileListTest, CopyFromNeedsTheSourceToItselfAndKeepsALongerTail) {
  WriteFile("source.dat", "short");
  TAbstractFile* file = nullptr;
  int32_t id = list_.CreateFile(Path("target.dat"), false, false, file);
  Fill(file, id, "a much longer text");

  TAbstractFile* source = nullptr;
  int32_t sourceId = Open(Path("source.dat"), false, false, source);
  // One shared handle on the source is enough to refuse the copy. The empty progress function
  // means that no reports are made.
  EXPECT_EQ(list_.CopyFromFile(file, id, false, Path("source.dat"), false, {}, 0), kDenied);
  ASSERT_EQ(list_.CloseFile(source, false, sourceId), 0);

  ASSERT_EQ(list_.CopyFromFile(file, id, false, Path("source.dat"), false, {}, 0), 0);
  // The five bytes of "short" replace "a muc", and the rest of the longer text stays behind them.
  EXPECT_EQ(Content(file, id), "shorth longer text");
  EXPECT_EQ(list_.CopyFromFile(file, id, false, Path("none.dat"), false, {}, 0), kNotFound);
  ASSERT_EQ(list_.CloseFile(file, false, id), 0);
}

// A source whose disk fails after the first chunk.
class TFailingFile : public TMemoryFile {
 public:
  int64_t Read(int32_t id, void* buffer, int64_t count) override {
    // The first read goes to the real in-memory file; from the second on, -1 reports a failure.
    return ++reads_ > 1 ? -1 : TMemoryFile::Read(id, buffer, count);
  }

 private:
  int reads_ = 0;
};

TEST_F(FileListTest, AFailingReadFailsTheCopy) {
  // This source is not in the list: the copy uses the pointer it is given without looking it up,
  // and the list never owns it.
  TFailingFile source;
  int32_t id = source.CreateNew();
  // Three chunks, so the first read fills a whole chunk and the loop has to come back for the
  // failing second one.
  std::string bytes(3 * 65536, 'r');
  source.Write(id, bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(list_.CopyToFile(&source, id, true, "Memory/partial.dat", false, {}, 0),
            -static_cast<int32_t>(VTDB_READERR));
  // The target's handle is released all the same.
  TAbstractFile* target = nullptr;
  // An exclusive open works only when no handle is left, so it would be denied if the failed copy
  // still held its own.
  int32_t targetId = Open("Memory/partial.dat", true, true, target);
  EXPECT_GT(targetId, 0);
}

// Checks ties, values on either side of a half, and an empty total. For 5 of 1000 the doubled
// remainder equals the total and 0 is even, so it stays 0; 6 of 1000 is past the half and gives 1.
// For 1 of 6 GiB the quotient is 16 with 4 GiB left over; doubled, that is 8 GiB, more than the
// total, which gives 17.
TEST(CopyPercentTest, RoundsHalvesToEvenOverLargeFiles) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  struct {
    int64_t done, total;
    int percent;
  } cases[] = {
      {0, 100, 0},
      {1, 200, 0},  // 0.5 rounds to even 0
      {3, 200, 2},  // 1.5 rounds to even 2
      {5, 1000, 0},
      {6, 1000, 1},
      {100, 100, 100},
      {7, 0, 0},
      {5 * kGiB, 10 * kGiB, 50},  // totals beyond 32 bits
      {6 * kGiB, 6 * kGiB, 100},
      {kGiB, 6 * kGiB, 17},
  };
  for (const auto& c : cases) EXPECT_EQ(CopyPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

}  // namespace
}  // namespace vt::tables

namespace vt::tables {
namespace {

class FileNameSpellingTest : public vt::testing::TempFolderTest {
 protected:
  int32_t Open(const std::string& name, TAbstractFile*& file) {
    bool readOnly = false, readOnlyAttribute = false;
    return list_.OpenFile(Path(name), false, false, false, readOnly, readOnlyAttribute, file);
  }
  // Returns the content, or the error number as text, so that a case can compare either outcome as
  // one string.
  std::string ReadVia(const std::string& name) {
    TAbstractFile* file = nullptr;
    int32_t id = Open(name, file);
    if (id < 0) return std::to_string(id);
    // Eight bytes are enough for the five-letter names and the "new" that the cases store.
    std::string bytes(8, '\0');
    bytes.resize(static_cast<size_t>(file->Read(id, bytes.data(), 8)));
    list_.CloseFile(file, false, id);
    return bytes;
  }

  TFileList list_;
};

// Each case fills the folder, runs one operation and compares both its result and the names left
// on disk. Cases with two spellings need a file system that tells case apart. An exact match is
// taken before the folder is searched, so it succeeds even beside a second spelling.
TEST_F(FileNameSpellingTest, AnExistingSpellingIsFoundWithoutRegardToCase) {
  const std::string denied = std::to_string(-static_cast<int32_t>(VTDB_OSEACCES));
  struct TCase {
    const char* name;
    std::vector<std::string> onDisk;  // each file holds its own name
    std::function<std::string()> run;
    std::string expected;
    std::vector<std::string> afterwards;  // the folder's files, sorted
  };
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Home())) names.push_back(entry.path().filename());
    // Directory order is unspecified. Sorting is by byte value, so capitals come first: "T.dat"
    // stands before "t.DAT".
    std::sort(names.begin(), names.end());
    return names;
  };
  const TCase cases[] = {
      {"exact spelling first", {"T.DAT", "t.dat"}, [this] { return ReadVia("T.DAT"); }, "T.DAT", {"T.DAT", "t.dat"}},
      {"the one match", {"t.dat"}, [this] { return ReadVia("T.DAT"); }, "t.dat", {"t.dat"}},
      {"exists", {"t.Dat"}, [this] { return std::to_string(list_.FileExists(Path("T.DAT"), false)); }, "1", {"t.Dat"}},
      {"two spellings", {"t.DAT", "T.dat"}, [this] { return ReadVia("T.DAT"); }, denied, {"T.dat", "t.DAT"}},
      {"delete of two spellings",
       {"t.DAT", "T.dat"},
       [this] { return std::to_string(list_.DeleteFile(Path("T.DAT"), false)); },
       denied,
       {"T.dat", "t.DAT"}},
      {"delete", {"t.dat"}, [this] { return std::to_string(list_.DeleteFile(Path("T.DAT"), false)); }, "0", {}},
      {"rename",
       {"t.dat"},
       [this] { return std::to_string(list_.RenameFile(Path("T.DAT"), false, Path("U.DAT"))); },
       "0",
       {"U.DAT"}},
      {"rename onto another spelling",
       {"t.dat", "u.dat"},
       [this] { return std::to_string(list_.RenameFile(Path("T.DAT"), false, Path("U.DAT"))); },
       denied,
       {"t.dat", "u.dat"}},
      {"create reuses the spelling",
       {"t.dat"},
       [this] {
         TAbstractFile* file = nullptr;
         // The object takes the name found on disk, "t.dat", so the create writes to that file and
         // adds no second one.
         int32_t id = list_.CreateFile(Path("T.DAT"), false, false, file);
         file->Write(id, "new", 3);
         list_.CloseFile(file, false, id);
         return ReadVia("t.dat");
       },
       "new",
       {"t.dat"}},
  };
  for (const TCase& c : cases) {
    // The list is shared by all cases, but none leaves a disk file listed, so the folder can be
    // emptied underneath it.
    for (const auto& entry : std::filesystem::directory_iterator(Home())) std::filesystem::remove(entry.path());
    // Each file contains its own name, so the content read shows which spelling was opened.
    for (const std::string& name : c.onDisk) WriteFile(name, name);
    // Has to run before the folder is compared, because the operation is what changes it.
    EXPECT_EQ(c.run(), c.expected) << c.name;
    EXPECT_EQ(files(), c.afterwards) << c.name;
  }
}

}  // namespace
}  // namespace vt::tables
