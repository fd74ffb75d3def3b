/*
 * Exercises named and unnamed files on a real temporary folder, checking results together with the
 * thread's last error and the content left on disk. Sharing is tested at two levels: the registry
 * that compares handles inside one process, and the flock that other processes meet, seen through
 * a child process or a plain descriptor. Handles release their share modes when destroyed, so the
 * scope of each pointer, and each explicit reset, is part of what a test checks.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

constexpr uint32_t kReadWrite = kGenericRead | kGenericWrite;

class FilesTest : public vt::testing::TempFolderTest {
 protected:
  std::unique_ptr<TFile> OpenRw(const std::string& relative, TCreation creation, uint32_t share = kFileShareReadWrite) {
    return TFile::Open(Path(relative), kReadWrite, share, creation);
  }
};

TEST_F(FilesTest, CreationRulesAndTheirErrors) {
  WriteFile("old.bin", "previous content");
  // The rows run in order on one folder. old.bin keeps its 16 bytes through the opens that must
  // not empty it, so the row that does empty it has to come last. A size of -1 marks rows where
  // nothing opens.
  struct TCase {
    const char* name;
    TCreation creation;
    bool opens;
    uint32_t lastError;
    int64_t sizeAfter;
  } const cases[] = {
      {"old.bin", TCreation::kCreateNew, false, kErrorFileExists, -1},
      {"new1.bin", TCreation::kCreateNew, true, kErrorSuccess, 0},
      {"old.bin", TCreation::kOpenExisting, true, kErrorSuccess, 16},
      {"missing.bin", TCreation::kOpenExisting, false, kErrorFileNotFound, -1},
      {"no/such/folder.bin", TCreation::kOpenExisting, false, kErrorPathNotFound, -1},
      {"no/such/folder.bin", TCreation::kCreateAlways, false, kErrorPathNotFound, -1},
      {"old.bin", TCreation::kOpenAlways, true, kErrorAlreadyExists, 16},
      {"new2.bin", TCreation::kOpenAlways, true, kErrorSuccess, 0},
      {"new3.bin", TCreation::kCreateAlways, true, kErrorSuccess, 0},
      {"missing.bin", TCreation::kTruncateExisting, false, kErrorFileNotFound, -1},
      {"old.bin", TCreation::kCreateAlways, true, kErrorAlreadyExists, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The handle closes at the end of each round, so no row meets the share mode of an earlier
    // one.
    auto file = OpenRw(c.name, c.creation);
    EXPECT_EQ(file != nullptr, c.opens);
    EXPECT_EQ(GetLastError(), c.lastError);
    if (file) {
      EXPECT_EQ(file->Size(), c.sizeAfter);
    }
  }
  WriteFile("trunc.bin", "abc");
  // Truncating without write access is refused on the arguments alone, before the file is touched.
  EXPECT_EQ(TFile::Open(Path("trunc.bin"), kGenericRead, kFileShareReadWrite, TCreation::kTruncateExisting), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(ReadFile(Path("trunc.bin")), "abc");
}

TEST_F(FilesTest, ReadWriteSeekAndSetEnd) {
  auto file = OpenRw("data.bin", TCreation::kCreateNew);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write("hello world", 11), 11);
  EXPECT_EQ(file->Seek(6, TSeekOrigin::kBegin), 6);
  char buffer[16] = {};
  // 16 bytes are asked for and 5 remain after position 6, so the read loop stops at the end of the
  // file with a short count.
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  // At the end of the file a read gives 0, which is not a failure.
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0);
  // The size is 11, so 11 - 5 = 6; the next seek goes from there to 5, where SetEnd cuts the file.
  EXPECT_EQ(file->Seek(-5, TSeekOrigin::kEnd), 6);
  EXPECT_EQ(file->Seek(-1, TSeekOrigin::kCurrent), 5);
  EXPECT_TRUE(file->SetEnd());
  EXPECT_EQ(file->Size(), 5);
  // A refused seek leaves the position where it was.
  EXPECT_EQ(file->Seek(-1, TSeekOrigin::kBegin), -1);
  EXPECT_EQ(GetLastError(), kErrorNegativeSeek);
  // Past the end is allowed; SetEnd there lengthens the file.
  EXPECT_EQ(file->Seek(10, TSeekOrigin::kBegin), 10);
  EXPECT_TRUE(file->SetEnd());
  EXPECT_EQ(file->Size(), 10);
  EXPECT_TRUE(file->Flush());
}

TEST_F(FilesTest, AccessIsEnforcedPerHandle) {
  WriteFile("a.txt", "content");
  auto reader = TFile::Open(Path("a.txt"), kGenericRead, kFileShareReadWrite, TCreation::kOpenExisting);
  ASSERT_NE(reader, nullptr);
  // The descriptor behind a read-only handle may itself be open for writing, because locks need
  // that. The refusal therefore has to come from the access the handle was opened with.
  EXPECT_EQ(reader->Write("x", 1), -1);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // The position is still 0, so a SetEnd let through would empty the file and fail the content
  // check at the end.
  EXPECT_FALSE(reader->SetEnd());
  auto writer = TFile::Open(Path("a.txt"), kGenericWrite, kFileShareReadWrite, TCreation::kOpenExisting);
  ASSERT_NE(writer, nullptr);
  char c;
  EXPECT_EQ(writer->Read(&c, 1), -1);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(ReadFile(Path("a.txt")), "content");
}

TEST_F(FilesTest, FoldersAndForbiddenPlacesAreRefused) {
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  // With write access asked for, the system's own open already fails on a folder.
  EXPECT_EQ(OpenRw("folder", TCreation::kOpenExisting), nullptr);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // With read access only, the open falls back to a read-only descriptor, which a folder does
  // allow; the check of the file type after the open refuses it.
  EXPECT_EQ(TFile::Open(Path("folder"), kGenericRead, kFileShareReadWrite, TCreation::kOpenExisting), nullptr);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);

  // The process id keeps the name from meeting an existing entry, so the check below shows that
  // the refused open created nothing.
  const std::string inRoot = "/vt-root-guard-" + std::to_string(getpid());
  EXPECT_EQ(TFile::Open(inRoot, kReadWrite, kFileShareReadWrite, TCreation::kCreateAlways), nullptr);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_NE(access(inRoot.c_str(), F_OK), 0);
  // Answers for one folder never stand for another: each row comes right
  // after a folder found not to be the root, the link's too.
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  // The parent of a name below this link is the link itself, and following it leads to the root.
  ASSERT_EQ(symlink("/", Path("to-root").c_str()), 0);
  const struct {
    std::string path;
    bool inRoot;
  } kRows[] = {
      {Path("x"), false},     {"/etc", true},
      {Path("sub/x"), false}, {"/tmp/../x", true},
      {Path("sub/y"), false}, {Path("to-root/x"), true},
      {Path("x"), false},     {Path("to-root/y"), true},
  };
  // The rows follow each other well within the second for which a thread remembers a folder that
  // is not the root, so a wrong match with that memory would show here.
  for (const auto& row : kRows) EXPECT_EQ(LiesInFileSystemRoot(row.path), row.inRoot) << row.path;

  EXPECT_EQ(TFile::Open("", kGenericRead, kFileShareReadWrite, TCreation::kOpenExisting), nullptr);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST_F(FilesTest, ShareModesWithinTheProcess) {
  // Sharing is checked both ways. A first reader that shares only reading refuses a writer,
  // however much the writer shares; and when the first handle writes, a second that shares only
  // reading is refused, though the first would allow it.
  struct TCase {
    uint32_t firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } const cases[] = {
      {kGenericRead, kFileShareReadWrite, kGenericRead, kFileShareReadWrite, true},
      {kGenericRead, 0, kGenericRead, kFileShareReadWrite, false},
      {kGenericRead, kFileShareReadWrite, kGenericRead, 0, false},
      {kGenericRead, kFileShareRead, kGenericRead, kFileShareRead, true},
      {kGenericRead, kFileShareRead, kGenericWrite, kFileShareReadWrite, false},
      {kGenericWrite, kFileShareReadWrite, kGenericRead, kFileShareRead, false},
      {kGenericWrite, kFileShareRead, kGenericRead, kFileShareReadWrite, true},
      {kReadWrite, kFileShareWrite, kGenericWrite, kFileShareReadWrite, true},
  };
  WriteFile("shared.bin", "x");
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(index++);
    auto first = TFile::Open(Path("shared.bin"), c.firstAccess, c.firstShare, TCreation::kOpenExisting);
    ASSERT_NE(first, nullptr);
    // The first handle must still be alive here, since its entry is what the second is compared
    // with.
    auto second = TFile::Open(Path("shared.bin"), c.secondAccess, c.secondShare, TCreation::kOpenExisting);
    EXPECT_EQ(second != nullptr, c.secondOpens);
    if (!second) {
      EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    }
  }
  // A refused kCreateAlways must not empty the file.
  auto holder = TFile::Open(Path("shared.bin"), kGenericRead, 0, TCreation::kOpenExisting);
  ASSERT_NE(holder, nullptr);
  // Emptying comes after the sharing checks inside the open, which is why the content survives.
  EXPECT_EQ(OpenRw("shared.bin", TCreation::kCreateAlways), nullptr);
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  holder.reset();
  EXPECT_EQ(ReadFile(Path("shared.bin")), "x");
  // With the holder gone, neither its registry entry nor its lock stands in the way of an
  // exclusive open.
  EXPECT_NE(OpenRw("shared.bin", TCreation::kOpenExisting, 0), nullptr);
}

// Files opened and closed in turns, more at once than the registry keeps
// places for: each file's share modes hold for it alone, whichever file held
// its place in the registry before.
TEST_F(FilesTest, ShareModesHoldForEachFileAcrossOpensAndCloses) {
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) WriteFile("f" + std::to_string(i), "x");
  const auto open = [this](int i, uint32_t access, uint32_t share) {
    return TFile::Open(Path("f" + std::to_string(i)), access, share, TCreation::kOpenExisting);
  };
  // Each round opens the files in another order (steps prime to their count).
  for (const int step : {1, 5, 7}) {
    SCOPED_TRACE(step);
    // Declared inside the round, so the remaining readers close before the next order starts.
    std::vector<std::unique_ptr<TFile>> readers;
    for (int k = 0; k < kFiles; ++k) {
      // Step 5 gives the order 0, 5, 10, 3, 8, 1, 6, 11, 4, 9, 2, 7: each file exactly once.
      const int i = (k * step) % kFiles;
      readers.push_back(open(i, kGenericRead, kFileShareRead));
      ASSERT_NE(readers.back(), nullptr) << i;
    }
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(open(i, kGenericWrite, kFileShareReadWrite), nullptr) << i;
      EXPECT_EQ(GetLastError(), kErrorSharingViolation) << i;
      // The refused writer left no entry behind, so another reader is still admitted.
      EXPECT_NE(open(i, kGenericRead, kFileShareRead), nullptr) << i;
    }
    // Half go; the others still refuse a writer, the freed ones take one.
    for (int k = 0; k < kFiles; k += 2) readers[static_cast<size_t>(k)].reset();
    for (int k = 0; k < kFiles; ++k) {
      const int i = (k * step) % kFiles;
      // Readers are stored by opening turn, not by file number, so the turn k decides who was
      // freed. With step 5, turn 1 is file 5, which is still held.
      EXPECT_EQ(open(i, kGenericWrite, kFileShareReadWrite) != nullptr, k % 2 == 0) << i;
    }
  }
}

TEST_F(FilesTest, ExclusiveOpenHoldsAgainstAnotherProcess) {
  WriteFile("excl.bin", "x");
  const std::string path = Path("excl.bin");
  vt::testing::TChildProcess child;
  ASSERT_TRUE(child.Start([&path](vt::testing::TChildProcess& self) {
    // This handle is registered only in the child. What refuses the parent is the exclusive flock
    // that a share mode of 0 takes, against the shared one the parent tries.
    auto file = TFile::Open(path, kGenericRead, 0, TCreation::kOpenExisting);
    if (!file) return 1;
    self.Send('o');
    self.Receive();  // hold until the parent has looked
    return 0;
  }));
  // Waiting for the child's byte ensures that its lock is held before the parent tries to open.
  ASSERT_EQ(child.Receive(), 'o');
  EXPECT_EQ(TFile::Open(path, kGenericRead, kFileShareReadWrite, TCreation::kOpenExisting), nullptr);
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  child.Send('x');
  EXPECT_EQ(child.Wait(), 0);
  // Opens only after Wait, when the child's lock has ended with its process.
  EXPECT_NE(TFile::Open(path, kGenericRead, 0, TCreation::kOpenExisting), nullptr);
}

// An unnamed file shows nowhere in its folder until it is linked, and then
// holds all that was written; a taken name refuses the link and keeps its
// own content, and the file can still be linked under a free one.
TEST_F(FilesTest, UnnamedFileAppearsOnlyWhenLinkedAndNeverOverAnotherFile) {
  WriteFile("taken.bin", "older");
  auto file = TUnnamedFile::OpenBeside(Path("new.bin"));
  if (file == nullptr) GTEST_SKIP() << "the temporary folder's file system has no unnamed files";
  ASSERT_TRUE(file->Write("first ", 6));
  // Writes continue after the bytes already written, so the two calls join into one text.
  ASSERT_TRUE(file->Write("second", 6));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"taken.bin"});

  // linkat does not replace an existing name; it fails and leaves the unnamed file usable for the
  // second try.
  EXPECT_FALSE(file->Link(Path("taken.bin")));
  EXPECT_EQ(GetLastError(), kErrorFileExists);
  EXPECT_EQ(ReadFile(Path("taken.bin")), "older");
  ASSERT_TRUE(file->Link(Path("new.bin")));
  // Once linked, the name keeps the file on disk after the descriptor closes.
  file.reset();
  EXPECT_EQ(ReadFile(Path("new.bin")), "first second");
}

TEST_F(FilesTest, UnnamedFileIsRefusedInTheRootAndInAMissingFolder) {
  // The first two are refused before any file is opened. The missing folder is reported by the
  // system's open of the folder itself, hence the file-not-found code where TFile::Open would give
  // path-not-found.
  const struct {
    std::string path;
    uint32_t error;
  } cases[] = {{"/x.bin", kErrorAccessDenied}, {"", kErrorPathNotFound}, {Path("missing/x.bin"), kErrorFileNotFound}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TUnnamedFile::OpenBeside(c.path), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// An exclusive open holds within the process either way; only without
// kFileFlagProcessShareOnly does it also lock out another open file
// description, as another process would take its lock.
TEST_F(FilesTest, ProcessShareOnlyOpenTakesNoLockForOtherProcesses) {
  const struct {
    uint32_t flags;
    bool othersLock;
  } cases[] = {{kFileAttributeNormal, false}, {kFileAttributeNormal | kFileFlagProcessShareOnly, true}};
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(index);
    const std::string path = Path("scratch" + std::to_string(index++) + ".tmp");
    auto file = TFile::Open(path, kGenericWrite, 0, TCreation::kCreateNew, c.flags);
    ASSERT_NE(file, nullptr);
    // Refused in both cases, because the registry is consulted whatever the flag says.
    EXPECT_EQ(TFile::Open(path, kGenericRead, kFileShareReadWrite, TCreation::kOpenExisting), nullptr);
    EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    // A plain open bypasses the registry and makes its own open file description. flock treats
    // that as a separate owner even inside one process, so no child is needed.
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB) == 0, c.othersLock);
    close(other);
    EXPECT_EQ(file->Write("ab", 2), 2);
    file.reset();
    EXPECT_EQ(ReadFile(path), "ab");
  }
}

TEST_F(FilesTest, DeleteOnCloseAndReadOnlyCreation) {
  {
    auto temp = TFile::Open(Path("temp.tmp"), kReadWrite, 0, TCreation::kCreateAlways,
                            kFileAttributeTemporary | kFileFlagDeleteOnClose);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(access(Path("temp.tmp").c_str(), F_OK), 0);
  }
  // The destructor at the end of the block removed the name.
  EXPECT_NE(access(Path("temp.tmp").c_str(), F_OK), 0);

  auto made = TFile::Open(Path("ro.bin"), kReadWrite, 0, TCreation::kCreateNew, kFileAttributeReadOnly);
  ASSERT_NE(made, nullptr);
  // The read-only mode governs later opens; the descriptor that created the file can still write.
  EXPECT_EQ(made->Write("ok", 2), 2);
  struct stat st {};
  ASSERT_EQ(stat(Path("ro.bin").c_str(), &st), 0);
  // The umask can only take permission bits away, so this holds under any umask.
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

}  // namespace
}  // namespace vt::platform
