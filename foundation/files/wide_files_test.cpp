/*
 * Runs the wide file operations on files in the fixture's temporary folder. Files are mostly
 * written and read back through the fixture's 8-bit paths while the operations get the UTF-16
 * form, so a wrong conversion shows up as a missing file. Names with umlauts and a euro sign
 * exercise that conversion. Within a test the steps build on each other, so their order matters.
 */
#include "foundation/files/wide_files.h"

#include <gtest/gtest.h>

#include "foundation/text/encoding.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

// W gives the UTF-16 form of a path relative to the temporary folder, which is what the functions
// under test take.
class WideFilesTest : public vt::testing::TempFolderTest {
 protected:
  std::u16string W(const std::string& relative) const { return Utf8ToWide(Path(relative)); }
};

TEST_F(WideFilesTest, ExistenceAndAttributes) {
  // The literal is split after \x9c because "b" and "e" are hex digits: unsplit, the escape would
  // read on as \x9cbe. No split is needed after \xa4, as "p" is not a hex digit.
  WriteFile(
      "Bilder/\xc3\x9c"
      "ber/\xc3\xa4pfel.jpg",
      "jpeg");
  EXPECT_TRUE(
      WidePathExists(W("Bilder/\xc3\x9c"
                       "ber/\xc3\xa4pfel.jpg")));
  EXPECT_TRUE(
      IsExistingFile(W("Bilder/\xc3\x9c"
                       "ber/\xc3\xa4pfel.jpg")));
  EXPECT_FALSE(
      WideDirectoryExists(W("Bilder/\xc3\x9c"
                            "ber/\xc3\xa4pfel.jpg")));
  EXPECT_TRUE(
      WideDirectoryExists(W("Bilder/\xc3\x9c"
                            "ber")));
  // A folder exists but is not a file, so this must differ from WidePathExists.
  EXPECT_FALSE(IsExistingFile(W("Bilder")));
  EXPECT_FALSE(WidePathExists(W("missing")));
  EXPECT_EQ(WideGetFileAttributes(W("missing")), platform::kInvalidFileAttributes);
  EXPECT_EQ(WideReadFileToString(W("Bilder/\xc3\x9c"
                                   "ber/\xc3\xa4pfel.jpg")),
            "jpeg");
  EXPECT_EQ(WideReadFileToString(W("missing")), "");
  EXPECT_FALSE(WideGetModuleFileName().empty());
  const std::u16string temp = WideGetTempFolder();
  EXPECT_EQ(temp.back(), u'/');
  EXPECT_TRUE(WideDirectoryExists(temp));
}

// The five names cover the plain ASCII lookup, the round trip, a folder, a missing file and a lone
// 0xFF, which is not valid UTF-8. For the last one only agreement between the two forms is asked,
// not a particular answer.
TEST_F(WideFilesTest, ExistingFileByEightBitPathAnswersAsTheWideForm) {
  WriteFile("plain.jpg", "jpeg");
  WriteFile("\xc3\xa4pfel.jpg", "jpeg");
  WriteFile("folder/x", "x");
  for (const char* relative : {"plain.jpg", "\xc3\xa4pfel.jpg", "folder", "missing.jpg", "\xff.jpg"}) {
    const std::string path = Path(relative);
    EXPECT_EQ(IsExistingFile(path), IsExistingFile(Utf8ToWide(path))) << relative;
  }
  // The loop would also pass if both forms were wrong in the same way, so the expected answers are
  // pinned here.
  EXPECT_TRUE(IsExistingFile(Path("plain.jpg")));
  EXPECT_TRUE(IsExistingFile(Path("\xc3\xa4pfel.jpg")));
  EXPECT_FALSE(IsExistingFile(Path("folder")));
}

TEST_F(WideFilesTest, ReadOnlyFilesAreDeletedToo) {
  WriteFile("ro.txt", "x");
  ASSERT_TRUE(WideSetFileAttributes(W("ro.txt"), platform::kFileAttributeReadOnly));
  // Confirms that the attribute really took hold; otherwise the delete below would not test the
  // read-only case.
  EXPECT_NE(WideGetFileAttributes(W("ro.txt")) & platform::kFileAttributeReadOnly, 0u);
  EXPECT_TRUE(WideDeleteFile(W("ro.txt")));
  EXPECT_FALSE(WidePathExists(W("ro.txt")));
  // The file is gone by now, so the attribute lookup after the failed delete finds nothing and no
  // retry follows.
  EXPECT_FALSE(WideDeleteFile(W("ro.txt")));
}

