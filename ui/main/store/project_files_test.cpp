/*
 * Runs the folder routines on real files in a temporary folder and checks what is left on disk,
 * what comes back and, for refusals, what was logged. A test builds a small tree with WriteFile,
 * runs one of the routines on it and looks at the entries through There. The trace log is
 * redirected into the same temporary home, so a test can read its own refusals from log/vt.log.
 */
#include "ui/main/store/project_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/trace_log.h"
#include "foundation/text/encoding.h"
#include "tests/support/temp_folder.h"

namespace vt::ui {
namespace {

namespace fs = std::filesystem;

// The log folder is state shared by the whole process: SetUp saves it before redirecting it, and
// TearDown puts it back before the base class tears down the folder the log was written to.
class ProjectFilesTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    savedLogFolder_ = foundation::LogFolder();
    foundation::SetLogFolder(foundation::Utf8ToWide(Home() + "/log/"));
  }
  void TearDown() override {
    foundation::SetLogFolder(savedLogFolder_);
    TempFolderTest::TearDown();
  }
  std::u16string savedLogFolder_;
  // symlink_status does not follow a link, so a link counts as there even when its target is gone.
  bool There(const std::string& relative) const { return fs::exists(fs::symlink_status(Path(relative))); }
};

TEST_F(ProjectFilesTest, RemoveEmptyFoldersClimbsToJustBelowTheStopFolder) {
  WriteFile("dl/keep.jpg", "k");
  // None of the three files in c keeps it alive: two are service files, and pic.jpg.primary has no
  // pic.jpg beside it.
  WriteFile("dl/a/b/c/descr.qn3", "d");
  WriteFile("dl/a/b/c/pic.jpg.primary", "orphan");
  WriteFile("dl/a/b/c/%&ovrl.tmp", "o");
  // Only the deepest folder is named, so b and a can go only through the climb: c, then b, then a,
  // stopping below dl.
  RemoveEmptyFolders({Path("dl/a/b/c/")}, Path("dl/"));
  EXPECT_FALSE(There("dl/a"));
  EXPECT_TRUE(There("dl/keep.jpg"));
  EXPECT_TRUE(There("dl"));  // the download folder itself stays, even empty
  // The stop folder is written here without its "/", and must still be recognised as the same
  // folder and not as a parent.
  RemoveEmptyFolders({Path("dl/")}, Path("dl"));
  EXPECT_TRUE(There("dl"));
}

