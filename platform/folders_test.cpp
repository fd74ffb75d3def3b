/*
 * Tests the folder routines against a temporary home folder, steering them through environment
 * variables. TScopedEnv records each variable before changing it and puts the old state back when
 * the test body ends, so later tests in the same process see the environment unchanged.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

// Sets environment variables for one test and restores them afterwards.
class TScopedEnv {
 public:
  void Set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // Only the name's pointer is kept, so it must outlive this object; the literals used here do.
    // `had` tells an unset variable from an empty one.
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    unsetenv(name);
  }
  ~TScopedEnv() {
    // Newest first, so that a variable changed twice ends at its first saved state, as
    // XDG_CONFIG_HOME does below: unset, then set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        setenv(it->name, it->value.c_str(), 1);
      } else {
        unsetenv(it->name);
      }
    }
  }

 private:
  struct TSaved {
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<TSaved> saved_;
};

class FoldersTest : public vt::testing::TempFolderTest {};

TEST_F(FoldersTest, UserFoldersFollowTheXdgRules) {
  TScopedEnv env;
  // The added slash checks that HOME is trimmed before anything is appended to it.
  env.Set("HOME", Home() + "/");
  env.Unset("XDG_CONFIG_HOME");
  env.Unset("XDG_DATA_HOME");
  EXPECT_EQ(DocumentsFolder(), Home());  // no user-dirs.dirs: the home folder
  EXPECT_EQ(AppDataFolder(), Home() + "/.local/share");

  WriteFile(".config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(DocumentsFolder(), Home() + "/Dokumente");
  env.Set("XDG_CONFIG_HOME", Path("elsewhere"));
  WriteFile("elsewhere/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n");
  EXPECT_EQ(DocumentsFolder(), "/srv/docs");
  env.Set("XDG_DATA_HOME", Path("data"));
  EXPECT_EQ(AppDataFolder(), Path("data"));
}

TEST_F(FoldersTest, TempAndProgramFolders) {
  TScopedEnv env;
  // Neither level exists yet, so this also covers the creation of parents.
  env.Set("TMPDIR", Path("tmp/inner/"));
  EXPECT_EQ(TempFolder(), Path("tmp/inner"));
  struct stat st {};
  EXPECT_EQ(stat(Path("tmp/inner").c_str(), &st), 0);
  // Holds only while the test binary is named vt_platform_tests.
  EXPECT_EQ(ProgramPath(), ProgramFolder() + "/vt_platform_tests");
}

TEST_F(FoldersTest, FreeSpaceOfAFolderOrItsNearestExistingParent) {
  const int64_t here = DiskFreeSpace(Home());
  EXPECT_GT(here, 0);
  EXPECT_GT(DiskFreeSpace(Home() + "/not/yet/made"), 0);
  EXPECT_EQ(DiskFreeSpace(""), -1);
}

}  // namespace
}  // namespace vt::platform
