/*
 * Tests the temporary file names from both sides: files really created must have distinct names
 * that give back this process's id, and a table of literal names tries the reader without touching
 * the disk. The last test expects the queue folder to lie under the fixture's Home().
 */
#include "engine/scheduler/engine_temp_files.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/file_system.h"
#include "platform/process_alive.h"
#include "tests/support/temp_folder.h"

namespace vt::engine {
namespace {

using EngineTempFilesTest = vt::testing::TempFolderTest;

TEST_F(EngineTempFilesTest, NamesCarryTheProcessIdAndAreCreatedOnce) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string path = NewEngineTempFile(Home(), kQueueSwapPrefix);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(names.insert(path).second) << path;
    EXPECT_NE(platform::GetFileAttributes(path), platform::kInvalidFileAttributes);
    // The extra 1 skips the separator between the folder and the file name.
    const std::string name = path.substr(Home().size() + 1);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(name.rfind("que" + std::to_string(platform::CurrentProcessId()) + "-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    EXPECT_EQ(EngineTempFileOwner(path, kQueueSwapPrefix), platform::CurrentProcessId());
  }
}

TEST_F(EngineTempFilesTest, MissingFolderGivesNoName) {
  // The open fails and the path has no attributes, so the function gives up at the first attempt
  // instead of trying further names.
  EXPECT_EQ(NewEngineTempFile(Path("missing"), kParseSwapPrefix), "");
}

// "/data/Queue/pqu12-ff.tmp" loses its folder, prefix and extension, leaving "12-ff" and so owner
// 12. "que0-1.tmp" fails because an id must be positive, and 99999999999 because it overflows
// int32_t.
TEST(EngineTempFileOwnerTest, ReadsTheOwnerOnlyFromWellFormedNames) {
  struct TCase {
    const char* name;
    const char* prefix;
    std::optional<int32_t> owner;
  };
  const TCase cases[] = {
      {"que4711-1a2b.tmp", "que", 4711},         {"/data/Queue/pqu12-ff.tmp", "pqu", 12},
      {"QUE4711-AB.TMP", "que", 4711},           {"que4711-1a2b.tmp", "pqu", std::nullopt},  // another prefix
      {"que1A2B.tmp", "que", std::nullopt},  // an older name without owner
      {"que-1a2b.tmp", "que", std::nullopt},     {"que4711-.tmp", "que", std::nullopt},
      {"que4711-xyz.tmp", "que", std::nullopt},  {"que0-1.tmp", "que", std::nullopt},
      {"que4711-1a2b.dat", "que", std::nullopt}, {"htt99999999999-1.tmp", "htt", std::nullopt},  // beyond a process id
  };
  for (const TCase& c : cases) EXPECT_EQ(EngineTempFileOwner(c.name, c.prefix), c.owner) << c.name;
}

TEST_F(EngineTempFilesTest, QueueFolderIsMadeInTheDataFolder) {
  const std::string folder = EngineQueueFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.substr(folder.size() - 6), "/Queue");
  EXPECT_EQ(folder.rfind(Home(), 0), 0u);
  EXPECT_NE(platform::GetFileAttributes(folder) & platform::kFileAttributeDirectory, 0u);
}

}  // namespace
}  // namespace vt::engine