TEST_F(ProjectFilesTest, RemoveEmptyFoldersKeepsFoldersThatHoldSomething) {
  struct TCase {
    const char* what;
    std::vector<std::string> files;  // under dl/a/
    std::vector<std::string> kept;   // still there afterwards
  };
  // Service files are expected to survive beside a kept file: a folder that stays loses nothing.
  const TCase cases[] = {
      {"a saved file", {"a/x.jpg", "a/descr.qn3"}, {"a/x.jpg", "a/descr.qn3"}},
      {"a .primary with its companion", {"a/x.jpg", "a/x.jpg.primary"}, {"a/x.jpg", "a/x.jpg.primary"}},
      {"a sub-folder with a file", {"a/b/x.jpg", "a/descr.dat"}, {"a/b/x.jpg", "a/descr.dat"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty tree, since a file left by the case before would keep dl/a
    // alive and hide a wrong removal.
    fs::remove_all(Path("dl"));
    for (const std::string& file : c.files) WriteFile("dl/" + file, "x");
    RemoveEmptyFolders({Path("dl/a/")}, Path("dl/"));
    for (const std::string& file : c.kept) EXPECT_TRUE(There("dl/" + file)) << file;
  }
}

TEST_F(ProjectFilesTest, RemoveEmptyFoldersNeverActsOutsideTheStopFolder) {
  // An emptied folder beside the download folder, and one reached through
  // "..": neither they nor their parents' service files are touched.
  WriteFile("other/empty/descr.qn3", "d");
  WriteFile("other/descr.dat", "d");
  fs::create_directories(Path("dl"));
  // The second path begins with the text of the stop folder but leads to other/empty, so comparing
  // the texts alone would let it through.
  RemoveEmptyFolders({Path("other/empty/"), Path("dl/../other/empty/")}, Path("dl/"));
  EXPECT_TRUE(There("other/empty/descr.qn3"));
  EXPECT_TRUE(There("other/descr.dat"));
  EXPECT_NE(ReadFile(Home() + "/log/vt.log").find("left: " + Path("other/empty")), std::string::npos);
}

TEST_F(ProjectFilesTest, DeleteSavedFilesRefusesPathsOutsideTheDownloadFolder) {
  WriteFile("dl/a/b/c/one.jpg", "1");
  WriteFile("dl/a/b/c/one.jpg.primary", "p");
  WriteFile("dl/a/b/c/Thumbs.db", "t");
  WriteFile("dl/two.png", "2");
  WriteFile("outside/victim.jpg", "v");
  WriteFile("dl2/neighbour.jpg", "n");  // a name that starts like the folder
  WriteFile("projects/p.jpg", "thumb");
  // dl/link/victim.jpg lies below dl by its text, while the file it reaches is in outside.
  fs::create_symlink(Path("outside"), Path("dl/link"));
  const std::vector<std::string> paths = {
      Path("dl/a/b/c/one.jpg"),         Path("dl/two.png"),        Path("outside/victim.jpg"),
      Path("dl/../outside/victim.jpg"), Path("dl2/neighbour.jpg"), Path("dl/link/victim.jpg"),
      Path("dl/missing.jpg"),           Path("projects/p.jpg"),    Path("dl"),
  };
  std::vector<int> positions;
  const std::vector<std::string> handled =
      DeleteSavedFiles(paths, Path("dl/"), Path("projects/p.jpg"), [&](int p) { positions.push_back(p); });
  // missing.jpg counts as handled although there was nothing to delete, so that its row can go
  // too; the order is that of the input.
  EXPECT_EQ(handled, (std::vector<std::string>{Path("dl/a/b/c/one.jpg"), Path("dl/two.png"), Path("dl/missing.jpg")}));
  EXPECT_FALSE(There("dl/a"));  // emptied a/b/c removed up to below dl
  EXPECT_TRUE(There("dl"));
  EXPECT_FALSE(There("dl/two.png"));
  EXPECT_TRUE(There("outside/victim.jpg"));
  EXPECT_TRUE(There("dl2/neighbour.jpg"));
  EXPECT_TRUE(There("projects/p.jpg"));
  EXPECT_TRUE(There("dl/link"));
  EXPECT_EQ(positions, (std::vector<int>{0}));  // every tenth row: only row 0 of nine
  const std::string log = ReadFile(Home() + "/log/vt.log");
  for (const char* refused : {"outside/victim.jpg", "dl2/neighbour.jpg", "dl/link/victim.jpg"}) {
    EXPECT_NE(log.find("kept: " + Path(refused)), std::string::npos) << refused << "\n" << log;
  }
}

TEST_F(ProjectFilesTest, DeleteSavedFilesWithoutADownloadFolderDeletesNothing) {
  WriteFile("dl/one.jpg", "1");
  // The third folder climbs to the file-system root: ".." at the root stays there, so surplus
  // steps do no harm.
  for (const std::string& folder : {std::string(), std::string("/"), Path("dl/../../../../../../..")}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(DeleteSavedFiles({Path("dl/one.jpg")}, folder, "", {}).empty());
    EXPECT_TRUE(There("dl/one.jpg"));
  }
}

TEST_F(ProjectFilesTest, DeleteFolderFilesListsAndDeletesTheTreeButNoFolder) {
  WriteFile("t/a.jpg", "a");
  WriteFile("t/descr.qn3", "d");
  WriteFile("t/Thumbs.db", "t");
  WriteFile("t/sub/b.jpg", "b");
  WriteFile("outside/c.jpg", "c");
  fs::create_directory_symlink(Path("outside"), Path("t/link"));
  std::vector<std::string> files, folders;
  std::vector<int> positions;
  // The sink gets the position before the entry is counted: with a total of 4, the four entries
  // give 0, 25, 50 and 75. The two service files are not counted.
  TWalkCount count{0, 4, [&](int p) { positions.push_back(p); }};
  DeleteFolderFiles(Path("t"), "*", files, folders, count);
  // The link to a folder is handled as a file: it is listed and deleted itself, and the walk does
  // not enter it.
  EXPECT_EQ(files, (std::vector<std::string>{Path("t/a.jpg"), Path("t/link"), Path("t/sub/b.jpg")}));
  EXPECT_EQ(folders, (std::vector<std::string>{Path("t/sub/")}));
  EXPECT_EQ(positions, (std::vector<int>{0, 25, 50, 75}));
  EXPECT_FALSE(There("t/a.jpg"));
  EXPECT_FALSE(There("t/sub/b.jpg"));
  EXPECT_TRUE(There("t/sub"));
  EXPECT_TRUE(There("t/descr.qn3"));
  EXPECT_TRUE(There("outside/c.jpg"));  // the link went, not what it points at
}

TEST_F(ProjectFilesTest, CopyDirCopiesTheTreeWithoutServiceFilesAndReplacesTargets) {
  WriteFile("src/a.jpg", "new");
  WriteFile("src/descr.qn3", "d");
  // The upper-case spelling checks that service files are recognised in any letter case.
  WriteFile("src/sub/THUMBS.DB", "t");
  WriteFile("src/sub/deep/b.png", "b");
  WriteFile("dst/a.jpg", "old");
  // Total is 0 and there is no sink, so the walk has to count without working out a position.
  TWalkCount count;
  EXPECT_TRUE(CopyDir(Path("src/"), Path("dst/"), count));
  EXPECT_EQ(ReadFile(Path("dst/a.jpg")), "new");
  EXPECT_EQ(ReadFile(Path("dst/sub/deep/b.png")), "b");
  EXPECT_FALSE(There("dst/descr.qn3"));
  EXPECT_FALSE(There("dst/sub/THUMBS.DB"));
  EXPECT_EQ(count.Count, 4);  // a.jpg, sub, deep, b.png
}

TEST_F(ProjectFilesTest, CopyDirReportsAFileItCannotCopyAndGoesOn) {
  WriteFile("src/a.jpg", "a");
  WriteFile("src/b.jpg", "b");
  // A folder that is not empty cannot be replaced by a file, which makes the copy of a.jpg fail
  // for certain.
  fs::create_directories(Path("dst/a.jpg/inside"));  // a folder where the file goes
  TWalkCount count;
  EXPECT_FALSE(CopyDir(Path("src"), Path("dst"), count));
  EXPECT_EQ(ReadFile(Path("dst/b.jpg")), "b");
  EXPECT_TRUE(There("dst/a.jpg/inside"));
}

}  // namespace
}  // namespace vt::ui
