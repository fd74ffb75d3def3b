#include "ui/main/results/existing_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace vt::ui {
namespace {

// Every kind of path a folder listing could answer differently from a
// look-up of the path itself, each beside plain saved files of the same
// folder: the answers and their order are those of QFileInfo::exists.
TEST(ExistingPathsTest, KeepsExactlyThePathsALookUpFinds) {
  testing::TTempFolder temp;
  const std::string root = temp.Root() + "/";
  ASSERT_TRUE(temp.WriteFile("dl/red.png", "r"));
  ASSERT_TRUE(temp.WriteFile("dl/blue.png", "b"));
  ASSERT_TRUE(temp.WriteFile("dl/sub/green.gif", "g"));
  ASSERT_TRUE(temp.WriteFile("other/cyan.jpg", "c"));
  ASSERT_TRUE(temp.WriteFile(std::string("dl/latin\xE9.png"), "not UTF-8"));
  ASSERT_EQ(symlink((root + "dl/red.png").c_str(), (root + "dl/link.png").c_str()), 0);
  ASSERT_EQ(symlink((root + "dl/gone.png").c_str(), (root + "dl/dangling.png").c_str()), 0);
  ASSERT_EQ(symlink((root + "dl").c_str(), (root + "dl-link").c_str()), 0);

  const std::vector<std::string> asked = {
      root + "dl/red.png",
      root + "dl/missing.png",
      root + "dl/RED.png",  // another case is another name
      root + "dl/link.png",
      root + "dl/dangling.png",
      root + "dl/sub",  // a folder counts
      root + "dl/sub/",
      root + "dl/sub/green.gif",
      root + "dl//blue.png",
      root + "dl/sub/../blue.png",
      root + "dl/missing/../blue.png",  // no such folder on the way
      root + "dl-link/blue.png",
      root + "dl/.",
      root + "gone/red.png",
      root + "other/cyan.jpg",
      root + "dl/blue.png",                    // the folder again after another one
      root + std::string("dl/latin\xE9.png"),  // Qt looks up another name
      root + "dl/latin\xC3\xA9.png",
      "",
      "/",
      "dl/red.png",  // relative: the working folder's
  };
  std::vector<std::string> expected;
  for (const std::string& path : asked) {
    if (QFileInfo::exists(QString::fromStdString(path))) expected.push_back(path);
  }
  std::vector<std::string> kept = asked;
  KeepExistingPaths(kept);
  EXPECT_EQ(kept, expected);
}

}  // namespace
}  // namespace vt::ui
