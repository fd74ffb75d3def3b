#include "tables/base/os_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/last_error.h"
#include "tables/base/os_errors.h"
#include "tests/support/child_process.h"
#include "tests/support/faulty_system_calls.h"
#include "tests/support/temp_folder.h"

namespace vt::tables {
namespace {

class OsFilesTest : public vt::testing::TempFolderTest {};

TEST_F(OsFilesTest, ReadWriteSeekAndTruncate) {
  std::string name = Path("a.dat");
  TFileHandle file = CreateAlways(name, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(WriteHandle(*file, "abcdef", 6), 6);
  EXPECT_EQ(SeekHandle(*file, 0, 2), 2);
  char buffer[8] = {};
  EXPECT_EQ(ReadHandle(*file, buffer, 8), 4);
  EXPECT_STREQ(buffer, "cdef");
  EXPECT_EQ(SeekHandle(*file, 2, -1), 5);
  EXPECT_EQ(SeekHandle(*file, 1, -2), 3);
  EXPECT_TRUE(SetEndOfHandle(*file));
  EXPECT_TRUE(FlushHandle(*file));
  EXPECT_EQ(SeekHandle(*file, 7, 0), -1);
  EXPECT_TRUE(CloseFileHandle(file));
  EXPECT_FALSE(CloseFileHandle(file));
  EXPECT_EQ(ReadFile(name), "abc");

  // Creating again empties the file.
  file = CreateAlways(name, false);
  file.reset();
  EXPECT_EQ(ReadFile(name), "");
}

// A batch reads each piece at its own offset whatever the file position,
// which it leaves alone: pieces in any order, one reaching past the end
// (short), one wholly past it (nothing), more pieces than one submission
// takes, and a single piece.
TEST_F(OsFilesTest, ReadPiecesReadsEachAtItsOffset) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + (i * 7) % 26);
  WriteFile("p.dat", text);
  TFileHandle file = OpenExisting(Path("p.dat"), kOpenReadShared, false);
  ASSERT_TRUE(file);
  ASSERT_EQ(SeekHandle(*file, 0, 17), 17);
  struct TCase {
    int64_t offset;
    size_t count;
    int64_t got;
  };
  std::vector<TCase> cases = {{4000, 100, 100}, {0, 10, 10}, {4990, 50, 10}, {6000, 20, 0}, {2500, 1, 1}};
  // Past one submission: 70 more pieces of 3 bytes.
  for (int i = 0; i < 70; ++i) cases.push_back({i * 61, 3, 3});
  auto read = [&](std::span<const TCase> wanted) {
    std::vector<std::string> buffers(wanted.size());
    std::vector<TReadPiece> pieces(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
      buffers[i].assign(wanted[i].count, '-');
      pieces[i].offset = wanted[i].offset;
      pieces[i].buffer = buffers[i].data();
      pieces[i].count = wanted[i].count;
    }
    ASSERT_TRUE(ReadPieces(*file, pieces));
    for (size_t i = 0; i < wanted.size(); ++i) {
      ASSERT_EQ(pieces[i].got, wanted[i].got) << i;
      const auto got = static_cast<size_t>(wanted[i].got);
      const auto offset = std::min(static_cast<size_t>(wanted[i].offset), text.size());
      EXPECT_EQ(buffers[i].substr(0, got), text.substr(offset, got)) << i;
    }
  };
  read(cases);
  read(std::span<const TCase>(cases).first(1));
  EXPECT_EQ(SeekHandle(*file, 1, 0), 17);
}

// A child process forked after its parent read a batch (and which closed
// what it inherited, the parent's ring among them) reads its own batches
// through a ring of its own, and the parent's goes on working.
TEST_F(OsFilesTest, ReadPiecesWorksOnBothSidesOfAFork) {
  WriteFile("f.dat", "0123456789abcdef");
  TFileHandle file = OpenExisting(Path("f.dat"), kOpenReadShared, false);
  ASSERT_TRUE(file);
  auto pairOf = [&](int64_t first, int64_t second) {
    char bytes[4] = {};
    TReadPiece pieces[2] = {{first, bytes, 2, 0}, {second, bytes + 2, 2, 0}};
    return ReadPieces(*file, pieces) ? std::string(bytes, 4) : std::string("failed");
  };
  ASSERT_EQ(pairOf(0, 10), "01ab");
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
    // The inherited handle's descriptor is closed already: it is dropped
    // without closing the number again.
    (void)file.release();
    file = OpenExisting(Path("f.dat"), kOpenReadShared, false);
    if (!file) return 2;
    for (int i = 0; i < 50; ++i) {
      if (pairOf(2, 12) != "23cd") return 1;
    }
    self.Send('R');
    return 0;
  }));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(pairOf(4, 14), "45ef");
  EXPECT_EQ(child.Receive(), 'R');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(pairOf(6, 8), "6789");
}

