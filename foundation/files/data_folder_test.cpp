/*
 * Checks that VISTREL_HOME wins over XDG_DATA_HOME, and that the chosen folder exists after the
 * call.
 */
#include "foundation/files/data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "foundation/files/byte_path_files.h"
#include "tests/support/temp_folder.h"

namespace vt::foundation {
namespace {

class DataFolderTest : public vt::testing::TempFolderTest {};

TEST_F(DataFolderTest, HomeFirstThenApplicationData) {
  EXPECT_EQ(DataFolder(), Home() + "/data");
  EXPECT_TRUE(PathExists(Home() + "/data"));

  const std::string data = Path("xdg");
  // VISTREL_HOME must be set at this point, as a std::string cannot be built from null.
  const std::string saved = getenv("VISTREL_HOME");
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  unsetenv("VISTREL_HOME");
  const std::string fallback = DataFolder();
  // Restored before the checks, so they run in the original environment.
  setenv("VISTREL_HOME", saved.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(fallback, data + "/vistrel");
  EXPECT_TRUE(PathExists(data + "/vistrel"));
}

}  // namespace
}  // namespace vt::foundation
