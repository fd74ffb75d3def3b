/*
 * Checks how files are opened and how their types are told. The opening tests run a small script
 * in place of the real opener, so exit codes can be chosen and the arguments read back from a
 * file. The type tests use the MIME database installed on the machine and need its entries for
 * JPEG images and compressed tar archives.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

// Puts a stand-in "xdg-open" first on PATH that records its arguments and
// exits with the code in OPENER_EXIT.
class ShellOpenTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    savedPath_ = std::getenv("PATH");
    // Each argument goes on its own line, so a path split in two would show as two lines. Every
    // run overwrites the file, which therefore holds the last call alone.
    WriteFile("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + Path("args") +
                                  "\"\nexit ${OPENER_EXIT:-0}\n");
    chmod(Path("bin/xdg-open").c_str(), 0755);
    setenv("PATH", (Path("bin") + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("OPENER_EXIT");
    TempFolderTest::TearDown();
  }
  std::string savedPath_;
};

TEST_F(ShellOpenTest, OpenerExitCodesBecomeShellResults) {
  const struct {
    const char* exitCode;
    int result;
  } cases[] = {{"0", kShellOpened},
               {"1", kShellGeneralFailure},
               {"2", kShellFileNotFound},
               {"3", kShellNoAssociation},
               {"4", kShellNoAssociation}};
  for (const auto& c : cases) {
    // The script sees this because ShellExecuteOpen hands its own environment to the child.
    setenv("OPENER_EXIT", c.exitCode, 1);
    EXPECT_EQ(ShellExecuteOpen("/tmp/a.vtp"), c.result) << c.exitCode;
  }
}

TEST_F(ShellOpenTest, PathReachesTheOpenerAsOneArgument) {
  EXPECT_EQ(ShellExecuteOpen("/tmp/my file; $(touch x) `id`.jpg"), kShellOpened);
  EXPECT_EQ(ReadFile(Path("args")), "/tmp/my file; $(touch x) `id`.jpg\n");
  EXPECT_EQ(ShellExecuteOpen("-h.jpg"), kShellOpened);
  EXPECT_EQ(ReadFile(Path("args")), "./-h.jpg\n");
}

TEST_F(ShellOpenTest, MissingOpenerIsNoAssociation) {
  // PATH now names just a folder that does not exist, so the spawn itself fails; TearDown puts the
  // old PATH back.
  setenv("PATH", Path("nothing-here").c_str(), 1);
  EXPECT_EQ(ShellExecuteOpen("/tmp/a.jpg"), kShellNoAssociation);
}

TEST(ShellFileTypeTest, TypeAndIconFromTheNameAlone) {
  const TShellFileType jpeg = ShellFileTypeOfName("/no/such/folder/Photo.JPG");
  EXPECT_EQ(jpeg.typeName, "JPEG image");
  EXPECT_EQ(ShellFileTypeOfName("other.jpg").iconIndex, jpeg.iconIndex);
  EXPECT_EQ(SystemImageList().at(static_cast<size_t>(jpeg.iconIndex)), "image-jpeg");

  const TShellFileType archive = ShellFileTypeOfName("backup.tar.gz");
  EXPECT_NE(archive.iconIndex, jpeg.iconIndex);
  EXPECT_EQ(SystemImageList().at(static_cast<size_t>(archive.iconIndex)), "application-x-compressed-tar");

  const TShellFileType unknown = ShellFileTypeOfName("noextension");
  // A name without an extension and one with an unknown extension share the generic type, and so
  // the same icon index.
  EXPECT_EQ(ShellFileTypeOfName("x.zzqqy").iconIndex, unknown.iconIndex);
  EXPECT_EQ(AddToSystemImageList("image-jpeg"), jpeg.iconIndex);
}

}  // namespace
}  // namespace vt::platform
