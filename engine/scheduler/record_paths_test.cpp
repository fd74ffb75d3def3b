// Paths of a record read from a foreign suspend file: only those in the
// project's download folder or the engine's temporary folder survive.
#include "engine/scheduler/record_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/model/get_rec.h"
#include "engine/model/params.h"
#include "engine/model/project.h"
#include "tests/support/temp_folder.h"

namespace vt::engine {
namespace {

// Builds a real folder tree for each test, because the path check also resolves links on disk.
// `dl` is the project's folder and `temp` the engine's TempDir; `elsewhere` lies beside both, so
// any path into it is foreign.
class RecordPathsTest : public vt::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    InitParams();
    Params().TempDir = Path("temp") + "/";
    std::filesystem::create_directories(Path("temp"));
    std::filesystem::create_directories(Path("dl/site"));
    std::filesystem::create_directories(Path("elsewhere"));
    project_.ResetDefaults();
    project_.Dir = Path("dl") + "/";
  }
  TDClass project_;
};

TEST_F(RecordPathsTest, PathsOutsideBothFoldersAreClearedTheRecordStays) {
  struct TCase {
    std::string path;
    bool kept;
  };
  // The text form folds "dl/missing/../../elsewhere/victim" to "elsewhere/victim" even though
  // `missing` does not exist. "dl" itself gives the relative path "." and passes, while "dl2/file"
  // gives "../dl2/file" and fails.
  const TCase cases[] = {
      {Path("dl/site/page.html"), true},
      {Path("dl/new/deeper/file.bin"), true},  // folders not made yet
      {Path("temp/htt1234.tmp"), true},
      {Path("elsewhere/victim"), false},
      {Path("dl/../elsewhere/victim"), false},
      {Path("dl/missing/../../elsewhere/victim"), false},
      {Path("dl"), true},
      {Path("dl2/file"), false},  // a sibling whose name merely begins alike
      {"/etc/passwd", false},
      {"relative/file", false},
  };
  for (const TCase& c : cases) {
    TGetRec record;
    record.Project = &project_;
    record.URL = "http://a.example/";
    record.Temp = record.MovedFrom = record.thrS = record.thrD = record.CopyTo = record.WaitFor = c.path;
    const int cleared = ClearForeignPaths(record);
    // Six keys hold the same path, so a foreign one counts six times; the path keys left empty are
    // skipped and add nothing.
    EXPECT_EQ(cleared, c.kept ? 0 : 6) << c.path;
    EXPECT_EQ(record.Temp, c.kept ? c.path : "") << c.path;
    EXPECT_EQ(record.thrD, c.kept ? c.path : "") << c.path;
    EXPECT_EQ(record.URL, "http://a.example/");
  }
}

TEST_F(RecordPathsTest, LinkOutOfTheDownloadFolderIsForeign) {
  // By its text dl/link/victim lies below dl. Only the resolved form, elsewhere/victim, shows that
  // it leaves, so this case depends on the second comparison in PathWithinFolder.
  std::filesystem::create_directory_symlink(Path("elsewhere"), Path("dl/link"));
  EXPECT_FALSE(PathWithinFolder(Path("dl/link/victim"), Path("dl")));
  EXPECT_TRUE(PathWithinFolder(Path("dl/site/x"), Path("dl")));
}

TEST_F(RecordPathsTest, FolderAndNameAreJudgedTogether) {
  struct TCase {
    std::string path, rfile;
    bool kept;
  };
  // An RFile that has a slash or equals ".." takes an acceptable Path down with it, and a foreign
  // Path takes the plain name "x" along: the pair survives or goes as one.
  const TCase cases[] = {
      {Path("dl/site"), "page.html", true},
      {Path("dl/site"), "../../../elsewhere/x", false},
      {Path("dl/site"), "..", false},
      {Path("elsewhere"), "x", false},
  };
  for (const TCase& c : cases) {
    TGetRec record;
    record.Project = &project_;
    record.Path = c.path;
    record.RFile = c.rfile;
    ClearForeignPaths(record);
    EXPECT_EQ(record.Path, c.kept ? c.path : "") << c.path << " " << c.rfile;
    EXPECT_EQ(record.RFile, c.kept ? c.rfile : "") << c.path << " " << c.rfile;
  }
}

}  // namespace
}  // namespace vt::engine