// While a test's stand-in for the system calls is in force every piece is a
// read it sees, so a failure it plants reaches the batch: the failed piece
// says so, the others are read, and the batch reports the failure.
TEST_F(OsFilesTest, ReadPiecesFailsWhereTheSystemCallsSayAReadFails) {
  WriteFile("g.dat", "0123456789abcdef");
  TFileHandle file = OpenExisting(Path("g.dat"), kOpenReadShared, false);
  ASSERT_TRUE(file);
  vt::testing::TFaultySystemCalls calls;
  calls.FailNth(vt::testing::TFaultySystemCalls::TCall::kRead, 2, EIO);
  char bytes[6] = {};
  TReadPiece pieces[3] = {{0, bytes, 2, 0}, {4, bytes + 2, 2, 0}, {8, bytes + 4, 2, 0}};
  EXPECT_FALSE(ReadPieces(*file, pieces));
  EXPECT_EQ(calls.Calls(vt::testing::TFaultySystemCalls::TCall::kRead), 3);
  EXPECT_EQ(pieces[0].got, 2);
  EXPECT_EQ(pieces[1].got, -1);
  EXPECT_EQ(pieces[2].got, 2);
  EXPECT_EQ(std::string(bytes, 2) + std::string(bytes + 4, 2), "0189");
}

TEST_F(OsFilesTest, FailuresMapToEngineCodes) {
  struct {
    std::string name;
    uint8_t mode;
    TErrorCode code;
  } cases[] = {
      {Path("missing.dat"), kOpenReadShared, VTDB_OSENOENT},
      {Path("no/such/folder.dat"), kOpenReadShared, VTDB_OSENOENT},
      {std::string(300, 'x'), kOpenReadShared, VTDB_OSUNKNOWN},  // longer than a short string
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(OpenExisting(c.name, c.mode, false));
    EXPECT_EQ(OSErrorToEngineError(), c.code) << c.name.substr(0, 40);
  }
  EXPECT_EQ(OSErrorToEngineError(32), VTDB_OSEACCES);
  EXPECT_EQ(OSErrorToEngineError(65), VTDB_OSEACCES);
  EXPECT_EQ(OSErrorToEngineError(15), VTDB_OSENODEV);
  EXPECT_EQ(OSErrorToEngineError(17), VTDB_OSENOTSAM);
  EXPECT_EQ(OSErrorToEngineError(6), VTDB_OSEBADF);
  EXPECT_EQ(OSErrorToEngineError(33), VTDB_OSUNKNOWN);
}

TEST_F(OsFilesTest, SharingWithinAndBetweenProcesses) {
  std::string name = Path("t.dat");
  WriteFile("t.dat", "x");
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&](vt::testing::TChildProcess& self) {
    TFileHandle exclusive = OpenExisting(name, kOpenReadWriteExclusive, false);
    self.Send(exclusive ? 'O' : 'F');
    self.Receive();
    return 0;
  }));
  ASSERT_EQ(child.Receive(), 'O');
  EXPECT_FALSE(OpenExisting(name, kOpenReadShared, false));
  EXPECT_EQ(OSErrorToEngineError(), VTDB_OSEACCES);
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);

  TFileHandle shared = OpenExisting(name, kOpenReadWriteShared, false);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(OpenExisting(name, kOpenReadShared, false));
  EXPECT_FALSE(OpenExisting(name, kOpenReadExclusive, false));
}

TEST_F(OsFilesTest, TemporaryOpenDeletesOnClose) {
  std::string name = Path("tmp.dat");
  WriteFile("tmp.dat", "x");
  TFileHandle file = OpenExisting(name, kOpenReadWriteExclusive, true);
  ASSERT_TRUE(file);
  file.reset();
  EXPECT_EQ(GetAttributes(name), -1);
}

TEST_F(OsFilesTest, NamesAndFolders) {
  WriteFile("a.dat", "1");
  WriteFile("b.dat", "2");
  EXPECT_FALSE(MoveByName(Path("a.dat"), Path("b.dat")));  // never replaces
  EXPECT_EQ(ReadFile(Path("b.dat")), "2");
  EXPECT_TRUE(MoveByName(Path("a.dat"), Path("c.dat")));
  EXPECT_TRUE(DeleteByName(Path("c.dat")));
  EXPECT_FALSE(DeleteByName(Path("c.dat")));
  EXPECT_EQ(OSErrorToEngineError(), VTDB_OSENOENT);

  EXPECT_EQ(GetAttributes(Home()), static_cast<int32_t>(platform::kFileAttributeDirectory));
  EXPECT_EQ(GetAttributes(Path("b.dat")), static_cast<int32_t>(platform::kFileAttributeNormal));
  EXPECT_EQ(GetAttributes(Path("none")), -1);
  EXPECT_EQ(GetFileAge(Home()), -1);  // a folder has no age
  EXPECT_EQ(GetFileAge(Path("none")), -1);
  int32_t age = GetFileAge(Path("b.dat"));
  ASSERT_NE(age, -1);
  EXPECT_GE((static_cast<uint32_t>(age) >> 25) + 1980, 2024u);  // the DOS year
  EXPECT_TRUE(FileAgeExists(Path("b.dat")));

  EXPECT_FALSE(GetCurrentDir().empty());
  EXPECT_EQ(GetTempDir().back(), '/');
  EXPECT_LE(GetMachineName().size(), 15u);
  EXPECT_GT(GetOSVersion(), 0);
}

}  // namespace
}  // namespace vt::tables
