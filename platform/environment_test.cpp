/*
 * Checks that both folders follow VISTREL_HOME and that folder creation handles nested, existing
 * and blocked paths.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

class EnvironmentTest : public vt::testing::TempFolderTest {};

TEST_F(EnvironmentTest, FoldersLiveUnderVistrelHome) {
  EXPECT_EQ(ConfigFolder(), Home());
  EXPECT_EQ(RuntimeFolder(), Home() + "/run");
  struct stat st {};
  ASSERT_EQ(stat(RuntimeFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(EnvironmentTest, EnsureFolderCreatesParentsAndRejectsFiles) {
  const std::string nested = Path("a/b/c");
  EXPECT_TRUE(EnsureFolder(nested));
  // The second call finds the folder in place and must succeed as well.
  EXPECT_TRUE(EnsureFolder(nested));
  WriteFile("plain", "x");
  EXPECT_FALSE(EnsureFolder(Path("plain")));
  // Here the parent is a regular file, so the recursion fails before any mkdir.
  EXPECT_FALSE(EnsureFolder(Path("plain/below")));
}

}  // namespace
}  // namespace vt::platform
