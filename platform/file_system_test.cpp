/*
 * Runs the path operations, folder visits and file stamps against a real temporary folder and
 * compares both results and last-error numbers. Many steps build on the files left by the ones
 * before, so their order within a test matters. A last error is read right after the call it
 * belongs to, before another call can replace it. Listings come in the system's order and are
 * therefore sorted, or collected in an ordered set, before they are compared.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_stamp.h"
#include "platform/folder_kinds.h"
#include "platform/last_error.h"
#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

class FileSystemTest : public vt::testing::TempFolderTest {};

TEST_F(FileSystemTest, AttributesAsWindowsCodeReadsThem) {
  WriteFile("plain.txt", "x");
  WriteFile(".hidden", "x");
  WriteFile("sub/inner.txt", "x");
  // 0444 has no write bit, which is what makes the file read-only in the first row.
  ASSERT_EQ(chmod(Path("plain.txt").c_str(), 0444), 0);
  // The rows pair near misses: "sub/" must read like "sub", a missing name in an existing folder
  // is a missing file, and a name below a missing folder is a missing path, as is an empty path.
  struct TCase {
    std::string path;
    uint32_t attributes;
    uint32_t lastError;
  } const cases[] = {
      {Path("plain.txt"), kFileAttributeArchive | kFileAttributeReadOnly, kErrorSuccess},
      {Path(".hidden"), kFileAttributeArchive | kFileAttributeHidden, kErrorSuccess},
      {Path("sub"), kFileAttributeDirectory, kErrorSuccess},
      {Path("sub/"), kFileAttributeDirectory, kErrorSuccess},
      {Path("missing"), kInvalidFileAttributes, kErrorFileNotFound},
      {Path("missing/x"), kInvalidFileAttributes, kErrorPathNotFound},
      {"", kInvalidFileAttributes, kErrorPathNotFound},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    // GetFileAttributes sets the last error only when it fails, so it is cleared for the rows that
    // expect success.
    SetLastError(kErrorSuccess);
    EXPECT_EQ(GetFileAttributes(c.path), c.attributes);
    EXPECT_EQ(GetLastError(), c.lastError);
  }
  // Without the read-only bit the owner's write permission comes back, 0444 to 0644, and archive
  // alone is left.
  EXPECT_TRUE(SetFileAttributes(Path("plain.txt"), kFileAttributeNormal));
  EXPECT_EQ(GetFileAttributes(Path("plain.txt")), kFileAttributeArchive);
  EXPECT_TRUE(SetFileAttributes(Path("plain.txt"), kFileAttributeReadOnly));
  EXPECT_EQ(GetFileAttributes(Path("plain.txt")) & kFileAttributeReadOnly, kFileAttributeReadOnly);
}

// Kinds come from the listing; links are followed, a dangling one is left out.
TEST_F(FileSystemTest, FolderKindsFollowLinks) {
  ASSERT_TRUE(CreateDirectory(Path("k")));
  ASSERT_TRUE(CreateDirectory(Path("k/sub")));
  WriteFile("k/a.jpg", "x");
  ASSERT_EQ(symlink(Path("k/sub").c_str(), Path("k/to-folder").c_str()), 0);
  ASSERT_EQ(symlink(Path("k/a.jpg").c_str(), Path("k/to-file").c_str()), 0);
  // The target "k/gone" is never created, so the stat that follows the link fails and the entry is
  // skipped.
  ASSERT_EQ(symlink(Path("k/gone").c_str(), Path("k/dangling").c_str()), 0);
  std::vector<TFolderEntryKind> entries;
  ASSERT_TRUE(ListFolderKinds(Path("k"), &entries));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& entry : entries) seen.emplace_back(entry.name, entry.folder);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"a.jpg", false}, {"sub", true}, {"to-file", false}, {"to-folder", true}}));
  // The temporary folder itself exists, so the missing "nothing" counts as a missing file, not a
  // missing path.
  EXPECT_FALSE(ListFolderKinds(Path("nothing"), &entries));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

// A folder whose entries fill the system's listing blocks many times over is
// visited whole: every entry once, none made up, kinds kept.
TEST_F(FileSystemTest, AVisitOfALargeFolderSeesEveryEntryOnce) {
  ASSERT_TRUE(CreateDirectory(Path("big")));
  constexpr int kFiles = 3000;
  // Each name has at least 83 characters, so 3000 of them exceed 249000 bytes, more than seven
  // blocks of 32768.
  const std::string padding(80, 'n');
  std::set<std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::to_string(i) + padding + (i % 500 == 0 ? ".d" : ".jpg");
    // Six entries, 0, 500 and so on to 2500, are folders. Their ".d" ending lets the visitor check
    // each kind from the name alone.
    if (i % 500 == 0) {
      ASSERT_TRUE(CreateDirectory(Path("big/" + name)));
    } else {
      WriteFile("big/" + name, "");
    }
    expected.insert(name);
  }
  // A multiset keeps repeats, so an entry visited twice shows up in the size and in the
  // comparison; a plain set would hide it.
  std::multiset<std::string> seen;
  int folders = 0;
  ASSERT_TRUE(VisitFolderKinds(Path("big"), [&](std::string_view name, bool folder) {
    seen.emplace(name);
    folders += folder ? 1 : 0;
    EXPECT_EQ(folder, name.ends_with(".d")) << name;
  }));
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), expected.begin(), expected.end()));
  EXPECT_EQ(folders, kFiles / 500);
}

// A stamp changes with the content's size, with a replaced file, and is the
// same by path and by handle.
TEST_F(FileSystemTest, FileStampsTellChangedFiles) {
  WriteFile("s.bin", "12345");
  TFileStamp byPath, byHandle, later;
  ASSERT_TRUE(StampOfPath(Path("s.bin"), byPath));
  EXPECT_EQ(byPath.size, 5);
  auto file = TFile::Open(Path("s.bin"), kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                          TCreation::kOpenExisting);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(StampOfFile(*file, byHandle));
  EXPECT_EQ(byPath, byHandle);
  ASSERT_EQ(file->Seek(0, TSeekOrigin::kEnd), 5);
  // The added byte takes the size from 5 to 6, so the stamps differ even if both writes fall
  // within one tick of the file system's clock.
  ASSERT_EQ(file->Write("6", 1), 1);
  ASSERT_TRUE(StampOfPath(Path("s.bin"), later));
  EXPECT_NE(later, byPath);
  file.reset();
  // Six bytes, the same size as the file it replaces, so size cannot tell them apart. Both files
  // exist at once here, so their identities must differ.
  WriteFile("t.bin", "123456");
  ASSERT_TRUE(MoveFile(Path("t.bin"), Path("s.bin"), true));
  TFileStamp replaced;
  ASSERT_TRUE(StampOfPath(Path("s.bin"), replaced));
  EXPECT_NE(replaced.id, later.id);
  EXPECT_FALSE(StampOfPath(Path("none"), replaced));
  // An empty path names no file and must fail like a missing one.
  EXPECT_FALSE(StampOfPath(Path(""), replaced));
}

TEST_F(FileSystemTest, FoldersAreCreatedRemovedAndListed) {
  EXPECT_TRUE(CreateDirectory(Path("d")));
  EXPECT_FALSE(CreateDirectory(Path("d")));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  // Only one level is created per call, so a missing parent is an error.
  EXPECT_FALSE(CreateDirectory(Path("no/d")));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  WriteFile("d/a.bin", "12345");
  ASSERT_TRUE(CreateDirectory(Path("d/e")));

  std::vector<TFileInfo> entries;
  ASSERT_TRUE(ListFolder(Path("d"), &entries));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.bin");
  EXPECT_EQ(entries[0].size, 5);
  EXPECT_GT(entries[0].lastWriteUnixNanos, 0);
  EXPECT_EQ(entries[1].name, "e");
  // An exact match: neither read-only nor hidden may be set for an ordinary folder.
  EXPECT_EQ(entries[1].attributes, kFileAttributeDirectory);
  EXPECT_FALSE(ListFolder(Path("nothing"), &entries));
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolderNames(Path("d"), &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "e"}));
  EXPECT_FALSE(ListFolderNames(Path("nothing"), &names));
  // A folder will do as the path, since it only serves to find the file system.
  EXPECT_TRUE(SyncFileSystemOf(Path("d")));
  EXPECT_FALSE(SyncFileSystemOf(Path("nothing")));

  // "d" still holds "a.bin" and "e". It can go only at the end, after both have been removed.
  EXPECT_FALSE(RemoveDirectory(Path("d")));
  EXPECT_EQ(GetLastError(), kErrorDirNotEmpty);
  // The wrong kind of entry gives access denied, and "e" must survive for RemoveDirectory below.
  EXPECT_FALSE(DeleteFile(Path("d/e")));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_TRUE(DeleteFile(Path("d/a.bin")));
  EXPECT_FALSE(DeleteFile(Path("d/a.bin")));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_TRUE(RemoveDirectory(Path("d/e")));
  EXPECT_TRUE(RemoveDirectory(Path("d")));
}

TEST_F(FileSystemTest, MoveAndCopyReplaceOnlyWhenAsked) {
  WriteFile("a.txt", "first");
  WriteFile("b.txt", "second");
  EXPECT_FALSE(MoveFile(Path("a.txt"), Path("b.txt"), false));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_EQ(ReadFile(Path("b.txt")), "second");
  EXPECT_TRUE(MoveFile(Path("a.txt"), Path("b.txt"), true));
  EXPECT_EQ(ReadFile(Path("b.txt")), "first");
  // "a.txt" was moved away just above, so here the source is what is missing.
  EXPECT_FALSE(MoveFile(Path("a.txt"), Path("c.txt"), false));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // Here the source exists and the folder "no" does not, so the error must describe the target's
  // path.
  EXPECT_FALSE(MoveFile(Path("b.txt"), Path("no/c.txt"), false));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);

  WriteFile("c.txt", "third");
  EXPECT_FALSE(CopyFile(Path("b.txt"), Path("c.txt"), true));
  EXPECT_EQ(GetLastError(), kErrorFileExists);
  EXPECT_TRUE(CopyFile(Path("b.txt"), Path("c.txt"), false));
  EXPECT_EQ(ReadFile(Path("c.txt")), "first");
  // With no "d.txt" yet, asking to fail on an existing target must not get in the way.
  EXPECT_TRUE(CopyFile(Path("b.txt"), Path("d.txt"), true));
  EXPECT_EQ(ReadFile(Path("d.txt")), "first");
  // Onto itself, also through another name of the same file: refused, not emptied.
  ASSERT_EQ(link(Path("b.txt").c_str(), Path("b-link.txt").c_str()), 0);
  // Replacing is allowed here, so only the device and inode comparison stops the target's open
  // from emptying the shared content.
  EXPECT_FALSE(CopyFile(Path("b.txt"), Path("b-link.txt"), false));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  EXPECT_EQ(ReadFile(Path("b.txt")), "first");
}

TEST_F(FileSystemTest, NothingIsChangedInTheFileSystemRoot) {
  WriteFile("x.txt", "x");
  // The process id keeps runs side by side from using the same name. Nothing creates this path, so
  // the moves from it show that the refusal comes before the source is looked for.
  const std::string inRoot = "/vt-root-guard-" + std::to_string(getpid());
  // The calls run in the order written while the array is filled, so the last error checked below
  // is that of the final SetFileAttributes.
  const bool refusals[] = {
      CreateDirectory(inRoot),
      CopyFile(Path("x.txt"), inRoot, false),
      MoveFile(Path("x.txt"), inRoot, false),
      MoveFile(inRoot, Path("y.txt"), false),
      MoveFile(inRoot, inRoot + "-renamed", false),
      DeleteFile("/etc"),
      RemoveDirectory("/tmp"),
      RemoveDirectory("/"),
      SetFileAttributes("/tmp", kFileAttributeReadOnly),
  };
  for (bool done : refusals) EXPECT_FALSE(done);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // The false results alone would not show that the root was left untouched, so the path is looked
  // up as well.
  EXPECT_NE(access(inRoot.c_str(), F_OK), 0);
  // The refused copy and move must also leave their source in place with its content.
  EXPECT_EQ(ReadFile(Path("x.txt")), "x");
}

}  // namespace
}  // namespace vt::platform