TEST_F(WideFilesTest, CopyAndMoveReplaceTheirTarget) {
  WriteFile("a.txt", "new");
  WriteFile("b.txt", "old");
  EXPECT_TRUE(WideCopyFile(W("a.txt"), W("b.txt"), true));  // replaced whatever the flag says
  EXPECT_EQ(ReadFile(Path("b.txt")), "new");
  WriteFile("c.txt", "moved");
  // The move now has a target that is both existing and read-only, so any clean-up has to clear
  // the attribute before it can delete.
  ASSERT_TRUE(WideSetFileAttributes(W("b.txt"), platform::kFileAttributeReadOnly));
  EXPECT_TRUE(WideMoveFile(W("c.txt"), W("b.txt")));
  EXPECT_EQ(ReadFile(Path("b.txt")), "moved");
  EXPECT_FALSE(WidePathExists(W("c.txt")));
  // The euro sign takes three bytes in UTF-8 but one UTF-16 unit; reading the file back by its
  // 8-bit name proves the converted name is the same.
  EXPECT_TRUE(WideRenameFile(W("b.txt"), W("d \xe2\x82\xac.txt")));
  EXPECT_EQ(ReadFile(Path("d \xe2\x82\xac.txt")), "moved");
  // With no source, copy and move give up at the existence check and make no second attempt.
  EXPECT_FALSE(WideCopyFile(W("missing"), W("e.txt"), false));
  EXPECT_FALSE(WideMoveFile(W("missing"), W("e.txt")));
}

TEST_F(WideFilesTest, NestedFoldersComeAndGo) {
  EXPECT_TRUE(WideForceDirectories(u""));
  // Stripping the separator leaves an empty text, which counts as the root and needs no creation.
  EXPECT_TRUE(WideForceDirectories(u"/"));
  EXPECT_TRUE(WideForceDirectories(W("")));  // exists
  // Three levels are missing and the path ends in a separator, so this covers both the recursion
  // and the stripping.
  EXPECT_TRUE(WideForceDirectories(W("one/zw\xc3\xb6lf/three/")));
  EXPECT_TRUE(WideDirectoryExists(W("one/zw\xc3\xb6lf/three")));
  WriteFile("blocker", "a file");
  // The parent's name is taken by a file, so it is neither a folder nor can it be created, and the
  // failure passes up.
  EXPECT_FALSE(WideForceDirectories(W("blocker/sub")));

  WriteFile("one/a.txt", "a");
  WriteFile("one/zw\xc3\xb6lf/b.txt", "b");
  ASSERT_TRUE(WideSetFileAttributes(W("one/zw\xc3\xb6lf/b.txt"), platform::kFileAttributeReadOnly));
  EXPECT_FALSE(WideIsFolderEmpty(W("one")));
  EXPECT_FALSE(WideRemoveEmptyFolder(W("one")));
  EXPECT_TRUE(WideIsFolderEmpty(W("one/zw\xc3\xb6lf/three")));
  // Only "three" goes; its parent is left for the tree deletion below, which meets a read-only
  // file one level down.
  EXPECT_TRUE(WideRemoveEmptyFolder(W("one/zw\xc3\xb6lf/three")));
  EXPECT_TRUE(WideIsFolderEmpty(W("missing")));       // cannot be listed: empty
  EXPECT_FALSE(WideRemoveEmptyFolder(W("missing")));  // but not removed

  WideDeleteFolderTree(W("one"));
  EXPECT_FALSE(WidePathExists(W("one")));
  EXPECT_TRUE(WideCreateDir(W("two")));
  EXPECT_FALSE(WideCreateDir(W("two")));
  EXPECT_TRUE(WideRemoveDir(W("two")));
}

TEST_F(WideFilesTest, FilesHeldOpenAreInUse) {
  WriteFile("held.txt", "x");
  EXPECT_FALSE(IsFileInUse(W("held.txt")));
  {
    // The holder allows other readers, yet the file still counts as in use, because the check asks
    // for exclusive access.
    auto holder = WideCreateFile(W("held.txt"), platform::kGenericRead, platform::kFileShareRead,
                                 platform::TCreation::kOpenExisting);
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(IsFileInUse(W("held.txt")));
  }
  // The holder was destroyed at the end of the block, which released the file.
  EXPECT_FALSE(IsFileInUse(W("held.txt")));
  EXPECT_TRUE(IsFileInUse(W("missing.txt")));
  EXPECT_EQ(WideCreateFile(W("missing.txt"), platform::kGenericRead, 0, platform::TCreation::kOpenExisting), nullptr);
}

}  // namespace
}  // namespace vt::foundation
