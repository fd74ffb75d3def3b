/*
 * Runs the list of pending moves against files in a temporary folder. Entries are noted first, one
 * run then carries them out, and a second run finds nothing left.
 */
#include "platform/delayed_move.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

class DelayedMoveTest : public vt::testing::TempFolderTest {};

TEST_F(DelayedMoveTest, MovesAndDeletionsWaitForTheNextStart) {
  WriteFile("old.dll", "old");
  // The line break in the name shows that entries are split at NUL bytes alone.
  WriteFile("in use\nname.dll", "in use");
  WriteFile("keep.txt", "source");
  WriteFile("target.txt", "existing target");
  ASSERT_TRUE(ScheduleMoveAtNextStart(Path("in use\nname.dll"), Path("moved.dll")));
  ASSERT_TRUE(ScheduleMoveAtNextStart(Path("old.dll"), ""));
  ASSERT_TRUE(ScheduleMoveAtNextStart(Path("keep.txt"), Path("target.txt")));
  ASSERT_TRUE(ScheduleMoveAtNextStart(Path("gone.txt"), Path("whatever.txt")));
  // Nothing happens before the next start.
  EXPECT_TRUE(fs::exists(Path("old.dll")));

  // Of four entries two count: the move to moved.dll and the deletion of old.dll. keep.txt meets
  // an existing target and gone.txt has no source.
  EXPECT_EQ(RunScheduledMoves(), 2);
  EXPECT_EQ(ReadFile(Path("moved.dll")), "in use");
  EXPECT_FALSE(fs::exists(Path("in use\nname.dll")));
  EXPECT_FALSE(fs::exists(Path("old.dll")));
  EXPECT_EQ(ReadFile(Path("target.txt")), "existing target");
  EXPECT_EQ(ReadFile(Path("keep.txt")), "source");
  EXPECT_FALSE(fs::exists(Path("whatever.txt")));

  // The list is used up.
  EXPECT_EQ(RunScheduledMoves(), 0);
}

TEST_F(DelayedMoveTest, NothingScheduledOrUnwritableNames) {
  EXPECT_EQ(RunScheduledMoves(), 0);
  EXPECT_FALSE(ScheduleMoveAtNextStart("", Path("x")));
  // The explicit length 3 keeps the NUL inside the string; without it the name would end at "a"
  // and be accepted.
  EXPECT_FALSE(ScheduleMoveAtNextStart(std::string("a\0b", 3), ""));
}

}  // namespace
}  // namespace vt::platform
